// Whose data a contested cluster holds: the claims of a finished listing,
// ordered by their entries' times, then by what the cluster holds where the
// times tie.
#include "engine/fs/cluster_owner.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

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

// A cluster a walk came to that other claims start at.
struct contest {
  size_t walker;
  u32 cluster;
};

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

void cluster_owners::reset(std::vector<owner_claim> claims) {
  claims_ = std::move(claims);
  std::stable_sort(claims_.begin(), claims_.end(),
                   [](const owner_claim &a, const owner_claim &b) { return a.first < b.first; });
}

void cluster_owners::starting_at(u32 cluster, size_t *begin, size_t *end) const {
  const owner_claim probe = {cluster, 0, 0, 0, 0, false, OWNER_OWNS, false};
  const auto range = std::equal_range(claims_.begin(), claims_.end(), probe,
                                      [](const owner_claim &a, const owner_claim &b) { return a.first < b.first; });
  *begin = static_cast<size_t>(range.first - claims_.begin());
  *end = static_cast<size_t>(range.second - claims_.begin());
}

bool cluster_owners::is_first(u32 cluster) const {
  size_t begin, end;
  starting_at(cluster, &begin, &end);
  return begin < end;
}

const owner_claim *cluster_owners::find(u32 first, u64 size, s64 created, s64 written, bool deleted) const {
  size_t begin, end;
  starting_at(first, &begin, &end);
  for (size_t i = begin; i < end; i++) {
    const owner_claim &c = claims_[i];
    if (c.size == size && c.created == created && c.written == written && c.deleted == deleted)
      return &c;
  }
  return nullptr;
}

u32 cluster_owners::run_past(u32 cluster) const {
  size_t begin, end;
  starting_at(cluster, &begin, &end);
  u32 past = 0;
  for (size_t i = begin; i < end; i++)
    if (claims_[i].run != 0 && claims_[i].verdict != OWNER_OVERWRITTEN)
      past = std::max(past, claims_[i].first + claims_[i].run);
  return past;
}

