// Making FAT, NTFS and exFAT volume images with the real tools.
#include "volume_images.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "exfat_mount.h"

// Concatenates the lists in their order. The lists arrive by value, so their files are moved
// rather than copied.
std::vector<volume_file> joined_files(std::vector<std::vector<volume_file>> lists) {
  std::vector<volume_file> all;
  for (auto &l : lists)
    for (auto &f : l)
      all.push_back(std::move(f));
  return all;
}

// Each file is written to src0, src1, … in `dir`, and then `COPY IMAGE LOCAL ROOT+PATH` is
// appended to `cmd`. A failed local write returns false before anything runs. The whole chain runs
// once in a subshell, joined by &&, so the first failing copy stops the rest.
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

// `mkfs.fat -C` creates the image itself, `kib` KiB long. The folders are made in the given order
// before any file is copied, with root "::/" for mtools paths.
bool make_fat_volume(const ScratchDir &dir, const std::string &image, const std::string &options, u64 kib,
                     const std::vector<std::string> &folders, const std::vector<volume_file> &files) {
  std::string cmd =
      "export MTOOLS_SKIP_CHECK=1; mkfs.fat -C " + options + " " + shell_quote(image) + " " + std::to_string(kib);
  for (const std::string &f : folders)
    cmd += " && mmd -i " + shell_quote(image) + " " + shell_quote("::/" + f);
  return run_with_copies(dir, cmd, "mcopy -i", image, "::/", files);
}

// The first pass makes every file's entry with no content. The second pass overwrites each file in
// place (mcopy -o) with its real data, in the same order.
bool make_fat_volume_entries_first(const ScratchDir &dir, const std::string &image, const std::string &options,
                                   u64 kib, const std::vector<std::string> &folders,
                                   const std::vector<volume_file> &files) {
  std::vector<volume_file> empty;
  for (const volume_file &f : files)
    empty.push_back({f.path, {}});
  return make_fat_volume(dir, image, options, kib, folders, empty) &&
         run_with_copies(dir, "export MTOOLS_SKIP_CHECK=1", "mcopy -o -i", image, "::/", files);
}

// 41 files: one of 5000 bytes, then 40 numbered ones with seeds seed+1 to seed+40 and sizes 1500 +
// 97·i, which runs from 1597 bytes for i = 1 to 5380 for i = 40.
std::vector<volume_file> numbered_photos(const std::string &folder, int seed) {
  std::vector<volume_file> files = {{folder + "/Summer holiday photo.bin", pattern_bytes(seed, 5000)}};
  for (int i = 1; i <= 40; i++)
    files.push_back({folder + "/第" + std::to_string(i) + "张照片.bin", pattern_bytes(seed + i, 1500 + 97 * i)});
  return files;
}

// truncate sets the image size in MiB. mkntfs -F lets it format a plain file, and -Q formats
// quickly. ntfscp then copies each file to "/"+path.
bool make_ntfs_volume(const ScratchDir &dir, const std::string &image, u64 mib, const std::vector<volume_file> &files) {
  const std::string cmd = "truncate -s " + std::to_string(mib) + "M " + shell_quote(image) +
                          " && mkntfs -F -Q -L VESK " + shell_quote(image);
  return run_with_copies(dir, cmd, "ntfscp", image, "/", files);
}

// Listed parents first, so "Docs" is made before "Docs/Sub".
const std::vector<std::string> kFatSampleFolders = {"Docs", "Docs/Sub", "Photos"};

std::vector<volume_file> fat_sample_files() {
  const auto text = [](const std::string &s) { return std::vector<u8>(s.begin(), s.end()); };
  return {
      {"Keep.txt", text("kept in the root\n")},
      {"GoneRoot.bin", pattern_bytes(11, 5000)},
      {"Docs/Report.txt", text("quarterly report\n")},
      {"Docs/OldReport.bin", pattern_bytes(12, 9000)},
      {"Docs/Sub/Deep.bin", pattern_bytes(13, 60000)},
      {"Photos/Picture01.bin", pattern_bytes(14, 30000)},
      {"Photos/Picture02.bin", pattern_bytes(15, 7000)},
  };
}

// mdel removes two files and mdeltree the whole Photos folder. Together these are exactly the four
// paths of kFatSampleDeleted, which must stay in step with this command.
bool delete_fat_sample_files(const std::string &image) {
  return run_quiet("export MTOOLS_SKIP_CHECK=1; mdel -i " + shell_quote(image) +
                   " ::/Docs/OldReport.bin ::/GoneRoot.bin && mdeltree -i " + shell_quote(image) + " ::/Photos");
}

const std::vector<std::string> kFatSampleDeleted = {"/Docs/OldReport.bin", "/GoneRoot.bin", "/Photos/Picture01.bin",
                                                    "/Photos/Picture02.bin"};

