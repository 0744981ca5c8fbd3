// Whose data a contested cluster holds: the claims of a finished listing,
// ordered by their entries' times, then by what the cluster holds where the
// times tie.
#include "engine/fs/cluster_owner.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <queue>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "engine/common/saturating.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/fat_results.h"

namespace {

// FAT keeps the time a file was last written to two seconds; a file
// created within that span of the other's last write may be either.
constexpr s64 TIME_SLACK = 2;

bool written_before_created(const owner_claim &older, const owner_claim &newer) {
  return older.written <= newer.created - TIME_SLACK;
}

}  // namespace

int owner_claim_order(const owner_claim &a, const owner_claim &b) {
  if (a.deleted != b.deleted)
    return a.deleted ? -1 : 1;
  if (written_before_created(b, a))
    return 1;
  if (written_before_created(a, b))
    return -1;
  return 0;
}

namespace {

// The values of an entry a copy finds its claim by: the entry itself (its
// folder and slot) and what it names.
auto entry_key(const owner_claim &c) {
  return std::tie(c.first, c.dir_cluster, c.dir_slot, c.size, c.created, c.written, c.deleted);
}

}  // namespace

void cluster_owners::reset(std::vector<owner_claim> claims) {
  claims_ = std::move(claims);
  cuts_.assign(claims_.size(), 0);
  std::stable_sort(claims_.begin(), claims_.end(),
                   [](const owner_claim &a, const owner_claim &b) { return a.first < b.first; });
  groups_.clear();
  for (size_t begin = 0; begin < claims_.size();) {
    size_t end = begin + 1;
    while (end < claims_.size() && claims_[end].first == claims_[begin].first)
      end++;
    groups_.push_back({claims_[begin].first, begin, end, 0, 0});
    begin = end;
  }
  by_entry_.resize(claims_.size());
  for (size_t i = 0; i < by_entry_.size(); i++)
    by_entry_[i] = i;
  std::sort(by_entry_.begin(), by_entry_.end(), [this](size_t a, size_t b) {
    const auto ka = entry_key(claims_[a]), kb = entry_key(claims_[b]);
    return ka != kb ? ka < kb : a < b;
  });
  settle();
}

void cluster_owners::settle() {
  for (first_group &g : groups_) {
    g.standing = 0;
    g.run_past = 0;
    for (size_t i = g.begin; i < g.end; i++) {
      if (claims_[i].verdict == OWNER_OVERWRITTEN)
        continue;
      g.standing++;
      if (claims_[i].run != 0)
        g.run_past = std::max(g.run_past, claims_[i].first + claims_[i].run);
    }
  }
  looked(claims_.size());
}

const cluster_owners::first_group *cluster_owners::group_of(u32 cluster) const {
  u64 looks = 0;
  const auto found = std::lower_bound(groups_.begin(), groups_.end(), cluster, [&looks](const first_group &g, u32 c) {
    looks++;
    return g.first < c;
  });
  looked(looks);
  return found != groups_.end() && found->first == cluster ? &*found : nullptr;
}

void cluster_owners::starting_at(u32 cluster, size_t *begin, size_t *end) const {
  const first_group *g = group_of(cluster);
  *begin = g != nullptr ? g->begin : 0;
  *end = g != nullptr ? g->end : 0;
}

u32 cluster_owners::cut_at(const owner_claim *claim) const {
  const std::less<const owner_claim *> before;
  if (claim == nullptr || before(claim, claims_.data()) || !before(claim, claims_.data() + claims_.size()))
    return 0;
  const size_t at = static_cast<size_t>(claim - claims_.data());
  return at < cuts_.size() ? cuts_[at] : 0;
}

bool cluster_owners::is_first(u32 cluster) const { return group_of(cluster) != nullptr; }

const owner_claim *cluster_owners::find(const fat_result &result) const {
  file_entry entry;
  fat_result_entry(&result, &entry);
  const u64 first = result.inode & ~FAT_LAYOUT_MARKS;
  return first <= 0xFFFFFFFF ? find(static_cast<u32>(first), entry) : nullptr;
}

