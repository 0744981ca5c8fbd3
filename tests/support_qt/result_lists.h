// Releasing what a scan leaves behind between tests: the FAT, NTFS and
// carved result lists and the folder readers. Needs the engine only, so
// that the worker tests use it without the interface.
#pragma once

// Frees every result list and closes the readers, leaving them empty.
void releaseResultLists();
