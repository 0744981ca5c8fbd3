// A memory card formatted by one tool, filled with real photos, documents,
// sounds and films in a root and a few folders, then formatted again by
// another tool (or by the same one with other options): the new format
// writes only its own boot sector, FATs and root folder, so the old files
// and folders stay where the first layout put them, whole, on that layout's
// cluster grid, which may not be the new one's. Both the deep scan and
// formatted mode are tried on every recipe.
//
//   ScratchDir dir;
//   const std::vector<volume_file> files = card_files(dir);
//   const std::string image = dir.file("card.img");
//   fat_image_layout first;
//   ASSERT_TRUE(make_reformatted_card(dir, image, kMovedOneSector, files, {}, &first));
//   const std::vector<u8> bytes = read_file(image);
//   for (const volume_file &f : files)
//     if (!places_of(bytes, f.data).empty()) ...  // the file lies whole on the card
//
// The tools: mformat, mmd, mcopy and mdel (mtools) and mkfs.fat
// (dosfstools), ImageMagick's convert for the pictures made here, and
// Debian's forensics-samples-files; card_tools_missing names the first one
// missing.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "engine/common/types.h"
#include "scratch_dir.h"
#include "volume_images.h"

// One format of the card: by mformat (`-i IMAGE` and `::` are added) or by
// mkfs.fat (the image is added last).
struct card_format {
  enum tool_kind { mtools, dosfstools } tool;
  const char *options;
};

struct card_recipe {
  const char *name;
  u64 sectors;          // 512-byte sectors of the card
  card_format first;    // the format the files were copied onto
  card_format second;   // the format made over it
  bool moves_layout;    // the second format moved the data area or changed the cluster size
  // Pictures copied onto the new format and deleted again: files of the
  // new layout in its free space, beside the old ones.
  int new_files;
  // The card used again as people use it: a file of that many MiB copied
  // onto the first format before the others (what the new files then take
  // the place of), new pictures of that size in pixels ("WxH"; null: small
  // ones), written by fusefat rather than mtools (which refuses a FAT32 of
  // few clusters), and afterwards formatted again by the second format, as
  // a camera does, rather than deleted.
  u32 filler_mib = 0;
  const char *new_file_size = nullptr;
  bool new_files_by_fusefat = false;
  bool formatted_after = false;
};

// `recipe` under the name `name` with `count` pictures copied onto the new
// format (of `size` pixels, "WxH"; null: small ones), after a filler of
// `filler_mib` MiB on the first.
constexpr card_recipe with_new_files(card_recipe recipe, const char *name, int count, u32 filler_mib = 0,
                                     const char *size = nullptr) {
  recipe.name = name;
  recipe.new_files = count;
  recipe.filler_mib = filler_mib;
  recipe.new_file_size = size;
  return recipe;
}

// Names a recipe in a failed check instead of dumping its bytes.
inline void PrintTo(const card_recipe &recipe, std::ostream *out) { *out << recipe.name; }

// The same format twice: the grid stays. In 8 KiB clusters, and in 64 KiB
// ones on a larger card.
inline constexpr card_recipe kSameLayout = {"same_layout",
                                            131072,
                                            {card_format::dosfstools, "-F 16 -s 16"},
                                            {card_format::dosfstools, "-F 16 -s 16"},
                                            false,
                                            0};
inline constexpr card_recipe kSameLayoutLargeClusters = {"same_layout_64k_clusters",
                                                         524288,
                                                         {card_format::dosfstools, "-F 16 -s 128"},
                                                         {card_format::dosfstools, "-F 16 -s 128"},
                                                         false,
                                                         0};
// 64 KiB clusters from sector 1,409, then from sector 512: every old file
// one sector off the new grid. The card another tool reformatted.
inline constexpr card_recipe kMovedOneSector = {"moved_one_sector",
                                                524288,
                                                {card_format::mtools, "-T 524288 -h 255 -s 63 -c 128"},
                                                {card_format::dosfstools, "-F 16 -s 128"},
                                                true,
                                                0};
// 64 KiB clusters from sector 520, then from sector 512: eight sectors
// (4 KiB) off the new grid.
inline constexpr card_recipe kMovedPartOfACluster = {"moved_part_of_a_cluster",
                                                     524288,
                                                     {card_format::dosfstools, "-F 16 -s 128 -a -R 456"},
                                                     {card_format::dosfstools, "-F 16 -s 128"},
                                                     true,
                                                     0};
