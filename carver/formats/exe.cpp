// MS-DOS and Windows executables: NE and PE images, and DOS programs that
// carry an i386 object behind them. A PE image is sized from its section
// table, relocations, symbol table and attribute certificates, and renamed
// from the original file name of its version resource.
#include <cstdio>
#include <cstdlib>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"

// Offsets such as PE_SECTIONS count from the start of the "PE\0\0" signature, so a COFF field at
// offset n of the file header is at n + 4. PE_HEADER_SIZE is the signature plus the 20-byte file
// header, which is where the optional header begins.
enum : u32 {
  EXE_LFANEW_OFFSET = 0x3C,
  // The COFF file header behind the 4-byte signature.
  PE_SECTIONS = 6,
  PE_SYMBOL_TABLE = 12,
  PE_SYMBOLS = 16,
  PE_OPTIONAL_SIZE = 20,
  PE_CHARACTERISTICS = 22,
  PE_HEADER_SIZE = 24,
  // Sizes of one section-table entry, one COFF symbol record and one COFF relocation record.
  PE_SECTION_SIZE = 40,
  PE_SYMBOL_SIZE = 18,
  PE_RELOCATION_SIZE = 10,
  PE_IMAGE_EXECUTABLE = 0x0002,
  PE_IMAGE_DLL = 0x2000,
  // The optional header's data directories; entry 4 locates the attribute
  // certificates by file offset.
  PE32_MAGIC = 0x10B,
  PE32_PLUS_MAGIC = 0x20B,
  // Offsets inside the optional header of the count of data directories; the directory entries, 8
  // bytes each, start 4 bytes after that count.
  PE32_DIRECTORY_COUNT = 92,
  PE32_PLUS_DIRECTORY_COUNT = 108,
  PE_SECURITY_DIRECTORY = 4,
  // A bit in rec->flags: while it is set, the string table's length at resume_offset has not been
  // read yet.
  EXE_FLAG_STRING_TABLE = 1,
  // The number of bytes read from the start of the carved file when renaming; the PE header and
  // section table are looked for only within them.
  EXE_RENAME_READ = 4096,
  // Limits that keep a damaged resource tree or version block from causing huge reads or endless
  // recursion.
  EXE_RESOURCE_MAX_ENTRIES = 1024,
  EXE_RESOURCE_MAX_DIRECTORIES = 4096,
  EXE_VERSION_MAX = 1048576,
  RT_VERSION = 16,
};

static const u8 exe_magic[] = {'M', 'Z'};
static const u8 exe_pe_signature[] = {'P', 'E', 0, 0};

// Offset of the NE or PE header named at 0x3C, or 0 when it does not leave
// 24 bytes inside the `size` bytes.
static u32 exe_new_header(const u8 *buffer, u32 size) {
  // The 4-byte field at 0x3C must be inside the buffer.
  if (size < EXE_LFANEW_OFFSET + 4)
    return 0;
  const u32 lfanew = get_le32(buffer + EXE_LFANEW_OFFSET);
  // The new header and the 24 bytes after it must fit. For example, with size 4096 an lfanew of
  // 0x80 passes, while 4080 fails because 4080 > 4072.
  if (lfanew == 0 || size < PE_HEADER_SIZE || lfanew > size - PE_HEADER_SIZE)
    return 0;
  return lfanew;
}

// Keeps the largest end seen so far, so regions may be offered in any order.
static void exe_grow(u64 *size, u64 end) {
  if (end > *size)
    *size = end;
}

