// Making FAT and NTFS volume images with the real tools.
#include "volume_images.h"

#include "disk_doubles.h"
#include "engine/common/byte_order.h"

bool run_with_copies(const ScratchDir &dir, std::string cmd, const std::string &copy, const std::string &image,
                     const std::string &root, const std::vector<volume_file> &files) {
  int n = 0;
  for (const volume_file &f : files) {
    const std::string local = dir.file("src" + std::to_string(n++));
    if (!write_file(local, f.data))
      return false;
    cmd += " && " + copy + " " + shell_quote(image) + " " + shell_quote(local) + " " + shell_quote(root + f.path);
  }
  return run_quiet("(" + cmd + ")");
}

bool make_fat_volume(const ScratchDir &dir, const std::string &image, const std::string &options, u64 kib,
                     const std::vector<std::string> &folders, const std::vector<volume_file> &files) {
  std::string cmd =
      "export MTOOLS_SKIP_CHECK=1; mkfs.fat -C " + options + " " + shell_quote(image) + " " + std::to_string(kib);
  for (const std::string &f : folders)
    cmd += " && mmd -i " + shell_quote(image) + " " + shell_quote("::/" + f);
  return run_with_copies(dir, cmd, "mcopy -i", image, "::/", files);
}

bool make_fat_volume_entries_first(const ScratchDir &dir, const std::string &image, const std::string &options,
                                   u64 kib, const std::vector<std::string> &folders,
                                   const std::vector<volume_file> &files) {
  std::vector<volume_file> empty;
  for (const volume_file &f : files)
    empty.push_back({f.path, {}});
  return make_fat_volume(dir, image, options, kib, folders, empty) &&
         run_with_copies(dir, "export MTOOLS_SKIP_CHECK=1", "mcopy -o -i", image, "::/", files);
}

std::vector<volume_file> numbered_photos(const std::string &folder, int seed) {
  std::vector<volume_file> files = {{folder + "/Summer holiday photo.jpg", pattern_bytes(seed, 5000)}};
  for (int i = 1; i <= 40; i++)
    files.push_back({folder + "/第" + std::to_string(i) + "张照片.jpg", pattern_bytes(seed + i, 1500 + 97 * i)});
  return files;
}

bool make_ntfs_volume(const ScratchDir &dir, const std::string &image, u64 mib, const std::vector<volume_file> &files) {
  const std::string cmd = "truncate -s " + std::to_string(mib) + "M " + shell_quote(image) +
                          " && mkntfs -F -Q -L VESK " + shell_quote(image);
  return run_with_copies(dir, cmd, "ntfscp", image, "/", files);
}

const std::vector<std::string> kFatSampleFolders = {"Docs", "Docs/Sub", "Photos"};

std::vector<volume_file> fat_sample_files() {
  const auto text = [](const std::string &s) { return std::vector<u8>(s.begin(), s.end()); };
  return {
      {"Keep.txt", text("kept in the root\n")},
      {"GoneRoot.bin", pattern_bytes(11, 5000)},
      {"Docs/Report.txt", text("quarterly report\n")},
      {"Docs/OldReport.bin", pattern_bytes(12, 9000)},
      {"Docs/Sub/Deep.bin", pattern_bytes(13, 60000)},
      {"Photos/Picture01.jpg", pattern_bytes(14, 30000)},
      {"Photos/Picture02.jpg", pattern_bytes(15, 7000)},
  };
}

bool delete_fat_sample_files(const std::string &image) {
  return run_quiet("export MTOOLS_SKIP_CHECK=1; mdel -i " + shell_quote(image) +
                   " ::/Docs/OldReport.bin ::/GoneRoot.bin && mdeltree -i " + shell_quote(image) + " ::/Photos");
}

const std::vector<std::string> kFatSampleDeleted = {"/Docs/OldReport.bin", "/GoneRoot.bin", "/Photos/Picture01.jpg",
                                                    "/Photos/Picture02.jpg"};

namespace {

// The boot checksum of an exFAT boot region of 512-byte sectors: over its
// first eleven sectors, the volume flags and the percent in use left out.
u32 exfat_boot_checksum(const u8 *region) {
  u32 sum = 0;
  for (u64 i = 0; i < 11 * 512; i++) {
    if (i != 106 && i != 107 && i != 112)
      sum = ((sum & 1) != 0 ? 0x80000000u : 0) + (sum >> 1) + region[i];
  }
  return sum;
}

}  // namespace

bool set_exfat_partition_offset(std::vector<u8> *volume, u64 sectors) {
  if (volume->size() < 24 * 512)
    return false;
  for (u64 base = 0; base < 24 * 512; base += 12 * 512) {
    u8 *region = volume->data() + base;
    for (int i = 0; i < 8; i++)
      region[64 + i] = static_cast<u8>(sectors >> (8 * i));
    const u32 sum = exfat_boot_checksum(region);
    for (u64 at = 11 * 512; at < 12 * 512; at += 4)
      put_le32(region + at, sum);
  }
  return true;
}
