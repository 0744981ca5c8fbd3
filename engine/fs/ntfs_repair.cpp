// NTFS boot-sector rebuild from the MFT's own records ($MFT and $MFTMirr),
// and the check of the MFT against its mirror.
#include "engine/fs/ntfs_repair.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/disk/redirect.h"
#include "engine/fs/boot_check.h"
#include "engine/fs/dir.h"
#include "engine/fs/ntfs.h"
#include "engine/fs/ntfs_dir.h"
#include "engine/fs/recogniser.h"

namespace {

// The NTFS attribute type codes for $FILE_NAME, $DATA and $INDEX_ROOT, passed to
// ntfs_check_mft_record to select which attribute of a record it examines.
enum { ATTR_FILE_NAME = 0x30, ATTR_DATA = 0x80, ATTR_INDEX_ROOT = 0x90 };
// Caps how many unresolved hits the searches store; further hits of that kind are dropped, not
// counted.
enum { MAX_MFT_HITS = 10 };
// Records and index blocks are 256 bytes to 64 KiB; a larger value read from
// a damaged record would only lead to a huge allocation.
constexpr u32 MAX_RECORD_SIZE = 65536;
// The largest MFT area repair_MFT compares: four 4 KiB records or one
// cluster of 128 sectors of 4096 bytes.
constexpr u64 MAX_MFT_AREA = 1u << 20;

// One sector where a "$MFT" record was found but read_mft_info could not derive a cluster size,
// with the two LCNs it read there; report_partition_starts pairs these.
struct mft_hit {
  u64 sector;
  u64 mft_lcn;
  u64 mftmirr_lcn;
};

// Stores v little-endian in eight bytes, low word first, as the boot sector keeps its 64-bit
// fields.
void put_le64(u8 *p, u64 v) {
  put_le32(p, static_cast<u32>(v));
  put_le32(p + 4, static_cast<u32>(v >> 32));
}

// True only for powers of two from 256 to 64 KiB; for example 1024 passes, while 1536 fails the
// power-of-two test and 128 fails the lower bound.
bool is_record_size(u32 value) { return value >= 256 && value <= MAX_RECORD_SIZE && (value & (value - 1)) == 0; }

// The signed byte the boot sector keeps for a record or index-block size:
// clusters when at least a cluster, else -n for 2^n bytes.
u8 clusters_per_record(u32 record_size, u32 cluster_size) {
  // With 4096-byte clusters, a 1024-byte record takes the other branch: ffs(1024) is 11, so the
  // byte is 1 - 11 = -10 (0xF6), meaning 2^10 bytes. With 512-byte clusters it is 1024 / 512 = 2.
  if (record_size >= cluster_size)
    return static_cast<u8>(record_size / cluster_size);
  return static_cast<u8>(1 - ffs(static_cast<int>(record_size)));
}

// Sends the same text to both the log text and the error-level message output.
void log_both(const char *text) {
  log_text(text);
  log_message(LVL_ERROR, "%s", text);
}

// Shows the rebuilt sector against the current one and acts on words taken from the command
// cursor, repeating until a word is not one it knows. It writes the sector only after both
// "noconfirm," and then "write"; it writes the primary at offset 0 and then a backup in the
// partition's last sector.
void ntfs_write_rebuilt_boot(disk_handle *disk, partition_rec *partition, const u8 *current, const u8 *rebuilt,
                             int bad_values, char **cmd_cursor) {
  bool no_confirm = false;
  for (;;) {
    // On every pass the comparison is shown again, so each command is preceded by a fresh view.
    if (memcmp(current, rebuilt, 512) != 0) {
      dump_ntfs_boot_compare(rebuilt, current);
      if (bad_values)
        log_message(LVL_ERROR, "Warning: Extrapolated boot sector have incorrect values.\n");
    } else {
      dump_ntfs_boot(rebuilt);
    }
    if (cmd_take_word(cmd_cursor, "list")) {
      // The partition's first 512 bytes are redirected to the rebuilt sector only while the files
      // are listed, so the listing reads through the new boot sector without writing it; the
      // redirect is removed right after.
      if (io_redir_add_redir(disk, partition->part_offset, 512, 0, rebuilt) == 0) {
        list_partition_files(disk, partition, 0, cmd_cursor);
        io_redir_del_redir(disk, partition->part_offset);
      } else {
        log_message(LVL_ERROR, "Can't redirect the boot sector to the rebuilt one\n");
      }
    } else if (cmd_take_word(cmd_cursor, "dump")) {
      ntfs_rebuild_compare(disk, partition, current, rebuilt);
    } else if (cmd_take_word(cmd_cursor, "noconfirm,")) {
      no_confirm = true;
    } else {
      break;
    }
  }
  // The "write" word must follow the loop; without an earlier "noconfirm," nothing is written even
  // when "write" is given.
  if (!cmd_take_word(cmd_cursor, "write") || !no_confirm) {
    log_message(LVL_INFO, "Don't write new NTFS boot sector and backup boot sector!\n");
    return;
  }
  log_message(LVL_INFO, "Write new boot!\n");
  if (!partition_write_at(disk, partition, rebuilt, 512, 0)) {
    // Nothing else is written after a failed write of the boot sector.
    log_text("Write error: Can't write new NTFS boot sector\n");
    return;
  }
  // Once the primary is written, the partition's boot sector is marked as being at offset 0.
  partition->boot_offset = 0;
  // The backup copy goes to the partition's last sector, one sector size before its end.
  if (!partition_write_at(disk, partition, rebuilt, 512, partition->part_size - disk->sector_size))
    log_text("Write error: Can't write new NTFS backup boot sector\n");
  if (disk->flush(disk) != 0)
    log_text("Write error: Can't flush the new NTFS boot sector\n");
}

// A hit when the 1024 bytes start a record of "$MFT"; with `in_use_only` the
// record's flags must be exactly "in use".
bool is_mft_hit(const u8 *record, partition_rec *partition, int verbose, bool in_use_only) {
  // An MFT record starts with the "FILE" signature.
  if (memcmp(record, "FILE", 4) != 0)
    return false;
  const u16 attrs_offset = get_le16(record + 20);
  // The offset of the first attribute, at byte 20, must be 8-byte aligned and lie past the record
  // header; anything else cannot be a record.
  if (attrs_offset % 8 != 0 || attrs_offset < 42)
    return false;
  // Byte 22 holds the record flags; exactly 1 means in use and not a directory.
  if (in_use_only && get_le16(record + 22) != 1)
    return false;
  return ntfs_check_mft_record(record, ATTR_FILE_NAME, partition, record + 1024, verbose, "$MFT") == 1;
}

// State shared by both searches and by rebuild_NTFS_BS. Each read_mft_info call overwrites the
// cluster, LCN and record-size fields, so after a search they hold what the latest hit left there.
struct mft_search {
  unsigned int sectors_per_cluster;
  u64 mft_lcn;
  u64 mftmirr_lcn;
  unsigned int mft_record_size;
  mft_hit hits[MAX_MFT_HITS];
  unsigned int hit_count;
};

// Searches the sectors first .. last (inclusive, below the partition's
// sector count); true when a hit gave the cluster size and the search stops.
bool search_mft(disk_handle *disk, partition_rec *partition, mft_search *search, u64 first, u64 last, bool in_use_only,
                int verbose, int expert) {
  const u32 ss = disk->sector_size;
  const u64 sectors = partition->part_size / ss;
  u8 *record = static_cast<u8 *>(alloc_or_die(1024));
  bool stopped = false;
  // Bounded both by the caller's last sector and by the partition's sector count, and it stops
  // after the first fully resolved hit.
  for (u64 sector = first; sector <= last && sector < sectors && !stopped; sector++) {
    // 1024 bytes are read at every sector, even when a record would cross into the next sector;
    // unreadable sectors are skipped.
    if (disk_read_at(disk, record, 1024, partition->part_offset + sector * ss) != read_status::ok)
      continue;
    if (!is_mft_hit(record, partition, verbose, in_use_only))
      continue;
    log_message(LVL_INFO, "mft at %lu, seq=%u, main=%u res=%d\n", static_cast<unsigned long>(sector), record[16],
                get_le32(record + 32), 1);
    const int res = read_mft_info(disk, partition, sector, verbose, &search->sectors_per_cluster, &search->mft_lcn,
                                  &search->mftmirr_lcn, &search->mft_record_size);
    // Result 0 means a cluster size was found. In non-expert mode the search ends there, and in
    // expert mode it goes on to log further hits.
    if (res == 0) {
      log_message(LVL_INFO, "ntfs_find_mft: mft_lcn             %lu\n", static_cast<unsigned long>(search->mft_lcn));
      log_message(LVL_INFO, "ntfs_find_mft: mftmirr_lcn         %lu\n",
                  static_cast<unsigned long>(search->mftmirr_lcn));
      if (!expert)
        stopped = true;
    } else if (res == 3 && search->hit_count < MAX_MFT_HITS) {
      // Result 3 means both LCNs were read but none gave a valid cluster size; the hit is kept for
      // report_partition_starts.
      search->hits[search->hit_count++] = {sector, search->mft_lcn, search->mftmirr_lcn};
    }
  }
  free(record);
  return stopped;
}

// Pairs of hits of the same MFT whose distance matches the distance of its
// two copies tell where the partition would begin.
void report_partition_starts(disk_handle *disk, const partition_rec *partition, const mft_search *search) {
  bool reported = false;
  for (unsigned int i = 0; i < search->hit_count; i++) {
    for (unsigned int k = i + 1; k < search->hit_count; k++) {
      const mft_hit &a = search->hits[i];
      const mft_hit &b = search->hits[k];
      // The second search appends hits below the first one's; only a pair in
      // sector order gives a distance, its reverse would wrap it.
      if (b.sector <= a.sector)
        continue;
      // Both hits must report the same MFT and mirror LCNs, and these must differ, since their
      // difference is the divisor below.
      if (a.mft_lcn != b.mft_lcn || a.mftmirr_lcn != b.mftmirr_lcn || a.mft_lcn == a.mftmirr_lcn)
        continue;
      const u64 lcn_distance = a.mft_lcn > a.mftmirr_lcn ? a.mft_lcn - a.mftmirr_lcn : a.mftmirr_lcn - a.mft_lcn;
      const u64 distance = b.sector - a.sector;
      if (distance % lcn_distance != 0)
        continue;
      // Example: LCNs 4 and 20 with hits at sectors 100 and 228 give a distance of 128 and an LCN
      // distance of 16, so 8 sectors per cluster. The lower LCN, 4, lies 32 sectors into the
      // volume, so the volume would start at sector 68 of the current partition.
      const u64 cluster = distance / lcn_distance;
      const u64 low_lcn = a.mft_lcn < a.mftmirr_lcn ? a.mft_lcn : a.mftmirr_lcn;
      u64 back;
      // A zero cluster size, an overflowing product, or a start before the current partition
      // rejects the pair.
      if (cluster == 0 || __builtin_mul_overflow(cluster, low_lcn, &back) || back > a.sector)
        continue;
      u64 start;
      // The start is converted to bytes and made absolute by adding the current partition's
      // offset; overflow skips the pair.
      if (__builtin_mul_overflow(a.sector - back, static_cast<u64>(disk->sector_size), &start) ||
          __builtin_add_overflow(start, partition->part_offset, &start))
        continue;
      if (!reported) {
        log_message(LVL_INFO, "Potential partition:\n");
        reported = true;
      }
      // A copy of the partition record is used only to print its line at the new offset; the
      // caller's record is left unchanged.
      partition_rec moved = *partition;
      moved.part_offset = start;
      log_message(LVL_INFO, "%s\n", part_line(0, disk, &moved));
    }
  }
}

// Opens the volume while the `target` area reads the `source` bytes; 0 or 1
// when it opened (1 with a root listing of more than two entries), -1 not.
int score_mft_copy(disk_handle *disk, partition_rec *partition, u64 target, u32 size, const u8 *source, int verbose,
                   const char *heading) {
  // The redirect makes reads of `target` return `source`, so the volume opens as if both MFT
  // copies held `source`.
  if (io_redir_add_redir(disk, target, size, 0, source) != 0)
    return -1;
  dir_data reader;
  memset(&reader, 0, sizeof(reader));
  // A failed open scores -1 and no listing is tried.
  int score = dir_partition_ntfs_init(disk, partition, &reader, verbose) == 0 ? 0 : -1;
  if (score == 0) {
    file_entry *first = reader.read_dir(disk, partition, &reader, reader.current_inode);
    if (first != nullptr) {
      log_message(LVL_INFO, "%s", heading);
      log_file_list(&reader, first);
      if (free_file_list(first) > 2)
        score++;
    }
    reader.close(&reader);
  }
  // The redirect is removed on every path that added it.
  io_redir_del_redir(disk, target);
  return score;
}

}  // namespace

