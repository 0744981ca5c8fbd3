// The Intel scheme's writers: the MBR and the chain of extended boot records
// built from a partition list, the built-in boot program stored into the MBR,
// the table eraser, and the choice of primary, bootable and logical statuses
// for a list of found partitions.
//
// Every sector is built before anything is written, so a table that cannot
// be built whole leaves the disk as it was; the table is then written in
// pieces (table_write.h), so that a disk that refuses the write refuses it
// before anything changed.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/partition/intel.h"
#include "engine/partition/scheme.h"
#include "engine/partition/table_write.h"

namespace {

constexpr u32 SECTOR = 512;
constexpr u32 NO_SECTOR_NUMBER = 0xFFFFFFFF;

struct ebr_block {
  u64 offset;
  unsigned char old_sector[SECTOR];
  unsigned char sector[SECTOR];
};

void set_end_mark(unsigned char *sector) {
  sector[MBR_END_MARK_OFFSET] = 0x55;
  sector[MBR_END_MARK_OFFSET + 1] = 0xAA;
}

unsigned char *entry_slot(unsigned char *sector, unsigned int index) {
  return sector + MBR_ENTRIES_OFFSET + index * MBR_ENTRY_SIZE;
}

const unsigned char *entry_slot(const unsigned char *sector, unsigned int index) {
  return sector + MBR_ENTRIES_OFFSET + index * MBR_ENTRY_SIZE;
}

u64 last_byte(const partition_rec *partition) { return partition->part_offset + partition->part_size - 1; }

void log_used_entries(const unsigned char *sector) {
  for (unsigned int i = 0; i < MBR_ENTRY_COUNT; i++)
    if (entry_slot(sector, i)[ENTRY_TYPE] != 0)
      log_i386_entry(entry_slot(sector, i));
}

void compare_sectors(const unsigned char *old_sector, const unsigned char *sector) {
  if (memcmp(old_sector, sector, SECTOR) == 0)
    return;
  log_message(LVL_INFO, "\nSectors are different.\n");
  log_message(LVL_INFO, "buffer_org\n");
  dump_hex(old_sector, SECTOR);
  log_message(LVL_INFO, "buffer\n");
  dump_hex(sector, SECTOR);
  for (unsigned int i = 0; i < SECTOR; i++)
    if (old_sector[i] != sector[i])
      log_message(LVL_INFO, "%02X %02X %02X\n", i, old_sector[i], sector[i]);
}

// CHS of a byte offset as stored in an entry; beyond cylinder 1023 the
// placeholder of the last cylinder, head and sector.
void encode_chs(const disk_handle *disk, u64 offset, unsigned char *field) {
  chs_position chs;
  offset_to_chs(disk, offset, &chs);
  if (chs.cylinder < 1024) {
    field[0] = static_cast<unsigned char>(chs.head);
    field[1] = static_cast<unsigned char>(chs.sector | ((chs.cylinder >> 8) << 6));
    field[2] = static_cast<unsigned char>(chs.cylinder & 0xFF);
  } else {
    field[0] = static_cast<unsigned char>(disk->geom.heads_per_cylinder - 1);
    field[1] = static_cast<unsigned char>(disk->geom.sectors_per_head | 0xC0);
    field[2] = 0xFF;
  }
}

// A new MBR or EBR: zero bytes, the old boot area (bytes 0 to 445) and the
// end mark.
void start_sector_from(const unsigned char *old_sector, unsigned char *sector) {
  memset(sector, 0, SECTOR);
  memcpy(sector, old_sector, MBR_ENTRIES_OFFSET);
  set_end_mark(sector);
}

// Starts the EBR block at `offset`: the sector the disk holds there (zeros
// when it cannot be read) and a new sector begun from it.
void start_ebr_block(disk_handle *disk, ebr_block *block, u64 offset) {
  block->offset = offset;
  if (disk_read_at(disk, block->old_sector, SECTOR, offset) != read_status::ok)
    memset(block->old_sector, 0, SECTOR);
  start_sector_from(block->old_sector, block->sector);
}

// Builds the MBR for `list` into `sector` (`old_sector` receives what the
// disk holds); 0, or 1 when the table is refused.
int build_mbr(disk_handle *disk, const partition_node *list, int verbose, unsigned char *old_sector,
              unsigned char *sector) {
  if (verbose > 0)
    log_message(LVL_TRACE, "\nbuild_mbr: starting...\n");
  // A first sector that cannot be read has lost its boot program and disk
  // signature already: the new MBR starts from zeros, with the built-in
  // boot program, and the user is told before the write.
  if (disk_read_at(disk, old_sector, SECTOR, 0) != read_status::ok) {
    log_message(LVL_ERROR, "\nPartition: Read error\n");
    memset(old_sector, 0, SECTOR);
  }
  if (has_end_mark(old_sector)) {
    start_sector_from(old_sector, sector);
  } else {
    if (verbose > 0)
      log_message(LVL_INFO, "Store new MBR code\n");
    memset(sector, 0, SECTOR);
    memcpy(sector, mbr_boot_code, MBR_BOOT_CODE_SIZE);
    set_end_mark(sector);
  }
  if (sector[0] == 0x45 && sector[1] == 0x52)
    sector[0] = 0;
  if (sector[508] == 0xDA && sector[509] == 0xBE)
    sector[508] = 0;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    const partition_rec *partition = node->part;
    switch (partition->status) {
      case STATUS_PRIM:
      case STATUS_PRIM_BOOT:
      case STATUS_EXT:
        if (partition->order > MBR_ENTRY_COUNT) {
          log_message(LVL_ERROR, "build_mbr: partition order %u above the 4 entries, table not written\n",
                      partition->order);
          return 1;
        }
        if (partition->order == 0)
          break;
        if (partition_to_i386_entry(disk, 0, partition, entry_slot(sector, partition->order - 1)) != 0) {
          log_message(LVL_ERROR, "build_mbr: partition %u beyond 32-bit sector numbers, table not written\n",
                      partition->order);
          return 1;
        }
        break;
      case STATUS_LOG:
        break;
      default:
        log_message(LVL_CRITICAL, "build_mbr: severe error\n");
        break;
    }
  }
  if (verbose > 1) {
    log_used_entries(sector);
    compare_sectors(old_sector, sector);
  }
  return 0;
}

