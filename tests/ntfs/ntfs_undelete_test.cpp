// The deleted-file scan and undelete on an image whose files were deleted
// through the NTFS library, checked against the independent undelete tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "file_size_limit.h"
#include "jobs/copy_failure.h"
#include "jobs/ntfs_device.h"
#include "jobs/ntfs_dir.h"
#include "jobs/ntfs_undelete.h"
#include "jobs/shared_state.h"
#include "ntfs_helpers.h"

namespace {

struct scan_result {
  disk_ptr disk;
  partition_rec part;
  dir_data reader{};
  ntfs_file_node head{};
  int status = -1;

  explicit scan_result(const std::string &path) : disk(file_disk_open(path.c_str(), 0, 0, 0)) {
    list_init(&head.list);
    part = partition_at(0, file_size_of(path));
    if (disk)
      status = ntfs_deleted_scan(disk.get(), &part, &reader, &head, 0);
  }
  ~scan_result() {
    free_ntfs_node_list(&head);
    if (status == 0)
      reader.close(&reader);
  }
  std::map<std::string, ntfs_file_node *> nodes() {
    std::map<std::string, ntfs_file_node *> out;
    for (list_link *l = head.list.next; l != &head.list; l = l->next) {
      ntfs_file_node *n = list_entry(l, ntfs_file_node, list);
      out[n->name] = n;
    }
    return out;
  }
};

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
  scan_result scan(image_);
  ASSERT_EQ(scan.status, 0);
  std::map<std::string, ntfs_file_node *> nodes = scan.nodes();
  std::set<std::string> names;
  for (const auto &n : nodes)
    names.insert(n.first);
  // Compressed streams are not recoverable and give no node; the recycled
  // pair is listed under its former folder.
  for (const char *want : {"./hello.txt", "./big.bin", "/docs/sub/deep.bin", "./中文名.txt", "./ads.txt",
                           "./ads.txt:Zone.Identifier", "./ads.txt:big", "./sparse.bin", ":/Users/me/报告.bin",
                           ":/../../../evil.bin"})
    EXPECT_EQ(names.count(want), 1u) << want;
  EXPECT_EQ(names.count("/comp/text.txt"), 0u);
  EXPECT_EQ(static_cast<size_t>(gFoundCount.load()), nodes.size());
  EXPECT_EQ(gProgressDone.load(), gProgressTotal.load());
  EXPECT_EQ(nodes["./big.bin"]->size, 300000u);
  EXPECT_EQ(nodes["./big.bin"]->inode, ntfs_image().records.at("/big.bin"));
  EXPECT_EQ(nodes["./big.bin"]->status, static_cast<u32>(FILE_STATUS_DELETED));

  std::map<u64, int> tool = tool_percentages(image_);
  ASSERT_FALSE(tool.empty());
  ntfs_volume *vol = ntfs_reader_volume(&scan.reader);
  for (const auto &n : nodes) {
    SCOPED_TRACE(n.first);
    mft_file_info *info = read_record(vol, n.second->inode, nullptr);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(tool.count(n.second->inode), 1u);
    EXPECT_EQ(recoverable_percentage(info, vol), tool[n.second->inode]);
    free_mft_file_info(info);
  }
}

TEST_F(NtfsUndelete, UndeleteWritesStreamsBitExactInsideTheTarget) {
  scan_result scan(image_);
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
  } cases[] = {{"/_/hello.txt", read_file(src + "/hello.txt")},
               {"/_/big.bin", read_file(src + "/big.bin")},
               {"/docs/sub/deep.bin", read_file(src + "/docs/sub/deep.bin")},
               {"/_/中文名.txt", read_file(src + "/中文名.txt")},
               {"/_/ads.txt:big", read_file(src + "/ads.big")},
               {"/_/ads.txt:Zone.Identifier", read_file(src + "/ads.zone")},
               {"/_/sparse.bin", sparse},
               {"/_/Users/me/报告.bin", read_file(src + "/recycle/report.bin")},
               {"/_/_/_/evil.bin", read_file(src + "/recycle/evil.bin")}};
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
  EXPECT_EQ(read_file(target + "/_/big.bin"), read_file(src + "/big.bin"));
  EXPECT_EQ(read_file(target + "/_/big (1).bin"), read_file(src + "/big.bin"));
}

