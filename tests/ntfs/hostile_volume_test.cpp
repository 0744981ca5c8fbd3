// The deleted-file scan on small volumes made by mkntfs and ntfscp, files
// deleted through the NTFS library, then a few bytes changed: a boot sector
// that claims more than the partition holds, a run longer than the volume,
// extension records, a name holding a zero unit, an update sequence array
// that cannot fit its record, streams that cannot be written whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/fs/ntfs_device.h"
#include "engine/fs/ntfs_dir.h"
#include "ntfs_helpers.h"
#include "output/copy_failure.h"
#include "ntfs_volume.h"
#include "recover/ntfs_undelete.h"
#include "volume_images.h"

namespace {

enum : u64 { MIB = 1 << 20, CLUSTER = 4096 };

// The rows of one deleted-files scan of an image: name -> (record, size,
// recoverable share).
struct scan_rows {
  int status = -1;
  std::map<std::string, std::vector<u64>> rows;
};

scan_rows scan_image(const std::string &image, u64 partition_size) {
  scan_rows out;
  disk_ptr disk(mem_disk_load(image));
  if (!disk)
    return out;
  partition_rec part = partition_at(0, partition_size);
  part.upart_type = UP_NTFS;
  dir_data reader{};
  ntfs_file_node head{};
  list_init(&head.list);
  out.status = ntfs_deleted_scan(disk.get(), &part, &reader, &head, 0);
  if (out.status != 0)
    return out;
  ntfs_volume *vol = ntfs_reader_volume(&reader);
  for (list_link *l = head.list.next; l != &head.list; l = l->next) {
    const ntfs_file_node *n = list_entry(l, ntfs_file_node, list);
    mft_file_info *info = read_record(vol, n->inode, nullptr);
    const int percent = recoverable_percentage(info, vol);
    free_mft_file_info(info);
    out.rows[ntfs_node_path(n)] = {n->inode, n->size, static_cast<u64>(percent)};
  }
  free_ntfs_node_list(&head);
  reader.close(&reader);
  return out;
}

// Record numbers of the paths, read through the library before deletion.
std::map<std::string, u64> records_of(const std::string &image, const std::vector<std::string> &paths) {
  std::map<std::string, u64> out;
  ntfs_volume *vol = ntfs_mount(image.c_str(), NTFS_MNT_RDONLY);
  if (vol == nullptr)
    return out;
  for (const std::string &p : paths) {
    ntfs_inode *ni = ntfs_pathname_to_inode(vol, nullptr, p.c_str());
    if (ni != nullptr) {
      out[p] = ni->mft_no;
      ntfs_inode_close(ni);
    }
  }
  ntfs_umount(vol, FALSE);
  return out;
}

class NtfsHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("mkntfs") || !have_tool("ntfscp"))
      GTEST_SKIP() << "mkntfs or ntfscp missing";
  }
  // A 4 MiB volume holding the files, those of `deleted` deleted; their
  // records in records_.
  bool make(const std::vector<volume_file> &files, const std::vector<std::string> &deleted) {
    image_ = dir_.file("ntfs.img");
    std::vector<std::string> paths;
    for (const volume_file &f : files)
      paths.push_back("/" + f.path);
    if (!make_ntfs_volume(dir_, image_, 4, files))
      return false;
    records_ = records_of(image_, paths);
    return records_.size() == paths.size() && ntfs_delete_paths(image_, deleted);
  }
  // Opens `reader` on the first 4 MiB of `disk`; its volume, or null.
  ntfs_volume *open(disk_handle *disk, dir_data *reader) {
    partition_ = partition_at(0, 4 * MIB);
    partition_.upart_type = UP_NTFS;
    return dir_partition_ntfs_init(disk, &partition_, reader, 0) == 0 ? ntfs_reader_volume(reader) : nullptr;
  }
  u8 *record(std::vector<u8> &bytes, const std::string &path) {
    return &bytes[mft_record_offset(bytes, records_.at(path))];
  }
  ScratchDir dir_;
  std::string image_;
  std::map<std::string, u64> records_;
  partition_rec partition_{};
};

