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

// Takes the application's one-instance lock for the rest of the process;
// false when another process holds it or it cannot be made.
bool acquireSingleInstance();
// Takes the lock as above; when it is held elsewhere, tells the user that
// the application is already running and returns false.
bool claimSingleInstance();

// Reads the compiled-in style sheet, applies it to the whole application and
// returns it; on failure warns the user and returns an empty text.
QString loadStyleSheet();