const owner_claim *cluster_owners::find(u32 first, const file_entry &entry) const {
  const owner_claim probe = {first,
                             entry.size,
                             entry.ctime,
                             entry.mtime,
                             0,
                             (entry.status & FILE_STATUS_DELETED) != 0,
                             OWNER_OWNS,
                             false,
                             entry.dir_cluster,
                             entry.dir_slot};
  const auto key = entry_key(probe);
  u64 looks = 0;
  const auto found = std::lower_bound(by_entry_.begin(), by_entry_.end(), key, [&](size_t c, const auto &k) {
    looks++;
    return entry_key(claims_[c]) < k;
  });
  looked(looks);
  return found != by_entry_.end() && entry_key(claims_[*found]) == key ? &claims_[*found] : nullptr;
}

u32 cluster_owners::run_past(u32 cluster) const {
  const first_group *g = group_of(cluster);
  return g != nullptr ? g->run_past : 0;
}

bool cluster_owners::walk_passes(const owner_claim *walker, u32 cluster) const {
  const first_group *g = group_of(cluster);
  if (g == nullptr)
    return false;
  // The walker's own claim, when it starts here, does not stop its walk.
  size_t others = g->standing;
  const std::less<const owner_claim *> before;
  if (walker != nullptr && !before(walker, claims_.data() + g->begin) && before(walker, claims_.data() + g->end) &&
      walker->verdict != OWNER_OVERWRITTEN)
    others--;
  if (others == 0)
    return true;
  return walker != nullptr && !walker->blocked;
}

bool listed_claim(const fat_result &r, u64 mark, u32 last_cluster, u32 cluster_size, u32 *first, u32 *run) {
  if ((r.inode & FAT_LAYOUT_MARKS) != mark)
    return false;
  const u64 cluster = r.inode & ~FAT_LAYOUT_MARKS;
  if (r.size == 0 || cluster < 2 || cluster > last_cluster || (r.mode & FILE_MODE_TYPE) == FILE_MODE_DIR)
    return false;
  *first = static_cast<u32>(cluster);
  *run = 0;
  // A run the volume cannot hold is no run of this volume: only its first
  // cluster is known.
  if ((r.fs_flags & FILE_FS_CONTIGUOUS) != 0 && cluster_size != 0) {
    const u64 clusters = (r.size - 1) / cluster_size + 1;
    if (clusters <= last_cluster - cluster + 1)
      *run = static_cast<u32>(clusters);
  }
  return true;
}

namespace {

constexpr size_t NO_CLAIM = ~size_t{0};

// Claims kept in order in a list linked both ways over their indices, so
// that one leaves it at no cost wherever it is.
class claim_list {
 public:
  explicit claim_list(std::vector<size_t> *prev, std::vector<size_t> *next) : prev_(prev), next_(next) {}
  size_t head() const { return head_; }
  size_t after(size_t c) const { return (*next_)[c]; }
  void append(size_t c) {
    (*prev_)[c] = tail_;
    (*next_)[c] = NO_CLAIM;
    (tail_ == NO_CLAIM ? head_ : (*next_)[tail_]) = c;
    tail_ = c;
  }
  void remove(size_t c) {
    const size_t p = (*prev_)[c], n = (*next_)[c];
    (p == NO_CLAIM ? head_ : (*next_)[p]) = n;
    (n == NO_CLAIM ? tail_ : (*prev_)[n]) = p;
  }

