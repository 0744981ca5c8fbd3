// The decision on whose a cluster is, between entries that name one first
// cluster or state a run over another's: ordered by their times and by
// whether they are in place, never by a guess; and what the guessed walks
// it makes cost on a volume of forged entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/fs/cluster_owner.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_results.h"

namespace {

struct listed_entry {
  const char *path;
  u32 first;
  u64 size;
  s64 created;
  s64 written;
  bool deleted;
  bool contiguous;
  owner_verdict verdict;  // what the decision gives it
};

// Lists the file as its directory entry gives it, each entry in a slot of
// its own.
void add_listed(fat_result_list *results, const listed_entry &l) {
  file_entry e;
  memset(&e, 0, sizeof(e));
  e.dir_slot = static_cast<u32>(fat_results_count(results));
  e.inode = l.first;
  e.size = l.size;
  e.ctime = l.created;
  e.mtime = l.written;
  e.mode = FILE_MODE_FILE | 0755;
  e.status = l.deleted ? FILE_STATUS_DELETED : 0u;
  e.fs_flags = l.contiguous ? FILE_FS_CONTIGUOUS : 0u;
  fat_results_add(results, &e, l.path);
}

struct owner_case {
  const char *name;
  std::vector<listed_entry> entries;
};

const std::vector<owner_case> &owner_cases() {
  static const std::vector<owner_case> cases = {
      // The entry last written two seconds or more before the other was
      // created is the older.
      {"older_named_first_cluster",
       {{"/old", 10, 5000, 100, 100, true, false, OWNER_OVERWRITTEN},
        {"/new", 10, 9000, 102, 102, true, false, OWNER_OWNS}}},
      // Within FAT's two seconds nothing orders them.
      {"within_two_seconds",
       {{"/a", 10, 5000, 100, 101, true, false, OWNER_UNCONFIRMED},
        {"/b", 10, 9000, 102, 102, true, false, OWNER_UNCONFIRMED}}},
      // Of three, the two older than the newest are overwritten.
      {"three_in_one_cluster",
       {{"/1", 20, 4096, 50, 50, true, false, OWNER_OVERWRITTEN},
        {"/2", 20, 4096, 60, 60, true, false, OWNER_OVERWRITTEN},
        {"/3", 20, 4096, 70, 70, true, false, OWNER_OWNS}}},
      // A file in place held its clusters when the tree was last whole,
      // whatever the deleted one's times.
      {"in_place_before_deleted",
       {{"/live", 30, 4096, 10, 10, false, false, OWNER_OWNS},
        {"/gone", 30, 4096, 90, 90, true, false, OWNER_OVERWRITTEN}}},
      // The same, their entries alike but for being deleted: each is
      // found apart.
      {"in_place_and_deleted_alike",
       {{"/live", 30, 4096, 90, 90, false, false, OWNER_OWNS},
        {"/gone", 30, 4096, 90, 90, true, false, OWNER_OVERWRITTEN}}},
      // A run stated by a newer entry holds an older file's first cluster.
      {"newer_run_over_older_first",
       {{"/run", 40, 10 * 4096, 200, 200, true, true, OWNER_OWNS},
        {"/under", 45, 4096, 100, 100, true, false, OWNER_OVERWRITTEN}}},
      // An older run whose cluster a newer entry names is overwritten.
      {"older_run_under_newer_first",
       {{"/run", 40, 10 * 4096, 100, 100, true, true, OWNER_OVERWRITTEN},
        {"/over", 45, 4096, 200, 200, true, false, OWNER_OWNS}}},
      // Past the run's end nothing is contested.
      {"first_past_the_run",
       {{"/run", 40, 10 * 4096, 100, 100, true, true, OWNER_OWNS},
        {"/after", 50, 4096, 100, 100, true, false, OWNER_OWNS}}},
  };
  return cases;
}

TEST(ClusterOwner, EntriesOrderedByTimesAndPlace) {
  for (const owner_case &c : owner_cases()) {
    SCOPED_TRACE(c.name);
    fat_result_list results;
    for (const listed_entry &l : c.entries)
      add_listed(&results, l);
    cluster_owners owners;
    decide_cluster_owners(&owners, &results, 0, 1000, 4096, nullptr, nullptr);
    for (size_t i = 0; i < c.entries.size(); i++) {
      const owner_claim *claim = owners.find(*fat_results_at(&results, i));
      ASSERT_NE(claim, nullptr) << c.entries[i].path;
      EXPECT_EQ(claim->verdict, c.entries[i].verdict) << c.entries[i].path;
    }
  }
}

// A volume of free clusters whose table names no chain: a deleted file's
// walk goes on along the free clusters after its first. Every look at
// whether a cluster is in use is counted.
struct free_volume {
  u32 last_cluster;
  u64 looks = 0;
  listing_claims claims;
};

struct free_volume_source {
  cluster_source base;
  free_volume *volume;
};

u64 free_volume_offset(cluster_source *, u32 cluster) { return u64{cluster} * 4096; }
bool free_volume_link(cluster_source *, u32, u32 *next) {
  *next = 0;
  return true;
}
int free_volume_in_use(cluster_source *source, u32) {
  reinterpret_cast<free_volume_source *>(source)->volume->looks++;
  return 0;
}

cluster_source *free_volume_walk(void *context, const fat_result &r) {
  free_volume *volume = static_cast<free_volume *>(context);
  free_volume_source *source = static_cast<free_volume_source *>(malloc(sizeof(free_volume_source)));
  *source = {{4096, volume->last_cluster, 512, static_cast<u32>(r.inode), cluster_source::FOLLOW, true, false,
              (r.status & FILE_STATUS_DELETED) != 0, cluster_source::RAN_OUT, 0, false, &volume->claims, nullptr,
              free_volume_offset, free_volume_link, free_volume_in_use},
             volume};
  return &source->base;
}

struct walked_file {
  const char *path;
  u32 first;
  u32 clusters;
  s64 time;  // created and last written
  u32 short_by = 0;  // bytes its size falls short of its clusters
};

// Lists `files` as deleted files of the free volume and decides on them.
void decide_on_free_volume(free_volume *volume, fat_result_list *results, const std::vector<walked_file> &files) {
  for (const walked_file &f : files)
    add_listed(results,
               {f.path, f.first, u64{f.clusters} * 4096 - f.short_by, f.time, f.time, true, false, OWNER_OWNS});
  claim_listed_files(&volume->claims.held, 4096, volume->last_cluster, results);
  volume->claims.contested.reset(volume->last_cluster);
  decide_cluster_owners(&volume->claims.owners, results, 0, volume->last_cluster, 4096, free_volume_walk, volume);
}

// A guessed walk that comes to another deleted file's first cluster: both
// are unconfirmed where their times cannot order them; a walk that comes to
// a newer file's ends there, and the newer file is its own; an older file
// whose first cluster the walk passes was written over.
TEST(ClusterOwner, GuessedWalksMeetOtherFiles) {
  struct walk_case {
    const char *name;
    std::vector<walked_file> files;
    std::vector<owner_verdict> verdicts;
    std::vector<u32> cuts;  // where each one's copy ends short of its size
  };
  const std::vector<walk_case> cases = {
      {"same_time",
       {{"/a", 10, 3, 100}, {"/b", 12, 2, 100}, {"/c", 20, 1, 100}},
       {OWNER_UNCONFIRMED, OWNER_UNCONFIRMED, OWNER_OWNS},
       {0, 0, 0}},
      {"walk_to_a_newer_file",
       {{"/a", 10, 3, 100}, {"/b", 12, 2, 200}, {"/c", 20, 1, 100}},
       {OWNER_OWNS, OWNER_OWNS, OWNER_OWNS},
       {12, 0, 0}},
      {"walk_short_of_the_next",
       {{"/a", 10, 2, 100}, {"/b", 12, 2, 100}},
       {OWNER_OWNS, OWNER_OWNS},
       {0, 0}},
      {"long_walk_over_two",
       {{"/a", 10, 30, 100}, {"/b", 12, 2, 100}, {"/c", 20, 1, 100}},
       {OWNER_UNCONFIRMED, OWNER_UNCONFIRMED, OWNER_UNCONFIRMED},
       {0, 0, 0}},
      // The newer owns what both claim: the older file's first cluster,
      // which the newer walk passes, was written over.
      {"walk_over_an_older_file",
       {{"/a", 10, 3, 200}, {"/b", 12, 2, 100}},
       {OWNER_OWNS, OWNER_OVERWRITTEN},
       {0, 0}},
      {"walk_over_an_older_file_to_a_newer",
       {{"/a", 10, 30, 200}, {"/b", 12, 2, 100}, {"/c", 20, 1, 300}},
       {OWNER_OWNS, OWNER_OVERWRITTEN, OWNER_OWNS},
       {20, 0, 0}},
  };
  for (const walk_case &c : cases) {
    SCOPED_TRACE(c.name);
    free_volume volume;
    volume.last_cluster = 1000;
    fat_result_list results;
    decide_on_free_volume(&volume, &results, c.files);
    for (size_t i = 0; i < c.files.size(); i++) {
      const owner_claim *claim = volume.claims.owners.find(*fat_results_at(&results, i));
      ASSERT_NE(claim, nullptr) << c.files[i].path;
      EXPECT_EQ(claim->verdict, c.verdicts[i]) << c.files[i].path;
      EXPECT_EQ(volume.claims.owners.cut_at(claim), c.cuts[i]) << c.files[i].path;
    }
  }
}

// What a walk does at a cluster another listed file holds. A walk the
// decision did not make passes only a first cluster whose every claim was
// overwritten; one it made goes on but where the decision found it ends.
TEST(ClusterOwner, WalkPassesWhatTheDecisionLetsItPass) {
  fat_result_list results;
  add_listed(&results, {"/older", 60, 4096, 100, 100, true, false, OWNER_OVERWRITTEN});
  add_listed(&results, {"/newer", 60, 4096, 200, 200, true, false, OWNER_OWNS});
  add_listed(&results, {"/run", 65, 10 * 4096, 300, 300, true, true, OWNER_OWNS});
  add_listed(&results, {"/under", 70, 4096, 100, 100, true, false, OWNER_OVERWRITTEN});
  cluster_owners owners;
  decide_cluster_owners(&owners, &results, 0, 1000, 4096, nullptr, nullptr);
  EXPECT_TRUE(owners.is_first(60));
  EXPECT_FALSE(owners.is_first(61));
  const owner_claim foreign = {2, 4096, 50, 50, 0, true, OWNER_OWNS, false, 0, 9};
  EXPECT_FALSE(owners.walk_passes(nullptr, 60));
  EXPECT_FALSE(owners.walk_passes(&foreign, 60));
  EXPECT_TRUE(owners.walk_passes(nullptr, 70));
  EXPECT_FALSE(owners.walk_passes(nullptr, 61));

  free_volume volume;
  volume.last_cluster = 1000;
  fat_result_list walked;
  decide_on_free_volume(&volume, &walked, {{"/a", 10, 5, 100}, {"/b", 12, 1, 200}});
  const owner_claim *a = volume.claims.owners.find(*fat_results_at(&walked, 0));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(volume.claims.owners.cut_at(a), 12u);
  EXPECT_FALSE(volume.claims.owners.walk_passes(a, 12));
  EXPECT_TRUE(volume.claims.owners.walk_passes(a, 11));
  EXPECT_TRUE(volume.claims.owners.walk_passes(a, 13));
}

// What a contested cluster begins as is asked before the times: here told
// by the name ("*.other": it begins as another kind, "*.renamed": as a
// file of another kind the carver knows, "*.fits": as the file's own, else
// not told), counting the asks by cluster.
struct told_content {
  std::map<u64, int> asks;  // by first cluster
};

void tell_by_name(void *context, u64, u32, const fat_result *const *files, size_t count, owner_fit *fits) {
  told_content *told = static_cast<told_content *>(context);
  told->asks[files[0]->inode]++;
  for (size_t i = 0; i < count; i++) {
    const std::string name = fat_result_name(files[i]);
    fits[i] = name.find(".other") != std::string::npos     ? OWNER_FIT_OTHER
              : name.find(".renamed") != std::string::npos ? OWNER_FIT_OTHER_KIND
              : name.find(".fits") != std::string::npos    ? OWNER_FIT_BEGINS
                                                           : OWNER_FIT_UNKNOWN;
  }
}

const std::vector<owner_case> &content_cases() {
  static const std::vector<owner_case> cases = {
      // Its cluster begins as another kind: overwritten; the one left owns.
      {"one_begins_as_another_kind",
       {{"/photo.other", 10, 5000, 100, 100, true, false, OWNER_OVERWRITTEN},
        {"/report.fits", 10, 9000, 100, 100, true, false, OWNER_OWNS}}},
      // The one left is a kind without a signature: it owns all the same.
      {"one_left_untold",
       {{"/photo.other", 10, 5000, 100, 100, true, false, OWNER_OVERWRITTEN},
        {"/data.bin", 10, 9000, 100, 100, true, false, OWNER_OWNS}}},
      // It begins as one claim's kind: that claim's, against one whose kind
      // has no signature, whatever their times.
      {"begins_as_one_claims_kind",
       {{"/a.fits", 10, 5000, 100, 100, true, false, OWNER_OWNS},
        {"/b.bin", 10, 9000, 200, 200, true, false, OWNER_OVERWRITTEN}}},
      // Both fit and are one file (its entry twice): they own it.
      {"one_file_twice",
       {{"/x/a.fits", 10, 5000, 100, 100, true, false, OWNER_OWNS},
        {"/y/a.fits", 10, 5000, 100, 100, true, false, OWNER_OWNS}}},
      // Both fit, two files, one time: neither is confirmed.
      {"two_files_fit_one_time",
       {{"/a.fits", 10, 5000, 100, 100, true, false, OWNER_UNCONFIRMED},
        {"/b.fits", 10, 9000, 100, 100, true, false, OWNER_UNCONFIRMED}}},
      // Both fit: the times tell.
      {"two_files_fit_times_order_them",
       {{"/old.fits", 10, 5000, 100, 100, true, false, OWNER_OVERWRITTEN},
        {"/new.fits", 10, 9000, 200, 200, true, false, OWNER_OWNS}}},
      // Clocks go back: the times never outweigh what the cluster holds.
      {"content_outweighs_the_times",
       {{"/old.fits", 10, 5000, 100, 100, true, false, OWNER_OWNS},
        {"/new.other", 10, 9000, 200, 200, true, false, OWNER_OVERWRITTEN}}},
      // It begins as neither kind: both were written over.
      {"both_begin_as_another_kind",
       {{"/a.other", 10, 5000, 100, 100, true, false, OWNER_OVERWRITTEN},
        {"/b.other", 10, 9000, 100, 100, true, false, OWNER_OVERWRITTEN}}},
      // A run over a first cluster that begins as another kind: the run
      // holds it.
      {"run_over_a_first_cluster_written_over",
       {{"/run.bin", 40, 10 * 4096, 100, 100, true, true, OWNER_OWNS},
        {"/under.other", 45, 4096, 100, 100, true, false, OWNER_OVERWRITTEN}}},
      // A newer run over a first cluster that begins as its file's kind:
      // that file's, the run written over.
      {"newer_run_over_a_first_cluster_that_fits",
       {{"/run.bin", 40, 10 * 4096, 200, 200, true, true, OWNER_OVERWRITTEN},
        {"/under.fits", 45, 4096, 100, 100, true, false, OWNER_OWNS}}},
      // A file of another kind where another claims it: written over all
      // the same.
      {"contested_begins_as_a_file_of_another_kind",
       {{"/a.renamed", 10, 5000, 200, 200, true, false, OWNER_OVERWRITTEN},
        {"/b.bin", 10, 9000, 100, 100, true, false, OWNER_OWNS}}},
      // A deleted file alone on its cluster: what the cluster holds still
      // tells. Another kind: written over; its own, or nothing told: its
      // own; a file of another kind: perhaps its own under a misleading
      // name, not confirmed. A file in place held its clusters.
      {"alone_deleted",
       {{"/other.other", 10, 5000, 100, 100, true, false, OWNER_OVERWRITTEN},
        {"/own.fits", 20, 5000, 100, 100, true, false, OWNER_OWNS},
        {"/untold.bin", 30, 5000, 100, 100, true, false, OWNER_OWNS},
        {"/memo.renamed", 40, 5000, 100, 100, true, false, OWNER_UNCONFIRMED},
        {"/in_place.other", 50, 5000, 100, 100, false, false, OWNER_OWNS}}},
  };
  return cases;
}

TEST(ClusterOwner, WhatTheClusterHoldsComesBeforeTheTimes) {
  for (const owner_case &c : content_cases()) {
    SCOPED_TRACE(c.name);
    fat_result_list results;
    for (const listed_entry &l : c.entries)
      add_listed(&results, l);
    told_content told;
    results.content = {tell_by_name, &told};
    cluster_owners owners;
    decide_cluster_owners(&owners, &results, 0, 1000, 4096, nullptr, nullptr);
    for (size_t i = 0; i < c.entries.size(); i++) {
      const owner_claim *claim = owners.find(*fat_results_at(&results, i));
      ASSERT_NE(claim, nullptr) << c.entries[i].path;
      EXPECT_EQ(claim->verdict, c.entries[i].verdict) << c.entries[i].path;
    }
    // Each first cluster of a deleted file is asked about once.
    std::set<u64> firsts;
    for (const listed_entry &l : c.entries)
      if (l.deleted)
        firsts.insert(l.first);
    EXPECT_EQ(told.asks.size(), firsts.size());
    for (const auto &a : told.asks)
      EXPECT_EQ(a.second, 1) << "cluster " << a.first;
  }
}

// Thousands of forged deleted entries, each stating a file as long as most
// of the volume: the decision looks at each cluster a few times, not once
// per file that reaches it.
TEST(ClusterOwner, GuessedWalksCostTheVolumeNotTheFiles) {
  free_volume volume;
  volume.last_cluster = 20001;
  std::vector<walked_file> files;
  for (u32 k = 0; k < 2000; k++)
    files.push_back({"/forged", 2 + 10 * k, 15000, 100 + 2 * static_cast<s64>(k % 7)});
  fat_result_list results;
  decide_on_free_volume(&volume, &results, files);
  EXPECT_LE(volume.looks, 4ULL * volume.last_cluster);
  // Each walk but the last came to the first cluster of the next file:
  // it ends there when that file is the newer, else neither is confirmed.
  for (size_t k = 0; k + 1 < files.size(); k++) {
    const walked_file &f = files[k];
    const owner_claim *claim = volume.claims.owners.find(*fat_results_at(&results, k));
    ASSERT_NE(claim, nullptr);
    if (files[k + 1].time >= f.time + 2)
      EXPECT_EQ(volume.claims.owners.cut_at(claim), f.first + 10) << f.first;
    else
      EXPECT_EQ(claim->verdict, OWNER_UNCONFIRMED) << f.first;
  }
}

}  // namespace