bool cluster_owners::walk_passes(const owner_claim *walker, u32 cluster) const {
  size_t begin, end;
  starting_at(cluster, &begin, &end);
  if (begin == end)
    return false;
  bool all_overwritten = true;
  for (size_t i = begin; i < end; i++)
    if (&claims_[i] != walker && claims_[i].verdict != OWNER_OVERWRITTEN)
      all_overwritten = false;
  if (all_overwritten)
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

void decide_cluster_owners(cluster_owners *owners, const fat_result_list *results, u64 mark, u32 last_cluster,
                           u32 cluster_size, owner_walk_fn walk, void *context) {
  std::vector<std::pair<owner_claim, const fat_result *>> listed;
  for (const fat_result &r : results->items) {
    u32 first, run;
    if (!listed_claim(r, mark, last_cluster, cluster_size, &first, &run))
      continue;
    const bool deleted = (r.status & FILE_STATUS_DELETED) != 0;
    listed.push_back({{first, r.size, r.ctime, r.mtime, run, deleted, OWNER_OWNS, false}, &r});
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
  for (size_t r = 0; r < all.size(); r++) {
    if (all[r].run < 2 || all[r].verdict == OWNER_OVERWRITTEN)
      continue;
    size_t h, end;
    owners->starting_at(all[r].first + 1, &h, &end);
    for (; h < all.size() && all[h].first - all[r].first < all[r].run; h++) {
      if (all[h].verdict == OWNER_OVERWRITTEN)
        continue;
      const int order = owner_claim_order(all[r], all[h]);
      if (order > 0) {
        all[h].verdict = OWNER_OVERWRITTEN;
      } else if (order < 0) {
        all[r].verdict = OWNER_OVERWRITTEN;
        break;
      } else {
        all[r].verdict = OWNER_UNCONFIRMED;
        all[h].verdict = OWNER_UNCONFIRMED;
      }
    }
  }
  if (cluster_size == 0 || walk == nullptr)
    return;

  // Where the guessed walk of each file still standing comes to the first
  // cluster of another; the walk goes as far as its copy would, never
  // ending at a claim. Files that start at one cluster and are read the
  // same way share one walk, the longest, so that entries naming one
  // cluster cost one walk however many they are.
  std::vector<contest> contests;
  std::vector<std::pair<u64, u32>> met;  // clusters taken before, the first cluster met
  for (size_t begin = 0; begin < all.size();) {
    size_t end = begin + 1;
    while (end < all.size() && all[end].first == all[begin].first)
      end++;
    for (int kind = 0; kind < 4; kind++) {
      const bool deleted = (kind & 1) != 0;
      const bool in_run = (kind & 2) != 0;
      size_t longest = end;
      for (size_t i = begin; i < end; i++)
        if (all[i].verdict != OWNER_OVERWRITTEN && all[i].deleted == deleted && (all[i].run != 0) == in_run &&
            (longest == end || all[i].size > all[longest].size))
          longest = i;
      if (longest == end)
        continue;
      cluster_source *source = walk(context, *listed[longest].second);
      if (source == nullptr)
        continue;
      const owner_claim walking = {all[longest].first, all[longest].size, all[longest].created,
                                   all[longest].written, all[longest].run, all[longest].deleted, OWNER_OWNS, false};
      source->claim = &walking;
      met.clear();
      u64 remaining = all[longest].size;
      u64 taken = 0;
      if (cluster_source_start(source)) {
        for (u32 cluster = source->first; cluster >= 2 && cluster <= last_cluster;) {
          remaining -= remaining < cluster_size ? remaining : cluster_size;
          taken++;
          if (remaining == 0)
            break;
          cluster = cluster_source_next(source, cluster);
          const bool guessed =
              source->mode == cluster_source::FREE_SPACE || source->mode == cluster_source::CONSECUTIVE;
          if (guessed && cluster != 0 && cluster != source->first && owners->is_first(cluster))
            met.push_back({taken, cluster});
        }
      }
      free(source);
      for (size_t i = begin; i < end; i++) {
        if (all[i].verdict == OWNER_OVERWRITTEN || all[i].deleted != deleted || (all[i].run != 0) != in_run)
          continue;
        const u64 clusters = (all[i].size - 1) / cluster_size + 1;
        for (const auto &m : met)
          if (m.first < clusters)
            contests.push_back({i, m.second});
      }
    }
    begin = end;
  }
  // The walk came to the first cluster of a file created after it was last
  // written: its data there was written over, and the walk ends. A walk of
  // the newer file proves nothing against the older: the older may have
  // been in place when the newer was written, its clusters passed over by
  // the newer's, or deleted before and taken. Neither is then confirmed.
  for (const contest &c : contests) {
    size_t begin, end;
    owners->starting_at(c.cluster, &begin, &end);
    for (size_t h = begin; h < end; h++)
      if (h != c.walker && all[h].verdict != OWNER_OVERWRITTEN &&
          (all[h].run != 0 || owner_claim_order(all[c.walker], all[h]) < 0))
        all[c.walker].blocked = true;
  }
  // A walk that ends at its first contest leaves the others alone. With
  // the others, the walker is not confirmed; but where it is a file in
  // place, one whose cluster does not begin as its kind was overwritten:
  // the walk of a file in place is wrong there only if the other lay there
  // beside it, its data then still at its first cluster. A deleted
  // walker's guess may have gone past clusters any later file took.
  for (const contest &c : contests) {
    owner_claim &walker = all[c.walker];
    if (walker.verdict == OWNER_OVERWRITTEN || walker.blocked)
      continue;
    size_t begin, end;
    owners->starting_at(c.cluster, &begin, &end);
    for (size_t h = begin; h < end; h++) {
      if (h == c.walker || all[h].verdict == OWNER_OVERWRITTEN)
        continue;
      if (!walker.deleted && fit_of(h) == OWNER_FIT_OTHER) {
        all[h].verdict = OWNER_OVERWRITTEN;
        continue;
      }
      walker.verdict = OWNER_UNCONFIRMED;
      all[h].verdict = OWNER_UNCONFIRMED;
    }
  }
}
