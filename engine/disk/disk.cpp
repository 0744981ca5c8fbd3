// Disk record helpers: reset of a new record, sector-aligned reads and writes
// over a byte-exact device access, and the reconciliation of geometry and
// size that runs when a disk is opened and again once its scheme is known.
#include "engine/disk/disk.h"

#include <libewf.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/file_disk.h"
#include "engine/disk/read_at.h"

constexpr u32 BOUNCE_START_SIZE = 65536;
constexpr size_t BOUNCE_ALIGN = 4096;
// Largest bounce buffer: one more doubling would not fit its u32 size.
constexpr u64 BOUNCE_MAX_SIZE = 0x80000000ULL;

void disk_reset(disk_handle *disk) {
  disk->boot_geometry = 0;
  disk->disk_size = 0;
  disk->image_offset = 0;
  disk->read_bounce = nullptr;
  disk->write_bounce = nullptr;
  disk->read_bounce_size = 0;
  disk->write_bounce_size = 0;
  disk->model = nullptr;
  disk->serial_no = nullptr;
  disk->firmware_rev = nullptr;
  disk->write_used = 0;
  disk->description_text[0] = '\0';
  disk->unit = UNIT_CHS;
}

// Bounce buffers are sector-aligned so that they can be handed to a device
// opened for unbuffered access (access_mode 0x4000) as they are.
static unsigned char *bounce_alloc(u32 size, u32 sector_size) {
  size_t align = BOUNCE_ALIGN;
  if (sector_size > align && sector_size <= size && (sector_size & (sector_size - 1)) == 0)
    align = sector_size;
  void *block = aligned_alloc(align, size);
  if (block == nullptr) {
    log_message(LVL_CRITICAL, "\nCan't allocate %lu bytes of memory.\n", static_cast<unsigned long>(size));
    log_close();
    exit(1);
  }
  memset(block, 0, size);
  return static_cast<unsigned char *>(block);
}

// Makes `*bounce` hold at least `span` bytes: 65536 to start, doubled as
// needed, kept between calls and only grown.
static unsigned char *bounce_reserve(unsigned char **bounce, u32 *size, u64 span, u32 sector_size) {
  if (*bounce == nullptr)
    *size = BOUNCE_START_SIZE;
  while (*size < span) {
    free(*bounce);
    *bounce = nullptr;
    *size *= 2;
  }
  if (*bounce == nullptr)
    *bounce = bounce_alloc(*size, sector_size);
  return *bounce;
}

static bool buffer_aligned(const void *buffer, u32 sector_size) {
  return reinterpret_cast<uintptr_t>(buffer) % sector_size == 0;
}

// Device position and covering span of a request; false when the request
// cannot be served (no sector size, a count beyond the result type, or a
// range past the end of the address space).
static bool aligned_span(const disk_handle *disk, u32 count, u64 offset, u64 *pos, u64 *span) {
  const u64 ss = disk->sector_size;
  if (ss == 0 || count > INT_MAX)
    return false;
  if (offset > UINT64_MAX - disk->image_offset)
    return false;
  *pos = offset + disk->image_offset;
  *span = ((*pos % ss) + count + ss - 1) / ss * ss;
  return *pos - *pos % ss <= UINT64_MAX - *span;
}

// Caller bytes covered by a device transfer of `done` bytes that started
// `head` bytes before the caller's first byte.
static int covered_bytes(int done, u64 head, u32 count) {
  if (done < 0)
    return done;
  if (static_cast<u64>(done) <= head)
    return 0;
  const u64 covered = static_cast<u64>(done) - head;
  return static_cast<int>(covered < count ? covered : count);
}

