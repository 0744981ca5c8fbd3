// The application object of the partition-wizard tests, made once for the
// program, with the temporary and runtime folders in a scratch folder and a
// drive map that lists no disk of the machine.
#include "support_qt/qt_test_app.h"

namespace {

const auto *const kEnvironment = addQtTestApplication({.program = "test_gui_partition", .scratchFolders = true});

}  // namespace