 private:
  std::vector<size_t> *prev_, *next_;
  size_t head_ = NO_CLAIM, tail_ = NO_CLAIM;
};

// The runs entries state, set against the first clusters they hold, in
// one sweep over the claims in the order of their clusters: a claim is set
// against the runs that hold it, from the one that starts first, until one
// is the newer or cannot be ordered against it; a run found older leaves
// the sweep, as does one that ends. Two claims neither of which is
// confirmed are not set against each other again: whichever is the newer,
// neither is counted recovered. Each claim thus costs a few comparisons,
// however many runs a forged volume lays over one another.
void order_stated_runs(std::vector<owner_claim> &all, const cluster_owners &owners) {
  std::vector<size_t> prev(all.size(), NO_CLAIM), next(all.size(), NO_CLAIM);
  // The runs that may hold the cluster reached, by their start: those still
  // confirmed, and those already not.
  claim_list owned(&prev, &next), unconfirmed(&prev, &next);
  for (size_t begin = 0; begin < all.size();) {
    size_t end = begin + 1;
    while (end < all.size() && all[end].first == all[begin].first)
      end++;
    const u32 at = all[begin].first;
    // A run that ends before this cluster, or was found older since it
    // was met, holds nothing here.
    const auto gone = [&](size_t r) {
      return at - all[r].first >= all[r].run || all[r].verdict == OWNER_OVERWRITTEN;
    };
    for (size_t h = begin; h < end; h++) {
      for (size_t r = owned.head(); r != NO_CLAIM && all[h].verdict != OWNER_OVERWRITTEN;) {
        const size_t following = owned.after(r);
        owners.looked(1);
        if (!gone(r)) {
          const int order = owner_claim_order(all[r], all[h]);
          if (order > 0) {
            all[h].verdict = OWNER_OVERWRITTEN;
          } else if (order < 0) {
            all[r].verdict = OWNER_OVERWRITTEN;
          } else {
            all[r].verdict = OWNER_UNCONFIRMED;
            all[h].verdict = OWNER_UNCONFIRMED;
            owned.remove(r);
            unconfirmed.append(r);
          }
        }
        if (gone(r))
          owned.remove(r);
        r = following;
      }
      for (size_t r = unconfirmed.head(); r != NO_CLAIM && all[h].verdict == OWNER_OWNS;) {
        const size_t following = unconfirmed.after(r);
        owners.looked(1);
        if (!gone(r)) {
          const int order = owner_claim_order(all[r], all[h]);
          if (order > 0)
            all[h].verdict = OWNER_OVERWRITTEN;
          else if (order < 0)
            all[r].verdict = OWNER_OVERWRITTEN;
          else
            all[h].verdict = OWNER_UNCONFIRMED;
        }
        if (gone(r))
          unconfirmed.remove(r);
        r = following;
      }
    }
    for (size_t r = begin; r < end; r++)
      if (all[r].run >= 2 && all[r].verdict != OWNER_OVERWRITTEN)
        (all[r].verdict == OWNER_UNCONFIRMED ? unconfirmed : owned).append(r);
    begin = end;
  }
}

// The places guessed walks come to, each walked from once per listing. A
// place is a cluster and the way a walk goes on from it (along the chain,
// along the free clusters, along consecutive clusters; of a deleted file
// or not; from its first cluster or a later one): walks of different files
// that come to one place go on alike from there, so the walks of a listing
// share what they have in common and together cost at most a few times the
// places there are, however long the files their entries state.
class walk_places {
 public:
  static constexpr u32 NONE = ~0U;
  static constexpr u32 STOP = ~0U - 1;

  // The place of `cluster` walked as `source` would walk it from there.
  u32 place(u32 cluster, cluster_source::walk_mode mode, bool deleted, bool first) {
    const u64 key = (u64{static_cast<u32>(mode) | (deleted ? 4U : 0U) | (first ? 8U : 0U)} << 32) | cluster;
    const auto found = index_.find(key);
    if (found != index_.end())
      return found->second;
    const u32 at = static_cast<u32>(places_.size());
    places_.push_back({cluster, mode, first, NONE, at, 0, cluster_source::RAN_OUT, 0});
    index_.emplace(key, at);
    return at;
  }
  // Walks from `start` until the place `distance` steps on is known, or the
  // walk ends before it: `source` (of a file whose walk comes to `start`)
  // gives each step.
  void walk_to(cluster_source *source, u32 start, u64 distance) {
    u64 d;
    u32 last = reach_of(start, &d);
    while (d < distance && places_[last].next == NONE) {
      const place_rec here = places_[last];
      source->mode = here.mode;
      // Only at a file's first cluster may its chain be gone.
      source->first = here.first ? here.cluster : 0;
      source->ended = cluster_source::RAN_OUT;
      source->stopped_at = 0;
      const u32 cluster = cluster_source_next(source, here.cluster);
      if (cluster == 0) {
        places_[last].next = STOP;
        places_[last].ended = source->ended;
        places_[last].stopped_at = source->stopped_at;
        return;
      }
      const u32 to = place(cluster, source->mode, source->deleted, false);
      u64 further;
      const u32 to_last = reach_of(to, &further);
      // A chain that comes back to itself goes round: no guess is made on it.
      if (to_last == last) {
        places_[last].next = STOP;
        return;
      }
      places_[last].next = to;
      places_[last].parent = to;
      places_[last].distance = 1;
      last = to_last;
      d += 1 + further;
    }
  }
  // The last known place of the walk from `from`, and its distance.
  u32 reach_of(u32 from, u64 *distance) {
    u32 root = from;
    while (places_[root].parent != root)
      root = places_[root].parent;
    // Each place on the way is pointed straight at the last, with its whole
    // distance, so that the next walk past it takes one step.
    u64 total = 0;
    for (u32 p = from; p != root; p = places_[p].parent)
      total += places_[p].distance;
    *distance = total;
    for (u32 p = from; p != root;) {
      const u32 parent = places_[p].parent;
      const u64 step = places_[p].distance;
      places_[p].parent = root;
      places_[p].distance = total;
      total -= step;
      p = parent;
    }
    return root;
  }

