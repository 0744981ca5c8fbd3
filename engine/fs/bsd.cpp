// BSD disklabel recognition: both magic words, slot count, XOR checksum, the
// slot log, and a partition sized by its slots.
#include "engine/fs/bsd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"

namespace {

// Byte offsets within the 512-byte label. The slot array starts at 148, with 16 bytes per slot.
enum : u32 {
  DL_MAGIC = 0,
  DL_PACKNAME = 24,
  DL_NSECTORS = 44,
  DL_NTRACKS = 48,
  DL_NCYLINDERS = 52,
  DL_MAGIC2 = 132,
  DL_NPARTITIONS = 138,
  DL_PARTITIONS = 148,
};

enum : u32 {
  SLOT_SIZE = 0,
  SLOT_OFFSET = 4,
  SLOT_FSTYPE = 12,
  SLOT_BYTES = 16,
};

// The same magic must appear both at offset 0 and at offset 132.
constexpr u32 BSD_MAGIC = 0x82564557;

// scratch must hold at least 16 bytes. Any type without a name is formatted into it, for example
// 0x1B becomes "type 1B".
const char *slot_type_name(u8 type, char *scratch) {
  switch (type) {
    case 7:
      return "4.2BSD fast filesystem";
    case 9:
      return "4.4BSD log-structured filesystem";
    case 1:
      return "swap";
    default:
      snprintf(scratch, 16, "type %02X", type);
      return scratch;
  }
}

void log_slots(disk_handle *disk, const u8 *label, unsigned int count) {
  for (unsigned int i = 0; i < count; i++) {
    const u8 *slot = label + DL_PARTITIONS + SLOT_BYTES * i;
    // A slot whose file-system type byte is 0 is unused and is skipped. The letter still comes
    // from the slot index, so slot 2 prints as 'c'.
    if (slot[SLOT_FSTYPE] == 0)
      continue;
    char scratch[16];
    const u32 offset = get_le32(slot + SLOT_OFFSET);
    const u32 size = get_le32(slot + SLOT_SIZE);
    log_message(LVL_INFO, "BSD %c: ", 'a' + i);
    log_message(LVL_INFO, "%s", slot_type_name(slot[SLOT_FSTYPE], scratch));
    log_message(LVL_INFO, ", offset %9u, size %9u ", offset, size);
    // CHS is printed only when the geometry is known. The last sector is offset+size-1: offset 63
    // with size 100 ends at sector 162.
    if (disk->geom.sectors_per_head != 0 && disk->geom.heads_per_cylinder != 0) {
      log_chs(disk, offset);
      log_message(LVL_INFO, " -> ");
      log_chs(disk, offset + size - 1);
    }
    log_message(LVL_INFO, "\n");
  }
}

}  // namespace

int test_BSD(disk_handle *disk, const u8 *label, partition_rec *partition, int verbose, int dump,
             unsigned int slot_limit) {
  if (get_le32(label + DL_MAGIC) != BSD_MAGIC || get_le32(label + DL_MAGIC2) != BSD_MAGIC)
    return 1;
  // The slot count is read before the limit check, so the verbose line shows it even for a label
  // that is then refused.
  const unsigned int slots = get_le16(label + DL_NPARTITIONS);
  if (verbose != 0 && disk != nullptr && disk->sector_size != 0)
    log_message(LVL_INFO, "\nBSD offset %lu, nbr_part %u, CHS=(%u,%u,%u) ",
                static_cast<unsigned long>(partition->part_offset / disk->sector_size), slots,
                get_le32(label + DL_NCYLINDERS), get_le32(label + DL_NTRACKS), get_le32(label + DL_NSECTORS));
  if (slots > slot_limit || slot_limit > 16)
    return 1;
  // Every 16-bit word of the header and of the used slots must XOR to zero. With 2 slots that is
  // 180 bytes, or 90 words.
  u16 crc = 0;
  for (u32 pos = 0; pos < DL_PARTITIONS + SLOT_BYTES * slots; pos += 2)
    crc ^= get_le16(label + pos);
  if (crc != 0)
    log_message(LVL_ERROR, "Bad CRC! CRC must be xor'd by %04X\n", crc);
  else if (verbose > 0)
    log_message(LVL_INFO, "CRC Ok\n");
  if (verbose > 0 && disk != nullptr)
    log_slots(disk, label, slots);
  // A bad checksum refuses the label only after the checksum message and the slot list have been
  // logged.
  if (crc != 0)
    return 1;
  partition->upart_type = slot_limit == 8 ? UP_FREEBSD : UP_OPENBSD;
  if (dump)
    dump_hex(label, BSD_LABEL_SIZE);
  return 0;
}

