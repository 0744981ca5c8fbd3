// The FAT reader's allocation table: blocks read on demand, an unreadable
// piece of the first copy read from the next, and the entries of clusters.
#include "engine/fs/fat_dir_internal.h"

#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"

using namespace fat_dir_internal;

namespace fat_dir_internal {

// The FAT's entry for a cluster (the next cluster of its chain) into
// `*value`; false when no copy of the table holds it readable. A volume
// read with the old folders' layout has no table: every entry is free.
bool fat_entry_read(fat_state *st, disk_handle *disk, u32 cluster, u32 *value) {
  *value = 0;
  if (!st->table_known)
    return true;
  u8 b[4] = {0, 0, 0, 0};
  switch (st->kind) {
    case UP_FAT12: {
      const u64 at = static_cast<u64>(cluster) + cluster / 2;
      if (!fat_table_byte(&st->table, disk, at, &b[0]) || !fat_table_byte(&st->table, disk, at + 1, &b[1]))
        return false;
      const u32 pair = get_le16(b);
      *value = (cluster & 1) ? pair >> 4 : pair & 0xFFF;
      return true;
    }
    case UP_FAT16:
      for (u32 i = 0; i < 2; i++)
        if (!fat_table_byte(&st->table, disk, static_cast<u64>(cluster) * 2 + i, &b[i]))
          return false;
      *value = get_le16(b);
      return true;
    default:
      for (u32 i = 0; i < 4; i++)
        if (!fat_table_byte(&st->table, disk, static_cast<u64>(cluster) * 4 + i, &b[i]))
          return false;
      *value = get_le32(b) & 0x0FFFFFFF;
      return true;
  }
}

// The same for the listings, which take an entry that cannot be read for
// the end of a chain: 0.
u32 fat_entry(fat_state *st, disk_handle *disk, u32 cluster) {
  u32 value;
  return fat_entry_read(st, disk, cluster, &value) ? value : 0;
}

}  // namespace fat_dir_internal

namespace {

constexpr u32 TABLE_PIECE = 512;
static_assert(sizeof(fat_table_cache::block) / TABLE_PIECE <= 8, "fat_table_cache::unread has a bit per piece");

// The pieces of a block read at `offset` that the read could not deliver,
// as a mask of fat_table_cache::unread; those past `within` (the disk's
// end) too when `past_end` is set.
u8 unread_pieces(const std::vector<unread_piece> &unread, u64 offset, u32 within, bool past_end) {
  u8 mask = 0;
  for (u32 i = 0; i < sizeof(fat_table_cache::block) / TABLE_PIECE; i++) {
    const u64 from = offset + static_cast<u64>(i) * TABLE_PIECE;
    bool missing = past_end && within < (i + 1) * TABLE_PIECE;
    for (const unread_piece &p : unread)
      missing = missing || (p.offset < from + TABLE_PIECE && from < p.offset + p.length);
    if (missing)
      mask = static_cast<u8>(mask | 1u << i);
  }
  return mask;
}

// Reads the block of the table at `start`: from the first copy, then each
// piece it could not deliver from the next copies, in order, until none is
// missing or no copy is left. A table cut short by the end of the disk
// still answers for the bytes before it.
void read_table_block(fat_table_cache *cache, disk_handle *disk, u64 start) {
  cache->block_start = start;
  cache->block_length = 0;
  cache->unread = 0;
  const u32 copies = cache->copies == 0 ? 1 : cache->copies;
  u8 spare[sizeof(cache->block)];
  for (u32 copy = 0; copy < copies; copy++) {
    if (copy > 0 && (cache->copy_bytes > (~0ULL - start) / copy || cache->unread == 0))
      break;
    const u64 rel = start + static_cast<u64>(copy) * cache->copy_bytes;
    if (rel > ~0ULL - cache->table_offset)
      break;
    const u64 offset = cache->table_offset + rel;
    std::vector<unread_piece> unread;
    u8 *into = copy == 0 ? cache->block : spare;
    const u32 within = disk_read_readable(disk, into, sizeof(cache->block), offset, &unread);
    if (copy == 0) {
      cache->block_length = within;
      cache->unread = unread_pieces(unread, offset, within, false);
      continue;
    }
    const u8 missing = unread_pieces(unread, offset, within, true);
    for (u32 i = 0; i < 8; i++) {
      const u8 bit = static_cast<u8>(1u << i);
      if ((cache->unread & bit) == 0 || (missing & bit) != 0)
        continue;
      memcpy(cache->block + i * TABLE_PIECE, spare + i * TABLE_PIECE, TABLE_PIECE);
      cache->unread = static_cast<u8>(cache->unread & ~bit);
    }
  }
}

}  // namespace

bool fat_table_byte(fat_table_cache *cache, disk_handle *disk, u64 rel, u8 *out) {
  const u64 start = rel - rel % sizeof(cache->block);
  if (cache->block_length == 0 || cache->block_start != start)
    read_table_block(cache, disk, start);
  if (rel - start >= cache->block_length || ((cache->unread >> ((rel - start) / TABLE_PIECE)) & 1) != 0) {
    log_message(LVL_ERROR, "Can't read the allocation table at byte %llu.\n", static_cast<unsigned long long>(rel));
    return false;
  }
  *out = cache->block[rel - start];
  return true;
}
