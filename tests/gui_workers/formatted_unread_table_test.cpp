// Formatted mode over a FAT32 quick-formatted over its folders, as the wizard
// runs it, with the first 4 KiB of both copies of the new allocation table
// unreadable (a disk that fails every request touching them): the links of
// the old files' first clusters cannot be read, and the new live tree
// cannot be walked whole (its root's own link is there), so nothing tells
// whether those clusters are free. The same rule as for a deleted file
// holds: the walk goes on, and every intact file is written whole but
// counted apart from the recovered, never refused as a read error; on the
// healthy disk every file is written and counted recovered. The files are
// checked against what was written and against tsk_recover on the volume
// before the format.
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "dirs/dirs_helpers.h"
#include "engine/common/byte_order.h"
#include "reformatted_card.h"
#include "workers_support.h"

namespace {

using FormattedUnreadTable = WorkerTest;

std::vector<volume_file> tree() {
  std::vector<volume_file> files;
  const struct {
    const char *folder;
    const char *prefix;
    int count;
  } folders[] = {{"Documents/Reports", "Annual report part ", 10},
                 {"Documents/Letters", "Letter to the bank ", 8},
                 {"Music/Album A", "Song ", 9},
                 {"Music/Album B", "Track ", 10}};
  u64 seed = 1;
  for (const auto &f : folders)
    for (int i = 1; i <= f.count; i++, seed++)
      files.push_back({std::string(f.folder) + "/" + f.prefix + std::to_string(i) + ".bin",
                       pattern_bytes(seed << 36, 3000 + (seed * 7919) % 90000)});
  return files;
}

TEST_F(FormattedUnreadTable, IntactFilesAreWrittenAndCountedApart) {
  for (const char *tool : {"mkfs.fat", "mcopy", "mmd", "tsk_recover"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is needed to make or read the card";
  const std::vector<volume_file> files = tree();
  ASSERT_EQ(files.size(), 37u);
  const std::string image = scratch_.file("card.img");
  const std::string q = shell_quote(image);
  // 320 MiB: mtools takes a FAT32 of 4 KiB clusters from that size on.
  ASSERT_TRUE(fill_volume(scratch_, "mkfs.fat -C -F 32 -s 8 " + q + " 327680", image, files));
  const std::string tsk = scratch_.file("tsk");
  ASSERT_TRUE(run_quiet("mkdir -p " + shell_quote(tsk) + " && tsk_recover -e " + q + " " + shell_quote(tsk)));
  std::map<std::string, std::vector<u8>> oracle;
  list_files(tsk, "", &oracle);
  for (const volume_file &f : files)
    ASSERT_TRUE(oracle.count("/" + f.path) && oracle.at("/" + f.path) == f.data) << f.path;
  // The quick format: the same layout, a new table and an empty root.
  ASSERT_TRUE(run_quiet("mkfs.fat -F 32 -s 8 " + q));
  const std::vector<u8> bytes = read_file(image);
  ASSERT_GE(bytes.size(), 512u);
  const u64 sector = get_le16(&bytes[11]);
  const u64 table = get_le16(&bytes[14]) * sector;
  const u64 table_bytes = get_le32(&bytes[36]) * sector;
  ASSERT_EQ(bytes[16], 2);
  // Every file's clusters are numbered in the table's first 4 KiB.
  const u64 data = table + 2 * table_bytes;
  for (const volume_file &f : files) {
    const std::vector<u64> at = places_of(bytes, f.data);
    ASSERT_FALSE(at.empty()) << f.path;
    ASSERT_LT((at[0] - data) / 4096 + 2, 1024u) << f.path;
  }

  const struct {
    const char *name;
    std::vector<fault_range> bad;
  } cases[] = {
      {"healthy", {}},
      {"first_4k_of_both_tables_unreadable",
       {{table, 4096, fault_kind::fail}, {table + table_bytes, 4096, fault_kind::fail}}},
  };
  int target_number = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const bool unreadable = !c.bad.empty();
    chooseDisk(faultyDisk(image, c.bad), UP_FAT32, "FAT32", recovery_mode::formatted_partition);
    const scan_outcome outcome = scanToEnd();
    EXPECT_EQ(outcome.status, scan_status::found) << outcome.reason;
    EXPECT_EQ(outcome.unread_sectors > 0, unreadable);
    const std::vector<std::string> rows = fatResults();
    EXPECT_EQ(rows.size(), files.size());
    selectAll();
    const std::string target = scratch_.file("out" + std::to_string(target_number++));
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    const int written = recoverInto(target);
    EXPECT_EQ(written, unreadable ? 0 : static_cast<int>(files.size()));
    EXPECT_EQ(recovered_.failures.failed[COPY_WRITTEN_UNCONFIRMED], unreadable ? static_cast<int>(files.size()) : 0);
    EXPECT_EQ(recovered_.failures.failed[COPY_FAILED_READ], 0);
    EXPECT_EQ(copy_tally_total(&recovered_.failures), unreadable ? static_cast<int>(files.size()) : 0);
    EXPECT_EQ(recovered_.failures.unconfirmed.size(), unreadable ? files.size() : 0u);
    // Each file written whole: its path below its top folder names it (the
    // format emptied the root that named the top folders).
    const auto out = filesBelow(target);
    EXPECT_EQ(out.size(), files.size());
    for (const volume_file &f : files) {
      const std::string below = f.path.substr(f.path.find('/'));
      size_t matched = 0;
      for (const auto &w : out)
        if (w.first.size() >= below.size() &&
            w.first.compare(w.first.size() - below.size(), below.size(), below) == 0) {
          EXPECT_TRUE(w.second == f.data && w.second == oracle.at("/" + f.path)) << w.first;
          matched++;
        }
      EXPECT_EQ(matched, 1u) << f.path;
    }
  }
}

}  // namespace