// Many deleted entries naming one first cluster with one time (a card whose
// cluster held file after file, each entry left behind), on one cluster and
// on fifty side by side whose files' walks come to the next cluster's
// files (no two of one size, so that each copy's entry is searched for):
// the decision and the copies' lookups look at each entry a few times, not
// once per other entry of its cluster. Every such file is written and
// counted apart.
TEST(ClusterOwner, EntriesSharingAFirstClusterCostTheirNumber) {
  constexpr u32 kEntries = 20000;
  constexpr u64 kLooksPerEntry = 40;
  for (const u32 clusters : {1u, 50u}) {
    SCOPED_TRACE(std::to_string(clusters) + " first clusters");
    free_volume volume;
    volume.last_cluster = 1000;
    std::vector<walked_file> files;
    for (u32 k = 0; k < kEntries; k++)
      files.push_back({"/same", 10 + k % clusters, 2, 100, k % 4000});
    fat_result_list results;
    decide_on_free_volume(&volume, &results, files);
    const cluster_owners &owners = volume.claims.owners;
    EXPECT_LE(owners.looks(), kLooksPerEntry * kEntries);
    // Each copy as the reader makes it: its claim found by its entry, then
    // its walk, asking at each step whose the cluster is.
    const u64 listed = owners.looks();
    size_t whole = 0;
    for (const fat_result &r : results.items) {
      cluster_source *source = free_volume_walk(&volume, r);
      source->claim = owners.find(r);
      ASSERT_NE(source->claim, nullptr);
      EXPECT_EQ(source->claim->verdict, OWNER_UNCONFIRMED);
      u32 cluster = source->first, walked = 0;
      if (cluster_source_start(source))
        for (walked = 1; walked < 2 && cluster != 0; walked++)
          cluster = cluster_source_next(source, cluster);
      whole += cluster != 0 && walked == 2;
      free(source);
    }
    EXPECT_EQ(whole, kEntries);
    EXPECT_LE(owners.looks() - listed, kLooksPerEntry * kEntries);
  }
}