namespace {

// The boot checksum of an exFAT boot region of 512-byte sectors: over its
// first eleven sectors, the volume flags and the percent in use left out.
u32 exfat_boot_checksum(const u8 *region) {
  // Each byte is added after rotating the sum right by one bit: the low bit moves to bit 31. For
  // example, sum 1 becomes 0x80000000 before the byte is added.
  u32 sum = 0;
  for (u64 i = 0; i < 11 * 512; i++) {
    if (i != 106 && i != 107 && i != 112)
      sum = ((sum & 1) != 0 ? 0x80000000u : 0) + (sum >> 1) + region[i];
  }
  return sum;
}

}  // namespace

// Needs both 12-sector boot regions, the main one and its backup, so 24 sectors. The partition
// offset is written little-endian into the 8 bytes at 64: 2048 gives 00 08 00 00 00 00 00 00.
// Because those bytes are inside the checksummed range, the checksum is recomputed after them. It
// then fills the twelfth sector as 128 repeated 32-bit copies.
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

// `skip` and `card` are written without null checks. `card->deleted` ends as the eight files of D
// followed by the two of deleted_last, in that order.
bool make_exfat_card(const ScratchDir &dir, const std::string &image, const char *cluster,
                     const std::vector<u8> &new_file, exfat_card *card, std::string *skip) {
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
    *skip = "writing an exFAT volume through the FUSE driver needs root and /dev/fuse";
    return false;
  }
  for (const char *tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
    if (!have_tool(tool)) {
      *skip = std::string(tool) + " is not installed";
      return false;
    }
  const auto text = [](const std::string &s) { return std::vector<u8>(s.begin(), s.end()); };
  // In the order they are written.
  const std::vector<volume_file> in_d = {
      {"D/first.txt", text("the first file of the folder\n")},
      {"D/Second file with a longer name.bin", pattern_bytes(21, 3000)},
      {"D/third.dat", pattern_bytes(22, 900)},
      {"D/第四个文件.txt", pattern_bytes(23, 2100)},
      {"D/sub/a.bin", pattern_bytes(24, 1500)},
      {"D/sub/Été.txt", text("été\n")},
      {"D/sub/c.dat", pattern_bytes(25, 3500)},
      {"D/sub/d.dat", pattern_bytes(26, 100)},
  };
  const std::vector<volume_file> deleted_last = {{"Keep/deleted after.bin", pattern_bytes(27, 6000)},
                                                 {"Keep/Ça, été à côté.txt", pattern_bytes(29, 700)}};
  card->live = {{"Keep/kept.txt", text("kept\n")},
                {"Keep/reused.txt", text("a live set in a deleted set's slots\n")},
                {"Keep/new.bin", new_file}};
  card->deleted = in_d;
  card->deleted.insert(card->deleted.end(), deleted_last.begin(), deleted_last.end());
  // A 64 MiB image labelled Card, with the cluster size passed to -c as given.
  if (!run_quiet("truncate -s 64M " + shell_quote(image) + " && mkfs.exfat -L Card -c " + cluster + " " +
                 shell_quote(image)))
    return false;
  LoopMount mount(image, dir.file("card-mnt"));
  if (!mount.ok()) {
    *skip = "the loop device or the FUSE mount is refused on this machine";
    return false;
  }
  const std::string root = dir.file("card-mnt") + "/";
  // Makes each parent folder before writing the file. EEXIST is tolerated so that files sharing a
  // folder do not fail.
  const auto put = [&](const volume_file &f) {
    for (size_t slash = f.path.find('/'); slash != std::string::npos; slash = f.path.find('/', slash + 1))
      if (mkdir((root + f.path.substr(0, slash)).c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    return write_file(root + f.path, f.data);
  };
  const std::string gone = root + "Keep/A name long enough for three entries.txt";
  // The write order fixes the entry order: live[0], D's files, deleted_last, then the short-lived
  // name and live[1].
  bool made = put(card->live[0]);
  for (const volume_file &f : in_d)
    made = made && put(f);
  for (const volume_file &f : deleted_last)
    made = made && put(f);
  // The next set written takes the deleted name's slots.
  made = made && write_file(gone, text("x")) && unlink(gone.c_str()) == 0 && put(card->live[1]);
  // Removing D deletes all of in_d, including D/sub, before new.bin is written.
  made = made && run_quiet("rm -rf " + shell_quote(root + "D")) && put(card->live[2]);
  // deleted_last is unlinked only after new.bin exists, so those entries are the last to be
  // deleted.
  for (const volume_file &f : deleted_last)
    made = made && unlink((root + f.path).c_str()) == 0;
  // release() is evaluated before `made`, so the unmount is attempted even when a write failed.
  return mount.release() && made;
}
