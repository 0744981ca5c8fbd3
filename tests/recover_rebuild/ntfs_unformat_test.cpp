// NTFS tree rebuilding after a format, on volumes made by mkntfs, filled
// through the NTFS library and formatted again with mkntfs -Q.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/fs/dir.h"
#include "engine/fs/ntfs3g.h"
#include "output/copy_failure.h"
#include "recover/ntfs_unformat.h"
#include "ntfs_rebuild_run.h"
#include "ntfs_volume.h"
#include "partition_records.h"
#include "scratch_dir.h"

// The NTFS library keeps a few inodes of a volume filled by populate() after
// it is unmounted; those belong to the fixture, not to the code under test.
// The slow unwinder sees through the library's frames to populate().
extern "C" const char *__lsan_default_suppressions() { return "leak:populate\n"; }
extern "C" const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

// One file or folder put on the volume before the format.
struct item {
  std::string path;  // below the root, '/' separated
  bool dir;
  std::vector<u8> data;
  std::string stream;  // a named data stream, when not empty
  std::vector<u8> stream_data;
};

ntfs_inode *create_in(ntfs_volume *vol, ntfs_inode *parent, const std::string &name, bool dir) {
  ntfschar *uname = nullptr;
  const int len = ntfs_mbstoucs(name.c_str(), &uname);
  if (len <= 0)
    return nullptr;
  ntfs_inode *ni = ntfs_create(parent, const_cpu_to_le32(0), uname, static_cast<u8>(len), dir ? S_IFDIR : S_IFREG);
  free(uname);
  (void)vol;
  return ni;
}

bool write_attr(ntfs_inode *ni, const std::string &stream, const std::vector<u8> &data) {
  ntfschar *uname = nullptr;
  int len = 0;
  if (!stream.empty()) {
    len = ntfs_mbstoucs(stream.c_str(), &uname);
    if (len <= 0 || ntfs_attr_add(ni, AT_DATA, uname, static_cast<u8>(len), nullptr, 0) != 0) {
      free(uname);
      return false;
    }
  }
  ntfs_attr *na = ntfs_attr_open(ni, AT_DATA, stream.empty() ? AT_UNNAMED : uname, static_cast<u32>(len));
  free(uname);
  if (na == nullptr)
    return false;
  const bool ok = data.empty() || ntfs_attr_pwrite(na, 0, static_cast<s64>(data.size()), data.data()) ==
                                      static_cast<s64>(data.size());
  ntfs_attr_close(na);
  return ok;
}

// Fills a freshly made volume through the library (no mount needed); the
// items' folders come before their contents.
bool populate(const std::string &image, const std::vector<item> &items, std::map<std::string, u64> *records) {
  ntfs_volume *vol = ntfs_mount(image.c_str(), static_cast<ntfs_mount_flags>(0));
  if (vol == nullptr)
    return false;
  bool ok = true;
  std::map<std::string, u64> folders = {{"", FILE_root}};
  for (const item &it : items) {
    const size_t slash = it.path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : it.path.substr(0, slash);
    const std::string name = slash == std::string::npos ? it.path : it.path.substr(slash + 1);
    ntfs_inode *dir = ntfs_inode_open(vol, folders[parent]);
    ntfs_inode *ni = dir != nullptr ? create_in(vol, dir, name, it.dir) : nullptr;
    if (ni == nullptr) {
      ok = false;
    } else {
      (*records)[it.path] = ni->mft_no;
      if (it.dir)
        folders[it.path] = ni->mft_no;
      else
        ok = ok && write_attr(ni, "", it.data) && (it.stream.empty() || write_attr(ni, it.stream, it.stream_data));
      ntfs_inode_close(ni);
    }
    if (dir != nullptr)
      ntfs_inode_close(dir);
  }
  ntfs_umount(vol, FALSE);
  return ok;
}

// A populated 8 MiB volume formatted again over its old contents.
struct formatted_volume {
  bool ok = false;
  std::string why;
  std::string image;
  std::vector<item> items;
  std::map<std::string, u64> records;
};

std::vector<u8> bytes_of(const std::string &text) { return std::vector<u8>(text.begin(), text.end()); }

