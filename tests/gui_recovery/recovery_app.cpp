// The application object of the results-page tests, made once for the
// program, with the temporary folder, the runtime folder and the settings
// in a scratch folder so that no test touches the user's own.
#include "support_qt/qt_test_app.h"

namespace {

const auto *const kEnvironment =
    addQtTestApplication({.program = "test_gui_recovery", .scratchFolders = true, .ownSettings = true});

}  // namespace
