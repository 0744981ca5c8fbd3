// The deleted-file scan and undelete on an image whose files were deleted
// through the NTFS library, checked against the independent undelete tool.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "file_size_limit.h"
#include "output/copy_failure.h"
#include "engine/fs/ntfs_device.h"
#include "engine/fs/ntfs_dir.h"
#include "recover/ntfs_undelete.h"
#include "log_capture.h"
#include "ntfs_helpers.h"

namespace {


// Record -> percentage as the independent tool lists them.
std::map<u64, int> tool_percentages(const std::string &image) {
  std::map<u64, int> out;
  std::string cmd = "ntfsundelete -s " + image + " 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr)
    return out;
  char line[512];
  while (fgets(line, sizeof(line), p) != nullptr) {
    unsigned long long record;
    char flags[16];
    int percent;
    if (sscanf(line, "%llu %15s %d%%", &record, flags, &percent) == 3)
      out[record] = percent;
  }
  pclose(p);
  return out;
}

class NtfsUndelete : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ntfs_image().ok)
      GTEST_SKIP() << ntfs_image().why;
    image_ = dir_.file("deleted.img");
    ASSERT_TRUE(make_deleted_image(image_));
  }
  ScratchDir dir_;
  std::string image_;
};

TEST_F(NtfsUndelete, ScanListsDeletedFilesWithPathsAndPercentages) {
  gFoundCount = 0;
  deleted_scan scan(image_);
  ASSERT_EQ(scan.status, 0);
  std::map<std::string, ntfs_file_node *> nodes = scan.nodes();
  std::set<std::string> names;
  for (const auto &n : nodes)
    names.insert(n.first);
  // The compressed file is listed as any other; the recycled pair is
  // listed under its former folder.
  for (const char *want : {"./hello.txt", "./big.bin", "/docs/sub/deep.bin", "./中文名.txt", "./ads.txt",
                           "./ads.txt:Zone.Identifier", "./ads.txt:big", "./sparse.bin", "/Users/me/报告.bin",
                           "/../../../evil.bin", "/comp/text.txt"})
    EXPECT_EQ(names.count(want), 1u) << want;
  // Every node is counted as found except those no list shows: the zone
  // stream and the recycle bin's two records.
  for (const char *hidden : {"./ads.txt:Zone.Identifier", "/$RECYCLE.BIN/S-1-5-21/$IAB12CD.bin",
                             "/$RECYCLE.BIN/S-1-5-21/$IEV1L00.bin"})
    EXPECT_EQ(nodes.count(hidden), 1u) << hidden;
  EXPECT_EQ(static_cast<size_t>(gFoundCount.load()), nodes.size() - 3);
  EXPECT_EQ(gProgressDone.load(), gProgressTotal.load());
  EXPECT_EQ(nodes["./big.bin"]->size, 300000u);
  EXPECT_EQ(nodes["./big.bin"]->inode, ntfs_image().records.at("/big.bin"));
  EXPECT_EQ(nodes["./big.bin"]->status, static_cast<u32>(FILE_STATUS_DELETED));

  std::map<u64, int> tool = tool_percentages(image_);
  ASSERT_FALSE(tool.empty());
  ntfs_volume *vol = ntfs_reader_volume(&scan.reader);
  for (const auto &n : nodes) {
    SCOPED_TRACE(n.first);
    // The independent tool gives compressed files no share.
    if (n.first == "/comp/text.txt")
      continue;
    mft_file_info *info = read_record(vol, n.second->inode, nullptr);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(tool.count(n.second->inode), 1u);
    EXPECT_EQ(recoverable_percentage(info, vol), tool[n.second->inode]);
    free_mft_file_info(info);
  }
}

