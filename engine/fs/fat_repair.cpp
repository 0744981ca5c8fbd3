// FAT table repair check: all FAT copies are walked together, window by
// window; impossible entries and disagreeing copies are reported with the
// copy that looks good. No FAT sector is written.
#include "engine/fs/fat_repair.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/disk/file_disk.h"
#include "engine/disk/read_at.h"
#include "engine/fs/fat.h"
#include "engine/fs/fat_locate.h"
#include "engine/fs/fat_probe.h"

namespace {

// The copies array holds two entries, so repair_FAT_table refuses a boot sector that names more
// FAT copies than this.
enum { MAX_FATS = 2 };
// Value of repair_run::loaded before any window has been read; no real window position reaches it,
// so the first cluster always opens a window.
enum : u64 { NO_WINDOW = ~0ULL };
enum { WINDOW_UNREADABLE = 0, WINDOW_CORRUPTED = 1, WINDOW_OK = 2 };
enum { DECISION_NONE = 0, DECISION_KEEP = 2 };

// Filled once from the boot sector by repair_FAT_table and only read by the window and entry
// helpers.
struct fat_layout {
  u32 kind;
  u32 ss;
  u32 fats;
  u32 fat_length;
  u32 reserved;
  u32 root_cluster;
  u64 clusters;  // N: clusters 2 .. N + 1 are checked
};

// Per-copy state: window holds 2*ss bytes (enough for a FAT12 window), status describes the window
// now loaded, the three counters add up window outcomes over the whole run, and decision, once
// set, keeps a copy from being reported again.
struct fat_copy {
  u8 *window;
  int status;
  u32 unreadable;
  u32 corrupted;
  u32 sane;
  int decision;
};

struct repair_run {
  disk_handle *disk;
  const partition_rec *partition;
  const fat_layout *layout;
  int verbose;
  fat_copy copies[MAX_FATS];
  u64 loaded;  // window position in sectors from the start of a copy
  u32 window_size;
  bool mismatch;
  bool done;
};

// FAT copies lie back to back after the reserved sectors. Example: reserved 1, fat_length 9, copy
// 1, loaded 3 gives sector 1 + 9 + 3 = 13.
u64 window_sector(const repair_run *run, u32 copy) {
  return static_cast<u64>(run->layout->reserved) + static_cast<u64>(copy) * run->layout->fat_length + run->loaded;
}

// Window position and entry place of cluster c (entry index for FAT16/32,
// byte offset for FAT12).
void entry_place(const fat_layout *layout, u64 c, u64 *s, u32 *o) {
  // Example FAT12 with ss 512: cluster 341 starts at byte 341 + 170 = 511, so s is 0 and o is 511,
  // and its second byte lies in the next sector.
  if (layout->kind == UP_FAT32) {
    *s = c / (layout->ss / 4);
    *o = static_cast<u32>(c % (layout->ss / 4));
  } else if (layout->kind == UP_FAT16) {
    *s = c / (layout->ss / 2);
    *o = static_cast<u32>(c % (layout->ss / 2));
  } else {
    const u64 b = c + c / 2;
    *s = b / layout->ss;
    *o = static_cast<u32>(b % layout->ss);
  }
}

// Replaces an impossible entry by an end-of-chain marker; true when it did.
bool check_entry(const fat_layout *layout, u8 *window, u64 c, u32 o) {
  // Valid links run from 2 to N + 1. Values above the FAT's ...F6 limit (reserved, bad, end of
  // chain) pass, and so does 0 (free), except for the FAT32 root cluster, which must be in use.
  const u64 last = layout->clusters + 1;
  if (layout->kind == UP_FAT32) {
    // The top four bits of a FAT32 entry are not part of the cluster number, so they are masked
    // before the test.
    const u32 v = get_le32(window + 4 * o) & 0x0FFFFFFFu;
    const bool invalid = (v <= 0x0FFFFFF6u && (v == 1 || v > last)) || (c == layout->root_cluster && v == 0);
    if (invalid)
      put_le32(window + 4 * o, 0x0FFFFFF8u);
    return invalid;
  }
  if (layout->kind == UP_FAT16) {
    const u32 v = get_le16(window + 2 * o);
    const bool invalid = v <= 0xFFF6u && (v == 1 || v > last);
    if (invalid)
      put_le16(window + 2 * o, 0xFFF8);
    return invalid;
  }
  const u16 word = get_le16(window + o);
  // Even clusters use the low 12 bits of the 16-bit word at o, and odd clusters use the high 12
  // bits.
  const u32 v = (c & 1) != 0 ? word >> 4 : word & 0x0FFFu;
  const bool invalid = v <= 0xFF6u && (v == 1 || v > last);
  // The written word keeps the nibble that belongs to the neighbouring FAT12 entry.
  if (invalid)
    put_le16(window + o,
             (c & 1) != 0 ? static_cast<u16>((word & 0x000F) | 0xFF80) : static_cast<u16>((word & 0xF000) | 0x0FF8));
  return invalid;
}

// Tallies the finished window's copy statuses and, when copies disagree or none is sane, reports
// every copy except the chosen good one. report_level is LVL_VERBOSE between windows and LVL_INFO
// for the last one.
void close_window(repair_run *run, int report_level) {
  const fat_layout *layout = run->layout;
  u32 unreadable = 0;
  u32 corrupted = 0;
  u32 sane = 0;
  u32 good = 0;
  for (u32 i = 0; i < layout->fats; i++) {
    fat_copy *copy = &run->copies[i];
    if (copy->status == WINDOW_UNREADABLE) {
      unreadable++;
      copy->unreadable++;
    } else if (copy->status == WINDOW_CORRUPTED) {
      corrupted++;
      copy->corrupted++;
    } else {
      sane++;
      copy->sane++;
      // Without a mismatch, good ends as the last sane copy.
      good = i;
    }
  }
  // When copies disagree, the copy with the most sane windows so far wins. On a tie, a copy wins
  // when fat_entry_statistics returns nonzero for its window.
  if (run->mismatch && sane > 1) {
    good = 0;
    for (u32 i = 1; i < layout->fats; i++) {
      u32 position;
      if (run->copies[i].sane > run->copies[good].sane ||
          (run->copies[i].sane == run->copies[good].sane &&
           fat_entry_statistics(run->copies[i].window, layout->kind == UP_FAT12, layout->kind == UP_FAT16,
                                layout->kind == UP_FAT32, &position, layout->ss) != 0))
        good = i;
    }
  }
  if (run->verbose > 1 || sane != layout->fats || run->mismatch)
    log_message(report_level,
                "nbr_fat_unreadable %u, nbr_fat_corrupted %u, nbr_fat_ok %u, good_fat_nbr %u, fat_mismatch %u\n",
                unreadable, corrupted, sane, good, run->mismatch ? 1u : 0u);
  // All copies agree and at least one is sane, so this window needs no report.
  if (!run->mismatch && sane > 0)
    return;
  run->done = true;
  for (u32 i = 0; i < layout->fats; i++) {
    fat_copy *copy = &run->copies[i];
    if (run->mismatch && sane > 0 && i == good)
      continue;
    if (run->verbose > 2 && !(run->mismatch && sane == 0))
      dump_hex(copy->window, run->window_size);
    // Each copy is reported at most once over the whole run, at the first window that needs it.
    if (copy->decision != DECISION_NONE)
      continue;
    copy->decision = DECISION_KEEP;
    if (run->mismatch && sane > 0)
      log_message(LVL_INFO, "repair_FAT_table: doesn't correct FAT%u (sector %lu) using FAT%u\n", i + 1,
                  static_cast<unsigned long>(window_sector(run, i)), good + 1);
    else
      log_message(LVL_INFO, "repair_FAT_table: doesn't correct FAT%u (sector %lu)\n", i + 1,
                  static_cast<unsigned long>(window_sector(run, i)));
  }
}

// Reads window s of every copy. An unreadable copy is zero-filled so the comparison and the entry
// checks still have bytes to work on.
void open_window(repair_run *run, u64 s) {
  const fat_layout *layout = run->layout;
  run->loaded = s;
  // A FAT12 entry may straddle two sectors, so its window holds two, except
  // in the FAT's last sector.
  run->window_size = layout->kind == UP_FAT12 && s + 1 < layout->fat_length ? 2 * layout->ss : layout->ss;
  for (u32 i = 0; i < layout->fats; i++) {
    fat_copy *copy = &run->copies[i];
    copy->status = WINDOW_OK;
    const u64 sector = window_sector(run, i);
    if (run->verbose > 1)
      log_message(LVL_INFO, "repair_FAT_table: read sector %lu (FAT%u)\n", static_cast<unsigned long>(sector), i + 1);
    if (disk_read_at(run->disk, copy->window, run->window_size, run->partition->part_offset + sector * layout->ss) !=
        read_status::ok) {
      log_message(LVL_ERROR, "repair_FAT_table: read error sector %lu\n", static_cast<unsigned long>(sector));
      memset(copy->window, 0, run->window_size);
      copy->status = WINDOW_UNREADABLE;
    }
    if (run->verbose > 1)
      dump_hex(copy->window, run->window_size);
  }
  // The mismatch test runs on the data as read, before check_entry overwrites impossible entries
  // in the windows.
  run->mismatch = false;
  for (u32 i = 1; i < layout->fats; i++)
    if (memcmp(run->copies[i].window, run->copies[0].window, run->window_size) != 0)
      run->mismatch = true;
}

// Bytes of the FAT that the entry of cluster c ends in.
u64 entry_end(const fat_layout *layout, u64 c) {
  if (layout->kind == UP_FAT32)
    return 4 * c + 4;
  if (layout->kind == UP_FAT16)
    return 2 * c + 2;
  // FAT12 counts the whole 16-bit word read for the entry. Example: cluster 2 starts at byte 3, so
  // this gives 5.
  return c + c / 2 + 2;
}

}  // namespace

