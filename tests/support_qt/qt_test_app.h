// The application object of an interface test program, made once for the
// program by a global test environment; what differs between programs is
// given in the options.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

class QApplication;
class ScratchDir;

struct QtTestAppOptions {
  // The program's name, as argv[0].
  const char *program = "";
  // Points the temporary and runtime folders into a scratch folder so that
  // no test touches the user's own, and the drive map at one missing image
  // so that no test sees the machine's own disks.
  bool scratchFolders = false;
  // Also keeps the settings in the scratch folder, under a test
  // organisation and the program's name.
  bool ownSettings = false;
  // Runs at the end of the program, while the application object lives.
  std::function<void()> beforeQuit = nullptr;
};

class QtTestApplication : public ::testing::Environment {
 public:
  explicit QtTestApplication(QtTestAppOptions options);
  ~QtTestApplication() override;

  void SetUp() override;
  void TearDown() override;

 private:
  QtTestAppOptions options_;
  std::string name_;
  int argc_ = 1;
  char *argv_[2] = {};
  std::unique_ptr<ScratchDir> scratch_;
  QApplication *app_ = nullptr;
};

// Registers the program's application environment; for a namespace-scope
// constant of each program.
const ::testing::Environment *addQtTestApplication(QtTestAppOptions options);