// Where the EBR of logical partition `next` goes when `prev` is the logical
// partition before it: the first sector of the track before `next`'s track,
// else the first sector of the track of the sector before `next`, else that
// sector itself. The first candidate after `prev`'s last byte wins. Returns
// 1 when even the last candidate would overwrite `prev`.
int place_next_ebr(const disk_handle *disk, const partition_rec *prev, const partition_rec *next, int verbose,
                   u64 *ebr_offset) {
  const u32 ss = disk->sector_size;
  const u64 spt = disk->geom.sectors_per_head != 0 ? disk->geom.sectors_per_head : 1;
  const u64 prev_last_sector = last_byte(prev) / ss;
  if (next->part_offset < ss)
    return 1;
  const u64 before_next = next->part_offset / ss - 1;
  const u64 next_track = (before_next + 1) / spt;
  u64 candidates[3];
  unsigned int count = 0;
  if (next_track > 0)
    candidates[count++] = (next_track - 1) * spt;
  candidates[count++] = before_next / spt * spt;
  candidates[count++] = before_next;
  for (unsigned int i = 0; i < count; i++) {
    const u64 candidate = candidates[i];
    if (verbose > 1) {
      chs_position chs;
      offset_to_chs(disk, candidate * ss, &chs);
      log_message(LVL_VERBOSE, "nextext_start %lu/%u/%u %lu ? %lu\n", static_cast<unsigned long>(chs.cylinder),
                  chs.head, chs.sector, static_cast<unsigned long>(candidate),
                  static_cast<unsigned long>(prev_last_sector));
    }
    if (candidate > prev_last_sector) {
      *ebr_offset = candidate * ss;
      return 0;
    }
  }
  return 1;
}

