// FAT long names and short names: the parts of a long name collected, live
// or deleted, a deleted short name's first byte restored, and the bytes a
// name may hold.
#include "engine/fs/fat_dir_internal.h"

#include <cstring>

#include "engine/common/byte_order.h"

using namespace fat_dir_internal;

namespace {

void copy_lfn_part(const u8 *e, u16 *units) {
  for (u32 i = 0; i < 5; i++)
    units[i] = get_le16(e + 1 + 2 * i);
  for (u32 i = 0; i < 6; i++)
    units[5 + i] = get_le16(e + 14 + 2 * i);
  for (u32 i = 0; i < 2; i++)
    units[11 + i] = get_le16(e + 28 + 2 * i);
}

bool live_short_entry(const u8 *e) {
  return e[11] != ATTR_LONG_NAME && e[0] != 0 && e[0] != DELETED_MARK && (e[11] & ATTR_VOLUME) == 0;
}

bool short_name_byte_allowed(u8 c);

// The first byte of a deleted short name, which deleting overwrote: the one
// value that gives the checksum its long name carries with the ten bytes
// left (each step of the sum is a rotation and an addition, both undone).
u8 restored_first_byte(const u8 *name11, u8 checksum) {
  u8 sum = checksum;
  for (u32 i = 10; i >= 1; i--) {
    sum = static_cast<u8>(sum - name11[i]);
    sum = static_cast<u8>(sum << 1 | sum >> 7);
  }
  return sum;
}

// The short-name byte that writers make of an ASCII character of a long
// name: letters in capitals, the characters a short name cannot hold but a
// long one can as '_'; 0 for one no name holds.
u8 short_form(u16 unit) {
  if (unit >= 'a' && unit <= 'z')
    return static_cast<u8>(unit - 'a' + 'A');
  if (memchr("+,;=[]", unit, 6) != nullptr)
    return '_';
  return short_name_byte_allowed(static_cast<u8>(unit)) ? static_cast<u8>(unit) : 0;
}

// Deleted long-name parts, in directory order (the last part of the name
// first), hold one name: the first holds its end, a zero unit followed by
// padding only, unless the name fills it; the others are full. Where the run
// began right after a part of another checksum, its first part must show
// that end: a full one there is as likely the middle of a name whose other
// parts were overwritten.
bool deleted_parts_agree(const u16 (*parts)[LFN_UNITS], u32 count, bool after_other) {
  bool first_ended = false;
  for (u32 p = 0; p < count; p++) {
    bool ended = false;
    for (u32 i = 0; i < LFN_UNITS; i++) {
      const u16 u = parts[p][i];
      if (ended) {
        if (u != 0 && u != 0xFFFF)
          return false;
      } else if (u == 0xFFFF || (u == 0 && p != 0)) {
        return false;
      } else if (u == 0) {
        ended = true;
      }
    }
    if (p == 0)
      first_ended = ended;
  }
  return first_ended || !after_other;
}

// Whether a short name whose first byte was restored is a legal one that a
// writer makes for the long name `units`. Writers that number every short
// name ("~1", "~2"...) tell nothing of the long name. Others make its base
// of the long name up to its last dot, spaces and dots left out, and its
// extension of what follows that dot: the first two characters of the base
// (which stay where a hash replaces the rest) and the extension must be
// theirs. A character beyond ASCII is written in the volume's code page, or
// as '_', or as the letter it comes from: the comparison stops there.
bool restored_name_fits(const u8 *name11, const u16 *units, u32 length) {
  u8 first = name11[0];
  if (first == KANJI_MARK)
    first = DELETED_MARK;
  else if (first == DELETED_MARK || first == ' ' || !short_name_byte_allowed(first) || (first >= 'a' && first <= 'z'))
    return false;
  u32 digits = 0;
  while (digits < 7 && name11[1 + digits] >= '0' && name11[1 + digits] <= '9')
    digits++;
  if (first == '~' && digits > 0 && memcmp(name11 + 1 + digits, "          ", 10 - digits) == 0)
    return true;
  u32 end = 0;
  while (end < length && units[end] != 0)
    end++;
  // The extension starts after the last dot that has a character other
  // than dots and spaces before it.
  u32 dot = end;
  for (u32 i = end; i-- > 0;)
    if (units[i] == '.') {
      dot = i;
      break;
    }
  bool base_before_dot = false;
  for (u32 i = 0; i < dot && i < end; i++)
    base_before_dot = base_before_dot || (units[i] != '.' && units[i] != ' ');
  if (!base_before_dot)
    dot = end;
  u32 compared = 0;
  for (u32 i = 0; i < dot && compared < 2; i++) {
    const u16 u = units[i];
    if (u == ' ' || u == '.')
      continue;
    const u8 stored = compared == 0 ? first : name11[compared];
    compared++;
    if (u >= 0x80) {
      if (compared == 1 && stored < 0x80 && stored != '_' && (stored < 'A' || stored > 'Z'))
        return false;
      break;
    }
    // A basis of one character is followed by the numeric tail.
    if (compared == 2 && stored == '~')
      break;
    if (short_form(u) != stored)
      return false;
  }
  // A long name of dots and spaces only has no short name made of it.
  if (compared == 0)
    return false;
  u32 at = dot + 1;
  for (u32 k = 8; k < 11 && name11[k] != ' '; k++) {
    while (at < end && units[at] == ' ')
      at++;
    if (at >= end)
      return false;
    if (units[at] >= 0x80)
      break;
    if (short_form(units[at]) != name11[k])
      return false;
    at++;
  }
  return true;
}

}  // namespace

