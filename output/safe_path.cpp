// The safe join of an output folder and a recovered name, and the creation
// of folders and files below it without ever leaving it or replacing
// anything.
#include "output/safe_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "engine/common/charset.h"
#include "engine/common/types.h"
#include "output/copy_out.h"
#include "platform/msvcrt.h"

namespace {

// An extension longer than this is part of the name when a name is cut.
constexpr size_t EXTENSION_KEEP = 16;
constexpr unsigned MAX_NUMBER = 9999;

// The name with `suffix` put before its extension, cut to `limit` bytes by
// shortening the stem.
std::string name_with_suffix(const std::string &name, const std::string &suffix, size_t limit) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > EXTENSION_KEEP)
    dot = name.size();
  const std::string extension = name.substr(dot);
  std::string stem = name.substr(0, dot);
  if (stem.size() + suffix.size() + extension.size() > limit) {
    const size_t room = limit - suffix.size() - extension.size();
    stem.resize(utf8_cut(stem, room));
  }
  return stem + suffix + extension;
}

std::string numbered(const std::string &name, unsigned n) {
  if (n == 0)
    return name;
  return name_with_suffix(name, " (" + std::to_string(n) + ")", NAME_MAX);
}

// One component as it may be written, in `clean`; empty when it is to be
// dropped. False when SAFE_PATH_EXACT refuses a component that would change.
bool clean_component(const std::string &component, int flags, std::string *clean) {
  clean->clear();
  if (component.empty() || component == ".")
    return true;
  std::string result = component == ".." ? std::string("_") : component;
  for (char &c : result)
    if (static_cast<u8>(c) < 0x20 || c == 0x7f)
      c = '_';
  if (flags & SAFE_PATH_PORTABLE) {
    std::vector<char> sanitized(result.size() + 1);
    filename_sanitize(sanitized.data(), result.c_str(), result.size());
    result = sanitized.data();
  }
  if (!result.empty())
    result = name_with_suffix(result, std::string(), NAME_MAX);
  if ((flags & SAFE_PATH_EXACT) && result != component)
    return false;
  *clean = result;
  return true;
}

bool split_clean(const char *relative, int flags, std::vector<std::string> *components) {
  components->clear();
  std::string current;
  std::string clean;
  for (const char *p = relative;; p++) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      if (!clean_component(current, flags, &clean))
        return false;
      if (!clean.empty())
        components->push_back(clean);
      current.clear();
      if (*p == '\0')
        break;
    } else {
      current.push_back(*p);
    }
  }
  return !components->empty();
}

// The output folder without its trailing separators (the Windows form of
// the folder ends in a backslash).
std::string base_of(const char *out_dir) {
  std::string base = out_dir;
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\'))
    base.pop_back();
  return base;
}

std::string join(const std::string &base, const std::vector<std::string> &components, size_t count) {
  std::string path = base;
  for (size_t i = 0; i < count; i++) {
    if (path.empty() || path.back() != '/')
      path.push_back('/');
    path += components[i];
  }
  return path;
}

