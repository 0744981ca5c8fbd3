// Cards formatted by one tool and formatted again by another.
#include "reformatted_volumes.h"

#include <cstdio>
#include <set>

#include "engine/common/byte_order.h"

namespace {

// Each kCardFiles source is appended to this prefix; the trailing slash is needed because the
// concatenation adds none.
const char *const kSampleRoot = "/usr/share/forensics-samples/original-files/";

// Where each sample goes on the card.
const struct {
  // Relative to kSampleRoot.
  const char *source;
  // Where the file goes on the card. Each '/' marks a folder that card_sample_folders turns into
  // an mmd call.
  const char *path;
} kCardFiles[] = {
    {"text2/d-text.pdf", "d-text.pdf"},
    {"pic1/debian.png", "debian.png"},
    {"pic1/IMG-20191006-WA0002.jpg", "DCIM/100CANON/IMG-20191006-WA0002.jpg"},
    {"pic1/IMG_20200827_231612.jpg", "DCIM/100CANON/IMG_20200827_231612.jpg"},
    {"pic1/IMG_1054.JPG", "DCIM/100CANON/IMG_1054.JPG"},
    {"pic1/debian_logo.jpg", "DCIM/100CANON/debian_logo.jpg"},
    {"pic2/IMG_20191224_234846.jpg", "DCIM/IMG_20191224_234846.jpg"},
    {"pic2/IMG_20200124_231153.jpg", "DCIM/IMG_20200124_231153.jpg"},
    {"pic2/d-debian.png", "DCIM/d-debian.png"},
    {"text1/a-text.pdf", "Documents/a-text.pdf"},
    {"text1/a-text.docx", "Documents/a-text.docx"},
    {"text1/a-text.odt", "Documents/a-text.odt"},
    {"text1/a-text-pass-peanuts.pdf", "Documents/a-text-pass-peanuts.pdf"},
    {"text2/d-text.docx", "Documents/Old letters/d-text.docx"},
    {"text2/d-text.odt", "Documents/Old letters/d-text.odt"},
    {"audio1/debian.ogg", "Music/debian.ogg"},
    {"audio1/debian.wav", "Music/debian.wav"},
};

// The mtools form is `mformat -i IMAGE OPTIONS ::`, and the dosfstools form is `mkfs.fat OPTIONS
// IMAGE`. The options are not quoted, so each option stays its own shell word.
std::string format_command(const format_step &step, const std::string &image) {
  if (step.tool == format_step::mtools)
    return "mformat -i " + shell_quote(image) + " " + step.options + " ::";
  return "mkfs.fat " + step.options + " " + shell_quote(image);
}

}  // namespace

// Only SameLayout has moves_layout false. `sectors` sets the image size, at 512 bytes each, in
// make_reformatted_card.
const std::vector<reformat_recipe> kReformatRecipes = {
    {"SameLayout", 131072, {format_step::dosfstools, "-F 16 -s 16"}, {format_step::dosfstools, "-F 16 -s 16"},
     false},
    // Data at sector 1,409 in 64 KiB clusters, then at sector 512: every old
    // cluster one sector off the new grid.
    {"MovedOneSector", 524288, {format_step::mtools, "-T 524288 -h 255 -s 63 -c 128"},
     {format_step::dosfstools, "-F 16 -s 128"}, true},
    // Data at sector 156, then 112: 44 sectors, two clusters and 12 sectors.
    {"MovedPartOfACluster", 131072, {format_step::dosfstools, "-F 16 -s 16 -R 60 -a"},
     {format_step::dosfstools, "-F 16 -s 16"}, true},
    // 2 KiB clusters from sector 289, then 8 KiB clusters from sector 112.
    {"ClusterSizeChanged", 131072, {format_step::mtools, "-T 131072 -h 255 -s 63 -c 4"},
     {format_step::dosfstools, "-F 16 -s 16"}, true},
    // FAT32: 1 KiB clusters from sector 2,064, then 4 KiB clusters from
    // sector 544; the old root directory is old cluster 2.
    {"Fat32ClusterSizeChanged", 262144, {format_step::dosfstools, "-F 32 -s 2"},
     {format_step::dosfstools, "-F 32 -s 8"}, true},
};

