// The application's private temporary folder, shared by engine and GUI: the
// subfolder "vesk-tmp" of $VESK_TEMP_DIR when set, else of $XDG_RUNTIME_DIR,
// else "vesk-tmp-<uid>" of $TMPDIR or /tmp. The variables name only the
// parent; the application makes, empties and removes nothing but its own
// subfolder. Mode 0700, owned by the user, never a symbolic link.
#pragma once

#include <string>

// Why the folder cannot be used, for a message in the user's words.
enum temp_dir_problem {
  TEMP_DIR_FINE = 0,
  TEMP_DIR_NOT_ABSOLUTE,    // VESK_TEMP_DIR names a relative path
  TEMP_DIR_CANNOT_CREATE,   // the folder could not be made (error_number)
  TEMP_DIR_NOT_OURS,        // a link, a file or another user's folder is there
  TEMP_DIR_CANNOT_OPEN,     // (error_number)
  TEMP_DIR_CANNOT_PROTECT,  // its mode could not be made private (error_number)
};

struct temp_dir_failure {
  temp_dir_problem problem = TEMP_DIR_FINE;
  int error_number = 0;  // errno of the failed call, 0 when none
  std::string path;      // the folder, or the variable's value
};

// Creates the folder when missing and checks it; returns its path with a
// trailing '/', or "" when it cannot be made safe: a missing parent, or a
// subfolder of that name that is not ours (another user's, a link, a file).
// The reason, in English, goes to `error` when given, and as a problem code
// to `failure`.
std::string vesk_temp_dir(std::string *error = nullptr, temp_dir_failure *failure = nullptr);

// The folder's path with a trailing '/' as vesk_temp_dir would give it,
// whether or not it exists yet; nothing is made. "" (with the reason) when no
// usable place is configured or something not ours stands in its place.
std::string vesk_temp_dir_path(std::string *error = nullptr, temp_dir_failure *failure = nullptr);

// Removes the folder and everything below it without following symbolic
// links or leaving its file system. False when there was no folder, when it
// is not the user's own folder, or when something could not be removed.
bool vesk_temp_dir_remove(void);
