// Deleted-files mode on volumes filled with real tools, checked against The
// Sleuth Kit (fls, tsk_recover) reading the same image: exFAT folders walked
// from their entry sets (and those whose clusters a new file took), exFAT
// and FAT files deleted without their chain (those whose clusters a new
// file took, and those deleted together with the file in their gap), FAT
// folders whose cluster a new live folder took, and FAT short names with
// their lower-case flags.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dirs/dirs_helpers.h"
#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "engine/fs/dir.h"
#include "recover/fat_rebuild.h"
#include "partition_records.h"
#include "rebuild_run.h"
#include "sleuthkit_listing.h"
#include "scratch_dir.h"
#include "volume_images.h"

namespace {

using file_map = std::map<std::string, std::vector<u8>>;

// The first of the tools that is not installed, or null.
const char *missing_tool(std::initializer_list<const char *> tools) {
  for (const char *tool : tools)
    if (!have_tool(tool))
      return tool;
  return nullptr;
}

// The deleted-files scan of a whole-image volume, every result ticked and
// written below a scratch folder.
struct deleted_run : rebuild_run {
  deleted_run(const std::string &image, u32 kind) : rebuild_run(image, kind) {
    if (open)
      fat_rebuild_deleted(disk.get(), &partition, &reader, &results, temp.path().c_str(), 0);
  }
  std::set<std::string> names() {
    std::set<std::string> out_names;
    for (const auto &n : rebuild_run::names())
      out_names.insert(n.first);
    return out_names;
  }
  file_map write_all() {
    copy_all();
    file_map written;
    list_files(out.path(), "", &written);
    return written;
  }
};

// What tsk_recover writes for the image, by path: its deleted files, or
// with `options` "-e" every file.
file_map tsk_recovered(const ScratchDir &dir, const std::string &image, const std::string &options = "") {
  const std::string folder = dir.file("tsk");
  mkdir(folder.c_str(), 0755);
  run_quiet("tsk_recover " + options + " " + shell_quote(image) + " " + shell_quote(folder));
  file_map out;
  list_files(folder, "", &out);
  return out;
}

// The live regular files fls lists, by path.
std::set<std::string> fls_live_files(const std::string &image) {
  std::set<std::string> out;
  for (const fls_file &f : fls_files(image))
    if (!f.deleted)
      out.insert(f.path);
  return out;
}

// The sectors istat gives for a file.
std::set<u64> istat_sectors(const std::string &image, const std::string &inode) {
  std::set<u64> out;
  const std::string text = pipe_output("istat " + shell_quote(image) + " " + inode + " 2>/dev/null");
  const size_t at = text.find("Sectors:");
  if (at == std::string::npos)
    return out;
  const char *p = text.c_str() + at + 8;
  char *end = nullptr;
  for (u64 n = strtoull(p, &end, 10); end != p; p = end, n = strtoull(p, &end, 10))
    if (n != 0)
      out.insert(n);
  return out;
}

// Whether `found` names the file at `original`: the same path, or a tail of
// it below a lost folder ("/LOSTDIR/DIR1/b/c" or "/$OrphanFiles/b/c" for
// "/a/b/c").
bool same_file_path(const std::string &found, const std::string &original) {
  if (found == original)
    return true;
  for (size_t slash = original.find('/', 1); slash != std::string::npos; slash = original.find('/', slash + 1)) {
    const std::string tail = original.substr(slash);
    if (found.size() > tail.size() && found.compare(found.size() - tail.size(), tail.size(), tail) == 0 &&
        (found.rfind("/LOSTDIR/DIR", 0) == 0 || found.rfind("/$OrphanFiles/", 0) == 0) &&
        std::count(found.begin(), found.end(), '/') - std::count(tail.begin(), tail.end(), '/') <=
            (found[1] == 'L' ? 2 : 1))
      return true;
  }
  return false;
}

// The deleted files some of whose sectors a live file now holds, by their
// original paths, as fls and istat see them.
std::set<std::string> reused_files(const std::string &image, const std::vector<std::string> &deleted) {
  std::set<u64> live;
  const std::vector<fls_file> files = fls_files(image);
  for (const fls_file &f : files)
    if (!f.deleted && f.path.find("/$") != 0)
      for (u64 sector : istat_sectors(image, f.inode))
        live.insert(sector);
  std::set<std::string> out;
  for (const std::string &path : deleted)
    for (const fls_file &f : files)
      if (f.deleted && same_file_path(f.path, path))
        for (u64 sector : istat_sectors(image, f.inode))
          if (live.count(sector) != 0)
            out.insert(path);
  return out;
}

std::vector<u8> text(const std::string &s) { return std::vector<u8>(s.begin(), s.end()); }


// A nested tree of files: some to keep, some to delete one by one, and a
// folder tree to delete whole.
struct tree_file {
  std::string path;
  std::vector<u8> data;
  bool deleted;
};

std::vector<tree_file> sample_tree() {
  const std::string accented = "Programme très long nommé avec des accents àéîõü et encore des mots";
  return {
      {"/文档/深层 folder/许可证 GPL.txt", pattern_bytes(1, 35000), true},
      {"/文档/保留.txt", text("keep this one\n"), false},
      {"/Music/Café été/" + accented + ".bin", pattern_bytes(2, 300000), true},
      {"/Music/Café été/keep me.bin", pattern_bytes(3, 20000), false},
      {"/Old Tree/年度报告/inner/mpl 2.0.txt", pattern_bytes(4, 17000), true},
      {"/Old Tree/年度报告/二〇二一年 报告.bin", pattern_bytes(5, 70000), true},
      {"/Old Tree/readme.txt", pattern_bytes(6, 5000), true},
      {"/Old Tree/Ünïcödé/a.bin", pattern_bytes(7, 4096), true},
      // 120 characters of three bytes: longer than a name may be here.
      {"/文档/" + repeat("长", 120) + ".txt", pattern_bytes(9, 2500), true},
  };
}

bool make_dirs_for(const std::string &root, const std::string &path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = root + path.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
      return false;
  }
  return true;
}


