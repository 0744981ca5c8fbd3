// Helpers of the registry tests: text files, the signature-file look-up
// environment, and a registry that is emptied after each test.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "carver/carver.h"
#include "scratch_dir.h"

namespace registry_test {

inline bool write_text(const std::string &path, const std::string &text) {
  return write_file(path, std::vector<unsigned char>(text.begin(), text.end()));
}

inline bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Points the signature-file look-up (USERPROFILE, HOMEPATH, HOME and the
// working directory) at chosen folders, and puts everything back afterwards.
class SignatureLookupEnv {
 public:
  explicit SignatureLookupEnv(const std::string &folder) {
    char *cwd = getcwd(nullptr, 0);
    if (cwd != nullptr) cwd_ = cwd;
    free(cwd);
    for (int i = 0; i < 3; i++) {
      const char *value = getenv(kNames[i]);
      had_[i] = value != nullptr;
      if (value != nullptr) old_[i] = value;
      unsetenv(kNames[i]);
    }
    moved_ = chdir(folder.c_str()) == 0;
  }
  ~SignatureLookupEnv() {
    for (int i = 0; i < 3; i++) {
      if (had_[i])
        setenv(kNames[i], old_[i].c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
    if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) abort();
  }
  SignatureLookupEnv(const SignatureLookupEnv &) = delete;
  SignatureLookupEnv &operator=(const SignatureLookupEnv &) = delete;
  bool ok() const { return moved_; }

 private:
  static constexpr const char *kNames[3] = {"USERPROFILE", "HOMEPATH", "HOME"};
  std::string cwd_;
  std::string old_[3];
  bool had_[3] = {};
  bool moved_ = false;
};

// Frees whatever a test left in the registry.
struct RegistryGuard {
  RegistryGuard() { sig_index_free(); }
  ~RegistryGuard() {
    sig_index_free();
    custom_sig_free();
    file_kinds_disable_all();
  }
};

}  // namespace registry_test
