// Windows shortcuts: the link header, then a walk over the optional parts
// its flags announce (item list, location, strings, icon names) to the
// extra data block whose length ends the file.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"

// The 20 bytes that must open a link: the header's length word followed by its class identifier,
// compared byte for byte.
static const u8 lnk_magic[20] = {0x4C, 0x00, 0x00, 0x00, 0x01, 0x14, 0x02, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Bits of the flags word at offset 20 that select optional parts. The string flags 0x04 to 0x40
// are listed in the table further down.
enum {
  LNK_ITEM_LIST = 0x01,
  LNK_LOCATION = 0x02,
  LNK_UNICODE = 0x80,
  LNK_ICON_PRODUCT = 0x800,
  LNK_ICON_COMPONENT = 0x1000,
};

void register_lnk(kind_stats *stats) {
  sig_check_register(0, lnk_magic, sizeof(lnk_magic), header_check_lnk, stats);
}

// True when `length` bytes at `at` lie inside the buffer.
static bool lnk_fits(u64 at, u64 length, u32 buffer_size) { return at <= buffer_size && length <= buffer_size - at; }

// Walks `a` from the end of the 76-byte header over each part the flags announce, in file order.
// Every step checks that the next length field still fits, so any part that runs past the buffer
// rejects the candidate rather than reading out of bounds.
int header_check_lnk(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, lnk_magic, sizeof(lnk_magic))) return 0;
  // The header's last bytes, the range zeros_at is given from 66 to 76, must be zero.
  if (!zeros_at(buffer, buffer_size, 66, 76)) return 0;
  const u32 flags = get_le32(buffer + 20);
  u64 a = 76;
  if ((flags & LNK_ITEM_LIST) != 0) {
    if (!lnk_fits(76, 2, buffer_size)) return 0;
    const u16 length = get_le16(buffer + 76);
    log_message(LVL_DEBUG, "LNK Shell Item Id List at 0x%04x=%04x\n", 76u, length);
    // The item list is its 2-byte length followed by that many bytes. For example, a length of 20
    // puts `a` at 78 + 20 = 98.
    a = 78 + static_cast<u64>(length);
    if (a + 4 >= buffer_size) return 0;
  }
  if ((flags & LNK_LOCATION) != 0) {
    if (!lnk_fits(a, 4, buffer_size)) return 0;
    const u32 length = get_le32(buffer + a);
    log_message(LVL_DEBUG, "LNK File location info at 0x%04llx=%04x\n", static_cast<unsigned long long>(a), length);
    // The location length is added from the part's own start, so it counts its own 4 bytes.
    a += length;
    if (a + 2 >= buffer_size) return 0;
  }
  static const struct {
    u32 flag;
    const char *what;
  } strings[] = {
      {0x04, "LNK description string at 0x%04llx=%04x\n"},   {0x08, "LNK relative path at 0x%04llx=%04x\n"},
      {0x10, "LNK Working directory at 0x%04llx=%04x\n"},    {0x20, "LNK Command line string at 0x%04llx=%04x\n"},
      {0x40, "LNK Icon filename string at 0x%04llx=%04x\n"},
  };
  // Each entry of the table is tested in flag order, because the strings lie in the file in that
  // order.
  for (const auto &s : strings) {
    if ((flags & s.flag) != 0) {
      if (!lnk_fits(a, 2, buffer_size)) return 0;
      const u16 n = get_le16(buffer + a);
      log_message(LVL_DEBUG, s.what, static_cast<unsigned long long>(a), n);
      // A string is a 2-byte count followed by characters of 2 bytes when the Unicode flag is set,
      // otherwise of 1 byte. A count of 5 therefore takes 2 × 5 + 2 = 12 bytes in Unicode and 5 +
      // 2 = 7 bytes otherwise.
      a += (flags & LNK_UNICODE) != 0 ? 2 * static_cast<u64>(n) + 2 : static_cast<u64>(n) + 2;
    }
    // This test runs after every entry, set or not. It guarantees 2 readable bytes at `a` for the
    // next read.
    if (a + 2 >= buffer_size) return 0;
  }
  if ((flags & LNK_ICON_PRODUCT) != 0) {
    // No lnk_fits call is needed here: the previous test left a + 2 < buffer_size.
    const u16 n = get_le16(buffer + a);
    log_message(LVL_DEBUG, "LNK Icon product at 0x%04llx=%04x\n", static_cast<unsigned long long>(a), n);
    a += static_cast<u64>(n) + 2;
    if (a + 2 >= buffer_size) return 0;
  }
  if ((flags & LNK_ICON_COMPONENT) != 0) {
    // The 2 bytes read here are likewise covered by the test just before.
    const u16 n = get_le16(buffer + a);
    log_message(LVL_DEBUG, "LNK Icon component at 0x%04llx=%04x\n", static_cast<unsigned long long>(a), n);
    a += static_cast<u64>(n) + 2;
    if (a + 4 >= buffer_size) return 0;
  }
  // The length of the extra data block is read whole, whatever flags came before.
  if (!lnk_fits(a, 4, buffer_size)) return 0;
  const u32 extra = get_le32(buffer + a);
  log_message(LVL_DEBUG, "LNK extra stuff at 0x%04llx=%04x\n", static_cast<unsigned long long>(a), extra);
  // The file ends after the 4-byte length and the block it gives. For example, a = 200 with extra
  // = 60 gives 264.
  const u64 size = a + 4 + extra;
  log_message(LVL_DEBUG, "LNK size %llu (0x%04llx)\n", static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(size));
  file_recovery_reset(found);
  found->extension = file_kind_lnk.extension;
  // The size comes only from this walk. Nothing checks the data after the header.
  set_size_rule(found, size);
  return 1;
}

const file_kind file_kind_lnk = {"lnk", "MS Windows Link", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_lnk};