  struct place_rec {
    u32 cluster;
    cluster_source::walk_mode mode;
    bool first;  // the first cluster of the files that start there
    u32 next;  // the place after it; NONE not walked yet, STOP the walk ends
    u32 parent;
    u64 distance;  // to `parent`
    // Why the walk ends after it (next == STOP).
    cluster_source::walk_end ended;
    u32 stopped_at;
  };
  std::vector<place_rec> &places() { return places_; }

 private:
  std::vector<place_rec> places_;
  std::unordered_map<u64, u32> index_;
};

typedef std::vector<std::pair<owner_claim, const fat_result *>> listed_claims;

// Where the rest of a file in place may lie whose guessed walk ended short
// at `cut`: the clusters [cut, end), and when the file was last written.
struct unplaced_rest {
  u64 cut;
  u64 end;
  s64 written;
};

// The walk of a file in place that ended short says no more of where the
// rest of its data went than that the volume's allocator put it in the
// gaps it met after the cut; the clusters of a deleted file in those gaps
// may have been taken by it. After a format nothing tells which: a deleted
// file not created after that file was last written, whose first cluster
// lies within twice the clusters left unplaced after the cut (the rest, and
// as many held by other files between), is written but not confirmed. One
// sweep over the claims in the order of their first clusters (`all`), the
// rests by where they begin, the newest of those still open kept on top.
void unconfirm_in_unplaced_rests(std::vector<owner_claim> &all, std::vector<unplaced_rest> *rests) {
  if (rests->empty())
    return;
  std::sort(rests->begin(), rests->end(),
            [](const unplaced_rest &a, const unplaced_rest &b) { return a.cut < b.cut; });
  const auto older = [](const unplaced_rest &a, const unplaced_rest &b) { return a.written < b.written; };
  std::priority_queue<unplaced_rest, std::vector<unplaced_rest>, decltype(older)> open(older);
  size_t next = 0;
  for (owner_claim &c : all) {
    while (next < rests->size() && (*rests)[next].cut <= c.first)
      open.push((*rests)[next++]);
    while (!open.empty() && open.top().end <= c.first)
      open.pop();
    if (open.empty() || !c.deleted || c.verdict != OWNER_OWNS)
      continue;
    if (c.created < open.top().written + TIME_SLACK)
      c.verdict = OWNER_UNCONFIRMED;
  }
}

// The claims not overwritten of each first cluster, ordered so that whether
// any of them is newer than a given claim (owner_claim_order) takes a few
// looks, however many of them there are.
class newer_claims {
 public:
  // `standing`: indices of `all`, in the order of their first clusters.
  newer_claims(const std::vector<owner_claim> &all, const std::vector<size_t> &standing, const cluster_owners &owners)
      : owners_(owners), split_(standing.size(), 0) {
    sorted_.reserve(standing.size());
    for (size_t b = 0; b < standing.size();) {
      size_t e = b + 1;
      while (e < standing.size() && all[standing[e]].first == all[standing[b]].first)
        e++;
      for (size_t s = b; s < e; s++)
        sorted_.push_back({all[standing[s]].created, all[standing[s]].written, 0, all[standing[s]].deleted});
      // Files in place, then deleted ones; each the last created first,
      // with the latest time any of those before it was written.
      std::sort(sorted_.begin() + static_cast<std::ptrdiff_t>(b), sorted_.end(), [](const rec &x, const rec &y) {
        return x.deleted != y.deleted ? !x.deleted : x.created > y.created;
      });
      size_t split = b;
      while (split < e && !sorted_[split].deleted)
        split++;
      split_[b] = split;
      for (size_t s = b; s < e; s++)
        sorted_[s].latest_written =
            s == b || s == split ? sorted_[s].written : std::max(sorted_[s - 1].latest_written, sorted_[s].written);
      owners_.looked(e - b);
      b = e;
    }
  }

