// Resource paths of the interface and removal of the temporary folder tree.
#include "gui/kit/resource_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <QFile>

#include "platform/temp_dir.h"

// Outside any namespace: the macro declares the generated registration
// function in the enclosing namespace.
static void registerResourceTree() {
  Q_INIT_RESOURCE(vesk);
}

namespace {

const QString kResourceRoot = QStringLiteral(":/VeskDataRecoveryGUI/");
const QString kImagePrefix = QStringLiteral(":/VeskDataRecoveryGUI/images/");

// Empties the folder open at `dirFd`. Every entry is reached through the
// folder's descriptor, so a name swapped for a link during the walk is
// removed as a link and never followed.
bool clearFolder(int dirFd, dev_t device) {
  std::vector<std::string> names;
  int listFd = dup(dirFd);
  DIR *dir = listFd < 0 ? nullptr : fdopendir(listFd);
  if (!dir) {
    if (listFd >= 0)
      close(listFd);
    return false;
  }
  while (const dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  closedir(dir);

  bool ok = true;
  for (const std::string &name : names) {
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT)
        ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // A file system mounted inside the folder is not ours to empty.
      if (st.st_dev != device) {
        ok = false;
        continue;
      }
      int child = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) {
        ok = clearFolder(child, device) && ok;
        close(child);
        if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0)
          ok = false;
        continue;
      }
      if (errno != ELOOP && errno != ENOTDIR) {
        ok = false;
        continue;
      }
      // Replaced by a link or a file since it was looked at: removed below.
    }
    if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT)
      ok = false;
  }
  return ok;
}

}  // namespace

void initResources() {
  static const bool registered = (registerResourceTree(), true);
  (void)registered;
}

QString resourcePath(const QString &name) {
  initResources();
  return kResourceRoot + name;
}

QString imagePath(const QString &name) {
  initResources();
  return kImagePrefix + name;
}

QString tempFolderPath() {
  return QFile::decodeName(vesk_temp_dir_path().c_str());
}

bool removeDirRecursively(const QString &path) {
  std::string folder = QFile::encodeName(path).toStdString();
  // Without trailing slashes, so that a link to a folder is seen as a link.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  if (folder.empty() || folder == "/")
    return false;

  struct stat st;
  if (lstat(folder.c_str(), &st) != 0)
    return false;
  if (S_ISLNK(st.st_mode))
    return unlink(folder.c_str()) == 0;
  if (!S_ISDIR(st.st_mode))
    return false;

  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  clearFolder(fd, st.st_dev);
  close(fd);
  return rmdir(folder.c_str()) == 0 || (lstat(folder.c_str(), &st) != 0 && errno == ENOENT);
}
