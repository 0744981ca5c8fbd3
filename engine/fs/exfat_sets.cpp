// exFAT entry-set checks over raw directory bytes and the up-case table.
#include "engine/fs/exfat_sets.h"

#include "engine/common/byte_order.h"

namespace {

enum : u32 {
  ENTRY_SIZE = 32,
  IN_USE = 0x80,
  TYPE_MASK = 0x7F,
  TYPE_FILE = 0x05,
  TYPE_STREAM = 0x40,
  TYPE_NAME = 0x41,
  // Bits 5 and 6 of a type: a secondary entry a reader may pass over (a
  // vendor's extension or allocation).
  BENIGN_SECONDARY = 0x60,
  SECONDARIES_MIN = 2,
  SECONDARIES_MAX = 18,
  UNITS_PER_NAME_ENTRY = 15,
  CODE_UNITS = 65536,
  // In an up-case table: the next unit counts code units that map to
  // themselves.
  IDENTITY_RUN = 0xFFFF,
};

u32 type_of(const u8 *set, u32 index) { return set[index * ENTRY_SIZE] & TYPE_MASK; }

// The file-name entries that follow the stream extension, within the set's
// secondary entries.
u32 name_entries(const u8 *set, u32 secondaries) {
  u32 names = 0;
  while (names + 1 < secondaries && type_of(set, 2 + names) == TYPE_NAME)
    names++;
  return names;
}

u16 rotate_add(u16 sum, u8 byte) { return static_cast<u16>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + byte); }

}  // namespace

u32 exfat_table_checksum(const u8 *table, u64 size) {
  u32 sum = 0;
  for (u64 i = 0; i < size; i++)
    sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + table[i];
  return sum;
}

bool exfat_upcase_expand(const u8 *table, u64 size, exfat_upcase *upcase) {
  upcase->clear();
  if (table == nullptr || size % 2 != 0 || size > EXFAT_UPCASE_MAX_BYTES)
    return false;
  upcase->resize(CODE_UNITS);
  for (u32 unit = 0; unit < CODE_UNITS; unit++)
    (*upcase)[unit] = static_cast<u16>(unit);
  const u64 count = size / 2;
  u32 at = 0;
  for (u64 i = 0; i < count && at < CODE_UNITS; i++) {
    const u16 form = get_le16(table + 2 * i);
    // The last unit of a whole table is the form of U+FFFF itself.
    if (form == IDENTITY_RUN && i + 1 < count) {
      at += get_le16(table + 2 * ++i);
      continue;
    }
    (*upcase)[at++] = form;
  }
  return true;
}

u16 exfat_set_checksum(const u8 *set, u32 entries) {
  u16 sum = 0;
  for (u32 i = 0; i < entries * ENTRY_SIZE; i++) {
    if (i == 2 || i == 3)
      continue;
    sum = rotate_add(sum, i % ENTRY_SIZE == 0 ? static_cast<u8>(set[i] | IN_USE) : set[i]);
  }
  return sum;
}

u16 exfat_name_hash(const u16 *units, u32 count, const exfat_upcase &upcase) {
  u16 hash = 0;
  for (u32 i = 0; i < count; i++) {
    u16 unit = units[i];
    if (!upcase.empty())
      unit = upcase[unit];
    else if (unit >= 'a' && unit <= 'z')
      unit = static_cast<u16>(unit - 'a' + 'A');
    hash = rotate_add(hash, static_cast<u8>(unit));
    hash = rotate_add(hash, static_cast<u8>(unit >> 8));
  }
  return hash;
}

u32 exfat_entry_set_name(const u8 *set, u32 entries, u16 *units) {
  if (entries < 1 + SECONDARIES_MIN)
    return 0;
  const u32 names = name_entries(set, entries - 1 < SECONDARIES_MAX ? entries - 1 : SECONDARIES_MAX);
  u32 count = 0;
  for (u32 k = 0; k < names; k++)
    for (u32 i = 0; i < UNITS_PER_NAME_ENTRY; i++)
      units[count++] = get_le16(set + (2 + k) * ENTRY_SIZE + 2 + 2 * i);
  // A live set without a name length keeps the units up to the first 0.
  const u32 length = set[ENTRY_SIZE + 3];
  return length != 0 && length < count ? length : count;
}

u32 exfat_entry_set_length(const u8 *set, u32 available, const exfat_set_rules &rules) {
  if (set == nullptr || available < 1 + SECONDARIES_MIN || type_of(set, 0) != TYPE_FILE)
    return 0;
  const u32 secondaries = set[1];
  if (secondaries < SECONDARIES_MIN || secondaries > SECONDARIES_MAX || secondaries > available - 1)
    return 0;
  if (type_of(set, 1) != TYPE_STREAM)
    return 0;
  const u32 names = name_entries(set, secondaries);
  if (names == 0 || get_le16(set + 2 * ENTRY_SIZE + 2) == 0)
    return 0;
  const u32 entries = 1 + secondaries;
  if ((set[0] & IN_USE) != 0 && !rules.live_sets_checked)
    return entries;

  const u8 *stream = set + ENTRY_SIZE;
  const u32 name_length = stream[3];
  if (name_length == 0 || names != (name_length + UNITS_PER_NAME_ENTRY - 1) / UNITS_PER_NAME_ENTRY)
    return 0;
  for (u32 i = 2 + names; i < entries; i++)
    if ((type_of(set, i) & BENIGN_SECONDARY) != BENIGN_SECONDARY)
      return 0;
  if (exfat_set_checksum(set, entries) != get_le16(set + 2))
    return 0;
  u16 units[SECONDARIES_MAX * UNITS_PER_NAME_ENTRY];
  const u32 count = exfat_entry_set_name(set, entries, units);
  static const exfat_upcase no_table;
  const exfat_upcase &upcase = rules.upcase != nullptr ? *rules.upcase : no_table;
  bool hashed = !upcase.empty();
  if (!hashed) {
    // Which forms the volume gives other units is not known.
    hashed = true;
    for (u32 i = 0; i < count; i++)
      hashed = hashed && units[i] < 0x80;
  }
  if (hashed && exfat_name_hash(units, count, upcase) != get_le16(stream + 4))
    return 0;
  const u64 valid_length = get_le64(stream + 8);
  const u64 length = get_le64(stream + 24);
  if (valid_length > length)
    return 0;
  if (rules.last_cluster >= 2 && length > 0) {
    const u32 first = get_le32(stream + 20);
    if (first < 2 || first > rules.last_cluster)
      return 0;
    if (length > static_cast<u64>(rules.last_cluster - 1) * rules.cluster_size)
      return 0;
    // Data without a FAT chain lies in the clusters from its first on.
    if ((stream[1] & 0x02) != 0 && rules.cluster_size != 0 &&
        (length - 1) / rules.cluster_size >= static_cast<u64>(rules.last_cluster) - first + 1)
      return 0;
  }
  return entries;
}