// Opens a folder of the user's choice, trusted as it stands (links
// included), creating it with its parents when it is missing.
int open_trusted(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT)
    return fd;
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    struct stat st;
    // A folder that exists may still refuse mkdir with another error (a
    // read-only file system, no write permission on its parent).
    if (_mkdir(prefix.c_str()) != 0 && errno != EEXIST && (stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
      return -1;
    if (slash == std::string::npos)
      break;
  }
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The folder above the output folder and the output folder's own name;
// false when the path names no folder of its own ("/" itself, or a path
// ending in a dotted component).
bool split_base(const std::string &base, std::string *above, std::string *leaf) {
  const size_t slash = base.rfind('/');
  *leaf = slash == std::string::npos ? base : base.substr(slash + 1);
  if (leaf->empty() || *leaf == "." || *leaf == "..")
    return false;
  *above = ".";
  if (slash != std::string::npos)
    *above = slash == 0 ? std::string("/") : base.substr(0, slash);
  return true;
}

// Opens the output folder. What lies above it is the user's choice and is
// trusted; the output folder itself is the program's own ("Vesk数据恢复" in
// the chosen folder, "vesk-tmp" for a preview) and is entered like every
// folder below it: made when missing, never through a symbolic link. A link
// planted in its place would take every file elsewhere. Unlike a folder
// below it, it gives way to no numbered name, since its name is the one the
// user is shown: a link there refuses the write (ELOOP), as does something
// that is not a folder (ENOTDIR).
int open_base(const std::string &base) {
  std::string above, leaf;
  if (!split_base(base, &above, &leaf))
    return open_trusted(base);
  const int parent = open_trusted(above);
  if (parent < 0)
    return -1;
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent, leaf.c_str(), flags);
  if (fd < 0 && errno == ENOENT && (mkdirat(parent, leaf.c_str(), 0777) == 0 || errno == EEXIST))
    fd = openat(parent, leaf.c_str(), flags);
  // The system answers a link with ENOTDIR or ELOOP: a link is told apart,
  // for the message the user gets.
  struct stat st;
  if (fd < 0 && (errno == ENOTDIR || errno == ELOOP))
    errno = fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
  const int saved = errno;
  close(parent);
  errno = saved;
  return fd;
}

// Makes (when missing) and enters one folder below `dir_fd`. A name taken by
// something that is not a folder, or by a link, gives way to a numbered one;
// `component` is updated to the name entered.
int enter_folder(int dir_fd, std::string *component) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  for (unsigned n = 0; n <= MAX_NUMBER; n++) {
    const std::string name = numbered(*component, n);
    // Most files go to a folder an earlier file made: open it first.
    int fd = openat(dir_fd, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
      if (mkdirat(dir_fd, name.c_str(), 0777) != 0 && errno != EEXIST)
        return -1;
      fd = openat(dir_fd, name.c_str(), flags);
    }
    if (fd >= 0) {
      *component = name;
      return fd;
    }
    if (errno != ENOTDIR && errno != ELOOP)
      return -1;
  }
  errno = EEXIST;
  return -1;
}

// Opens out_dir and walks into the first `count` components, making them.
int enter_folders(const std::string &base, std::vector<std::string> *components, size_t count) {
  int fd = open_base(base);
  for (size_t i = 0; fd >= 0 && i < count; i++) {
    const int sub = enter_folder(fd, &(*components)[i]);
    const int saved = errno;
    close(fd);
    errno = saved;
    fd = sub;
  }
  return fd;
}