// Prints the same boot-sector fields of two sectors side by side. The filesystem size is the
// stored sector count plus one, and the two record fields are printed as signed bytes.
int dump_ntfs_boot_compare(const u8 *first, const u8 *second) {
  log_message(LVL_INFO, "filesystem size           %llu %llu\n",
              static_cast<unsigned long long>(get_le64(first + 40) + 1),
              static_cast<unsigned long long>(get_le64(second + 40) + 1));
  log_message(LVL_INFO, "sectors_per_cluster       %u %u\n", first[13], second[13]);
  log_message(LVL_INFO, "mft_lcn                   %lu %lu\n", static_cast<unsigned long>(get_le32(first + 48)),
              static_cast<unsigned long>(get_le32(second + 48)));
  log_message(LVL_INFO, "mftmirr_lcn               %lu %lu\n", static_cast<unsigned long>(get_le32(first + 56)),
              static_cast<unsigned long>(get_le32(second + 56)));
  log_message(LVL_INFO, "clusters_per_mft_record   %d %d\n", static_cast<signed char>(first[64]),
              static_cast<signed char>(second[64]));
  log_message(LVL_INFO, "clusters_per_index_record %d %d\n", static_cast<signed char>(first[68]),
              static_cast<signed char>(second[68]));
  return 0;
}