  // Whether a claim of standing[b, e), one first cluster's, is newer than
  // `claim`: a file in place than a deleted one, else one created after
  // `claim` was last written that was not last written itself before
  // `claim` was created (owner_claim_order).
  bool any_newer(size_t b, size_t e, const owner_claim &claim) const {
    if (b >= e)
      return false;
    const size_t split = split_[b];
    if (claim.deleted && split > b)
      return true;
    const auto from = sorted_.begin() + static_cast<std::ptrdiff_t>(claim.deleted ? split : b);
    const auto to = sorted_.begin() + static_cast<std::ptrdiff_t>(claim.deleted ? e : split);
    u64 looks = 0;
    const auto created_after = std::partition_point(from, to, [&](const rec &r) {
      looks++;
      return claim.written <= r.created - TIME_SLACK;
    });
    owners_.looked(looks);
    return created_after != from && !((created_after - 1)->latest_written <= claim.created - TIME_SLACK);
  }

 private:
  struct rec {
    s64 created, written, latest_written;
    bool deleted;
  };
  const cluster_owners &owners_;
  std::vector<rec> sorted_;   // as standing
  std::vector<size_t> split_;  // by the first of each first cluster's: where its deleted files begin
};

// The claims of one first cluster that are at `cluster` in `standing`
// (the indices of the claims not overwritten, in the order of their first
// clusters): [*begin, *end).
void standing_at(const std::vector<owner_claim> &all, const std::vector<size_t> &standing, u32 cluster, size_t *begin,
                 size_t *end) {
  const auto before = [&](size_t c, u32 value) { return all[c].first < value; };
  const auto after = [&](u32 value, size_t c) { return value < all[c].first; };
  *begin = static_cast<size_t>(std::lower_bound(standing.begin(), standing.end(), cluster, before) - standing.begin());
  *end = static_cast<size_t>(std::upper_bound(standing.begin(), standing.end(), cluster, after) - standing.begin());
}

// Where the guessed walk of each file still standing comes to the first
// cluster of another, its walk going as far as its copy would, never ending
// at a claim; and where the walk its copy makes ends short of its size.
// Files that start at one cluster and are read the same way share one walk,
// and walks that come to one place share the rest (walk_places), so that
// the decision costs a few times the volume's clusters at most, however
// many and however long the files its entries state.
void decide_guessed_walks(cluster_owners *owners, const listed_claims &listed, u32 cluster_size,
                          owner_walk_fn walk, void *context, const std::function<owner_fit(size_t)> &fit_of,
                          std::vector<u32> *cuts) {
  std::vector<owner_claim> &all = owners->claims();
  walk_places graph;
  std::vector<u32> start(all.size(), walk_places::NONE);
  for (size_t begin = 0; begin < all.size();) {
    size_t end = begin + 1;
    while (end < all.size() && all[end].first == all[begin].first)
      end++;
    for (int kind = 0; kind < 4; kind++) {
      const bool deleted = (kind & 1) != 0;
      const bool in_run = (kind & 2) != 0;
      const auto of_kind = [&](size_t i) {
        return all[i].verdict != OWNER_OVERWRITTEN && all[i].deleted == deleted && (all[i].run != 0) == in_run;
      };
      size_t longest = end;
      owners->looked(end - begin);
      for (size_t i = begin; i < end; i++)
        if (of_kind(i) && (longest == end || all[i].size > all[longest].size))
          longest = i;
      if (longest == end)
        continue;
      cluster_source *source = walk(context, *listed[longest].second);
      if (source == nullptr)
        continue;
      owner_claim walking = all[longest];
      walking.verdict = OWNER_OWNS;
      walking.blocked = false;
      source->claim = &walking;
      // A run its entry states is walked without a guess.
      if (source->mode != cluster_source::RUN && cluster_source_start(source)) {
        const u32 at = graph.place(source->first, source->mode, source->deleted, true);
        graph.walk_to(source, at, (all[longest].size - 1) / cluster_size);
        for (size_t i = begin; i < end; i++)
          if (of_kind(i))
            start[i] = at;
      }
      free(source);
    }
    begin = end;
  }

  std::vector<walk_places::place_rec> &places = graph.places();
  const u32 count = static_cast<u32>(places.size());
  std::vector<size_t> standing;
  for (size_t i = 0; i < all.size(); i++)
    if (all[i].verdict != OWNER_OVERWRITTEN)
      standing.push_back(i);
  const newer_claims newer(all, standing, *owners);
  // What a walk meets at each place: the first cluster of files not
  // overwritten (a cluster taken along the chain is no guess), of such a
  // file stated with its run, of such a file in place.
  enum { MEETS_ANY, MEETS_RUN, MEETS_IN_PLACE, MEETS_STANDING, MEETS };
  std::vector<std::array<bool, MEETS>> meets(count);
  for (u32 p = 0; p < count; p++) {
    if (places[p].mode != cluster_source::FREE_SPACE && places[p].mode != cluster_source::CONSECUTIVE)
      continue;
    size_t b, e;
    standing_at(all, standing, places[p].cluster, &b, &e);
    owners->looked(e - b);
    for (size_t s = b; s < e; s++) {
      meets[p][MEETS_ANY] = true;
      meets[p][MEETS_RUN] = meets[p][MEETS_RUN] || all[standing[s]].run != 0;
      meets[p][MEETS_IN_PLACE] = meets[p][MEETS_IN_PLACE] || !all[standing[s]].deleted;
    }
  }
  // The places in the order walks go through them; the nearest place from
  // each that meets each kind of file, and how far it is.
  std::vector<u32> in(count, 0), order;
  order.reserve(count);
  for (const auto &p : places)
    if (p.next < count)
      in[p.next]++;
  for (u32 p = 0; p < count; p++)
    if (in[p] == 0)
      order.push_back(p);
  for (size_t k = 0; k < order.size(); k++)
    if (places[order[k]].next < count && --in[places[order[k]].next] == 0)
      order.push_back(places[order[k]].next);
  std::vector<std::array<std::pair<u32, u64>, MEETS>> nearest(count);
  const auto find_nearest = [&](int m) {
    for (size_t k = order.size(); k-- > 0;) {
      const u32 p = order[k];
      if (meets[p][m])
        nearest[p][m] = {p, 0};
      else if (places[p].next < count && nearest[places[p].next][m].first != walk_places::NONE)
        nearest[p][m] = {nearest[places[p].next][m].first, nearest[places[p].next][m].second + 1};
      else
        nearest[p][m] = {walk_places::NONE, 0};
    }
  };
  for (int m = 0; m < MEETS_STANDING; m++)
    find_nearest(m);
  // The nearest from `from` past the walk's own first cluster.
  const auto met = [&](u32 from, int m, u32 own) {
    std::pair<u32, u64> found = nearest[from][m];
    if (found.first != walk_places::NONE && places[found.first].cluster == own) {
      const u32 next = places[found.first].next;
      if (next >= count || nearest[next][m].first == walk_places::NONE)
        return std::pair<u32, u64>{walk_places::NONE, 0};
      found = {nearest[next][m].first, found.second + 1 + nearest[next][m].second};
    }
    return found;
  };

  // The walk came to the first cluster of a file created after it was last
  // written, or of one whose entry states its run: its data there was
  // written over, and the walk ends there. A walk of the newer file proves
  // nothing against the older: the older may have been in place when the
  // newer was written, its clusters passed over by the newer's, or deleted
  // before and taken. Neither is then confirmed, nor is any file whose
  // first cluster the walk comes to. A walk is set against the files of
  // the first cluster it comes to; past it, against those stated with a
  // run or in place.
  std::vector<u64> reach(count, 0), in_place_reach(count, 0);
  std::vector<size_t> in_place_walkers;
  std::vector<unplaced_rest> rests;
  const auto note_rest = [&](size_t i, u32 cut, u64 left) {
    rests.push_back({cut, saturated_add(cut, saturated_mul(left, 2)), all[i].written});
  };
  cuts->assign(all.size(), 0);
  for (size_t i = 0; i < all.size(); i++) {
    if (start[i] == walk_places::NONE)
      continue;
    const u64 clusters = (all[i].size - 1) / cluster_size + 1;
    const std::pair<u32, u64> first_met = met(start[i], MEETS_ANY, all[i].first);
    if (first_met.first != walk_places::NONE && first_met.second < clusters) {
      const std::pair<u32, u64> run = met(start[i], MEETS_RUN, all[i].first);
      const std::pair<u32, u64> in_place = met(start[i], MEETS_IN_PLACE, all[i].first);
      bool blocked = (run.first != walk_places::NONE && run.second < clusters) ||
                     (all[i].deleted && in_place.first != walk_places::NONE && in_place.second < clusters);
      if (!blocked) {
        size_t b, e;
        standing_at(all, standing, places[first_met.first].cluster, &b, &e);
        blocked = newer.any_newer(b, e, all[i]);
      }
      if (blocked) {
        all[i].blocked = true;
        (*cuts)[i] = places[first_met.first].cluster;
        if (!all[i].deleted)
          note_rest(i, (*cuts)[i], clusters - first_met.second);
        continue;
      }
      if (all[i].deleted) {
        all[i].verdict = OWNER_UNCONFIRMED;
        reach[start[i]] = std::max(reach[start[i]], clusters);
      } else {
        in_place_walkers.push_back(i);
        if (places[start[i]].next < count)
          in_place_reach[places[start[i]].next] = std::max(in_place_reach[places[start[i]].next], clusters - 1);
      }
    }
    u64 distance;
    const u32 last = graph.reach_of(start[i], &distance);
    if (places[last].next == walk_places::STOP && places[last].ended == cluster_source::CLAIMED &&
        distance + 1 < clusters) {
      (*cuts)[i] = places[last].stopped_at;
      if (!all[i].deleted)
        note_rest(i, (*cuts)[i], clusters - distance - 1);
    }
  }
  // The walk of a file in place is wrong where another file lay beside it,
  // its data then still at its first cluster: a file whose first cluster
  // such a walk comes to and does not begin as its kind begins was written
  // over. A deleted walker's guess may have gone past clusters any later
  // file took, so content decides nothing there. The file in place is not
  // confirmed only where its walk still comes to a file not written over.
  for (const u32 p : order)
    if (in_place_reach[p] > 1 && places[p].next < count)
      in_place_reach[places[p].next] = std::max(in_place_reach[places[p].next], in_place_reach[p] - 1);
  for (u32 p = 0; p < count; p++) {
    if (in_place_reach[p] == 0 || !meets[p][MEETS_ANY])
      continue;
    size_t b, e;
    standing_at(all, standing, places[p].cluster, &b, &e);
    owners->looked(e - b);
    for (size_t s = b; s < e; s++)
      if (fit_of(standing[s]) == OWNER_FIT_OTHER)
        all[standing[s]].verdict = OWNER_OVERWRITTEN;
  }
  for (u32 p = 0; p < count; p++) {
    size_t b, e;
    standing_at(all, standing, places[p].cluster, &b, &e);
    owners->looked(e - b);
    for (size_t s = b; s < e; s++)
      meets[p][MEETS_STANDING] = meets[p][MEETS_STANDING] || (meets[p][MEETS_ANY] && all[standing[s]].verdict != OWNER_OVERWRITTEN);
  }
  find_nearest(MEETS_STANDING);
  for (const size_t i : in_place_walkers) {
    const u64 clusters = (all[i].size - 1) / cluster_size + 1;
    const std::pair<u32, u64> still = met(start[i], MEETS_STANDING, all[i].first);
    if (still.first == walk_places::NONE || still.second >= clusters)
      continue;
    all[i].verdict = OWNER_UNCONFIRMED;
    reach[start[i]] = std::max(reach[start[i]], clusters);
  }
  for (const u32 p : order)
    if (reach[p] > 1 && places[p].next < count)
      reach[places[p].next] = std::max(reach[places[p].next], reach[p] - 1);
  for (u32 p = 0; p < count; p++) {
    if (reach[p] == 0 || !meets[p][MEETS_ANY])
      continue;
    size_t b, e;
    standing_at(all, standing, places[p].cluster, &b, &e);
    owners->looked(e - b);
    for (size_t s = b; s < e; s++)
      if (all[standing[s]].verdict != OWNER_OVERWRITTEN)
        all[standing[s]].verdict = OWNER_UNCONFIRMED;
  }
  unconfirm_in_unplaced_rests(all, &rests);
}

}  // namespace

