// What the files of a finished FAT listing claim, for the walks that guess.
#include "engine/fs/fat_dir_internal.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "engine/fs/exfat_dir.h"
#include "engine/fs/fat_results.h"

using namespace fat_dir_internal;

const owner_claim *owner_claim_of(const listing_claims *claims, u32 first, const file_entry *entry) {
  return claims == nullptr ? nullptr : claims->owners.find(first, *entry);
}

void cluster_runs::assign(std::vector<std::pair<u32, u32>> runs) {
  std::sort(runs.begin(), runs.end());
  runs_.clear();
  for (const std::pair<u32, u32> &run : runs) {
    if (run.second <= run.first)
      continue;
    if (!runs_.empty() && run.first <= runs_.back().second)
      runs_.back().second = std::max(runs_.back().second, run.second);
    else
      runs_.push_back(run);
  }
  runs_.shrink_to_fit();
}

bool cluster_runs::has(u64 cluster) const {
  const auto after = std::upper_bound(runs_.begin(), runs_.end(), cluster,
                                      [](u64 c, const std::pair<u32, u32> &run) { return c < run.first; });
  return after != runs_.begin() && cluster < std::prev(after)->second;
}

void claim_listed_files(cluster_runs *held, u32 cluster_size, u32 last_cluster, const fat_result_list *results,
                        u64 mark) {
  std::vector<std::pair<u32, u32>> runs;
  for (const fat_result &r : results->items) {
    u32 first, run;
    if (cluster_size != 0 && listed_claim(r, mark, last_cluster, cluster_size, &first, &run))
      runs.emplace_back(first, first + (run == 0 ? 1 : run));
  }
  held->assign(std::move(runs));
}

namespace {

// What decide_cluster_owners walks a FAT layout's files with.
struct fat_owner_walk {
  disk_handle *disk;
  const partition_rec *partition;
  dir_data *reader;
};

cluster_source *fat_owner_walk_of(void *context, const fat_result &result) {
  fat_owner_walk *walk = static_cast<fat_owner_walk *>(context);
  file_entry entry;
  fat_result_entry(&result, &entry);
  return fat_file_clusters(walk->disk, walk->partition, walk->reader, &entry);
}

}  // namespace

bool fat_claim_listing(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                       const fat_result_list *results) {
  fat_state *st = state_of(reader);
  if (st == nullptr)
    return exfat_claim_listing(disk, partition, reader, results);
  if (results == nullptr)
    return false;
  // Each layout claims the files numbered in its own clusters: those the
  // old folders of a volume formatted over list carry their mark. A FAT
  // entry does not say whether its file lay in pieces: nothing is contested.
  fat_state *boot = static_cast<fat_state *>(reader->fs_private);
  for (fat_state *layout = boot; layout != nullptr; layout = layout->folders) {
    if (layout->claims == nullptr)
      layout->claims = new listing_claims();
    const u64 mark = static_cast<u64>(layout->layout) << 32;
    claim_listed_files(&layout->claims->held, layout->cluster_size, layout->last_cluster, results, mark);
    // The walks are made on a reader of this layout, without the claims
    // being decided.
    fat_owner_walk walk = {disk, partition, reader};
    decide_cluster_owners(&layout->claims->owners, results, mark, layout->last_cluster, layout->cluster_size,
                          fat_owner_walk_of, &walk, layout->later_folder_clusters, layout->unread_folders_data);
  }
  return true;
}
