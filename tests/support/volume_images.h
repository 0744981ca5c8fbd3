// Test helpers that make FAT, NTFS and exFAT volume images with the real
// tools (mkfs.fat and mtools, mkntfs and ntfscp, mkfs.exfat and the FUSE
// driver), holding chosen folders and files.
#pragma once

#include <string>
#include <vector>

#include "engine/common/types.h"
#include "scratch_dir.h"

// One file of a test volume, below its root.
struct volume_file {
  std::string path;
  std::vector<u8> data;
};

// The files of `lists`, one list after the other.
std::vector<volume_file> joined_files(std::vector<std::vector<volume_file>> lists);

// Runs the shell command `cmd`, then one copy command per file: `copy`
// (such as "mcopy -i" or "ntfscp") with the image, the file's local copy in
// `dir` and its path in the volume behind `root`; false when one failed.
bool run_with_copies(const ScratchDir &dir, std::string cmd, const std::string &copy, const std::string &image,
                     const std::string &root, const std::vector<volume_file> &files);

// A FAT volume of `kib` KiB made by mkfs.fat with `options`, holding the
// folders and files (through mtools).
bool make_fat_volume(const ScratchDir &dir, const std::string &image, const std::string &options, u64 kib,
                     const std::vector<std::string> &folders, const std::vector<volume_file> &files);
// The same, each file's entry written before any file's data (the files
// copied empty, then again with mcopy -o): a folder's clusters follow each
// other but for those of folders made after it, and the data lies beyond.
bool make_fat_volume_entries_first(const ScratchDir &dir, const std::string &image, const std::string &options,
                                   u64 kib, const std::vector<std::string> &folders,
                                   const std::vector<volume_file> &files);
// Photos as a phone names them in `folder`: one of a long name of three
// entries, then 40 "第N张照片" of two entries each; their bytes made from
// `seed`, random, so named .bin, a kind no content check knows.
std::vector<volume_file> numbered_photos(const std::string &folder, int seed);
// An NTFS volume of `mib` MiB holding the files in its root (ntfscp).
bool make_ntfs_volume(const ScratchDir &dir, const std::string &image, u64 mib, const std::vector<volume_file> &files);

// The tree the deleted-files tests start from: three folders, seven files.
extern const std::vector<std::string> kFatSampleFolders;
std::vector<volume_file> fat_sample_files();
// Deletes two files and the folder Photos of that tree from the FAT volume
// `image` (mtools).
bool delete_fat_sample_files(const std::string &image);
// The paths of the files deleted that way, sorted.
extern const std::vector<std::string> kFatSampleDeleted;

// Writes `sectors` (512-byte) as the partition offset into both boot
// regions of an exFAT volume of 512-byte sectors, as a volume made on its
// partition holds it, and renews their checksums; false when `volume` is
// shorter than the two regions. A volume made on a plain file records 0.
bool set_exfat_partition_offset(std::vector<u8> *volume, u64 sectors);

// A card of 64 MiB made by mkfs.exfat (label "Card", clusters of `cluster`
// as its -c takes them) and written through the FUSE driver on a loop
// device: the folder D with four files and D/sub with four, Keep/kept.txt,
// a name of three entries deleted and Keep/reused.txt written into its
// slots; then D removed with rm -rf, `new_file` written as Keep/new.bin
// (into the clusters D left) and two files of Keep deleted last.
struct exfat_card {
  std::vector<volume_file> live;
  std::vector<volume_file> deleted;  // D's files and the two of Keep
};
// True when the card was made; false with `*skip` saying why where the
// machine cannot make it (root, /dev/fuse, the tools, loop devices).
bool make_exfat_card(const ScratchDir &dir, const std::string &image, const char *cluster,
                     const std::vector<u8> &new_file, exfat_card *card, std::string *skip);
