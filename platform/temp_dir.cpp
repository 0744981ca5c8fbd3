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

void set_failure(temp_dir_failure *failure, temp_dir_problem problem, const std::string &path,
                 int error_number = 0) {
  if (failure)
    *failure = {problem, error_number, path};
}

std::string not_ours_text(const std::string &path, const char *what) {
  return path + what + ", not the application's temporary folder; remove it or choose another place with VESK_TEMP_DIR";
}

// The private subfolder's path without a trailing '/', or "" when no usable
// place is configured. The variables name only the parent: nothing but the
// subfolder itself is ever made, emptied or removed.
std::string temp_dir_path(std::string *error, temp_dir_failure *failure) {
  std::string parent;
  std::string leaf = "vesk-tmp";
  const char *own = getenv("VESK_TEMP_DIR");
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  if (own && *own) {
    // The subfolder is removed recursively later, so it must never resolve
    // against a changing working folder.
    if (own[0] != '/') {
      set_error(error, std::string("VESK_TEMP_DIR is not an absolute path: ") + own);
      set_failure(failure, TEMP_DIR_NOT_ABSOLUTE, own);
      return "";
    }
    parent = own;
  } else if (runtime && runtime[0] == '/') {
    parent = runtime;
  } else {
    const char *tmp = getenv("TMPDIR");
    parent = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    // The system folder is shared by every user: each gets a name of its
    // own, so that one user's folder never blocks another's.
    leaf += '-';
    leaf += std::to_string(static_cast<unsigned long>(geteuid()));
  }
  while (!parent.empty() && parent.back() == '/')
    parent.pop_back();
  return parent + "/" + leaf;
}

bool remove_failed;

int remove_entry(const char *path, const struct stat *, int type, struct FTW *) {
  int r = (type == FTW_DP || type == FTW_DNR) ? rmdir(path) : unlink(path);
  if (r != 0 && errno != ENOENT)
    remove_failed = true;
  return 0;
}

}  // namespace

std::string vesk_temp_dir(std::string *error, temp_dir_failure *failure) {
  std::string path = temp_dir_path(error, failure);
  if (path.empty())
    return "";
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    set_failure(failure, TEMP_DIR_CANNOT_CREATE, path, errno);
    set_error(error, "cannot create the temporary folder " + path + ": " + strerror(errno));
    return "";
  }
  // Checked through a descriptor opened without following links, so the
  // folder checked is the folder whose mode is fixed, even if the name is
  // swapped meanwhile.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      set_failure(failure, TEMP_DIR_NOT_OURS, path);
      set_error(error, not_ours_text(path, " is a symbolic link or not a folder"));
    } else {
      set_failure(failure, TEMP_DIR_CANNOT_OPEN, path, errno);
      set_error(error, "cannot open " + path + ": " + strerror(errno));
    }
    return "";
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  if (ok && st.st_uid != geteuid()) {
    set_failure(failure, TEMP_DIR_NOT_OURS, path);
    set_error(error, not_ours_text(path, " belongs to another user"));
    ok = false;
  }
  if (ok && (st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
    set_failure(failure, TEMP_DIR_CANNOT_PROTECT, path, errno);
    set_error(error, "cannot make " + path + " private: " + strerror(errno));
    ok = false;
  }
  close(fd);
  return ok ? path + "/" : "";
}

std::string vesk_temp_dir_path(std::string *error, temp_dir_failure *failure) {
  std::string path = temp_dir_path(error, failure);
  if (path.empty())
    return "";
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return path + "/";
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    set_failure(failure, TEMP_DIR_NOT_OURS, path);
    set_error(error, not_ours_text(path, " is a symbolic link or not a folder"));
    return "";
  }
  if (st.st_uid != geteuid()) {
    set_failure(failure, TEMP_DIR_NOT_OURS, path);
    set_error(error, not_ours_text(path, " belongs to another user"));
    return "";
  }
  return path + "/";
}

bool vesk_temp_dir_remove(void) {
  std::string path = temp_dir_path(nullptr, nullptr);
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
