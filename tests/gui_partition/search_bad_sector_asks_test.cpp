// How often the partition search asks a failing disk for a bad sector,
// counted at each read call of the disk back end as the user meets it: the
// partition wizard lists the disks, and its search runs on its worker thread
// over the lost-partition disk, through the read cache the disk list put on
// it. Bad sectors of 512 bytes and bad 4 KiB ranges (a 512e disk) lie where
// the probes' short requests meet them (boot sectors, the extended boot
// record) and where the walk's long read-ahead does (inside the volumes);
// the device fails every request touching them, or delivers the sectors
// before them as a block device does. Each bad sector is asked for at most
// three times in all (the request that met it, then two tries); the
// readable sectors around it are still read; the unread count is the
// number of bad sectors met, and the search finds the same partitions
// either way the device fails.
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "device_reads.h"
#include "engine/partition/search.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_part_list_page.h"
#include "gui/wizards/vesk_part_recovery_wizard_face.h"
#include "partition_test_support.h"

using namespace disk_images;

namespace {

constexpr u64 SECTOR = 512;

struct SearchAskCase {
  const char *name;
  u64 sector;  // the first bad one
  u64 length;  // bytes
};

void PrintTo(const SearchAskCase &c, std::ostream *out) { *out << c.name; }

const SearchAskCase kCases[] = {
    {"FatBootSector", kLostPartitions[0].start, SECTOR},
    {"NtfsBootPhysicalSector", kLostPartitions[1].start, 4096},
    {"ExtendedBootRecord", 43008, SECTOR},
    {"InsideTheFat", kLostPartitions[0].start + 10000 + 3, SECTOR},
    {"InsideTheNtfsPhysicalSector", kLostPartitions[1].start + 12000, 4096},
};

struct SearchRun {
  std::vector<u64> found;  // starts, in sectors
  u64 unread = 0;
  device_reads::record device;  // what the device saw
};

class SearchBadSectorAsks : public LostPartitionDiskTest, public ::testing::WithParamInterface<SearchAskCase> {
 protected:
  // The wizard's search over the disk, its device failing at `bad`.
  SearchRun search(const std::vector<fault_range> &bad) {
    SearchRun run;
    device_reads device(bad);
    EXPECT_TRUE(searchThroughWizard(image_, &drives_, &wizard_, &run.found)) << "the search did not end";
    run.unread = search_unread_sectors(gSelectedDisk);
    gPartWizard = nullptr;
    wizard_.reset();
    drives_.reset();
    run.device = device.summary();
    return run;
  }
};

TEST_P(SearchBadSectorAsks, EachBadSectorAtMostThreeTimes) {
  const SearchAskCase &c = GetParam();
  const SearchRun readable = search({});
  ASSERT_EQ(readable.found.size(), 3u);
  ASSERT_EQ(readable.unread, 0u);

  const u64 bad = c.sector * SECTOR;
  std::vector<SearchRun> runs;
  for (const fault_kind kind : {fault_kind::fail, fault_kind::cut}) {
    SCOPED_TRACE(kind == fault_kind::fail ? "requests touching the bad range fail whole"
                                          : "requests deliver the sectors before it");
    const SearchRun run = search({{bad, c.length, kind}});
    EXPECT_FALSE(run.device.bad_asked.empty()) << "the bad range was never read";
    for (const u64 sector : run.device.bad_asked)
      EXPECT_LE(run.device.asks.at(sector), 3) << "bad sector " << sector;
    EXPECT_EQ(run.unread, run.device.bad_asked.size());
    EXPECT_EQ(run.device.lost, std::vector<u64>{}) << "readable sectors beside the bad ones never read";
    runs.push_back(run);
  }
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].found, runs[1].found);
  EXPECT_EQ(runs[0].unread, runs[1].unread);
  EXPECT_EQ(runs[0].device.bad_asked, runs[1].device.bad_asked);
}

INSTANTIATE_TEST_SUITE_P(Places, SearchBadSectorAsks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SearchAskCase> &info) { return info.param.name; });

}  // namespace