void ntfs_rebuild_compare(disk_handle *disk, const partition_rec *partition, const u8 *current, const u8 *rebuilt) {
  (void)disk;
  (void)partition;
  log_message(LVL_INFO, "     Rebuild Boot sector           Boot sector\n");
  dump_hex_compare(rebuilt, current, 512);
}

// Reads 4096 bytes at the given partition sector, which should hold MFT records 0 and 1. From them
// it takes the MFT and mirror LCNs and the record size, then derives sectors per cluster. It
// returns 1 when the read fails, 2 when the record size is bad, 3 when no cluster size fits, and 0
// on success.
int read_mft_info(disk_handle *disk, partition_rec *partition, u64 mft_sector, int verbose,
                  unsigned int *sectors_per_cluster, u64 *mft_lcn, u64 *mftmirr_lcn, unsigned int *mft_record_size) {
  enum { SIZE = 4096 };
  u8 *buffer = static_cast<u8 *>(alloc_or_die(SIZE));
  u64 offset;
  if (__builtin_mul_overflow(mft_sector, static_cast<u64>(disk->sector_size), &offset) ||
      __builtin_add_overflow(offset, partition->part_offset, &offset) ||
      disk_read_at(disk, buffer, SIZE, offset) != read_status::ok) {
    log_text("NTFS: Can't read mft_sector\n");
    free(buffer);
    return 1;
  }
  *mft_lcn = static_cast<u64>(
      static_cast<s64>(ntfs_check_mft_record(buffer, ATTR_DATA, partition, buffer + SIZE, verbose, nullptr)));
  // Byte 28 of the record header is the allocated record size.
  const u32 record_size = get_le32(buffer + 28);
  if (record_size == 0 && verbose > 0)
    log_message(LVL_WARNING, "read_mft_info failed: mft_record_size=0\n");
  // A size NTFS does not use counts as no size, so that nothing is
  // allocated or read from it later.
  *mft_record_size = is_record_size(record_size) ? record_size : 0;
  // The second record must lie wholly inside the 4096-byte buffer, so sizes of 4096 and up are
  // refused.
  if (*mft_record_size == 0 || *mft_record_size >= SIZE) {
    free(buffer);
    return 2;
  }
  *mftmirr_lcn = static_cast<u64>(static_cast<s64>(
      ntfs_check_mft_record(buffer + *mft_record_size, ATTR_DATA, partition, buffer + SIZE, verbose, nullptr)));
  free(buffer);
  const u64 larger = *mft_lcn >= *mftmirr_lcn ? *mft_lcn : *mftmirr_lcn;
  const u64 smaller = *mft_lcn >= *mftmirr_lcn ? *mftmirr_lcn : *mft_lcn;
  // The found sector may be record 0 of either copy, so it is divided by each LCN, larger first.
  // Example: sector 32 with LCNs 4 and 2 gives 32 / 4 = 8 sectors per cluster, if 8 is a valid
  // cluster sector count.
  const u64 tries[2] = {larger, smaller};
  for (const u64 lcn : tries) {
    if (lcn != 0 && mft_sector % lcn == 0 && is_cluster_sectors(mft_sector / lcn)) {
      *sectors_per_cluster = static_cast<unsigned int>(mft_sector / lcn);
      return 0;
    }
  }
  if (verbose > 0) {
    log_message(LVL_WARNING, "read_mft_info failed\n");
    log_message(LVL_WARNING, "ntfs_find_mft: sectors_per_cluster invalid\n");
    log_message(LVL_WARNING, "ntfs_find_mft: mft_lcn             %lu\n", static_cast<unsigned long>(*mft_lcn));
    log_message(LVL_WARNING, "ntfs_find_mft: mftmirr_lcn         %lu\n", static_cast<unsigned long>(*mftmirr_lcn));
    log_message(LVL_WARNING, "ntfs_find_mft: mft_record_size     %u\n", *mft_record_size);
  }
  *sectors_per_cluster = 0;
  return 3;
}

