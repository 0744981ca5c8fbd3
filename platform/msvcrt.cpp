// Linux implementations of the C runtime stand-ins.
#include "platform/msvcrt.h"

#include <fcntl.h>
#include <sys/stat.h>

// Both times are set in whole seconds with zero nanoseconds, so any finer part the file's times
// had is lost.
int _utime(const char *path, const _utimbuf *times) {
  struct timespec ts[2];
  ts[0].tv_sec = times->actime;
  ts[0].tv_nsec = 0;
  ts[1].tv_sec = times->modtime;
  ts[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, path, ts, AT_SYMLINK_NOFOLLOW);
}

int _mkdir(const char *path) { return mkdir(path, 0777); }
