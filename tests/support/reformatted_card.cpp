// Cards formatted by one tool and formatted again by another.
#include "reformatted_card.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "loop_mounts.h"

namespace {

// card_files reads every sample from here; card_tools_missing reports the package when it cannot
// be read.
const std::string kSampleRoot = "/usr/share/forensics-samples/original-files/";

// Where each sample goes on the card. GIMP images, MPEG films and the
// netpbm and shell files are left out: the carver does not end those where
// the file ends.
const struct {
  const char *source;
  const char *path;
} kCardSamples[] = {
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
    {"audio1/debian.mp3", "Music/debian.mp3"},
    {"audio2/deleted.mp3", "Music/Recordings/deleted.mp3"},
    {"audio2/deleted.ogg", "Music/Recordings/deleted.ogg"},
    {"audio2/deleted.wav", "Music/Recordings/deleted.wav"},
    {"movie1/VID_20191220_170832.mp4", "DCIM/100CANON/VID_20191220_170832.mp4"},
    {"movie2/movie-hello.avi", "Videos/movie-hello.avi"},
    {"movie2/movie-hello.mp4", "Videos/movie-hello.mp4"},
    {"movie2/movie-hello.ogg", "Videos/movie-hello.ogg"},
    {"pic1/debian_logo.png", "debian_logo.png"},
    {"pic1/empty.jpg", "empty.jpg"},
    {"pic2/IMG_20200608_111614.jpg", "DCIM/IMG_20200608_111614.jpg"},
    {"pic2/d-debian.jpg", "DCIM/d-debian.jpg"},
    {"text1/a-text-pass-A5d.pdf", "Documents/a-text-pass-A5d.pdf"},
};

// A plasma picture of `size` ("WxH") made by ImageMagick with `options`,
// read back; empty when it could not be made.
std::vector<u8> make_picture(const std::string &path, int seed, const std::string &size, const std::string &options) {
  // The seed fixes the plasma's random pattern; the file stays at `path` after it is read back.
  if (!run_quiet("convert -seed " + std::to_string(seed) + " -size " + size + " plasma:fractal " + options + " " +
                 shell_quote(path)))
    return {};
  return read_file(path);
}

std::string format_command(const card_format &format, const std::string &image) {
  // mtools formats the drive "::" of the image named by -i, the options before it; otherwise
  // mkfs.fat is used.
  if (format.tool == card_format::mtools)
    return "mformat -i " + shell_quote(image) + " " + format.options + " ::";
  return "mkfs.fat " + std::string(format.options) + " " + shell_quote(image);
}

// A command that copies a file of `bytes` zeros, made in `dir`, into the
// root of the FAT volume `volume` as "filler.bin".
std::string copy_filler(const ScratchDir &dir, const std::string &volume, u64 bytes) {
  const std::string filler = dir.file("filler.bin");
  return "head -c " + std::to_string(bytes) + " /dev/zero > " + shell_quote(filler) + " && mcopy -i " +
         shell_quote(volume) + " " + shell_quote(filler) + " ::/filler.bin";
}

}  // namespace

bool fill_volume(const ScratchDir &dir, std::string cmd, const std::string &volume,
                 const std::vector<volume_file> &files) {
  // Every mtools command of the chain sees the export, which keeps mtools from stopping on its
  // consistency checks of the volume.
  cmd = "export MTOOLS_SKIP_CHECK=1; " + cmd;
  // card_folders is sorted, so each parent is made before its children, as "Documents" before
  // "Documents/Old letters"; the && chain stops at the first failure.
  for (const std::string &folder : card_folders(files))
    cmd += " && mmd -i " + shell_quote(volume) + " " + shell_quote("::/" + folder);
  // The chain and the copies of `files` into the root go to run_with_copies; mcopy -m keeps
  // modification times.
  return run_with_copies(dir, cmd, "mcopy -m -i", volume, "::/", files);
}

const char *card_tools_missing() {
  for (const char *tool : {"mformat", "mmd", "mcopy", "mdel", "mkfs.fat", "convert"})
    if (!have_tool(tool))
      return tool;
  if (access(kSampleRoot.c_str(), R_OK) != 0)
    return "forensics-samples-files";
  return nullptr;
}

