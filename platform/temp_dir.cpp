// The per-user temporary folder: where it lives, its creation with checks,
// and its removal without following links.
#include "platform/temp_dir.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void set_error(std::string *error, const std::string &text) {
  if (error)
    *error = text;
}

// The folder's path without a trailing '/', or "" when no usable place is
// configured.
std::string temp_dir_path(std::string *error) {
  std::string path;
  const char *own = getenv("VESK_TEMP_DIR");
  if (own && *own) {
    // The folder is removed recursively later, so it must never resolve
    // against a changing working folder.
    if (own[0] != '/') {
      set_error(error, std::string("VESK_TEMP_DIR is not an absolute path: ") + own);
      return "";
    }
    path = own;
  } else {
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
      path = std::string(runtime) + "/vesk-tmp";
    } else {
      const char *tmp = getenv("TMPDIR");
      std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
      path = base + "/vesk-tmp-" + std::to_string(static_cast<unsigned long>(geteuid()));
    }
  }
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  if (path == "/") {
    set_error(error, "the temporary folder cannot be the root folder");
    return "";
  }
  return path;
}

bool remove_failed;

int remove_entry(const char *path, const struct stat *, int type, struct FTW *) {
  int r = (type == FTW_DP || type == FTW_DNR) ? rmdir(path) : unlink(path);
  if (r != 0 && errno != ENOENT)
    remove_failed = true;
  return 0;
}

}  // namespace

std::string vesk_temp_dir(std::string *error) {
  std::string path = temp_dir_path(error);
  if (path.empty())
    return "";
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    set_error(error, "cannot create " + path + ": " + strerror(errno));
    return "";
  }
  // Checked through a descriptor opened without following links, so the
  // folder checked is the folder whose mode is fixed, even if the name is
  // swapped meanwhile.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR)
      set_error(error, path + " is a symbolic link or not a folder");
    else
      set_error(error, "cannot open " + path + ": " + strerror(errno));
    return "";
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  if (ok && st.st_uid != geteuid()) {
    set_error(error, path + " belongs to another user");
    ok = false;
  }
  if (ok && (st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
    set_error(error, "cannot make " + path + " private: " + strerror(errno));
    ok = false;
  }
  close(fd);
  return ok ? path + "/" : "";
}

bool vesk_temp_dir_remove(void) {
  std::string path = temp_dir_path(nullptr);
  if (path.empty())
    return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    return false;
  remove_failed = false;
  if (nftw(path.c_str(), remove_entry, 32, FTW_PHYS | FTW_DEPTH | FTW_MOUNT) != 0)
    return false;
  return !remove_failed;
}
