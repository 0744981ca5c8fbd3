// Failing sectors healed by a write: one set at a time, reached by the
// hooks the platform layer calls, under a lock (the searches read on their
// own threads).
#include "healing_sectors.h"

#include <cstdlib>
#include <mutex>

#include "platform/device_faults.h"

namespace {

constexpr u64 SECTOR = 512;

std::mutex gLock;
bool gActive = false;
std::set<u64> gBad;
int gFirstSectorAsks = 0;

bool readFails(uint64_t offset, uint32_t count) {
  std::lock_guard<std::mutex> guard(gLock);
  if (offset < SECTOR && count > 0)
    gFirstSectorAsks++;
  for (u64 sector : gBad)
    if (sector * SECTOR < offset + count && offset < sector * SECTOR + SECTOR)
      return true;
  return false;
}

bool writeHeals(uint64_t offset, uint32_t count, const void *) {
  std::lock_guard<std::mutex> guard(gLock);
  for (u64 sector = offset / SECTOR; sector * SECTOR + SECTOR <= offset + count; sector++)
    gBad.erase(sector);
  return false;
}

}  // namespace

healing_sectors::healing_sectors(std::set<u64> sectors) {
  std::lock_guard<std::mutex> guard(gLock);
  if (gActive)
    abort();
  gActive = true;
  gBad = std::move(sectors);
  gFirstSectorAsks = 0;
  win_device_set_test_read_fault(readFails);
  win_device_set_test_write_fault(writeHeals);
}

healing_sectors::~healing_sectors() {
  std::lock_guard<std::mutex> guard(gLock);
  win_device_set_test_read_fault(nullptr);
  win_device_set_test_write_fault(nullptr);
  gBad.clear();
  gActive = false;
}

int healing_sectors::first_sector_asks() const {
  std::lock_guard<std::mutex> guard(gLock);
  return gFirstSectorAsks;
}