// exFAT through the FUSE driver: files deleted in live folders, a folder
// tree removed with rm -r, then new files written. Every deleted file comes
// back bit-exact at its full path, no live file is a result, and whatever
// tsk_recover recovers is among the results.
TEST(DeletedOracle, ExfatTreeAgainstSleuthKit) {
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "making an exFAT volume through the FUSE driver needs root and /dev/fuse";
  if (const char *tool = missing_tool({"mkfs.exfat", "mount.exfat-fuse", "losetup", "fls", "tsk_recover"}))
    GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  const std::string image = dir.file("exfat.img");
  ASSERT_TRUE(run_quiet("truncate -s 24M " + shell_quote(image) + " && mkfs.exfat -c 4K " + shell_quote(image)));
  const std::vector<tree_file> tree = sample_tree();
  {
    LoopMount mount(image, dir.file("mnt"));
    if (!mount.ok())
      GTEST_SKIP() << "the loop device or the FUSE mount is refused on this machine";
    const std::string root = dir.file("mnt");
    for (const tree_file &f : tree) {
      ASSERT_TRUE(make_dirs_for(root, f.path)) << f.path;
      ASSERT_TRUE(write_file(root + f.path, f.data)) << f.path;
    }
    for (const tree_file &f : tree) {
      if (f.deleted && f.path.rfind("/Old Tree/", 0) != 0) {
        ASSERT_EQ(unlink((root + f.path).c_str()), 0) << f.path;
      }
    }
    ASSERT_TRUE(run_quiet("rm -r " + shell_quote(root + "/Old Tree")));
    ASSERT_TRUE(write_file(root + "/new file.txt", text("written after\n")));
    ASSERT_EQ(mkdir((root + "/New Folder").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(root + "/New Folder/fresh.bin", pattern_bytes(8, 9000)));
    ASSERT_TRUE(mount.release());
  }
  deleted_run run(image, UP_EXFAT);
  ASSERT_TRUE(run.open);
  const std::set<std::string> names = run.names();
  const file_map written = run.write_all();
  std::vector<std::string> deleted;
  for (const tree_file &f : tree)
    if (f.deleted)
      deleted.push_back(f.path);
  // New files may take the clusters of deleted ones, and the entry set of a
  // deleted folder: such a folder comes back as a lost one, the files below
  // it keep their paths from there.
  const std::set<std::string> reused = reused_files(image, deleted);
  for (const tree_file &f : tree) {
    if (!f.deleted) {
      EXPECT_EQ(names.count(f.path), 0u) << f.path << " is live";
      continue;
    }
    std::string listed;
    for (const std::string &n : names)
      if (same_file_path(n, f.path))
        listed = n;
    EXPECT_FALSE(listed.empty()) << f.path << " is not listed";
    if (reused.count(f.path) != 0 || listed.empty())
      continue;
    if (base_name(f.path).size() > 255) {
      // Written in the same folder under a name cut to fit.
      const std::string folder = listed.substr(0, listed.rfind('/') + 1);
      bool found = false;
      for (const auto &w : written)
        found = found || (w.first.rfind(folder, 0) == 0 && base_name(w.first).size() <= 255 && w.second == f.data);
      EXPECT_TRUE(found) << f.path << " was not written under a shortened name";
      continue;
    }
    ASSERT_EQ(written.count(listed), 1u) << listed << " was not written";
    EXPECT_TRUE(written.at(listed) == f.data) << listed << " differs";
  }
  EXPECT_LT(reused.size(), deleted.size() / 2) << "the new files took too much to test anything";
  for (const std::string &live : fls_live_files(image))
    EXPECT_EQ(names.count(live), 0u) << live << " is live";
  std::multiset<std::vector<u8>> ours;
  for (const auto &w : written)
    ours.insert(w.second);
  const file_map tsk = tsk_recovered(dir, image);
  EXPECT_FALSE(tsk.empty());
  for (const auto &t : tsk) {
    bool taken = false;
    for (const std::string &r : reused)
      taken = taken || same_file_path(t.first, r);
    if (!taken) {
      EXPECT_EQ(ours.count(t.second), 1u) << t.first << " recovered by tsk_recover is missed";
    }
  }
}

// Bytes whose 32-byte slots all start like entries of a file's entry set
// (file, stream extension, name; in use or deleted), the rest of each slot
// as `pattern_bytes` gives it.
std::vector<u8> entry_like_bytes(u64 seed, size_t count) {
  static const u8 types[] = {0x85, 0x05, 0xC0, 0x40, 0xC1, 0x41};
  std::vector<u8> bytes = pattern_bytes(seed, count);
  for (size_t at = 0; at < count; at += 32)
    bytes[at] = types[bytes[at] % sizeof(types)];
  return bytes;
}

// exFAT folders whose clusters a new file took (make_exfat_card): a folder
// tree removed with rm -rf through the FUSE driver, then a file of 4 MiB
// written. In clusters of 128 KiB the new file's bytes are random; in
// clusters of 4 KiB every 32-byte slot of them starts like an entry, so
// that the folder's one cluster surely holds some. Nothing is listed from
// the removed folders' clusters: every result is a deleted file as it was
// named and is written with its own bytes only, and the files deleted after
// the new one was written come back. The volume's label, its live files and
// a live entry set written into the slots of a deleted one leave the
// reader's listing as fls lists it.
TEST(DeletedOracle, ExfatFoldersWhoseClustersANewFileTook) {
  if (!have_tool("fls"))
    GTEST_SKIP() << "fls is not installed";
  struct taken_case {
    const char *cluster;  // mkfs.exfat -c
    std::vector<u8> new_file;
  };
  const taken_case cases[] = {
      {"128K", pattern_bytes(28, 4 * 1024 * 1024)},
      {"4K", entry_like_bytes(28, 4 * 1024 * 1024)},
  };
  for (const taken_case &c : cases) {
    SCOPED_TRACE(c.cluster);
    ScratchDir dir;
    const std::string image = dir.file("exfat.img");
    exfat_card card;
    std::string skip;
    const bool made = make_exfat_card(dir, image, c.cluster, c.new_file, &card, &skip);
    if (!skip.empty())
      GTEST_SKIP() << skip;
    ASSERT_TRUE(made);
    std::vector<tree_file> tree;
    for (const volume_file &f : card.live)
      tree.push_back({"/" + f.path, f.data, false});
    for (const volume_file &f : card.deleted)
      tree.push_back({"/" + f.path, f.data, true});
    std::map<std::string, const tree_file *> originals;
    for (const tree_file &f : tree)
      originals[f.path] = &f;
    deleted_run run(image, UP_EXFAT);
    ASSERT_TRUE(run.open);
    // Each result is a deleted file by its own name, at its path or below
    // a lost folder.
    auto original_of = [&](const std::string &path) -> const tree_file * {
      for (const tree_file &f : tree)
        if (f.deleted && same_file_path(path, f.path))
          return &f;
      return nullptr;
    };
    const std::set<std::string> names = run.names();
    for (const std::string &n : names) {
      EXPECT_TRUE(n.find("//") == std::string::npos && n.back() != '/') << "a result without a name: " << n;
      EXPECT_NE(original_of(n), nullptr) << n << " names no deleted file";
    }
    const file_map written = run.write_all();
    for (const auto &w : written) {
      const tree_file *f = original_of(w.first);
      EXPECT_TRUE(f != nullptr && f->data == w.second) << w.first << " was written with bytes not its own";
    }
    for (const char *path : {"/Keep/deleted after.bin", "/Keep/Ça, été à côté.txt"}) {
      EXPECT_TRUE(written.count(path) && written.at(path) == originals.at(path)->data)
          << path << ", deleted last, was not written as it was";
    }

    // The reader's own listing: every live file fls lists, with its size.
    const std::map<std::string, walked> walk = walk_tree(run.disk.get(), &run.partition, &run.reader);
    const std::set<std::string> live = fls_live_files(image);
    for (const tree_file &f : tree)
      if (!f.deleted) {
        EXPECT_EQ(live.count(f.path), 1u) << f.path << " is not live in fls";
      }
    EXPECT_EQ(live.count("/Card (Volume Label Entry)"), 1u) << "fls does not see the label";
    for (const std::string &path : live) {
      // The volume's own files ("$UPCASE_TABLE") and its label are no
      // files' entry sets; what fls lists below the deleted folder it read
      // in the folder's old cluster, the new file's bytes.
      if (path.rfind("/$", 0) == 0 || path == "/Card (Volume Label Entry)" || path.rfind("/D/", 0) == 0)
        continue;
      ASSERT_EQ(walk.count(path), 1u) << path << " is live but not listed";
      EXPECT_EQ(walk.at(path).entry.status & FILE_STATUS_DELETED, 0u) << path;
      EXPECT_EQ(walk.at(path).entry.size, originals.at(path)->data.size()) << path;
    }
  }
}

// exFAT files the FUSE driver wrote in pieces and deleted: it clears a
// deleted file's FAT chain, so only the allocation bitmap tells where its
// later pieces may lie. Each case is a run of steps on a fresh volume and
// the deleted files it leaves, each either written exactly as it was (and
// as tsk_recover -e writes it) or failed, with nothing written for it.
struct volume_step {
  enum { WRITE, APPEND, REMOVE, FILL, MKDIR, WAIT } op;  // WAIT: until the entries' times tell the steps apart
  const char *name;
  u64 size;  // bytes written or appended; FILL writes all the free space
};

struct deleted_expectation {
  const char *name;
  bool contiguous;  // the entry set says the data has no FAT chain
  bool comes_back;
  // Why one that does not come back fails: another file holds its clusters
  // now, or its free clusters lead into another deleted file's; or it is
  // written but not counted (COPY_WRITTEN_UNCONFIRMED).
  copy_failure why = COPY_FAILED_OVERWRITTEN;
  // Whether tsk_recover -e writes one that comes back as it was too: it
  // reads on through the run of a file deleted with it.
  bool tsk_too = true;
};

struct exfat_deleted_case {
  const char *name;
  std::vector<volume_step> steps;
  std::vector<deleted_expectation> deleted;
  // A deleted file whose chain is written back into the FAT after the
  // steps, as a writer leaves it that keeps the chain on delete (its
  // clusters stay free in the bitmap); null for none.
  const char *chain_kept = nullptr;
};

// Writes the FAT chain of the file holding `data` into the exFAT image: its
// clusters found by their content, each linked to the next, the last
// marked as the end. False when a cluster of it is not found.
bool write_chain_back(const std::string &image, const std::vector<u8> &data) {
  std::vector<u8> disk = read_file(image);
  if (disk.size() < 512)
    return false;
  const u64 sector = 1ULL << disk[108];
  const u64 cluster = sector << disk[109];
  const u64 fat = get_le32(&disk[80]) * sector;
  const u64 heap = get_le32(&disk[88]) * sector;
  const u64 count = get_le32(&disk[92]);
  std::vector<u32> chain;
  for (u64 at = 0; at < data.size(); at += cluster) {
    const u64 length = std::min<u64>(cluster, data.size() - at);
    u32 found = 0;
    for (u64 c = 2; c < count + 2 && found == 0; c++) {
      const u64 offset = heap + (c - 2) * cluster;
      if (offset <= disk.size() && length <= disk.size() - offset && memcmp(&disk[offset], &data[at], length) == 0)
        found = static_cast<u32>(c);
    }
    if (found == 0)
      return false;
    chain.push_back(found);
  }
  for (size_t i = 0; i < chain.size(); i++) {
    const u64 entry = fat + 4ULL * chain[i];
    if (entry > disk.size() - 4)
      return false;
    put_le32(&disk[entry], i + 1 < chain.size() ? chain[i + 1] : 0xFFFFFFFFu);
  }
  return write_file(image, disk);
}

constexpr u64 MIB = 1024 * 1024;

std::vector<exfat_deleted_case> exfat_deleted_cases() {
  using s = volume_step;
  const std::vector<volume_step> three_and_a_hole = {
      {s::WRITE, "F1", 3 * MIB}, {s::WRITE, "F2", 3 * MIB}, {s::WRITE, "F3", 3 * MIB}, {s::REMOVE, "F2", 0}};
  // X fills F2's hole and goes on after F4.
  const std::vector<volume_step> x_past_the_hole = {{s::WRITE, "F1", MIB}, {s::WRITE, "F2", MIB},
                                                    {s::WRITE, "F3", MIB}, {s::WRITE, "F4", MIB},
                                                    {s::REMOVE, "F2", 0},  {s::WRITE, "X", 2 * MIB}};
  auto then = [](std::vector<volume_step> steps, std::initializer_list<volume_step> more) {
    steps.insert(steps.end(), more);
    return steps;
  };
  return {
      // X fills F2's hole and goes on after F3; C, written after it in one
      // piece, is marked as having no FAT chain.
      {"hole_then_past_the_next",
       then(three_and_a_hole,
            {{s::WRITE, "X", 5 * MIB}, {s::WRITE, "C", 2000000}, {s::REMOVE, "X", 0}, {s::REMOVE, "C", 0}}),
       {{"X", false, true}, {"C", true, true}}},
      // F3 grows into X's second piece and the rest of the volume is full:
      // the free clusters from X's first on are fewer than its size.
      {"free_clusters_cannot_hold_it",
       then(three_and_a_hole,
            {{s::WRITE, "X", 5 * MIB}, {s::FILL, "W", 0}, {s::REMOVE, "X", 0}, {s::APPEND, "F3", 2 * MIB}}),
       {{"X", false, false}}},
      // A new file takes X's first cluster (its entry set goes elsewhere:
      // an empty file keeps X's slot from being long enough).
      {"first_cluster_taken",
       then(three_and_a_hole, {{s::WRITE, "X", 5 * MIB},
                               {s::WRITE, "K", 0},
                               {s::REMOVE, "X", 0},
                               {s::WRITE, "Y with a name of two parts.bin", MIB}}),
       {{"X", false, false}}},
      // V takes W's first cluster in F2's hole and goes on after F3: the
      // link from W's first cluster is V's chain now. W's entry set stays
      // in its folder.
      {"first_cluster_starts_a_live_chain",
       {{s::WRITE, "F1", MIB},
        {s::WRITE, "F2", MIB},
        {s::WRITE, "F3", MIB},
        {s::REMOVE, "F2", 0},
        {s::MKDIR, "dw", 0},
        {s::WRITE, "dw/W", 3 * MIB},
        {s::REMOVE, "dw/W", 0},
        {s::WRITE, "V", 3 * MIB / 2}},
       {{"dw/W", false, false}}},
      // F3 is deleted after X, so that free clusters lie between X's
      // pieces. A writer that keeps the chain leaves X readable along it,
      // past F3's clusters.
      {"chain_kept_past_free_clusters",
       then(x_past_the_hole, {{s::REMOVE, "F3", 0}, {s::REMOVE, "X", 0}}),
       {{"F3", true, true}, {"X", false, true}},
       "X"},
      // Q was written in one piece (no FAT chain); V, written after Q was
      // deleted, lies where Q began.
      {"contiguous_file_overwritten",
       {{s::WRITE, "F1", MIB},
        {s::MKDIR, "dq", 0},
        {s::WRITE, "dq/Q", 3 * MIB},
        {s::REMOVE, "dq/Q", 0},
        {s::WRITE, "V", MIB}},
       {{"dq/Q", true, false}}},
      // X deleted together with F3: past F2's hole the next free
      // cluster is F3's first, and F3's entry says its data is the run
      // from there, without a chain. X steps over it and goes on after F4.
      {"deleted_together",
       then(x_past_the_hole, {{s::REMOVE, "X", 0}, {s::REMOVE, "F3", 0}}),
       {{"F3", true, true}, {"X", false, true, COPY_FAILED_OVERWRITTEN, false}}},
      // X fills A's hole and goes on past Y and B; D, written after A0 and
      // Y were deleted, fills A0's hole before X and goes on in Y's, inside
      // X's gap (an empty file K then takes Y's entry slot). Deleted
      // together, D's free clusters lead into X's first, and X's into D's
      // second piece: neither can be told from the other, and both are
      // written but not counted.
      {"deleted_together_in_each_others_gaps",
       {{s::WRITE, "A0", MIB / 4},
        {s::WRITE, "A", MIB},
        {s::WRITE, "Y", MIB},
        {s::WRITE, "B", MIB},
        {s::REMOVE, "A", 0},
        {s::WRITE, "X", 2 * MIB},
        {s::REMOVE, "A0", 0},
        {s::REMOVE, "Y", 0},
        {s::WRITE, "D", MIB + MIB / 4},
        {s::WRITE, "K", 0},
        {s::REMOVE, "X", 0},
        {s::REMOVE, "D", 0}},
       {{"X", false, false, COPY_WRITTEN_UNCONFIRMED}, {"D", false, false, COPY_WRITTEN_UNCONFIRMED}}},
      // An aged card: S and X deleted, A written later over their clusters
      // in one piece and deleted. A's entry names S's first cluster and
      // states a run that holds X's: both were last written before A was
      // created, and are overwritten.
      {"stale_entries",
       {{s::MKDIR, "Keep", 0},
        {s::MKDIR, "Old", 0},
        {s::WRITE, "Keep/first.bin", 100000},
        {s::WRITE, "Old/S.bin", 150000},
        {s::WRITE, "Old/X.bin", MIB},
        {s::WRITE, "Keep/mid.bin", 300000},
        {s::REMOVE, "Old/S.bin", 0},
        {s::REMOVE, "Old/X.bin", 0},
        {s::WAIT, "", 0},
        {s::MKDIR, "New", 0},
        {s::WRITE, "New/A.bin", 1100000},
        {s::REMOVE, "New/A.bin", 0}},
       {{"Old/S.bin", true, false}, {"Old/X.bin", true, false}, {"New/A.bin", true, true}}},
  };
}

// Plays the steps on the mounted volume at `root`; the data of every file
// written, by name.
bool play_steps(const std::string &root, const std::vector<volume_step> &steps, file_map *data) {
  u64 files = 0;
  for (const volume_step &step : steps) {
    if (step.op == volume_step::WAIT) {
      sleep(3);
      continue;
    }
    const std::string path = root + "/" + step.name;
    std::vector<u8> &bytes = (*data)[step.name];
    u64 size = step.size;
    if (step.op == volume_step::FILL) {
      struct statvfs fs;
      if (statvfs(root.c_str(), &fs) != 0)
        return false;
      size = static_cast<u64>(fs.f_bavail) * fs.f_frsize;
    }
    if (step.op == volume_step::REMOVE || step.op == volume_step::MKDIR) {
      if ((step.op == volume_step::REMOVE ? unlink(path.c_str()) : mkdir(path.c_str(), 0755)) != 0)
        return false;
      continue;
    }
    // Each file its own stretch of the pattern, so that bytes of another
    // file in its place show.
    if (bytes.empty())
      files++;
    const std::vector<u8> more = pattern_bytes((files << 36) + bytes.size(), size);
    bytes.insert(bytes.end(), more.begin(), more.end());
    FILE *f = fopen(path.c_str(), step.op == volume_step::APPEND ? "ab" : "wb");
    if (f == nullptr)
      return false;
    const bool written = more.empty() || fwrite(more.data(), 1, more.size(), f) == more.size();
    if (fclose(f) != 0 || !written)
      return false;
  }
  return true;
}

// A failed file's preview is the same copy: it fails too and leaves nothing.
void expect_no_preview(deleted_run *run, const fat_result *result, const std::string &path) {
  ScratchDir preview;
  EXPECT_EQ(copy_fat_result(run->disk.get(), &run->partition, &run->reader, result, preview.path().c_str()), -1)
      << path << " previewed";
  file_map previewed;
  list_files(preview.path(), "", &previewed);
  EXPECT_TRUE(previewed.empty()) << path << " previewed";
}

// What the copy of every deleted file of a case should give: how many come
// back, and the others' failures by reason.
struct expected_copies {
  int back = 0;
  copy_tally failures = {};
  void add(bool comes_back, copy_failure why) {
    back += comes_back ? 1 : 0;
    if (!comes_back)
      failures.failed[why]++;
  }
};

// The copy's count, its tally and the files it wrote against `expected`:
// what was written is each deleted file as it was (its bytes in `data`),
// never another file's.
void expect_copies(int copied, const copy_tally &failures, const file_map &written, const file_map &data,
                   const expected_copies &expected) {
  EXPECT_EQ(copied, expected.back);
  // A file the volume cannot confirm is written all the same, apart.
  const int unconfirmed = expected.failures.failed[COPY_WRITTEN_UNCONFIRMED];
  EXPECT_EQ(written.size(), static_cast<size_t>(expected.back + unconfirmed));
  EXPECT_EQ(copy_tally_total(&failures), copy_tally_total(&expected.failures));
  for (int why = 0; why < COPY_FAILURE_KINDS; why++)
    EXPECT_EQ(failures.failed[why], expected.failures.failed[why]) << "failures of kind " << why;
  if (unconfirmed != 0)
    return;
  for (const auto &w : written) {
    const std::string name = w.first.substr(1);
    EXPECT_TRUE(data.count(name) && data.at(name) == w.second) << w.first;
  }
}

TEST(DeletedOracle, ExfatDeletedFilesWithoutTheirChain) {
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "making an exFAT volume through the FUSE driver needs root and /dev/fuse";
  if (const char *tool = missing_tool({"mkfs.exfat", "mount.exfat-fuse", "losetup", "tsk_recover"}))
    GTEST_SKIP() << tool << " is not installed";
  for (const exfat_deleted_case &c : exfat_deleted_cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string image = dir.file("exfat.img");
    ASSERT_TRUE(run_quiet("truncate -s 64M " + shell_quote(image) + " && mkfs.exfat " + shell_quote(image)));
    file_map data;
    {
      LoopMount mount(image, dir.file("mnt"));
      if (!mount.ok())
        GTEST_SKIP() << "the loop device or the FUSE mount is refused on this machine";
      ASSERT_TRUE(play_steps(dir.file("mnt"), c.steps, &data));
      ASSERT_TRUE(mount.release());
    }
    if (c.chain_kept != nullptr) {
      ASSERT_TRUE(write_chain_back(image, data.at(c.chain_kept)));
    }
    deleted_run run(image, UP_EXFAT);
    ASSERT_TRUE(run.open);
    std::map<std::string, fat_result *> listed = run.rebuild_run::names();
    expected_copies expected;
    for (const deleted_expectation &d : c.deleted) {
      const std::string path = std::string("/") + d.name;
      ASSERT_EQ(listed.count(path), 1u) << path << " is not listed";
      const fat_result *r = listed.at(path);
      EXPECT_EQ(fat_result_size(r), data.at(d.name).size()) << path;
      EXPECT_EQ((r->fs_flags & FILE_FS_CONTIGUOUS) != 0, d.contiguous) << path;
      expected.add(d.comes_back, d.why);
    }
    for (const std::string &live : fls_live_files(image))
      EXPECT_EQ(listed.count(live), 0u) << live << " is live";
    for (fat_result &r : run.results.items)
      fat_result_select(&r, true);
    copy_tally failures = {};
    const int copied = copy_selected_files(run.disk.get(), &run.partition, &run.reader, &run.results,
                                           run.out.path().c_str(), &failures);
    file_map written;
    list_files(run.out.path(), "", &written);
    const file_map tsk = tsk_recovered(dir, image, "-e");
    for (const deleted_expectation &d : c.deleted) {
      const std::string path = std::string("/") + d.name;
      const std::vector<u8> &original = data.at(d.name);
      if (d.comes_back) {
        EXPECT_TRUE(written.count(path) && written.at(path) == original) << path << " was not written as it was";
        // tsk_recover reads a deleted file along the free clusters whatever
        // its chain says: a chain kept is ours alone to follow.
        if (d.tsk_too && (c.chain_kept == nullptr || path != std::string("/") + c.chain_kept)) {
          EXPECT_TRUE(tsk.count(path) && tsk.at(path) == original) << path << " as tsk_recover -e writes it";
        }
        continue;
      }
      if (d.why == COPY_WRITTEN_UNCONFIRMED) {
        // Written, not counted; what tsk_recover writes whole is written
        // whole too.
        EXPECT_EQ(written.count(path), 1u) << path << " was not written";
        if (tsk.count(path) && tsk.at(path) == original) {
          EXPECT_TRUE(written.count(path) && written.at(path) == original) << path << " differs";
        }
        continue;
      }
      // Its data is not all in free clusters any more, or lies among another
      // deleted file's: no reader gives it whole, nor its preview, which is
      // the same copy.
      EXPECT_EQ(written.count(path), 0u) << path << " was written, though its data is gone";
      EXPECT_FALSE(tsk.count(path) && tsk.at(path) == original) << path << " came back whole in tsk_recover";
      expect_no_preview(&run, listed.at(path), path);
    }
    expect_copies(copied, failures, written, data, expected);
  }
}

// FAT volumes written by mtools, which clears a deleted file's chain: a
// deleted file is read from its first cluster along the free clusters, and
// one whose first cluster a file now holds (its FAT entry is set again) is
// listed but not written. Each case: the steps, then the deleted files with
// whether each comes back.
struct fat_step {
  enum { COPY, REMOVE, MKDIR, WAIT } op;  // WAIT: an hour passes; the copies between are one second's
  const char *path;  // on the volume, from the root
  u64 size;          // bytes copied
};

struct fat_deleted_file {
  const char *path;
  bool comes_back;
  copy_failure why = COPY_FAILED_OVERWRITTEN;  // when it does not
};

struct fat_deleted_case {
  const char *name;
  std::vector<fat_step> steps;
  std::vector<fat_deleted_file> deleted;
  const char *format = "-F 16";  // mkfs.fat options
  u64 kib = 16384;                // the volume's size
  u32 kind = UP_FAT16;
};

std::vector<fat_deleted_case> fat_deleted_cases() {
  using s = fat_step;
  return {
      // Beta takes Alpha's first cluster and the clusters after it; C1
      // stays, and Gamma, deleted last, still has its clusters.
      {"first_cluster_taken",
       {{s::MKDIR, "da", 0},
        {s::COPY, "da/Alpha file.bin", 1000000},
        {s::COPY, "C1.bin", 200000},
        {s::COPY, "Gamma file.bin", 150000},
        {s::REMOVE, "da/Alpha file.bin", 0},
        {s::COPY, "Beta.bin", 300000},
        {s::REMOVE, "Gamma file.bin", 0}},
       {{"da/Alpha file.bin", false}, {"Gamma file.bin", true}}},
      // X fills the hole of the file before it and goes on after F3: read
      // along the free clusters it comes back whole. Its entries take the
      // slots of the file whose hole it filled.
      {"hole_then_past_the_next",
       {{s::COPY, "F1.bin", 500000},
        {s::COPY, "Two in place.bin", 500000},
        {s::COPY, "F3.bin", 500000},
        {s::REMOVE, "Two in place.bin", 0},
        {s::COPY, "X in pieces.bin", 1200000},
        {s::REMOVE, "X in pieces.bin", 0}},
       {{"X in pieces.bin", true}}},
      // The same X deleted together with F3, whose first cluster is the
      // next free one after the hole, all in one second: whether F3 lay
      // there while X was written past it or was deleted before X took it,
      // nothing tells. Both are written, not counted.
      {"deleted_together",
       {{s::COPY, "F1.bin", 500000},
        {s::COPY, "Two in place.bin", 500000},
        {s::COPY, "F3 deleted with it.bin", 500000},
        {s::COPY, "F4.bin", 500000},
        {s::REMOVE, "Two in place.bin", 0},
        {s::COPY, "X in pieces.bin", 1200000},
        {s::REMOVE, "F3 deleted with it.bin", 0},
        {s::REMOVE, "X in pieces.bin", 0}},
       {{"X in pieces.bin", false, COPY_WRITTEN_UNCONFIRMED},
        {"F3 deleted with it.bin", false, COPY_WRITTEN_UNCONFIRMED}}},
      // An aged card: S and X deleted, A written over their clusters an
      // hour later and deleted. A's entry names S's first cluster and was
      // made after S's was last written: S is overwritten. A's walk along
      // the free clusters comes to X's first: the newer owns what both
      // claim, so X is overwritten too and A comes back.
      {"stale_entries",
       {{s::MKDIR, "Keep", 0},
        {s::MKDIR, "Old", 0},
        {s::MKDIR, "New", 0},
        {s::COPY, "Keep/first.bin", 100000},
        {s::COPY, "Old/S stale.bin", 150000},
        {s::COPY, "Old/X stale.bin", 1048576},
        {s::COPY, "Keep/mid.bin", 300000},
        {s::REMOVE, "Old/S stale.bin", 0},
        {s::REMOVE, "Old/X stale.bin", 0},
        {s::WAIT, "", 0},
        {s::COPY, "New/A newer.bin", 1100000},
        {s::REMOVE, "New/A newer.bin", 0}},
       {{"Old/S stale.bin", false}, {"Old/X stale.bin", false}, {"New/A newer.bin", true}},
       "-F 16 -s 8",
       32768},
      // Z is written from past B to the volume's end and on from its
      // start, where A was; C then takes A's entry. Read along the free
      // clusters from Z's first, its data runs past the last cluster:
      // nothing failed to read.
      {"run_past_the_last_cluster",
       {{s::COPY, "A.bin", 60000000},
        {s::COPY, "B.bin", 300000},
        {s::REMOVE, "A.bin", 0},
        {s::COPY, "Z wraps.bin", 30000000},
        {s::COPY, "C.bin", 5000},
        {s::REMOVE, "Z wraps.bin", 0}},
       {{"Z wraps.bin", false, COPY_FAILED_PAST_END}},
       "-F 32 -s 1",
       73728,
       UP_FAT32},
  };
}

TEST(DeletedOracle, FatDeletedFileWhoseClustersWereTaken) {
  if (const char *tool = missing_tool({"mkfs.fat", "mcopy", "mdel", "mmd", "tsk_recover"}))
    GTEST_SKIP() << tool << " is not installed";
  for (const fat_deleted_case &c : fat_deleted_cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string image = dir.file("fat.img");
    const std::string q = shell_quote(image);
    ASSERT_TRUE(run_quiet(std::string("mkfs.fat -C ") + c.format + " " + q + " " + std::to_string(c.kib)));
    file_map data;
    u64 files = 0;
    // The files' times are the clock's (mcopy -m keeps the source's).
    s64 clock = 1714557600;  // 2024-05-01 10:00:00
    for (const fat_step &step : c.steps) {
      if (step.op == fat_step::WAIT) {
        clock += 3600;
        continue;
      }
      const std::string target = shell_quote(std::string("::/") + step.path);
      std::string command = "MTOOLS_SKIP_CHECK=1 TZ=UTC ";
      if (step.op == fat_step::COPY) {
        data[step.path] = pattern_bytes(++files << 36, step.size);
        ASSERT_TRUE(write_file(dir.file("src"), data[step.path]));
        ASSERT_TRUE(run_quiet("touch -d @" + std::to_string(clock) + " " + shell_quote(dir.file("src"))));
        command += "mcopy -m -i " + q + " " + shell_quote(dir.file("src")) + " " + target;
      } else {
        command += (step.op == fat_step::REMOVE ? "mdel -i " : "mmd -i ") + q + " " + target;
      }
      ASSERT_TRUE(run_quiet(command)) << command;
    }
    deleted_run run(image, c.kind);
    ASSERT_TRUE(run.open);
    std::map<std::string, fat_result *> listed = run.rebuild_run::names();
    expected_copies expected;
    for (const fat_deleted_file &d : c.deleted) {
      const std::string path = std::string("/") + d.path;
      ASSERT_EQ(listed.count(path), 1u) << path << " is not listed";
      EXPECT_EQ(fat_result_size(listed.at(path)), data.at(d.path).size()) << path;
      expected.add(d.comes_back, d.why);
    }
    EXPECT_EQ(listed.size(), c.deleted.size());
    for (fat_result &r : run.results.items)
      fat_result_select(&r, true);
    copy_tally failures = {};
    const int copied = copy_selected_files(run.disk.get(), &run.partition, &run.reader, &run.results,
                                           run.out.path().c_str(), &failures);
    file_map written;
    list_files(run.out.path(), "", &written);
    const file_map tsk = tsk_recovered(dir, image, "-e");
    for (const fat_deleted_file &d : c.deleted) {
      const std::string path = std::string("/") + d.path;
      if (d.comes_back) {
        EXPECT_TRUE(written.count(path) && written.at(path) == data.at(d.path)) << path << " was not written as it was";
        EXPECT_TRUE(tsk.count(path) && tsk.at(path) == data.at(d.path)) << path << " as tsk_recover -e writes it";
      } else if (d.why == COPY_WRITTEN_UNCONFIRMED) {
        // Written, not counted; what tsk_recover writes whole is written
        // whole too.
        EXPECT_EQ(written.count(path), 1u) << path << " was not written";
        if (tsk.count(path) && tsk.at(path) == data.at(d.path)) {
          EXPECT_TRUE(written.count(path) && written.at(path) == data.at(d.path)) << path << " differs";
        }
      } else {
        EXPECT_EQ(written.count(path), 0u) << path << " was written, though a file holds its first cluster";
        expect_no_preview(&run, listed.at(path), path);
      }
    }
    expect_copies(copied, failures, written, data, expected);
  }
}

// FAT: a deleted folder whose cluster a new live folder took. The new
// folder's files are live, reachable from the root, and never results; the
// deleted files match what fls lists as deleted.
TEST(DeletedOracle, FatLiveFolderInADeletedFoldersCluster) {
  if (const char *tool = missing_tool({"mkfs.fat", "mcopy", "fls"}))
    GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  const std::string image = dir.file("fat.img");
  const std::string q = shell_quote(image);
  ASSERT_TRUE(write_file(dir.file("a.bin"), pattern_bytes(1, 3000)));
  ASSERT_TRUE(write_file(dir.file("b.bin"), pattern_bytes(2, 700)));
  ASSERT_TRUE(write_file(dir.file("live.txt"), text("a live file in the new folder\n")));
  ASSERT_TRUE(write_file(dir.file("gone.bin"), pattern_bytes(3, 5000)));
  ASSERT_TRUE(run_quiet("export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 16 " + q + " 16384 && mmd -i " + q +
                        " ::/Old && mcopy -i " + q + " " + shell_quote(dir.file("a.bin")) + " " +
                        shell_quote(dir.file("b.bin")) + " ::/Old/ && mcopy -i " + q + " " +
                        shell_quote(dir.file("gone.bin")) + " \"::/Gone file.bin\" && mdeltree -i " + q +
                        " ::/Old && mdel -i " + q + " \"::/Gone file.bin\" && mmd -i " + q + " ::/Fresh && mcopy -i " + q +
                        " " + shell_quote(dir.file("live.txt")) + " ::/Fresh/live.txt"));
  deleted_run run(image, UP_FAT16);
  ASSERT_TRUE(run.open);
  const std::set<std::string> names = run.names();
  for (const std::string &live : fls_live_files(image))
    EXPECT_EQ(names.count(live), 0u) << live << " is live";
  EXPECT_EQ(names.count("/Fresh/live.txt"), 0u);
  EXPECT_EQ(names.count("/Gone file.bin"), 1u);
  const file_map written = run.write_all();
  for (const auto &w : written)
    EXPECT_NE(w.second, text("a live file in the new folder\n")) << w.first;
  EXPECT_TRUE(written.count("/Gone file.bin") && written.at("/Gone file.bin") == pattern_bytes(3, 5000));
}

// FAT short names stored in capitals with the lower-case flags are shown
// and written as the volume shows them, as fls lists them.
TEST(DeletedOracle, FatShortNamesKeepTheirCase) {
  if (const char *tool = missing_tool({"mkfs.fat", "mcopy", "fls"}))
    GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  const std::string image = dir.file("fat.img");
  const std::string q = shell_quote(image);
  ASSERT_TRUE(write_file(dir.file("src"), pattern_bytes(4, 1200)));
  const std::string src = shell_quote(dir.file("src"));
  ASSERT_TRUE(run_quiet("export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 12 " + q + " 2048 && mmd -i " + q +
                        " ::/old && mcopy -i " + q + " " + src + " ::/old/flv1_mp3.flv && mcopy -i " + q + " " + src +
                        " ::/README.TXT && mcopy -i " + q + " " + src + " ::/notes.TXT"));
  const std::set<std::string> fls = fls_live_files(image);
  for (const char *name : {"/old/flv1_mp3.flv", "/README.TXT", "/notes.TXT"})
    ASSERT_EQ(fls.count(name), 1u) << name << " as fls lists it";
  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  partition_rec partition = partition_at(0, disk->disk_size);
  partition.upart_type = UP_FAT12;
  dir_data reader;
  memset(&reader, 0, sizeof(reader));
  ASSERT_EQ(dir_partition_init(disk.get(), &partition, &reader, 0), 0);
  fat_result_list results;
  std::set<std::string> listed;
  file_entry *root = reader.read_dir(disk.get(), &partition, &reader, reader.current_inode);
  u64 old_cluster = 0;
  for (file_entry *e = root; e != nullptr; e = e->next) {
    listed.insert(std::string("/") + e->name);
    if (strcmp(e->name, "old") == 0)
      old_cluster = e->inode;
  }
  ASSERT_NE(old_cluster, 0u);
  file_entry *sub = reader.read_dir(disk.get(), &partition, &reader, old_cluster);
  for (file_entry *e = sub; e != nullptr; e = e->next) {
    listed.insert(std::string("/old/") + e->name);
    if (strcmp(e->name, "flv1_mp3.flv") == 0)
      fat_result_select(fat_results_add(&results, e, std::string("/old/") + e->name), true);
  }
  free_file_list(root);
  free_file_list(sub);
  for (const char *name : {"/old", "/old/flv1_mp3.flv", "/README.TXT", "/notes.TXT"})
    EXPECT_EQ(listed.count(name), 1u) << name;
  ScratchDir out;
  EXPECT_EQ(copy_selected_files(disk.get(), &partition, &reader, &results, out.path().c_str()), 1);
  EXPECT_EQ(read_file(out.path() + "/old/flv1_mp3.flv"), pattern_bytes(4, 1200));
  reader.close(&reader);
}

}  // namespace
