// Whose data a contested cluster holds: the claims of a finished listing,
// ordered by what the cluster holds, then by their entries' times.
#include "engine/fs/cluster_owner.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <queue>
#include <set>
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
  walked_through_.assign(claims_.size(), false);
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
      if (claims_[i].run != 0 && !walked_through_[i])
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

size_t cluster_owners::index_of(const owner_claim *claim) const {
  const std::less<const owner_claim *> before;
  if (claim == nullptr || before(claim, claims_.data()) || !before(claim, claims_.data() + claims_.size()))
    return NO_INDEX;
  return static_cast<size_t>(claim - claims_.data());
}

u32 cluster_owners::cut_at(const owner_claim *claim) const {
  const size_t at = index_of(claim);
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
  // A walk the decision made ends only where the decision found it ends:
  // at what another file owns.
  if (index_of(walker) != NO_INDEX)
    return cut_at(walker) != cluster;
  const first_group *g = group_of(cluster);
  return g != nullptr && g->standing == 0;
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
// the sweep, as does one that ends. What the claim's first cluster holds
// is asked first (`fit_of`): one that does not begin as its kind begins was
// written over, one that does is its own against any run; only then the
// times. Two claims neither of which is confirmed are not set against each
// other again: whichever is the newer, neither is counted recovered. Each
// claim thus costs a few comparisons, however many runs a forged volume
// lays over one another.
void order_stated_runs(std::vector<owner_claim> &all, const cluster_owners &owners,
                       const std::function<owner_fit(size_t)> &fit_of) {
  // > 0 when the run `r` owns the first cluster of `h`, < 0 when `h` does.
  const auto order_of = [&](size_t r, size_t h) {
    const owner_fit fit = fit_of(h);
    if (fit != OWNER_FIT_UNKNOWN)
      return fit == OWNER_FIT_OTHER ? 1 : -1;
    return owner_claim_order(all[r], all[h]);
  };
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
          const int order = order_of(r, h);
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
          const int order = order_of(r, h);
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
  const std::vector<place_rec> &places() const { return places_; }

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

// The clusters the walks of files in place pass, merged: the rest of a
// file in place that its walk left unplaced lies in none of them (two files
// in place never held one cluster), so the gaps it may have taken are
// counted past them.
class in_place_spans {
 public:
  void add(u64 first, u64 end) {
    if (first < end)
      spans_.emplace_back(first, end);
  }
  void finish() {
    std::sort(spans_.begin(), spans_.end());
    std::vector<std::pair<u64, u64>> merged;
    for (const auto &s : spans_) {
      if (!merged.empty() && s.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, s.second);
      else
        merged.push_back(s);
    }
    spans_ = std::move(merged);
    free_before_.resize(spans_.size());
    u64 covered = 0;
    for (size_t k = 0; k < spans_.size(); k++) {
      free_before_[k] = spans_[k].first - covered;
      covered += spans_[k].second - spans_[k].first;
    }
    covered_ = covered;
  }
  // The cluster by which `clusters` clusters past `from` that no walk in
  // place passes have gone by.
  u64 past_free(u64 from, u64 clusters) const {
    // Clusters below `from` no span holds.
    const size_t after = static_cast<size_t>(
        std::upper_bound(spans_.begin(), spans_.end(), from,
                         [](u64 c, const std::pair<u64, u64> &s) { return c < s.first; }) -
        spans_.begin());
    u64 below = from;
    if (after > 0) {
      const size_t k = after - 1;
      const u64 covered_to_k = spans_[k].first - free_before_[k];
      below = from < spans_[k].second ? free_before_[k] : from - covered_to_k - (spans_[k].second - spans_[k].first);
    }
    const u64 target = saturated_add(below, clusters);
    const auto past = std::lower_bound(free_before_.begin() + static_cast<std::ptrdiff_t>(after), free_before_.end(),
                                       target);
    if (past == free_before_.end())
      return saturated_add(target, covered_);
    const size_t k = static_cast<size_t>(past - free_before_.begin());
    return saturated_add(target, spans_[k].first - free_before_[k]);
  }

 private:
  std::vector<std::pair<u64, u64>> spans_;
  std::vector<u64> free_before_;  // by span: the clusters below it no span holds
  u64 covered_ = 0;
};

// Places of a forest of walks (each place at most one next) skipped as a
// sweep goes on: the first place not skipped from a place on, along its
// walk, takes a few steps however many were skipped (each skipped place
// points on, and every find shortens the way it came).
class skip_forest {
 public:
  // `next`: each place's next, `count` (or more) where its walk ends.
  explicit skip_forest(const std::vector<u32> &next) : next_(next), parent_(next.size() + 1) {
    for (size_t p = 0; p < parent_.size(); p++)
      parent_[p] = static_cast<u32>(p);
  }
  u32 end() const { return static_cast<u32>(next_.size()); }
  void skip(u32 p) { parent_[p] = next_[p] < end() ? next_[p] : end(); }
  // The first place from `p` on not skipped; end() when there is none.
  u32 find(u32 p) {
    u32 root = p;
    while (parent_[root] != root)
      root = parent_[root];
    while (parent_[p] != root) {
      const u32 up = parent_[p];
      parent_[p] = root;
      p = up;
    }
    return root;
  }

 private:
  const std::vector<u32> &next_;
  std::vector<u32> parent_;
};

// A walk set against the places it goes through: from the place after
// `start`, the first place whose key reaches `threshold`.
struct walk_query {
  s64 threshold;
  u32 start;
  size_t walker;  // index of the caller's walker
};

// For each query, the first place after its start (along the walk) whose
// key is at least its threshold; `forest.end()` when none is. One sweep over
// the thresholds from the lowest: places whose key falls short are skipped
// for good.
std::vector<u32> first_reaching(const std::vector<s64> &key, const std::vector<u32> &next,
                                std::vector<walk_query> queries) {
  std::vector<u32> found(queries.size());
  skip_forest forest(next);
  std::vector<u32> by_key(key.size());
  for (u32 p = 0; p < by_key.size(); p++)
    by_key[p] = p;
  std::sort(by_key.begin(), by_key.end(), [&](u32 a, u32 b) { return key[a] < key[b]; });
  std::vector<size_t> order(queries.size());
  for (size_t q = 0; q < order.size(); q++)
    order[q] = q;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return queries[a].threshold < queries[b].threshold; });
  size_t skipped = 0;
  for (const size_t q : order) {
    while (skipped < by_key.size() && key[by_key[skipped]] < queries[q].threshold)
      forest.skip(by_key[skipped++]);
    const u32 after = next[queries[q].start];
    found[q] = after < forest.end() ? forest.find(after) : forest.end();
  }
  return found;
}