TEST_F(NtfsUndelete, UndeleteWritesStreamsBitExactInsideTheTarget) {
  deleted_scan scan(image_);
  ASSERT_EQ(scan.status, 0);
  ntfs_list_toggle_all(&scan.head);
  ScratchDir out;
  std::string target = out.file("out");
  gProgressDone = 0;
  int count = ntfs_list_count(&scan.head, 1);
  EXPECT_EQ(ntfs_copy_selected_deleted(&scan.head, &scan.reader, target.c_str()), count);
  EXPECT_EQ(gProgressDone.load(), static_cast<u64>(count));
  const std::string &src = ntfs_image().src;
  std::vector<u8> sparse(100 * 4096, 0), tail = read_file(src + "/sparse.tail");
  sparse.insert(sparse.end(), tail.begin(), tail.end());
  struct {
    const char *written;
    std::vector<u8> original;
  } cases[] = {{"/hello.txt", read_file(src + "/hello.txt")},
               {"/big.bin", read_file(src + "/big.bin")},
               {"/docs/sub/deep.bin", read_file(src + "/docs/sub/deep.bin")},
               {"/中文名.txt", read_file(src + "/中文名.txt")},
               {"/ads.txt:big", read_file(src + "/ads.big")},
               {"/ads.txt:Zone.Identifier", read_file(src + "/ads.zone")},
               {"/sparse.bin", sparse},
               {"/Users/me/报告.bin", read_file(src + "/recycle/report.bin")},
               {"/_/_/evil.bin", read_file(src + "/recycle/evil.bin")},
               {"/comp/text.txt", read_file(src + "/comp/text.txt")}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.written);
    ASSERT_FALSE(c.original.empty());
    EXPECT_EQ(read_file(target + c.written), c.original);
  }
  // The recycled name that climbs is kept inside the target.
  EXPECT_TRUE(read_file(out.file("evil.bin")).empty());
  EXPECT_TRUE(read_file(out.path() + "/../evil.bin").empty());

  // A second recovery into the same folder neither extends nor replaces.
  EXPECT_EQ(ntfs_copy_selected_deleted(&scan.head, &scan.reader, target.c_str()), count);
  EXPECT_EQ(read_file(target + "/big.bin"), read_file(src + "/big.bin"));
  EXPECT_EQ(read_file(target + "/big (1).bin"), read_file(src + "/big.bin"));
}