formatted_volume make_volume(const ScratchDir &dir) {
  formatted_volume v;
  if (!have_tool("mkntfs")) {
    v.why = "mkntfs missing";
    return v;
  }
  v.image = dir.file("ntfs.img");
  // A resident value that runs over the end of the record's first sector
  // shows whether the update sequence is undone.
  std::vector<u8> across(420);
  for (size_t i = 0; i < across.size(); i++)
    across[i] = static_cast<u8>(i * 7 + 3);
  v.items = {
      {"docs", true, {}, "", {}},
      {"docs/sub", true, {}, "", {}},
      {"docs/sub/deep.bin", false, pattern_bytes(1, 70000), "", {}},
      {"docs/report.txt", false, bytes_of("quarterly report\n"), "Zone.Identifier", bytes_of("[ZoneTransfer]\n")},
      {"docs/across.bin", false, across, "", {}},
      {"top.bin", false, pattern_bytes(2, 20000), "", {}},
      {"中文名.txt", false, bytes_of("中文内容\n"), "", {}},
      {"..\\..\\evil.txt", false, bytes_of("escape\n"), "", {}},
  };
  if (!run_quiet("truncate -s 8M " + shell_quote(v.image)) || !run_quiet("mkntfs -F -Q " + shell_quote(v.image))) {
    v.why = "mkntfs failed";
    return v;
  }
  if (!populate(v.image, v.items, &v.records)) {
    v.why = "the NTFS library could not fill the volume";
    return v;
  }
  // The new root younger than the old files, as after most formats (the
  // paths test covers a format in the same second and a clock behind).
  sleep(1);
  if (!run_quiet("mkntfs -F -Q " + shell_quote(v.image))) {
    v.why = "mkntfs failed";
    return v;
  }
  v.ok = true;
  return v;
}

const formatted_volume &volume() {
  static ScratchDir dir;
  static formatted_volume v = make_volume(dir);
  return v;
}

#define SKIP_WITHOUT_VOLUME()           \
  do {                                  \
    if (!volume().ok)                   \
      GTEST_SKIP() << volume().why;     \
  } while (0)

partition_rec whole(u64 size) {
  partition_rec p = partition_at(0, size);
  p.upart_type = UP_NTFS;
  return p;
}

TEST(NtfsUnformat, RebuildsTheTreeAndCopiesBitExact) {
  SKIP_WITHOUT_VOLUME();
  disk_ptr disk(mem_disk_load(volume().image));
  ASSERT_NE(disk, nullptr);
  const partition_rec partition = whole(disk->disk_size);
  ntfs_rebuild run(disk.get(), &partition);
  ASSERT_EQ(run.scan_result, 0);
  auto nodes = run.by_name();
  std::vector<std::string> names;
  for (const auto &n : nodes)
    names.push_back(n.first);
  const std::vector<std::string> expected = {
      "/..\\..\\evil.txt", "/docs/across.bin", "/docs/report.txt", "/docs/report.txt:Zone.Identifier", "/docs/sub/deep.bin",
      "/top.bin", "/中文名.txt"};
  EXPECT_EQ(names, expected);
  ASSERT_TRUE(nodes.count("/docs/sub/deep.bin"));
  EXPECT_EQ(nodes["/docs/sub/deep.bin"]->inode, volume().records.at("docs/sub/deep.bin"));
  EXPECT_EQ(nodes["/docs/sub/deep.bin"]->size, 70000u);
  EXPECT_EQ(nodes["/docs/sub/deep.bin"]->status, static_cast<u32>(FILE_STATUS_DELETED));

  ScratchDir out;
  const std::string target = out.file("Vesk数据恢复/");
  for (auto &n : nodes)
    n.second->status |= FILE_STATUS_SELECTED;
  EXPECT_EQ(ntfs_copy_selected_unformat(&run.results, &run.reader, target.c_str()), 7);
  EXPECT_TRUE(run.by_name().count("/docs/sub/deep.bin")) << "names are left as they were";

  for (const item &it : volume().items) {
    if (it.dir || it.path[0] == '.')
      continue;
    EXPECT_EQ(read_file(target + "/" + it.path), it.data) << it.path;
    if (!it.stream.empty()) {
      EXPECT_EQ(read_file(target + "/" + it.path + ":" + it.stream), it.stream_data) << it.path;
    }
  }
  // A name made of ".." parts stays inside the target.
  EXPECT_EQ(read_file(target + "/_/_/evil.txt"), bytes_of("escape\n"));
  FILE *listing = popen(("find " + shell_quote(out.path()) + " -type f | wc -l").c_str(), "r");
  ASSERT_NE(listing, nullptr);
  int files = 0;
  EXPECT_EQ(fscanf(listing, "%d", &files), 1);
  pclose(listing);
  EXPECT_EQ(files, 7);
}