std::vector<volume_file> card_files(const ScratchDir &dir) {
  std::vector<volume_file> files;
  // Any unreadable or empty sample makes the whole result empty.
  for (const auto &sample : kCardSamples) {
    std::vector<u8> data = read_file(kSampleRoot + sample.source);
    if (data.empty())
      return {};
    files.push_back({sample.path, std::move(data)});
  }
  // Eleven made pictures follow: with the 30 samples, 41 files.
  for (int i = 0; i < 11; i++) {
    // Sizes grow with i: 240x180 for i 0, 296x220 for i 1, up to 800x580 for i 10.
    const std::string size = std::to_string(240 + 56 * i) + "x" + std::to_string(180 + 40 * i);
    std::string name;
    std::string options;
    // i 2, 5 and 8 (p12, p15, p18) are PNGs; the rest are JPEGs of quality 70 + 2i, interlaced
    // when i % 3 is 1.
    if (i % 3 == 2) {
      name = "p" + std::to_string(i + 10) + ".png";
    } else {
      name = "p" + std::to_string(i + 10) + ".jpg";
      options = "-quality " + std::to_string(70 + 2 * i) + (i % 3 == 1 ? " -interlace Plane" : "");
    }
    std::vector<u8> data = make_picture(dir.file("picture-" + name), 100 + i, size, options);
    if (data.empty())
      return {};
    files.push_back({"Pictures/" + name, std::move(data)});
  }
  return files;
}

std::vector<std::string> card_folders(const std::vector<volume_file> &files) {
  std::set<std::string> folders;
  // Each slash gives the prefix before it: "Documents/Old letters/d-text.docx" yields "Documents"
  // and "Documents/Old letters"; the set drops repeats.
  for (const volume_file &f : files)
    for (size_t slash = f.path.find('/'); slash != std::string::npos; slash = f.path.find('/', slash + 1))
      folders.insert(f.path.substr(0, slash));
  return std::vector<std::string>(folders.begin(), folders.end());
}

// Named n0.jpg upward for the root; with `size` all share it, with Gaussian noise at quality 92,
// else sizes grow by 40x30 from 300x200 at quality 80; empty when a picture fails.
std::vector<volume_file> card_new_files(const ScratchDir &dir, int count, const char *size) {
  std::vector<volume_file> files;
  for (int i = 0; i < count; i++) {
    const std::string name = "n" + std::to_string(i) + ".jpg";
    std::vector<u8> data =
        size != nullptr
            ? make_picture(dir.file("new-" + name), 500 + i, size, "-attenuate 2 +noise Gaussian -quality 92")
            : make_picture(dir.file("new-" + name), 500 + i,
                           std::to_string(300 + 40 * i) + "x" + std::to_string(200 + 30 * i), "-quality 80");
    if (data.empty())
      return {};
    files.push_back({name, std::move(data)});
  }
  return files;
}

fat_image_layout fat_image_layout_of(const std::string &image) { return fat_image_layout_at(image, 0); }

fat_image_layout fat_image_layout_at(const std::string &image, u64 sector) {
  u8 boot[512];
  // An unopened or short image leaves `read` false, so bps is 0 and the layout all zeros, which
  // callers test through cluster_bytes.
  FILE *f = fopen(image.c_str(), "rb");
  const bool read = f != nullptr && fseeko(f, static_cast<off_t>(sector * 512), SEEK_SET) == 0 &&
                    fread(boot, 1, sizeof(boot), f) == sizeof(boot);
  if (f != nullptr)
    fclose(f);
  const u64 bps = read ? get_le16(boot + 11) : 0;
  if (bps == 0 || boot[13] == 0)
    return {0, 0, 0, 0};
  // Boot sector fields: bytes per sector at 11, sectors per cluster at 13, reserved at 14, FAT
  // count at 16, root entries at 17, totals at 19 or 32, FAT size at 22 or 36, root cluster at 44.
  const u64 fat = get_le16(boot + 22) != 0 ? get_le16(boot + 22) : get_le32(boot + 36);
  // Root folder sectors rounded up: 512 entries of 32 bytes at 512 bytes per sector give 32; FAT32
  // has no entries here.
  const u64 root = (get_le16(boot + 17) * 32ULL + bps - 1) / bps;
  // One reserved sector, two FATs of 9 and a root of 14 put the data at sector 33.
  const u64 data = get_le16(boot + 14) + boot[16] * fat + root;
  const u64 total = get_le16(boot + 19) != 0 ? get_le16(boot + 19) : get_le32(boot + 32);
  const u64 clusters = total > data ? (total - data) / boot[13] : 0;
  // FAT32 when the 16-bit FAT size is zero; otherwise under 4085 clusters is FAT12, else FAT16.
  const u32 kind = get_le16(boot + 22) == 0 ? UP_FAT32 : clusters < 4085 ? UP_FAT12 : UP_FAT16;
  const u64 root_cluster = get_le32(boot + 44);
  // Fixed roots lie just before the data; a FAT32 root cluster 3 with 8 sectors per cluster starts
  // at data + 8; sectors count from the boot sector read, not the image's start.
  const u64 root_start =
      kind != UP_FAT32 ? data - root : root_cluster >= 2 ? data + (root_cluster - 2) * boot[13] : 0;
  return {data, static_cast<u32>(bps * boot[13]), kind, root_start};
}

