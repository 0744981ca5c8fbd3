// The carving passes' disk reader: clamped to the disk's end, a failed read
// retried sector by sector, unreadable bytes left as zeros.
#include "carver/read_area.h"

#include <cstring>

#include "engine/common/support.h"

void read_disk_area(disk_handle *disk, u8 *buffer, u32 count, u64 offset) {
  u32 wanted = 0;
  if (offset < disk->real_size)
    wanted = disk->real_size - offset < count ? static_cast<u32>(disk->real_size - offset) : count;
  memset(buffer + wanted, 0, count - wanted);
  if (wanted == 0)
    return;
  const int got = disk->pread(disk, buffer, wanted, offset);
  if (got >= 0 && static_cast<u32>(got) == wanted)
    return;
  // A disk without a sector size still gets retried in pieces that end.
  const u32 sector = disk->sector_size > 0 ? disk->sector_size : 512;
  for (u32 done = 0; done < wanted;) {
    const u32 piece = wanted - done < sector ? wanted - done : sector;
    const int part = disk->pread(disk, buffer + done, piece, offset + done);
    if (part < 0 || static_cast<u32>(part) != piece) {
      log_message(LVL_ERROR, "read_disk_area: cannot read sector at %llu\n",
                  static_cast<unsigned long long>(offset + done));
      memset(buffer + done, 0, piece);
    }
    done += piece;
  }
}