// Builds the EBR chain of the list's extended partition into a new array
// (`*blocks`, `*count`); 0, or 1 when the chain is refused.
int build_ebrs(disk_handle *disk, const partition_node *list, int verbose, ebr_block **blocks, unsigned int *count) {
  *blocks = nullptr;
  *count = 0;
  if (verbose > 0)
    log_message(LVL_TRACE, "build_ebrs: starting...\n");
  const partition_node *extended = nullptr;
  unsigned int nodes = 0;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    nodes++;
    if (node->part->status != STATUS_EXT)
      continue;
    if (!is_extended_type(node->part->mbr_type)) {
      log_message(LVL_CRITICAL, "build_ebrs: STATUS_EXT with bad part_type\n");
      continue;
    }
    if (extended != nullptr)
      log_message(LVL_CRITICAL, "build_ebrs: pos_ext already defined\n");
    extended = node;
  }
  if (extended == nullptr) {
    log_message(LVL_INFO, "No extended partition\n");
    return 0;
  }
  const partition_rec *ext = extended->part;
  // The first EBR sits in the extended partition's first sector: one that
  // starts in the MBR's sector would have it written over the MBR.
  if (ext->part_offset < disk->sector_size) {
    log_message(LVL_ERROR, "build_ebrs: extended partition starts in the MBR's sector, table not written\n");
    return 1;
  }
  ebr_block *out = static_cast<ebr_block *>(alloc_or_die(sizeof(ebr_block) * nodes));
  u64 ebr_offset = ext->part_offset;
  const partition_node *node = extended->next;
  unsigned int built = 0;
  if (node == nullptr || node->part->status != STATUS_LOG) {
    start_ebr_block(disk, &out[built++], ebr_offset);
    *blocks = out;
    *count = built;
    return 0;
  }
  for (; node != nullptr && node->part->status == STATUS_LOG; node = node->next) {
    const partition_rec *logical = node->part;
    if (verbose > 0) {
      chs_position chs;
      offset_to_chs(disk, ebr_offset, &chs);
      log_message(LVL_INFO, "build_ebrs: CHS: %u/%u/%u,lba=%lu\n", chs.cylinder, chs.head, chs.sector,
                  static_cast<unsigned long>(ebr_offset / disk->sector_size));
    }
    // The EBR sits in the sector before its logical partition's data; a
    // partition starting on or before it would lose its first sector.
    if (logical->part_offset <= ebr_offset || logical->part_size == 0) {
      log_message(LVL_ERROR, "build_ebrs: logical partition %u has no room for its EBR, table not written\n",
                  logical->order);
      free(out);
      return 1;
    }
    ebr_block *block = &out[built++];
    start_ebr_block(disk, block, ebr_offset);
    if (partition_to_i386_entry(disk, ebr_offset, logical, entry_slot(block->sector, 0)) != 0) {
      log_message(LVL_ERROR,
                  "build_ebrs: logical partition %u beyond 32-bit sector numbers, table not written\n",
                  logical->order);
      free(out);
      return 1;
    }
    const partition_node *next = node->next;
    if (next != nullptr && next->part->status == STATUS_LOG) {
      u64 next_ebr = 0;
      if (place_next_ebr(disk, logical, next->part, verbose, &next_ebr) != 0) {
        log_message(LVL_ERROR,
                    "build_ebrs: no free sector for the EBR of logical partition %u, table not written\n",
                    next->part->order);
        free(out);
        return 1;
      }
      partition_rec link;
      partition_reset(&link, &scheme_i386);
      link.mbr_type = 0x05;
      link.part_offset = next_ebr;
      link.part_size = next->part->part_offset + next->part->part_size - next_ebr;
      if (partition_to_i386_entry(disk, ext->part_offset, &link, entry_slot(block->sector, 1)) != 0) {
        log_message(LVL_ERROR,
                    "build_ebrs: link to logical partition %u beyond 32-bit sector numbers, "
                    "table not written\n",
                    next->part->order);
        free(out);
        return 1;
      }
      ebr_offset = next_ebr;
    }
  }
  *blocks = out;
  *count = built;
  return 0;
}

// Shows each EBR built and how it differs from the sector the disk holds.
void log_ebrs(const ebr_block *blocks, unsigned int count, int verbose) {
  if (verbose <= 1)
    return;
  for (unsigned int i = 0; i < count; i++) {
    log_used_entries(blocks[i].sector);
    compare_sectors(blocks[i].old_sector, blocks[i].sector);
  }
}

bool is_swap_or_lvm(const partition_rec *partition) {
  return partition->upart_type == UP_LINSWAP || partition->upart_type == UP_LVM || partition->upart_type == UP_LVM2;
}