// Finds $MFT records on the disk, derives the cluster and record sizes and both LCNs from them,
// reads the root directory's record for the index-block size, and passes everything to
// create_ntfs_boot_sector. It returns 1 only when the root record cannot be read, otherwise 0,
// even when the rebuild fails.
int rebuild_NTFS_BS(disk_handle *disk, partition_rec *partition, int verbose, int ask_write, int expert,
                    char **cmd_cursor) {
  const u32 ss = disk->sector_size;
  log_message(LVL_INFO, "rebuild_NTFS_BS\n");
  mft_search search;
  memset(&search, 0, sizeof(search));
  // Stays 1024 only until a hit calls read_mft_info; the check after the searches relies on the
  // values the latest hit left.
  search.mft_record_size = 1024;
  const u64 sectors = partition->part_size / ss;
  const u64 middle = sectors / 2;
  // First a window of 20 sectors on each side of the middle is searched, using only in-use
  // records. For 1000 sectors that is 480 to 520. Below 42 sectors, middle - 20 would wrap, so the
  // search starts at 1.
  const u64 first = sectors < 42 ? 1 : middle - 20;
  bool stopped = search_mft(disk, partition, &search, first, middle + 20, true, verbose, expert);
  // When the window does not resolve a cluster size, the whole partition is searched from sector
  // 1, accepting any record flags; its hits are appended to those of the first search.
  if (!stopped)
    search_mft(disk, partition, &search, 1, sectors, false, verbose, expert);
  report_partition_starts(disk, partition, &search);
  if (search.sectors_per_cluster == 0 || search.mft_record_size == 0) {
    log_message(LVL_ERROR, "Failed to rebuild NTFS boot sector.\n");
    return 0;
  }
  log_message(LVL_INFO, "ntfs_find_mft: sectors_per_cluster %u\n", search.sectors_per_cluster);
  log_message(LVL_INFO, "ntfs_find_mft: mft_lcn             %lu\n", static_cast<unsigned long>(search.mft_lcn));
  log_message(LVL_INFO, "ntfs_find_mft: mftmirr_lcn         %lu\n", static_cast<unsigned long>(search.mftmirr_lcn));
  log_message(LVL_INFO, "ntfs_find_mft: mft_record_size     %u\n", search.mft_record_size);
  // Record 5 is the root directory; it must lie inside the partition.
  const u32 record_size = search.mft_record_size;
  u64 offset;
  u8 *record = static_cast<u8 *>(alloc_or_die(record_size));
  // The byte offset of record 5 is mft_lcn × cluster bytes + 5 × record size. Overflow, or a
  // record not wholly inside the partition, counts as a failed read.
  if (__builtin_mul_overflow(search.mft_lcn, static_cast<u64>(search.sectors_per_cluster) * ss, &offset) ||
      __builtin_add_overflow(offset, 5ULL * record_size, &offset) || offset >= partition->part_size ||
      record_size > partition->part_size - offset ||
      disk_read_at(disk, record, record_size, partition->part_offset + offset) != read_status::ok) {
    log_text("NTFS Can't read \"root directory\" in MFT\n");
    free(record);
    return 1;
  }
  const int index = ntfs_check_mft_record(record, ATTR_INDEX_ROOT, partition, record + record_size, verbose, nullptr);
  free(record);
  u32 index_block_size;
  // The size is taken from the root's $INDEX_ROOT. Zero is kept, and a negative result, one not a
  // multiple of 512, or one above 64 KiB falls back to 4096.
  if (index == 0)
    index_block_size = 0;
  else if (index < 0 || index % 512 != 0 || static_cast<u32>(index) > MAX_RECORD_SIZE)
    index_block_size = 4096;
  else
    index_block_size = static_cast<u32>(index);
  log_message(LVL_INFO, "ntfs_find_mft: index_block_size    %u\n", index_block_size);
  create_ntfs_boot_sector(disk, partition, ask_write, ss * search.sectors_per_cluster, search.mft_lcn,
                          search.mftmirr_lcn, record_size, index_block_size, cmd_cursor);
  return 0;
}