// A boot sector that claims 2^40 sectors and a deleted record with a run of
// 2^39 clusters: the scan counts only what the partition holds, and lists
// what it lists on the same record at the volume's true size.
TEST_F(NtfsHostile, ClaimBeyondThePartitionScansAsTheTrueSize) {
  ASSERT_TRUE(make({{"long.bin", pattern_bytes(1, 20000)}, {"kept.bin", pattern_bytes(2, 30000)}},
                   {"/long.bin", "/kept.bin"}));
  std::vector<u8> bytes = read_file(image_);
  u8 *rec = record(bytes, "/long.bin");
  const u32 data = mft_attribute_offset(rec, 0x80);
  ASSERT_NE(data, 0u);
  ASSERT_EQ(rec[data + 8], 1) << "the data is not resident";
  const u32 pairs = data + get_le16(rec + data + 32);
  ASSERT_GE(get_le32(rec + data + 4), pairs - data + 8);
  // One run of 2^39 clusters from cluster 64.
  const u8 run[8] = {0x15, 0, 0, 0, 0, 0x80, 0x40, 0};
  memcpy(rec + pairs, run, sizeof(run));
  ASSERT_TRUE(write_file(image_, bytes));
  const scan_rows true_size = scan_image(image_, 4 * MIB);
  ASSERT_EQ(true_size.status, 0);

  put_le32(&bytes[0x28], 0);
  put_le32(&bytes[0x2C], 1u << 8);  // 2^40 sectors
  ASSERT_TRUE(write_file(image_, bytes));
  const scan_rows claimed = scan_image(image_, 4 * MIB);
  ASSERT_EQ(claimed.status, 0);
  EXPECT_EQ(claimed.rows, true_size.rows);
  ASSERT_EQ(claimed.rows.count("./kept.bin"), 1u);
  EXPECT_EQ(claimed.rows.at("./kept.bin")[2], 100u);
  // A run of 2^39 clusters on a 4 MiB volume is nearly all outside it.
  EXPECT_EQ(claimed.rows.count("./long.bin"), 0u);
}

// A $Bitmap that cannot be the volume's map (its run a hole, which reads as
// all free; shorter than the volume; empty; its run past the volume's end)
// is taken as unread, and the runs of the MFT records in use tell which
// clusters are taken: the deleted file is listed as on the sound volume.
TEST_F(NtfsHostile, FalseBitmapIsTakenAsUnread) {
  const auto put64 = [](u8 *at, u64 value) {
    put_le32(at, static_cast<u32>(value));
    put_le32(at + 4, static_cast<u32>(value >> 32));
  };
  ASSERT_TRUE(make({{"a.bin", pattern_bytes(3, 70000)}, {"b.bin", pattern_bytes(4, 9000)}}, {"/a.bin"}));
  const std::vector<u8> sound = read_file(image_);
  const scan_rows healthy = scan_image(image_, 4 * MIB);
  ASSERT_EQ(healthy.status, 0);
  ASSERT_EQ(healthy.rows.count("./a.bin"), 1u);
  ASSERT_EQ(healthy.rows.at("./a.bin")[2], 100u);
  const u64 mft = get_le64(&sound[48]) * get_le16(&sound[11]) * sound[13];
  enum damage { HOLE, SHORT, EMPTY, PAST_THE_END };
  for (damage how : {HOLE, SHORT, EMPTY, PAST_THE_END}) {
    SCOPED_TRACE(how);
    std::vector<u8> bytes = sound;
    u8 *rec = &bytes[mft + 6 * 1024];
    const u32 data = mft_attribute_offset(rec, 0x80);
    ASSERT_NE(data, 0u);
    ASSERT_EQ(rec[data + 8], 1) << "$Bitmap's data is resident";
    const u32 pairs = data + get_le16(rec + data + 32);
    const u32 length_bytes = rec[pairs] & 0x0F;
    const u32 offset_bytes = rec[pairs] >> 4;
    ASSERT_TRUE(length_bytes >= 1 && offset_bytes >= 1);
    if (how == HOLE) {
      rec[pairs] = static_cast<u8>(length_bytes);
      rec[pairs + 1 + length_bytes] = 0;
    } else if (how == SHORT) {
      put64(rec + data + 48, 16);
      put64(rec + data + 56, 16);
    } else if (how == EMPTY) {
      put64(rec + data + 24, ~0ULL);
      for (u32 at : {40u, 48u, 56u})
        put64(rec + data + at, 0);
      rec[pairs] = 0;
    } else {
      for (u32 i = 0; i < offset_bytes; i++)
        rec[pairs + 1 + length_bytes + i] = static_cast<u8>(i + 1 == offset_bytes ? 0x70 : 0);
    }
    ASSERT_TRUE(write_file(image_, bytes));
    const scan_rows damaged = scan_image(image_, 4 * MIB);
    ASSERT_EQ(damaged.status, 0);
    EXPECT_EQ(damaged.rows, healthy.rows);
  }
}

