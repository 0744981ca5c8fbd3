// Where the interface finds its compiled-in files (":/VeskDataRecoveryGUI/"),
// and the application's temporary folder with the removal of a folder tree.
#pragma once

#include <QString>

// Registers the compiled-in resource tree. The interface is a static library,
// so its resources are not registered by merely linking it; every path
// function below calls this, and so may anyone reading a resource directly.
void initResources();

// ":/VeskDataRecoveryGUI/" followed by `name` ("stylesheet.txt", "orvel_cn.qm").
QString resourcePath(const QString &name);

// ":/VeskDataRecoveryGUI/images/" followed by `name` ("boxbk.png",
// "button/enter.png"). A name with a leading slash gives a doubled slash,
// which the resource system reads as one.
QString imagePath(const QString &name);

// The application's temporary folder with a trailing "/", whether or not it
// exists; nothing is made. Empty when something not the application's own
// stands in its place.
QString tempFolderPath();

// Removes the folder and everything below it. A symbolic link is removed
// itself and never followed, and nothing on another file system is entered.
// False when the folder does not exist or something could not be removed.
bool removeDirRecursively(const QString &path);