// Runs stated by entries laid over one another, each holding the first
// clusters of the next ninety-nine: set against them in one sweep, each
// claim costs a few looks whichever is the newer.
TEST(ClusterOwner, StatedRunsSweepCostsTheirNumber) {
  constexpr u32 kEntries = 20000;
  struct sweep_case {
    const char *name;
    s64 step;  // seconds from one entry's times to the next's
    size_t overwritten, unconfirmed;
  };
  const sweep_case cases[] = {
      {"each_newer", 4, kEntries - 1, 0},
      {"each_older", -4, kEntries - kEntries / 100, 0},
      {"one_time", 0, 0, kEntries},
  };
  for (const sweep_case &c : cases) {
    SCOPED_TRACE(c.name);
    fat_result_list results;
    for (u32 k = 0; k < kEntries; k++) {
      const s64 time = 100000 + c.step * static_cast<s64>(k);
      add_listed(&results, {"/run", 10 + k, 100 * 4096, time, time, true, true, OWNER_OWNS});
    }
    cluster_owners owners;
    decide_cluster_owners(&owners, &results, 0, 30000, 4096, nullptr, nullptr);
    EXPECT_LE(owners.looks(), 8ULL * kEntries);
    size_t overwritten = 0, unconfirmed = 0;
    for (const fat_result &r : results.items) {
      const owner_claim *claim = owners.find(r);
      ASSERT_NE(claim, nullptr);
      overwritten += claim->verdict == OWNER_OVERWRITTEN;
      unconfirmed += claim->verdict == OWNER_UNCONFIRMED;
    }
    EXPECT_EQ(overwritten, c.overwritten);
    EXPECT_EQ(unconfirmed, c.unconfirmed);
  }
}
