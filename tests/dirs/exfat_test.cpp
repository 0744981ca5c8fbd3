// The exFAT reader: the entry-set parser over hand-made sets, the committed
// volume made by the FUSE driver (listing, times under two time zones,
// copy-out), a directory without FAT chain over several clusters, damaged
// boot sectors, read errors, and fresh volumes made through the FUSE driver
// where the machine allows it.
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dirs_helpers.h"
#include "engine/common/byte_order.h"
#include "output/copy_out.h"
#include "engine/fs/exfat_dir.h"
#include "engine/fs/fat_dir.h"
#include "recover/fat_rebuild.h"

namespace {


// The rotating sum the set checksum and the name hash are made of, as the
// writers compute it.
u16 rotate_add(u16 sum, u8 byte) { return static_cast<u16>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + byte); }

// Writes the set checksum of the entry set that starts at byte `start`.
void seal_set(std::vector<u8> *bytes, size_t start) {
  u16 sum = 0;
  const size_t end = start + 32 * (1 + (*bytes)[start + 1]);
  for (size_t i = start; i < end && i < bytes->size(); i++)
    if (i - start != 2 && i - start != 3)
      sum = rotate_add(sum, (i - start) % 32 == 0 ? static_cast<u8>((*bytes)[i] | 0x80) : (*bytes)[i]);
  put_le16(&(*bytes)[start + 2], sum);
}

struct set_bytes {
  std::vector<u8> bytes;

  // One file's entry set as a writer makes it: file, stream extension and
  // name entries, `benign` vendor entries after them, its name hash (over
  // names whose only lower-case letters are a to z) and its set checksum.
  set_bytes &file(const std::u16string &name, u64 length, u32 cluster, bool deleted = false, bool dir = false,
                  u8 stream_flags = 1, u8 utc_offset = 0, u8 ms10 = 0, int benign = 0) {
    const size_t start = bytes.size();
    const size_t name_entries = (name.size() + 14) / 15;
    std::vector<u8> e(32, 0);
    e[0] = deleted ? 0x05 : 0x85;
    e[1] = static_cast<u8>(1 + name_entries + benign);
    put_le16(&e[4], dir ? 0x10 : 0x20);
    for (int at : {8, 12, 16}) {
      put_le16(&e[at], dos_time(12, 34, 56));
      put_le16(&e[at + 2], dos_date(2019, 7, 4));
    }
    e[21] = ms10;
    e[22] = e[23] = e[24] = utc_offset;
    append(e);
    std::vector<u8> s(32, 0);
    s[0] = deleted ? 0x40 : 0xC0;
    s[1] = stream_flags;
    s[3] = static_cast<u8>(name.size());
    u16 hash = 0;
    for (char16_t c : name) {
      const u16 upper = c >= u'a' && c <= u'z' ? static_cast<u16>(c - u'a' + u'A') : static_cast<u16>(c);
      hash = rotate_add(rotate_add(hash, static_cast<u8>(upper)), static_cast<u8>(upper >> 8));
    }
    put_le16(&s[4], hash);
    put_le32(&s[20], cluster);
    put_le32(&s[24], static_cast<u32>(length));
    put_le32(&s[28], static_cast<u32>(length >> 32));
    put_le32(&s[8], static_cast<u32>(length));
    put_le32(&s[12], static_cast<u32>(length >> 32));
    append(s);
    for (size_t k = 0; k < name_entries; k++) {
      std::vector<u8> n(32, 0);
      n[0] = deleted ? 0x41 : 0xC1;
      for (size_t i = 0; i < 15 && k * 15 + i < name.size(); i++)
        put_le16(&n[2 + 2 * i], name[k * 15 + i]);
      append(n);
    }
    for (int k = 0; k < benign; k++) {
      std::vector<u8> v(32, 0x5A);
      v[0] = deleted ? 0x60 : 0xE0;
      append(v);
    }
    seal(start);
    return *this;
  }
  void seal(size_t start) { seal_set(&bytes, start); }
  void append(const std::vector<u8> &e) { bytes.insert(bytes.end(), e.begin(), e.end()); }
};


std::vector<file_entry> parse_sets(const std::vector<u8> &bytes, u32 flags = DIR_LIST_DELETED) {
  std::vector<file_entry> out;
  file_entry *first = exfat_parse_dir_entries(bytes.data(), static_cast<u32>(bytes.size()), flags);
  for (file_entry *e = first; e != nullptr; e = e->next)
    out.push_back(*e);
  free_file_list(first);
  return out;
}