// Parses the BPB, then walks clusters 2 to N + 1 in order, closing and reopening the per-copy
// windows each time an entry falls in another FAT sector. It returns 0 once the walk has run,
// whatever it found.
int repair_FAT_table(disk_handle *disk, partition_rec *partition, int verbose) {
  if (check_FAT(disk, partition, verbose) != 0) {
    log_text("Boot sector not valid, can't check FAT.\n");
    return 1;
  }
  u8 *boot = static_cast<u8 *>(alloc_or_die(512));
  if (disk_read_at(disk, boot, 512, partition->part_offset) != read_status::ok) {
    log_text("repair_FAT_table: Can't read boot sector\n");
    free(boot);
    return 1;
  }
  // The FAT is counted in the volume's own sectors, whatever the disk's.
  const u32 ss = fat_sector_size(boot);
  if (!image_disk_sector_size_ok(ss)) {
    free(boot);
    return 1;
  }
  fat_layout layout;
  layout.kind = partition->upart_type;
  layout.ss = ss;
  // BPB fields: sectors per FAT (16-bit, else the FAT32 field at 36), total sectors, reserved
  // sectors, FAT count, root entries, sectors per cluster and FAT32 root cluster.
  layout.fat_length = get_le16(boot + 22) != 0 ? get_le16(boot + 22) : get_le32(boot + 36);
  const u64 total = get_le16(boot + 19) != 0 ? get_le16(boot + 19) : get_le32(boot + 32);
  layout.reserved = get_le16(boot + 14);
  layout.fats = boot[16];
  const u64 dir_entries = get_le16(boot + 17);
  const u32 cluster_size = boot[13];
  layout.root_cluster = get_le32(boot + 44);
  free(boot);
  // Example floppy: 2 FATs of 9 sectors, 1 reserved and 224 root entries of 32 bytes give 18 + 1 +
  // 14 = 33. With 2880 sectors and 1 sector per cluster, N is 2847.
  const u64 data_start =
      static_cast<u64>(layout.fats) * layout.fat_length + layout.reserved + (dir_entries * 32 + ss - 1) / ss;
  // N is 0 when the cluster size is 0 or the data area starts at or past the end of the volume.
  // The walk below then checks nothing.
  layout.clusters = cluster_size != 0 && total > data_start ? (total - data_start) / cluster_size : 0;
  log_message(LVL_INFO, "repair_FAT_table cluster=2..%lu\n", static_cast<unsigned long>(layout.clusters + 1));
  if (layout.fats == 0 || layout.fats > MAX_FATS || layout.fat_length == 0 ||
      (layout.kind != UP_FAT12 && layout.kind != UP_FAT16 && layout.kind != UP_FAT32))
    return 1;
  repair_run run;
  memset(&run, 0, sizeof(run));
  run.disk = disk;
  run.partition = partition;
  run.layout = &layout;
  run.verbose = verbose;
  run.loaded = NO_WINDOW;
  run.window_size = layout.kind == UP_FAT12 ? 2 * ss : ss;
  for (u32 i = 0; i < layout.fats; i++) {
    run.copies[i].window = static_cast<u8 *>(alloc_or_die(2 * ss));
    // Statuses start OK and mismatch starts false, so the close_window that runs before the first
    // window is read finds every copy sane and returns without a report.
    run.copies[i].status = WINDOW_OK;
  }
  const u64 fat_bytes = static_cast<u64>(layout.fat_length) * ss;
  for (u64 c = 2; c <= layout.clusters + 1; c++) {
    // A cluster count larger than the FAT holds stops at the FAT's end.
    if (entry_end(&layout, c) > fat_bytes)
      break;
    u64 s;
    u32 o;
    entry_place(&layout, c, &s, &o);
    // Consecutive clusters mostly share a window, so the disk is read once per FAT sector rather
    // than once per entry.
    if (s != run.loaded) {
      close_window(&run, LVL_VERBOSE);
      open_window(&run, s);
    }
    for (u32 i = 0; i < layout.fats; i++)
      if (check_entry(&layout, run.copies[i].window, c, o))
        run.copies[i].status = WINDOW_CORRUPTED;
  }
  // The last window is closed here because the loop only closes a window when it moves to another
  // one.
  if (run.loaded != NO_WINDOW)
    close_window(&run, LVL_INFO);
  for (u32 i = 0; i < layout.fats; i++)
    free(run.copies[i].window);
  // done is set by close_window once any window needed a report.
  if (run.done)
    disk->flush(disk);
  else
    log_text("FATs seems Ok, nothing to do.\n");
  return 0;
}