constexpr s64 NO_KEY = INT64_MIN;
constexpr s64 ANY_KEY = INT64_MAX;

s64 time_plus(s64 time, s64 seconds) {
  s64 sum;
  return __builtin_add_overflow(time, seconds, &sum) ? (seconds > 0 ? ANY_KEY : NO_KEY) : sum;
}

// The guessed walks of the files still standing, each as far as its size,
// over one graph of places: files that start at one cluster and are read
// the same way share one walk, and walks that come to one place share the
// rest (walk_places). `as_copied`: each walk as its copy makes it,
// stepping over the runs entries state that were not written over; else as
// the file's data would have gone had it been alone, through them.
struct guessed_walks {
  walk_places graph;
  std::vector<u32> start;  // by claim: its walk's first place; NONE when not walked
  // By claim: its entry says it lay in pieces, yet its walk goes over
  // consecutive clusters for its whole size: the walk is not where its
  // data went.
  std::vector<bool> refuted;
  // By place: its next, or the places' count where its walk ends; and
  // how many steps it lies before that end.
  std::vector<u32> next;
  std::vector<u64> depth;
};

void make_guessed_walks(cluster_owners *owners, const listed_claims &listed, u32 cluster_size, owner_walk_fn walk,
                        void *context, bool as_copied, guessed_walks *walks) {
  std::vector<owner_claim> &all = owners->claims();
  walks->start.assign(all.size(), walk_places::NONE);
  std::vector<bool> in_pieces(all.size(), false);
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
      // The claim's own walk, made before any of it is cut short: it goes
      // as far as the clusters give it.
      source->claim = &all[longest];
      if (!as_copied)
        source->claims = nullptr;
      // A run its entry states is walked without a guess.
      if (source->mode != cluster_source::RUN && cluster_source_start(source)) {
        const u32 at = walks->graph.place(source->first, source->mode, source->deleted, true);
        walks->graph.walk_to(source, at, (all[longest].size - 1) / cluster_size);
        for (size_t i = begin; i < end; i++)
          if (of_kind(i)) {
            walks->start[i] = at;
            in_pieces[i] = source->in_pieces;
          }
      }
      free(source);
    }
    begin = end;
  }
  std::vector<walk_places::place_rec> &places = walks->graph.places();
  const u32 count = static_cast<u32>(places.size());
  walks->next.resize(count);
  for (u32 p = 0; p < count; p++)
    walks->next[p] = places[p].next < count ? places[p].next : count;
  const std::vector<u32> &next = walks->next;
  std::vector<u32> in(count, 0), order;
  order.reserve(count);
  for (u32 p = 0; p < count; p++)
    if (next[p] < count)
      in[next[p]]++;
  for (u32 p = 0; p < count; p++)
    if (in[p] == 0)
      order.push_back(p);
  for (size_t k = 0; k < order.size(); k++)
    if (next[order[k]] < count && --in[next[order[k]]] == 0)
      order.push_back(next[order[k]]);
  // Steps to the walk's end, and how many of them go on to the very next
  // cluster.
  walks->depth.assign(count, 0);
  std::vector<u64> consecutive(count, 0);
  for (size_t k = order.size(); k-- > 0;) {
    const u32 p = order[k];
    if (next[p] >= count)
      continue;
    walks->depth[p] = walks->depth[next[p]] + 1;
    if (places[next[p]].cluster == places[p].cluster + 1)
      consecutive[p] = consecutive[next[p]] + 1;
  }
  walks->refuted.assign(all.size(), false);
  for (size_t i = 0; i < all.size(); i++)
    walks->refuted[i] = in_pieces[i] && walks->start[i] != walk_places::NONE &&
                        consecutive[walks->start[i]] >= (all[i].size - 1) / cluster_size;
}