TEST(ExfatParse, EntrySets) {
  exfat_time_offset = 0;
  set_bytes b;
  b.file(u"hello.txt", 37, 5)
      .file(u"A name that needs three entries of fifteen.txt", 5ULL << 30, 9, false, false, 3)
      .file(u"删除的文件.txt", 800, 12, true)
      .file(u"子目录", 1536, 20, false, true);
  const std::vector<file_entry> list = parse_sets(b.bytes);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_STREQ(list[0].name, "hello.txt");
  EXPECT_EQ(list[0].size, 37u);
  EXPECT_EQ(list[0].inode, 5u);
  EXPECT_EQ(list[0].mode, 0x8000 | 0755);
  EXPECT_EQ(list[0].fs_flags, 0u);
  EXPECT_STREQ(list[1].name, "A name that needs three entries of fifteen.txt");
  EXPECT_EQ(list[1].size, 5ULL << 30);  // past 4 GiB
  EXPECT_EQ(list[1].fs_flags, FILE_FS_CONTIGUOUS);
  EXPECT_STREQ(list[2].name, "删除的文件.txt");  // UTF-16 decoded, not low bytes
  EXPECT_EQ(list[2].status, FILE_STATUS_DELETED);
  EXPECT_STREQ(list[3].name, "子目录");
  EXPECT_EQ(list[3].mode, 0x4000 | 0755);
  for (size_t i : {0, 1, 3})
    EXPECT_EQ(list[i].status, 0u) << i;
  EXPECT_EQ(parse_sets(b.bytes, 0).size(), 3u);
  // A set cut short by the end of the bytes names nothing and gives no entry.
  const std::vector<u8> cut(b.bytes.begin(), b.bytes.begin() + 64 + 32 * 2);
  const std::vector<file_entry> partial = parse_sets(cut);
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_STREQ(partial[0].name, "hello.txt");
}

// A deleted entry set is listed only when all of it checks. Each case
// changes bytes of a sound set (its set checksum written again where
// `reseal`) and says whether the set is still listed when deleted and when
// live: live sets are the volume's own and are taken as other writers leave
// them, but never without a stream extension, a name entry or a name.
TEST(ExfatParse, DeletedSetsAreTakenOnlyWhenTheyCheck) {
  struct change {
    const char *name;
    size_t at;  // in the set: file entry 0, stream extension 32, names from 64
    std::vector<u8> bytes;
    bool reseal;
    bool deleted_listed, live_listed;
  };
  const change changes[] = {
      {"sound", 0, {}, false, true, true},
      {"name_changed", 64 + 4, {'X'}, false, false, true},
      {"name_changed_resealed", 64 + 4, {'X'}, true, false, true},
      {"hash_changed", 32 + 4, {0x12, 0x34}, true, false, true},
      {"name_length_needs_more_entries", 32 + 3, {31}, true, false, true},
      {"name_length_zero", 32 + 3, {0}, true, false, true},
      {"valid_length_past_length", 32 + 8, {0xFF, 0xFF, 0xFF, 0xFF}, true, false, true},
      {"vendor_entry_critical", 128, {0x42}, true, false, true},
      {"one_secondary", 1, {1}, true, false, false},
      {"nineteen_secondaries", 1, {19}, true, false, false},
      {"no_stream", 32, {0x41}, true, false, false},
      {"no_name_entry", 64, {0x60}, true, false, false},
      {"nameless", 64 + 2, {0, 0}, true, false, false},
  };
  for (const bool deleted : {true, false}) {
    for (const change &c : changes) {
      set_bytes b;
      b.file(u"Deleted report.txt", 5000, 7, deleted, false, 1, 0, 0, 1);
      // Another set, and free slots, for a changed count to take in.
      b.file(u"next.txt", 1, 9, deleted, false, 1, 0, 0, 1);
      b.bytes.resize(b.bytes.size() + 16 * 32, 0);
      for (size_t i = 0; i < c.bytes.size(); i++)
        b.bytes[c.at + i] = i == 0 && c.at % 32 == 0 ? static_cast<u8>(c.bytes[i] | (deleted ? 0 : 0x80)) : c.bytes[i];
      if (c.reseal)
        b.seal(0);
      std::vector<std::string> names;
      for (const file_entry &e : parse_sets(b.bytes))
        names.push_back(e.name);
      const bool listed = deleted ? c.deleted_listed : c.live_listed;
      EXPECT_EQ(names.size(), listed ? 2u : 1u) << c.name << (deleted ? " deleted" : " live");
      EXPECT_EQ(names.back(), "next.txt") << c.name << (deleted ? " deleted" : " live");
    }
  }
}

// A file's data that took a folder's cluster is no folder: however many of
// its 32-byte slots start like a file entry, none is listed.
TEST(ExfatParse, OtherBytesGiveNoEntries) {
  const std::vector<u8> data = pattern_bytes(1, 4 << 20);
  size_t heads = 0;
  for (size_t at = 0; at < data.size(); at += 32)
    heads += (data[at] & 0x7F) == 0x05;
  ASSERT_GT(heads, 1000u);
  EXPECT_TRUE(parse_sets(data).empty());
}