int aligned_pread(byte_read_fn byte_read, disk_handle *disk, void *buffer, u32 count, u64 offset) {
  u64 pos, span;
  if (!aligned_span(disk, count, offset, &pos, &span))
    return -1;
  // Nothing asked for touches no sector, not even the one around `offset`.
  if (count == 0)
    return 0;
  const u32 ss = disk->sector_size;
  unsigned char *out = static_cast<unsigned char *>(buffer);
  if (span == count && ((disk->access_mode & DISK_NEED_ALIGN) == 0 || buffer_aligned(buffer, ss) ||
                        (out == disk->read_bounce && disk->read_bounce_size >= span))) {
    int r = byte_read(disk, buffer, count, pos);
    if (r > static_cast<int>(count))
      r = static_cast<int>(count);
    // What the device did not deliver must not pass for data.
    const u32 good = r > 0 ? static_cast<u32>(r) : 0;
    if (good < count)
      memset(out + good, 0, count - good);
    return r;
  }
  if (span > BOUNCE_MAX_SIZE)
    return -1;
  unsigned char *bounce = bounce_reserve(&disk->read_bounce, &disk->read_bounce_size, span, ss);
  const u64 head = pos % ss;
  const int r = byte_read(disk, bounce, static_cast<u32>(span), pos - head);
  const int covered = covered_bytes(r, head, count);
  const u32 good = covered > 0 ? static_cast<u32>(covered) : 0;
  if (good > 0)
    memcpy(out, bounce + head, good);
  if (good < count)
    memset(out + good, 0, count - good);
  return covered;
}

int aligned_pwrite(byte_read_fn byte_read, byte_write_fn byte_write, disk_handle *disk, const void *buffer, u32 count,
                   u64 offset) {
  u64 pos, span;
  if (!aligned_span(disk, count, offset, &pos, &span))
    return -1;
  if (count == 0)
    return 0;
  const u32 ss = disk->sector_size;
  if (span == count && ((disk->access_mode & DISK_NEED_ALIGN) == 0 || buffer_aligned(buffer, ss)))
    return byte_write(disk, buffer, count, pos);
  if (span > BOUNCE_MAX_SIZE)
    return -1;
  unsigned char *bounce = bounce_reserve(&disk->write_bounce, &disk->write_bounce_size, span, ss);
  const u64 head = pos % ss;
  const int r = byte_read(disk, bounce, static_cast<u32>(span), pos - head);
  // Writing back sectors that were not read whole would overwrite the
  // neighbouring bytes on the disk with whatever the buffer held.
  if (r < 0 || static_cast<u64>(r) < span) {
    log_message(LVL_ERROR, "read failed but try to write anyway");
    return -1;
  }
  memcpy(bounce + head, buffer, count);
  const int w = byte_write(disk, bounce, static_cast<u32>(span), pos - head);
  return covered_bytes(w, head, count);
}

// a * b * c * d in 64 bits; false on overflow.
static bool mul4(u64 a, u64 b, u64 c, u64 d, u64 *out) {
  u64 ab, abc;
  return !__builtin_mul_overflow(a, b, &ab) && !__builtin_mul_overflow(ab, c, &abc) &&
         !__builtin_mul_overflow(abc, d, out);
}

void disk_fix_geometry(disk_handle *disk) {
  chs_geometry *geom = &disk->geom;
  if (disk->real_size != 0) {
    u64 c = 0;
    if (geom->heads_per_cylinder != 0 && geom->sectors_per_head != 0 && disk->sector_size != 0)
      c = disk->real_size / geom->heads_per_cylinder / geom->sectors_per_head / disk->sector_size;
    const u32 cylinders = c < UINT32_MAX ? static_cast<u32>(c) : UINT32_MAX;
    if (cylinders != 0 && cylinders != geom->cylinders) {
      log_message(LVL_DEBUG, "Fix cylinder count for %s: number of cylinders %lu !=  %lu (calculated)\n",
                  disk->device_path, static_cast<unsigned long>(geom->cylinders),
                  static_cast<unsigned long>(cylinders));
      geom->cylinders = cylinders;
    }
  } else if (geom->cylinders != 0) {
    log_message(LVL_WARNING, "Fix disk size using CHS\n");
    u64 size;
    if (mul4(geom->cylinders, geom->heads_per_cylinder, geom->sectors_per_head, disk->sector_size, &size))
      disk->real_size = size;
  }
  if (geom->cylinders == 0)
    geom->cylinders = 1;
  disk->disk_size = disk->real_size;
}

