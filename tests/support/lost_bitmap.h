// An exFAT volume whose free-space map cannot be found: made by mkfs.exfat
// (4 KiB clusters), filled through exfat-fuse on a loop device with ten
// recordings of sixteen clusters each (ffmpeg), so that its first file
// starts all lie on one 64 KiB grid, then with photos and documents of the
// reformatted card's set that do not keep to it, some of which are deleted
// again; then the allocation bitmap's entry of its root folder is marked no
// longer in use, as a damaged folder leaves it.
//
//   std::vector<volume_file> files;
//   std::string skip;
//   ASSERT_TRUE(make_exfat_without_bitmap(dir, image, &files, &skip));
//   if (!skip.empty()) GTEST_SKIP() << skip;
#pragma once

#include <string>
#include <vector>

#include "scratch_dir.h"
#include "volume_images.h"

// Makes the volume `image`; `files` receives every file written to it,
// deleted or not, each of which lies whole in it. False when a tool failed;
// `skip` says why the volume cannot be made here (a tool, root, loop
// devices or FUSE missing), and then nothing is made.
bool make_exfat_without_bitmap(const ScratchDir &dir, const std::string &image, std::vector<volume_file> *files,
                               std::string *skip);

// Whether the file at `index` of the files make_exfat_without_bitmap gives
// was deleted again: every other photo or document, from the twelfth file.
inline bool lost_bitmap_file_deleted(size_t index) { return index >= 11 && (index - 11) % 2 == 0; }

// Marks the allocation bitmap's entry of the root folder's first cluster as
// no longer in use; false when the volume has none there.
bool lose_exfat_bitmap_entry(std::vector<u8> *volume);