// Slots of a deleted set that a new set took: the live set is listed, the
// deleted set's remnants are not, and a sound deleted set after them is.
TEST(ExfatParse, SlotsTakenByANewSet) {
  set_bytes old_set, new_set, after;
  old_set.file(u"A name long enough for three entries.txt", 10, 9, true);
  new_set.file(u"reused.txt", 3, 12);
  after.file(u"deleted later.txt", 4, 14, true);
  ASSERT_EQ(old_set.bytes.size(), 5u * 32);
  // The new set in the old one's first three slots, its last two left.
  std::vector<u8> bytes = new_set.bytes;
  bytes.insert(bytes.end(), old_set.bytes.begin() + 3 * 32, old_set.bytes.end());
  bytes.insert(bytes.end(), after.bytes.begin(), after.bytes.end());
  std::vector<std::string> names;
  for (const file_entry &e : parse_sets(bytes))
    names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"reused.txt", "deleted later.txt"}));
  // The new set in the old one's last slots: the old head names entries
  // that are no longer its own.
  bytes.assign(old_set.bytes.begin(), old_set.bytes.begin() + 2 * 32);
  bytes.insert(bytes.end(), new_set.bytes.begin(), new_set.bytes.end());
  names.clear();
  for (const file_entry &e : parse_sets(bytes))
    names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"reused.txt"}));
}

TEST(ExfatParse, TimesUseTheirUtcOffsetOrTheZone) {
  const time_t local_stamp = utc(2019, 7, 4, 12, 34, 56);
  struct {
    u8 utc_offset;
    u8 ms10;
    time_t china, utc_zone;
  } cases[] = {
      {0x00, 0, local_stamp - 8 * 3600, local_stamp},                  // no offset: the reader's zone
      {0x80, 0, local_stamp, local_stamp},                             // written in UTC
      {0x80 | 32, 0, local_stamp - 8 * 3600, local_stamp - 8 * 3600},  // written at UTC+8
      {0x80 | 0x6C, 0, local_stamp + 5 * 3600, local_stamp + 5 * 3600},  // UTC-5
      {0x80, 150, local_stamp + 1, local_stamp + 1},                   // 1.5 s more
  };
  for (const auto &c : cases) {
    set_bytes b;
    b.file(u"t", 1, 5, false, false, 1, c.utc_offset, c.ms10);
    for (const char *zone : {"CST-8", "UTC0"}) {
      TimeZone tz(zone);
      exfat_time_offset = local_time_offset_now();
      const std::vector<file_entry> list = parse_sets(b.bytes);
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].mtime, zone[0] == 'C' ? c.china : c.utc_zone) << int(c.utc_offset) << " " << zone;
    }
  }
  exfat_time_offset = 0;
  EXPECT_EQ(exfat_time_to_unix(dos_time(12, 34, 56), dos_date(2019, 7, 4)), local_stamp);
}

// The committed volume and what its maker wrote into it.
struct manifest_line {
  char type;
  bool deleted;
  u64 size;
  time_t mtime;
  u32 crc;
  bool intact;
  std::string path;
};

std::vector<manifest_line> read_manifest() {
  std::vector<manifest_line> out;
  std::ifstream in(std::string(VESK_TEST_DATA_DIR) + "/exfat_small.manifest");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    manifest_line m;
    int deleted, intact;
    std::string crc;
    fields >> m.type >> deleted >> m.size >> m.mtime >> crc >> intact;
    fields.get();
    std::getline(fields, m.path);
    m.deleted = deleted != 0;
    m.intact = intact != 0;
    m.crc = static_cast<u32>(std::stoul(crc, nullptr, 16));
    out.push_back(m);
  }
  return out;
}

class ExfatFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<u8> image = gunzip_file(std::string(VESK_TEST_DATA_DIR) + "/exfat_small.img.gz");
    ASSERT_FALSE(image.empty()) << "tests/data/exfat_small.img.gz is missing";
    disk_.reset(mem_disk_new(image));
    part_ = test_partition(image.size(), UP_EXFAT);
    manifest_ = read_manifest();
    ASSERT_FALSE(manifest_.empty());
  }

  // Reads a cluster's offset on the image from its boot sector.
  u64 cluster_offset(u32 cluster) {
    const std::vector<u8> boot = mem_disk_peek(disk_.get(), 0, 512);
    return ((static_cast<u64>(cluster - 2) << boot[109]) + get_le32(&boot[88])) << boot[108];
  }

  // The image offset of the entry set of the file listed at `path` (its
  // stream names the file's first cluster), and the set's bytes; false when
  // it is not found.
  bool find_set(const std::string &path, u64 *at, std::vector<u8> *set) {
    ReaderGuard guard;
    if (dir_partition_exfat_init(disk_.get(), &part_, &guard.reader, 0) != 0)
      return false;
    guard.open = true;
    const std::map<std::string, walked> tree = walk_tree(disk_.get(), &part_, &guard.reader);
    if (tree.count(path) == 0)
      return false;
    const file_entry &entry = tree.at(path).entry;
    const u8 head = (entry.status & FILE_STATUS_DELETED) != 0 ? 0x05 : 0x85;
    const std::vector<u8> image = mem_disk_peek(disk_.get(), 0, part_.part_size);
    for (size_t e = 0; e + 64 <= image.size(); e += 32)
      if (image[e] == head && (image[e + 32] & 0x7F) == 0x40 && get_le32(&image[e + 32 + 20]) == entry.inode &&
          e + 32 * (1 + image[e + 1]) <= image.size()) {
        *at = e;
        set->assign(image.begin() + static_cast<long>(e), image.begin() + static_cast<long>(e + 32 * (1 + image[e + 1])));
        return true;
      }
    return false;
  }

  // The names a reader opened afresh lists in the folder at `cluster` (0:
  // the root).
  std::set<std::string> names_in(u64 cluster) {
    ReaderGuard guard;
    std::set<std::string> names;
    if (dir_partition_exfat_init(disk_.get(), &part_, &guard.reader, 0) != 0)
      return names;
    guard.open = true;
    // The folders above are listed first, as every walk lists them.
    free_file_list(exfat_read_dir(disk_.get(), &part_, &guard.reader, 0));
    file_entry *first = exfat_read_dir(disk_.get(), &part_, &guard.reader, cluster);
    for (file_entry *e = first; e != nullptr; e = e->next)
      names.insert(e->name);
    free_file_list(first);
    return names;
  }

  disk_ptr disk_;
  partition_rec part_;
  std::vector<manifest_line> manifest_;
};