// The end of the attribute certificates, or 0 when the optional header
// names none inside the buffer.
static u64 exe_certificates_end(const u8 *buffer, u32 buffer_size, u32 optional, u32 optional_size) {
  // The optional header's magic needs 2 bytes, both inside the declared optional-header size and
  // inside the buffer.
  if (optional_size < 2 || optional > buffer_size - 2)
    return 0;
  const u16 magic = get_le16(buffer + optional);
  u32 count_at;
  if (magic == PE32_MAGIC)
    count_at = PE32_DIRECTORY_COUNT;
  else if (magic == PE32_PLUS_MAGIC)
    count_at = PE32_PLUS_DIRECTORY_COUNT;
  else
    return 0;
  // The certificate entry is entry 4 after the count word: byte 128 of a PE32 optional header, or
  // byte 144 of a PE32+ one.
  const u32 entry_at = count_at + 4 + PE_SECURITY_DIRECTORY * 8;
  // The entry's 8 bytes must lie inside the declared optional header and inside the buffer.
  if (entry_at + 8 > optional_size || entry_at + 8 > buffer_size - optional)
    return 0;
  // The directory count must be above 4, or entry 4 is not part of the table.
  if (get_le32(buffer + optional + count_at) <= PE_SECURITY_DIRECTORY)
    return 0;
  const u64 start = get_le32(buffer + optional + entry_at);
  const u64 length = get_le32(buffer + optional + entry_at + 4);
  // The certificate directory holds a file offset, not an RVA, so its end is a file position. For
  // example, start 0x5000 and length 0x800 give 0x5800. A zero in either field means there are no
  // certificates.
  return start != 0 && length != 0 ? start + length : 0;
}

// A COFF symbol table is followed by its string table, whose first 32-bit
// word is the table's length; the data check reads it once it is carved.
int data_check_exe(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  u32 index;
  // Runs once the 4 bytes at resume_offset lie in the current buffer; index is their position in
  // it.
  if ((rec->flags & EXE_FLAG_STRING_TABLE) != 0 && walk_window_holds(rec, buffer_size, rec->resume_offset, 4, &index)) {
    // The flag is cleared before the length is checked, so the length word is read only once, even
    // when it is rejected.
    rec->flags &= ~EXE_FLAG_STRING_TABLE;
    const u32 length = get_le32(buffer + index);
    // A length below 4 cannot even cover its own length word, so it is ignored and the size stays
    // at the symbol table's end.
    if (length >= 4)
      exe_grow(&rec->calculated_file_size, rec->resume_offset + length);
  }
  // While the length is still unread and the carve has not passed resume_offset, the walk goes on
  // without the size check.
  if ((rec->flags & EXE_FLAG_STRING_TABLE) != 0 && rec->file_size <= rec->resume_offset)
    return 1;
  return data_check_calc_size(buffer, buffer_size, rec);
}