// Each ticked row of a record with named streams is written once: the
// host and each stream, never a numbered second copy, and an unticked
// stream (the zone information the results page hides) not at all.
TEST_F(NtfsUndelete, EveryTickedStreamIsWrittenOnce) {
  deleted_scan scan(image_);
  ASSERT_EQ(scan.status, 0);
  std::map<std::string, ntfs_file_node *> nodes = scan.nodes();
  const std::string &src = ntfs_image().src;
  struct {
    std::set<std::string> ticked;
    std::map<std::string, std::vector<u8>> written;
  } cases[] = {
      {{"./ads.txt", "./ads.txt:big", "./hello.txt"},
       {{"/ads.txt", read_file(src + "/ads.txt")},
        {"/ads.txt:big", read_file(src + "/ads.big")},
        {"/hello.txt", read_file(src + "/hello.txt")}}},
      {{"./ads.txt:Zone.Identifier"}, {{"/ads.txt:Zone.Identifier", read_file(src + "/ads.zone")}}},
      {{"./ads.txt:big", "./ads.txt:Zone.Identifier"},
       {{"/ads.txt:big", read_file(src + "/ads.big")},
        {"/ads.txt:Zone.Identifier", read_file(src + "/ads.zone")}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(*c.ticked.begin());
    for (auto &n : nodes)
      n.second->status = c.ticked.count(n.first) ? FILE_STATUS_SELECTED : 0u;
    ScratchDir out;
    EXPECT_EQ(ntfs_copy_selected_deleted(&scan.head, &scan.reader, out.path().c_str()),
              static_cast<int>(c.ticked.size()));
    std::map<std::string, std::vector<u8>> written;
    const std::string listing = pipe_output("cd " + shell_quote(out.path()) + " && find . -type f | sort");
    size_t at = 0;
    while (at < listing.size()) {
      const size_t end = listing.find('\n', at);
      const std::string path = listing.substr(at + 1, end - at - 1);
      written[path] = read_file(out.path() + path);
      at = end + 1;
    }
    EXPECT_EQ(written, c.written);
  }
}

// Streams the system refuses to write whole (past a file-size limit) leave
// no partial file and are counted as refused writes; the others come out.
TEST_F(NtfsUndelete, RefusedWritesLeaveNothingAndAreCounted) {
  deleted_scan scan(image_);
  ASSERT_EQ(scan.status, 0);
  ntfs_list_toggle_all(&scan.head);
  const int count = ntfs_list_count(&scan.head, 1);
  ScratchDir out;
  const std::string target = out.file("out");
  copy_tally tally = {};
  const u64 limit = 100000;
  int copied;
  {
    FileSizeLimit small(limit);
    ASSERT_TRUE(small.ok());
    copied = ntfs_copy_selected_deleted(&scan.head, &scan.reader, target.c_str(), &tally);
  }
  EXPECT_GT(copied, 0);
  EXPECT_GE(tally.failed[COPY_FAILED_WRITE], 1) << "big.bin is larger than the limit";
  EXPECT_EQ(copied + copy_tally_total(&tally), count);
  EXPECT_EQ(copy_tally_total(&tally), tally.failed[COPY_FAILED_WRITE]);
  EXPECT_FALSE(file_size_of(target + "/big.bin") > 0) << "the partial file stayed";
  const std::string listing =
      pipe_output("find " + shell_quote(target) + " -type f -size +" + std::to_string(limit - 1) + "c");
  EXPECT_EQ(listing, "") << "files at the limit were kept";
  EXPECT_EQ(read_file(target + "/hello.txt"), read_file(ntfs_image().src + "/hello.txt"));
}

TEST_F(NtfsUndelete, RefusesRecordsInUseAndUnknownRecords) {
  deleted_scan scan(image_);
  ASSERT_EQ(scan.status, 0);
  ntfs_volume *vol = ntfs_reader_volume(&scan.reader);
  ScratchDir out;
  EXPECT_EQ(undelete_inode(vol, ntfs_image().records.at("/docs"), nullptr, out.path().c_str()), -2);
  EXPECT_EQ(undelete_inode(vol, 1ull << 40, nullptr, out.path().c_str()), -2);
}

// docs/sub's parent is docs; pointing docs back at sub makes a loop that
// the path walk must leave.
TEST_F(NtfsUndelete, ParentLoopEndsThePath) {
  std::vector<u8> bytes = read_file(image_);
  u64 docs = ntfs_image().records.at("/docs");
  u64 sub = ntfs_image().records.at("/docs/sub");
  u64 at = mft_record_offset(bytes, docs);
  ASSERT_LT(at + 1024, bytes.size());
  u8 *rec = &bytes[at];
  u32 off = get_le16(rec + 0x14);
  bool patched = false;
  while (off + 24 < 1024 && get_le32(rec + off) != 0xFFFFFFFF) {
    if (get_le32(rec + off) == 0x30) {
      u8 *value = rec + off + get_le16(rec + off + 20);
      u64 ref = sub | (get_le64(value) & 0xFFFF000000000000ull);
      put_le32(value, static_cast<u32>(ref));
      put_le32(value + 4, static_cast<u32>(ref >> 32));
      patched = true;
    }
    off += get_le32(rec + off + 4);
  }
  ASSERT_TRUE(patched);
  ASSERT_TRUE(write_file(image_, bytes));
  deleted_scan scan(image_);
  ASSERT_EQ(scan.status, 0);
  std::set<std::string> deep;
  for (const auto &n : scan.nodes())
    if (n.first.find("deep.bin") != std::string::npos)
      deep.insert(n.first);
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_LT(deep.begin()->size(), 64u) << *deep.begin();
}

// Replaces the mapping pairs of the $DATA attribute, the last attribute of
// big.bin's record, growing it; false when the room before the first
// sector's fix-up bytes runs out.
bool set_pairs(u8 *rec, const std::vector<u8> &pairs) {
  u32 data = mft_attribute_offset(rec, 0x80);
  u32 length = (64 + static_cast<u32>(pairs.size()) + 1 + 7) & ~7u;
  u32 end = data + length;
  if (data == 0 || get_le32(rec + data + get_le32(rec + data + 4)) != 0xFFFFFFFF || end + 8 > 510)
    return false;
  memset(rec + data + 64, 0, length - 64);
  memcpy(rec + data + 64, pairs.data(), pairs.size());
  put_le32(rec + data + 4, length);
  put_le32(rec + end, 0xFFFFFFFF);
  put_le32(rec + end + 4, 0);
  put_le32(rec + 0x18, end + 8);
  return true;
}

void put_u64(u8 *p, u64 v) {
  put_le32(p, static_cast<u32>(v));
  put_le32(p + 4, static_cast<u32>(v >> 32));
}

// Mutations of big.bin's deleted record (74 clusters of 4096 bytes at
// cluster 0x2200, 300000 bytes of data, on a volume of 16383 clusters), each
// recovered by undelete_inode and compared with what the record allows.
TEST_F(NtfsUndelete, MutatedRecordsStayInsideTheirDataSize) {
  const u64 cluster = 4096, gib = 1ull << 30;
  const std::vector<u8> big = read_file(ntfs_image().src + "/big.bin");
  ASSERT_EQ(big.size(), 300000u);
  auto zeros_then_big = [&](size_t zeros) {
    std::vector<u8> v(zeros, 0);
    v.insert(v.end(), big.begin(), big.begin() + static_cast<long>(big.size() - zeros));
    return v;
  };
  // Mapping pairs: a hole of 2^40 clusters; ten clusters of hole, then the
  // real run; the real run moved to the volume's end; one cluster at 2^62
  // before the real run.
  const std::vector<u8> huge_hole = {0x06, 0, 0, 0, 0, 0, 1};
  const std::vector<u8> hole_then_data = {0x01, 10, 0x21, 0x4a, 0x00, 0x22};
  const std::vector<u8> at_volume_end = {0x31, 0x4a, 0xf0, 0x3f, 0x00};
  const std::vector<u8> far_away = {0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x40,
                                    0x81, 0x4a, 0x00, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc0};
  struct Case {
    const char *name;
    std::function<bool(u8 *rec)> mutate;
    int result;
    std::vector<u8> expected;  // when recovered
    const char *log;           // a line the recovery must log
  } cases[] = {
      {"huge_hole", [&](u8 *rec) { return set_pairs(rec, huge_hole); }, 0, std::vector<u8>(big.size(), 0),
       "File has a sparse section."},
      {"huge_hole_gib_data",
       [&](u8 *rec) {
         u32 a = mft_attribute_offset(rec, 0x80);
         put_u64(rec + a + 40, gib);
         put_u64(rec + a + 48, gib);
         put_u64(rec + a + 56, gib);
         return set_pairs(rec, huge_hole);
       },
       0, {}, "File has a sparse section."},
      {"hole_then_data", [&](u8 *rec) { return set_pairs(rec, hole_then_data); }, 0, zeros_then_big(10 * cluster),
       "File has a sparse section."},
      {"unmapped_start",
       [&](u8 *rec) {
         put_u64(rec + mft_attribute_offset(rec, 0x80) + 16, 3);
         return true;
       },
       0, zeros_then_big(3 * cluster), "Missing segment at beginning, 3 clusters."},
      {"unmapped_tail",
       [&](u8 *rec) {
         put_u64(rec + mft_attribute_offset(rec, 0x80) + 40, 100 * cluster);
         return true;
       },
       0, big, "Missing segment at end, 26 clusters."},
      {"data_size_below_runs",
       [&](u8 *rec) {
         put_u64(rec + mft_attribute_offset(rec, 0x80) + 48, 5000);
         return true;
       },
       0, std::vector<u8>(big.begin(), big.begin() + 5000), "Truncation not performed"},
      {"run_past_volume_end", [&](u8 *rec) { return set_pairs(rec, at_volume_end); }, -2, {}, "Read failed"},
      {"run_far_past_volume", [&](u8 *rec) { return set_pairs(rec, far_away); }, -2, {}, "Read failed"},
      {"time_stamps_at_limits",
       [&](u8 *rec) {
         const u8 *si = rec + mft_attribute_offset(rec, 0x10);
         u8 *standard_times = const_cast<u8 *>(si) + get_le16(si + 20);
         u8 *fn = rec + mft_attribute_offset(rec, 0x30);
         u8 *name_times = fn + get_le16(fn + 20);
         for (int i = 0; i < 4; i++) {
           put_u64(standard_times + 8 * i, i % 2 == 0 ? 0x8000000000000000ull : 0xFFFFFFFFFFFFFFFFull);
           put_u64(name_times + 8 + 8 * i, i % 2 == 0 ? 0x7FFFFFFFFFFFFFFFull : 0x8000000000000001ull);
         }
         return true;
       },
       0, big, nullptr},
  };
  const u64 record = ntfs_image().records.at("/big.bin");
  const std::vector<u8> image = read_file(image_);
  const u64 at = mft_record_offset(image, record);
  ASSERT_LT(at + 1024, image.size());
  FILE *file = fopen(image_.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> bytes(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + 1024));
    ASSERT_TRUE(c.mutate(bytes.data()));
    ASSERT_EQ(fseeko(file, static_cast<off_t>(at), SEEK_SET), 0);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(fflush(file), 0);
    ntfs_volume *vol = ntfs_mount(image_.c_str(), NTFS_MNT_RDONLY);
    ASSERT_NE(vol, nullptr);
    ScratchDir out;
    int result;
    std::string log_text;
    {
      LogCapture log(~0);
      result = undelete_inode(vol, record, nullptr, out.path().c_str());
      log_text = log.text();
    }
    ntfs_umount(vol, FALSE);
    EXPECT_EQ(result, c.result);
    if (c.log != nullptr) {
      EXPECT_NE(log_text.find(c.log), std::string::npos) << log_text;
    }
    // With or without a parent path (the stamps at the limits break the
    // walk) the root's file lands in the target itself.
    const std::string written = out.path() + "/big.bin";
    struct stat st;
    if (c.result != 0) {
      EXPECT_NE(stat(written.c_str(), &st), 0) << "a failed recovery leaves no file";
      continue;
    }
    ASSERT_EQ(stat(written.c_str(), &st), 0);
    if (c.expected.empty()) {
      // A gibibyte of hole: the size the record gives, no blocks behind it.
      EXPECT_EQ(static_cast<u64>(st.st_size), gib);
      EXPECT_LT(static_cast<u64>(st.st_blocks) * 512, 1ull << 20);
    } else {
      EXPECT_EQ(read_file(written), c.expected);
      EXPECT_LE(static_cast<u64>(st.st_blocks) * 512, big.size() + 2 * cluster);
    }
  }
  fclose(file);
}

TEST(NtfsRecord, RefusesMalformedRecords) {
  std::vector<u8> rec(1024, 0);
  memcpy(rec.data(), "FILE", 4);
  put_le16(&rec[0x14], 56);
  put_le16(&rec[0x16], 0);
  // A $DATA attribute whose length runs past the record.
  put_le32(&rec[56], 0x80);
  put_le32(&rec[60], 4000);
  mft_file_info *info = mft_info_from_bytes(nullptr, 70, rec.data(), 1024, 4096, nullptr);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->data, nullptr);
  free_mft_file_info(info);
  // Not a record at all.
  rec[0] = 'B';
  EXPECT_EQ(mft_info_from_bytes(nullptr, 70, rec.data(), 1024, 4096, nullptr), nullptr);
}

}  // namespace