TEST_F(ExfatFixture, ListsAndCopiesUnderTwoZones) {
  for (const char *zone : {"UTC0", "CST-8"}) {
    TimeZone tz(zone);
    ReaderGuard guard;
    ASSERT_EQ(dir_partition_init(disk_.get(), &part_, &guard.reader, 0), 0);
    guard.open = true;
    EXPECT_EQ(guard.reader.read_dir, exfat_read_dir);
    EXPECT_EQ(guard.reader.list_flags, 1u);
    const std::map<std::string, walked> tree = walk_tree(disk_.get(), &part_, &guard.reader);
    std::set<std::string> expected, listed;
    ResultList results;
    int selected = 0;
    for (const manifest_line &m : manifest_) {
      expected.insert(m.path);
      const auto it = tree.find(m.path);
      if (it == tree.end()) {
        ADD_FAILURE() << m.path << " is not listed";
        continue;
      }
      const file_entry &e = it->second.entry;
      EXPECT_EQ(file_entry_is_dir(&e), m.type == 'd') << m.path;
      EXPECT_EQ((e.status & FILE_STATUS_DELETED) != 0, m.deleted) << m.path;
      if (m.type == 'f') {
        EXPECT_EQ(e.size, m.size) << m.path;
        EXPECT_EQ(e.mtime, m.mtime) << m.path << " in " << zone;
        if (m.intact) {
          results.add(e, m.path);
          selected++;
        }
      }
    }
    for (const auto &item : tree)
      listed.insert(item.first);
    EXPECT_EQ(listed, expected) << zone;

    ScratchDir out;
    EXPECT_EQ(copy_selected_files(disk_.get(), &part_, &guard.reader, results.head(), out.path().c_str()), selected);
    std::map<std::string, std::vector<u8>> written;
    list_files(out.path(), "", &written);
    EXPECT_EQ(written.size(), static_cast<size_t>(selected));
    for (const manifest_line &m : manifest_) {
      if (m.type != 'f' || !m.intact)
        continue;
      ASSERT_TRUE(written.count(m.path)) << m.path;
      const std::vector<u8> &bytes = written.at(m.path);
      EXPECT_EQ(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())), m.crc) << m.path << " differs";
    }
  }
}

// The folder's entry sets moved to consecutive clusters whose FAT entries
// are free, and its stream marked as having no FAT chain: it is read for its
// recorded length.
TEST_F(ExfatFixture, FolderWithoutFatChainOverSeveralClusters) {
  ReaderGuard guard;
  ASSERT_EQ(dir_partition_exfat_init(disk_.get(), &part_, &guard.reader, 0), 0);
  guard.open = true;
  file_entry *root = exfat_read_dir(disk_.get(), &part_, &guard.reader, 0);
  u32 folder = 0;
  u64 length = 0;
  for (file_entry *e = root; e != nullptr; e = e->next)
    if (strcmp(e->name, "子目录") == 0) {
      folder = static_cast<u32>(e->inode);
      length = e->size;
    }
  free_file_list(root);
  ASSERT_NE(folder, 0u);
  file_entry *before = exfat_read_dir(disk_.get(), &part_, &guard.reader, folder);
  const int entries = free_file_list(before);
  ASSERT_EQ(entries, 13);

  // Gather the chain's clusters, write them at clusters 1000.. and clear
  // the chain.
  const std::vector<u8> boot = mem_disk_peek(disk_.get(), 0, 512);
  const u64 fat = static_cast<u64>(get_le32(&boot[80])) << boot[108];
  const u32 cluster_size = 1U << (boot[108] + boot[109]);
  std::vector<u8> content;
  for (u32 c = folder, n = 0; c >= 2 && c < 0xFFFFFFF7 && n < 16; n++) {
    const std::vector<u8> bytes = mem_disk_peek(disk_.get(), cluster_offset(c), cluster_size);
    content.insert(content.end(), bytes.begin(), bytes.end());
    const u32 next = get_le32(mem_disk_peek(disk_.get(), fat + 4ULL * c, 4).data());
    mem_disk_poke(disk_.get(), fat + 4ULL * c, std::vector<u8>(4, 0));
    c = next;
  }
  ASSERT_EQ(content.size(), length);
  mem_disk_poke(disk_.get(), cluster_offset(1000), content);
  // Point the folder's stream extension at the new place.
  const u64 root_at = cluster_offset(get_le32(&boot[96]));
  std::vector<u8> root_bytes = mem_disk_peek(disk_.get(), root_at, cluster_size);
  bool patched = false;
  for (size_t at = 0; at + 32 <= root_bytes.size(); at += 32)
    if (root_bytes[at] == 0xC0 && get_le32(&root_bytes[at + 20]) == folder) {
      root_bytes[at + 1] = 3;
      put_le32(&root_bytes[at + 20], 1000);
      patched = true;
    }
  ASSERT_TRUE(patched);
  mem_disk_poke(disk_.get(), root_at, root_bytes);

  ReaderGuard fresh;
  ASSERT_EQ(dir_partition_exfat_init(disk_.get(), &part_, &fresh.reader, 0), 0);
  fresh.open = true;
  const std::map<std::string, walked> tree = walk_tree(disk_.get(), &part_, &fresh.reader);
  int below = 0;
  for (const auto &item : tree)
    if (item.first.rfind("/子目录/", 0) == 0)
      below++;
  EXPECT_EQ(below, 13);
}