// The DLL bit is tested before the executable bit, so a DLL is named "dll". A header with neither
// bit set is rejected.
static int exe_accept_pe(const u8 *buffer, u32 buffer_size, u32 pe, file_recovery *found) {
  const u16 characteristics = get_le16(buffer + pe + PE_CHARACTERISTICS);
  const char *extension;
  if ((characteristics & PE_IMAGE_DLL) != 0)
    extension = "dll";
  else if ((characteristics & PE_IMAGE_EXECUTABLE) != 0)
    extension = "exe";
  else
    return 0;
  // The image size is the furthest end among the section data, relocations, symbol table and
  // certificates; it stays 0 when none of them is found.
  u64 size = 0;
  const u32 optional = pe + PE_HEADER_SIZE;
  const u32 optional_size = get_le16(buffer + pe + PE_OPTIONAL_SIZE);
  const u32 sections = get_le16(buffer + pe + PE_SECTIONS);
  // The section table follows the optional header. The 64-bit sum keeps a large optional-header
  // size from wrapping.
  const u64 table = static_cast<u64>(optional) + optional_size;
  for (u32 i = 0; i < sections; i++) {
    const u64 entry = table + static_cast<u64>(i) * PE_SECTION_SIZE;
    // The loop stops at the first entry that does not fit in the buffer, so later sections add
    // nothing.
    if (entry > buffer_size || PE_SECTION_SIZE > buffer_size - entry)
      break;
    const u8 *section = buffer + entry;
    // SizeOfRawData is at byte 16 and PointerToRawData at byte 20. Only a nonzero raw size that is
    // a multiple of 32 is counted.
    const u64 raw_size = get_le32(section + 16);
    const u64 raw_offset = get_le32(section + 20);
    if (raw_size != 0 && raw_size % 32 == 0)
      exe_grow(&size, raw_offset + raw_size);
    // NumberOfRelocations is at byte 32 and PointerToRelocations at byte 24. For example, a
    // pointer of 0x1000 with 3 relocations ends at 0x1000 + 30 = 0x101E.
    const u64 relocations = get_le16(section + 32);
    if (relocations != 0)
      exe_grow(&size, get_le32(section + 24) + PE_RELOCATION_SIZE * relocations);
  }
  const u64 symbols = get_le32(buffer + pe + PE_SYMBOLS);
  u64 strings = 0;
  // The symbol table's end is where the string table begins. For example, a table pointer of
  // 0x4000 with 100 symbols gives 0x4000 + 1800 = 0x4708.
  if (symbols >= 1 && symbols <= 65535) {
    strings = get_le32(buffer + pe + PE_SYMBOL_TABLE) + PE_SYMBOL_SIZE * symbols;
    exe_grow(&size, strings);
  }
  // The certificates end is 0 when none are named, which leaves the size unchanged.
  exe_grow(&size, exe_certificates_end(buffer, buffer_size, optional, optional_size));
  sig_accept(found, extension);
  set_size_rule(found, size);
  found->rename = rename_exe;
  // Only an image with a symbol table gets data_check_exe, which later adds the string table's
  // length to the size.
  if (strings != 0) {
    found->flags = EXE_FLAG_STRING_TABLE;
    found->resume_offset = strings;
    found->data_check = data_check_exe;
  }
  return 1;
}

// A DOS program whose image is followed by an i386 COFF object.
static int exe_accept_dos(const u8 *buffer, u32 buffer_size, file_recovery *found) {
  // The header words read here reach offset 14.
  if (buffer_size < 14)
    return 0;
  // The bytes used in the last 512-byte page, and the page count. The minimum allocation at offset
  // 10 must not exceed the maximum at offset 12.
  const u32 last_page = get_le16(buffer + 2);
  const u32 pages = get_le16(buffer + 4);
  if (last_page > 512 || pages == 0 || get_le16(buffer + 10) > get_le16(buffer + 12))
    return 0;
  // The program ends inside its last page. For example, 3 pages with last_page 100 give 1536 - 412
  // = 1124; last_page 0 means the last page is full.
  u64 end = static_cast<u64>(pages) * 512;
  if (last_page != 0)
    end -= 512 - last_page;
  // The two bytes at the program's end must be 0x4C 0x01, the little-endian i386 machine field of
  // a COFF header, and both must be inside the buffer.
  if (end >= buffer_size - 1 || buffer[end] != 0x4C || buffer[end + 1] != 0x01)
    return 0;
  return sig_accept(found, "exe");
}

// An NE header is accepted with no size, a PE header is sized from its tables, and any other MZ
// start must be a DOS program with a COFF object.
int header_check_exe(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, exe_magic, sizeof(exe_magic)))
    return 0;
  const u32 header = exe_new_header(buffer, buffer_size);
  if (header != 0 && buffer[header] == 'N' && buffer[header + 1] == 'E')
    return sig_accept(found, "exe");
  if (header != 0 && buffer[header] == 'P' && buffer[header + 1] == 'E')
    return exe_accept_pe(buffer, buffer_size, header, found);
  return exe_accept_dos(buffer, buffer_size, found);
}

// --- Renaming from the version resource ---------------------------------

struct exe_section {
  // The three section-table fields needed to turn an RVA into a file offset.
  u32 virtual_address;
  u32 raw_size;
  u32 raw_offset;
};

