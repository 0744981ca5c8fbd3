// The ten device operations through which the NTFS library reads one
// partition of an engine disk.
#include "engine/fs/ntfs_device.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"

namespace {

ntfs_device_private *private_of(struct ntfs_device *device) {
  return static_cast<ntfs_device_private *>(device->d_private);
}

// The part of [offset, offset + count) that lies inside the partition, as a
// count the disk can take in one call; -1 for a negative request.
s64 clip_to_partition(const ntfs_device_private *priv, s64 count, s64 offset) {
  if (count < 0 || offset < 0)
    return -1;
  u64 size = priv->partition->part_size;
  if (static_cast<u64>(offset) >= size)
    return 0;
  u64 room = size - static_cast<u64>(offset);
  u64 want = static_cast<u64>(count);
  if (want > room)
    want = room;
  if (want > INT_MAX)
    want = INT_MAX & ~4095u;
  return static_cast<s64>(want);
}

// Reads `n` bytes at partition offset `at` from the disk; true when all came.
bool read_whole(ntfs_device_private *priv, u8 *to, u64 n, u64 at) {
  return priv->disk->pread(priv->disk, to, static_cast<u32>(n), priv->partition->part_offset + at) ==
         static_cast<int>(n);
}

// A read of `n` bytes at `offset` that failed, read again in pieces: the
// bytes before and after the MFT's first records from their places, each of
// those records from its own place and, where that fails, from its copy in
// $MFTMirr, as the volume's repair tools read them. The bytes read from the
// start on, up to the first piece that fails.
u64 read_through_mirror(ntfs_device_private *priv, u8 *to, u64 n, u64 offset) {
  const u64 head_end = priv->mft_offset + priv->mirror_bytes;
  u64 pos = offset;
  const u64 end = offset + n;
  while (pos < end) {
    u64 piece_end = end;
    bool record = false;
    if (pos < priv->mft_offset) {
      piece_end = std::min(end, priv->mft_offset);
    } else if (pos < head_end) {
      const u64 next = priv->mft_offset + ((pos - priv->mft_offset) / priv->record_bytes + 1) * priv->record_bytes;
      piece_end = std::min(end, next);
      record = true;
    }
    const u64 len = piece_end - pos;
    u8 *piece = to + (pos - offset);
    if (!read_whole(priv, piece, len, pos) &&
        !(record && read_whole(priv, piece, len, priv->mirror_offset + (pos - priv->mft_offset)))) {
      if (record)
        log_message(LVL_ERROR, "Couldn't read MFT record %llu nor its copy in $MFTMirr\n",
                    static_cast<unsigned long long>((pos - priv->mft_offset) / priv->record_bytes));
      break;
    }
    pos = piece_end;
  }
  return pos - offset;
}

s64 disk_transfer(ntfs_device_private *priv, void *read_to, const void *write_from, s64 count, s64 offset) {
  s64 clipped = clip_to_partition(priv, count, offset);
  if (clipped < 0) {
    errno = EINVAL;
    return -1;
  }
  if (clipped == 0)
    return 0;
  u64 at = priv->partition->part_offset + static_cast<u64>(offset);
  u32 n = static_cast<u32>(clipped);
  // libntfs-3g asks for a count and takes a short answer as the count done,
  // so the device passes the disk's own count back instead of a yes or no;
  // the request is already clipped to the partition and to an int above.
  int done = read_to != nullptr ? priv->disk->pread(priv->disk, read_to, n, at)
                                : priv->disk->pwrite(priv->disk, write_from, n, at);
  const u64 from = static_cast<u64>(offset);
  if (read_to != nullptr && done != static_cast<int>(n) && priv->mirror_bytes != 0 &&
      from < priv->mft_offset + priv->mirror_bytes && from + n > priv->mft_offset)
    done = static_cast<int>(read_through_mirror(priv, static_cast<u8 *>(read_to), n, from));
  if (read_to != nullptr && done != static_cast<int>(n))
    priv->read_failed = true;
  // Inside the partition a read that delivered nothing failed: 0 would be
  // taken for the end of the device, and a walk would end there as if the
  // data had ended.
  if (done < 0 || (read_to != nullptr && done == 0)) {
    errno = EIO;
    return -1;
  }
  return done;
}

}  // namespace