// Builds a boot sector from the current one, so that bytes it does not set keep their values. It
// overwrites the geometry and NTFS layout fields, then logs the differences and may hand both
// sectors to ntfs_write_rebuilt_boot. It returns 1 on every path.
int create_ntfs_boot_sector(disk_handle *disk, partition_rec *partition, int ask_write, unsigned int cluster_size,
                            u64 mft_lcn, u64 mftmirr_lcn, u32 mft_record_size, u32 index_block_size,
                            char **cmd_cursor) {
  const u32 ss = disk->sector_size;
  u8 *current = static_cast<u8 *>(alloc_or_die(512));
  u8 *rebuilt = static_cast<u8 *>(alloc_or_die(512));
  if (disk_read_at(disk, current, 512, partition->part_offset) != read_status::ok) {
    log_message(LVL_ERROR, "create_ntfs_boot_sector: Can't read boot sector.\n");
    // When the current sector cannot be read, it counts as all zeros, so the rebuilt sector starts
    // from zeros and every field differs.
    memset(current, 0, 512);
  }
  // A zero cluster or sector size would divide by zero below.
  if (cluster_size == 0 || ss == 0) {
    log_text("NTFS Bad extrapolation.\n");
    free(current);
    free(rebuilt);
    return 1;
  }
  memcpy(rebuilt, current, 512);
  memcpy(rebuilt + 3, "NTFS    ", 8);
  put_le16(rebuilt + 11, static_cast<u16>(ss));
  // The number of sectors per cluster; for example, a 4096-byte cluster on 512-byte sectors gives
  // 8.
  rebuilt[13] = static_cast<u8>(cluster_size / ss);
  put_le16(rebuilt + 14, 0);
  memset(rebuilt + 16, 0, 5);
  rebuilt[21] = 0xF8;
  put_le16(rebuilt + 22, 0);
  put_le16(rebuilt + 24, static_cast<u16>(disk->geom.sectors_per_head));
  put_le16(rebuilt + 26, static_cast<u16>(disk->geom.heads_per_cylinder));
  // The hidden-sectors field gets the partition's start in sectors, truncated to 32 bits.
  put_le32(rebuilt + 28, static_cast<u32>(partition->part_offset / ss));
  put_le32(rebuilt + 32, 0);
  const u64 part_sectors = partition->part_size / ss;
  // The total-sectors field holds the partition's sector count minus one, which the dump shows
  // plus one again; an empty partition stores 0.
  put_le64(rebuilt + 40, part_sectors > 0 ? part_sectors - 1 : 0);
  put_le64(rebuilt + 48, mft_lcn);
  put_le64(rebuilt + 56, mftmirr_lcn);
  rebuilt[64] = clusters_per_record(mft_record_size, cluster_size);
  memset(rebuilt + 65, 0, 3);
  rebuilt[68] = clusters_per_record(index_block_size, cluster_size);
  memset(rebuilt + 69, 0, 3);
  put_le32(rebuilt + 80, 0);
  // The 0xAA55 boot signature, stored little-endian in the last two bytes.
  put_le16(rebuilt + 510, 0xAA55);
  if (memcmp(current, rebuilt, 512) != 0) {
    log_message(LVL_WARNING, "             New / Current boot sector\n");
    dump_ntfs_boot_compare(rebuilt, current);
    log_message(LVL_WARNING, "Extrapolated boot sector and current boot sector are different.\n");
  } else {
    log_message(LVL_INFO, "Extrapolated boot sector and current boot sector are identical.\n");
  }
  if (ask_write) {
    // Without a command cursor or its text, nothing is written and nothing more is logged.
    if (cmd_cursor != nullptr && *cmd_cursor != nullptr)
      ntfs_write_rebuilt_boot(disk, partition, current, rebuilt, 0, cmd_cursor);
  } else {
    log_message(LVL_INFO, "Don't write new NTFS boot sector and backup boot sector!\n");
  }
  free(current);
  free(rebuilt);
  return 1;
}

