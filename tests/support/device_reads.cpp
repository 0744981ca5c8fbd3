// The read-call double of the disk back ends: one at a time, reached by the
// limit the platform layer calls, counting under a lock (the scans read on
// their own threads).
#include "device_reads.h"

#include <cstdlib>
#include <mutex>

#include "platform/device_faults.h"

namespace {

// All counting is done in 512-byte sectors, whatever the disk's own sector size.
constexpr u64 SECTOR = 512;

// gLock guards gDevice and every count of the live record. The limit callback runs on the scans'
// threads and takes this lock.
std::mutex gLock;
device_reads *gDevice = nullptr;

}  // namespace

// Only one record may be alive at a time; a second one aborts. Its limit is installed under the
// lock, so no call sees a half-registered record.
device_reads::device_reads(std::vector<fault_range> bad) : bad_(std::move(bad)) {
  std::lock_guard<std::mutex> guard(gLock);
  if (gDevice != nullptr)
    abort();
  gDevice = this;
  device_set_test_read_limit(limit);
}

device_reads::~device_reads() {
  std::lock_guard<std::mutex> guard(gLock);
  device_set_test_read_limit(nullptr);
  gDevice = nullptr;
}

// Example: offset 1000 and count 2000 cover sectors 1 to 5, and each gets one ask. If a cut range
// starts at byte 2048, allowed is 1048. Because that is less than count, all five sectors are
// marked beside a bad range, and only sectors 1 to 3 (up to byte 2047) count as delivered. A
// negative result delivers nothing.
int64_t device_reads::limit(uint64_t offset, uint32_t count) {
  std::lock_guard<std::mutex> guard(gLock);
  device_reads *device = gDevice;
  const long long allowed = fault_limit(device->bad_, offset, count);
  // With count 0, offset + count - 1 would point before the call, or wrap at offset 0, so nothing
  // is counted.
  if (count == 0)
    return allowed;
  for (u64 s = offset / SECTOR; s <= (offset + count - 1) / SECTOR; s++) {
    device->asks_[s]++;
    if (allowed < static_cast<long long>(count))
      device->beside_bad_.insert(s);
  }
  if (allowed > 0)
    for (u64 s = offset / SECTOR; s <= (offset + static_cast<u64>(allowed) - 1) / SECTOR; s++)
      device->deliveries_[s]++;
  return allowed;
}

// Half-open overlap test between the sector's bytes [sector*512, sector*512+512) and the range.
bool device_reads::bad(u64 sector) const {
  for (const fault_range &range : bad_)
    if (range.start < sector * SECTOR + SECTOR && sector * SECTOR < range.start + range.length)
      return true;
  return false;
}

std::vector<u64> device_reads::bad_sectors_asked() const {
  std::vector<u64> sectors;
  for (const auto &[sector, times] : asks_)
    if (bad(sector))
      sectors.push_back(sector);
  return sectors;
}

int device_reads::most_asks_of_a_bad_sector() const {
  int most = 0;
  for (const auto &[sector, times] : asks_)
    if (bad(sector) && times > most)
      most = times;
  return most;
}

// Only sectors from calls cut short by a bad range are candidates. A sector is lost when no call,
// earlier or later, ever delivered it.
std::vector<u64> device_reads::readable_sectors_lost() const {
  std::vector<u64> lost;
  for (const u64 sector : beside_bad_)
    if (!bad(sector) && deliveries_.count(sector) == 0)
      lost.push_back(sector);
  return lost;
}
