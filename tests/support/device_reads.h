// A failing drive at the level of each read call of the disk back ends
// (platform/device_faults.h): while a device_reads record is alive, every
// read call the transfer loop makes on an image file is shown its range;
// a call touching a bad range either fails whole (fault_kind::fail), or
// delivers the bytes before the range and fails when it starts in it
// (fault_kind::cut), as a block device answers. Every call is counted
// for each 512-byte sector it asks for and each one it delivers, so that a
// test sees how often the disk was asked for a bad sector and whether the
// readable ones around it were still read.
//
//   device_reads device({{bad_offset, 4096, fault_kind::cut}});
//   ... the interface's sequence over the image ...
//   EXPECT_LE(device.most_asks_of_a_bad_sector(), 3);
//   EXPECT_TRUE(device.readable_sectors_lost().empty());
#pragma once

#include <map>
#include <set>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/types.h"

class device_reads {
 public:
  explicit device_reads(std::vector<fault_range> bad);
  ~device_reads();
  device_reads(const device_reads &) = delete;
  device_reads &operator=(const device_reads &) = delete;

  // Per 512-byte sector: read calls whose range held it, and calls that
  // delivered it. Read once the readers stopped.
  const std::map<u64, int> &asks() const { return asks_; }
  const std::map<u64, int> &deliveries() const { return deliveries_; }
  // Whether the 512-byte sector lies in a bad range.
  bool bad(u64 sector) const;
  // The bad sectors some call asked for.
  std::vector<u64> bad_sectors_asked() const;
  // The most calls any bad sector was asked in.
  int most_asks_of_a_bad_sector() const;
  // The readable sectors that a call touching a bad range asked for and no
  // call delivered: what a reader lost around the bad sectors it met.
  std::vector<u64> readable_sectors_lost() const;

  // All of the above, kept once the readers stopped.
  struct record {
    std::map<u64, int> asks;
    std::map<u64, int> deliveries;
    std::vector<u64> bad_asked;
    std::vector<u64> lost;
  };
  record summary() const { return {asks_, deliveries_, bad_sectors_asked(), readable_sectors_lost()}; }

 private:
  static int64_t limit(uint64_t offset, uint32_t count);
  std::vector<fault_range> bad_;
  std::map<u64, int> asks_;
  std::map<u64, int> deliveries_;
  std::set<u64> beside_bad_;  // sectors of the calls that touched a bad range
};