// Reads as much of the MFT and of its mirror as the boot sector places, and compares the two. When
// they differ, it opens the volume once with each copy in place of the other and logs which copy
// lists the root better. Only messages result; it returns -1 on bad input or failed reads,
// otherwise 0.
int repair_MFT(disk_handle *disk, partition_rec *partition, int verbose, int expert) {
  log_message(LVL_TRACE, "repair_MFT\n");
  if (check_NTFS(disk, partition, verbose, 0) != 0) {
    log_text("Boot sector not valid, can't repair MFT.\n");
    return -1;
  }
  u8 boot[512];
  if (disk_read_at(disk, boot, 512, partition->part_offset) != read_status::ok) {
    log_text("Can't read NTFS boot sector.\n");
    return -1;
  }
  const u64 bps = get_le16(boot + 11);
  const u64 spc = boot[13];
  const u64 reserved = get_le16(boot + 14);
  const u64 cluster = spc * bps;
  const signed char field = static_cast<signed char>(boot[64]);
  u64 record_size = 0;
  // Byte 64 is signed: a positive value counts clusters, and -n means 2^n bytes, so 0xF6 (-10)
  // gives 1024. Zero, or a value of -32 or below, leaves the size 0, which is refused below.
  if (field > 0)
    record_size = static_cast<u64>(field) * cluster;
  else if (field > -32)
    record_size = 1ULL << -field;
  // At least four records or one cluster are compared; with 1024-byte records and 4 KiB clusters
  // that is 4096 bytes.
  const u64 area = record_size * 4 > cluster ? record_size * 4 : cluster;
  u64 mft_pos;
  u64 mirror_pos;
  // Positions from the boot sector's LCNs must stay inside the partition.
  const bool placed = !__builtin_mul_overflow(get_le64(boot + 48), spc, &mft_pos) &&
                      !__builtin_add_overflow(mft_pos, reserved, &mft_pos) &&
                      !__builtin_mul_overflow(mft_pos, bps, &mft_pos) &&
                      !__builtin_mul_overflow(get_le64(boot + 56), spc, &mirror_pos) &&
                      !__builtin_add_overflow(mirror_pos, reserved, &mirror_pos) &&
                      !__builtin_mul_overflow(mirror_pos, bps, &mirror_pos);
  if (record_size == 0 || area > MAX_MFT_AREA) {
    log_both("Invalid NTFS MFT size.\n");
    return -1;
  }
  const u32 size = static_cast<u32>(area);
  if (!placed || mft_pos >= partition->part_size || size > partition->part_size - mft_pos) {
    log_both("Can't read NTFS MFT.\n");
    return -1;
  }
  if (mirror_pos >= partition->part_size || size > partition->part_size - mirror_pos) {
    log_both("Can't read NTFS MFT mirror.\n");
    return -1;
  }
  // From here on the positions are absolute disk offsets, as the reads and the redirects need.
  mft_pos += partition->part_offset;
  mirror_pos += partition->part_offset;
  u8 *mft = static_cast<u8 *>(alloc_or_die(size));
  u8 *mirror = static_cast<u8 *>(alloc_or_die(size));
  int result = 0;
  if (disk_read_at(disk, mft, size, mft_pos) != read_status::ok) {
    log_both("Can't read NTFS MFT.\n");
    result = -1;
  } else if (disk_read_at(disk, mirror, size, mirror_pos) != read_status::ok) {
    log_both("Can't read NTFS MFT mirror.\n");
    result = -1;
  } else if (memcmp(mft, mirror, size) == 0) {
    log_message(LVL_INFO, "MFT and MFT mirror matches perfectly.\n");
    log_text("MFT and MFT mirror matches perfectly.\n");
  } else if (partition->boot_offset != 0) {
    log_message(LVL_INFO, "Please quit Dorvikon and reboot your computer before trying to fix the MFT.\n");
    log_text("Please quit Dorvikon and reboot your computer before trying to fix the MFT.\n");
    result = -1;
  } else {
    // Each score opens the volume with the other copy's area redirected to this copy's bytes, so
    // each copy is tried alone.
    const int mft_score = score_mft_copy(disk, partition, mirror_pos, size, mft, verbose, "NTFS listing using MFT:\n");
    const int mirror_score =
        score_mft_copy(disk, partition, mft_pos, size, mirror, verbose, "NTFS listing using MFT mirror:\n");
    // A copy is preferred only with a strictly higher, positive score; ties and non-positive
    // scores fall through to the failure messages.
    if (mirror_score < mft_score && mft_score > 0) {
      log_message(LVL_INFO, "Don't fix MFT mirror.\n");
    } else if (mft_score < mirror_score && mirror_score > 0) {
      log_message(LVL_INFO, "Don't fix MFT.\n");
    } else {
      const char *text = mft_score <= 0 || mirror_score <= 0 ? "MFT and MFT mirror are bad. Failed to repair them.\n"
                                                             : "Both MFT seems ok but they don't match, use chkdsk.\n";
      log_message(LVL_ERROR, "%s", text);
      if (!expert)
        log_text(text);
    }
  }
  free(mft);
  free(mirror);
  return result;
}
