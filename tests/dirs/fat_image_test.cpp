// The FAT reader and the copy-out over FAT12, FAT16 and FAT32 volumes made by
// mkfs.fat and filled by mtools: long and Chinese names, nested folders,
// files of many clusters, a fragmented file, deleted files and folders, a
// folder of more than 30 clusters, short names in code page 936, and times
// under two time zones.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "dirs_helpers.h"
#include "engine/common/byte_order.h"
#include "engine/common/progress.h"
#include "output/copy_out.h"
#include "engine/fs/fat_dir.h"

namespace {

struct fat_variant {
  const char *name;
  u32 kind;
  const char *mkfs_options;
  unsigned kib;
  bool many;  // also a folder of 650 entries (41 clusters of 512 bytes)
};

const fat_variant VARIANTS[] = {
    {"FAT12", UP_FAT12, "-F 12 -s 1", 1440, false},
    {"FAT16", UP_FAT16, "-F 16 -s 1", 16384, true},
    {"FAT32", UP_FAT32, "-F 32 -s 1", 34000, false},
};

// GBK bytes of "数据报告" and the UTF-8 text.
const char GBK_REPORT[] = "\xca\xfd\xbe\xdd\xb1\xa8\xb8\xe6";
const char UTF8_REPORT[] = "数据报告";

constexpr size_t HEAD_BYTES = 4 << 20;

std::vector<u8> read_file_head(const std::string &path, size_t count) {
  std::vector<u8> bytes(count);
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    return {};
  bytes.resize(fread(bytes.data(), 1, count, f));
  fclose(f);
  return bytes;
}

bool overwrite_head(const std::string &path, const std::vector<u8> &bytes) {
  FILE *f = fopen(path.c_str(), "r+b");
  if (f == nullptr)
    return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

struct expected_file {
  std::string path;  // as listed: full path from the root
  std::vector<u8> bytes;
  time_t mtime;  // 0: not checked
  bool deleted;
  bool intact;  // its clusters were not reused, so a copy must be exact
};

struct volume {
  std::string image;
  std::vector<expected_file> files;
  std::set<std::string> folders;          // live folders
  std::set<std::string> deleted_folders;  // deleted folders
};

class FatVolume {
 public:
  FatVolume(const ScratchDir &dir, const fat_variant &v, const char *zone) : dir_(dir), zone_(zone) {
    vol_.image = dir.file(std::string(v.name) + ".img");
    ok_ = run("mkfs.fat -C " + shell_quote(vol_.image) + " " + std::to_string(v.kib) + " " + v.mkfs_options + " -n TESTVOL");
    mkdir(dir.file("src").c_str(), 0755);
    const time_t t1 = 1562243697;  // 2019-07-04 12:34:57 UTC
    add("/Readme Notes.txt", pattern_bytes(1, 100), t1);
    add("/UPPER.TXT", pattern_bytes(2, 10), t1 + 86400 * 40);
    folder("/Docs");
    folder("/Docs/Reports 2020");
    add("/Docs/Reports 2020/Quarterly Summary.doc", pattern_bytes(3, 5000), 1600000000);
    folder("/文档");
    add("/文档/中文文件名.txt", pattern_bytes(4, 777), 1500000001);
    // Stored as the short name "BIG.BIN" with both lower-case flags: listed
    // in lower case, as the volume shows it.
    add("/big.bin", pattern_bytes(5, 70000), 1450000000);
    // A fragmented file: it fills the hole a deleted file left and goes on
    // after the file behind the hole.
    // It has a folder of its own, so that no later entry takes the slots of
    // the deleted file.
    folder("/Frag Test");
    add("/Frag Test/Before.bin", pattern_bytes(6, 1536), t1);
    add("/Frag Test/Gap.bin", pattern_bytes(7, 1024), t1);
    add("/Frag Test/After.bin", pattern_bytes(8, 512), t1);
    remove_file("/Frag Test/Gap.bin", false);
    if (v.kind == UP_FAT32)  // FAT32 allocates from the FSInfo hint: forget it
      ok_ = ok_ && patch(512 + 492, {0xFF, 0xFF, 0xFF, 0xFF});
    add("/Frag Test/Fragmented File.bin", pattern_bytes(9, 3000), t1);
    // A short name only, in code page 936: the tools write it in ASCII and the
    // test puts the GBK bytes in place.
    add("/" + std::string(UTF8_REPORT) + ".TXT", pattern_bytes(10, 300), t1, "/SHORTGBK.TXT");
    ok_ = ok_ && patch_short_name("SHORTGBKTXT", std::string(GBK_REPORT) + "TXT");
    // A Chinese long name whose short name is in code page 936, deleted: the
    // lost first byte is the first character's lead byte.
    add("/文档/数据报告书.txt", pattern_bytes(11, 1200), t1);
    ok_ = ok_ && patch_long_name_short(u"数据报告书.txt", std::string(GBK_REPORT) + "TXT");
    if (v.many) {
      folder("/Many");
      std::string names;
      for (int i = 1; i <= 650; i++) {
        char name[16];
        snprintf(name, sizeof(name), "F%04d.TXT", i);
        write_file(dir.file("src/") + name, {});
        names += " " + shell_quote(dir.file("src/") + name);
        vol_.files.push_back({std::string("/Many/") + name, {}, 0, false, true});
      }
      ok_ = ok_ && run("mcopy -i " + shell_quote(vol_.image) + names + " ::/Many/");
    }
    add("/Deleted Letter.txt", pattern_bytes(12, 1500), t1);
    folder("/Old Folder");
    add("/Old Folder/inner file.txt", pattern_bytes(13, 600), t1);
    remove_file("/Deleted Letter.txt", true);
    remove_file("/文档/数据报告书.txt", true);
    ok_ = ok_ && run("mdeltree -i " + shell_quote(vol_.image) + " " + shell_quote("::/Old Folder"));
    for (expected_file &f : vol_.files)
      if (f.path.rfind("/Old Folder/", 0) == 0)
        f.deleted = true;
    vol_.folders.erase("/Old Folder");
    vol_.deleted_folders.insert("/Old Folder");
  }

  bool ok() const { return ok_; }
  const volume &vol() const { return vol_; }

 private:
  bool run(const std::string &command) {
    return run_quiet(std::string("MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=") + zone_ + " " + command);
  }

  void folder(const std::string &path) {
    ok_ = ok_ && run("mmd -i " + shell_quote(vol_.image) + " " + shell_quote("::" + path));
    vol_.folders.insert(path);
  }

  void add(const std::string &listed, const std::vector<u8> &bytes, time_t mtime, const std::string &stored = "") {
    const std::string source = dir_.file("src/item" + std::to_string(vol_.files.size()));
    write_file(source, bytes);
    set_mtime(source, mtime);
    const std::string target = stored.empty() ? listed : stored;
    ok_ = ok_ && run("mcopy -m -i " + shell_quote(vol_.image) + " " + shell_quote(source) + " " +
                     shell_quote("::" + target));
    // FAT keeps two-second steps.
    vol_.files.push_back({listed, bytes, mtime - mtime % 2, false, true});
  }

  void remove_file(const std::string &path, bool intact) {
    ok_ = ok_ && run("mdel -i " + shell_quote(vol_.image) + " " + shell_quote("::" + path));
    for (expected_file &f : vol_.files)
      if (f.path == path) {
        f.deleted = true;
        f.intact = intact;
      }
  }

  // The volumes are small: their directories lie in the first megabytes.
  std::vector<u8> image_head() const { return read_file_head(vol_.image, HEAD_BYTES); }
  bool put_image_head(const std::vector<u8> &head) const { return overwrite_head(vol_.image, head); }

  bool patch(u64 offset, const std::vector<u8> &bytes) {
    std::vector<u8> image = image_head();
    if (offset + bytes.size() > image.size())
      return false;
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(offset));
    return put_image_head(image);
  }

  static u8 checksum(const u8 *name) {
    u8 sum = 0;
    for (int i = 0; i < 11; i++)
      sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
  }

  bool patch_short_name(const std::string &old11, const std::string &new11) {
    std::vector<u8> image = image_head();
    auto at = std::search(image.begin(), image.end(), old11.begin(), old11.end());
    if (at == image.end() || (at - image.begin()) % 32 != 0)
      return false;
    std::copy(new11.begin(), new11.end(), at);
    return put_image_head(image);
  }

  // Gives the short entry after a one-part long name `name` the bytes
  // `new11`, and the long-name part the matching checksum.
  bool patch_long_name_short(const std::u16string &name, const std::string &new11) {
    std::vector<u8> image = image_head();
    std::vector<u8> units;
    for (size_t i = 0; i < 5 && i < name.size(); i++) {
      units.push_back(static_cast<u8>(name[i]));
      units.push_back(static_cast<u8>(name[i] >> 8));
    }
    auto at = std::search(image.begin(), image.end(), units.begin(), units.end());
    if (at == image.end())
      return false;
    const size_t part = static_cast<size_t>(at - image.begin()) - 1;
    if (part % 32 != 0 || image[part + 11] != 0x0F || part + 64 > image.size())
      return false;
    std::copy(new11.begin(), new11.end(), image.begin() + static_cast<long>(part + 32));
    image[part + 13] = checksum(&image[part + 32]);
    return put_image_head(image);
  }

  const ScratchDir &dir_;
  const char *zone_;
  volume vol_;
  bool ok_ = true;
};

class FatImages : public ::testing::TestWithParam<std::tuple<int, const char *>> {};

TEST_P(FatImages, ListsAndCopiesWhatTheToolsWrote) {
  for (const char *tool : {"mkfs.fat", "mcopy", "mmd", "mdel", "mdeltree"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed (needed to make the volume)";
  const fat_variant &v = VARIANTS[std::get<0>(GetParam())];
  const char *zone = std::get<1>(GetParam());
  TimeZone tz(zone);
  ScratchDir dir;
  FatVolume made(dir, v, zone);
  ASSERT_TRUE(made.ok()) << "making the " << v.name << " volume failed";
  const volume &vol = made.vol();

  disk_ptr disk(mem_disk_load(vol.image));
  ASSERT_NE(disk, nullptr);
  partition_rec part = test_partition(disk->disk_size, v.kind);
  ReaderGuard guard;
  ASSERT_EQ(dir_partition_init(disk.get(), &part, &guard.reader, 0), 0);
  guard.open = true;
  EXPECT_EQ(guard.reader.read_dir, fat_read_dir);
  EXPECT_EQ(guard.reader.list_flags,
            v.kind == UP_FAT12 ? 3u : v.kind == UP_FAT16 ? 5u : 1u);

  const std::map<std::string, walked> tree = walk_tree(disk.get(), &part, &guard.reader);
  std::set<std::string> expected_paths(vol.folders.begin(), vol.folders.end());
  expected_paths.insert(vol.deleted_folders.begin(), vol.deleted_folders.end());
  for (const expected_file &f : vol.files) {
    expected_paths.insert(f.path);
    const auto it = tree.find(f.path);
    if (it == tree.end()) {
      ADD_FAILURE() << f.path << " is not listed";
      continue;
    }
    const file_entry &e = it->second.entry;
    EXPECT_FALSE(file_entry_is_dir(&e)) << f.path;
    EXPECT_EQ(e.size, f.bytes.size()) << f.path;
    EXPECT_EQ((e.status & FILE_STATUS_DELETED) != 0, f.deleted) << f.path;
    if (f.mtime != 0) {
      EXPECT_EQ(e.mtime, f.mtime) << f.path << " in " << zone;
      EXPECT_EQ(e.atime, f.mtime) << f.path;
    }
  }
  for (const std::string &folder : vol.folders) {
    ASSERT_TRUE(tree.count(folder)) << folder;
    EXPECT_TRUE(file_entry_is_dir(&tree.at(folder).entry)) << folder;
    EXPECT_EQ(tree.at(folder).entry.status & FILE_STATUS_DELETED, 0u) << folder;
  }
  for (const std::string &folder : vol.deleted_folders) {
    ASSERT_TRUE(tree.count(folder)) << folder;
    EXPECT_EQ(tree.at(folder).entry.status & FILE_STATUS_DELETED, FILE_STATUS_DELETED) << folder;
  }
  // The fragmented file begins in the hole the deleted one left.
  EXPECT_EQ(tree.at("/Frag Test/Fragmented File.bin").entry.inode, tree.at("/Frag Test/Gap.bin").entry.inode);
  std::set<std::string> listed;
  for (const auto &item : tree)
    listed.insert(item.first);
  EXPECT_EQ(listed, expected_paths);

  // Copy-out of every file whose data is still there, below the output
  // folder with its path, bit for bit.
  ResultList results;
  int selected = 0;
  for (const expected_file &f : vol.files) {
    if (!f.intact)
      continue;
    results.add(tree.at(f.path).entry, f.path);
    selected++;
  }
  const std::string out = dir.file("out/Vesk数据恢复/");
  const u64 progress = gProgressDone.load();
  EXPECT_EQ(copy_selected_files(disk.get(), &part, &guard.reader, results.head(), out.c_str()), selected);
  EXPECT_EQ(gProgressDone.load() - progress, static_cast<u64>(selected));
  EXPECT_STREQ(guard.reader.current_dir, "/") << "the copy leaves the reader's folder alone";
  std::map<std::string, std::vector<u8>> written;
  list_files(dir.file("out/Vesk数据恢复"), "", &written);
  EXPECT_EQ(written.size(), static_cast<size_t>(selected));
  for (const expected_file &f : vol.files) {
    if (!f.intact)
      continue;
    ASSERT_TRUE(written.count(f.path)) << f.path << " was not written";
    EXPECT_TRUE(written.at(f.path) == f.bytes) << f.path << " differs";
    struct stat st;
    if (f.mtime != 0 && stat((dir.file("out/Vesk数据恢复") + f.path).c_str(), &st) == 0) {
      EXPECT_EQ(st.st_mtime, f.mtime) << f.path;
    }
  }
  // The results are as they were.
  for (const fat_result &r : results.head()->items)
    EXPECT_EQ(fat_result_path(&r)[0], '/');
}

INSTANTIATE_TEST_SUITE_P(KindsAndZones, FatImages,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values("UTC0", "CST-8")),
                         [](const ::testing::TestParamInfo<FatImages::ParamType> &info) {
                           return std::string(VARIANTS[std::get<0>(info.param)].name) + "_" +
                                  (std::get<1>(info.param)[0] == 'U' ? "UTC" : "China");
                         });

}  // namespace
