// MPEG audio streams that start with an ID3v2 tag or with a Layer III frame,
// followed frame by frame, and over the Lyrics3, APE, ID3v1 and MusicMatch
// tags that may close them, to the stream's end.
#include "carver/formats/mp3.h"

#include <cstring>

#include "engine/common/byte_order.h"

// Registered at offset 0 for header_check_mp3_id3, which compares all three bytes again before it
// reads the tag header.
static const u8 mp3_sig_id3[3] = {'I', 'D', '3'};
// Only the first sync byte is registered. header_check_mp3 tests the version and layer bits of the
// second byte itself.
static const u8 mp3_sig_frame[1] = {0xFF};

static constexpr u32 MP3_MIN_FILESIZE = 287;
static constexpr u32 MP3_HEADER_WALK_END = 2046;
// This is the longest distance searched for LYRICSEND, and also how far the window must reach past
// the tag start before a Lyrics3 tag is judged.
static constexpr u32 MP3_LYRICS_SPAN = 5100;
static constexpr u32 MP3_LYRICS200_SPAN = 4096;
static constexpr u32 MP3_MMT_HEADER = 256;
static constexpr u32 MP3_MMT_VERSION_BLOCK = 280;
static constexpr u32 MP3_MMT_META_SPAN = 8133;
static constexpr u32 MP3_MMT_FOOTER = 48;
// An ID3v1 tag is a fixed 128 bytes; the size is used after a "TAG" mark and as the MusicMatch
// tail when no footer text follows.
static constexpr u32 MP3_ID3V1_SIZE = 128;

// kbit/s by version field (0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1),
// layer field (0 reserved, 1 Layer III, 2 Layer II, 3 Layer I) and index.
static const u16 mp3_bitrates[4][4][16] = {
    {{0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}},
    {{0}, {0}, {0}, {0}},
    {{0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}},
    {{0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}},
};

// Sample rates in Hz, by version field and the two-bit rate index; rate index 3 and the reserved
// version give 0, which mp3_frame_length refuses.
static const u32 mp3_rates[4][4] = {
    {11025, 12000, 8000, 0},
    {0, 0, 0, 0},
    {22050, 24000, 16000, 0},
    {44100, 48000, 32000, 0},
};

// Length of the frame whose header bytes 1 and 2 are given; 0 when the
// header is not one of a frame this module follows (Layer I included).
static u32 mp3_frame_length(u8 b1, u8 b2) {
  // Byte 1 holds the version in bits 4-3 and the layer in bits 2-1; byte 2 holds the bitrate index
  // in its top four bits, the rate index in bits 3-2 and padding in bit 1.
  const u32 version = (b1 >> 3) & 3;
  const u32 layer = (b1 >> 1) & 3;
  const u32 bitrate = mp3_bitrates[version][layer][b2 >> 4];
  const u32 rate = mp3_rates[version][(b2 >> 2) & 3];
  const u32 padding = (b2 >> 1) & 1;
  if (bitrate == 0 || rate == 0 || layer == 3) return 0;
  // Layer III outside MPEG-1 uses half the factor. For example, MPEG-1 Layer III at 128 kbit/s and
  // 44100 Hz gives 144000*128/44100 = 417, plus one with padding; MPEG-2 Layer III at 64 kbit/s
  // and 22050 Hz gives 72000*64/22050 = 208.
  if (layer == 1 && version != 3) return 72000 * bitrate / rate + padding;
  return 144000 * bitrate / rate + padding;
}

void register_mp3(kind_stats *stats) {
  sig_check_register(0, mp3_sig_id3, sizeof(mp3_sig_id3), header_check_mp3_id3, stats);
  sig_check_register(0, mp3_sig_frame, sizeof(mp3_sig_frame), header_check_mp3, stats);
}

int header_check_mp3_id3(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 10 || memcmp(buffer, mp3_sig_id3, sizeof(mp3_sig_id3)) != 0) return 0;
  if (buffer[3] < 2 || buffer[3] > 4 || buffer[4] != 0) return 0;
  // The size is four syncsafe bytes of seven bits each; for example, 00 00 02 01 gives 2*128 + 1 =
  // 257.
  const u64 tag_size = static_cast<u64>(buffer[6] & 0x7F) << 21 | static_cast<u64>(buffer[7] & 0x7F) << 14 |
                       static_cast<u64>(buffer[8] & 0x7F) << 7 | (buffer[9] & 0x7F);
  // Version 4 with flag bit 4 set has a 10-byte footer after the tag.
  const u64 footer = buffer[3] == 4 && (buffer[5] & 0x10) != 0 ? 10 : 0;
  file_recovery_reset(found);
  found->extension = file_kind_mp3.extension;
  // The tag, its 10-byte header and any footer give the offset where data_check_mp3_id3 starts
  // looking for audio; a size of 257 with no footer gives 267.
  found->calculated_file_size = tag_size + footer + 10;
  found->min_filesize = MP3_MIN_FILESIZE;
  found->data_check = data_check_mp3_id3;
  found->file_check = file_check_calc_size;
  return 1;
}

