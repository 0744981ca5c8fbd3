// WavPack audio: the file is walked block by block ("wvpk" with its size),
// over an APE tag and an ID3v1 tag after the last block.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 wv_magic[4] = {'w', 'v', 'p', 'k'};
static const u8 wv_ape_tag[8] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
static const u8 wv_id3_tag[3] = {'T', 'A', 'G'};

enum { WV_HEADER = 8, WV_APE_HEADER = 16 };

void register_wv(kind_stats *stats) { sig_check_register(0, wv_magic, sizeof(wv_magic), header_check_wv, stats); }

int data_check_wv(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  // Every step moves on by at least 8 bytes, so the walk stays within the
  // window.
  while (rec->calculated_file_size + half >= rec->file_size &&
         rec->calculated_file_size + WV_HEADER < rec->file_size + half) {
    const u64 at = rec->calculated_file_size + half - rec->file_size;
    const u8 *record = buffer + at;
    if (memcmp(record, wv_magic, sizeof(wv_magic)) == 0) {
      rec->calculated_file_size += static_cast<u64>(get_le32(record + 4)) + 8;
    } else if (memcmp(record, wv_ape_tag, sizeof(wv_ape_tag)) == 0) {
      // The tag's size field lies past the 8 bytes of the walk's header:
      // wait for the next block when it is not in the window yet.
      if (buffer_size - at < WV_APE_HEADER) return 1;
      rec->calculated_file_size += static_cast<u64>(get_le32(record + 12)) + 32;
    } else if (memcmp(record, wv_id3_tag, sizeof(wv_id3_tag)) == 0) {
      rec->calculated_file_size += 128;
    } else {
      return rec->calculated_file_size <= rec->file_size ? 2 : 1;
    }
  }
  return 1;
}

int header_check_wv(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, wv_magic, sizeof(wv_magic)) || buffer_size < 20) return 0;
  // Only the first block of a stream starts a file.
  if (get_le32(buffer + 16) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_wv.extension;
  found->data_check = data_check_wv;
  return 1;
}

const file_kind file_kind_wv = {
    "wv", "WavPack, Hybrid Lossless Wavefile Compressor", 0, 104857600ULL, 1, 1, register_wv,
};
