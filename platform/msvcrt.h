// Stand-ins for the C runtime calls of the Windows build that have no
// identical POSIX form: setting a file's times and making a folder.
#pragma once

#include <ctime>

struct _utimbuf {
  time_t actime;   // last access
  time_t modtime;  // last modification
};

// Sets the access and modification times of the file at `path` (a symbolic
// link itself, never its target). 0 on success, -1 with errno set.
int _utime(const char *path, const _utimbuf *times);

// Makes one folder (permissions from the process umask). 0 on success, -1
// with errno set; EEXIST when something of that name exists.
int _mkdir(const char *path);