namespace {

// Writes `files` into the root of the FAT volume `image` through fusefat on
// a loop device and deletes them again (or leaves them); false when that
// failed. `skip` says why it could not be tried here.
bool write_with_fusefat(const ScratchDir &dir, const std::string &image, const std::vector<volume_file> &files,
                        bool delete_after, std::string *skip) {
  *skip = LoopMounts::fusefat_missing();
  // A missing tool or device is no failure: the reason goes back in `skip`.
  if (!skip->empty())
    return true;
  // Its destructor unmounts and detaches on every return path.
  LoopMounts mounts;
  const std::string mnt = dir.file("card-mnt");
  if (!mounts.mount_fusefat(image, mnt)) {
    *skip = "the loop device or the fusefat mount is refused here";
    return true;
  }
  for (const volume_file &f : files)
    if (!write_file(mnt + "/" + f.path, f.data))
      return false;
  // Deletes only after every write, so all files were on the volume together.
  for (const volume_file &f : files)
    if (delete_after && unlink((mnt + "/" + f.path).c_str()) != 0)
      return false;
  return true;
}

}  // namespace

bool make_reformatted_card(const ScratchDir &dir, const std::string &image, const card_recipe &recipe,
                           const std::vector<volume_file> &files, const std::vector<volume_file> &new_files,
                           fat_image_layout *first, std::string *skip) {
  const std::string mtools = "export MTOOLS_SKIP_CHECK=1; ";
  std::vector<volume_file> old_files;
  // The filler goes first, so the card's files lie after filler_mib MiB of pattern bytes.
  if (recipe.filler_mib > 0)
    old_files.push_back({"filler.bin", pattern_bytes(0, u64{recipe.filler_mib} << 20)});
  old_files.insert(old_files.end(), files.begin(), files.end());
  // The image is made afresh at recipe.sectors sectors of 512 bytes, formatted the first way and
  // filled in one chain.
  if (!fill_volume(dir,
                   "rm -f " + shell_quote(image) + " && truncate -s " + std::to_string(recipe.sectors * 512) +
                       " " + shell_quote(image) + " && " + format_command(recipe.first, image),
                   image, old_files))
    return false;
  const fat_image_layout layout = fat_image_layout_of(image);
  if (first != nullptr)
    *first = layout;
  if (layout.cluster_bytes == 0)
    return false;
  // mtools copies the new files unless fusefat is asked for and there are some; the second format
  // runs either way, with an empty copy list when fusefat writes them.
  const bool by_mtools = !recipe.new_files_by_fusefat || new_files.empty();
  if (!run_with_copies(dir, mtools + format_command(recipe.second, image), "mcopy -m -i", image, "::/",
                       by_mtools ? new_files : std::vector<volume_file>()))
    return false;
  if (new_files.empty())
    return true;
  if (!by_mtools) {
    std::string why;
    // Deleted through fusefat unless formatted_after, where the last format takes them off
    // instead.
    if (!write_with_fusefat(dir, image, new_files, !recipe.formatted_after, &why))
      return false;
    if (!why.empty()) {
      if (skip != nullptr)
        *skip = why;
      // True with the reason in `skip` when the caller gave one; without it, a refused fusefat is
      // a failure.
      return skip != nullptr;
    }
  } else if (!recipe.formatted_after) {
    // One mdel call deletes every new file.
    std::string del = mtools + "mdel -i " + shell_quote(image);
    for (const volume_file &f : new_files)
      del += " " + shell_quote("::/" + f.path);
    if (!run_quiet(del))
      return false;
  }
  // With formatted_after, the second format runs once more over the new files.
  return !recipe.formatted_after || run_quiet(mtools + format_command(recipe.second, image));
}