// The rests of files in place, met in the order of the clusters asked of
// them (never a lower one after a higher): when the newest file whose rest
// may lie at a cluster was last written. One pass over the rests by where
// they begin, the newest of those still open kept on top.
class open_rests {
 public:
  explicit open_rests(const std::vector<unplaced_rest> &by_cut) : by_cut_(by_cut) {}
  // NO_KEY where no rest may lie.
  s64 newest_at(u64 cluster) {
    while (next_ < by_cut_.size() && by_cut_[next_].cut <= cluster)
      open_.push(by_cut_[next_++]);
    while (!open_.empty() && open_.top().end <= cluster)
      open_.pop();
    return open_.empty() ? NO_KEY : open_.top().written;
  }

 private:
  struct older {
    bool operator()(const unplaced_rest &a, const unplaced_rest &b) const { return a.written < b.written; }
  };
  const std::vector<unplaced_rest> &by_cut_;
  size_t next_ = 0;
  std::priority_queue<unplaced_rest, std::vector<unplaced_rest>, older> open_;
};

// The walk of a file in place that ended short says no more of where the
// rest of its data went than that the volume's allocator put it in the
// gaps it met after the cut: [cut, end), twice the clusters left unplaced
// (the rest, and as many held by other files between). After a format
// nothing tells which of those clusters it took, but a gap is where a
// deleted file not created after that file was last written starts. A
// deleted file whose first cluster lies in the rest, and a file in place
// whose guessed walk (`walks`, each `reach` clusters long) goes on past its
// own first cluster to a gap in it (`gap_created`, by place: when the
// oldest deleted file that starts there was created, ANY_KEY where none
// does), may hold the rest's data: they are written but not confirmed,
// unless the times prove them newer (created two seconds or more after
// that file was last written, when its rest had already gone elsewhere).
// One sweep over the claims in the order of their first clusters (`all`),
// and one over the gaps in the order of theirs; then each walk in place is
// set against the places it goes through as where it ends is
// (first_reaching).
void unconfirm_in_unplaced_rests(std::vector<owner_claim> &all, const guessed_walks &walks,
                                 const std::vector<u64> &reach, const std::vector<s64> &gap_created,
                                 std::vector<unplaced_rest> *rests) {
  if (rests->empty())
    return;
  std::sort(rests->begin(), rests->end(),
            [](const unplaced_rest &a, const unplaced_rest &b) { return a.cut < b.cut; });
  // Whether a file created at `created` is not newer than the rest's file.
  const auto not_newer = [](s64 created, s64 rest_written) {
    return rest_written != NO_KEY && created < time_plus(rest_written, TIME_SLACK);
  };
  open_rests at_first(*rests);
  for (owner_claim &c : all) {
    const s64 newest = at_first.newest_at(c.first);
    if (c.deleted && c.verdict == OWNER_OWNS && not_newer(c.created, newest))
      c.verdict = OWNER_UNCONFIRMED;
  }
  // The gaps the rests may have taken, keyed by when the newest of those
  // files was last written.
  const std::vector<walk_places::place_rec> &places = walks.graph.places();
  const u32 count = static_cast<u32>(places.size());
  std::vector<u32> gaps;
  for (u32 p = 0; p < count; p++)
    if (gap_created[p] != ANY_KEY)
      gaps.push_back(p);
  std::sort(gaps.begin(), gaps.end(), [&](u32 a, u32 b) { return places[a].cluster < places[b].cluster; });
  std::vector<s64> taken(count, NO_KEY);
  open_rests at_gap(*rests);
  for (const u32 p : gaps) {
    const s64 newest = at_gap.newest_at(places[p].cluster);
    if (not_newer(gap_created[p], newest))
      taken[p] = newest;
  }
  std::vector<walk_query> in_place;
  for (size_t i = 0; i < all.size(); i++)
    if (!all[i].deleted && all[i].verdict == OWNER_OWNS && walks.start[i] != walk_places::NONE && reach[i] > 1)
      in_place.push_back({time_plus(all[i].created, 1 - TIME_SLACK), walks.start[i], i});
  const std::vector<u32> found = first_reaching(taken, walks.next, in_place);
  for (size_t q = 0; q < in_place.size(); q++)
    if (found[q] < count && walks.depth[in_place[q].start] - walks.depth[found[q]] < reach[in_place[q].walker])
      all[in_place[q].walker].verdict = OWNER_UNCONFIRMED;
}

