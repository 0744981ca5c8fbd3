// Outlook nickname caches: a signature; the file check walks the items and
// their typed entries to the fixed trailer.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"

static const u8 nk2_magic[8] = {0x0D, 0xF0, 0xAD, 0xBA, 0x0A, 0x00, 0x00, 0x00};

enum { NK2_HEADER = 16, NK2_ENTRY = 16, NK2_TRAILER = 12 };

void register_nk2(kind_stats *stats) {
  sig_check_register(0, nk2_magic, sizeof(nk2_magic), header_check_nk2, stats);
}

int header_check_nk2(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, nk2_magic, sizeof(nk2_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_nk2.extension;
  found->file_check = file_check_nk2;
  return 1;
}

static bool nk2_read(FILE *handle, void *bytes, size_t length) { return fread(bytes, 1, length, handle) == length; }

// Size of the entry's data after its 16-byte head (the file is positioned
// just after the head); false on a read failure or an unknown type.
static bool nk2_entry_data(file_recovery *rec, const u8 *entry, u64 *data_size) {
  const u16 type = get_le16(entry);
  switch (type) {
    case 0x0001:
    case 0x0003:
    case 0x000A:
    case 0x000B:
      *data_size = 0;
      return true;
    case 0x001F:
    case 0x0102: {
      u8 length[4];
      if (!nk2_read(rec->handle, length, sizeof(length))) return false;
      *data_size = static_cast<u64>(get_le32(length)) + 4;
      return true;
    }
    default:
      log_message(LVL_INFO, "nk2   entry %04x size=? at 0x%llx\n", type,
                  static_cast<unsigned long long>(rec->file_size));
      return false;
  }
}

static bool nk2_walk(file_recovery *rec, u64 carved) {
  u8 header[NK2_HEADER];
  if (fseeko(rec->handle, 0, SEEK_SET) != 0 || !nk2_read(rec->handle, header, sizeof(header))) return true;
  rec->file_size = NK2_HEADER;
  const u32 item_count = get_le32(header + 12);
  for (u32 item = 0; item < item_count; item++) {
    u8 count[4];
    if (!nk2_read(rec->handle, count, sizeof(count))) return false;
    rec->file_size += 4;
    const u32 entries = get_le32(count);
    for (u32 e = 0; e < entries; e++) {
      u8 entry[NK2_ENTRY];
      u64 data_size;
      if (!nk2_read(rec->handle, entry, sizeof(entry)) || !nk2_entry_data(rec, entry, &data_size)) return false;
      rec->file_size += NK2_ENTRY;
      // Seeking beyond what was carved would succeed; the walk must not.
      if (rec->file_size > carved || data_size > carved - rec->file_size ||
          fseeko(rec->handle, static_cast<off_t>(rec->file_size + data_size), SEEK_SET) != 0)
        return false;
      rec->file_size += data_size;
    }
  }
  rec->file_size += NK2_TRAILER;
  return rec->file_size <= carved;
}

void file_check_nk2(file_recovery *rec) {
  const u64 carved = rec->file_size;
  rec->file_size = 0;
  rec->offset_error = 0;
  rec->offset_ok = 0;
  if (!nk2_walk(rec, carved)) {
    rec->offset_error = rec->file_size;
    rec->file_size = 0;
  }
}

const file_kind file_kind_nk2 = {"nk2", "Outlook Nickfile", 0, 104857600ULL, 1, 1, register_nk2};