bool make_card_used_twice(const ScratchDir &dir, const std::string &image, const std::vector<volume_file> &old_files,
                          const std::vector<volume_file> &new_files, fat_image_layout *first,
                          fat_image_layout *second) {
  // The second format reserves 6912 sectors where the first reserved 32, so its FATs and data lie
  // further in.
  const std::string again = "mkfs.fat -F 32 -R 6912 -s 8 " + shell_quote(image);
  // 8 << 20 is 8 MiB of zeros copied first, so the old files start after it.
  if (!fill_volume(dir,
                   "rm -f " + shell_quote(image) + " && truncate -s 320M " +
                       shell_quote(image) + " && mkfs.fat -F 32 -R 32 -s 8 " + shell_quote(image) + " && " +
                       copy_filler(dir, image, 8 << 20),
                   image, old_files))
    return false;
  if (first != nullptr)
    *first = fat_image_layout_of(image);
  // The new files are copied after formatting again, then the volume is formatted once more over
  // them.
  if (!fill_volume(dir, again, image, new_files) || !run_quiet(again))
    return false;
  if (second != nullptr)
    *second = fat_image_layout_of(image);
  return true;
}

bool make_repartitioned_disk(const ScratchDir &dir, const std::string &image, const std::vector<volume_file> &files) {
  // 320 MiB in 512-byte sectors: 655,360.
  const u64 sectors = 320 * 2048;
  const auto fat32_at = [&](u64 start) {
    // One partition of type c at `start` is written as the table, then mkfs.fat formats it at that
    // offset with its size in 1 KiB blocks: (655,360 - start) / 2.
    return "echo 'start=" + std::to_string(start) + ", type=c' | sfdisk -q " + shell_quote(image) +
           " && mkfs.fat -F 32 --offset " + std::to_string(start) + " " + shell_quote(image) + " " +
           std::to_string((sectors - start) / 2);
  };
  // mtools reaches the old partition by its byte offset after "@@".
  const std::string old_volume = image + "@@" + std::to_string(kOldPartitionStart * 512);
  // After the old volume is filled, a new table and FAT32 at kNewPartitionStart replace it.
  return fill_volume(dir,
                     "rm -f " + shell_quote(image) + " && truncate -s " +
                         std::to_string(sectors * 512) + " " + shell_quote(image) + " && " +
                         fat32_at(kOldPartitionStart) + " && " + copy_filler(dir, old_volume, 2 << 20),
                     old_volume, files) &&
         run_quiet(fat32_at(kNewPartitionStart));
}

// Only 512-byte boundaries are tried; the first 64 bytes are compared before the whole file.
std::vector<u64> places_of(const std::vector<u8> &image, const std::vector<u8> &file) {
  std::vector<u64> places;
  // An empty file, or one longer than the image, is found nowhere.
  if (file.empty() || file.size() > image.size())
    return places;
  const size_t probe = std::min<size_t>(file.size(), 64);
  for (size_t at = 0; file.size() <= image.size() - at; at += 512) {
    if (std::equal(file.begin(), file.begin() + static_cast<long>(probe), image.begin() + static_cast<long>(at)) &&
        std::equal(file.begin(), file.end(), image.begin() + static_cast<long>(at)))
      places.push_back(at);
  }
  return places;
}

// The lowest place of each file, in the order of `files`.
std::vector<u64> first_places_of(const std::vector<u8> &image, const std::vector<volume_file> &files) {
  std::vector<u64> starts;
  for (const volume_file &f : files) {
    const std::vector<u64> places = places_of(image, f.data);
    if (places.empty()) {
      // A non-fatal failure of the running test; the empty result tells the caller too.
      ADD_FAILURE() << f.path << " does not lie whole on the volume";
      return {};
    }
    starts.push_back(places[0]);
  }
  return starts;
}
