// What the files of a finished listing are known to hold, for the walks
// that guess (claim_listed_files): the first cluster of every file with
// data and the whole run of one whose entry states its data without a
// chain; and what keeping that costs: the files' number, however many
// clusters their runs span, counted as the heap bytes the claims keep, as
// the allocator tells them.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fs/dir.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/fat_results.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator, which takes the place of the C library's,
// tells what it holds through its own interface (its runtime defines it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// The heap bytes in use now.
u64 heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

struct listed_file {
  u64 inode;  // its first cluster, with its layout's mark
  u64 size;
  bool contiguous;  // its entry states its data without a chain
  bool folder;
};

void list_file(fat_result_list *results, const listed_file &f) {
  file_entry e;
  memset(&e, 0, sizeof(e));
  e.inode = f.inode;
  e.size = f.size;
  e.mode = (f.folder ? FILE_MODE_DIR : FILE_MODE_FILE) | 0755;
  e.status = FILE_STATUS_DELETED;
  e.fs_flags = f.contiguous ? FILE_FS_CONTIGUOUS : 0u;
  fat_results_add(results, &e, "/forged");
}

// On a volume of 4 KiB clusters 2 to 1000, the clusters claimed and some
// around them that are not.
TEST(ListingClaims, FirstClustersAndStatedRuns) {
  struct claim_case {
    const char *name;
    std::vector<listed_file> files;
    std::vector<u32> held, free;
  };
  const std::vector<claim_case> cases = {
      {"chained_file_claims_its_first_cluster", {{10, 5 * 4096, false, false}}, {10}, {9, 11, 14}},
      {"stated_run_claims_every_cluster", {{20, 5 * 4096, true, false}}, {20, 22, 24}, {19, 25}},
      {"runs_over_one_another", {{30, 10 * 4096, true, false}, {35, 10 * 4096, true, false}}, {30, 39, 44}, {29, 45}},
      {"runs_that_touch", {{50, 2 * 4096, true, false}, {52, 4096, true, false}}, {50, 51, 52}, {49, 53}},
      {"run_inside_another", {{60, 10 * 4096, true, false}, {62, 4096, true, false}}, {60, 62, 69}, {70}},
      {"run_the_volume_cannot_hold", {{990, 20 * 4096, true, false}}, {990}, {991, 1000}},
      {"folder_and_empty_file_claim_nothing", {{100, 4096, false, true}, {110, 0, true, false}}, {}, {100, 110}},
      {"other_layouts_file_claims_nothing", {{FAT_FOLDER_LAYOUT_INODE | 120, 4096, false, false}}, {}, {120}},
      {"first_cluster_outside_the_volume", {{1001, 4096, false, false}, {1, 4096, false, false}}, {}, {1, 1001}},
  };
  for (const claim_case &c : cases) {
    SCOPED_TRACE(c.name);
    fat_result_list results;
    for (const listed_file &f : c.files)
      list_file(&results, f);
    listing_claims claims;
    claim_listed_files(&claims.held, 4096, 1000, &results);
    for (const u32 cluster : c.held)
      EXPECT_TRUE(claims.held.has(cluster)) << cluster;
    for (const u32 cluster : c.free)
      EXPECT_FALSE(claims.held.has(cluster)) << cluster;
  }
}

// Forged deleted files spread over a volume of 2^24 clusters (64 GiB of
// 4 KiB), each stating a run over half of it: the claims cost a few words
// a file, and answer for every file's first cluster and the end of the
// runs, as the files grow in number.
TEST(ListingClaims, StatedRunsCostTheirFilesNotTheirClusters) {
  constexpr u32 kLastCluster = 1U << 24;
  constexpr u64 kBytesPerFile = 64;
  for (const u32 files : {100u, 1000u, 10000u}) {
    SCOPED_TRACE(std::to_string(files) + " files");
    fat_result_list results;
    const u32 step = (kLastCluster / 2) / files;
    for (u32 k = 0; k < files; k++)
      list_file(&results, {2 + u64{k} * step, u64{kLastCluster / 2} * 4096, true, false});
    listing_claims claims;
    const u64 before = heap_in_use();
    claim_listed_files(&claims.held, 4096, kLastCluster, &results);
    const u64 kept = heap_in_use() - before;
    ASSERT_LE(kept, kBytesPerFile * files);
    const u32 end = 2 + (files - 1) * step + kLastCluster / 2;
    EXPECT_TRUE(claims.held.has(2));
    EXPECT_TRUE(claims.held.has(end - 1));
    EXPECT_FALSE(claims.held.has(end));
    EXPECT_FALSE(claims.held.has(1));
  }
}

}  // namespace