// Where the volume's MFT starts, from its boot sector.
u64 mft_offset(disk_handle *disk) {
  const std::vector<u8> sector = mem_disk_peek(disk, 0, 512);
  const u64 cluster = static_cast<u64>(get_le16(sector.data() + 11)) * sector[13];
  return get_le64(sector.data() + 0x30) * cluster;
}

// Every file below a folder, by path relative to it.
std::map<std::string, std::vector<u8>> files_below(const std::string &folder) {
  std::map<std::string, std::vector<u8>> files;
  const std::string listing = pipe_output("cd " + shell_quote(folder) + " && find . -type f | sort");
  for (size_t at = 0; at < listing.size();) {
    const size_t end = listing.find('\n', at);
    const std::string path = listing.substr(at + 1, end - at - 1);
    files[path] = read_file(folder + path);
    at = end + 1;
  }
  return files;
}

void put_u64(u8 *p, u64 v) {
  put_le32(p, static_cast<u32>(v));
  put_le32(p + 4, static_cast<u32>(v >> 32));
}

// An old stream is written whole or counted failed: a run list that ends
// before the data size, one that cannot be decoded, a size past any NTFS
// file's and a run list that keeps more clusters than the volume holds fail
// as a read error, clusters that hold the data compressed or encrypted as
// such; none leaves a file or is counted as copied. A data size of 0 makes
// an empty file. Each row is listed with the size its record claims.
TEST(NtfsUnformat, BrokenStreamsFailWholeAndLeaveNothing) {
  SKIP_WITHOUT_VOLUME();
  const std::vector<u8> top = pattern_bytes(2, 20000);
  const auto sizes = [](u64 allocated, u64 data) {
    return [=](u8 *attr) {
      if (allocated != ~0ull)
        put_u64(attr + 40, allocated);
      put_u64(attr + 48, data);
      put_u64(attr + 56, data);
    };
  };
  const std::function<void(u8 *)> pairs_past_attribute = [](u8 *attr) {
    put_le16(attr + 32, static_cast<u16>(get_le32(attr + 4) + 8));
  };
  const std::function<void(u8 *)> empty = [](u8 *attr) {
    put_u64(attr + 24, ~0ull);  // highest cluster -1: none
    put_u64(attr + 40, 0);
    put_u64(attr + 48, 0);
    put_u64(attr + 56, 0);
    attr[get_le16(attr + 32)] = 0;
  };
  const auto flags = [](u16 bits) { return [=](u8 *attr) { put_le16(attr + 12, bits); }; };
  struct Case {
    const char *name;
    std::function<void(u8 *attr)> change;  // top.bin's $DATA attribute
    u64 listed;
    std::map<std::string, std::vector<u8>> written;
    copy_failure failure = COPY_FAILED_READ;  // why it fails, when it does
  } cases[] = {
      {"untouched", [](u8 *) {}, 20000, {{"/top.bin", top}}},
      {"run_list_short", sizes(~0ull, 1000000), 1000000, {}},
      {"size_past_any_file", sizes(~0ull, 1ull << 60), 1ull << 60, {}},
      {"runs_beyond_volume", sizes(1ull << 30, 1ull << 30), 1ull << 30, {}},
      {"pairs_past_attribute", pairs_past_attribute, 20000, {}},
      {"compressed", flags(0x0001), 20000, {}, COPY_FAILED_ENCODED},
      {"encrypted", flags(0x4000), 20000, {}, COPY_FAILED_ENCODED},
      {"empty", empty, 0, {{"/top.bin", {}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    disk_ptr disk(mem_disk_load(volume().image));
    ASSERT_NE(disk, nullptr);
    const u64 at = mft_offset(disk.get()) + volume().records.at("top.bin") * 1024;
    std::vector<u8> rec = mem_disk_peek(disk.get(), at, 1024);
    const u32 attr = mft_attribute_offset(rec.data(), 0x80);
    ASSERT_NE(attr, 0u);
    ASSERT_EQ(rec[attr + 8], 1) << "the stream is resident";
    ASSERT_LT(attr + get_le32(&rec[attr + 4]), 510u) << "the attribute crosses the first sector's fix-up";
    c.change(&rec[attr]);
    mem_disk_poke(disk.get(), at, rec);
    const partition_rec partition = whole(disk->disk_size);
    ntfs_rebuild run(disk.get(), &partition);
    ASSERT_EQ(run.scan_result, 0);
    auto nodes = run.by_name();
    ASSERT_EQ(nodes.count("/top.bin"), 1u);
    EXPECT_EQ(ntfs_node_size(nodes["/top.bin"]), c.listed);
    ntfs_node_select(nodes["/top.bin"], true);
    ScratchDir out;
    copy_tally tally = {};
    const int copied = ntfs_copy_selected_unformat(&run.results, &run.reader, out.path().c_str(), &tally);
    const int failed = 1 - static_cast<int>(c.written.size());
    EXPECT_EQ(copied, static_cast<int>(c.written.size()));
    EXPECT_EQ(tally.failed[c.failure], failed);
    EXPECT_EQ(copy_tally_total(&tally), failed);
    EXPECT_EQ(files_below(out.path()), c.written);
  }
}

// A formatted volume whose old folder records are gone: their contents
// end under numbered folders in the lost-directory folder.
TEST(NtfsUnformat, OrphansGoBelowTheLostFolder) {
  SKIP_WITHOUT_VOLUME();
  disk_ptr disk(mem_disk_load(volume().image));
  ASSERT_NE(disk, nullptr);
  const u64 mft = mft_offset(disk.get());
  const std::vector<u8> zeros(1024, 0);
  mem_disk_poke(disk.get(), mft + volume().records.at("docs") * 1024, zeros);
  const partition_rec partition = whole(disk->disk_size);
  ntfs_rebuild run(disk.get(), &partition);
  ASSERT_EQ(run.scan_result, 0);
  auto nodes = run.by_name();
  EXPECT_TRUE(nodes.count("/丢失的目录/DIR0/report.txt"));
  EXPECT_TRUE(nodes.count("/丢失的目录/DIR0/sub/deep.bin"));
  EXPECT_TRUE(nodes.count("/top.bin"));
}

// Records between the new MFT and the old files that are not MFT records
// (a format that zeroes more than one record) do not end the scan.
TEST(NtfsUnformat, ZeroedRecordsAfterTheNewMftAreSkipped) {
  SKIP_WITHOUT_VOLUME();
  disk_ptr disk(mem_disk_load(volume().image));
  ASSERT_NE(disk, nullptr);
  const u64 mft = mft_offset(disk.get());
  const u64 first_old = volume().records.at("docs");
  mem_disk_poke(disk.get(), mft + 27 * 1024, std::vector<u8>((first_old - 27) * 1024, 0));
  const partition_rec partition = whole(disk->disk_size);
  ntfs_rebuild run(disk.get(), &partition);
  EXPECT_TRUE(run.by_name().count("/docs/sub/deep.bin"));
}

TEST(NtfsUnformat, UnmountableVolumeGivesMinusOne) {
  SKIP_WITHOUT_VOLUME();
  disk_ptr disk(mem_disk_load(volume().image));
  ASSERT_NE(disk, nullptr);
  mem_disk_poke(disk.get(), 0, std::vector<u8>(512, 0));
  const partition_rec partition = whole(disk->disk_size);
  ntfs_rebuild run(disk.get(), &partition);
  EXPECT_EQ(run.scan_result, -1);
  EXPECT_TRUE(list_is_empty(&run.results.list));
}

// Makes an 8 MiB volume holding `items` and gives the file `crowded` more
// named streams than its record holds, so that the library gives it an
// attribute list and moves attributes to extension records. False when a
// step fails or the file got no attribute list.
bool make_crowded_volume(const std::string &image, const std::vector<item> &items, const std::string &crowded,
                         std::map<std::string, u64> *records) {
  if (!run_quiet("truncate -s 8M " + shell_quote(image)) || !run_quiet("mkntfs -F -Q " + shell_quote(image)) ||
      !populate(image, items, records))
    return false;
  ntfs_volume *vol = ntfs_mount(image.c_str(), static_cast<ntfs_mount_flags>(0));
  if (vol == nullptr)
    return false;
  ntfs_inode *ni = ntfs_inode_open(vol, records->at(crowded));
  bool ok = ni != nullptr;
  for (int i = 0; ok && i < 24; i++)
    ok = write_attr(ni, "stream" + std::to_string(i), pattern_bytes(100 + i, 120));
  ok = ok && NInoAttrList(ni);
  if (ni != nullptr)
    ntfs_inode_close(ni);
  ntfs_umount(vol, FALSE);
  return ok;
}

// Records read as the format says, on a formatted volume: a file whose
// streams overflowed into extension records is its base record only, no
// extension record is a file of its own; a name whose second unit is zero
// keeps its length; a record whose update sequence array cannot fit it is
// refused.
TEST(NtfsUnformat, RecordsReadAsTheFormatSays) {
  if (!have_tool("mkntfs"))
    GTEST_SKIP() << "mkntfs missing";
  ScratchDir dir;
  const std::string image = dir.file("ntfs.img");
  const std::vector<item> items = {
      {"many.txt", false, bytes_of("many streams\n"), "", {}},
      {"name.bin", false, pattern_bytes(3, 9000), "", {}},
      {"usa.bin", false, pattern_bytes(4, 9000), "", {}},
  };
  std::map<std::string, u64> records;
  ASSERT_TRUE(make_crowded_volume(image, items, "many.txt", &records));
  sleep(1);
  ASSERT_TRUE(run_quiet("mkntfs -F -Q " + shell_quote(image)));

  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const u64 mft = mft_offset(disk.get());
  std::vector<u8> named = mem_disk_peek(disk.get(), mft + records.at("name.bin") * 1024, 1024);
  const u32 name = mft_attribute_offset(named.data(), 0x30);
  ASSERT_NE(name, 0u);
  u8 *value = named.data() + name + get_le16(named.data() + name + 20);
  ASSERT_EQ(value[64], 8);  // units
  put_le16(value + 66 + 2, 0);
  mem_disk_poke(disk.get(), mft + records.at("name.bin") * 1024, named);
  const u8 full[2] = {0xFF, 0xFF};
  mem_disk_poke(disk.get(), mft + records.at("usa.bin") * 1024 + 6, full, sizeof(full));

  const partition_rec partition = whole(disk->disk_size);
  ntfs_rebuild run(disk.get(), &partition);
  ASSERT_EQ(run.scan_result, 0);
  const auto nodes = run.by_name();
  EXPECT_EQ(nodes.count("/n?me.bin"), 1u);
  int many = 0;
  for (const auto &n : nodes) {
    // Only the base records are files; the refused record gives none.
    EXPECT_TRUE(n.second->inode == records.at("many.txt") || n.second->inode == records.at("name.bin")) << n.first;
    many += n.second->inode == records.at("many.txt");
  }
  EXPECT_GE(many, 1);
}

// A file whose record filled with streams until the library moved its
// first attributes, the file name among them, to an extension record keeps
// its name and its folder in the scan.
TEST(NtfsUnformat, NameFromExtensionRecord) {
  if (!have_tool("mkntfs"))
    GTEST_SKIP() << "mkntfs missing";
  ScratchDir dir;
  const std::string image = dir.file("ntfs.img");
  const std::vector<item> items = {
      {"docs", true, {}, "", {}},
      {"docs/moved.txt", false, bytes_of("moved name\n"), "", {}},
  };
  std::map<std::string, u64> records;
  ASSERT_TRUE(make_crowded_volume(image, items, "docs/moved.txt", &records));
  const u64 record = records.at("docs/moved.txt");
  {
    disk_ptr before(mem_disk_load(image));
    ASSERT_NE(before, nullptr);
    const std::vector<u8> base = mem_disk_peek(before.get(), mft_offset(before.get()) + record * 1024, 1024);
    ASSERT_NE(mft_attribute_offset(base.data(), 0x20), 0u) << "no attribute list";
    ASSERT_EQ(mft_attribute_offset(base.data(), 0x30), 0u) << "the file name stayed in the base record";
  }
  if (have_tool("istat")) {
    // The name is still the file's, through its attribute list.
    const std::string text = pipe_output("istat " + shell_quote(image) + " " + std::to_string(record));
    EXPECT_NE(text.find("$ATTRIBUTE_LIST"), std::string::npos) << text;
    EXPECT_NE(text.find("Name: moved.txt"), std::string::npos) << text;
  }
  sleep(1);
  ASSERT_TRUE(run_quiet("mkntfs -F -Q " + shell_quote(image)));

  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const partition_rec partition = whole(disk->disk_size);
  ntfs_rebuild run(disk.get(), &partition);
  ASSERT_EQ(run.scan_result, 0);
  const auto nodes = run.by_name();
  ASSERT_EQ(nodes.count("/docs/moved.txt"), 1u);
  EXPECT_EQ(nodes.at("/docs/moved.txt")->inode, record);
  EXPECT_EQ(nodes.count("/docs/moved.txt:stream0"), 1u);
  for (const auto &n : nodes)
    EXPECT_EQ(n.first.find("inode_"), std::string::npos) << n.first;
}

// The rebuild steps over hand-made lists: parents found late, a parent loop,
// the reserved record numbers.
TEST(NtfsUnformat, DirectoryListsJoinIntoPaths) {
  list_link dirs, files;
  ntfs_unformat_lists_init(&dirs, &files);
  struct { u32 parent, inode; const char *name; } records[] = {
      {5, 70, "Documents"}, {70, 71, "Work"}, {90, 72, "Orphan"}, {73, 74, "a"}, {74, 73, "b"}, {5, 3, "bad"},
      {3, 75, "under bad"},
  };
  for (const auto &r : records) {
    mft_file_info info;
    memset(&info, 0, sizeof(info));
    info.first_parent_ref = r.parent;
    info.record = r.inode;
    info.pref_name = const_cast<char *>(r.name);
    ASSERT_EQ(add_dirinfo_list(&info, &dirs), 0);
  }
  ntfs_file_node results{};
  list_init(&results.list);
  ntfs_file_node *nodes[3];
  const char *file_names[] = {"report.doc", "lost.txt", "inode_99"};
  const u32 parents[] = {71, 91, 74};
  for (int i = 0; i < 3; i++) {
    nodes[i] = ntfs_list_add(&results, file_names[i], 0, 0100444, 0, 0, FILE_STATUS_DELETED);
    add_pinfo_list(nodes[i], &files, parents[i]);
  }
  EXPECT_EQ(dir_from_file(&dirs, &files), 0);
  EXPECT_EQ(dir_from_dir(&dirs), 0);
  EXPECT_EQ(rename_dir_list(&dirs), 0);
  EXPECT_EQ(rename_file_list(&dirs, &files), 0);
  std::map<u32, std::string> paths;
  for (list_link *l = dirs.next; l != &dirs; l = l->next)
    paths[list_entry(l, dirinfo, list)->inode] = list_entry(l, dirinfo, list)->name;
  EXPECT_EQ(paths[71], "/Documents/Work");
  EXPECT_EQ(paths[91], "/丢失的目录/DIR0");
  EXPECT_EQ(paths[90], "/丢失的目录/DIR1");
  EXPECT_EQ(paths[72], "/丢失的目录/DIR1/Orphan");
  EXPECT_EQ(paths[73], "b") << "a loop of parents keeps relative names";
  EXPECT_EQ(ntfs_node_path(nodes[0]), std::string("/Documents/Work/report.doc"));
  EXPECT_EQ(ntfs_node_path(nodes[1]), std::string("/丢失的目录/DIR0/lost.txt"));
  EXPECT_EQ(ntfs_node_path(nodes[2]), std::string("a/inode_99"));
  EXPECT_EQ(rename_dir_list(nullptr), -1);
  EXPECT_EQ(add_pinfo_list(nullptr, &files, 0), -1);
  free_dirinfo_list(&dirs);
  free_pinfo_list(&files);
  free_ntfs_node_list(&results);
}

TEST(NtfsUnformat, CopyWithoutTargetRefused) {
  ntfs_file_node head;
  memset(&head, 0, sizeof(head));
  list_init(&head.list);
  ntfs_list_add(&head, "/a/b.txt", 0, 0100444, 0, 0, FILE_STATUS_DELETED);
  EXPECT_EQ(ntfs_copy_selected_unformat(&head, nullptr, nullptr), -1);
  free_ntfs_node_list(&head);
}

}  // namespace
