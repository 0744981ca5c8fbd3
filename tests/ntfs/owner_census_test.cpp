// Whose the clusters of a deleted or formatted-over NTFS file are, asked
// once of the ownership rule by the listing and by both copies: a cluster
// no source tells about lists the file, writes it and counts it apart as
// unconfirmed; a system record that neither the MFT nor $MFTMirr gives
// leaves the clusters it would hold unknown, never free. Volumes made by
// mkntfs, ntfscp and ntfs-3g; the disk fails reads of chosen records or
// sectors and is read through the read cache, as the application reads it.
#include <gtest/gtest.h>
#include <unistd.h>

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
#include "loop_mounts.h"
#include "ntfs_helpers.h"
#include "output/copy_failure.h"
#include "recover/ntfs_undelete.h"
#include "recover/ntfs_unformat.h"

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

copy_run formatted_files(const std::string &image, const std::vector<fault> &faults) {
  copy_run run;
  disk_ptr disk(faulty_disk(image, faults));
  partition_rec part = partition_at(0, file_size_of(image));
  part.upart_type = UP_NTFS;
  dir_data reader{};
  ntfs_file_node results{};
  list_init(&results.list);
  run.status = ntfs_rebuild_results(disk.get(), &part, &reader, &results);
  if (run.status != 0)
    return run;
  for (list_link *l = results.list.next; l != &results.list; l = l->next) {
    ntfs_file_node *n = list_entry(l, ntfs_file_node, list);
    run.rows.insert(ntfs_node_path(n));
    ntfs_node_select(n, true);
  }
  ScratchDir out;
  run.recovered = ntfs_copy_selected_unformat(&results, &reader, out.path().c_str(), &run.tally);
  run.written = files_below(out.path());
  free_ntfs_node_list(&results);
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

bool overlaps(const file_runs &a, const file_runs &b) {
  for (const auto &x : a.runs)
    for (const auto &y : b.runs)
      if (x.first < y.first + y.second && y.first < x.first + x.second)
        return true;
  return false;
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

// $Bitmap's own record (6) cannot be read, every other record can: no
// source tells where $Bitmap's data lies, but it lies there since the
// volume was made, before any of its files was written, and the runs of
// the records in use tell every other cluster taken. The deleted files are
// their own: written and counted recovered (before, every one was counted
// apart); one whose clusters a newer live file took fails as overwritten,
// its clusters claimed by that file's runs. The Sleuth Kit is the second
// reader.
TEST(NtfsOwnerCensus, BitmapRecordUnreadLeavesDeletedFilesTheirOwn) {
  const std::string loops = LoopMounts::missing();
  if (!loops.empty())
    GTEST_SKIP() << loops;
  if (!have_tools() || access("/dev/fuse", R_OK | W_OK) != 0 || !have_tool("istat") || !have_tool("tsk_recover"))
    GTEST_SKIP() << "mkntfs, ntfs-3g with /dev/fuse and The Sleuth Kit are needed";
  ScratchDir dir;
  const std::string image = dir.file("bitmap-record.img");
  ASSERT_TRUE(run_quiet("truncate -s 64M " + shell_quote(image) + " && mkntfs -F -Q -c 4096 -L MAP " +
                        shell_quote(image)));
  // The volume's driver writes the files, then deletes first.txt and
  // taken.bin and writes over.bin, which takes the lowest free record,
  // first.txt's, and the first of taken.bin's clusters. The library
  // deletes three more; note.txt lives in its record.
  const std::map<std::string, std::vector<u8>> files = {
      {"first.txt", pattern_bytes(10ull << 36, 3)},       {"old.bin", pattern_bytes(11ull << 36, 200000)},
      {"keep.bin", pattern_bytes(12ull << 36, 300000)},   {"taken.bin", pattern_bytes(13ull << 36, 2000000)},
      {"gone.bin", pattern_bytes(14ull << 36, 70000)},    {"note.txt", pattern_bytes(15ull << 36, 300)},
      {"over.bin", pattern_bytes(16ull << 36, 100000)}};
  {
    LoopMounts mounts;
    const std::string mnt = dir.file("mnt");
    ASSERT_TRUE(mounts.mount("ntfs-3g " + shell_quote(image), mnt));
    for (const char *name : {"first.txt", "old.bin", "keep.bin", "taken.bin", "gone.bin", "note.txt"})
      ASSERT_TRUE(write_file(mnt + "/" + name, files.at(name))) << name;
  }
  std::map<std::string, file_runs> runs;
  const auto read_runs = [&](const std::vector<std::string> &names) {
    ntfs_volume *vol = ntfs_mount(image.c_str(), NTFS_MNT_RDONLY);
    ASSERT_NE(vol, nullptr);
    for (const std::string &name : names)
      runs[name] = runs_of(vol, "/" + name, -1);
    ntfs_umount(vol, FALSE);
  };
  read_runs({"taken.bin"});
  {
    LoopMounts mounts;
    const std::string mnt = dir.file("mnt");
    ASSERT_TRUE(mounts.mount("ntfs-3g " + shell_quote(image), mnt));
    ASSERT_TRUE(run_quiet("rm " + shell_quote(mnt + "/first.txt") + " " + shell_quote(mnt + "/taken.bin")));
    ASSERT_TRUE(write_file(mnt + "/over.bin", files.at("over.bin")));
  }
  read_runs({"over.bin"});
  ASSERT_TRUE(ntfs_delete_paths(image, {"/old.bin", "/gone.bin", "/note.txt"}));
  ASSERT_TRUE(overlaps(runs.at("over.bin"), runs.at("taken.bin"))) << "over.bin did not take taken.bin's clusters";
  // The second reader sees it so too.
  const long long over_start = istat_first_cluster(image, std::to_string(runs.at("over.bin").record));
  ASSERT_GT(over_start, 0);
  EXPECT_EQ(istat_first_cluster(image, std::to_string(runs.at("taken.bin").record)), over_start);

  const mft_places at = places_of(image);
  const std::set<std::string> listed = {"./gone.bin", "./note.txt", "./old.bin", "./taken.bin"};
  const std::set<std::string> theirs = {"/gone.bin", "/note.txt", "/old.bin"};
  const copy_run whole = deleted_files(image, {});
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(whole.rows, listed);
  EXPECT_EQ(whole.recovered, 3);
  EXPECT_EQ(whole.tally.failed[COPY_FAILED_OVERWRITTEN], 1);

  const copy_run run = deleted_files(image, {{at.mft + FILE_Bitmap * KIB, KIB}});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.rows, listed);
  EXPECT_EQ(run.tally.failed[COPY_WRITTEN_UNCONFIRMED], 0);
  EXPECT_TRUE(run.tally.unconfirmed.empty());
  EXPECT_EQ(run.tally.failed[COPY_FAILED_OVERWRITTEN], 1);
  EXPECT_EQ(copy_tally_total(&run.tally), 1);
  EXPECT_EQ(run.recovered, 3);
  // Every file written is its own, whole.
  std::set<std::string> names;
  for (const auto &file : run.written) {
    names.insert(file.first);
    EXPECT_TRUE(file.second == files.at(file.first.substr(1))) << file.first << " holds other bytes";
  }
  EXPECT_EQ(names, theirs);

  const std::string second = dir.file("second");
  ASSERT_TRUE(run_quiet("tsk_recover " + shell_quote(image) + " " + shell_quote(second)));
  for (const std::string &name : theirs)
    EXPECT_TRUE(read_file(second + name) == files.at(name.substr(1))) << name;
}

// A volume of 64 MiB filled with files, formatted again over 104 MiB: the
// new volume's $LogFile lies over old files. Where record 2 ($LogFile) and
// its copy in $MFTMirr cannot be read, and record 6 ($Bitmap) neither, the
// clusters $LogFile holds are told by no source: the old files over them
// must not be counted recovered (before, they were, holding $LogFile's
// bytes). A record that the mirror gives changes nothing.
struct system_fault_case {
  const char *name;
  std::vector<u64> records;  // of the MFT, unreadable
  bool mirror_too;           // and the copies in $MFTMirr of those below 4
  std::vector<u64> unknown;  // system records whose clusters no source tells
  bool old_files_over;       // old files lie over those clusters
};

void PrintTo(const system_fault_case &c, std::ostream *out) { *out << c.name; }

class NtfsSystemRecords : public ::testing::TestWithParam<system_fault_case> {};

// The image of every case: the old files and their runs.
struct reformatted {
  bool ok = false;
  std::string why;
  std::string image;
  std::map<std::string, std::vector<u8>> files;  // "/name" -> bytes
  std::map<std::string, file_runs> old_runs;
  std::map<u64, file_runs> system_runs;  // new volume's records 0-15
};

const reformatted &reformatted_image() {
  static ScratchDir dir;
  static reformatted made = [] {
    reformatted r;
    if (!have_tools() || geteuid() != 0) {
      r.why = "mkntfs, ntfs-3g or root missing";
      return r;
    }
    r.image = dir.file("reformatted.img");
    const std::string mount = dir.file("mnt");
    if (!run_quiet("mkdir -p " + shell_quote(mount) + " && truncate -s 104M " + shell_quote(r.image) +
                   " && mkntfs -F -Q -c 4096 -L OLD " + shell_quote(r.image) + " 131072")) {
      r.why = "mkntfs failed";
      return r;
    }
    r.files["/filler.bin"] = pattern_bytes(1ull << 40, 14 * MIB);
    for (int i = 0; i < 1500; i++)
      r.files["/s" + std::to_string(1000 + i) + ".bin"] = pattern_bytes((2ull + i) << 40, 4 * KIB);
    if (!run_quiet("ntfs-3g " + shell_quote(r.image) + " " + shell_quote(mount))) {
      r.why = "ntfs-3g could not mount the image";
      return r;
    }
    bool written = true;
    for (const auto &f : r.files)
      written = write_file(mount + f.first, f.second) && written;
    if (!run_quiet("umount " + shell_quote(mount)) || !written) {
      r.why = "writing the old files failed";
      return r;
    }
    ntfs_volume *old_vol = ntfs_mount(r.image.c_str(), NTFS_MNT_RDONLY);
    if (old_vol == nullptr) {
      r.why = "the old volume does not mount";
      return r;
    }
    for (const auto &f : r.files)
      r.old_runs[f.first] = runs_of(old_vol, f.first, -1);
    ntfs_umount(old_vol, FALSE);
    if (!run_quiet("mkntfs -F -Q -c 4096 -L NEW " + shell_quote(r.image))) {
      r.why = "mkntfs failed";
      return r;
    }
    ntfs_volume *vol = ntfs_mount(r.image.c_str(), NTFS_MNT_RDONLY);
    if (vol == nullptr) {
      r.why = "the new volume does not mount";
      return r;
    }
    for (u64 record = 0; record < 16; record++)
      r.system_runs[record] = runs_of(vol, "", static_cast<s64>(record));
    ntfs_umount(vol, FALSE);
    r.ok = true;
    return r;
  }();
  return made;
}

TEST_P(NtfsSystemRecords, ClustersOfRecordsNoCopyGivesAreNeverFree) {
  const reformatted &r = reformatted_image();
  if (!r.ok)
    GTEST_SKIP() << r.why;
  const system_fault_case &c = GetParam();
  const mft_places at = places_of(r.image);
  std::vector<fault> faults;
  for (u64 record : c.records) {
    faults.push_back({at.mft + record * KIB, KIB});
    if (c.mirror_too && record < 4)
      faults.push_back({at.mirror + record * KIB, KIB});
  }
  // The old files over the clusters no source tells.
  std::set<std::string> over_unknown;
  for (u64 record : c.unknown)
    for (const auto &f : r.old_runs)
      if (overlaps(f.second, r.system_runs.at(record)))
        over_unknown.insert(f.first);
  if (c.old_files_over) {
    ASSERT_FALSE(over_unknown.empty()) << "no old file lies over the records' clusters";
  }

  const copy_run whole = formatted_files(r.image, {});
  ASSERT_EQ(whole.status, 0);
  ASSERT_GE(whole.recovered, 500);
  const copy_run run = formatted_files(r.image, faults);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.rows, whole.rows);
  const std::set<std::string> unconfirmed(run.tally.unconfirmed.begin(), run.tally.unconfirmed.end());
  EXPECT_EQ(static_cast<int>(unconfirmed.size()), run.tally.failed[COPY_WRITTEN_UNCONFIRMED]);
  int counted = 0;
  for (const auto &file : run.written) {
    const auto original = r.files.find(file.first);
    ASSERT_NE(original, r.files.end()) << file.first;
    if (unconfirmed.count(file.first) != 0)
      continue;
    counted++;
    // Counted recovered: its own bytes, and nothing no source tells.
    EXPECT_TRUE(file.second == original->second) << file.first << " counted recovered with other bytes";
    EXPECT_EQ(over_unknown.count(file.first), 0u) << file.first;
  }
  EXPECT_EQ(counted, run.recovered);
  // Every file written whole before is written whole again.
  for (const auto &file : whole.written) {
    EXPECT_TRUE(file.second == r.files.at(file.first)) << file.first;
    ASSERT_EQ(run.written.count(file.first), 1u) << file.first;
    EXPECT_TRUE(run.written.at(file.first) == file.second) << file.first;
  }
  if (c.unknown.empty()) {
    EXPECT_EQ(run.recovered, whole.recovered);
    EXPECT_TRUE(run.written == whole.written);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NtfsSystemRecords,
    ::testing::Values(system_fault_case{"logfile_record_from_the_mirror", {2}, false, {}, false},
                      system_fault_case{"logfile_and_bitmap_records_unread", {2, 6}, true, {2, 6}, true},
                      system_fault_case{"bitmap_record_unread", {6}, false, {6}, false}),
    [](const ::testing::TestParamInfo<system_fault_case> &info) { return std::string(info.param.name); });

}  // namespace