// UTF-16 keys of the version data.
static const u8 exe_key_original[] = {'O', 0,   'r', 0,   'i', 0,   'g', 0,   'i', 0,   'n', 0,   'a', 0,   'l', 0, 'F',
                                      0,   'i', 0,   'l', 0,   'e', 0,   'n', 0,   'a', 0,   'm', 0,   'e', 0,   0, 0};
// Unlike the other keys, this one has no closing 16-bit zero, so it matches any key that begins
// with it.
static const u8 exe_key_internal[] = {'I', 0, 'n', 0, 't', 0, 'e', 0, 'r', 0, 'n', 0,
                                      'a', 0, 'l', 0, 'N', 0, 'a', 0, 'm', 0, 'e', 0};
static const u8 exe_key_version_info[] = {'V', 0, 'S', 0, '_', 0, 'V', 0, 'E', 0, 'R', 0, 'S', 0, 'I', 0,
                                          'O', 0, 'N', 0, '_', 0, 'I', 0, 'N', 0, 'F', 0, 'O', 0, 0,   0};
static const u8 exe_key_string_info[] = {'S', 0,   't', 0,   'r', 0,   'i', 0,   'n', 0,   'g', 0,   'F', 0, 'i',
                                         0,   'l', 0,   'e', 0,   'I', 0,   'n', 0,   'f', 0,   'o', 0,   0, 0};

static bool exe_read_at(FILE *file, u64 offset, void *buffer, u32 length) {
  // Returns false if the seek fails or the read comes up short.
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(buffer, 1, length, file) == length;
}

static u32 exe_align4(u32 at, u32 size) {
  // Rounds up to a multiple of 4 but never past size. For example, 13 becomes 16, while 99 with
  // size 100 becomes 100.
  const u32 aligned = (at + 3) & ~3U;
  return aligned <= size ? aligned : size;
}

// Position just past the 16-bit zero that ends the UTF-16 text at `at`,
// rounded up to 4 bytes, or `size` when the text runs to the end.
static u32 exe_skip_text(const u8 *data, u32 size, u32 at) {
  // Scans 2 bytes at a time from at, without reading past size.
  for (; size >= 2 && at <= size - 2; at += 2) {
    if (data[at] == 0 && data[at + 1] == 0)
      return exe_align4(at + 2, size);
  }
  return size;
}

static bool exe_key_is(const u8 *data, u32 size, u32 at, const u8 *key, u32 length) {
  // Returns false when the key would run past the data.
  return at <= size && length <= size - at && memcmp(data + at, key, length) == 0;
}

// Offset of the value of the string keyed `key` in the version data, or 0.
static u32 exe_version_value(const u8 *data, u32 size, const u8 *key, u32 key_length) {
  // Each version block starts with its length and its value length, 16 bits each, then a type
  // word; the UTF-16 key follows at +6.
  u32 at = 0;
  while (size >= 6 && at <= size - 6) {
    const u32 length = get_le16(data + at);
    const u32 value_length = get_le16(data + at + 2);
    // Two zero length words end the walk.
    if (length == 0 && value_length == 0)
      return 0;
    // The root block is entered rather than skipped: its 6-byte header and 32-byte key, padded to
    // 40, and then its fixed value. For example, a value length of 52 moves at by 92, to the first
    // child block.
    if (exe_key_is(data, size, at + 6, exe_key_version_info, sizeof(exe_key_version_info))) {
      at += value_length + 40;
    } else if (value_length == 0 && exe_key_is(data, size, at + 6, exe_key_string_info, sizeof(exe_key_string_info))) {
      // Into the first string table: past its header and language key.
      const u32 table = exe_align4(at + 6 + sizeof(exe_key_string_info), size);
      // The string table's 6-byte header must fit inside the data.
      if (table > size - 6)
        return 0;
      const u32 table_end_field = get_le16(data + table);
      // A table length that runs past the data is clamped to the data's end.
      const u32 table_end = table_end_field <= size - table ? table + table_end_field : size;
      // The first string comes after the table's own key text.
      u32 string = exe_skip_text(data, size, table + 6);
      while (string < table_end && string <= size - 6) {
        // Each string's value length; its value text starts after its key text.
        const u32 string_value = get_le16(data + string + 2);
        const u32 value = exe_skip_text(data, size, string + 6);
        if (string_value != 0 && exe_key_is(data, size, string + 6, key, key_length))
          return value < size ? value : 0;
        // A string with a value skips that value's text too; an empty one goes straight to the
        // next string.
        string = string_value != 0 ? exe_skip_text(data, size, value) : value;
      }
      return 0;
    } else {
      // Any other block is passed by adding both of its length fields.
      at += length + value_length;
    }
    // A step beyond the data ends the search; otherwise the next block starts on a 4-byte
    // boundary.
    if (at > size)
      return 0;
    at = exe_align4(at, size);
  }
  return 0;
}