int check_BSD(disk_handle *disk, partition_rec *partition, int verbose, unsigned int slot_limit) {
  // The buffer returned here is freed below. A null return means the read failed, and the label is
  // refused.
  u8 *label = read_part_block(disk, partition, BSD_LABEL_OFFSET, BSD_LABEL_SIZE);
  if (label == nullptr)
    return 1;
  int result = 1;
  if (test_BSD(disk, label, partition, verbose, 0, slot_limit) == 0) {
    copy_name_field(partition->volume_name, label + DL_PACKNAME, 16);
    result = 0;
  }
  free(label);
  return result;
}

int recover_BSD(disk_handle *disk, const u8 *label, partition_rec *partition, int verbose, int dump) {
  // Limit 8 is tried first, so a label that passes at both limits counts as FreeBSD. Limit 16 is
  // tried only after that fails.
  unsigned int limit = 8;
  if (test_BSD(disk, label, partition, verbose, dump, limit) != 0) {
    limit = 16;
    if (test_BSD(disk, label, partition, verbose, dump, limit) != 0)
      return 1;
  }
  const u8 *chosen = nullptr;
  // The chosen slot is the used one with the greatest offset. On equal offsets the earlier slot is
  // kept.
  for (unsigned int i = 0; i < limit; i++) {
    const u8 *slot = label + DL_PARTITIONS + SLOT_BYTES * i;
    if (slot[SLOT_FSTYPE] != 0 &&
        (chosen == nullptr || get_le32(slot + SLOT_OFFSET) > get_le32(chosen + SLOT_OFFSET)))
      chosen = slot;
  }
  const u32 sector_size = (disk != nullptr && disk->sector_size != 0) ? disk->sector_size : 512;
  u64 size = 0;
  if (chosen != nullptr) {
    // The slot's offset counts from the start of the disk; its last sector
    // must lie inside the candidate, else the label gives no size.
    const u64 end = static_cast<u64>(get_le32(chosen + SLOT_OFFSET)) + get_le32(chosen + SLOT_SIZE);
    // Example: offset 2048 and size 1000 give end 3048 and last_byte 3047*512 = 1,560,064. With a
    // part_offset of 32,256 the size becomes 1,527,808.
    const u64 last_byte = end == 0 ? 0 : (end - 1) * sector_size;
    if (end != 0 && last_byte >= partition->part_offset)
      size = last_byte - partition->part_offset;
  }
  partition->part_size = size;
  // mbr_type follows whichever slot limit accepted the label.
  partition->mbr_type = limit == 8 ? 0xA5 : 0xA6;
  copy_name_field(partition->volume_name, label + DL_PACKNAME, 16);
  partition->info_text[0] = '\0';
  return 0;
}

// Both descriptors share check_BSD and differ only in the slot limit, 8 here and 16 below.
const fs_descriptor fs_desc_freebsd = {
    "FreeBSD disklabel",
    {UP_FREEBSD},
    [](disk_handle *disk, partition_rec *partition, int verbose) { return check_BSD(disk, partition, verbose, 8); },
};

const fs_descriptor fs_desc_openbsd = {
    "OpenBSD disklabel",
    {UP_OPENBSD},
    [](disk_handle *disk, partition_rec *partition, int verbose) { return check_BSD(disk, partition, verbose, 16); },
};
