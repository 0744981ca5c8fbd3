// Whose the clusters of a deleted or formatted-over NTFS file are, asked
// once of the ownership rule by the listing and by both copies: a cluster
// no source tells about lists the file, writes it and counts it apart as
// unconfirmed. Volumes made by
// mkntfs, ntfscp and ntfs-3g; the disk fails reads of chosen records or
// sectors and is read through the read cache, as the application reads it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/disk/cache.h"
#include "engine/fs/cluster_owner.h"
#include "engine/fs/ntfs.h"
#include "engine/fs/ntfs3g.h"
#include "ntfs_helpers.h"
#include "output/copy_failure.h"
#include "recover/ntfs_undelete.h"

namespace {

constexpr u64 KIB = 1024;
constexpr u64 MIB = 1024 * KIB;
constexpr u64 SECTOR = 512;

TEST(CensusOwner, OneRuleForEveryCensus) {
  struct Case {
    cluster_census census;
    owner_verdict verdict;
    u64 maybe_own;
  } cases[] = {
      {{5, 0, 0}, OWNER_OWNS, 5},
      {{5, 1, 0}, OWNER_OVERWRITTEN, 5},
      {{5, 1, 3}, OWNER_OVERWRITTEN, 8},
      {{0, 0, 3}, OWNER_UNCONFIRMED, 3},
      {{4, 0, 3}, OWNER_UNCONFIRMED, 7},
      {{0, 0, 0}, OWNER_OWNS, 0},
      {{UINT64_MAX, 0, 2}, OWNER_UNCONFIRMED, UINT64_MAX},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(census_owner(c.census), c.verdict);
    EXPECT_EQ(census_maybe_own(c.census), c.maybe_own);
  }
}

// Byte ranges the disk fails.
struct fault {
  u64 offset;
  u64 length;
};

disk_handle *faulty_disk(const std::string &image, const std::vector<fault> &faults) {
  disk_handle *inner = fault_disk_wrap(mem_disk_load(image));
  for (const fault &f : faults)
    disk_double_faults(inner).fail_reads(f.offset, f.length);
  return disk_cache_wrap(inner, DISK_CACHE_8K);
}

// Every file below a folder, by path relative to it.
std::map<std::string, std::vector<u8>> files_below(const std::string &folder) {
  std::map<std::string, std::vector<u8>> files;
  const std::string listing = pipe_output("cd " + shell_quote(folder) + " 2>/dev/null && find . -type f | sort");
  for (size_t at = 0; at < listing.size();) {
    const size_t end = listing.find('\n', at);
    const std::string path = listing.substr(at + 1, end - at - 1);
    files[path] = read_file(folder + path);
    at = end + 1;
  }
  return files;
}

// What a scan listed, and what writing every row gave.
struct copy_run {
  int status = -9;
  std::set<std::string> rows;
  int recovered = 0;
  copy_tally tally = {};
  std::map<std::string, std::vector<u8>> written;
};

copy_run deleted_files(const std::string &image, const std::vector<fault> &faults) {
  copy_run run;
  disk_ptr disk(faulty_disk(image, faults));
  partition_rec part = partition_at(0, file_size_of(image));
  dir_data reader{};
  ntfs_file_node head{};
  list_init(&head.list);
  run.status = ntfs_deleted_scan(disk.get(), &part, &reader, &head, 0);
  if (run.status != 0)
    return run;
  for (list_link *l = head.list.next; l != &head.list; l = l->next)
    run.rows.insert(ntfs_node_path(list_entry(l, ntfs_file_node, list)));
  ntfs_list_toggle_all(&head);
  ScratchDir out;
  run.recovered = ntfs_copy_selected_deleted(&head, &reader, out.path().c_str(), &run.tally);
  run.written = files_below(out.path());
  free_ntfs_node_list(&head);
  reader.close(&reader);
  return run;
}

// The clusters of the unnamed data of a record, or of the file at `path`
// when `record` is negative, on an unmounted image; and the record.
struct file_runs {
  u64 record = 0;
  std::vector<std::pair<u64, u64>> runs;  // first cluster, clusters
};

file_runs runs_of(ntfs_volume *vol, const std::string &path, s64 record) {
  file_runs found;
  ntfs_inode *ni = record >= 0 ? ntfs_inode_open(vol, static_cast<MFT_REF>(record))
                               : ntfs_pathname_to_inode(vol, nullptr, path.c_str());
  if (ni == nullptr)
    return found;
  found.record = ni->mft_no;
  ntfs_attr *na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
  if (na != nullptr && ntfs_attr_map_whole_runlist(na) == 0)
    for (const runlist_element *r = na->rl; r->length != 0; r++)
      if (r->lcn >= 0)
        found.runs.push_back({static_cast<u64>(r->lcn), static_cast<u64>(r->length)});
  if (na != nullptr)
    ntfs_attr_close(na);
  ntfs_inode_close(ni);
  return found;
}

// The boot sector's places: the MFT's and $MFTMirr's bytes from the
// volume's start, and the cluster size.
struct mft_places {
  u64 mft = 0;
  u64 mirror = 0;
  u64 cluster = 0;
};

mft_places places_of(const std::string &image) {
  const std::vector<u8> boot = read_file(image);
  mft_places p;
  if (boot.size() < SECTOR)
    return p;
  p.cluster = static_cast<u64>(get_le16(&boot[0x0B])) * boot[0x0D];
  p.mft = get_le64(&boot[0x30]) * p.cluster;
  p.mirror = get_le64(&boot[0x38]) * p.cluster;
  return p;
}

bool have_tools() {
  for (const char *tool : {"mkntfs", "ntfscp", "ntfs-3g"})
    if (!have_tool(tool))
      return false;
  return true;
}

// Deleted files whose bits of $Bitmap cannot be read, on a volume where an
// MFT record in use cannot be read either: no source tells whether their
// clusters are still theirs. The listing shows them; before, the copy then
// refused them as unread. Now both ask one rule: listed, written, counted
// apart and named; tsk_recover writes them as they were.
TEST(NtfsOwnerCensus, ListingAndCopyAgreeOnClustersNoSourceTells) {
  if (!have_tools())
    GTEST_SKIP() << "mkntfs, ntfscp or ntfs-3g missing";
  ScratchDir dir;
  const std::string image = dir.file("deleted.img");
  const std::vector<u8> kept = pattern_bytes(3ull << 36, 300 * KIB);
  const std::vector<u8> gone = pattern_bytes(5ull << 36, 2 * MIB + 777);
  const std::string kept_src = dir.file("Kept.bin");
  const std::string gone_src = dir.file("Gone.bin");
  ASSERT_TRUE(write_file(kept_src, kept) && write_file(gone_src, gone));
  ASSERT_TRUE(run_quiet("truncate -s 64M " + shell_quote(image) + " && mkntfs -F -Q -L OWNER " + shell_quote(image)));
  ASSERT_TRUE(run_quiet("ntfscp " + shell_quote(image) + " " + shell_quote(kept_src) + " /Kept.bin"));
  ASSERT_TRUE(run_quiet("ntfscp " + shell_quote(image) + " " + shell_quote(gone_src) + " /Gone.bin"));
  file_runs kept_at, gone_at, bitmap;
  {
    ntfs_volume *vol = ntfs_mount(image.c_str(), NTFS_MNT_RDONLY);
    ASSERT_NE(vol, nullptr);
    kept_at = runs_of(vol, "/Kept.bin", -1);
    gone_at = runs_of(vol, "/Gone.bin", -1);
    bitmap = runs_of(vol, "", FILE_Bitmap);
    ntfs_umount(vol, FALSE);
  }
  ASSERT_FALSE(kept_at.runs.empty() || gone_at.runs.empty() || bitmap.runs.empty());
  ASSERT_TRUE(ntfs_delete_paths(image, {"/Gone.bin"}));

  // The sector of $Bitmap holding the bits of Gone.bin's first cluster, and
  // Kept.bin's record, which is in use.
  const mft_places at = places_of(image);
  const u64 bit_byte = gone_at.runs.front().first / 8;
  const u64 bad_bits = bitmap.runs.front().first * at.cluster + bit_byte / SECTOR * SECTOR;
  const std::vector<fault> faults = {{bad_bits, SECTOR}, {at.mft + kept_at.record * KIB, KIB}};

  const copy_run whole = deleted_files(image, {});
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(whole.rows.count("./Gone.bin"), 1u);
  EXPECT_TRUE(whole.written.at("/Gone.bin") == gone);
  EXPECT_EQ(whole.tally.failed[COPY_WRITTEN_UNCONFIRMED], 0);

  const copy_run run = deleted_files(image, faults);
  ASSERT_EQ(run.status, 0);
  // Listed, and so written: whole, but not counted recovered.
  EXPECT_EQ(run.rows, whole.rows);
  ASSERT_EQ(run.written.count("/Gone.bin"), 1u) << "listed but not written";
  EXPECT_TRUE(run.written.at("/Gone.bin") == gone);
  EXPECT_EQ(run.tally.failed[COPY_WRITTEN_UNCONFIRMED], 1);
  EXPECT_EQ(run.tally.failed[COPY_FAILED_READ], 0);
  EXPECT_EQ(run.tally.unconfirmed, std::vector<std::string>({"/Gone.bin"}));
  EXPECT_EQ(run.recovered + copy_tally_total(&run.tally), static_cast<int>(run.rows.size()));
  EXPECT_EQ(run.recovered, whole.recovered - 1);

  if (!have_tool("tsk_recover"))
    return;
  const std::string second = dir.file("second");
  ASSERT_TRUE(run_quiet("tsk_recover " + shell_quote(image) + " " + shell_quote(second)));
  EXPECT_TRUE(read_file(second + "/Gone.bin") == gone);
}

}  // namespace