static void exe_rename_from_version(const char *path, const u8 *data, u32 size) {
  // OriginalFilename is tried first; InternalName is used only when that key is not found.
  u32 value = exe_version_value(data, size, exe_key_original, sizeof(exe_key_original));
  if (value != 0) {
    rename_from_content_utf16(path, data, static_cast<int>(size), static_cast<int>(value), nullptr, 0);
    return;
  }
  value = exe_version_value(data, size, exe_key_internal, sizeof(exe_key_internal));
  if (value != 0)
    rename_from_content_utf16(path, data, static_cast<int>(size), static_cast<int>(value), nullptr, 1);
}

// Shared state for the recursive walk of the resource tree, from its root to the first language
// entry of the first version resource.
struct exe_resource_walk {
  FILE *file;
  const char *path;
  u64 base;  // file offset of the resource section
  const exe_section *sections;
  u32 section_count;
  u32 directories_left;  // a bound on the directories read
  // Set once a third-level entry is reached, which stops every level of the walk.
  bool done;
};

// Reads the version data named by the data entry at `entry` (relative to
// the resource section) and renames the file from it.
static void exe_version_entry(exe_resource_walk *walk, u32 entry) {
  // A resource data entry: the data's RVA at 0 and its size at 4.
  u8 data_entry[16];
  if (!exe_read_at(walk->file, walk->base + entry, data_entry, sizeof(data_entry)))
    return;
  const u32 rva = get_le32(data_entry);
  const u32 size = get_le32(data_entry + 4);
  if (size == 0 || size > EXE_VERSION_MAX)
    return;
  // The RVA is mapped through the section that contains it. For example, VirtualAddress 0x3000,
  // raw offset 0x1200 and RVA 0x3450 give file offset 0x1650.
  for (u32 i = 0; i < walk->section_count; i++) {
    const exe_section *s = &walk->sections[i];
    if (rva < s->virtual_address || rva - s->virtual_address >= s->raw_size)
      continue;
    u8 *data = static_cast<u8 *>(alloc_or_die(size));
    if (exe_read_at(walk->file, static_cast<u64>(s->raw_offset) + (rva - s->virtual_address), data, size)) {
      // The file is closed before renaming, and the null handle tells rename_exe not to close it a
      // second time.
      fclose(walk->file);
      walk->file = nullptr;
      exe_rename_from_version(walk->path, data, size);
    }
    // Only the first section that holds the RVA is tried.
    free(data);
    return;
  }
}

