// EWF image sets as read-only disks, over the platform's libewf wrapper.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "engine/disk/file_disk.h"
#include "platform/ewf_image.h"

namespace {

// Private data of an EWF disk record: the open image, which ewf_close closes before freeing this
// struct.
struct ewf_disk_data {
  ewf_image *image;
};

ewf_image *disk_image(disk_handle *disk) {
  return static_cast<ewf_disk_data *>(disk->private_data)->image;
}

// Loops until all `count` bytes arrive or a read returns nothing or fails, keeping the last error
// text. A whole read returns `count`; a partial one zeroes the tail and returns the bytes read, so
// 4096 asked with 3072 delivered returns 3072 with 1024 zeros. Nothing read gives -1 after an
// error, else 0. An empty read at or past disk_size is the image's end and is not logged.
int ewf_pread_bytes(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  unsigned char *p = static_cast<unsigned char *>(buffer);
  u32 done = 0;
  std::string error;
  bool failed = false;
  while (done < count) {
    long r = ewf_image_read(disk_image(disk), p + done, count - done, offset + done, &error);
    if (r < 0)
      failed = true;
    if (r <= 0)
      break;
    done += static_cast<u32>(r);
  }
  if (done == count)
    return static_cast<int>(count);
  if (failed)
    log_message(LVL_ERROR, "ewf_pread(%s,%u,buffer,%llu) read err: %s\n", disk->device_path, count,
                static_cast<unsigned long long>(offset), error.c_str());
  else if (offset < disk->disk_size)
    log_message(LVL_ERROR, "ewf_pread(%s,%u,buffer,%llu) read err: Partial read\n", disk->device_path, count,
                static_cast<unsigned long long>(offset));
  if (done > 0) {
    memset(p + done, 0, count - done);
    return static_cast<int>(done);
  }
  return failed ? -1 : 0;
}

// aligned_pread serves unaligned requests through the record's read bounce buffer.
int ewf_pread(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  return aligned_pread(ewf_pread_bytes, disk, buffer, count, offset);
}

int ewf_flush(disk_handle *) {
  return 0;
}

// Frees only the image, its data and the bounce buffers. device_path and the record stay with the
// caller; image_disk_finish frees them when the size is 0.
int ewf_close(disk_handle *disk) {
  ewf_disk_data *data = static_cast<ewf_disk_data *>(disk->private_data);
  if (data) {
    ewf_image_close(data->image);
    free(data);
  }
  disk->private_data = nullptr;
  image_disk_free_bounces(disk);
  return 0;
}

}  // namespace

// A sector size of 0 takes the image's own, or 512 when that is not a power of two from 512 to
// 4096. DISK_RW is cleared and writes are refused, so the disk is read-only. Heads and sectors
// default to 255 and 63, and image_disk_finish derives the cylinders from the media size.
disk_handle *ewf_disk_open(const char *path, int mode, u32 sector_size, int verbose) {
  std::string error;
  ewf_image *image = ewf_image_open(path, &error);
  if (!image) {
    log_message(LVL_ERROR, "%s\n", error.c_str());
    return nullptr;
  }
  if (sector_size == 0) {
    sector_size = ewf_image_bytes_per_sector(image);
    if (!image_disk_sector_size_ok(sector_size))
      sector_size = 512;
  }

  disk_handle *disk = static_cast<disk_handle *>(alloc_or_die(sizeof(disk_handle)));
  disk_reset(disk);
  ewf_disk_data *data = static_cast<ewf_disk_data *>(alloc_or_die(sizeof(ewf_disk_data)));
  data->image = image;
  disk->private_data = data;
  disk->device_path = image_disk_copy_path(path);
  disk->access_mode = mode & ~DISK_RW;
  disk->description = image_disk_description;
  disk->short_description = image_disk_short_description;
  disk->read_fast = image_disk_read_fast;
  disk->pread = ewf_pread;
  disk->pwrite = image_disk_nopwrite;
  disk->flush = ewf_flush;
  disk->close = ewf_close;
  disk->sector_size = sector_size;
  disk->geom.heads_per_cylinder = 255;
  disk->geom.sectors_per_head = 63;
  disk->real_size = ewf_image_media_size(image);
  return image_disk_finish(disk, path, verbose);
}
