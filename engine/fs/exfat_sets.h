// exFAT file entry sets: what tells a file's entry set from other bytes (its
// entries in the order the format gives them, its set checksum, the hash of
// its up-cased name, sizes the volume can hold), and the up-case table the
// name hash is taken over. Buffers only; the directory reader reads.
#pragma once

#include <vector>

#include "engine/common/types.h"

// The up-case table of a volume, one upper-case form per UTF-16 code unit;
// empty when the volume's own table is not known.
using exfat_upcase = std::vector<u16>;

// An up-case table's bytes are at most one form per code unit.
inline constexpr u64 EXFAT_UPCASE_MAX_BYTES = 2 * 65536;

// The checksum of an up-case table, as its directory entry records it.
u32 exfat_table_checksum(const u8 *table, u64 size);
// Expands an up-case table of `size` bytes (a run of code units that map to
// themselves written as 0xFFFF and its length) into `*upcase`; code units
// past its end map to themselves. False, and `*upcase` empty, when the size
// is odd or above EXFAT_UPCASE_MAX_BYTES.
bool exfat_upcase_expand(const u8 *table, u64 size, exfat_upcase *upcase);

// The set checksum of `entries` 32-byte entries (the file entry's bytes 2
// and 3 left out), taken with each entry's in-use bit set: a deleted set
// keeps the checksum it had while it was live.
u16 exfat_set_checksum(const u8 *set, u32 entries);
// The name hash of `count` UTF-16 code units, over their up-cased forms;
// with `upcase` empty only "a" to "z" are up-cased.
u16 exfat_name_hash(const u16 *units, u32 count, const exfat_upcase &upcase);

// What an entry set is checked against.
struct exfat_set_rules {
  const exfat_upcase *upcase = nullptr;  // the volume's table; null or empty when not known
  u32 last_cluster = 0;                  // the volume's highest cluster; 0 when not known
  u32 cluster_size = 0;
  // Live sets checked as deleted ones are: those of a folder that is not
  // the volume's own any more.
  bool live_sets_checked = false;
};

// The number of 32-byte entries of the file entry set that starts at `set`,
// where `available` entries lie; 0 when no set starts there. Every set is a
// file entry with 2 to 18 secondary entries that all lie there, its stream
// extension next, then file-name entries, and a name whose first unit is not
// 0. A deleted set is taken only when all of it checks: as many name entries
// as its name length needs, then only benign secondary entries; its set
// checksum; its name hash (over `rules.upcase`; without a table, a name of
// other units than ASCII is not hashed); a valid data length within its
// data length; and, where the volume is known, data that starts at one of
// its clusters and fits them. Live sets are the volume's own and are taken
// as other writers leave them, unless `rules.live_sets_checked`.
u32 exfat_entry_set_length(const u8 *set, u32 available, const exfat_set_rules &rules);
// The number of name units an entry set taken by exfat_entry_set_length
// holds in its name entries, at most its name length, copied into `units`
// (room for 255).
u32 exfat_entry_set_name(const u8 *set, u32 entries, u16 *units);
