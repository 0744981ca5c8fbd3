// The ten device operations through which the NTFS library reads one
// partition of an engine disk.
#include "engine/fs/ntfs_device.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>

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