// Non-logical partitions of the list become primary, the first one that is
// neither swap nor LVM bootable.
void set_primaries(partition_node *list) {
  bool bootable_given = false;
  for (partition_node *node = list; node != nullptr; node = node->next) {
    partition_rec *partition = node->part;
    if (partition->status == STATUS_LOG)
      continue;
    if (!bootable_given && !is_swap_or_lvm(partition)) {
      partition->status = STATUS_PRIM_BOOT;
      bootable_given = true;
    } else {
      partition->status = STATUS_PRIM;
    }
  }
}

// Marks (to_be_removed) the partitions a table cannot take as found: those
// made under another scheme than the disk's, and those that overlap another
// one. They keep their status.
void mark_unplaceable(const disk_handle *disk, partition_node *list) {
  for (partition_node *node = list; node != nullptr; node = node->next)
    node->to_be_removed = 0;
  for (partition_node *a = list; a != nullptr; a = a->next) {
    if (a->part->scheme != disk->scheme) {
      a->to_be_removed = 1;
      continue;
    }
    for (partition_node *b = a->next; b != nullptr; b = b->next) {
      if (b->part->part_offset <= last_byte(a->part)) {
        a->to_be_removed = 1;
        b->to_be_removed = 1;
      }
    }
  }
}

// The type of the logical partition starting at `first` that the EBR at
// `ebr` names; 0 when it cannot be read or names none there.
u32 logical_type_in_ebr(disk_handle *disk, u64 ebr, u64 first) {
  unsigned char sector[SECTOR];
  if (disk_read_at(disk, sector, SECTOR, ebr) != read_status::ok || !has_end_mark(sector))
    return 0;
  for (unsigned int i = 0; i < MBR_ENTRY_COUNT; i++) {
    const unsigned char *entry = entry_slot(sector, i);
    if (entry[ENTRY_TYPE] != 0 && !is_extended_type(entry[ENTRY_TYPE]) &&
        ebr + static_cast<u64>(get_le32(entry + ENTRY_START_LBA)) * disk->sector_size == first)
      return entry[ENTRY_TYPE];
  }
  return 0;
}

// The partition of the disk's own table that starts where `p` does and is
// primary or logical there; null when none.
const partition_rec *held_at(const partition_node *table, const partition_rec *p) {
  for (const partition_node *node = table; node != nullptr; node = node->next) {
    const u32 status = node->part->status;
    if (node->part->part_offset == p->part_offset &&
        (status == STATUS_PRIM || status == STATUS_PRIM_BOOT || status == STATUS_LOG))
      return node->part;
  }
  return nullptr;
}

bool inside(const partition_rec *p, const partition_rec *extended) {
  return extended != nullptr && p->part_size != 0 && p->part_offset > extended->part_offset &&
         last_byte(p) <= last_byte(extended);
}

int structure_rejected(const disk_handle *disk, const partition_node *list) {
  const scheme_desc *scheme =
      disk->scheme != nullptr && disk->scheme->test_structure != nullptr ? disk->scheme : &scheme_i386;
  return scheme->test_structure(list);
}

}  // namespace

int partition_to_i386_entry(const disk_handle *disk, u64 base, const partition_rec *partition, unsigned char *entry) {
  const u32 ss = disk->sector_size;
  int refused = 0;
  memset(entry, 0, MBR_ENTRY_SIZE);
  entry[ENTRY_BOOT_FLAG] = partition->status == STATUS_PRIM_BOOT ? 0x80 : 0;
  entry[ENTRY_TYPE] = static_cast<unsigned char>(partition->mbr_type);
  u64 start = NO_SECTOR_NUMBER;
  if (partition->part_offset >= base)
    start = (partition->part_offset - base) / ss;
  else
    refused = 1;
  if (start > NO_SECTOR_NUMBER) {
    start = NO_SECTOR_NUMBER;
    refused = 1;
  }
  u64 count = partition->part_size / ss;
  if (count > NO_SECTOR_NUMBER) {
    count = NO_SECTOR_NUMBER;
    refused = 1;
  }
  put_le32(entry + ENTRY_START_LBA, static_cast<u32>(start));
  put_le32(entry + ENTRY_SECTOR_COUNT, static_cast<u32>(count));
  encode_chs(disk, partition->part_offset, entry + ENTRY_START_HEAD);
  const u64 last_sector =
      partition->part_size >= ss ? partition->part_offset + partition->part_size - ss : partition->part_offset;
  encode_chs(disk, last_sector, entry + ENTRY_END_HEAD);
  return refused;
}

