// Parity archives (PAR 2.0): a chain of packets that all start with the
// signature and their length; the file takes its name from the first file
// it describes.
#include <cstdlib>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"

static const u8 par2_magic[8] = {'P', 'A', 'R', '2', 0x00, 'P', 'K', 'T'};
static const u8 par2_file_desc[16] = {'P', 'A', 'R', ' ', '2', '.', '0', 0x00,
                                      'F', 'i', 'l', 'e', 'D', 'e', 's', 'c'};

enum {
  PAR2_PACKET_HEADER = 16,
  PAR2_TYPE_AT = 48,
  PAR2_NAME_AT = 120,  // the name in a file description packet
  PAR2_READ = 4096,
};

void register_par2(kind_stats *stats) {
  sig_check_register(0, par2_magic, sizeof(par2_magic), header_check_par2, stats);
}

int header_check_par2(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, par2_magic, sizeof(par2_magic))) return 0;
  // Every packet starts with the signature: a packet inside an archive
  // never starts a new one.
  if (current->stats != nullptr && current->data_check == data_check_par2) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_par2.extension;
  found->data_check = data_check_par2;
  found->file_check = file_check_calc_size;
  found->rename = rename_par2;
  return 1;
}

static bool par2_length_valid(u64 length) { return length % 4 == 0 && length >= PAR2_PACKET_HEADER; }

int data_check_par2(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  u32 i;
  while (record_in_window(rec, buffer_size, PAR2_PACKET_HEADER, &i)) {
    const u8 *packet = buffer + i;
    const u64 length = get_le64(packet + 8);
    if (memcmp(packet, par2_magic, sizeof(par2_magic)) != 0 || !par2_length_valid(length) ||
        !record_advance(rec, length))
      return 2;
  }
  return 1;
}

void rename_par2(const char *path) {
  FILE *file = fopen(path, "rb");
  if (file == nullptr) return;
  u8 *buffer = static_cast<u8 *>(alloc_or_die(PAR2_READ));
  u64 offset = 0;
  while (fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0) {
    const size_t got = fread(buffer, 1, PAR2_READ, file);
    if (got < PAR2_NAME_AT) break;
    const u64 length = get_le64(buffer + 8);
    if (memcmp(buffer, par2_magic, sizeof(par2_magic)) != 0 || !par2_length_valid(length)) break;
    if (memcmp(buffer + PAR2_TYPE_AT, par2_file_desc, sizeof(par2_file_desc)) == 0) {
      const int end = static_cast<int>(length < got ? length : got);
      rename_from_content(path, buffer, end, PAR2_NAME_AT, nullptr, 1);
      break;
    }
    if (length > RECORD_WALK_LIMIT - offset) break;
    offset += length;
  }
  free(buffer);
  fclose(file);
}

const file_kind file_kind_par2 = {"par2", "parchive", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_par2};