namespace fat_dir_internal {

// Whether the name's last part (the first one stored) holds its end mark.
bool long_name_ends(const long_name &lfn) {
  for (u32 i = lfn.length >= LFN_UNITS ? lfn.length - LFN_UNITS : 0; i < lfn.length; i++)
    if (lfn.units[i] == 0)
      return true;
  return false;
}

// Deleted long-name parts lost their sequence numbers: they are taken in
// directory order, as long as they carry one checksum, and the name is
// accepted when they agree as parts of one name and the short name whose
// lost first byte that checksum restores is one written for it. `*pos`
// ends at that short entry (step::next) or where processing goes on.
step collect_deleted_chain(const u8 *buffer, u32 size, u32 *pos, long_name *lfn) {
  u8 checksum = buffer[*pos + 13];
  u32 parts = 0;
  bool after_other = false;
  bool sound = true;
  u16 collected[LFN_MAX_PARTS][LFN_UNITS];
  while (true) {
    if (*pos > size - ENTRY_SIZE)
      return step::end;
    const u8 *e = buffer + *pos;
    if (e[0] != DELETED_MARK)
      return step::again;
    if (e[11] != ATTR_LONG_NAME)
      break;
    if (e[13] != checksum || parts == LFN_MAX_PARTS) {
      checksum = e[13];
      parts = 0;
      after_other = true;
      sound = true;
    }
    // Deleting leaves a part's type and cluster fields at zero.
    sound = sound && e[12] == 0 && get_le16(e + 26) == 0;
    copy_lfn_part(e, collected[parts++]);
    *pos += ENTRY_SIZE;
  }
  const u8 *short_entry = buffer + *pos;
  if (short_entry[11] & ATTR_VOLUME)
    return step::next;
  // The first part found holds the end of the name.
  lfn->length = 0;
  for (u32 p = parts; p-- > 0;)
    for (u32 i = 0; i < LFN_UNITS; i++)
      lfn->units[lfn->length++] = collected[p][i];
  u8 name[11];
  memcpy(name, short_entry, 11);
  name[0] = restored_first_byte(name, checksum);
  lfn->present = sound && deleted_parts_agree(collected, parts, after_other) &&
                 restored_name_fits(name, lfn->units, lfn->length);
  return step::next;
}

// A live long name: parts numbered down from the one flagged 0x40, then the
// short entry whose checksum they carry.
step collect_live_chain(const u8 *buffer, u32 size, u32 *pos, long_name *lfn) {
  const u8 *e = buffer + *pos;
  const u32 sequence = e[0] & ~0x40u;
  if ((e[0] & 0x40) == 0 || sequence < 1 || sequence > LFN_MAX_PARTS) {
    *pos += ENTRY_SIZE;
    return step::again;
  }
  const u8 checksum = e[13];
  lfn->length = sequence * LFN_UNITS;
  copy_lfn_part(e, lfn->units + (sequence - 1) * LFN_UNITS);
  *pos += ENTRY_SIZE;
  for (u32 expected = sequence - 1; expected >= 1; expected--) {
    if (*pos > size - ENTRY_SIZE)
      return step::end;
    e = buffer + *pos;
    if (e[11] != ATTR_LONG_NAME)
      return step::again;
    if ((e[0] & ~0x40u) != expected || e[13] != checksum)
      return step::again;
    copy_lfn_part(e, lfn->units + (expected - 1) * LFN_UNITS);
    *pos += ENTRY_SIZE;
  }
  if (*pos > size - ENTRY_SIZE)
    return step::end;
  e = buffer + *pos;
  if (e[11] == ATTR_LONG_NAME)
    return step::again;
  lfn->present = live_short_entry(e) && fat_short_name_checksum(e) == checksum;
  return step::next;
}

// Base name (up to the first blank), '.', extension (up to the first blank).
u32 short_name_bytes(const u8 *name11, u8 *out) {
  u32 n = 0;
  for (u32 i = 0; i < 8 && name11[i] != ' '; i++)
    out[n++] = name11[i];
  if (name11[8] != ' ') {
    out[n++] = '.';
    for (u32 i = 8; i < 11 && name11[i] != ' '; i++)
      out[n++] = name11[i];
  }
  out[n] = 0;
  return n;
}

// Windows and the Linux driver store a name such as "old" or "flv1_mp3.flv"
// as a short entry in capitals with flags in byte 12: bit 3 for a lower-case
// base name, bit 4 for a lower-case extension. Only the letters A to Z
// change; the second byte of a code page 936 character is left alone.
void apply_case_flags(u8 *name11, u8 flags) {
  for (u32 part = 0; part < 2; part++) {
    if ((flags & (part == 0 ? 0x08 : 0x10)) == 0)
      continue;
    const u32 from = part == 0 ? 0 : 8;
    const u32 to = part == 0 ? 8 : 11;
    for (u32 i = from; i < to; i++) {
      if (name11[i] >= 0x81 && name11[i] != 0xFF) {
        i++;
        continue;
      }
      if (name11[i] >= 'A' && name11[i] <= 'Z')
        name11[i] = static_cast<u8>(name11[i] - 'A' + 'a');
    }
  }
}

}  // namespace fat_dir_internal

