// The application object of the wizard tests, made once for the program,
// with the temporary and runtime folders in a scratch folder and a drive
// map that lists no disk of the machine; the disk collection is released
// before the application goes.
#include "gui/wizards/disk_rows.h"
#include "support_qt/qt_test_app.h"

namespace {

const auto *const kEnvironment = addQtTestApplication(
    {.program = "test_gui_wizards", .scratchFolders = true, .beforeQuit = releaseDisksAndPartitions});

}  // namespace