// The free clusters of a range, counted a bitmap piece at a time, match
// the bitmap read bit by bit; clusters the partition does not hold count
// as in use, whatever the boot sector claims.
TEST_F(NtfsHostile, FreeClustersMatchTheBitmapBitByBit) {
  ASSERT_TRUE(make({{"a.bin", pattern_bytes(3, 70000)}, {"b.bin", pattern_bytes(4, 9000)}}, {"/a.bin"}));
  std::vector<u8> bytes = read_file(image_);
  put_le32(&bytes[0x28], 0);
  put_le32(&bytes[0x2C], 1u << 8);
  ASSERT_TRUE(write_file(image_, bytes));
  disk_ptr disk(mem_disk_load(image_));
  ASSERT_TRUE(disk);
  dir_data reader{};
  ntfs_volume *vol = open(disk.get(), &reader);
  ASSERT_NE(vol, nullptr);
  const u64 held = 4 * MIB / vol->cluster_size;
  EXPECT_GT(static_cast<u64>(vol->nr_clusters), held);
  EXPECT_EQ(ntfs_clusters_held(vol), held);

  ntfs_inode *ni = ntfs_inode_open(vol, FILE_Bitmap);
  ASSERT_NE(ni, nullptr);
  ntfs_attr *na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
  ASSERT_NE(na, nullptr);
  std::vector<u8> bitmap(static_cast<size_t>(na->data_size));
  ASSERT_EQ(ntfs_attr_pread(na, 0, na->data_size, bitmap.data()), na->data_size);
  ntfs_attr_close(na);
  ntfs_inode_close(ni);
  const auto naive = [&](u64 first, u64 count) {
    u64 n = 0;
    for (u64 c = first; c < first + count && c < held; c++)
      n += c / 8 < bitmap.size() && (bitmap[c / 8] & (1 << (c % 8))) == 0;
    return n;
  };
  const struct {
    u64 first, count;
  } ranges[] = {{0, held}, {0, 1}, {3, 1}, {1, 7}, {7, 9}, {5, 600}, {17, held - 20}, {held - 5, 100},
                {held, 10}, {held + 10, 1ull << 39}, {8, 0}, {1, 1ull << 62}};
  for (const auto &r : ranges) {
    SCOPED_TRACE(std::to_string(r.first) + "+" + std::to_string(r.count));
    EXPECT_EQ(ntfs_free_clusters(vol, r.first, r.count), naive(r.first, r.count));
    // The census tells the clusters held apart from those the partition
    // does not hold.
    const u64 inside = r.first >= held ? 0 : std::min(r.count, held - r.first);
    const cluster_census census = ntfs_cluster_census(vol, r.first, r.count);
    EXPECT_EQ(census.free, naive(r.first, r.count));
    EXPECT_EQ(census.in_use, inside - census.free);
    EXPECT_EQ(census.unknown, r.count - inside);
  }
  EXPECT_GT(naive(0, held), 0u);
  reader.close(&reader);
}