namespace {

// A byte a short name may hold: no control byte, none of the characters
// FAT keeps out of short names ("." only in the "." and ".." entries).
bool short_name_byte_allowed(u8 c) {
  if (c < 0x20 || c == 0x7F)
    return false;
  static const char forbidden[] = "\"*+,./:;<=>?[\\]|";
  return memchr(forbidden, c, sizeof(forbidden) - 1) == nullptr;
}

// "." or "..", live or deleted.
bool dot_entry_name(const u8 *e) {
  static const u8 dots[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  if (e[0] != '.' && e[0] != DELETED_MARK)
    return false;
  return memcmp(e + 2, dots + 2, 9) == 0 && (e[1] == '.' || e[1] == ' ');
}

}  // namespace

namespace fat_dir_internal {

// The 11 name bytes of a short entry are a name FAT allows: the first byte
// is no space (a name never starts with one) and no control byte but the
// 0x05 marker; 0xE5 marks a deleted entry.
bool short_name_allowed(const u8 *e) {
  if (dot_entry_name(e))
    return true;
  if (e[0] != KANJI_MARK && e[0] != DELETED_MARK && (e[0] == ' ' || !short_name_byte_allowed(e[0])))
    return false;
  for (u32 i = 1; i < 11; i++)
    if (e[i] != ' ' && !short_name_byte_allowed(e[i]))
      return false;
  return true;
}

// A long name as it can name a file: no control character, none of those
// no FAT name holds, and not only spaces.
bool long_name_allowed(const u16 *units, u32 length) {
  bool only_spaces = true;
  for (u32 i = 0; i < length && units[i] != 0; i++) {
    const u16 u = units[i];
    if (u < 0x20 || u == 0x7F || (u < 0x80 && strchr("\"*/:<>?\\|", static_cast<char>(u)) != nullptr))
      return false;
    only_spaces = only_spaces && u == ' ';
  }
  return !only_spaces;
}

}  // namespace fat_dir_internal

u8 fat_short_name_checksum(const u8 *name) {
  u8 sum = 0;
  for (u32 i = 0; i < 11; i++)
    sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}