TEST_F(ExfatFixture, ReadErrorsFailTheCopy) {
  // Where the second cluster of the fragmented file lies.
  u64 second_at = 0;
  file_entry fragmented;
  {
    ReaderGuard guard;
    ASSERT_EQ(dir_partition_exfat_init(disk_.get(), &part_, &guard.reader, 0), 0);
    guard.open = true;
    const std::map<std::string, walked> tree = walk_tree(disk_.get(), &part_, &guard.reader);
    ASSERT_TRUE(tree.count("/fragmented.bin"));
    fragmented = tree.at("/fragmented.bin").entry;
    const std::vector<u8> boot = mem_disk_peek(disk_.get(), 0, 512);
    const u64 fat = static_cast<u64>(get_le32(&boot[80])) << boot[108];
    const u32 second = get_le32(mem_disk_peek(disk_.get(), fat + 4 * fragmented.inode, 4).data());
    ASSERT_GE(second, 2u);
    second_at = cluster_offset(second);
  }
  disk_ptr flaky(fault_disk_wrap(disk_.release()));
  disk_double_faults(flaky.get()).fail_reads(second_at, 512);
  ReaderGuard guard;
  ASSERT_EQ(dir_partition_exfat_init(flaky.get(), &part_, &guard.reader, 0), 0);
  guard.open = true;
  ScratchDir out;
  ResultList results;
  results.add(fragmented, "/fragmented.bin");
  EXPECT_EQ(copy_selected_files(flaky.get(), &part_, &guard.reader, results.head(), out.path().c_str()), 0);
  std::map<std::string, std::vector<u8>> written;
  list_files(out.path(), "", &written);
  EXPECT_TRUE(written.empty()) << "a file with an unread cluster was kept";
}

TEST_F(ExfatFixture, DamagedBootSectorsAreReportedAsDamaged) {
  for_each_boot_change(disk_.get(),
                       {
                           {"signature", 510, {0, 0}},
                           {"name", 3, {'N', 'T', 'F', 'S'}},
                           {"sector_shift", 108, {14}},
                           {"cluster_shift", 109, {20}},
                           {"no_clusters", 92, {0, 0, 0, 0}},
                           {"root_cluster_zero", 96, {0, 0, 0, 0}},
                           {"root_past_the_end", 96, {0xFF, 0xFF, 0xFF, 0x0F}},
                           {"no_fat", 80, {0, 0, 0, 0}},
                       },
                       [&](const char *name) {
                         dir_data reader;
                         memset(&reader, 0, sizeof(reader));
                         EXPECT_EQ(dir_partition_exfat_init(disk_.get(), &part_, &reader, 0), -1) << name;
                         EXPECT_EQ(dir_partition_init(disk_.get(), &part_, &reader, 0), -1) << name;
                       });
}

// A partition of the NTFS type that holds exFAT opens the exFAT reader.
TEST_F(ExfatFixture, NtfsTypeFallsBackToExfat) {
  partition_rec typed = test_partition(part_.part_size, UP_UNK, "Intel", 0x07);
  ReaderGuard guard;
  ASSERT_EQ(dir_partition_init(disk_.get(), &typed, &guard.reader, 0), 0);
  guard.open = true;
  EXPECT_EQ(guard.reader.read_dir, exfat_read_dir);
}


