// Photoshop documents: the three length-prefixed sections after the header
// are stepped over block by block, and the file is limited to their end
// plus the size of the uncompressed image data.
#include "carver/formats/psd.h"

#include <cstdint>
#include <cstring>

#include "engine/common/byte_order.h"

static const u8 psd_sig[6] = {'8', 'B', 'P', 'S', 0x00, 0x01};

enum { PSD_HEADER_SIZE = 26, PSD_MIN_FILESIZE = 70, PSD_COMPRESSION_FIELD = 2 };

// Uncompressed image-data size of the document last recognised.
static u64 psd_image_size;

void register_psd(kind_stats *stats) { sig_check_register(0, psd_sig, sizeof(psd_sig), header_check_psd, stats); }

int header_check_psd(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < sizeof(psd_sig) || memcmp(buffer, psd_sig, sizeof(psd_sig)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_psd.extension;
  found->min_filesize = PSD_MIN_FILESIZE;
  found->calculated_file_size = PSD_HEADER_SIZE;
  found->data_check = data_check_psd;
  found->file_check = file_check_psd;
  return 1;
}

// Steps over the section at calculated_file_size once its length is in the
// window, then hands the window to the check of the next section.
static int psd_section_step(const u8 *buffer, u32 buffer_size, file_recovery *rec, data_check_fn next) {
  const u64 half = buffer_size / 2;
  if (rec->calculated_file_size + half < rec->file_size || rec->calculated_file_size + 16 >= rec->file_size + half)
    return 1;
  const u32 length = get_be32(buffer + (rec->calculated_file_size + half - rec->file_size));
  if (length >= 0xFFFFFFFC) return 2;
  rec->calculated_file_size += static_cast<u64>(length) + 4;
  rec->data_check = next;
  return next != nullptr ? next(buffer, buffer_size, rec) : 1;
}

int data_check_psd(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  // Only the first call sees the header in the newest block.
  if (rec->file_size == 0 && half >= PSD_HEADER_SIZE) {
    const u8 *header = buffer + half;
    const unsigned __int128 size = static_cast<unsigned __int128>(get_be16(header + 12)) * get_be32(header + 14) *
                                   get_be32(header + 18) * header[23] / 8;
    psd_image_size = size > UINT64_MAX ? UINT64_MAX : static_cast<u64>(size);
  }
  return psd_section_step(buffer, buffer_size, rec, data_check_psd_resources);
}

int data_check_psd_resources(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  return psd_section_step(buffer, buffer_size, rec, data_check_psd_layers);
}

int data_check_psd_layers(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  return psd_section_step(buffer, buffer_size, rec, nullptr);
}

void file_check_psd(file_recovery *rec) {
  if (rec->file_size < rec->calculated_file_size) {
    rec->file_size = 0;
    return;
  }
  // The image data starts with its 2-byte compression method.
  const u64 image_end = rec->calculated_file_size + PSD_COMPRESSION_FIELD;
  const u64 end = psd_image_size > UINT64_MAX - image_end ? UINT64_MAX : image_end + psd_image_size;
  if (rec->file_size > end) rec->file_size = end;
}

const file_kind file_kind_psd = {
    "psd", "Adobe Photoshop Image", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_psd,
};