int plan_table_i386(disk_handle *disk, const partition_node *list, int read_only, int verbose, u32 mbr_part,
                    table_plan *plan) {
  unsigned char old_sector[SECTOR];
  unsigned char sector[SECTOR];
  ebr_block *blocks = nullptr;
  unsigned int count = 0;
  const int mbr_refused = build_mbr(disk, list, verbose, old_sector, sector);
  const int chain_refused = build_ebrs(disk, list, verbose, &blocks, &count);
  if (mbr_refused != 0 || chain_refused != 0) {
    free(blocks);
    return mbr_refused + chain_refused;
  }
  if (read_only)
    log_ebrs(blocks, count, verbose);
  plan->push_back({0, mbr_part, std::vector<unsigned char>(sector, sector + SECTOR)});
  for (unsigned int i = 0; i < count; i++) {
    const unsigned char *ebr = blocks[i].sector;
    plan->push_back({blocks[i].offset, TABLE_EBRS, std::vector<unsigned char>(ebr, ebr + SECTOR)});
  }
  free(blocks);
  return 0;
}

int write_table_i386(disk_handle *disk, const partition_node *list, int read_only, int verbose,
                     table_write_report *report) {
  table_plan plan;
  const int refused = plan_table_i386(disk, list, read_only, verbose, TABLE_MBR, &plan);
  if (refused != 0)
    return refused;
  return table_plan_write(disk, plan, read_only, report);
}

int write_boot_code_i386(disk_handle *disk) {
  unsigned char sector[SECTOR];
  if (disk_read_at(disk, sector, SECTOR, 0) != read_status::ok) {
    log_message(LVL_ERROR, "\nPartition: Read error\n");
    return 1;
  }
  memcpy(sector, mbr_boot_code, MBR_BOOT_CODE_SIZE);
  set_end_mark(sector);
  if (!disk_write_at(disk, sector, SECTOR, 0))
    return 1;
  return disk->flush(disk) == 0 ? 0 : 1;
}

int erase_table_i386(disk_handle *disk) {
  unsigned char sector[SECTOR];
  if (disk_read_at(disk, sector, SECTOR, 0) != read_status::ok) {
    log_message(LVL_ERROR, "\nPartition: Read error\n");
    return 1;
  }
  memset(sector + MBR_ENTRIES_OFFSET, 0, MBR_ENTRY_COUNT * MBR_ENTRY_SIZE);
  if (!disk_write_at(disk, sector, SECTOR, 0))
    return 1;
  int result = 0;
  const u32 ss = disk->sector_size;
  unsigned char *header = static_cast<unsigned char *>(alloc_or_die(ss));
  if (disk_read_at(disk, header, ss, ss) == read_status::ok && memcmp(header, "EFI PART", 8) == 0) {
    memset(header, 0, 8);
    if (!disk_write_at(disk, header, ss, ss))
      result = 1;
  }
  free(header);
  if (disk->flush(disk) != 0)
    result = 1;
  return result;
}