// A deleted set whose data the volume cannot hold names no file of it: a
// first cluster outside the volume's clusters, a size past what they hold,
// or data without a FAT chain that runs past the last cluster (a chain may
// go back). The committed volume's deleted file, its stream changed and the
// set's checksum written again.
TEST_F(ExfatFixture, DeletedSetsFitTheVolume) {
  const std::vector<u8> boot = mem_disk_peek(disk_.get(), 0, 512);
  const u32 cluster_size = 1U << (boot[108] + boot[109]);
  const u32 count = get_le32(&boot[92]);
  u64 at = 0;
  std::vector<u8> set;
  ASSERT_TRUE(find_set("/deleted.txt", &at, &set));
  ASSERT_EQ(names_in(0).count("deleted.txt"), 1u);
  enum chain { AS_IS, CHAIN, RUN };
  struct fit_case {
    const char *name;
    u32 cluster;
    u64 length;
    chain kind;
    bool listed;
  } cases[] = {
      {"as_long_as_the_volume", 2, static_cast<u64>(count) * cluster_size, AS_IS, true},
      {"first_cluster_zero", 0, 100, AS_IS, false},
      {"first_cluster_past_the_end", count + 2, 100, AS_IS, false},
      {"longer_than_the_volume", 2, static_cast<u64>(count) * cluster_size + 1, AS_IS, false},
      {"size_of_no_volume", get_le32(&set[32 + 20]), 0xF000000000000000ULL, AS_IS, false},
      {"run_to_the_last_cluster", count, 2ULL * cluster_size, RUN, true},
      {"run_past_the_last_cluster", count, 2ULL * cluster_size + 1, RUN, false},
      {"chain_from_the_last_cluster", count, 2ULL * cluster_size + 1, CHAIN, true},
  };
  for (const fit_case &c : cases) {
    std::vector<u8> bytes = set;
    put_le32(&bytes[32 + 20], c.cluster);
    if (c.kind != AS_IS)
      bytes[32 + 1] = static_cast<u8>(c.kind == RUN ? bytes[32 + 1] | 0x02 : bytes[32 + 1] & ~0x02);
    for (const size_t length_at : {32 + 8, 32 + 24}) {  // valid data length, data length
      put_le32(&bytes[length_at], static_cast<u32>(c.length));
      put_le32(&bytes[length_at + 4], static_cast<u32>(c.length >> 32));
    }
    seal_set(&bytes, 0);
    mem_disk_poke(disk_.get(), at, bytes);
    EXPECT_EQ(names_in(0).count("deleted.txt"), c.listed ? 1u : 0u) << c.name;
  }
}

// A folder that is not the volume's own any more (its entry set deleted)
// may hold anything in its cluster by now: its live sets too are taken
// only when they check, while a live folder keeps every live set its
// writer left. The committed volume's deleted file made a deleted folder
// of one free cluster, and the same entries written into it and into a
// live folder's first cluster.
TEST_F(ExfatFixture, FolderNoLongerTheVolumesOwnTakesOnlySetsThatCheck) {
  const std::vector<u8> boot = mem_disk_peek(disk_.get(), 0, 512);
  const u32 cluster_size = 1U << (boot[108] + boot[109]);
  u64 deleted_at = 0, live_at = 0;
  std::vector<u8> deleted_set, live_set;
  ASSERT_TRUE(find_set("/deleted.txt", &deleted_at, &deleted_set));
  ASSERT_TRUE(find_set("/子目录", &live_at, &live_set));
  // The volume's last cluster, which its few files leave free.
  const u32 free_cluster = get_le32(&boot[92]) + 1;
  put_le16(&deleted_set[4], 0x10);
  deleted_set[32 + 1] = 3;  // no FAT chain
  put_le32(&deleted_set[32 + 20], free_cluster);
  for (const size_t length_at : {32 + 8, 32 + 24})
    put_le32(&deleted_set[length_at], cluster_size);
  seal_set(&deleted_set, 0);
  mem_disk_poke(disk_.get(), deleted_at, deleted_set);

  set_bytes entries;
  entries.file(u"live sealed.bin", 10, 5).file(u"live unsealed.bin", 10, 6).file(u"gone.bin", 10, 7, true);
  entries.bytes[3 * 32 + 2] ^= 1;  // the second set's checksum
  entries.bytes.resize(cluster_size, 0);
  mem_disk_poke(disk_.get(), cluster_offset(free_cluster), entries.bytes);
  EXPECT_EQ(names_in(free_cluster), (std::set<std::string>{"live sealed.bin", "gone.bin"}));

  const u32 live_cluster = get_le32(&live_set[32 + 20]);
  mem_disk_poke(disk_.get(), cluster_offset(live_cluster), entries.bytes);
  const std::set<std::string> live_names = names_in(live_cluster);  // its other clusters' sets too
  for (const char *name : {"live sealed.bin", "live unsealed.bin", "gone.bin"})
    EXPECT_EQ(live_names.count(name), 1u) << name;
}

