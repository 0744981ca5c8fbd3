// GIF pictures: the data check follows the blocks after the header
// (image descriptors and extensions, each with its chain of sub-blocks) up to
// the trailer; the file check ends the file after the last block terminator
// and trailer.
#include <cstring>

#include "carver/formats/recognisers.h"

static const u8 gif87_magic[6] = {'G', 'I', 'F', '8', '7', 'a'};
static const u8 gif89_magic[6] = {'G', 'I', 'F', '8', '9', 'a'};
static const u8 gif_footer[2] = {0x00, ';'};

enum : u32 {
  GIF_SCREEN_DESCRIPTOR_END = 13,
  GIF_PACKED_OFFSET = 10,
  GIF_MIN_SIZE = 42,
  GIF_IMAGE_DESCRIPTOR = 10,
  GIF_IMAGE_PACKED = 9,
  // Bytes of a block that must lie in the window before it is read.
  GIF_BLOCK_LOOKAHEAD = 20,
  GIF_SUB_BLOCK_LOOKAHEAD = 2,
};

void register_gif(kind_stats *stats) {
  sig_check_register(0, gif87_magic, sizeof(gif87_magic), header_check_gif, stats);
  sig_check_register(0, gif89_magic, sizeof(gif89_magic), header_check_gif, stats);
}

// Size of the colour table announced by a packed flags byte.
static u32 gif_colour_table(u8 packed) { return (packed & 0x80) != 0 ? 3u << ((packed & 7) + 1) : 0; }

void file_check_gif(file_recovery *rec) { file_search_footer(rec, gif_footer, sizeof(gif_footer), 0); }

// GIF_WAIT: the next record is not wholly in the window yet; GIF_NEXT: one
// record passed, same state; GIF_SWITCH: one record passed, the other state
// follows.
enum gif_step { GIF_WAIT, GIF_NEXT, GIF_SWITCH, GIF_END, GIF_UNKNOWN };

// One step of the walk over the window; the record at calculated_file_size
// is a block header (image descriptor, extension or trailer).
static gif_step gif_block_step(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  const u64 at = rec->calculated_file_size;
  if (at + half < rec->file_size || at + GIF_BLOCK_LOOKAHEAD >= rec->file_size + half)
    return GIF_WAIT;
  const u8 *block = buffer + (at + half - rec->file_size);
  switch (block[0]) {
    case ',':
      rec->calculated_file_size += GIF_IMAGE_DESCRIPTOR + gif_colour_table(block[GIF_IMAGE_PACKED]) + 1;
      return GIF_SWITCH;
    case '!':
      rec->calculated_file_size += 2;
      return GIF_SWITCH;
    case ';':
      rec->calculated_file_size += 1;
      return GIF_END;
    default:
      return GIF_UNKNOWN;
  }
}

// One step over a chain of sub-blocks, each a length byte and that many
// bytes, ended by a zero length.
static gif_step gif_sub_block_step(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  const u64 at = rec->calculated_file_size;
  if (at + half < rec->file_size || at + GIF_SUB_BLOCK_LOOKAHEAD >= rec->file_size + half)
    return GIF_WAIT;
  const u8 length = buffer[at + half - rec->file_size];
  rec->calculated_file_size += static_cast<u64>(length) + 1;
  return length == 0 ? GIF_SWITCH : GIF_NEXT;
}

// Runs the walk from whichever of the two states the record is in, switching
// between them until the window is used up or the file ends.
static int gif_walk(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  for (;;) {
    if (rec->data_check == data_check_gif_blocks) {
      const gif_step step = gif_sub_block_step(buffer, buffer_size, rec);
      if (step == GIF_WAIT)
        return 1;
      if (step == GIF_SWITCH)
        rec->data_check = data_check_gif;
    } else {
      switch (gif_block_step(buffer, buffer_size, rec)) {
        case GIF_WAIT:
          return 1;
        case GIF_END:
          return 2;
        case GIF_UNKNOWN:
          // Not a block this walk knows: the file goes on, and the file
          // check finds its end.
          return 0;
        default:
          rec->data_check = data_check_gif_blocks;
          break;
      }
    }
  }
}

int data_check_gif(const u8 *buffer, u32 buffer_size, file_recovery *rec) { return gif_walk(buffer, buffer_size, rec); }

int data_check_gif_blocks(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  return gif_walk(buffer, buffer_size, rec);
}

int header_check_gif(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < GIF_SCREEN_DESCRIPTOR_END)
    return 0;
  if (memcmp(buffer, gif87_magic, sizeof(gif87_magic)) != 0 && memcmp(buffer, gif89_magic, sizeof(gif89_magic)) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_gif.extension;
  found->min_filesize = GIF_MIN_SIZE;
  found->calculated_file_size = GIF_SCREEN_DESCRIPTOR_END + gif_colour_table(buffer[GIF_PACKED_OFFSET]);
  found->data_check = data_check_gif;
  found->file_check = file_check_gif;
  return 1;
}

const file_kind file_kind_gif = {
    "gif", "Graphic Interchange Format", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_gif,
};