// Returns 1 for a FAT32 or unrecognised partition, an unreadable boot sector, an empty root
// directory or any impossible entry.
int FAT_init_rootdir(disk_handle *disk, partition_rec *partition, int verbose) {
  if (check_FAT(disk, partition, verbose) != 0 ||
      (partition->upart_type != UP_FAT12 && partition->upart_type != UP_FAT16))
    return 1;
  u8 *boot = static_cast<u8 *>(alloc_or_die(512));
  // A failed boot-sector read gives a size of 0, which then goes through the same size check as a
  // bad BPB value.
  const u32 ss = disk_read_at(disk, boot, 512, partition->part_offset) == read_status::ok ? fat_sector_size(boot) : 0;
  if (!image_disk_sector_size_ok(ss)) {
    free(boot);
    return 1;
  }
  // The FAT12/16 root directory follows the reserved sectors and all FAT copies, using the 16-bit
  // sectors-per-FAT field.
  const u64 root_start = get_le16(boot + 14) + static_cast<u64>(boot[16]) * get_le16(boot + 22);
  const u32 root_sectors = (get_le16(boot + 17) * 32u + ss - 1) / ss;
  free(boot);
  if (root_sectors == 0)
    return 1;
  u8 *sector = static_cast<u8 *>(alloc_or_die(ss));
  int result = 0;
  for (u32 i = 0; i < root_sectors && result == 0; i++) {
    if (disk_read_at(disk, sector, ss, partition->part_offset + (root_start + i) * ss) != read_status::ok) {
      result = 1;
      break;
    }
    // e is the entry's position within its sector, which fat_dir_entry_kind takes into account.
    // The first impossible entry ends both loops.
    for (u32 e = 0; e < ss / 32; e++) {
      if (fat_dir_entry_kind(sector + 32 * e, e) == 2) {
        result = 1;
        break;
      }
    }
  }
  free(sector);
  if (result == 0)
    log_text("Dorvikon doesn't seem needed to reset the root directory.\n");
  return result;
}