// The first clusters of the folders a listing was read from on one layout,
// each read at most once, when a guessed walk first comes to it: whether it
// still begins as a folder (a deleted folder's cluster may have been taken
// by a file since, and then holds that file's data). No file's data begins
// so: a guess that comes to one is wrong from there on. The walk `walk`
// makes of `file`, a file of the layout, gives the clusters' places on the
// disk; it is made when a folder is first read. The later clusters of
// folders (`later`) were read as theirs while the listing was made, each
// checked to hold entries: a guess that comes to one is wrong from there
// on too.
class listed_folders {
 public:
  listed_folders(const owner_content_check &check, u64 mark, u32 last_cluster, u32 cluster_size,
                 owner_walk_fn walk, void *context, const fat_result *file, const std::set<u32> *later)
      : check_(check), cluster_size_(cluster_size), walk_(walk), context_(context), file_(file) {
    if (later != nullptr)
      for (const u32 cluster : *later)
        if (cluster >= 2 && cluster <= last_cluster)
          folders_.push_back({cluster, BEGINS});
    if (check.folder != nullptr && check.folders != nullptr && walk != nullptr && file != nullptr)
      for (const u64 inode : *check.folders) {
        const u64 first = inode & ~FAT_LAYOUT_MARKS;
        if ((inode & FAT_LAYOUT_MARKS) == mark && first >= 2 && first <= last_cluster)
          folders_.push_back({static_cast<u32>(first), UNREAD});
      }
    // Sorted by cluster; where a later cluster is also listed as a first,
    // it holds entries whatever it begins as.
    std::sort(folders_.begin(), folders_.end(), [](const folder &a, const folder &b) {
      return a.first != b.first ? a.first < b.first : a.begins == BEGINS && b.begins != BEGINS;
    });
    folders_.erase(std::unique(folders_.begin(), folders_.end(),
                               [](const folder &a, const folder &b) { return a.first == b.first; }),
                   folders_.end());
  }
  ~listed_folders() { free(mapper_); }
  listed_folders(const listed_folders &) = delete;
  listed_folders &operator=(const listed_folders &) = delete;

  // Whether a listed folder begins at `cluster`, its cluster still
  // beginning as one, or goes on there.
  bool begins_at(u32 cluster) {
    const auto found = std::lower_bound(folders_.begin(), folders_.end(), cluster,
                                        [](const folder &f, u32 c) { return f.first < c; });
    if (found == folders_.end() || found->first != cluster)
      return false;
    if (found->begins == UNREAD) {
      if (mapper_ == nullptr)
        mapper_ = walk_(context_, *file_);
      const u64 offset = mapper_ != nullptr && mapper_->offset != nullptr ? mapper_->offset(mapper_, cluster) : ~0ULL;
      found->begins = check_.folder(check_.context, offset, cluster_size_) ? BEGINS : OTHER;
    }
    return found->begins == BEGINS;
  }

