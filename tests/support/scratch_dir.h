// Test helpers: a scratch folder removed after the test, whole-file reads
// and writes, and running the tools that make test images (quoting their
// arguments and reading their output).
#pragma once

#include <ftw.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

class ScratchDir {
 public:
  ScratchDir() {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/vesk-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()))
      path_ = buf.data();
  }
  ~ScratchDir() {
    if (!path_.empty())
      nftw(path_.c_str(), remove_one, 16, FTW_PHYS | FTW_DEPTH | FTW_MOUNT);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  static int remove_one(const char *p, const struct stat *, int type, struct FTW *) {
    if (type == FTW_DP)
      rmdir(p);
    else
      unlink(p);
    return 0;
  }
  std::string path_;
};

inline bool write_file(const std::string &path, const std::vector<unsigned char> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return false;
  bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

inline std::vector<unsigned char> read_file(const std::string &path) {
  std::vector<unsigned char> bytes;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return bytes;
  unsigned char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

inline bool have_tool(const char *name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Runs a shell command with its output discarded; true when it succeeded.
inline bool run_quiet(const std::string &command) {
  std::string cmd = command + " </dev/null >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// One shell word holding `text` as it stands, quotes included.
inline std::string shell_quote(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Standard output of a shell command run as given (its redirections are the
// caller's); the exit status in *status (-1 when it did not exit).
inline std::string pipe_output(const std::string &command, int *status = nullptr) {
  std::string out;
  FILE *f = popen(command.c_str(), "r");
  if (f == nullptr) {
    if (status != nullptr)
      *status = -1;
    return out;
  }
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
    out.append(chunk, n);
  const int rc = pclose(f);
  if (status != nullptr)
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}