// Each ticked row of a record with named streams is written once: the
// host and each stream, never a numbered second copy, and an unticked
// stream (the zone information the results page hides) not at all.
TEST_F(NtfsUndelete, EveryTickedStreamIsWrittenOnce) {
  scan_result scan(image_);
  ASSERT_EQ(scan.status, 0);
  std::map<std::string, ntfs_file_node *> nodes = scan.nodes();
  const std::string &src = ntfs_image().src;
  struct {
    std::set<std::string> ticked;
    std::map<std::string, std::vector<u8>> written;
  } cases[] = {
      {{"./ads.txt", "./ads.txt:big", "./hello.txt"},
       {{"/_/ads.txt", read_file(src + "/ads.txt")},
        {"/_/ads.txt:big", read_file(src + "/ads.big")},
        {"/_/hello.txt", read_file(src + "/hello.txt")}}},
      {{"./ads.txt:Zone.Identifier"}, {{"/_/ads.txt:Zone.Identifier", read_file(src + "/ads.zone")}}},
      {{"./ads.txt:big", "./ads.txt:Zone.Identifier"},
       {{"/_/ads.txt:big", read_file(src + "/ads.big")},
        {"/_/ads.txt:Zone.Identifier", read_file(src + "/ads.zone")}}},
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
  scan_result scan(image_);
  ASSERT_EQ(scan.status, 0);
  ntfs_list_toggle_all(&scan.head);
  const int count = ntfs_list_count(&scan.head, 1);
  ScratchDir out;
  const std::string target = out.file("out");
  copy_tally tally = {};
  scan.reader.failures = &tally;
  const u64 limit = 100000;
  int copied;
  {
    FileSizeLimit small(limit);
    ASSERT_TRUE(small.ok());
    copied = ntfs_copy_selected_deleted(&scan.head, &scan.reader, target.c_str());
  }
  scan.reader.failures = nullptr;
  EXPECT_GT(copied, 0);
  EXPECT_GE(tally.failed[COPY_FAILED_WRITE], 1) << "big.bin is larger than the limit";
  EXPECT_EQ(copied + copy_tally_total(&tally), count);
  EXPECT_EQ(copy_tally_total(&tally), tally.failed[COPY_FAILED_WRITE]);
  EXPECT_FALSE(file_size_of(target + "/_/big.bin") > 0) << "the partial file stayed";
  const std::string listing =
      pipe_output("find " + shell_quote(target) + " -type f -size +" + std::to_string(limit - 1) + "c");
  EXPECT_EQ(listing, "") << "files at the limit were kept";
  EXPECT_EQ(read_file(target + "/_/hello.txt"), read_file(ntfs_image().src + "/hello.txt"));
}

TEST_F(NtfsUndelete, RefusesRecordsInUseAndUnknownRecords) {
  scan_result scan(image_);
  ASSERT_EQ(scan.status, 0);
  ntfs_volume *vol = ntfs_reader_volume(&scan.reader);
  ScratchDir out;
  recovery_output_dir = out.path().c_str();
  EXPECT_EQ(undelete_inode(vol, ntfs_image().records.at("/docs"), nullptr), -2);
  EXPECT_EQ(undelete_inode(vol, 1ull << 40, nullptr), -2);
  recovery_output_dir = nullptr;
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
  scan_result scan(image_);
  ASSERT_EQ(scan.status, 0);
  std::set<std::string> deep;
  for (const auto &n : scan.nodes())
    if (n.first.find("deep.bin") != std::string::npos)
      deep.insert(n.first);
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_LT(deep.begin()->size(), 64u) << *deep.begin();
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
