// The application's private temporary folder, shared by engine and GUI: the
// subfolder "vesk-tmp" of $VESK_TEMP_DIR when set, else of $XDG_RUNTIME_DIR,
// else "vesk-tmp-<uid>" of $TMPDIR or /tmp. The variables name only the
// parent; the application makes, empties and removes nothing but its own
// subfolder. Mode 0700, owned by the user, never a symbolic link.
#pragma once

#include <string>

// Creates the folder when missing and checks it; returns its path with a
// trailing '/', or "" when it cannot be made safe: a missing parent, or a
// subfolder of that name that is not ours (another user's, a link, a file).
// The reason, fit to show the user, goes to `error` when given.
std::string vesk_temp_dir(std::string *error = nullptr);

// Removes the folder and everything below it without following symbolic
// links or leaving its file system. False when there was no folder, when it
// is not the user's own folder, or when something could not be removed.
bool vesk_temp_dir_remove(void);
