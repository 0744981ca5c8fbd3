// The application's private temporary folder, shared by engine and GUI:
// $VESK_TEMP_DIR when set, else "vesk-tmp" under $XDG_RUNTIME_DIR, else
// "vesk-tmp-<uid>" under $TMPDIR or /tmp. Mode 0700, owned by the user,
// never a symbolic link.
#pragma once

#include <string>

// Creates the folder when missing and checks it; returns its path with a
// trailing '/', or "" when it cannot be made safe (the reason goes to
// `error` when given).
std::string vesk_temp_dir(std::string *error = nullptr);

// Removes the folder and everything below it without following symbolic
// links or leaving its file system. False when there was no folder, when it
// is not the user's own folder, or when something could not be removed.
bool vesk_temp_dir_remove(void);