// A deleted set's name hash is taken over the volume's own up-case table.
// A table whose checksum does not fit is not taken: names of ASCII are
// hashed with "a" to "z" up-cased, others are not hashed. Nor is a table
// whose checksum fits but which cannot be an up-case table (every unit to
// itself, every unit to "A", a table of one unit): it would fail every name
// with a lower-case letter, and the files would vanish.
TEST_F(ExfatFixture, NameHashesTakeTheVolumesUpcaseTable) {
  const std::vector<u8> boot = mem_disk_peek(disk_.get(), 0, 512);
  const u32 cluster_size = 1U << (boot[108] + boot[109]);
  const u64 root_at = cluster_offset(get_le32(&boot[96]));
  const std::vector<u8> root = mem_disk_peek(disk_.get(), root_at, cluster_size);
  size_t entry = root.size();
  for (size_t at = 0; at + 32 <= root.size() && entry == root.size(); at += 32)
    if (root[at] == 0x82)
      entry = at;
  ASSERT_LT(entry, root.size()) << "no up-case table entry";
  const u64 table_at = cluster_offset(get_le32(&root[entry + 20]));
  const std::vector<u8> table = mem_disk_peek(disk_.get(), table_at, 256);
  // Every unit to itself: a run of 65,535, then U+FFFF's own form.
  const std::vector<u8> identity(6, 0xFF);
  std::vector<u8> all_a;
  for (int i = 0; i < 128; i++)
    all_a.insert(all_a.end(), {0x41, 0x00});
  const std::vector<u8> one_unit = {0x41, 0x00};
  struct table_case {
    const char *name;
    bool checksum_wrong;
    std::vector<u8> bytes;  // the table written in place of the volume's; none when empty
    std::set<std::string> listed;
  } cases[] = {
      {"volume_table", false, {}, {"deleted.txt", "删除的文件.txt"}},
      {"checksum_wrong", true, {}, {"deleted.txt", "删除的文件.txt"}},
      {"maps_nothing", false, identity, {"deleted.txt", "删除的文件.txt"}},
      {"all_a", false, all_a, {"deleted.txt", "删除的文件.txt"}},
      {"one_unit", false, one_unit, {"deleted.txt", "删除的文件.txt"}},
  };
  for (const table_case &c : cases) {
    std::vector<u8> changed = root;
    if (c.checksum_wrong)
      changed[entry + 4] ^= 1;
    if (!c.bytes.empty()) {
      u32 sum = 0;
      for (u8 byte : c.bytes)
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + byte;
      put_le32(&changed[entry + 4], sum);
      put_le32(&changed[entry + 24], static_cast<u32>(c.bytes.size()));
      put_le32(&changed[entry + 28], 0);
      mem_disk_poke(disk_.get(), table_at, c.bytes);
    }
    mem_disk_poke(disk_.get(), root_at, changed);
    std::set<std::string> deleted;
    for (const std::string &name : names_in(0))
      if (name == "deleted.txt" || name == "删除的文件.txt")
        deleted.insert(name);
    EXPECT_EQ(deleted, c.listed) << c.name;
    mem_disk_poke(disk_.get(), root_at, root);
    mem_disk_poke(disk_.get(), table_at, table);
  }
}