// A sector of $Bitmap that cannot be read leaves the clusters it tells of
// to the runs of the MFT records in use, as chkdsk rebuilds $Bitmap: the
// census is the readable volume's. The read fails the sector alone, and
// once read, $Bitmap is not asked for again while the reader is open.
TEST_F(NtfsHostile, UnreadBitsOfTheBitmapAreToldByTheRecordsInUse) {
  ASSERT_TRUE(make({{"a.bin", pattern_bytes(3, 70000)}}, {"/a.bin"}));
  cluster_census readable;
  {
    disk_ptr clean(mem_disk_load(image_));
    ASSERT_TRUE(clean);
    dir_data clean_reader{};
    ntfs_volume *clean_vol = open(clean.get(), &clean_reader);
    ASSERT_NE(clean_vol, nullptr);
    readable = ntfs_cluster_census(clean_vol, 0, ntfs_clusters_held(clean_vol) + 3);
    clean_reader.close(&clean_reader);
  }
  ASSERT_GT(readable.in_use, 0u);
  ASSERT_GT(readable.free, 0u);
  disk_ptr disk(fault_disk_wrap(mem_disk_load(image_)));
  ASSERT_TRUE(disk);
  dir_data reader{};
  ntfs_volume *vol = open(disk.get(), &reader);
  ASSERT_NE(vol, nullptr);
  const u64 held = ntfs_clusters_held(vol);
  ntfs_inode *ni = ntfs_inode_open(vol, FILE_Bitmap);
  ASSERT_NE(ni, nullptr);
  ntfs_attr *na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
  ASSERT_NE(na, nullptr);
  ASSERT_EQ(ntfs_attr_map_whole_runlist(na), 0);
  const u64 bitmap = static_cast<u64>(na->rl[0].lcn) * vol->cluster_size;
  ntfs_attr_close(na);
  ntfs_inode_close(ni);
  // 4 MiB of 4 KiB clusters: one sector of $Bitmap tells of them all.
  ASSERT_LE(held, 512u * 8);
  disk_double_faults(disk.get()).fail_reads(bitmap, 512);
  disk_double_io(disk.get()).clear();
  for (int round = 0; round < 2; round++) {
    const cluster_census census = ntfs_cluster_census(vol, 0, held + 3);
    EXPECT_EQ(census.free, readable.free);
    EXPECT_EQ(census.in_use, readable.in_use);
    EXPECT_EQ(census.unknown, 3u);
  }
  // The byte that marks the $MFT's cluster (is $Bitmap the volume's?), the
  // piece, then the sector alone; nothing after.
  const std::vector<io_call> &reads = disk_double_io(disk.get()).reads;
  EXPECT_EQ(std::count_if(reads.begin(), reads.end(),
                          [&](const io_call &r) { return r.offset < bitmap + 512 && bitmap < r.offset + r.count; }),
            3);
  reader.close(&reader);
}

