// PNG, MNG and JNG images: recognised by their 8-byte signatures and
// followed chunk by chunk to their end chunk.
#include "carver/formats/png.h"

#include <cstring>

#include "engine/common/byte_order.h"

static const u8 png_sig_png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
static const u8 png_sig_mng[8] = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
static const u8 png_sig_jng[8] = {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A chunk is a 4-byte length and a 4-byte type, then its data and a 4-byte CRC. That makes 12
// bytes beyond the length, and the first 8 must be in the window to be read.
enum { PNG_CHUNK_HEADER = 8, PNG_CHUNK_OVERHEAD = 12 };

void register_png(kind_stats *stats) {
  sig_check_register(0, png_sig_png, sizeof(png_sig_png), header_check_png, stats);
  sig_check_register(0, png_sig_mng, sizeof(png_sig_mng), header_check_png, stats);
  sig_check_register(0, png_sig_jng, sizeof(png_sig_jng), header_check_png, stats);
}

int header_check_png(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current, file_recovery *found) {
  if (buffer_size < sizeof(png_sig_png)) return 0;
  const char *extension;
  data_check_fn data_check;
  // The first bytes of the three signatures differ, so at most one comparison can match, whatever
  // the order.
  if (memcmp(buffer, png_sig_jng, sizeof(png_sig_jng)) == 0) {
    extension = "jng";
    // JNG uses the same walk as PNG: it runs to an IEND chunk and needs letter-only types.
    data_check = data_check_png;
  } else if (memcmp(buffer, png_sig_mng, sizeof(png_sig_mng)) == 0) {
    extension = "mng";
    data_check = data_check_mng;
  } else if (memcmp(buffer, png_sig_png, sizeof(png_sig_png)) == 0) {
    // Drawings of these kinds hold PNG previews of their own.
    if (current->stats != nullptr && current->stats->kind == &file_kind_doc && current->extension != nullptr &&
        (strcmp(current->extension, "sld") == 0 || strcmp(current->extension, "sldprt") == 0))
      return 0;
    extension = file_kind_png.extension;
    data_check = data_check_png;
  } else {
    return 0;
  }
  file_recovery_reset(found);
  found->extension = extension;
  // The walk starts just past the 8-byte signature, where the first chunk lies. From then on
  // calculated_file_size holds the offset of the next chunk to read.
  found->calculated_file_size = sizeof(png_sig_png);
  found->data_check = data_check;
  found->file_check = file_check_calc_size;
  return 1;
}

static bool png_is_letter(u8 c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Chunk walk to the end chunk; a PNG or JNG chunk type must be four letters.
static int png_walk(const u8 *buffer, u32 buffer_size, file_recovery *rec, const char *end_type, bool letters_only) {
  const u64 half = buffer_size / 2;
  // The file offset file_size sits at the window's midpoint. The loop runs while the next chunk
  // header lies wholly inside the window. For example, with half 512 and file_size 4096, offset
  // 4200 maps to buffer index 616. Offset 4700 maps to index 1116, which is past a 1024-byte
  // window, so the loop stops.
  while (rec->calculated_file_size + half >= rec->file_size &&
         rec->calculated_file_size + PNG_CHUNK_HEADER < rec->file_size + half) {
    const u8 *chunk = buffer + (rec->calculated_file_size + half - rec->file_size);
    // The offset moves past the whole chunk before the type is looked at, so on the end chunk it
    // already points just past the CRC.
    rec->calculated_file_size += static_cast<u64>(get_be32(chunk)) + PNG_CHUNK_OVERHEAD;
    // The walk returns 2 for the end chunk and for a bad type alike. It returns 1 when the next
    // header lies past the window.
    if (memcmp(chunk + 4, end_type, 4) == 0) return 2;
    // Types are not checked for MNG, so only MEND stops an MNG walk.
    if (letters_only &&
        (!png_is_letter(chunk[4]) || !png_is_letter(chunk[5]) || !png_is_letter(chunk[6]) || !png_is_letter(chunk[7])))
      return 2;
  }
  return 1;
}

int data_check_png(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  return png_walk(buffer, buffer_size, rec, "IEND", true);
}

int data_check_mng(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  return png_walk(buffer, buffer_size, rec, "MEND", false);
}

const file_kind file_kind_png = {
    "png", "Portable/JPEG/Multiple-Image Network Graphics", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_png,
};
