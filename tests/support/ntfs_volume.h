// Test helper for NTFS images made by the real tools: deleting files through
// the NTFS library, as a user's deletion leaves them.
#pragma once

#include <string>
#include <vector>

// Deletes the files at `paths` (from the root, "/" separated) on an unmounted
// image; false when the image cannot be mounted or a file cannot be deleted.
bool ntfs_delete_paths(const std::string &image, const std::vector<std::string> &paths);
