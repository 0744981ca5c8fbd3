// Whose data a cluster of a FAT or exFAT volume holds when files of one
// listing claim it: a first cluster two entries name, one a run another
// entry states holds, or one that the guessed walk of another file comes
// to. The evidence is asked in order: what the cluster holds (a file whose
// kind it does not begin as was written over; one whose kind it begins as
// owns it), then the entries' times (the newer owns what both claim, the
// older is overwritten); where neither tells, both are written but neither
// is confirmed. Each verdict is one entry's. One decision, asked by the FAT
// and the exFAT readers in every mode.
#pragma once

#include <atomic>
#include <cstddef>
#include <set>
#include <utility>
#include <vector>

#include "engine/common/types.h"

struct cluster_source;   // fat_dir.h
struct file_entry;       // dir.h
struct fat_result;       // fat_results.h
struct fat_result_list;  // fat_results.h

// What the decision says of one file's copy.
enum owner_verdict : u8 {
  OWNER_OWNS,         // nothing contests its clusters, or it is the newer
  OWNER_OVERWRITTEN,  // its first cluster holds another kind, or a newer file's entry or walk took it
  OWNER_UNCONFIRMED,  // it shares clusters with a file the volume cannot order it against
};

// A file of the listing with data, as its entry tells of it.
struct owner_claim {
  u32 first;
  u64 size;
  s64 created;  // Unix seconds
  s64 written;
  // The clusters of the run its entry states (exFAT data without a chain),
  // counted from `first`; 0 when its entry states none.
  u32 run;
  // A deleted file; one in place (a live entry of a formatted volume's
  // tree) held its clusters when the tree was last whole.
  bool deleted;
  owner_verdict verdict;
  // Its guessed walk comes to a first cluster another file owns (one that
  // begins as that file's kind, or a newer file's): what it had there was
  // written over, so the walk ends there (cluster_owners::cut_at).
  bool blocked;
  // Its entry: the folder and slot its listing read it from (file_entry).
  // A claim is its entry's alone, never another's that names the same.
  u32 dir_cluster;
  u32 dir_slot;
};

// Which of two claims is the newer: > 0 `a`, < 0 `b`, 0 when their times
// cannot tell. A file in place is newer than a deleted one; else an entry
// last written before the other file was created is the older (the times
// of a FAT entry are kept to two seconds).
int owner_claim_order(const owner_claim &a, const owner_claim &b);

// The claims of a finished listing and what was decided of them; built once
// per listing (decide_cluster_owners), then asked by every copy. Each
// lookup costs a few looks however many entries name one first cluster.
class cluster_owners {
 public:
  // The claim of the listed file `entry`, whose first cluster is `first`,
  // or of the listed result; null when the listing held no such file.
  // Entries are told apart by their folder and slot, whatever else they
  // share.
  const owner_claim *find(u32 first, const file_entry &entry) const;
  const owner_claim *find(const fat_result &result) const;
  // What a guessed walk of `walker` does at `cluster`, which another file
  // of the listing holds: a walk the decision made (`walker` one of its
  // claims) goes on but where the decision found it ends (cut_at); any
  // other goes on only past a first cluster every claim of which was
  // overwritten.
  bool walk_passes(const owner_claim *walker, u32 cluster) const;
  // Whether `cluster` is the first cluster of a claim.
  bool is_first(u32 cluster) const;
  // The cluster after the runs stated by the claims that start at `cluster`
  // and were neither overwritten nor walked through: a guessed walk steps
  // over them, as their entries prove them their files' own. 0 when no
  // such run starts there.
  u32 run_past(u32 cluster) const;
  // The cluster another listed file holds at which the walk the copy of
  // `claim` makes ends short of its size (a guess that comes to the run
  // another entry states, or to the first cluster of a newer file); 0 when
  // it does not, or no walk was decided for it.
  u32 cut_at(const owner_claim *claim) const;

  // The claims looked at so far, by the decision and by the lookups of
  // walks and copies (a preview's among them): what a listing's decision
  // costs, counted.
  u64 looks() const { return looks_.load(std::memory_order_relaxed); }
  void looked(u64 claims) const { looks_.fetch_add(claims, std::memory_order_relaxed); }

  // Used by decide_cluster_owners only.
  void reset(std::vector<owner_claim> claims);
  // Takes what walks ask of the claims of each first cluster from their
  // verdicts; called whenever the decision changed them, before walks ask.
  void settle();
  std::vector<owner_claim> &claims() { return claims_; }
  std::vector<u32> &cuts() { return cuts_; }  // by claim, as claims()
  // By claim: a run its entry states that guessed walks go through rather
  // than step over (a walk not older than its file came to it).
  std::vector<bool> &walked_through() { return walked_through_; }
  // The claims that start at `cluster`: [*begin, *end) of claims().
  void starting_at(u32 cluster, size_t *begin, size_t *end) const;

 private:
  // The claims of one first cluster, [begin, end) of claims_, and what
  // walks ask of them (settle).
  struct first_group {
    u32 first;
    size_t begin, end;
    size_t standing;  // those not overwritten
    u32 run_past;     // as run_past() gives it
  };
  const first_group *group_of(u32 cluster) const;
  // The place of `claim` in claims_; NO_INDEX when it is none of them.
  static constexpr size_t NO_INDEX = ~size_t{0};
  size_t index_of(const owner_claim *claim) const;

