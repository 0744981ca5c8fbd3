// The one safe join of an output folder and a name read from a disk or from
// a file's content. Every writer of recovered files goes through it.
//
// The relative name is split at '/' and '\\'; empty and "." components are
// dropped, ".." becomes "_", control bytes become '_', and a component
// longer than NAME_MAX bytes is cut (keeping a short extension, never inside
// a UTF-8 sequence). So no name can lead above the output folder, and a
// leading '/' only means "the output folder". Paths of PATH_MAX bytes or
// more are refused.
//
// Creation never replaces anything: folders are made and entered one at a
// time without following symbolic links, the file is created exclusively,
// and when the name is taken the first free "stem (n).ext" is used (for a
// folder component that exists as something other than a folder too).
//
// The output folder's parent is the user's choice and trusted (made with
// its parents when missing, reached through links as it stands). The output
// folder itself ("Vesk数据恢复" in the chosen folder) is entered like the
// folders below it, without following a link, but keeps its name: a link in
// its place refuses every write with ELOOP, something that is not a folder
// with ENOTDIR.
//
//   std::string used;
//   FILE *out = safe_create_file(target, entry_path, &used, SAFE_PATH_RETRY_PORTABLE);
//   if (out == nullptr)
//     copy_failure_note_errno(errno, true);
#pragma once

#include <cstdio>
#include <string>

enum {
  // Also pass every component through filename_sanitize (copy_out.h), for
  // file systems that refuse the characters Windows refuses.
  SAFE_PATH_PORTABLE = 1,
  // When the file system refuses a name (EINVAL), try once more with
  // SAFE_PATH_PORTABLE.
  SAFE_PATH_RETRY_PORTABLE = 2,
  // Refuse (EINVAL) a name the join would have to change ("..", a control
  // byte, a component longer than NAME_MAX) instead of cleaning it: for
  // names the program made itself, where such a name is a fault.
  SAFE_PATH_EXACT = 4,
};

// out_dir + "/" + the cleaned relative name, in `result`. 0, or -1 (errno
// EINVAL when nothing of the name is left or out_dir is empty, ENAMETOOLONG
// when the path is too long).
int safe_output_path(const char *out_dir, const char *relative_name, std::string *result, int flags);

// Creates out_dir with its parents, the folders of the relative name below
// it, and a new file, opened "wb".
// `used` receives the path of the file made (or the one attempted). Null
// with errno set on failure.
FILE *safe_create_file(const char *out_dir, const char *relative_name, std::string *used, int flags);

// Creates out_dir and the folders of the relative name (all of it is taken
// as folders). 0, or -1 with errno set; `used` receives the path made.
int safe_make_dirs(const char *out_dir, const char *relative_dir, std::string *used, int flags);

// Whether out_dir may become the output folder, without making it (the
// first file written makes it): 0 when it is a folder or missing, -1 with
// errno ELOOP when a link stands in its place, ENOTDIR when something else
// does. `exists` tells whether anything stands there.
int safe_check_output_dir(const char *out_dir, bool *exists);

// Removes the output folder out_dir when it holds nothing but empty
// folders, with those folders: for a recovery that made it and wrote
// nothing. No link is followed and nothing else is removed; a folder that
// holds anything else stays as it is. 0 when it was removed, else -1 with
// errno set (ENOTEMPTY when something other than empty folders, or no
// folder, stands there).
int safe_remove_empty_output_dir(const char *out_dir);