void disk_geometry_from_boot(disk_handle *disk, const unsigned char *sector, int verbose) {
  chs_geometry *geom = &disk->geom;
  if (disk->scheme != nullptr && disk->scheme->geometry_from_boot != nullptr) {
    chs_geometry found = {};
    disk->scheme->geometry_from_boot(sector, verbose, &found);
    disk->boot_geometry = 1;
    // Heads and sectors come from the disk; a zero in either would leave
    // nothing to divide the size by.
    if (found.sectors_per_head != 0 && found.heads_per_cylinder != 0) {
      geom->heads_per_cylinder = found.heads_per_cylinder;
      geom->sectors_per_head = found.sectors_per_head;
      if (image_disk_sector_size_ok(found.sector_size_hint)) {
        geom->sector_size_hint = found.sector_size_hint;
        disk->sector_size = found.sector_size_hint;
      }
    } else {
      geom->heads_per_cylinder = 255;
      geom->sectors_per_head = 63;
    }
  }
  const u64 per_cylinder = static_cast<u64>(geom->heads_per_cylinder) * geom->sectors_per_head;
  if (per_cylinder == 0 || disk->sector_size == 0)
    return;
  const u64 cylinders = (disk->disk_size / disk->sector_size + per_cylinder - 1) / per_cylinder;
  geom->cylinders = cylinders < UINT32_MAX ? static_cast<u32>(cylinders) : UINT32_MAX;
}

void autoset_geometry(disk_handle *disk, int flag, int verbose) {
  if (disk->sector_size == 0 || disk->pread == nullptr)
    return;
  if (disk->boot_geometry == 1) {
    const u32 ss = disk->sector_size;
    unsigned char *sector = static_cast<unsigned char *>(alloc_or_die(ss));
    if (disk_read_at(disk, sector, ss, 0) == read_status::ok) {
      if (verbose > 1)
        log_message(LVL_TRACE, "autoset_geometry\n");
      disk_geometry_from_boot(disk, sector, 1);
    }
    free(sector);
  }
  chs_geometry *geom = &disk->geom;
  if (geom->cylinders == UINT32_MAX || geom->heads_per_cylinder == 0 || geom->sectors_per_head == 0)
    return;
  chs_position probe;
  probe.cylinder = geom->cylinders;
  if (flag == 0) {
    probe.head = geom->heads_per_cylinder - 1;
    probe.sector = geom->sectors_per_head;
  } else {
    probe.head = 0;
    probe.sector = 1;
  }
  const u32 ss = disk->sector_size;
  unsigned char *sector = static_cast<unsigned char *>(alloc_or_die(ss));
  if (disk_read_at(disk, sector, ss, chs_to_offset(disk, &probe)) == read_status::ok) {
    geom->cylinders++;
    u64 size;
    if (mul4(geom->cylinders, geom->heads_per_cylinder, geom->sectors_per_head, ss, &size) && size > disk->disk_size) {
      disk->disk_size = size;
      log_message(LVL_INFO, "Computes LBA from CHS for %s\n",
                  disk->description != nullptr ? disk->description(disk) : disk->device_path);
    }
  }
  free(sector);
}

void hd_update_all_geometry(disk_node *list, int flag, int verbose) {
  if (verbose > 1)
    log_message(LVL_TRACE, "hd_update_all_geometry\n");
  for (disk_node *node = list; node != nullptr; node = node->next)
    autoset_geometry(node->disk, flag, verbose);
}

const char *ewf_library_version(void) { return libewf_get_version(); }
