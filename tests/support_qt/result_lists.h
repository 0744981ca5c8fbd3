// Releasing what a scan leaves behind between interface tests: the FAT,
// NTFS and carved result lists, the folder readers, and the chosen disk,
// partition and mode.
#pragma once

// Frees every result list and closes the readers, leaving them empty.
void releaseResultLists();
// Also forgets the chosen disk, partition and recovery mode.
void releaseScanChoice();