// Extension records hold attributes of their base file: the scan lists no
// row of their own for them; every row is one of the two deleted files'
// base records.
TEST_F(NtfsHostile, ExtensionRecordsAreNoFilesOfTheirOwn) {
  ASSERT_TRUE(make({{"many.txt", pattern_bytes(5, 100)}, {"plain.bin", pattern_bytes(6, 9000)}}, {}));
  // Streams enough that the record overflows into extension records.
  ntfs_volume *vol = ntfs_mount(image_.c_str(), static_cast<ntfs_mount_flags>(0));
  ASSERT_NE(vol, nullptr);
  ntfs_inode *ni = ntfs_pathname_to_inode(vol, nullptr, "/many.txt");
  ASSERT_NE(ni, nullptr);
  for (int i = 0; i < 24; i++) {
    ntfschar *uname = nullptr;
    const int len = ntfs_mbstoucs(("stream" + std::to_string(i)).c_str(), &uname);
    ASSERT_GT(len, 0);
    const std::vector<u8> value = pattern_bytes(100 + i, 120);
    EXPECT_EQ(ntfs_attr_add(ni, AT_DATA, uname, static_cast<u8>(len), value.data(), value.size()), 0);
    free(uname);
  }
  const bool listed = NInoAttrList(ni);
  ntfs_inode_close(ni);
  ntfs_umount(vol, FALSE);
  ASSERT_TRUE(listed) << "the file has no attribute list";
  ASSERT_TRUE(ntfs_delete_paths(image_, {"/many.txt", "/plain.bin"}));

  const scan_rows scan = scan_image(image_, 4 * MIB);
  ASSERT_EQ(scan.status, 0);
  EXPECT_EQ(scan.rows.count("./plain.bin"), 1u);
  int many = 0;
  for (const auto &row : scan.rows) {
    const u64 at = row.second[0];
    EXPECT_TRUE(at == records_.at("/many.txt") || at == records_.at("/plain.bin")) << row.first;
    many += at == records_.at("/many.txt");
  }
  EXPECT_GE(many, 1);
}

// A name whose second unit is zero keeps its whole length; a record whose
// update sequence array cannot fit it is refused, as bytes and through the
// scan.
TEST_F(NtfsHostile, RecordsReadAsTheFormatSays) {
  ASSERT_TRUE(make({{"name.bin", pattern_bytes(7, 9000)}, {"usa.bin", pattern_bytes(8, 9000)}},
                   {"/name.bin", "/usa.bin"}));
  std::vector<u8> bytes = read_file(image_);
  u8 *named = record(bytes, "/name.bin");
  const u32 name = mft_attribute_offset(named, 0x30);
  ASSERT_NE(name, 0u);
  u8 *value = named + name + get_le16(named + name + 20);
  ASSERT_EQ(value[64], 8);  // units
  put_le16(value + 66 + 2, 0);
  put_le16(record(bytes, "/usa.bin") + 6, 0xFFFF);
  ASSERT_TRUE(write_file(image_, bytes));

  const scan_rows scan = scan_image(image_, 4 * MIB);
  ASSERT_EQ(scan.status, 0);
  EXPECT_EQ(scan.rows.count("./n?me.bin"), 1u);
  for (const auto &row : scan.rows)
    EXPECT_EQ(row.second[0] == records_.at("/usa.bin"), false) << row.first;

  // The parser refuses the record as bytes, its array fixed or not.
  std::vector<u8> raw(record(bytes, "/usa.bin"), record(bytes, "/usa.bin") + 1024);
  EXPECT_EQ(mft_info_from_bytes(nullptr, 70, raw.data(), 1024, CLUSTER, nullptr), nullptr);
  put_le16(&raw[6], 3);
  mft_file_info *info = mft_info_from_bytes(nullptr, 70, raw.data(), 1024, CLUSTER, nullptr);
  EXPECT_NE(info, nullptr);
  free_mft_file_info(info);
}

// Offset in the record of its $DATA attribute, the named one or the
// unnamed one; 0 when there is none.
u32 data_attribute(const u8 *rec, bool named) {
  for (u32 at = get_le16(rec + 0x14); at + 24 <= 1024 && get_le32(rec + at) != 0xFFFFFFFF;
       at += get_le32(rec + at + 4)) {
    if (get_le32(rec + at + 4) < 24)
      return 0;
    if (get_le32(rec + at) == 0x80 && (rec[at + 9] != 0) == named)
      return at;
  }
  return 0;
}

