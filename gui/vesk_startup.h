// What the program's entry needs: the application's names, the one-instance
// guard and the style sheet.
#pragma once

#include <QString>

// Short name (also the guard's name), version, and the two names that select
// the user's settings store.
extern const char kApplicationShortName[];
extern const char kApplicationVersion[];
extern const char kOrganisationName[];
extern const char kOrganisationDomain[];
extern const char kSettingsApplicationName[];

// Takes the application's one-instance lock (a locked file in the user's
// runtime folder, else in the system's temporary folder) until
// releaseSingleInstance; false when another process holds it, this process
// already does, or it cannot be made.
bool acquireSingleInstance();
// Removes the lock file and gives the lock up; nothing when none is held.
void releaseSingleInstance();
// Takes the lock as above; when it is held elsewhere, tells the user that
// the application is already running and returns false.
bool claimSingleInstance();

// Reads the compiled-in style sheet, applies it to the whole application and
// returns it; on failure warns the user and returns an empty text.
QString loadStyleSheet();
