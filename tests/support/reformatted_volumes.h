// Test helper for cards formatted by one tool and formatted again by
// another: a FAT volume made by mformat (mtools) or mkfs.fat, filled with
// real photos, documents and sounds in a root and a few folders (mcopy -m),
// then formatted over its contents, so that the old files and folders keep
// the places the first layout gave them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "engine/common/types.h"
#include "scratch_dir.h"
#include "volume_images.h"

// One format of the image: by mformat (`-i IMAGE` and `::` are added) or by
// mkfs.fat (the image is added last).
struct format_step {
  enum tool_kind { mtools, dosfstools } tool;
  std::string options;
};

// A card formatted twice.
struct reformat_recipe {
  const char *name;
  u64 sectors;  // 512-byte sectors of the image
  format_step first;
  format_step second;
  bool moves_layout;  // the second format moved the data area or changed the cluster size
};

// The cards the tests reformat: the same layout again, the data area moved
// by one sector and by part of a cluster, the cluster size changed on
// FAT16 and on FAT32. kReformatRecipes[1] is the card of the report that
// another tool reformatted.
extern const std::vector<reformat_recipe> kReformatRecipes;
// Names a recipe in a failed check instead of dumping its bytes.
inline void PrintTo(const reformat_recipe &recipe, std::ostream *out) { *out << recipe.name; }

// Real files from the machine's sample collection, below a root and a few
// folders (one of them nested): empty when the collection is missing.
std::vector<volume_file> card_sample_files();
// The folders those files need, parents first.
std::vector<std::string> card_sample_folders(const std::vector<volume_file> &files);

// Where the FAT boot sector at an image's start puts the data area: its
// first sector (reserved sectors, FATs and root directory counted) and the
// cluster size in bytes; all 0 when it cannot be read.
struct fat_image_layout {
  u64 data_start;
  u32 cluster_bytes;
  u32 kind;  // UP_FAT12, UP_FAT16 or UP_FAT32, by the FAT length's field and the cluster count
};
fat_image_layout fat_image_layout_of(const std::string &image);

// The image made by `recipe.first`, holding `files` (mtools, times kept),
// then formatted by `recipe.second`; false when a tool failed. `first`
// receives the layout of the first format.
bool make_reformatted_card(const ScratchDir &dir, const std::string &image, const reformat_recipe &recipe,
                           const std::vector<volume_file> &files, fat_image_layout *first);