 private:
  enum state : u8 { UNREAD, BEGINS, OTHER };
  struct folder {
    u32 first;
    state begins;
  };
  const owner_content_check &check_;
  u32 cluster_size_;
  owner_walk_fn walk_;
  void *context_;
  const fat_result *file_;
  cluster_source *mapper_ = nullptr;
  std::vector<folder> folders_;  // by first cluster
};

// Sets the guessed walks against the claims whose first clusters they come
// to, walked as `walks` holds them. The evidence is asked in order: what a
// met cluster holds (a claim whose kind it does not begin as was written
// over; one whose kind it begins as owns it, and a guess never outweighs
// that; a walk that comes to where a listed folder still begins ends there,
// its guess wrong from there on), then the times (the newer owns what both
// claim: a walk that comes to a newer file's first cluster ends there, and
// an older file whose first cluster a newer walk passes was written over;
// a file in place is newer than a deleted one not created after it was
// last written, and two files in place never held one cluster).
// Where neither tells, the walk goes on and neither is confirmed. With
// `runs_only`, only the runs entries state are judged (those a walk along
// the free clusters comes to), by the walks not refuted: whether the walks
// of the copies step over them or go through them (walked_through). Else
// every claim, and a walk that ends short leaves its cut (`cuts`). Each
// walk is set against the places it goes through by sweeps over the
// places' keys, so that the decision costs a few times the places there
// are, however many and however long the files its entries state.
void set_walks_against_claims(cluster_owners *owners, const guessed_walks &walks, u32 cluster_size,
                              const std::function<owner_fit(size_t)> &fit_of, listed_folders *folders,
                              bool runs_only, std::vector<u32> *cuts) {
  std::vector<owner_claim> &all = owners->claims();
  const std::vector<walk_places::place_rec> &places = walks.graph.places();
  const u32 count = static_cast<u32>(places.size());
  const std::vector<u32> &next = walks.next;
  const std::vector<u64> &depth = walks.depth;
  const auto judged = [&](size_t h) { return !runs_only || all[h].run != 0; };

  // What a walk meets at each place it guessed (a cluster taken along the
  // chain is no guess): the first cluster of claims. Their content first:
  // a claim whose kind the cluster does not begin as was written over; one
  // whose kind it begins as proves the place its own.
  struct met_place {
    size_t begin = 0, end = 0;  // the claims of its cluster, in `all`
    bool proven = false;
    bool folder = false;  // a folder begins there
  };
  std::vector<met_place> met(count);
  for (u32 p = 0; p < count; p++) {
    if (places[p].first || (places[p].mode != cluster_source::FREE_SPACE &&
                            (runs_only || places[p].mode != cluster_source::CONSECUTIVE)))
      continue;
    met[p].folder = folders->begins_at(places[p].cluster);
    owners->starting_at(places[p].cluster, &met[p].begin, &met[p].end);
    owners->looked(met[p].end - met[p].begin);
    bool any = false;
    for (size_t h = met[p].begin; h < met[p].end; h++)
      any = any || (all[h].verdict != OWNER_OVERWRITTEN && judged(h));
    if (!any)
      continue;
    for (size_t h = met[p].begin; h < met[p].end; h++) {
      if (all[h].verdict == OWNER_OVERWRITTEN)
        continue;
      const owner_fit fit = fit_of(h);
      if (fit == OWNER_FIT_OTHER)
        all[h].verdict = OWNER_OVERWRITTEN;
      met[p].proven = met[p].proven || fit == OWNER_FIT_BEGINS;
    }
  }
  // Where a deleted file starts, the oldest's time of creation: a gap the
  // rest of a file in place may have taken.
  std::vector<s64> gap_created(count, ANY_KEY);
  for (u32 p = 0; p < count; p++)
    for (size_t h = met[p].begin; h < met[p].end; h++)
      if (all[h].deleted)
        gap_created[p] = std::min(gap_created[p], all[h].created);
  // The keys walks are set against. A walk ends where the cluster is
  // proven, a folder begins there, a file in place holds it, or a deleted
  // file created two seconds or more after the walker was last written
  // starts there: the walker held its own clusters until then, so that
  // file's data went elsewhere than the walker's. A deleted walk passes,
  // without either being confirmed, where a deleted file not older than it
  // starts (one last written less than two seconds before it was created);
  // a walk in place
  // where any deleted file starts that does not end it: whether that file
  // was still there when the walker was written, its data going around
  // it, no entry tells.
  std::vector<s64> ends(count, NO_KEY), ties(count, NO_KEY);
  for (u32 p = 0; p < count; p++) {
    bool in_place = met[p].proven || met[p].folder;
    for (size_t h = met[p].begin; h < met[p].end; h++) {
      if (all[h].verdict == OWNER_OVERWRITTEN)
        continue;
      if (!all[h].deleted) {
        in_place = true;
        continue;
      }
      ends[p] = std::max(ends[p], all[h].created);
      if (judged(h))
        ties[p] = std::max(ties[p], all[h].written);
    }
    if (in_place)
      ends[p] = ANY_KEY;
  }
  std::vector<walk_query> walk_ends, deleted_ties;
  for (size_t i = 0; i < all.size(); i++) {
    if (walks.start[i] == walk_places::NONE || (runs_only && walks.refuted[i]))
      continue;
    walk_ends.push_back({time_plus(all[i].written, TIME_SLACK), walks.start[i], i});
    if (all[i].deleted)
      deleted_ties.push_back({time_plus(all[i].created, 1 - TIME_SLACK), walks.start[i], i});
    else if (!runs_only)
      deleted_ties.push_back({NO_KEY + 1, walks.start[i], i});
  }
  owners->looked(walk_ends.size() + deleted_ties.size());
  // Where each walk ends, and where it first passes a file it cannot be
  // ordered against: steps from its start, past its size when never.
  constexpr u64 NEVER = ~0ULL;
  std::vector<u64> ends_after(all.size(), NEVER), ties_after(all.size(), NEVER);
  std::vector<u32> ends_at(all.size(), count);
  const auto steps_to = [&](const std::vector<walk_query> &queries, const std::vector<u32> &found,
                            std::vector<u64> *steps, std::vector<u32> *at) {
    for (size_t q = 0; q < queries.size(); q++) {
      if (found[q] >= count)
        continue;
      (*steps)[queries[q].walker] = depth[queries[q].start] - depth[found[q]];
      if (at != nullptr)
        (*at)[queries[q].walker] = found[q];
    }
  };
  steps_to(walk_ends, first_reaching(ends, next, walk_ends), &ends_after, &ends_at);
  steps_to(deleted_ties, first_reaching(ties, next, deleted_ties), &ties_after, nullptr);

  // Each walk's own verdict, and how far it goes.
  std::vector<unplaced_rest> rests;
  if (!runs_only)
    cuts->assign(all.size(), 0);
  std::vector<std::pair<s64, size_t>> covering;  // (how new, walker), the newest first below
  std::vector<u64> reach(all.size(), 0);
  for (size_t i = 0; i < all.size(); i++) {
    if (walks.start[i] == walk_places::NONE || (runs_only && walks.refuted[i]))
      continue;
    const u64 clusters = (all[i].size - 1) / cluster_size + 1;
    reach[i] = std::min(clusters, ends_after[i]);
    if (ends_after[i] < clusters && !runs_only) {
      all[i].blocked = true;
      (*cuts)[i] = places[ends_at[i]].cluster;
      // The rest of a file in place lies in the gaps after the cut: twice
      // the clusters left unplaced (the rest, and as many held by other
      // files between), counted below past those files in place pass.
      if (!all[i].deleted)
        rests.push_back({(*cuts)[i], saturated_mul(clusters - ends_after[i], 2), all[i].written});
    }
    if (ties_after[i] < reach[i] && all[i].verdict == OWNER_OWNS)
      all[i].verdict = OWNER_UNCONFIRMED;
    if (reach[i] > 1)
      covering.push_back({all[i].deleted ? all[i].created : ANY_KEY, i});
  }
  // Whose the clusters each walk passes are: the newest deleted walk that
  // passes a place, set against the deleted files that start there (none
  // in place is passed): a file it is newer than was written over, one it
  // cannot be ordered against is not confirmed, as is one only a walk in
  // place passes.
  std::sort(covering.begin(), covering.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  std::vector<s64> newest(count, NO_KEY);
  std::vector<bool> passed(count, false), in_place_passed(count, false);
  skip_forest unpassed(next), unpassed_in_place(next);
  for (const auto &[how_new, i] : covering) {
    const u32 from = walks.start[i];
    if (how_new == ANY_KEY && !runs_only) {
      for (u32 p = next[from] < count ? unpassed_in_place.find(next[from]) : count;
           p < count && depth[from] - depth[p] < reach[i]; p = unpassed_in_place.find(p)) {
        in_place_passed[p] = true;
        unpassed_in_place.skip(p);
      }
      continue;
    }
    for (u32 p = next[from] < count ? unpassed.find(next[from]) : count;
         p < count && depth[from] - depth[p] < reach[i]; p = unpassed.find(p)) {
      newest[p] = how_new;
      passed[p] = true;
      unpassed.skip(p);
    }
  }
  for (u32 p = 0; p < count; p++) {
    if (!passed[p] && !in_place_passed[p])
      continue;
    owners->looked(met[p].end - met[p].begin);
    for (size_t h = met[p].begin; h < met[p].end; h++) {
      if (all[h].verdict == OWNER_OVERWRITTEN || !all[h].deleted || !judged(h))
        continue;
      if (passed[p] && newest[p] >= time_plus(all[h].written, TIME_SLACK))
        all[h].verdict = OWNER_OVERWRITTEN;
      else
        all[h].verdict = OWNER_UNCONFIRMED;
      if (runs_only)
        owners->walked_through()[h] = true;
    }
  }
  if (!rests.empty()) {
    in_place_spans spans;
    for (size_t i = 0; i < all.size(); i++)
      if (!all[i].deleted && reach[i] > 0)
        spans.add(all[i].first, saturated_add(all[i].first, reach[i]));
    spans.finish();
    for (unplaced_rest &r : rests)
      r.end = spans.past_free(r.cut, r.end);  // `end` held the clusters until here
  }
  unconfirm_in_unplaced_rests(all, walks, reach, gap_created, &rests);
}

// Where the guessed walk of each file still standing comes to the first
// clusters of others, and whose those clusters are. The runs entries state
// that a walk along the free clusters comes to are judged first, on the
// walks as the files' data would have gone alone: a run a newer walk passes
// was written over, one a walk its times cannot order against it passes is
// not confirmed, and every walk then goes through either; any other is
// stepped over, as the copies step over it. Then every claim, on the walks
// as the copies make them.
void decide_guessed_walks(cluster_owners *owners, const listed_claims &listed, u32 cluster_size,
                          owner_walk_fn walk, void *context, const std::function<owner_fit(size_t)> &fit_of,
                          listed_folders *folders, std::vector<u32> *cuts) {
  bool runs = false;
  for (const owner_claim &c : owners->claims())
    runs = runs || (c.run != 0 && c.verdict != OWNER_OVERWRITTEN);
  if (runs) {
    guessed_walks alone;
    make_guessed_walks(owners, listed, cluster_size, walk, context, false, &alone);
    set_walks_against_claims(owners, alone, cluster_size, fit_of, folders, true, cuts);
    owners->settle();
  }
  guessed_walks copied;
  make_guessed_walks(owners, listed, cluster_size, walk, context, true, &copied);
  set_walks_against_claims(owners, copied, cluster_size, fit_of, folders, false, cuts);
}

}  // namespace

