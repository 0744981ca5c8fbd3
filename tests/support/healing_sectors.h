// Sectors of the image files and devices the disk back ends read that
// cannot be read, through the platform's read and write hooks, while a
// healing_sectors lives: a read touching one fails whole, as a disk fails a
// request that meets a bad sector; a write makes the sectors it covers read
// again, as a drive replaces a bad sector it writes. Every read touching the
// first sector is counted.
//
//   healing_sectors bad({0});           // the first sector cannot be read
//   ... the interface's sequence over the image ...
//   EXPECT_LE(bad.first_sector_asks(), 3);
#pragma once

#include <set>

#include "engine/common/types.h"

class healing_sectors {
 public:
  explicit healing_sectors(std::set<u64> sectors);
  ~healing_sectors();
  healing_sectors(const healing_sectors &) = delete;
  healing_sectors &operator=(const healing_sectors &) = delete;

  // Read calls that touched the first sector so far.
  int first_sector_asks() const;
};
