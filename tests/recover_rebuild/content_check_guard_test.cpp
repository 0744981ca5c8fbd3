// The content check of a finished listing reads the carver's signatures
// through the carver's process-wide registration list, which it holds as a
// carving run does: two deleted entries of one first cluster with the same
// times, the cluster beginning as a PDF, are told apart by it (the photo
// overwritten, the document its own); while a carving run holds the
// carver's state, the check leaves the list alone and tells nothing, and
// neither entry is confirmed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "carver/carver.h"
#include "carver/session.h"
#include "engine/common/support.h"
#include "engine/fs/cluster_owner.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/fat_results.h"
#include "rebuild_run.h"
#include "recover/content_owner.h"
#include "scratch_dir.h"

namespace {

// Lists a deleted file of `size` bytes from cluster 10, written at one time
// with the others.
void list_deleted(fat_result_list *results, const char *path, u64 size) {
  file_entry e;
  memset(&e, 0, sizeof(e));
  e.inode = 10;
  e.size = size;
  e.ctime = e.mtime = e.atime = 1700000000;
  e.mode = FILE_MODE_FILE | 0755;
  e.status = FILE_STATUS_DELETED;
  fat_results_add(results, &e, path);
}

// What the decision made of the listed file at `index`.
owner_verdict verdict_of(rebuild_run *run, size_t index) {
  file_entry entry;
  fat_result_entry(&run->results.items.at(index), &entry);
  cluster_source *source = fat_file_clusters(run->disk.get(), &run->partition, &run->reader, &entry);
  const owner_verdict verdict = source != nullptr && source->claim != nullptr ? source->claim->verdict : OWNER_OWNS;
  free(source);
  return verdict;
}

TEST(ContentCheckGuard, TakesTheSignaturesOnlyWhenNoCarvingRunHoldsThem) {
  if (!have_tool("mkfs.fat"))
    GTEST_SKIP() << "mkfs.fat is not installed";
  ScratchDir dir;
  const std::string image = dir.file("fat.img");
  ASSERT_TRUE(run_quiet("mkfs.fat -C -F 16 -s 8 " + shell_quote(image) + " 16384"));
  struct guard_case {
    const char *name;
    bool run_going_on;
    owner_verdict photo, document;
  };
  const guard_case cases[] = {
      {"no_carving_run", false, OWNER_OVERWRITTEN, OWNER_OWNS},
      {"carving_run_going_on", true, OWNER_UNCONFIRMED, OWNER_UNCONFIRMED},
  };
  for (const guard_case &c : cases) {
    SCOPED_TRACE(c.name);
    rebuild_run run(image, UP_FAT16);
    ASSERT_TRUE(run.open);
    const std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n";
    const u64 offset = fat_cluster_to_offset(run.disk.get(), &run.partition, &run.reader, 10);
    mem_disk_poke(run.disk.get(), offset, pdf.data(), pdf.size());
    list_deleted(&run.results, "/Old/photo.jpg", 3000);
    list_deleted(&run.results, "/New/report.pdf", 3500);
    {
      // As a carving run holds the carver's state from its start to its
      // end, its signatures' list empty once its index is built.
      std::unique_ptr<carve_state_claim> carving;
      if (c.run_going_on) {
        carving = std::make_unique<carve_state_claim>();
        ASSERT_TRUE(carving->held());
      }
      ASSERT_TRUE(claim_listing_by_content(run.disk.get(), &run.partition, &run.reader, &run.results));
      EXPECT_TRUE(list_is_empty(&sig_check_list));
    }
    EXPECT_EQ(int{verdict_of(&run, 0)}, int{c.photo});
    EXPECT_EQ(int{verdict_of(&run, 1)}, int{c.document});
  }
}

}  // namespace
