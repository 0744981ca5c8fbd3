// The application object every kit test needs, made once for the program.
#include "support_qt/qt_test_app.h"

namespace {

const auto *const kEnvironment = addQtTestApplication({.program = "test_gui_kit"});

}  // namespace