// 8 KiB clusters from sector 156, then from sector 112: 44 sectors, two
// clusters and 12 sectors.
inline constexpr card_recipe kMovedClustersAndAPart = {"moved_clusters_and_a_part",
                                                       131072,
                                                       {card_format::dosfstools, "-F 16 -s 16 -R 60 -a"},
                                                       {card_format::dosfstools, "-F 16 -s 16"},
                                                       true,
                                                       0};
// 4 KiB clusters, then 32 KiB ones: one old file in eight starts on the new
// grid, the others between its points.
inline constexpr card_recipe kClusterSizeChanged = {"cluster_size_changed",
                                                    262144,
                                                    {card_format::dosfstools, "-F 16 -s 8"},
                                                    {card_format::dosfstools, "-F 16 -s 64"},
                                                    true,
                                                    0};
// 2 KiB clusters from sector 289, then 8 KiB clusters from sector 112.
inline constexpr card_recipe kClusterSizeChangedAndMoved = {"cluster_size_changed_and_moved",
                                                            131072,
                                                            {card_format::mtools, "-T 131072 -h 255 -s 63 -c 4"},
                                                            {card_format::dosfstools, "-F 16 -s 16"},
                                                            true,
                                                            0};
// FAT32: 1 KiB clusters from sector 2,064, then 4 KiB clusters from
// sector 544; the old root folder is old cluster 2.
inline constexpr card_recipe kFat32ClusterSizeChanged = {"fat32_cluster_size_changed",
                                                         262144,
                                                         {card_format::dosfstools, "-F 32 -s 2"},
                                                         {card_format::dosfstools, "-F 32 -s 8"},
                                                         true,
                                                         0};
// The card of kMovedOneSector used again: pictures copied onto the new
// format and deleted, on the new grid at the start of its free space, the
// old files after them on the old grid.
inline constexpr card_recipe kNewFilesOnTheNewGrid = with_new_files(kMovedOneSector, "new_files_on_the_new_grid", 5);

// Every recipe, for the tables of both modes.
inline constexpr card_recipe kCardRecipes[] = {kSameLayout,
                                               kSameLayoutLargeClusters,
                                               kMovedOneSector,
                                               kMovedPartOfACluster,
                                               kMovedClustersAndAPart,
                                               kClusterSizeChanged,
                                               kClusterSizeChangedAndMoved,
                                               kFat32ClusterSizeChanged,
                                               kNewFilesOnTheNewGrid};

// Cards used again after the second format, whose new files take the head
// of the free space and the place of the old files there: the deep scan's
// cards (formatted mode lists the old folders, whose first files are gone).
//
// The card of kMovedOneSector with five camera-sized photos written and
// deleted on the new format: more than the first 16 MiB of the free space
// is new files on the new grid, the old ones follow one sector off it.
inline constexpr card_recipe kCameraPhotosOverTheHead =
    with_new_files(kMovedOneSector, "camera_photos_over_the_head", 5, 32, "2000x1500");
// A card of 320 MiB: FAT32 of 4 KiB clusters from sector 1,312, then the
// SD formatter's layout, 32 KiB clusters from sector 8,192 (4 MiB); twenty
// photos written on it by a camera (fusefat) and deleted, or the card
// formatted again by the camera after them. Of the old files one in eight
// starts on the new grid.
inline constexpr card_recipe kSdFormatterPhotosDeleted = {"sd_formatter_photos_deleted",
                                                          655360,
                                                          {card_format::dosfstools, "-F 32 -s 8"},
                                                          {card_format::dosfstools, "-F 32 -s 64 -R 8032 -a"},
                                                          true,
                                                          20,
                                                          8,
                                                          nullptr,
                                                          true};
inline constexpr card_recipe kSdFormatterFormattedByTheCamera = [] {
  card_recipe recipe = kSdFormatterPhotosDeleted;
  recipe.name = "sd_formatter_formatted_by_the_camera";
  recipe.formatted_after = true;
  return recipe;
}();
inline constexpr card_recipe kReusedCardRecipes[] = {kCameraPhotosOverTheHead, kSdFormatterPhotosDeleted,
                                                     kSdFormatterFormattedByTheCamera};

// The first tool or package missing to make a card, or null.
const char *card_tools_missing();