void decide_cluster_owners(cluster_owners *owners, const fat_result_list *results, u64 mark, u32 last_cluster,
                           u32 cluster_size, owner_walk_fn walk, void *context) {
  listed_claims listed;
  for (const fat_result &r : results->items) {
    u32 first, run;
    if (!listed_claim(r, mark, last_cluster, cluster_size, &first, &run))
      continue;
    const bool deleted = (r.status & FILE_STATUS_DELETED) != 0;
    listed.push_back(
        {{first, r.size, r.ctime, r.mtime, run, deleted, OWNER_OWNS, false, r.dir_cluster, r.dir_slot}, &r});
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto &a, const auto &b) { return a.first.first < b.first.first; });
  std::vector<owner_claim> claims;
  claims.reserve(listed.size());
  for (const auto &l : listed)
    claims.push_back(l.first);
  owners->reset(std::move(claims));
  std::vector<owner_claim> &all = owners->claims();

  // What the content of a contested first cluster tells of the claims that
  // start there, asked once per cluster, only where times cannot order them.
  std::vector<owner_fit> fits(all.size(), OWNER_FIT_UNKNOWN);
  std::vector<bool> asked(all.size(), false);
  const owner_content_check &content = results->content;
  auto fit_of = [&](size_t claim) {
    size_t begin, end;
    owners->starting_at(all[claim].first, &begin, &end);
    if (content.fn == nullptr || asked[begin])
      return fits[claim];
    std::vector<const fat_result *> files;
    for (size_t i = begin; i < end; i++) {
      files.push_back(listed[i].second);
      asked[i] = true;
    }
    u64 offset = ~0ULL;
    if (walk != nullptr)
      if (cluster_source *source = walk(context, *listed[begin].second)) {
        if (source->offset != nullptr)
          offset = source->offset(source, all[begin].first);
        free(source);
      }
    content.fn(content.context, offset, cluster_size, files.data(), files.size(), &fits[begin]);
    return fits[claim];
  };

  // Entries that name one first cluster: each last written before the
  // newest of them was created is overwritten; those the times cannot
  // order against it are not confirmed.
  for (size_t begin = 0; begin < all.size();) {
    size_t end = begin + 1;
    while (end < all.size() && all[end].first == all[begin].first)
      end++;
    if (end - begin > 1) {
      owners->looked(end - begin);
      // The newest: a file in place before any deleted one, then the one
      // created last.
      size_t newest = begin;
      for (size_t i = begin; i < end; i++)
        if ((all[newest].deleted && !all[i].deleted) ||
            (all[newest].deleted == all[i].deleted && all[i].created > all[newest].created))
          newest = i;
      size_t standing = 0;
      for (size_t i = begin; i < end; i++) {
        if (i != newest && owner_claim_order(all[newest], all[i]) > 0)
          all[i].verdict = OWNER_OVERWRITTEN;
        else
          standing++;
      }
      if (standing > 1) {
        // The times tie: a claim whose kind the cluster does not begin as
        // was written over, unless none of them it begins as (then the
        // names tell nothing: files named for a kind they are not). One
        // claim left owns it, and so do claims left that fit it and are
        // one file; else none is confirmed.
        std::vector<size_t> left, other;
        for (size_t i = begin; i < end; i++)
          if (all[i].verdict != OWNER_OVERWRITTEN)
            (fit_of(i) == OWNER_FIT_OTHER ? other : left).push_back(i);
        if (left.empty())
          left.swap(other);
        for (size_t i : other)
          all[i].verdict = OWNER_OVERWRITTEN;
        bool one_file = true;
        for (size_t i : left)
          one_file = one_file && fits[i] == OWNER_FIT_BEGINS && all[i].size == all[left[0]].size &&
                     all[i].created == all[left[0]].created && all[i].written == all[left[0]].written;
        if (left.size() > 1 && !one_file)
          for (size_t i : left)
            all[i].verdict = OWNER_UNCONFIRMED;
      }
    }
    begin = end;
  }
  // A run an entry states that holds the first cluster of another: the
  // newer of the two owns it; where the times cannot tell, neither is
  // confirmed.
  order_stated_runs(all, *owners);
  owners->settle();
  if (cluster_size == 0 || walk == nullptr)
    return;
  decide_guessed_walks(owners, listed, cluster_size, walk, context, fit_of, &owners->cuts());
  owners->settle();
}

owner_verdict census_owner(const cluster_census &census) {
  if (census.in_use > 0)
    return OWNER_OVERWRITTEN;
  if (census.unknown > 0)
    return OWNER_UNCONFIRMED;
  return OWNER_OWNS;
}

u64 census_maybe_own(const cluster_census &census) {
  return census.free + census.unknown < census.free ? UINT64_MAX : census.free + census.unknown;
}
