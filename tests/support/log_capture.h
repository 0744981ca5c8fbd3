// Captures the engine's diagnostic log in a temporary stream for one test.
#pragma once

#include <cstdio>
#include <string>

#include "engine/common/support.h"

// Sets the log mask and attaches an anonymous temporary file for this object's life; the
// destructor closes the log and puts the earlier mask back.
class LogCapture {
 public:
  explicit LogCapture(int mask = 0x3fe) {
    old_mask_ = log_set_mask(mask);
    log_attach(tmpfile());
  }
  ~LogCapture() {
    log_close();
    log_set_mask(old_mask_);
  }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::string text() const {
    std::string out;
    if (log_file == nullptr)
      return out;
    fflush(log_file);
    rewind(log_file);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), log_file)) > 0)
      out.append(chunk, n);
    // Back to the end, so log lines written later follow what was read.
    fseek(log_file, 0, SEEK_END);
    return out;
  }

 private:
  int old_mask_;
};
