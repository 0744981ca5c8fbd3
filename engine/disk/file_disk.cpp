// Disks reached through descriptor I/O: raw image files (with or without a
// DOSEMU image header) and block devices. EWF sets are handed to the EWF
// back end.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "engine/disk/file_disk.h"
#include "platform/descriptor_io.h"
#include "platform/ewf_image.h"

namespace {

// Private data of a descriptor disk: the open descriptor, which file_close closes.
struct file_disk_data {
  int fd;
};

// DOSEMU hard-disk image header: magic, then heads, sectors per track,
// cylinders and the offset of the first data byte, little-endian.
constexpr char dosemu_magic[7] = {'D', 'O', 'S', 'E', 'M', 'U', '\0'};
// Seven magic bytes and four 32-bit fields make 23 bytes; data may not start before that.
constexpr unsigned dosemu_header_min = 23;

int file_fd(disk_handle *disk) {
  return static_cast<file_disk_data *>(disk->private_data)->fd;
}

// Moves `count` bytes at `offset` (platform/descriptor_io.h); returns the
// bytes moved, the error number in `*err`.
u32 transfer_bytes(disk_handle *disk, unsigned char *read_to, const unsigned char *write_from, u32 count,
                   u64 offset, int *err) {
  *err = 0;
  // The end of the transfer must fit in a signed 64-bit file offset; otherwise nothing moves and
  // the error is EOVERFLOW.
  if (offset > static_cast<u64>(INT64_MAX) - count) {
    *err = EOVERFLOW;
    return 0;
  }
  return descriptor_transfer(file_fd(disk), read_to, write_from, count, offset, err);
}

// `offset` is already a device position, image_offset included. A whole read returns `count`; a
// partial one zeroes the tail and returns the bytes read; nothing read gives -1 on an error and 0
// at end of file. An empty read without error at or past image_offset + disk_size is not logged,
// so reads beyond the image's end stay quiet.
int file_pread_bytes(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  unsigned char *p = static_cast<unsigned char *>(buffer);
  int err;
  u32 done = transfer_bytes(disk, p, nullptr, count, offset, &err);
  if (done == count)
    return static_cast<int>(count);
  if (done > 0 || err || offset < disk->image_offset + disk->disk_size)
    log_message(LVL_ERROR, "file_pread(%d,%u,buffer,%llu) read err: %s\n", file_fd(disk), count,
                static_cast<unsigned long long>(offset),
                err ? strerror(err) : (done > 0 ? "Partial read" : "read after end of file"));
  if (done > 0) {
    memset(p + done, 0, count - done);
    return static_cast<int>(done);
  }
  return err ? -1 : 0;
}

// write_used is set before the attempt, whatever its outcome. A partial write returns the bytes
// written even after an error; -1 only when nothing was written and an error was given.
int file_pwrite_bytes(disk_handle *disk, const void *buffer, u32 count, u64 offset) {
  disk->write_used = 1;
  int err;
  u32 done = transfer_bytes(disk, nullptr, static_cast<const unsigned char *>(buffer), count, offset, &err);
  if (done != count) {
    log_message(LVL_ERROR, "file_pwrite(%d,%u,buffer,%llu) write err: %s\n", file_fd(disk), count,
                static_cast<unsigned long long>(offset), err ? strerror(err) : "Partial write");
    if (done == 0 && err)
      return -1;
  }
  return static_cast<int>(done);
}

int file_pread(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  return aligned_pread(file_pread_bytes, disk, buffer, count, offset);
}

// The read function is needed because aligned_pwrite reads the whole sectors around an unaligned
// write before writing them back.
int file_pwrite(disk_handle *disk, const void *buffer, u32 count, u64 offset) {
  return aligned_pwrite(file_pread_bytes, file_pwrite_bytes, disk, buffer, count, offset);
}

// errno ends as 0 on success and EINVAL on any failure, in place of fsync's own error.
int file_flush(disk_handle *disk) {
  if (fsync(file_fd(disk)) == 0) {
    errno = 0;
    return 0;
  }
  errno = EINVAL;
  return -1;
}

// Closes the descriptor and frees the bounce buffers; device_path and the record stay with the
// caller.
int file_close(disk_handle *disk) {
  file_disk_data *data = static_cast<file_disk_data *>(disk->private_data);
  if (data) {
    close(data->fd);
    free(data);
  }
  disk->private_data = nullptr;
  image_disk_free_bounces(disk);
  return 0;
}

// Geometry and data offset from a DOSEMU header. A header whose values are
// impossible is ignored and the file is taken as a plain raw image.
bool read_dosemu_header(int fd, const char *path, u64 file_size, disk_handle *disk) {
  // Reads the 23 header bytes at offset 0, retrying on EINTR; a short read or other magic means a
  // plain raw image.
  unsigned char header[dosemu_header_min];
  ssize_t r;
  do {
    r = pread(fd, header, sizeof(header), 0);
  } while (r < 0 && errno == EINTR);
  if (r != static_cast<ssize_t>(sizeof(header)) || memcmp(header, dosemu_magic, sizeof(dosemu_magic)) != 0)
    return false;
  u32 heads = get_le32(header + 7);
  u32 sectors = get_le32(header + 11);
  u32 cylinders = get_le32(header + 15);
  u32 data_offset = get_le32(header + 19);
  // Heads must be 1 to 255, sectors 1 to 63 and cylinders at least 1. The data must start after
  // the header and before the end of the file. A 1 MiB file with data at 128 gets image_offset 128
  // and, in file_disk_open, real_size 1048448.
  if (heads < 1 || heads > 255 || sectors < 1 || sectors > 63 || cylinders < 1 ||
      data_offset < dosemu_header_min || data_offset >= file_size) {
    log_message(LVL_WARNING, "%s: damaged DOSEMU header (%u heads, %u sectors, %u cylinders, data at %u) ignored\n",
                path, heads, sectors, cylinders, data_offset);
    return false;
  }
  disk->image_offset = data_offset;
  disk->geom.cylinders = cylinders;
  disk->geom.heads_per_cylinder = heads;
  disk->geom.sectors_per_head = sectors;
  return true;
}

// Asks for read-write only when DISK_RW is set, and any failure of that open falls back to
// read-only. `*read_only` tells which one succeeded; it stays 1 when both fail.
int open_descriptor(const char *path, int mode, int *read_only) {
  *read_only = 1;
  if (mode & DISK_RW) {
    int fd;
    do {
      fd = open(path, O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      *read_only = 0;
      return fd;
    }
  }
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

const char *read_only_mark(const disk_handle *disk) {
  return (disk->access_mode & DISK_RW) ? "" : " (RO)";
}

}  // namespace

// Accepts 512, 1024, 2048 and 4096 only: 3072 is a power of two nowhere, and 8192 is too large.
bool image_disk_sector_size_ok(u32 sector_size) {
  return sector_size >= 512 && sector_size <= 4096 && (sector_size & (sector_size - 1)) == 0;
}

// The copy belongs to the record and is freed with it.
char *image_disk_copy_path(const char *path) {
  size_t n = strlen(path);
  char *copy = static_cast<char *>(alloc_or_die(n + 1));
  memcpy(copy, path, n);
  return copy;
}

// Rebuilt into the record's own buffer on each call, so the text stays valid only until the next
// call.
const char *image_disk_description(disk_handle *disk) {
  char size_text[32];
  size_to_text(disk->disk_size, size_text);
  snprintf(disk->description_text, sizeof(disk->description_text), "Disk %s - %s - CHS %lu %u %u%s",
           disk->device_path, size_text, static_cast<unsigned long>(disk->geom.cylinders),
           disk->geom.heads_per_cylinder, disk->geom.sectors_per_head, read_only_mark(disk));
  return disk->description_text;
}

const char *image_disk_short_description(disk_handle *disk) {
  char size_text[32];
  size_to_text(disk->disk_size, size_text);
  if (disk->model)
    snprintf(disk->short_description_text, sizeof(disk->short_description_text), "Disk %s - %s%s - %s",
             disk->device_path, size_text, read_only_mark(disk), disk->model);
  else
    snprintf(disk->short_description_text, sizeof(disk->short_description_text), "Disk %s - %s%s",
             disk->device_path, size_text, read_only_mark(disk));
  return disk->short_description_text;
}

void image_disk_free_bounces(disk_handle *disk) {
  free(disk->read_bounce);
  free(disk->write_bounce);
  disk->read_bounce = nullptr;
  disk->write_bounce = nullptr;
  disk->read_bounce_size = 0;
  disk->write_bounce_size = 0;
}

// Derives cylinders from real_size, or real_size from a known CHS, and copies it to disk_size. A
// size still 0 closes the back end, frees the path and the record, and returns null.
disk_handle *image_disk_finish(disk_handle *disk, const char *path, int verbose) {
  disk_fix_geometry(disk);
  if (disk->real_size == 0) {
    log_message(LVL_WARNING, "Warning: can't get size for %s\n", path);
    disk->close(disk);
    free(disk->device_path);
    free(disk);
    return nullptr;
  }
  if (verbose > 1)
    log_message(LVL_VERBOSE, "%s\n", disk->description(disk));
  return disk;
}

// Returns `buffer` only when every byte was read; a partial read gives null even though its bytes
// are in the buffer.
const void *image_disk_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  if (disk->pread(disk, buffer, count, offset) == static_cast<int>(count))
    return buffer;
  return nullptr;
}

// Write function of read-only records: logs and refuses every write.
int image_disk_nopwrite(disk_handle *disk, const void *, u32 count, u64 offset) {
  log_message(LVL_WARNING, "file_nopwrite(%s,%u,buffer,%llu) write refused\n", disk->device_path, count,
              static_cast<unsigned long long>(offset));
  return -1;
}

// An EWF set is recognised by its path and handed off before any descriptor is opened. A sector
// size given by the caller is checked before anything is opened. Only regular files and block
// devices go on; anything else is closed and refused.
disk_handle *file_disk_open(const char *path, int mode, u32 sector_size, int verbose) {
  if (!path || !*path)
    return nullptr;
  if (sector_size != 0 && !image_disk_sector_size_ok(sector_size)) {
    log_message(LVL_ERROR, "file_disk_open(%s): unusable sector size %u\n", path, sector_size);
    return nullptr;
  }
  struct stat st;
  if (ewf_image_path(path))
    return ewf_disk_open(path, mode, sector_size, verbose);

  int read_only = 1;
  int fd = open_descriptor(path, mode, &read_only);
  if (fd < 0) {
    log_message(LVL_ERROR, "file_disk_open(%s): %s\n", path, strerror(errno));
    return nullptr;
  }
  if (read_only && (mode & DISK_RW))
    log_message(LVL_WARNING, "file_disk_open(%s): opened read-only\n", path);
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    log_message(LVL_ERROR, "file_disk_open(%s): not an image file or block device\n", path);
    close(fd);
    return nullptr;
  }