void ntfs_device_find_mirror(ntfs_device_private *priv) {
  enum : u32 { BOOT_BYTES = 512, MIRROR_RECORDS = 4, RECORD_MIN = 256, RECORD_MAX = 65536 };
  priv->mirror_bytes = 0;
  u8 boot[BOOT_BYTES];
  const u64 size = priv->partition->part_size;
  if (size < BOOT_BYTES || !read_whole(priv, boot, BOOT_BYTES, 0) || memcmp(boot + 3, "NTFS", 4) != 0)
    return;
  const u32 sector = get_le16(boot + 0x0B);
  const u32 per_cluster = boot[0x0D];
  if (sector < 256 || sector > 4096 || (sector & (sector - 1)) != 0 || per_cluster == 0 || per_cluster > 128 ||
      (per_cluster & (per_cluster - 1)) != 0)
    return;
  const u64 cluster = static_cast<u64>(sector) * per_cluster;
  // A record is some clusters, or 2^-n bytes when the value is negative.
  const s8 per_record = static_cast<s8>(boot[0x40]);
  u64 record = 0;
  if (per_record > 0)
    record = cluster * static_cast<u64>(per_record);
  else if (per_record < 0 && per_record > -32)
    record = u64{1} << -per_record;
  if (record < RECORD_MIN || record > RECORD_MAX || (record & (record - 1)) != 0)
    return;
  // $MFTMirr holds four records, or one cluster when a cluster holds more.
  const u64 bytes = cluster <= MIRROR_RECORDS * record ? MIRROR_RECORDS * record : cluster;
  const u64 clusters = size / cluster;
  const u64 mft = get_le64(boot + 0x30);
  const u64 mirror = get_le64(boot + 0x38);
  if (mft >= clusters || mirror >= clusters || mft == mirror || bytes > size - mft * cluster ||
      bytes > size - mirror * cluster)
    return;
  priv->mft_offset = mft * cluster;
  priv->mirror_offset = mirror * cluster;
  priv->record_bytes = static_cast<u32>(record);
  priv->mirror_bytes = bytes;
}

int ntfs_device_dorvikon_io_open(struct ntfs_device *device, int flags) {
  if (NDevOpen(device)) {
    errno = EBUSY;
    return -1;
  }
  if ((flags & O_RDWR) != O_RDWR)
    NDevSetReadOnly(device);
  NDevSetOpen(device);
  return 0;
}

int ntfs_device_dorvikon_io_close(struct ntfs_device *device) {
  if (!NDevOpen(device)) {
    errno = EBADF;
    return -1;
  }
  NDevClearOpen(device);
  return 0;
}

s64 ntfs_device_dorvikon_io_seek(struct ntfs_device *device, s64 offset, int whence) {
  ntfs_device_private *priv = private_of(device);
  switch (whence) {
    case SEEK_SET:
      priv->position = static_cast<u64>(offset);
      break;
    case SEEK_CUR:
      priv->position += static_cast<u64>(offset);
      break;
    case SEEK_END:
      priv->position = priv->partition->part_size + static_cast<u64>(offset);
      break;
    default:
      break;
  }
  return static_cast<s64>(priv->position);
}

// A short read is reported as nothing read, never as a partial count; a
// failed one as the error it is.
s64 ntfs_device_dorvikon_io_read(struct ntfs_device *device, void *buffer, s64 count) {
  ntfs_device_private *priv = private_of(device);
  const s64 done = disk_transfer(priv, buffer, nullptr, count, static_cast<s64>(priv->position));
  if (done < 0)
    return -1;
  if (done != count)
    return 0;
  priv->position += static_cast<u64>(count);
  return count;
}

s64 ntfs_device_dorvikon_io_write(struct ntfs_device *device, const void *buffer, s64 count) {
  ntfs_device_private *priv = private_of(device);
  if (disk_transfer(priv, nullptr, buffer, count, static_cast<s64>(priv->position)) != count)
    return 0;
  priv->position += static_cast<u64>(count);
  return count;
}

s64 ntfs_device_dorvikon_io_pread(struct ntfs_device *device, void *buffer, s64 count, s64 offset) {
  return disk_transfer(private_of(device), buffer, nullptr, count, offset);
}

s64 ntfs_device_dorvikon_io_pwrite(struct ntfs_device *device, const void *buffer, s64 count, s64 offset) {
  return disk_transfer(private_of(device), nullptr, buffer, count, offset);
}

int ntfs_device_dorvikon_io_sync(struct ntfs_device *device) {
  disk_handle *disk = private_of(device)->disk;
  return disk->flush != nullptr ? disk->flush(disk) : 0;
}

int ntfs_device_dorvikon_io_stat(struct ntfs_device *, struct stat *) {
  log_message(LVL_WARNING, "ntfs_device_dorvikon_io_stat() unimplemented\n");
  return -1;
}

int ntfs_device_dorvikon_io_ioctl(struct ntfs_device *, unsigned long, void *) {
  log_message(LVL_WARNING, "ntfs_device_dorvikon_io_ioctl() unimplemented\n");
  return -1;
}

struct ntfs_device_operations ntfs_device_dorvikon_io_ops = {
    ntfs_device_dorvikon_io_open,   ntfs_device_dorvikon_io_close, ntfs_device_dorvikon_io_seek,
    ntfs_device_dorvikon_io_read,   ntfs_device_dorvikon_io_write, ntfs_device_dorvikon_io_pread,
    ntfs_device_dorvikon_io_pwrite, ntfs_device_dorvikon_io_sync,  ntfs_device_dorvikon_io_stat,
    ntfs_device_dorvikon_io_ioctl,
};