bool prepare(const char *out_dir, const char *relative, int flags, std::string *base,
             std::vector<std::string> *components, std::string *used) {
  if (out_dir == nullptr || *out_dir == '\0' || relative == nullptr) {
    errno = EINVAL;
    return false;
  }
  *base = base_of(out_dir);
  if (!split_clean(relative, flags, components)) {
    *used = *base;
    errno = EINVAL;
    return false;
  }
  *used = join(*base, *components, components->size());
  if (used->size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// A failure the portable retry may mend: the file system refused a name.
bool retry_portable(int flags) {
  return errno == EINVAL && (flags & SAFE_PATH_RETRY_PORTABLE) && !(flags & SAFE_PATH_PORTABLE);
}

FILE *create_file(const char *out_dir, const char *relative_name, std::string *used, int flags) {
  std::string base;
  std::vector<std::string> components;
  if (!prepare(out_dir, relative_name, flags, &base, &components, used))
    return nullptr;
  const size_t folders = components.size() - 1;
  const int dir_fd = enter_folders(base, &components, folders);
  if (dir_fd < 0)
    return nullptr;
  const std::string wanted = components.back();
  FILE *file = nullptr;
  int error = EEXIST;
  for (unsigned n = 0; n <= MAX_NUMBER; n++) {
    components.back() = numbered(wanted, n);
    *used = join(base, components, components.size());
    if (used->size() >= PATH_MAX) {
      error = ENAMETOOLONG;
      break;
    }
    const int fd =
        openat(dir_fd, components.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file = fdopen(fd, "wb");
      error = errno;
      if (file == nullptr)
        close(fd);
      break;
    }
    error = errno;
    if (error != EEXIST)
      break;
  }
  close(dir_fd);
  errno = error;
  return file;
}

int make_dirs(const char *out_dir, const char *relative_dir, std::string *used, int flags) {
  std::string base;
  std::vector<std::string> components;
  if (!prepare(out_dir, relative_dir, flags, &base, &components, used))
    return -1;
  const int fd = enter_folders(base, &components, components.size());
  *used = join(base, components, components.size());
  if (fd < 0)
    return -1;
  close(fd);
  return 0;
}

}  // namespace

int safe_output_path(const char *out_dir, const char *relative_name, std::string *result, int flags) {
  std::string base;
  std::vector<std::string> components;
  return prepare(out_dir, relative_name, flags, &base, &components, result) ? 0 : -1;
}

FILE *safe_create_file(const char *out_dir, const char *relative_name, std::string *used, int flags) {
  FILE *file = create_file(out_dir, relative_name, used, flags);
  if (file == nullptr && retry_portable(flags))
    file = create_file(out_dir, relative_name, used, flags | SAFE_PATH_PORTABLE);
  return file;
}

int safe_make_dirs(const char *out_dir, const char *relative_dir, std::string *used, int flags) {
  int result = make_dirs(out_dir, relative_dir, used, flags);
  if (result != 0 && retry_portable(flags))
    result = make_dirs(out_dir, relative_dir, used, flags | SAFE_PATH_PORTABLE);
  return result;
}

int safe_check_output_dir(const char *out_dir, bool *exists) {
  *exists = false;
  if (out_dir == nullptr || *out_dir == '\0') {
    errno = EINVAL;
    return -1;
  }
  const std::string base = base_of(out_dir);
  std::string above, leaf;
  struct stat st;
  if (!split_base(base, &above, &leaf)) {
    *exists = stat(base.c_str(), &st) == 0;
    return 0;
  }
  const std::string path = above + "/" + leaf;
  if (lstat(path.c_str(), &st) != 0) {
    // What cannot be looked at counts as there: it is never taken for the
    // recovery's own.
    *exists = errno != ENOENT;
    return *exists ? -1 : 0;
  }
  *exists = true;
  if (S_ISDIR(st.st_mode))
    return 0;
  errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
  return -1;
}

namespace {

// Deeper folders than this are left as they are: each level holds a
// descriptor while the levels below it are emptied.
constexpr int MAX_EMPTY_DEPTH = 128;

// Whether the folder `name` below `parent` holds nothing but folders that
// hold nothing, entering none through a link and leaving the file system of
// `device` for none; with `remove`, it is removed with them (true when it
// is gone).
bool empty_folder_tree(int parent, const char *name, dev_t device, int depth, bool remove) {
  if (depth > MAX_EMPTY_DEPTH)
    return false;
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != device) {
    close(fd);
    return false;
  }
  DIR *dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  bool empty = true;
  for (struct dirent *entry = readdir(dir); entry != nullptr && empty; entry = readdir(dir)) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..")
      continue;
    const bool folder = entry->d_type == DT_DIR ||
                        (entry->d_type == DT_UNKNOWN && fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISDIR(st.st_mode));
    empty = folder && empty_folder_tree(fd, child.c_str(), device, depth + 1, remove);
  }
  closedir(dir);
  if (!remove)
    return empty;
  return empty && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

int safe_remove_empty_output_dir(const char *out_dir) {
  if (out_dir == nullptr || *out_dir == '\0') {
    errno = EINVAL;
    return -1;
  }
  std::string above, leaf;
  if (!split_base(base_of(out_dir), &above, &leaf)) {
    errno = EINVAL;
    return -1;
  }
  const int parent = open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0)
    return -1;
  struct stat st;
  bool removed = false;
  // Looked through whole first: a folder holding anything else is left
  // exactly as it is.
  if (fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
      empty_folder_tree(parent, leaf.c_str(), st.st_dev, 0, false))
    removed = empty_folder_tree(parent, leaf.c_str(), st.st_dev, 0, true);
  close(parent);
  if (removed)
    return 0;
  errno = ENOTEMPTY;
  return -1;
}