  disk_handle *disk = static_cast<disk_handle *>(alloc_or_die(sizeof(disk_handle)));
  disk_reset(disk);
  file_disk_data *data = static_cast<file_disk_data *>(alloc_or_die(sizeof(file_disk_data)));
  data->fd = fd;
  disk->private_data = data;
  disk->device_path = image_disk_copy_path(path);
  disk->access_mode = read_only ? (mode & ~DISK_RW) : mode;
  disk->description = image_disk_description;
  disk->short_description = image_disk_short_description;
  disk->read_fast = image_disk_read_fast;
  disk->pread = file_pread;
  disk->pwrite = read_only ? image_disk_nopwrite : file_pwrite;
  disk->flush = file_flush;
  disk->close = file_close;

  // A block device gives its size, its logical sector size (taken only when the caller gave 0 and
  // it lies from 512 to 4096) and the heads and sectors it reports.
  if (S_ISBLK(st.st_mode)) {
    u64 size = 0;
    if (ioctl(fd, BLKGETSIZE64, &size) == 0)
      disk->real_size = size;
    if (sector_size == 0) {
      int device_sector = 0;
      if (ioctl(fd, BLKSSZGET, &device_sector) == 0 && device_sector > 0 &&
          image_disk_sector_size_ok(static_cast<u32>(device_sector)))
        sector_size = static_cast<u32>(device_sector);
      else
        sector_size = 512;
    }
    struct hd_geometry hd;
    memset(&hd, 0, sizeof(hd));
    if (ioctl(fd, HDIO_GETGEO, &hd) == 0 && hd.heads != 0 && hd.sectors != 0) {
      disk->geom.heads_per_cylinder = hd.heads;
      disk->geom.sectors_per_head = hd.sectors;
    }
  } else {
    // A regular file's size less the DOSEMU data offset, when there is a header, is the disk size.
    if (sector_size == 0)
      sector_size = 512;
    u64 file_size = static_cast<u64>(st.st_size);
    if (read_dosemu_header(fd, path, file_size, disk))
      disk->real_size = file_size - disk->image_offset;
    else
      disk->real_size = file_size;
  }
  // Linux gives no geometry for images and most devices; Windows always
  // reports one, and the engine's CHS arithmetic needs it.
  if (disk->geom.heads_per_cylinder == 0 || disk->geom.sectors_per_head == 0) {
    // Heads and sectors not set above default to 255 and 63, so the CHS arithmetic has a nonzero
    // cylinder size to divide by.
    disk->geom.heads_per_cylinder = 255;
    disk->geom.sectors_per_head = 63;
  }
  // Set before image_disk_finish, whose cylinder count divides the size by the sector size.
  disk->sector_size = sector_size;
  return image_disk_finish(disk, path, verbose);
}