// Replaces the mapping pairs of the non-resident attribute at `attr`, the
// record's last, growing it; false when it is not the last or the room
// before the first sector's fix-up bytes runs out.
bool replace_pairs(u8 *rec, u32 attr, const std::vector<u8> &pairs) {
  const u32 pairs_at = get_le16(rec + attr + 32);
  const u32 length = (pairs_at + static_cast<u32>(pairs.size()) + 1 + 7) & ~7u;
  const u32 end = attr + length;
  if (get_le32(rec + attr + get_le32(rec + attr + 4)) != 0xFFFFFFFF || end + 8 > 510)
    return false;
  memset(rec + attr + pairs_at, 0, length - pairs_at);
  memcpy(rec + attr + pairs_at, pairs.data(), pairs.size());
  put_le32(rec + attr + 4, length);
  put_le32(rec + end, 0xFFFFFFFF);
  put_le32(rec + end + 4, 0);
  put_le32(rec + 0x18, end + 8);
  return true;
}

// Sets a non-resident attribute's allocated, data and initialized sizes
// (each when not ~0).
void set_sizes(u8 *rec, u32 attr, u64 allocated, u64 data, u64 initialized) {
  const u64 sizes[3] = {allocated, data, initialized};
  for (int i = 0; i < 3; i++) {
    if (sizes[i] == ~0ull)
      continue;
    put_le32(rec + attr + 40 + 8 * i, static_cast<u32>(sizes[i]));
    put_le32(rec + attr + 44 + 8 * i, static_cast<u32>(sizes[i] >> 32));
  }
}