int header_check_mp3(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current, file_recovery *found) {
  // A frame sync inside audio or a Matroska file is no new stream.
  if (current->stats != nullptr && (current->stats->kind == &file_kind_mp3 || current->stats->kind == &file_kind_mkv))
    return 0;
  if (buffer_size < 3 || buffer[0] != 0xFF) return 0;
  // The protection bit is masked off. By the layout read in mp3_frame_length, the three values
  // left are Layer III of MPEG-1, MPEG-2 and MPEG-2.5.
  const u8 b1 = buffer[1] & 0xFE;
  if (b1 != 0xFA && b1 != 0xF2 && b1 != 0xE2) return 0;
  u64 pos = 0;
  u32 frames = 0;
  // Frames must follow each other with no gap. The walk stops when the next header's three bytes
  // fall past the buffer or the next frame would start beyond MP3_HEADER_WALK_END.
  while (pos + 2 < buffer_size && pos <= MP3_HEADER_WALK_END) {
    if (buffer[pos] != 0xFF) return 0;
    const u32 length = mp3_frame_length(buffer[pos + 1], buffer[pos + 2]);
    if (length == 0) return 0;
    pos += length;
    frames++;
  }
  // At least two chained headers are needed, so a lone 0xFF followed by plausible bits is not
  // taken as a stream.
  if (frames < 2) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_mp3.extension;
  // pos is the first frame not yet checked, which may lie past the buffer; data_check_mp3 resumes
  // there.
  found->calculated_file_size = pos;
  found->min_filesize = MP3_MIN_FILESIZE;
  found->data_check = data_check_mp3;
  found->file_check = file_check_calc_size;
  return 1;
}

// buffer[half] is file offset file_size, so a file offset maps to index offset + half - file_size.
// The loop skips zero bytes after the tag one at a time and hands the first nonzero byte to
// data_check_mp3, which then serves every later block; a window of zeros returns 1 with the offset
// moved past it.
int data_check_mp3_id3(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  while (rec->calculated_file_size + half >= rec->file_size && rec->calculated_file_size + 1 < rec->file_size + half) {
    if (buffer[rec->calculated_file_size + half - rec->file_size] != 0) {
      rec->data_check = data_check_mp3;
      rec->file_check = file_check_calc_size;
      return data_check_mp3(buffer, buffer_size, rec);
    }
    rec->calculated_file_size++;
  }
  return 1;
}

u64 mp3_find_tag_end(const u8 *area, u32 count, const char *text, u32 length) {
  for (u32 i = 0; i < count; i++)
    if (memcmp(area + i, text, length) == 0) return static_cast<u64>(i) + length;
  return 0;
}

// True when `text` lies wholly in the window at `at` and matches there.
static bool mp3_window_has(const u8 *window, u64 window_size, u64 at, const char *text, u32 length) {
  // at is checked first so that window_size - at cannot wrap.
  return at <= window_size && length <= window_size - at && memcmp(window + at, text, length) == 0;
}

static const char mp3_mmt_mark[10] = {'1', '8', '2', '7', '3', '6', '4', '5', 0, 0};
static const char mp3_mmt_version_mark[14] = {0, 0, 0, 0, '1', '8', '2', '7', '3', '6', '4', '5', 0, 0};
static const char mp3_brava[] = "Brava Software Inc.";
// These are the candidate lengths of the metadata section, tried in this order; the first one
// followed by the Brava text or "TAG" is taken.
static const u32 mp3_mmt_meta_lengths[4] = {7868, 7936, 8004, 8132};