// The photos, documents, sounds and films of the card, below its root and
// a few folders (one of them nested), in the order they are copied:
// Debian's forensic samples of the kinds carved to their exact end (camera
// and edited photos, PNG pictures, PDF, DOCX and ODT documents, MP3, Ogg
// and WAV sounds, MP4, AVI and Ogg films) and pictures made here by
// ImageMagick (baseline and progressive JPEG, PNG) in the file "picture*"
// of `dir`: 41 in all. Empty when they could not be made.
std::vector<volume_file> card_files(const ScratchDir &dir);
// The folders those files need, parents first: a parent's path sorts
// before its children's, and the top folders in the order they are made.
std::vector<std::string> card_folders(const std::vector<volume_file> &files);
// `count` pictures of their own for a card's new format, for its root, made
// in the files "new*" of `dir`: small ones, or of `size` pixels ("WxH") with
// the grain of a camera's sensor.
std::vector<volume_file> card_new_files(const ScratchDir &dir, int count, const char *size = nullptr);

// Runs the shell command `cmd` (mtools' checks off), then makes the folders
// of `files` with mmd and copies `files` with mcopy onto the FAT volume that
// `volume` names to mtools ("IMAGE", or "IMAGE@@OFFSET" for one at a byte
// offset); false when a command failed.
bool fill_volume(const ScratchDir &dir, std::string cmd, const std::string &volume,
                 const std::vector<volume_file> &files);

// Where the FAT boot sector at an image's start puts the data area: its
// first sector (reserved sectors, FATs and root folder counted) and the
// cluster size in bytes; all 0 when it cannot be read.
struct fat_image_layout {
  u64 data_start;
  u32 cluster_bytes;
  u32 kind;         // UP_FAT12, UP_FAT16 or UP_FAT32, by the FAT length's field and the cluster count
  u64 root_start;   // the root folder's first sector: before the data area, or its cluster on FAT32
};
fat_image_layout fat_image_layout_of(const std::string &image);

// Makes the card `image` by the recipe: the first format, its filler, the
// folders of `files` and `files` in their order (times kept), the second
// format over it, then `new_files` copied into the new root and deleted
// again (or the card formatted again). False when a tool failed. `first`,
// when given, receives the first format's layout. A recipe that writes
// through fusefat needs root, loop devices and FUSE: without them `skip`
// (when given; else the card counts as failed) says so and nothing is made.
bool make_reformatted_card(const ScratchDir &dir, const std::string &image, const card_recipe &recipe,
                           const std::vector<volume_file> &files, const std::vector<volume_file> &new_files,
                           fat_image_layout *first, std::string *skip = nullptr);

// A card used twice, as a camera's user does: formatted as the SD formatter
// leaves a small card (FAT32, 4 KiB clusters, its data area right after 32
// reserved sectors and the FATs) and filled (a filler file of 8 MiB in its
// root first, then `old_files` in their folders), formatted again with the
// data area at 4 MiB (`-R 6912`, which clears the sectors before it),
// `new_files` written into their folders, and formatted once more the same
// way, as the camera does after the shoot. The filler keeps the old folders
// past the new data area and the new files; the old root is cleared. 320
// MiB. `first` and `second` (when given) receive the two layouts.
bool make_card_used_twice(const ScratchDir &dir, const std::string &image, const std::vector<volume_file> &old_files,
                          const std::vector<volume_file> &new_files, fat_image_layout *first,
                          fat_image_layout *second);

// A disk partitioned again: an MBR disk of 320 MiB whose FAT32 at sector 63
// held a filler file of 2 MiB in its root and `files` in their folders, then
// a new table with one partition from sector 2048 to the end, and a FAT32
// made there (mkfs.fat --offset). The old folders past the new data area
// survive, numbered in the old volume's clusters, whose data area starts
// before the new partition.
inline constexpr u64 kOldPartitionStart = 63;
inline constexpr u64 kNewPartitionStart = 2048;
bool make_repartitioned_disk(const ScratchDir &dir, const std::string &image, const std::vector<volume_file> &files);
// The FAT layout of the boot sector `sector` (512-byte sectors) into the
// image, counted from there.
fat_image_layout fat_image_layout_at(const std::string &image, u64 sector);

// The offsets of `image` where `file` lies whole from the start of a
// 512-byte sector: a file that lies somewhere whole survived the formats.
std::vector<u64> places_of(const std::vector<u8> &image, const std::vector<u8> &file);
// The first of those places for each of `files`, in their order; empty,
// with a test failure naming it, when one lies nowhere whole.
std::vector<u64> first_places_of(const std::vector<u8> &image, const std::vector<volume_file> &files);
