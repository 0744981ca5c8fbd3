// The checks made before the wizard writes anything (a scan's temporary
// files, recovered files, preview copies) and the text that ends a recovery:
// nothing is written onto the partition being recovered, another partition
// of the same disk needs the user's word, and a recovery that wrote fewer
// files than were ticked says how many failed and why.
#pragma once

#include <QString>

#include "output/copy_failure.h"

// True when `folder` (an existing folder) may receive files recovered from
// the chosen disk and partition. A folder on the partition itself is
// refused; one on another partition of the same disk, or on a FUSE mount
// whose backing cannot be found, goes ahead only when the user confirms.
// Each case tells the user why.
bool confirmOutputFolder(const QString &folder);

// Makes the folder `path` (an absolute path) and the missing folders above
// it; false after telling the user why it could not be made. Only call it
// once the folder's place has been checked.
bool makeOutputFolder(const QString &path);

// Checks the sub-folder `path` that a recovery writes into (the chosen
// folder and "Vesk数据恢复") as every copy enters it: never through a
// symbolic link. It is not made here: the first file written makes it, so
// that a recovery that writes nothing leaves nothing. False after telling
// the user when a link stands in its place; any other failure is left to
// the copies, which count each file's failure by reason.
bool checkOutputSubfolder(const QString &path);

// The private temporary folder (with its trailing '/'), checked like an
// output folder before it is made; "" after telling the user why it cannot
// be used.
QString checkedTempFolder();

// The completion text of a recovery: the counts, the failures by reason
// and, where files failed whose clusters no source could judge, a pointer
// to the deep scan.
QString recoveryDoneText(int selected, int recovered, const copy_tally &failures);
