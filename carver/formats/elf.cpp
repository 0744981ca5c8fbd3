// ELF executables, objects and libraries. The header locates the program
// and section header tables, which a whole file holds: a carve that ends
// before them was cut, and is rejected rather than kept as a whole file.
// The linkers write the section header table last, so a file that has one
// ends with it; a file without one ends at the next header or at the
// kind's size limit.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

enum : u32 { ELF_CLASS = 4, ELF_DATA = 5, ELF_HEADER_32 = 52, ELF_HEADER_64 = 64 };

static const u8 elf_magic[] = {0x7F, 'E', 'L', 'F'};

static u64 elf_table_end(u64 offset, u64 entry_size, u64 count) {
  if (offset == 0 || count == 0 || offset > UINT64_MAX - entry_size * count)
    return 0;
  return offset + entry_size * count;
}

// The end of the later of the two header tables, or 0 when the header is
// of no known class or byte order; *sections_end is the end of the section
// header table (0 when there is none).
static u64 elf_tables_end(const u8 *buffer, u32 buffer_size, u64 *sections_end) {
  const bool big_endian = buffer[ELF_DATA] == 2;
  if (buffer[ELF_DATA] != 1 && !big_endian)
    return 0;
  auto u16_at = [&](u32 at) { return big_endian ? get_be16(buffer + at) : get_le16(buffer + at); };
  auto u32_at = [&](u32 at) { return big_endian ? get_be32(buffer + at) : get_le32(buffer + at); };
  auto u64_at = [&](u32 at) { return big_endian ? get_be64(buffer + at) : get_le64(buffer + at); };
  u64 programs, sections;
  if (buffer[ELF_CLASS] == 1 && buffer_size >= ELF_HEADER_32) {
    programs = elf_table_end(u32_at(28), u16_at(42), u16_at(44));
    sections = elf_table_end(u32_at(32), u16_at(46), u16_at(48));
  } else if (buffer[ELF_CLASS] == 2 && buffer_size >= ELF_HEADER_64) {
    programs = elf_table_end(u64_at(32), u16_at(54), u16_at(56));
    sections = elf_table_end(u64_at(40), u16_at(58), u16_at(60));
  } else {
    return 0;
  }
  *sections_end = sections;
  return programs > sections ? programs : sections;
}

int header_check_elf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, elf_magic, sizeof(elf_magic)) || buffer_size <= ELF_DATA)
    return 0;
  u64 sections_end = 0;
  const u64 tables_end = elf_tables_end(buffer, buffer_size, &sections_end);
  sig_accept(found, file_kind_elf.extension);
  found->min_filesize = tables_end;
  if (sections_end != 0) {
    found->calculated_file_size = tables_end;
    found->data_check = data_check_calc_size;
    found->file_check = file_check_calc_size;
  }
  return 1;
}

void register_elf(kind_stats *stats) {
  sig_check_register(0, elf_magic, sizeof(elf_magic), header_check_elf, stats);
}

const file_kind file_kind_elf = {
    "elf", "Executable and Linking Format", 0, 10485760ULL, 1, 1, register_elf,
};