static void exe_resource_directory(exe_resource_walk *walk, u32 directory, int level) {
  u8 header[16];
  // Each directory read uses up part of the shared budget, so a tree that loops still ends.
  if (walk->done || walk->directories_left == 0)
    return;
  walk->directories_left--;
  if (!exe_read_at(walk->file, walk->base + directory, header, sizeof(header)))
    return;
  // The named entries and the ID entries follow the 16-byte header, 8 bytes each.
  const u32 count = static_cast<u32>(get_le16(header + 12)) + get_le16(header + 14);
  if (count < 1 || count > EXE_RESOURCE_MAX_ENTRIES)
    return;
  u8 *entries = static_cast<u8 *>(alloc_or_die(count * 8));
  if (exe_read_at(walk->file, walk->base + directory + 16, entries, count * 8)) {
    for (u32 i = 0; i < count && !walk->done; i++) {
      const u32 id = get_le32(entries + i * 8);
      const u32 offset = get_le32(entries + i * 8 + 4);
      // The high bit marks a subdirectory; the low 31 bits are an offset from the start of the
      // resource section.
      const bool subdirectory = (offset & 0x80000000U) != 0;
      // At the top level, only the version type is followed; at the second level, any name is
      // followed.
      if (level == 0 && id == RT_VERSION && subdirectory) {
        exe_resource_directory(walk, offset & 0x7FFFFFFFU, 1);
      } else if (level == 1 && subdirectory) {
        exe_resource_directory(walk, offset & 0x7FFFFFFFU, 2);
      } else if (level == 2) {
        // The first language of the first version resource decides.
        walk->done = true;
        // A third-level entry is a data entry only when the high bit is clear; a subdirectory
        // there ends the walk with no rename.
        if (!subdirectory)
          exe_version_entry(walk, offset);
      }
    }
  }
  free(entries);
}

void rename_exe(const char *path) {
  // Works on the carved file at path, after it has been written.
  FILE *file = fopen(path, "rb");
  if (file == nullptr)
    return;
  u8 *head = static_cast<u8 *>(alloc_or_die(EXE_RENAME_READ));
  const u32 got = static_cast<u32>(fread(head, 1, EXE_RENAME_READ, file));
  // The MZ check needs 64 bytes, the size of a DOS header.
  const u32 pe = got >= 64 && head[0] == 'M' && head[1] == 'Z' ? exe_new_header(head, got) : 0;
  // Room for as many 40-byte entries as can fit in the bytes read, 102 of them, which is the
  // loop's upper bound.
  exe_section sections[EXE_RENAME_READ / PE_SECTION_SIZE];
  u32 counted = 0;
  const exe_section *resources = nullptr;
  if (pe != 0 && memcmp(head + pe, exe_pe_signature, sizeof(exe_pe_signature)) == 0) {
    const u32 table = pe + PE_HEADER_SIZE + get_le16(head + pe + PE_OPTIONAL_SIZE);
    const u32 listed = get_le16(head + pe + PE_SECTIONS);
    // Entries that would extend past the bytes read are not collected.
    for (u32 i = 0; i < listed && table <= got && (i + 1) * PE_SECTION_SIZE <= got - table; i++) {
      const u8 *entry = head + table + i * PE_SECTION_SIZE;
      exe_section *s = &sections[counted++];
      s->virtual_address = get_le32(entry + 12);
      s->raw_size = get_le32(entry + 16);
      s->raw_offset = get_le32(entry + 20);
      // The 6-byte compare includes the zero after ".rsrc", so longer names with that prefix do
      // not match.
      if (resources == nullptr && s->raw_size != 0 && memcmp(entry, ".rsrc", 6) == 0)
        resources = s;
    }
  }
  if (resources != nullptr) {
    // The walk starts at the root directory, offset 0 of the resource section.
    exe_resource_walk walk = {file, path, resources->raw_offset, sections, counted, EXE_RESOURCE_MAX_DIRECTORIES,
                              false};
    exe_resource_directory(&walk, 0, 0);
    // The walk may have closed the file, in which case its handle is now null.
    file = walk.file;
  }
  free(head);
  if (file != nullptr)
    fclose(file);
}

void register_exe(kind_stats *stats) {
  // Every file that begins with "MZ" reaches header_check_exe.
  sig_check_register(0, exe_magic, sizeof(exe_magic), header_check_exe, stats);
}

const file_kind file_kind_exe = {
    "exe", "MS Windows executable", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_exe,
};