// The first sample that reads empty (missing or unreadable) makes the whole result empty, so a
// partial collection yields no files rather than some.
std::vector<volume_file> card_sample_files() {
  std::vector<volume_file> files;
  for (const auto &f : kCardFiles) {
    std::vector<u8> data = read_file(std::string(kSampleRoot) + f.source);
    if (data.empty())
      return {};
    files.push_back({f.path, std::move(data)});
  }
  return files;
}

// Each '/' in a path adds the prefix before it as a folder. "Documents/Old letters/d-text.docx"
// adds "Documents" and "Documents/Old letters". The set drops the duplicates that files sharing a
// folder produce.
std::vector<std::string> card_sample_folders(const std::vector<volume_file> &files) {
  std::set<std::string> folders;
  for (const volume_file &f : files)
    for (size_t slash = f.path.find('/'); slash != std::string::npos; slash = f.path.find('/', slash + 1))
      folders.insert(f.path.substr(0, slash));
  // A parent's path sorts before its children's.
  return std::vector<std::string>(folders.begin(), folders.end());
}

// Builds one shell command whose steps are joined by &&, so the first failure stops the rest. rm
// -f then truncate make a zero-filled image of sectors × 512 bytes (131072 sectors give 64 MiB).
// The export holds only inside the parentheses added at the run. `first` is written without a null
// check, so the caller must pass one.
bool make_reformatted_card(const ScratchDir &dir, const std::string &image, const reformat_recipe &recipe,
                           const std::vector<volume_file> &files, fat_image_layout *first) {
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; rm -f " + shell_quote(image) + " && truncate -s " +
                    std::to_string(recipe.sectors * 512) + " " + shell_quote(image) + " && " +
                    format_command(recipe.first, image);
  for (const std::string &folder : card_sample_folders(files))
    cmd += " && mmd -i " + shell_quote(image) + " " + shell_quote("::/" + folder);
  int n = 0;
  // Each file is first written to card0, card1, … in `dir`, because mcopy copies from a local
  // file. With -m, mcopy keeps the modification time.
  for (const volume_file &f : files) {
    const std::string local = dir.file("card" + std::to_string(n++));
    if (!write_file(local, f.data))
      return false;
    cmd += " && mcopy -m -i " + shell_quote(image) + " " + shell_quote(local) + " " + shell_quote("::/" + f.path);
  }
  // The first layout is read after the copies and before the second format overwrites the boot
  // sector.
  if (!run_quiet("(" + cmd + ")"))
    return false;
  *first = fat_image_layout_of(image);
  // The second format runs only when the first layout could be read, that is, when its cluster
  // size is nonzero.
  return first->cluster_bytes != 0 && run_quiet(format_command(recipe.second, image));
}

fat_image_layout fat_image_layout_of(const std::string &image) {
  u8 boot[512];
  FILE *f = fopen(image.c_str(), "rb");
  const bool read = f != nullptr && fread(boot, 1, sizeof(boot), f) == sizeof(boot);
  if (f != nullptr)
    fclose(f);
  const u64 bps = read ? get_le16(boot + 11) : 0;
  // A short read, zero bytes per sector or zero sectors per cluster gives all zeros. This also
  // keeps the divisions by bps and boot[13] below from dividing by zero.
  if (bps == 0 || boot[13] == 0)
    return {0, 0, 0};
  const u64 fat = get_le16(boot + 22) != 0 ? get_le16(boot + 22) : get_le32(boot + 36);
  // Root folder sectors are the entry count × 32 bytes, rounded up to whole sectors. 512 entries
  // give 32 sectors, and FAT32's 0 entries give 0.
  const u64 root = (get_le16(boot + 17) * 32ULL + bps - 1) / bps;
  // Data area = reserved + FAT count × FAT length + root sectors. For example, 1 reserved sector,
  // 2 FATs of 256 sectors and a 32-sector root give 545.
  const u64 data = get_le16(boot + 14) + boot[16] * fat + root;
  const u64 total = get_le16(boot + 19) != 0 ? get_le16(boot + 19) : get_le32(boot + 32);
  const u64 clusters = total > data ? (total - data) / boot[13] : 0;
  // A zero 16-bit FAT length means FAT32. Otherwise fewer than 4085 clusters means FAT12, and
  // anything else FAT16.
  const u32 kind = get_le16(boot + 22) == 0 ? UP_FAT32 : clusters < 4085 ? UP_FAT12 : UP_FAT16;
  // Cluster bytes are bytes per sector × sectors per cluster: 512 × 128 = 65536.
  return {data, static_cast<u32>(bps * boot[13]), kind};
}