TEST(ExfatFuse, FreshVolumeListsAndCopies) {
  if (geteuid() != 0)
    GTEST_SKIP() << "making an exFAT volume through the FUSE driver needs root (loop devices)";
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "/dev/fuse is not available";
  for (const char *tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  const std::string image = dir.file("fresh.img");
  ASSERT_TRUE(run_quiet("truncate -s 8M " + shell_quote(image) + " && mkfs.exfat -c 1K " + shell_quote(image)));
  struct made {
    std::string path;
    std::vector<u8> bytes;
    time_t mtime;
    bool deleted;
  };
  std::vector<made> files;
  {
    LoopMount mount(image, dir.file("mnt"));
    if (!mount.ok())
      GTEST_SKIP() << "the loop device or the FUSE mount is refused on this machine";
    const std::string root = dir.file("mnt");
    auto put = [&](const std::string &path, u64 seed, size_t size, time_t mtime) {
      ASSERT_TRUE(write_file(root + path, pattern_bytes(seed, size))) << path;
      set_mtime(root + path, mtime);
      files.push_back({path, pattern_bytes(seed, size), mtime, false});
    };
    mkdir((root + "/文件夹").c_str(), 0755);
    mkdir((root + "/文件夹/Nested Deeper").c_str(), 0755);
    put("/文件夹/Nested Deeper/报告 2021.docx", 1, 70000, 1612345679);
    put("/Ünïcödé ñame.txt", 2, 10, 1400000000);
    mkdir((root + "/Many").c_str(), 0755);
    for (int i = 0; i < 80; i++)  // several clusters of entry sets
      put("/Many/Entry number " + std::to_string(i) + ".dat", 100 + i, 3, 1500000000 + i);
    put("/one.bin", 3, 5000, 1500000000);
    put("/two.bin", 4, 3000, 1500000000);
    put("/three.bin", 5, 1000, 1500000000);
    ASSERT_EQ(unlink((root + "/two.bin").c_str()), 0);
    files.erase(files.begin() + static_cast<long>(files.size()) - 2);
    put("/Fragmented.bin", 6, 9000, 1500000000);
    put("/gone.txt", 7, 2500, 1500000000);
    ASSERT_EQ(unlink((root + "/gone.txt").c_str()), 0);
    files.back().deleted = true;
    ASSERT_TRUE(mount.release());
  }
  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  partition_rec part = test_partition(disk->disk_size, UP_EXFAT);
  for (const char *zone : {"UTC0", "CST-8"}) {
    TimeZone tz(zone);
    ReaderGuard guard;
    ASSERT_EQ(dir_partition_init(disk.get(), &part, &guard.reader, 0), 0);
    guard.open = true;
    const std::map<std::string, walked> tree = walk_tree(disk.get(), &part, &guard.reader);
    ResultList results;
    for (const made &m : files) {
      ASSERT_TRUE(tree.count(m.path)) << m.path << " is not listed";
      const file_entry &e = tree.at(m.path).entry;
      EXPECT_EQ(e.size, m.bytes.size()) << m.path;
      EXPECT_EQ(e.mtime, m.mtime) << m.path << " in " << zone;
      EXPECT_EQ((e.status & FILE_STATUS_DELETED) != 0, m.deleted) << m.path;
      results.add(e, m.path);
    }
    ScratchDir out;
    EXPECT_EQ(copy_selected_files(disk.get(), &part, &guard.reader, results.head(), out.path().c_str()),
              static_cast<int>(files.size()));
    std::map<std::string, std::vector<u8>> written;
    list_files(out.path(), "", &written);
    for (const made &m : files)
      EXPECT_TRUE(written.count(m.path) && written.at(m.path) == m.bytes) << m.path << " differs";
  }
}

// An entry set cut by the end of the bytes read names nothing: no nameless
// entry is listed for it. The sets are the committed volume's own.
TEST_F(ExfatFixture, EntrySetCutByTheEndGivesNoEntry) {
  const std::vector<u8> boot = mem_disk_peek(disk_.get(), 0, 512);
  const u32 cluster_size = 1U << (boot[108] + boot[109]);
  const std::vector<u8> root = mem_disk_peek(disk_.get(), cluster_offset(get_le32(&boot[96])), cluster_size);
  size_t set = root.size();
  for (size_t at = 0; at + 32 <= root.size() && set == root.size(); at += 32)
    if (root[at] == 0x85 && root[at + 1] >= 2)
      set = at;
  ASSERT_LT(set, root.size());
  const size_t whole = set + 32 * (1 + root[set + 1]);
  ASSERT_LE(whole, root.size());
  for (size_t cut = set + 32; cut < whole; cut += 32) {
    SCOPED_TRACE(cut - set);
    const std::vector<file_entry> list =
        parse_sets(std::vector<u8>(root.begin(), root.begin() + static_cast<long>(cut)));
    for (const file_entry &e : list)
      EXPECT_NE(e.name[0], '\0');
  }
  const std::vector<file_entry> list = parse_sets(std::vector<u8>(root.begin(), root.begin() + static_cast<long>(whole)));
  ASSERT_FALSE(list.empty());
  EXPECT_NE(list.back().name[0], '\0');
}

// A folder entry that names the root, or the folder that holds it, closes a
// cycle: the reader leaves it out, so the walk and the deleted-files scan
// read every folder once.
TEST_F(ExfatFixture, FolderNamingTheRootOrItselfIsReadOnce) {
  const std::vector<u8> boot = mem_disk_peek(disk_.get(), 0, 512);
  const u32 cluster_size = 1U << (boot[108] + boot[109]);
  const u32 root_cluster = get_le32(&boot[96]);
  u32 folder = 0;
  {
    ReaderGuard guard;
    ASSERT_EQ(dir_partition_exfat_init(disk_.get(), &part_, &guard.reader, 0), 0);
    guard.open = true;
    file_entry *root = exfat_read_dir(disk_.get(), &part_, &guard.reader, 0);
    for (file_entry *e = root; e != nullptr; e = e->next)
      if (strcmp(e->name, "子目录") == 0)
        folder = static_cast<u32>(e->inode);
    free_file_list(root);
  }
  ASSERT_NE(folder, 0u);
  const std::vector<u8> good = mem_disk_peek(disk_.get(), cluster_offset(folder), cluster_size);
  for (const u32 named : {root_cluster, folder}) {
    SCOPED_TRACE(named == folder ? "itself" : "the root");
    // The folder's first file becomes a folder at `named`.
    std::vector<u8> bytes = good;
    size_t at = 0;
    while (at + 64 <= bytes.size() && !(bytes[at] == 0x85 && bytes[at + 32] == 0xC0))
      at += 32;
    ASSERT_LE(at + 64, bytes.size());
    put_le16(&bytes[at + 4], 0x10);
    put_le32(&bytes[at + 32 + 20], named);
    mem_disk_poke(disk_.get(), cluster_offset(folder), bytes);

    ReaderGuard guard;
    ASSERT_EQ(dir_partition_exfat_init(disk_.get(), &part_, &guard.reader, 0), 0);
    guard.open = true;
    EXPECT_EQ(free_file_list(exfat_read_dir(disk_.get(), &part_, &guard.reader, folder)), 12);
    const std::map<std::string, walked> tree = walk_tree(disk_.get(), &part_, &guard.reader);
    int hello = 0;
    for (const auto &item : tree)
      hello += item.first.size() >= 10 && item.first.compare(item.first.size() - 10, 10, "/hello.txt") == 0;
    EXPECT_EQ(hello, 1);

    fat_result_list results;
    ScratchDir temp;
    ASSERT_EQ(fat_rebuild_deleted(disk_.get(), &part_, &guard.reader, &results, temp.path().c_str(), 0), 0);
    std::multiset<std::string> names;
    for (const fat_result &r : results.items)
      names.insert(fat_result_path(&r));
    EXPECT_EQ(names, (std::multiset<std::string>{"/deleted.txt", "/删除的文件.txt"}));
  }
}

}  // namespace