// A deleted stream is written whole or counted failed: a run list that
// ends before the data size, one that cannot be decoded, a size past any
// NTFS file's and runs that keep more clusters than the volume holds fail
// their row as a read error before anything is written; no file is left
// and the row is not counted as written, while the other ticked rows of
// its record still come out. Each row is listed with the size its record
// claims.
TEST_F(NtfsHostile, BrokenStreamsFailWholeAndLeaveNothing) {
  image_ = dir_.file("ntfs.img");
  const std::vector<u8> big = pattern_bytes(9, 300000), main_text = {'m', 'a', 'i', 'n', '\n'};
  const std::vector<u8> stream = pattern_bytes(10, 9000);
  ASSERT_TRUE(make_ntfs_volume(dir_, image_, 4, {{"big.bin", big}, {"two.txt", main_text}}));
  ASSERT_TRUE(write_file(dir_.file("stream"), stream));
  ASSERT_TRUE(run_quiet("ntfscp -N big " + shell_quote(image_) + " " + shell_quote(dir_.file("stream")) + " two.txt"));
  records_ = records_of(image_, {"/big.bin", "/two.txt"});
  ASSERT_EQ(records_.size(), 2u);
  ASSERT_TRUE(ntfs_delete_paths(image_, {"/big.bin", "/two.txt"}));
  const std::vector<u8> pristine = read_file(image_);

  // Runs that lie inside the volume but overlap, keeping more clusters
  // than it has: big.bin's first run again and again, each moved by 0.
  const auto overlapping = [](u8 *rec, u32 attr) {
    const u8 *pairs = rec + attr + get_le16(rec + attr + 32);
    const u32 length_bytes = pairs[0] & 15, offset_bytes = pairs[0] >> 4;
    u64 clusters = 0;
    for (u32 i = 0; i < length_bytes; i++)
      clusters |= static_cast<u64>(pairs[1 + i]) << (8 * i);
    std::vector<u8> list(pairs, pairs + 1 + length_bytes + offset_bytes);
    const u64 copies = 4 * MIB / CLUSTER / clusters + 1;
    for (u64 i = 1; i < copies; i++) {
      list.push_back(static_cast<u8>(0x10 | length_bytes));
      list.insert(list.end(), pairs + 1, pairs + 1 + length_bytes);
      list.push_back(0);
    }
    set_sizes(rec, attr, copies * clusters * CLUSTER, copies * clusters * CLUSTER, copies * clusters * CLUSTER);
    return clusters == 74 && replace_pairs(rec, attr, list);
  };
  // 300000 bytes take 74 clusters.
  const u64 overlapping_size = (4 * MIB / CLUSTER / 74 + 1) * 74 * CLUSTER;
  struct Case {
    const char *name;
    const char *path;  // the file whose record changes
    bool named;        // its named stream changes, else its unnamed one
    std::function<bool(u8 *rec, u32 attr)> change;
    std::set<std::string> ticked;
    const char *sized;  // a ticked row and the size it is listed with
    u64 size;
    std::map<std::string, std::vector<u8>> written;
  } cases[] = {
      {"untouched", "/big.bin", false, [](u8 *, u32) { return true; }, {"./big.bin"}, "./big.bin", 300000,
       {{"/big.bin", big}}},
      {"run_list_short", "/big.bin", false,
       [](u8 *rec, u32 attr) {
         set_sizes(rec, attr, ~0ull, 1000000, 1000000);
         return true;
       },
       {"./big.bin"}, "./big.bin", 1000000, {}},
      {"size_past_any_file", "/big.bin", false,
       [](u8 *rec, u32 attr) {
         set_sizes(rec, attr, ~0ull, 1ull << 60, 1ull << 60);
         return true;
       },
       {"./big.bin"}, "./big.bin", 1ull << 60, {}},
      {"runs_beyond_volume", "/big.bin", false, overlapping, {"./big.bin"}, "./big.bin", overlapping_size, {}},
      {"pairs_past_attribute", "/two.txt", true,
       [](u8 *rec, u32 attr) {
         put_le16(rec + attr + 32, static_cast<u16>(get_le32(rec + attr + 4) + 8));
         return true;
       },
       {"./two.txt:big"}, "./two.txt:big", 9000, {}},
      {"pairs_past_attribute_beside_a_good_stream", "/two.txt", true,
       [](u8 *rec, u32 attr) {
         put_le16(rec + attr + 32, static_cast<u16>(get_le32(rec + attr + 4) + 8));
         return true;
       },
       {"./two.txt", "./two.txt:big"}, "./two.txt", 5, {{"/two.txt", main_text}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> bytes = pristine;
    u8 *rec = record(bytes, c.path);
    const u32 attr = data_attribute(rec, c.named);
    ASSERT_NE(attr, 0u);
    ASSERT_EQ(rec[attr + 8], 1) << "the stream is resident";
    ASSERT_TRUE(c.change(rec, attr));
    disk_ptr disk(mem_disk_new(bytes));
    partition_rec part = partition_at(0, bytes.size());
    part.upart_type = UP_NTFS;
    dir_data reader{};
    ntfs_file_node head{};
    list_init(&head.list);
    ASSERT_EQ(ntfs_deleted_scan(disk.get(), &part, &reader, &head, 0), 0);
    std::set<std::string> listed;
    for (ntfs_file_node *node = ntfs_list_first(&head); node != nullptr; node = ntfs_list_next(&head, node)) {
      const std::string name = ntfs_node_path(node);
      listed.insert(name);
      ntfs_node_select(node, c.ticked.count(name) != 0);
      if (name == c.sized) {
        EXPECT_EQ(ntfs_node_size(node), c.size);
      }
    }
    for (const std::string &row : c.ticked)
      EXPECT_EQ(listed.count(row), 1u) << row;
    ScratchDir out;
    copy_tally tally = {};
    const int copied = ntfs_copy_selected_deleted(&head, &reader, out.path().c_str(), &tally);
    const int failed = static_cast<int>(c.ticked.size() - c.written.size());
    EXPECT_EQ(copied, static_cast<int>(c.written.size()));
    EXPECT_EQ(tally.failed[COPY_FAILED_READ], failed);
    EXPECT_EQ(copy_tally_total(&tally), failed);
    std::map<std::string, std::vector<u8>> files;
    const std::string listing = pipe_output("cd " + shell_quote(out.path()) + " && find . -type f | sort");
    for (size_t at = 0; at < listing.size();) {
      const size_t end = listing.find('\n', at);
      const std::string path = listing.substr(at + 1, end - at - 1);
      files[path] = read_file(out.path() + path);
      at = end + 1;
    }
    EXPECT_EQ(files, c.written);
    free_ntfs_node_list(&head);
    reader.close(&reader);
  }
}

}  // namespace