void decide_cluster_owners(cluster_owners *owners, const fat_result_list *results, u64 mark, u32 last_cluster,
                           u32 cluster_size, owner_walk_fn walk, void *context,
                           const std::set<u32> *later_folder_clusters,
                           const std::vector<std::pair<u32, u32>> *unread_folders_data) {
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

  // What the content of a first cluster tells of the claims that start
  // there, asked once per cluster where it is contested (another entry
  // names it, a run holds it, or a guessed walk comes to it) or a deleted
  // file starts there alone. One that begins as a file of another kind the
  // carver knows is told as any other kind but for a file alone (below).
  std::vector<owner_fit> fits(all.size(), OWNER_FIT_UNKNOWN);
  std::vector<bool> asked(all.size(), false);
  const owner_content_check &content = results->content;
  const auto told = [&](size_t claim) {
    return fits[claim] == OWNER_FIT_OTHER_KIND ? OWNER_FIT_OTHER : fits[claim];
  };
  auto fit_of = [&](size_t claim) {
    if (content.fn == nullptr || asked[claim])
      return told(claim);
    size_t begin, end;
    owners->starting_at(all[claim].first, &begin, &end);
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
    return told(claim);
  };

  // A first cluster read as a later cluster of a folder holds that
  // folder's entries: the files that start there were written over.
  if (later_folder_clusters != nullptr)
    for (owner_claim &c : all)
      if (later_folder_clusters->count(c.first) != 0)
        c.verdict = OWNER_OVERWRITTEN;

  // Entries that name one first cluster: what it holds, then their times,
  // tell whose it is; those neither tells apart are not confirmed.
  for (size_t begin = 0; begin < all.size();) {
    size_t end = begin + 1;
    while (end < all.size() && all[end].first == all[begin].first)
      end++;
    if (end - begin > 1) {
      owners->looked(end - begin);
      // What the cluster holds first: a claim whose kind it does not begin
      // as was written over, whatever the times say; where it begins as a
      // claim's kind, it is that claim's.
      bool begins = false;
      for (size_t i = begin; i < end; i++)
        begins = fit_of(i) == OWNER_FIT_BEGINS || begins;
      for (size_t i = begin; i < end; i++)
        if (fit_of(i) == OWNER_FIT_OTHER || (begins && fits[i] != OWNER_FIT_BEGINS))
          all[i].verdict = OWNER_OVERWRITTEN;
      // Then the times, of those left. The newest: a file in place before
      // any deleted one, then the one created last.
      size_t newest = end;
      for (size_t i = begin; i < end; i++)
        if (all[i].verdict != OWNER_OVERWRITTEN &&
            (newest == end || (all[newest].deleted && !all[i].deleted) ||
             (all[newest].deleted == all[i].deleted && all[i].created > all[newest].created)))
          newest = i;
      std::vector<size_t> left;
      for (size_t i = begin; i < end; i++) {
        if (all[i].verdict == OWNER_OVERWRITTEN)
          continue;
        if (i != newest && owner_claim_order(all[newest], all[i]) > 0)
          all[i].verdict = OWNER_OVERWRITTEN;
        else
          left.push_back(i);
      }
      // Where neither tells, claims left that are one file own it: one
      // entry listed twice, or entries alike whose kind the cluster begins
      // as (a file saved twice in one second); else none is confirmed.
      bool one_file = true;
      for (size_t i : left) {
        const owner_claim &a = all[i], &b = all[left[0]];
        const bool alike = a.size == b.size && a.created == b.created && a.written == b.written;
        one_file = one_file && alike &&
                   ((a.dir_cluster == b.dir_cluster && a.dir_slot == b.dir_slot) || fits[i] == OWNER_FIT_BEGINS);
      }
      if (left.size() > 1 && !one_file)
        for (size_t i : left)
          all[i].verdict = OWNER_UNCONFIRMED;
    } else if (all[begin].deleted && fit_of(begin) == OWNER_FIT_OTHER) {
      // A deleted file alone on its first cluster: the file that took it
      // may have left no entry (deleted, its slot used again), but what the
      // cluster holds tells. One that does not begin as its kind was
      // written over; one that begins as a file of another kind may as
      // well be its own under a misleading name: not confirmed.
      all[begin].verdict = fits[begin] == OWNER_FIT_OTHER_KIND ? OWNER_UNCONFIRMED : OWNER_OVERWRITTEN;
    }
    begin = end;
  }
  // A run an entry states that holds the first cluster of another: what
  // that cluster holds, then the times, tell whose it is; where neither
  // does, neither is confirmed.
  order_stated_runs(all, *owners, fit_of);
  owners->settle();
  if (cluster_size != 0 && walk != nullptr) {
    listed_folders folders(results->content, mark, last_cluster, cluster_size, walk, context,
                           listed.empty() ? nullptr : listed.front().second, later_folder_clusters);
    decide_guessed_walks(owners, listed, cluster_size, walk, context, fit_of, &folders, &owners->cuts());
  }
  // Where a folder's next cluster could not be read, the files its entries
  // there named are not listed, and their data may lie over the deleted
  // files that start where it would: those are not confirmed.
  if (unread_folders_data != nullptr && !unread_folders_data->empty()) {
    cluster_runs unread;
    unread.assign(*unread_folders_data);
    for (owner_claim &c : all)
      if (c.deleted && c.verdict == OWNER_OWNS && unread.has(c.first))
        c.verdict = OWNER_UNCONFIRMED;
  }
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