// For example, with the mark at i and a 32-bit length of 0 at i+260, s becomes 256 + 8 = 264, then
// 544 after the version block. A Brava text at i+544+7868 then gives 8412, plus 48 for the footer,
// which is 8460.
u64 mp3_find_mmt(const u8 *window, u64 i, u64 window_size) {
  if (i > window_size || window_size - i < 10) return 0;
  u64 s = 0;
  if (memcmp(window + i, mp3_mmt_mark, sizeof(mp3_mmt_mark)) == 0) {
    s = MP3_MMT_HEADER;
  } else if (memcmp(window + i, "    ", 4) != 0 && memcmp(window + i, "bmp ", 4) != 0 &&
             memcmp(window + i, "jpg ", 4) != 0) {
    return 0;
  }
  if (window_size - i < s + 8) return 0;
  s += static_cast<u64>(get_le32(window + i + s + 4)) + 8;
  if (!mp3_window_has(window, window_size, i + s, mp3_mmt_version_mark, sizeof(mp3_mmt_version_mark))) return 0;
  s += MP3_MMT_VERSION_BLOCK;
  // The window must hold MP3_MMT_META_SPAN bytes past the version block before any candidate is
  // tried; otherwise no tag is reported.
  if (window_size - i < s + MP3_MMT_META_SPAN) return 0;
  const u32 brava_length = static_cast<u32>(strlen(mp3_brava));
  u64 meta = 0;
  for (u32 length : mp3_mmt_meta_lengths) {
    const u64 at = i + s + length;
    if (mp3_window_has(window, window_size, at, mp3_brava, brava_length) ||
        mp3_window_has(window, window_size, at, "TAG", 3)) {
      meta = length;
      break;
    }
  }
  if (meta == 0) return 0;
  s += meta;
  s += mp3_window_has(window, window_size, i + s, mp3_brava, brava_length) ? MP3_MMT_FOOTER : MP3_ID3V1_SIZE;
  return s;
}

// Uses the same window layout as data_check_mp3_id3. Frames and Lyrics3, APE, ID3v1 and MusicMatch
// blocks are added to calculated_file_size one after another; anything else returns 2, and running
// out of window returns 1 for the next block.
int data_check_mp3(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  // Keeps 16 bytes from the block start inside the window, which is enough for a frame header, the
  // 11-byte LYRICSBEGIN and the APE size at offset 12.
  while (rec->calculated_file_size + half >= rec->file_size && rec->calculated_file_size + 16 < rec->file_size + half) {
    const u64 i = rec->calculated_file_size + half - rec->file_size;
    const u8 *p = buffer + i;
    if (p[0] == 0xFF && p[1] >= 0xE0) {
      const u32 length = mp3_frame_length(p[1], p[2]);
      if (length <= 2) return 2;
      rec->calculated_file_size += length;
    } else if (memcmp(p, "LYRICSBEGIN", 11) == 0) {
      // The tag is judged once its longest span is in the window.
      if (rec->calculated_file_size + MP3_LYRICS_SPAN >= rec->file_size + half) return 1;
      // This counts the positions from p where a nine-byte text still fits in the window; with
      // buffer_size 8192 and i 3000 that is 5184, so the LYRICSEND search uses the full 5100.
      const u32 room = static_cast<u32>(buffer_size - i - 9 + 1);
      u64 end = mp3_find_tag_end(p, MP3_LYRICS200_SPAN < room ? MP3_LYRICS200_SPAN : room, "LYRICS200", 9);
      if (end == 0) end = mp3_find_tag_end(p, MP3_LYRICS_SPAN < room ? MP3_LYRICS_SPAN : room, "LYRICSEND", 9);
      if (end == 0) return 2;
      rec->calculated_file_size += end;
    } else if (memcmp(p, "APETAGEX", 8) == 0) {
      // The 32-bit size at offset 12 is added with 32 more bytes; a size of 1000 moves the offset
      // by 1032.
      rec->calculated_file_size += static_cast<u64>(get_le32(p + 12)) + 32;
    } else if (memcmp(p, "TAG", 3) == 0) {
      rec->calculated_file_size += MP3_ID3V1_SIZE;
    } else {
      // Past the first byte of the newest block: judged in the next call.
      if (rec->calculated_file_size > rec->file_size) return 1;
      // The last choice is a MusicMatch tag; its length includes the footer or the ID3v1 tag after
      // it.
      const u64 mmt = mp3_find_mmt(buffer, i, buffer_size);
      if (mmt == 0) return 2;
      rec->calculated_file_size += mmt;
    }
  }
  return 1;
}

const file_kind file_kind_mp3 = {
    "mp3", "MP3 audio (MPEG ADTS, layer III, v1)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_mp3,
};
