// Forgetting the user's choices between interface tests.
#pragma once

// Releases the result lists and readers (releaseResultLists), then forgets
// the chosen disk, partition and recovery mode.
void releaseScanChoice();