void init_structure_i386(const disk_handle *disk, partition_node *list, int verbose) {
  constexpr u64 MIB_MASK = (1u << 20) - 1;
  bool vista_partition = false;
  mark_unplaceable(disk, list);
  for (partition_node *a = list; a != nullptr; a = a->next)
    if (a->part->scheme == disk->scheme && (a->part->part_offset & MIB_MASK) == 0 &&
        (a->part->part_size & MIB_MASK) == 0)
      vista_partition = true;
  partition_node *own = nullptr;
  unsigned int own_count = 0;
  for (partition_node *node = list; node != nullptr; node = node->next) {
    if (node->to_be_removed)
      continue;
    int already;
    own = part_list_insert_sorted(own, node->part, 0, &already);
    own_count++;
  }

  if (own_count <= MBR_ENTRY_COUNT) {
    // The MBR's own entries hold them all: every one primary, which needs no
    // room for EBRs.
    for (partition_node *node = own; node != nullptr; node = node->next)
      node->part->status = STATUS_PRIM;
    set_primaries(own);
  } else if (!vista_partition) {
    unsigned int nbr_prim = 0, nbr_log_block = 0;
    partition_node *run_first = nullptr, *best_first = nullptr;
    unsigned int run_length = 0, best_length = 0;
    for (partition_node *node = own; node != nullptr; node = node->next) {
      if (can_be_logical(disk, node->part)) {
        if (run_length == 0) {
          run_first = node;
          nbr_log_block++;
        }
        run_length++;
        if (run_length > best_length) {
          best_length = run_length;
          best_first = run_first;
        }
      } else {
        nbr_prim++;
        run_length = 0;
      }
    }
    if (verbose > 1)
      log_message(LVL_INFO, "\nRes: nbr_prim %u, nbr_log_block %u, vista_partition=%u\n", nbr_prim, nbr_log_block,
                  vista_partition ? 1u : 0u);
    if (nbr_prim + nbr_log_block <= 4) {
      partition_node *node = best_first;
      for (unsigned int i = 0; i < best_length && node != nullptr; i++, node = node->next)
        node->part->status = STATUS_LOG;
      set_primaries(own);
    }
  }
  if (own_count > MBR_ENTRY_COUNT && (vista_partition || structure_rejected(disk, own) != 0)) {
    unsigned int i = 0;
    for (partition_node *node = own; node != nullptr; node = node->next, i++)
      node->part->status = i < 3 ? STATUS_PRIM : STATUS_LOG;
    set_primaries(own);
  }
  if (structure_rejected(disk, own) != 0)
    for (partition_node *node = own; node != nullptr; node = node->next)
      node->part->status = STATUS_DELETED;
  part_list_free_nodes(own);
}

int init_structure_unreadable_i386(disk_handle *disk, partition_node *list) {
  i386_table_read state;
  const int mask = log_set_mask(0);
  partition_node *table = read_table_i386_state(disk, 0, &state);
  log_set_mask(mask);
  if (!state.mbr_unreadable && !state.ebr_unreadable) {
    part_list_free(table);
    return 0;
  }
  const partition_rec *extended = nullptr;
  for (const partition_node *node = table; node != nullptr; node = node->next)
    if (node->part->status == STATUS_EXT)
      extended = node->part;
  struct kept {
    u32 status;
    u32 mbr_type;
  };
  std::vector<kept> found;
  mark_unplaceable(disk, list);
  for (partition_node *node = list; node != nullptr; node = node->next) {
    partition_rec *p = node->part;
    found.push_back({p->status, p->mbr_type});
    if (node->to_be_removed)
      continue;
    // What a readable sector of the table says of the partition: its MBR
    // entry or its EBR, as the chain reads it or as the search met it.
    const u32 type = p->ebr_offset != 0 ? logical_type_in_ebr(disk, p->ebr_offset, p->part_offset) : 0;
    if (const partition_rec *held = held_at(table, p)) {
      p->status = held->status;
      p->mbr_type = held->mbr_type;
    } else if (type != 0) {
      p->status = STATUS_LOG;
      p->mbr_type = type;
    } else if (inside(p, extended)) {
      // Only a logical partition lies inside the extended partition.
      p->status = STATUS_LOG;
    } else {
      p->status = STATUS_PRIM;
    }
  }
  if (structure_rejected(disk, list) != 0) {
    // The readable sectors do not make a table of what was found: the
    // statuses are chosen as for any search, with no boot flag that no
    // readable sector showed.
    size_t i = 0;
    for (partition_node *node = list; node != nullptr; node = node->next, i++) {
      node->part->status = found[i].status;
      node->part->mbr_type = found[i].mbr_type;
    }
    init_structure_i386(disk, list, 0);
    for (partition_node *node = list; node != nullptr; node = node->next) {
      const partition_rec *held = held_at(table, node->part);
      if (node->part->status == STATUS_PRIM_BOOT && (held == nullptr || held->status != STATUS_PRIM_BOOT))
        node->part->status = STATUS_PRIM;
    }
  }
  part_list_free(table);
  return 1;
}