  std::vector<owner_claim> claims_;  // by first cluster
  std::vector<first_group> groups_;  // by first cluster
  // The indices of claims_ in the order of their entries' values, then
  // their own (find).
  std::vector<size_t> by_entry_;
  std::vector<u32> cuts_;
  std::vector<bool> walked_through_;
  mutable std::atomic<u64> looks_ = 0;
};

// Makes the walk of a listed file as its copy would make it; null when the
// reader has none for it.
typedef cluster_source *(*owner_walk_fn)(void *context, const fat_result &result);

// What a file's first cluster holds, against the kind its name gives it.
enum owner_fit : u8 {
  OWNER_FIT_UNKNOWN,  // its kind has no signature known, or the cluster was not read
  OWNER_FIT_BEGINS,   // it begins as files of that kind begin
  OWNER_FIT_OTHER,    // it begins as another kind begins: written over
  // It does not begin as its kind, but as a file of another kind the
  // carver knows begins: written over where another file claims it, else
  // as likely a file saved under another kind's name.
  OWNER_FIT_OTHER_KIND,
};

// Tells, of the `count` listed `files` whose first cluster is the one at
// disk offset `offset` (~0 when not known) of `cluster_size` bytes, what it
// holds against each one's name (`fits`, one per file); reads the cluster
// at most once.
typedef void (*owner_content_fn)(void *context, u64 offset, u32 cluster_size, const fat_result *const *files,
                                 size_t count, owner_fit *fits);

// Whether the cluster at disk offset `offset` (~0 when not known) of
// `cluster_size` bytes begins as a FAT folder begins (its "." and ".."
// entries); reads it once. False where that cannot be told.
typedef bool (*owner_folder_fn)(void *context, u64 offset, u32 cluster_size);

// The content check a listing's owner gives the decision (fat_result_list);
// without one, content tells nothing. `folder`, when given, tells whether
// the first cluster of a folder the listing was read from (`folders`: their
// inodes, each its first cluster with its layout's mark) still begins as a
// folder: a guessed walk that comes to one ends there.
struct owner_content_check {
  owner_content_fn fn = nullptr;
  void *context = nullptr;
  owner_folder_fn folder = nullptr;
  const std::vector<u64> *folders = nullptr;
};

// The clusters a listed result claims on the layout whose inodes carry
// `mark`: its first cluster, and the clusters of the run its entry states
// (`*run`, 0 when it states none or a run the volume cannot hold). False
// for a result of another layout, a folder, an empty file or a first
// cluster outside the volume.
bool listed_claim(const fat_result &r, u64 mark, u32 last_cluster, u32 cluster_size, u32 *first, u32 *run);

// Decides, once a listing is finished, whose data the clusters its files
// claim hold: the files of `results` whose first cluster carries `mark`
// (numbered in the layout of the walks `walk` makes) are ordered where two
// name one first cluster, where a run one states holds another's first
// cluster, and where the guessed walk of one (along free or consecutive
// clusters) comes to the first cluster of another. Each walk goes at most
// as far as its file's size. The content check of `results` (if any) is
// asked first of each contested first cluster, once: a claim whose kind
// it does not begin as was written over; one whose kind it begins as owns
// it against the others, and a guessed walk ends there. So does a walk
// that comes to the first cluster of a folder the listing was read from,
// where it still begins as a folder (read once per folder): no file's data
// begins so, so the guess is wrong from there on; and one that comes to a
// later cluster of a folder (`later_folder_clusters`: read as that
// folder's while the listing was made); a file whose first cluster is one
// of those was written over. Then the times: the
// newer owns what both claim (a file in place is newer than a deleted
// one, but its walk ends at one created after it was last written, and
// where it passes an older one's first cluster neither is confirmed: that
// file may still have been there when it was written). Claims neither
// orders are not confirmed, but claims left that are one file own it. A
// file in place whose walk ends short at another's first cluster, or at a
// folder's, left the rest of its data in the gaps after that point, within
// twice the clusters left unplaced after the cut, counted past the
// clusters the walks of files in place go over: a file not created after
// it was last written is not confirmed where its first cluster lies there
// (a deleted file), or where its walk goes on past its first cluster to
// where such a deleted file starts (a file in place). A deleted file that
// starts where the files of a folder whose next cluster could not be read
// may have their data (`unread_folders_data`, runs [first, end)) is not
// confirmed either. The result replaces what `owners` held.
void decide_cluster_owners(cluster_owners *owners, const fat_result_list *results, u64 mark, u32 last_cluster,
                           u32 cluster_size, owner_walk_fn walk, void *context,
                           const std::set<u32> *later_folder_clusters = nullptr,
                           const std::vector<std::pair<u32, u32>> *unread_folders_data = nullptr);

// What the allocation map, and where it cannot be read its second sources,
// tell of the clusters a file's copy reads (NTFS: $Bitmap, then the runs of
// the MFT records in use): free, held by a file in place, or told by no
// source.
struct cluster_census {
  u64 free;
  u64 in_use;
  u64 unknown;
};

// Whose the clusters of a census are: one a file in place holds was written
// over (OWNER_OVERWRITTEN); else one no source tells leaves the file not
// confirmed (OWNER_UNCONFIRMED: listed and written, counted apart, never
// hidden); all free, they are the file's own. The one rule of the NTFS
// listing, its copy and the copy after a format.
owner_verdict census_owner(const cluster_census &census);
// Of a census, the clusters that may still hold the file's data: the free
// ones and those no source tells. A listing hides a file only when none may.
u64 census_maybe_own(const cluster_census &census);
