// Header, data and file checks of the kinds "dpx" to "frm" on hand-made
// bytes: one good header per kind against a table of mutations that must
// be refused, and the cases the formats' size and naming rules turn on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "carver/formats/recognisers.h"
#include "exec_files.h"
#include "header_mutation.h"
#include "local_time.h"

using namespace exec_files;

namespace {

using header_check = int (*)(const u8 *, u32, u32, const file_recovery *, file_recovery *);

// Every header check here is handed 65536 bytes; a longer header, such as the three-frame DV
// stream of 560000 bytes, is cut to its first 65536.
constexpr u32 kWindow = 65536;

// The block a header check sees: the header, then zeros.
bytes window_of(const bytes &header) {
  bytes w(kWindow, 0);
  // At most kWindow bytes are copied and the rest of the window stays zero, so a check that reads
  // past the header finds zeros rather than leftover data.
  memcpy(w.data(), header.data(), std::min<size_t>(header.size(), w.size()));
  return w;
}

// One header check's outcome: its return value and the record it filled in.
struct checked {
  int accepted = 0;
  file_recovery found = {};
};

// When no current file is given, a freshly reset record stands in, so a check that looks at the
// file being carved sees none in progress.
checked check(header_check fn, const bytes &header, const file_recovery *current = nullptr) {
  const bytes w = window_of(header);
  file_recovery none = {};
  file_recovery_reset(&none);
  checked out;
  // The output record is reset before the call, so any field the check does not set holds its
  // reset value.
  file_recovery_reset(&out.found);
  out.accepted = fn(w.data(), kWindow, 0, current != nullptr ? current : &none, &out.found);
  return out;
}

// A file of `kind` in progress, `file_size` bytes so far, sized `calculated`.
struct in_progress {
  // rec.stats points at this object's own stats member, so the record is only usable while this
  // object lives and is not moved or copied.
  kind_stats stats = {};
  file_recovery rec = {};
  // file_size is how far the current file has been carved, calculated is the size its header gave;
  // the FAT, ext and DV tests use these to ask whether a new header belongs to the file in
  // progress.
  in_progress(const file_kind *kind, u64 file_size, u64 calculated) {
    file_recovery_reset(&rec);
    stats.kind = kind;
    rec.stats = &stats;
    rec.file_size = file_size;
    rec.calculated_file_size = calculated;
  }
};

// Feeds `data` block by block to the record's data check as the carving
// pass does, then runs its file check over the carved bytes; returns the
// size the checks leave.
u64 carve_through(file_recovery rec, const bytes &data, u32 block = 512) {
  // The window holds the previous block and the current one, so a data check can see a marker that
  // is split across a block boundary, as the DXF test needs.
  bytes window(2 * block, 0);
  u64 carved = 0;
  while (carved < data.size()) {
    // Slide the last block into the first half before loading the next one behind it.
    memmove(window.data(), window.data() + block, block);
    const size_t n = std::min<size_t>(block, data.size() - carved);
    // Zeroing first makes a short last block zero-padded instead of keeping bytes of the block
    // before.
    memset(window.data() + block, 0, block);
    memcpy(window.data() + block, data.data() + carved, n);
    // With no data check, every block simply counts as part of the file.
    const int result = rec.data_check != nullptr ? rec.data_check(window.data(), 2 * block, &rec) : 1;
    // file_size grows by a whole block even for a short last block, and before the result is
    // tested, so the block that ended the file is counted too.
    rec.file_size += block;
    carved += block;
    // A result of 2 ends the feed; any other value carries on.
    if (result == 2)
      break;
  }
  if (rec.file_check == nullptr)
    return rec.file_size;
  // The file check reads the carved bytes through rec.handle, so they are written to a temporary
  // file first.
  FILE *out = tmpfile();
  // ~0ULL matches no expected size, so a failed tmpfile shows up as a mismatch.
  if (out == nullptr)
    return ~0ULL;
  // Example: 1300 bytes fed in 512-byte blocks leave carved at 1536, so the file holds the 1300
  // data bytes followed by 236 zeros.
  bytes carved_bytes(data.begin(), data.begin() + std::min<size_t>(carved, data.size()));
  carved_bytes.resize(carved, 0);
  fwrite(carved_bytes.data(), 1, carved_bytes.size(), out);
  rec.handle = out;
  // The file check starts from everything carved and may shrink it; the tests read a result of 0
  // as a rejected file.
  rec.file_size = carved;
  rec.file_check(&rec);
  fclose(out);
  return rec.file_size;
}

// --- Refusal tables --------------------------------------------------------

struct mutation {
  size_t offset;
  unsigned char value;
};

// A good header, built fresh for each run, that must be accepted with the given extension, and
// single-byte changes to it that must each be refused.
struct refusal_row {
  const char *name;
  header_check fn;
  std::function<bytes()> good;
  const char *extension;
  std::vector<mutation> refused;
};

// Lets gtest print a row by its name rather than dumping its fields.
void PrintTo(const refusal_row &row, std::ostream *out) {
  *out << row.name;
}

// PE32+ header: e_lfanew is 0x80, the COFF header sits at 0x80, the optional header at 0x98 and
// the section table right behind it at 0x188; .text has 0x3000 raw bytes at 0x400, .data has
// 0x2600 at 0x3400. Characteristics come from the caller: 0x0102 is an executable image and 0x2102
// also sets the DLL flag.
bytes pe_header(unsigned characteristics) {
  bytes b(0x400, 0);
  put_text(b, 0, "MZ");
  put_le32(b, 0x3C, 0x80);
  put_text(b, 0x80, "PE");
  put_le16(b, 0x80 + 6, 2);      // sections
  put_le16(b, 0x80 + 20, 0xF0);  // PE32+ optional header
  put_le16(b, 0x80 + 22, characteristics);
  put_le16(b, 0x98, 0x20B);
  put_le32(b, 0x98 + 108, 16);  // data directories
  const size_t table = 0x98 + 0xF0;
  put_text(b, table, ".text");
  // Each 40-byte section header holds its raw size at +16 and its raw file offset at +20.
  put_le32(b, table + 16, 0x3000);
  put_le32(b, table + 20, 0x400);
  put_text(b, table + 40, ".data");
  put_le32(b, table + 40 + 16, 0x2600);
  put_le32(b, table + 40 + 20, 0x3400);
  return b;
}

// FAT16 boot sector: 512-byte sectors, 4 per cluster, one reserved sector, two FATs of 250
// sectors, 512 root entries, media F8 and 256000 sectors in the 32-bit total, so the volume is
// 256000 * 512 = 131072000 bytes.
bytes fat16_boot() {
  bytes b(512, 0);
  b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
  put_le16(b, 11, 512);
  b[13] = 4;
  put_le16(b, 14, 1);
  b[16] = 2;
  put_le16(b, 17, 512);
  b[21] = 0xF8;
  put_le16(b, 22, 250);
  put_le16(b, 24, 63);
  put_le16(b, 26, 255);
  put_le32(b, 32, 256000);
  put_text(b, 54, "FAT16   ");
  b[510] = 0x55, b[511] = 0xAA;
  return b;
}

// ext superblock at offset `at`: 65536 inodes, the given block count with half of it free, blocks
// of 1024 << log_block_size bytes, magic 0xEF53 at 56, and state and error fields set to 1. An
// `at` of 1024 is the primary position in an image; 0 gives a bare copy as the ext2sb check sees
// it.
bytes ext_superblock(unsigned log_block_size, unsigned blocks, size_t at) {
  bytes b(at + 1024, 0);
  put_le32(b, at + 0, 65536);
  put_le32(b, at + 4, blocks);
  put_le32(b, at + 12, blocks / 2);
  put_le32(b, at + 16, 60000);
  put_le32(b, at + 24, log_block_size);
  put_le16(b, at + 56, 0xEF53);
  put_le16(b, at + 58, 1);
  put_le16(b, at + 60, 1);
  return b;
}

// A DV frame is 120000 bytes for 525 lines and 144000 for 625; of the eight head bytes only the
// fourth differs, with its top bit set for 625 lines, and the rest of the frame is 0x80.
bytes dv_frame(bool lines_625) {
  bytes b(lines_625 ? 144000 : 120000, 0x80);
  const unsigned char head[] = {0x1F, 0x07, 0x00, static_cast<unsigned char>(lines_625 ? 0xBF : 0x3F),
                                0x68, 0x78, 0x78, 0x78};
  memcpy(b.data(), head, sizeof(head));
  return b;
}

// Each row's mutations are one byte each; the header for "e01" carries segment 12, so the
// extension it must get is "E12".
std::vector<refusal_row> refusal_rows() {
  return {
      {"dpx", header_check_dpx, [] { return make_dpx_le(4096); }, "dpx", {{0, 'Y'}, {9, '3'}, {12, 1}, {15, 1}}},
      {"ds2", header_check_ds2, [] { return make_dss(3, 600); }, "ds2", {{0, 2}, {3, '3'}}},
      {"dss", header_check_dss, [] { return make_dss(2, 1000); }, "dss", {{0, 3}, {1, 'D'}}},
      {"dsc", header_check_dsc, [] { return with_magic(588, text_bytes("MLT"), 1024); }, "dsc", {{589, 'l'}}},
      {"dump",
       header_check_dump,
       [] {
         // The dump magic sits at 24 in a zero-filled buffer; the first byte is 1, and the row
         // shows that 2 there is refused.
         bytes b = with_magic(24, {0x6B, 0xEA, 0x00, 0x00}, 64, 0);
         b[0] = 1;
         return b;
       },
       "dump",
       {{0, 2}, {24, 0x6D}, {27, 1}}},
      {"dv", header_check_dv, [] { return dv_frame(false); }, "dv", {{1, 0x17}, {5, 0x7A}, {6, 0x79}, {7, 0x00}}},
      {"dwg",
       header_check_dwg,
       [] { return text_bytes(std::string("AC1024") + std::string(5, '\0')); },
       "dwg",
       {{5, '5'}, {10, 1}}},
      {"dxf", header_check_dxf, [] { return make_dxf(); }, "dxf", {{3, ' '}, {4, 's'}}},
      {"e01",
       header_check_e01,
       [] {
         // The little-endian word at bytes 9-10 is the segment number, here 12.
         return with_magic(0, {'E', 'V', 'F', 9, 13, 10, 0xFF, 0, 1, 12, 0}, 100, 0);
       },
       "E12",
       {{3, 8}, {8, 0}}},
      {"ecryptfs",
       header_check_ecryptfs,
       [] { return make_ecryptfs(5000, 64); },
       "eCryptfs",
       {{1, 1}, {9, 0}, {15, 0}}},
      {"emf", header_check_emf, [] { return make_emf(); }, "emf", {{0, 2}, {40, 'E'}, {43, 'M'}}},
      {"evt", header_check_evt, [] { return make_evt(); }, "evt", {{0, 0x31}, {4, 'l'}}},
      {"exe",
       header_check_exe,
       [] { return pe_header(0x0102); },
       "exe",
       // No executable bit; a header offset past the buffer.
       {{0x80 + 22, 0x00}, {0x3F, 0x7F}}},
      {"exe_dll", header_check_exe, [] { return pe_header(0x2102); }, "dll", {{1, 'Y'}}},
      {"ext",
       header_check_ext,
       [] { return ext_superblock(2, 262144, 1024); },
       "ext",
       // Magic, free blocks above the count, log block size 3, a backup copy.
       {{1024 + 57, 0xEE}, {1024 + 15, 0x01}, {1024 + 24, 3}, {1024 + 90, 1}}},
      {"ext2sb", header_check_ext2sb, [] { return ext_superblock(0, 8192, 0); }, "", {{60, 4}, {58, 4}, {5, 0}}},
      {"fat",
       header_check_fat,
       fat16_boot,
       "fat",
       // Jump EB without 90, three FATs, 3 sectors per cluster, media F7,
       // sector size 256, root entries not a multiple of 16, FATs too short.
       {{2, 0x00}, {16, 3}, {13, 3}, {21, 0xF7}, {12, 1}, {17, 8}, {22, 10}, {511, 0xAB}}},
      {"fcs",
       header_check_fcs,
       [] { return make_fcs(2000); },
       "fcs",
       // Text begin past text end, data begin past data end, analysis
       // begin past analysis end.
       {{5, '1'}, {10 + 5, '9'}, {26 + 7, '1'}, {42 + 7, '1'}}},
      {"fdb",
       header_check_fdb,
       [] {
         // The fdb magic starts at offset 5; changing 0x5C to 0x5D must refuse it.
         return with_magic(5, {0x00, 0x00, 0x00, 0x5C, 0xA0, 0x83, 0x02}, 64);
       },
       "fdb",
       {{8, 0x5D}}},
      {"fits", header_check_fits, [] { return make_fits_8bit(100, 100); }, "fits", {{6, 'X'}, {8, ' '}}},
      {"flp", header_check_flp, [] { return make_flp(100); }, "flp", {{4, 7}}},
      {"flv",
       header_check_flv,
       [] { return bytes{'F', 'L', 'V', 1, 5, 0, 0, 0, 9}; },
       "flv",
       {{3, 2}, {4, 2}, {4, 0}, {4, 0x0D}}},
      {"fob",
       header_check_fob,
       [] { return text_bytes("Table 18 Customer\n{ Version List=NAVNL7.00; }\n"); },
       "fob",
       {{0, 't'}, {5, '_'}, {33, 'X'}}},
      {"fp5",
       header_check_fp5,
       [] { return bytes{0, 1, 0, 0, 0, 2, 0, 1, 0, 5, 0, 2, 0, 2, 0xC0, 0}; },
       "fp5",
       // The FileMaker 7 header differs from the sixteenth byte on.
       {{15, 'H'}}},
      {"fp7",
       header_check_fp7,
       [] { return bytes{0, 1, 0, 0, 0, 2, 0, 1, 0, 5, 0, 2, 0, 2, 0xC0, 'H', 'B', 'A', 'M', '7'}; },
       "fp7",
       {{15, 0}, {19, '5'}}},
      {"frm", header_check_frm, [] { return make_frm(); }, "frm", {{7, 'd'}}},
  };
}

class ExecRefusal : public ::testing::TestWithParam<refusal_row> {};

TEST_P(ExecRefusal, AcceptsTheGoodHeaderAndRefusesEachMutation) {
  const refusal_row &row = GetParam();
  const bytes good = row.good();
  // The good header must be accepted and name row.extension; for ext2sb that is the empty string.
  const checked ok = check(row.fn, good);
  ASSERT_EQ(ok.accepted, 1);
  ASSERT_NE(ok.found.extension, nullptr);
  EXPECT_STREQ(ok.found.extension, row.extension);
  for (const mutation &m : row.refused) {
    // Keeps every mutation inside the good bytes, so it changes the header rather than the zeros
    // behind it.
    ASSERT_LT(m.offset, good.size());
    const bytes w = window_of(patched(good, m.offset, {m.value}));
    // run_header_check also reports whether the output record was left as it was.
    const header_answer answer = run_header_check(row.fn, w.data(), kWindow);
    EXPECT_EQ(answer.result, 0) << "byte " << m.offset << " = " << int(m.value);
    // A refusal leaves the record untouched.
    EXPECT_TRUE(answer.untouched);
  }
  // Buffers shorter than every signature hold no header.
  for (u32 size = 0; size < 3; size++) {
    // The window still holds the good header, so refusing these short sizes depends on the size
    // argument alone.
    file_recovery none = {};
    file_recovery_reset(&none);
    file_recovery found = {};
    bytes w = window_of(good);
    EXPECT_EQ(row.fn(w.data(), size, 0, &none, &found), 0) << "buffer of " << size;
  }
}

// Tests are named after row.name, so names must be unique and valid gtest identifiers such as
// "exe_dll".
INSTANTIATE_TEST_SUITE_P(Kinds, ExecRefusal, ::testing::ValuesIn(refusal_rows()),
                         [](const ::testing::TestParamInfo<refusal_row> &info) {
                           return std::string(info.param.name);
                         });

// --- Sizes -------------------------------------------------------------------

TEST(ExecSizes, LittleAndBigEndianDpxOfAMillionBytesGetTheSameSize) {
  bytes le = make_dpx_le(1000000);
  bytes be = le;
  // The same file big-endian: magic "SDPX" and the size at 16 in big-endian order.
  put_text(be, 0, "SDPX");
  put_be32(be, 16, 1000000);
  EXPECT_EQ(check(header_check_dpx, le).found.calculated_file_size, 1000000U);
  EXPECT_EQ(check(header_check_dpx, be).found.calculated_file_size, 1000000U);
}

TEST(ExecSizes, PeSizeComesFromSectionsSymbolsAndCertificates) {
  // The last section ends at 0x3400 + 0x2600 = 0x5A00.
  bytes pe = pe_header(0x0102);
  EXPECT_EQ(check(header_check_exe, pe).found.calculated_file_size, 0x5A00U);
  // A raw size that is no multiple of 32 does not count.
  put_le32(pe, 0x98 + 0xF0 + 40 + 16, 0x2601);
  // With 0x2601 the .data section is ignored, so the size ends with .text at 0x400 + 0x3000 =
  // 0x3400.
  EXPECT_EQ(check(header_check_exe, pe).found.calculated_file_size, 0x3400U);
  // Attribute certificates lie behind the sections.
  pe = pe_header(0x0102);
  // Data directory entry 4 (8-byte entries from 0x98 + 112) points at the certificates: file
  // offset 0x5A00, length 0x1238, ending at 0x6C38.
  put_le32(pe, 0x98 + 112 + 4 * 8, 0x5A00);
  put_le32(pe, 0x98 + 112 + 4 * 8 + 4, 0x1238);
  EXPECT_EQ(check(header_check_exe, pe).found.calculated_file_size, 0x5A00U + 0x1238U);
  // Offsets whose sum passes 32 bits keep all their bits.
  pe = pe_header(0x0102);
  // 0xFFFFFFE0 raw bytes at 0x40000000 end at 0x13FFFFFE0; 32-bit arithmetic would wrap that to
  // 0x3FFFFFE0.
  put_le32(pe, 0x98 + 0xF0 + 40 + 16, 0xFFFFFFE0);
  put_le32(pe, 0x98 + 0xF0 + 40 + 20, 0x40000000);
  EXPECT_EQ(check(header_check_exe, pe).found.calculated_file_size, 0x40000000ULL + 0xFFFFFFE0ULL);
}

TEST(ExecSizes, PeStringTableBehindTheSymbolsIsKept) {
  bytes pe = pe_header(0x0102);
  // The COFF header points at 10 symbols of 18 bytes each at 0x5A00, so the header check sizes the
  // file to 0x5A00 + 180; the string table behind them is found only by the file check.
  put_le32(pe, 0x80 + 12, 0x5A00);  // symbol table
  put_le32(pe, 0x80 + 16, 10);
  const checked c = check(header_check_exe, pe);
  ASSERT_EQ(c.accepted, 1);
  EXPECT_EQ(c.found.calculated_file_size, 0x5A00U + 180);
  bytes file = pe;
  file.resize(0x5A00 + 180 + 0x40 + 2000, 0x77);
  put_le32(file, 0x5A00 + 180, 0x40);  // the string table's length
  // Fed in 64-byte blocks, the size ends with the 0x40-byte string table: 23220 + 64 = 23284.
  EXPECT_EQ(carve_through(c.found, file, 64), 0x5A00U + 180 + 0x40);
  // Cut short of the string table, the image is rejected.
  file.resize(0x5A00 + 180 + 8);
  EXPECT_EQ(carve_through(c.found, file, 64), 0U);
}

TEST(ExecSizes, ElfIsNoShorterThanItsHeaderTables) {
  // ELF64 little-endian: program headers from 64 with 9 of 56 bytes end at 568, section headers
  // from 0x3000 with 30 of 64 bytes end at 0x3780; the minimum is the later end.
  bytes elf(64, 0);
  put_text(elf, 0, "\x7f" "ELF");
  elf[4] = 2, elf[5] = 1;
  put_le32(elf, 32, 64);  // program headers: 9 of 56 bytes
  put_le16(elf, 54, 56);
  put_le16(elf, 56, 9);
  put_le32(elf, 40, 0x3000);  // section headers: 30 of 64 bytes
  put_le16(elf, 58, 64);
  put_le16(elf, 60, 30);
  EXPECT_EQ(check(header_check_elf, elf).found.min_filesize, 0x3000U + 30 * 64);
  bytes big = elf;  // the same, big-endian and 32-bit
  // ELF32 big-endian: section header offset at 32, entry size 40 at 46 and count 12 at 48, with no
  // program headers, so the minimum is 0x2000 + 480.
  big.assign(52, 0);
  put_text(big, 0, "\x7f" "ELF");
  big[4] = 1, big[5] = 2;
  put_be32(big, 32, 0x2000);
  big[46] = 0, big[47] = 40, big[48] = 0, big[49] = 12;
  EXPECT_EQ(check(header_check_elf, big).found.min_filesize, 0x2000U + 12 * 40);
  // An unknown class gives no minimum.
  elf[4] = 3;
  const checked c = check(header_check_elf, elf);
  EXPECT_EQ(c.accepted, 1);
  EXPECT_EQ(c.found.min_filesize, 0U);
}

TEST(ExecSizes, FatSixteenBootSectorSizesTheVolume) {
  const checked c = check(header_check_fat, fat16_boot());
  ASSERT_EQ(c.accepted, 1);
  EXPECT_EQ(c.found.calculated_file_size, 131072000ULL);
  // A boot sector found inside the volume being carved (a FAT32 backup)
  // belongs to it.
  in_progress volume(&file_kind_fat, 3072, 131072000ULL);
  EXPECT_EQ(check(header_check_fat, fat16_boot(), &volume.rec).accepted, 0);
  // Once the carved size has reached the calculated size, a boot sector starts a new file.
  in_progress done(&file_kind_fat, 131072000ULL, 131072000ULL);
  EXPECT_EQ(check(header_check_fat, fat16_boot(), &done.rec).accepted, 1);
}

TEST(ExecSizes, ExtSuperblockSizesTheImageOnce) {
  const bytes sb = ext_superblock(2, 262144, 1024);
  const checked c = check(header_check_ext, sb);
  ASSERT_EQ(c.accepted, 1);
  // 262144 blocks of 1024 << 2 = 4096 bytes make 1 GiB.
  EXPECT_EQ(c.found.calculated_file_size, 1073741824ULL);
  // A superblock giving the same size as the ext image being carved is refused; one giving another
  // size is accepted.
  in_progress same(&file_kind_ext, 65536, 1073741824ULL);
  EXPECT_EQ(check(header_check_ext, sb, &same.rec).accepted, 0);
  in_progress other(&file_kind_ext, 65536, 2048ULL);
  EXPECT_EQ(check(header_check_ext, sb, &other.rec).accepted, 1);
  // Largest block count and block size: the size needs 44 bits.
  EXPECT_EQ(check(header_check_ext, ext_superblock(2, 0xFFFFFFFFu, 1024)).found.calculated_file_size,
            0xFFFFFFFFULL * 4096);
  // The superblock copies inside an ext image being carved start nothing.
  const bytes copy = ext_superblock(0, 8192, 0);
  // Inside an ext image being carved the copy is refused; with no current file it is accepted.
  EXPECT_EQ(check(header_check_ext2sb, copy, &same.rec).accepted, 0);
  EXPECT_EQ(check(header_check_ext2sb, copy).accepted, 1);
}

TEST(ExecSizes, FcsSizeFromTheEndDataKeyword) {
  const checked c = check(header_check_fcs, make_fcs(120000));
  ASSERT_EQ(c.accepted, 1);
  // The hand-made file with $ENDDATA at 120000 is sized 120009, with a minimum of 58.
  EXPECT_EQ(c.found.calculated_file_size, 120009U);
  EXPECT_EQ(c.found.min_filesize, 58U);
  // Eight-character fields may start with spaces or zeros; a gap or a non-digit after the digits
  // gives 0.
  EXPECT_EQ(fcs_read_field(reinterpret_cast<const u8 *>("    1234")), 1234U);
  EXPECT_EQ(fcs_read_field(reinterpret_cast<const u8 *>("0000 123")), 123U);
  EXPECT_EQ(fcs_read_field(reinterpret_cast<const u8 *>("12 34   ")), 0U);
  EXPECT_EQ(fcs_read_field(reinterpret_cast<const u8 *>("   12x  ")), 0U);
  // Keyword values are read up to the delimiter and stop at a space after the digits; a non-digit,
  // or digits beyond 64 bits (23 nines here), give 0.
  EXPECT_EQ(fcs_read_keyword_value(reinterpret_cast<const u8 *>("  42/"), 5, '/'), 42U);
  EXPECT_EQ(fcs_read_keyword_value(reinterpret_cast<const u8 *>("42 7/"), 5, '/'), 42U);
  EXPECT_EQ(fcs_read_keyword_value(reinterpret_cast<const u8 *>("4a/"), 3, '/'), 0U);
  EXPECT_EQ(fcs_read_keyword_value(reinterpret_cast<const u8 *>("99999999999999999999999/"), 24, '/'), 0U);
}

TEST(ExecSizes, FitsSizeCountsBytesOfEachValue) {
  const checked c = check(header_check_fits, make_fits_8bit(100, 100));
  ASSERT_EQ(c.accepted, 1);
  // One 2880-byte header block, then 100 * 100 one-byte values = 10000 bytes rounded up to 11520,
  // four blocks.
  EXPECT_EQ(c.found.calculated_file_size, 2880U + 11520U);
  EXPECT_EQ(c.found.min_filesize, 2880U);
  bytes sixteen = make_fits_8bit(100, 100);
  put_text(sixteen, 80, "BITPIX  =                   16");
  // 16 bits: 20000 bytes rounded to 20160; BITPIX -64: 8 bytes a value, 80000 rounded to 80640,
  // i.e. 28 blocks.
  EXPECT_EQ(check(header_check_fits, sixteen).found.calculated_file_size, 2880U + 20000U + 160U);
  put_text(sixteen, 80, "BITPIX  =                  -64");
  EXPECT_EQ(check(header_check_fits, sixteen).found.calculated_file_size, 2880U + 80000U + 640U);
  // Axis lengths whose product passes 64 bits refuse the header.
  bytes huge = make_fits_8bit(100, 100);
  // Three axes of 99999999999 multiply to about 1e33, well past 2^64.
  put_text(huge, 3 * 80, "NAXIS1  = 99999999999");
  put_text(huge, 4 * 80, "NAXIS2  = 99999999999");
  put_text(huge, 5 * 80, "NAXIS3  = 99999999999");
  EXPECT_EQ(check(header_check_fits, huge).accepted, 0);
}

TEST(ExecSizes, EcryptfsIsKeptUpToOneMebibytePastItsPlainSize) {
  const checked c = check(header_check_ecryptfs, make_ecryptfs(5000, 64));
  ASSERT_EQ(c.accepted, 1);
  EXPECT_EQ(c.found.min_filesize, 5000U);
  file_recovery rec = c.found;
  const struct {
    u64 carved, kept;
  } cases[] = {{4999, 0}, {5000, 5000}, {900000, 900000}, {5000 + 1048576 + 1, 5000 + 1048576}};
  for (const auto &t : cases) {
    rec.file_size = t.carved;
    file_check_ecryptfs(&rec);
    EXPECT_EQ(rec.file_size, t.kept) << t.carved;
  }
  // A calculated size near the top of u64 would wrap if 1 MiB were added; the whole file must
  // stay.
  rec.calculated_file_size = ~0ULL - 10;
  rec.file_size = ~0ULL;
  file_check_ecryptfs(&rec);
  EXPECT_EQ(rec.file_size, ~0ULL);
}

TEST(ExecSizes, Fh5IsKeptUpToFourKibibytesPastItsSize) {
  const checked c = check(header_check_fh5, make_fh5(6000, 64));
  ASSERT_EQ(c.accepted, 1);
  file_recovery rec = c.found;
  // Below 6000 bytes is rejected; 20000 is cut to 6000 + 4096 = 10096.
  const struct { u64 carved, kept; } cases[] = {{5999, 0}, {6000, 6000}, {9000, 9000}, {20000, 10096}};
  for (const auto &t : cases) {
    rec.file_size = t.carved;
    file_check_fh5(&rec);
    EXPECT_EQ(rec.file_size, t.kept) << t.carved;
  }
}

TEST(ExecSizes, DvStreamEndsAfterItsLastFrame) {
  for (bool lines_625 : {false, true}) {
    SCOPED_TRACE(lines_625 ? "625 lines" : "525 lines");
    bytes stream;
    for (int i = 0; i < 3; i++) {
      const bytes frame = dv_frame(lines_625);
      stream.insert(stream.end(), frame.begin(), frame.end());
    }
    const u64 frames = stream.size();
    // 200000 bytes of 0x12, which form no frame, follow the three frames.
    stream.resize(stream.size() + 200000, 0x12);
    const checked c = check(header_check_dv, stream);
    ASSERT_EQ(c.accepted, 1);
    // The carve ends at 360000 bytes for 525 lines or 432000 for 625.
    EXPECT_EQ(carve_through(c.found, stream, 4096), frames);
    // A stream in progress is not cut at its next frame.
    in_progress current(&file_kind_dv, 120000, 0);
    EXPECT_EQ(check(header_check_dv, stream, &current.rec).accepted, 0);
  }
}

TEST(ExecSizes, EmfWalkStopsAtABadRecordAndTheFileIsCutThere) {
  bytes emf = make_emf();
  const checked c = check(header_check_emf, emf);
  ASSERT_EQ(c.accepted, 1);
  EXPECT_EQ(carve_through(c.found, emf), emf.size());
  // The second record begins at 108 and its size field at 112 becomes 6, so the walk stops and the
  // file is cut where that record begins.
  put_le32(emf, 112, 6);  // the second record's size
  emf.resize(4000, 0x5A);
  EXPECT_EQ(carve_through(c.found, emf), 108U);
}

TEST(ExecSizes, EventLogEndsAtTheFirstRecordWithoutAMarker) {
  bytes evt = make_evt();
  const u64 whole = evt.size();
  evt.resize(3000, 0);
  const checked c = check(header_check_evt, evt);
  ASSERT_EQ(c.accepted, 1);
  EXPECT_EQ(carve_through(c.found, evt), whole);
  // The bytes at 0x34 are changed, so the record at 0x30 is where the log ends.
  put_text(evt, 0x34, "LfLx");
  EXPECT_EQ(carve_through(c.found, evt), 0x30U);
}

TEST(ExecSizes, DxfEndsAfterTheEofLineEvenAcrossBlocks) {
  // Padding at 12 moves the EOF line; 509 to 511 spaces push it across the first 512-byte block
  // boundary.
  for (size_t pad : {0, 1, 2, 3, 509, 510, 511}) {
    bytes dxf = make_dxf();
    dxf.insert(dxf.begin() + 12, pad, ' ');
    const u64 whole = dxf.size();
    dxf.resize(whole + 1500, 'x');
    const checked c = check(header_check_dxf, dxf);
    ASSERT_EQ(c.accepted, 1);
    EXPECT_EQ(carve_through(c.found, dxf), whole) << pad;
  }
}

TEST(ExecSizes, E01SegmentNamesAndEnds) {
  const struct {
    unsigned segment;
    const char *extension;
  } names[] = {{1, "E01"}, {12, "E12"}, {99, "E99"}, {100, "F00"}, {2199, "Z99"}, {2200, "e01"}, {65535, "e01"}};
  for (const auto &n : names) {
    bytes b = with_magic(0, {'E', 'V', 'F', 9, 13, 10, 0xFF, 0, 1}, 64, 0);
    put_le16(b, 9, n.segment);
    EXPECT_STREQ(check(header_check_e01, b).found.extension, n.extension) << n.segment;
  }
  bytes segment = with_magic(0, {'E', 'V', 'F', 9, 13, 10, 0xFF, 0, 1, 1, 0}, 3000, 0x61);
  const checked c = check(header_check_e01, segment);
  // A segment with no closing section is rejected.
  EXPECT_EQ(carve_through(c.found, segment), 0U);
  for (const char *last : {"next", "done"}) {
    bytes with_end = segment;
    bytes descriptor(76, 0);
    put_text(descriptor, 0, last);
    // A 76-byte section named "next" or "done" at 2000 ends the segment right after it, at 2076
    // bytes.
    with_end.insert(with_end.begin() + 2000, descriptor.begin(), descriptor.end());
    EXPECT_EQ(carve_through(c.found, with_end), 2076U) << last;
  }
}

TEST(ExecSizes, FlvWithAudioVideoOrBoth) {
  for (unsigned char flags : {1, 4, 5})
    EXPECT_EQ(check(header_check_flv, {'F', 'L', 'V', 1, flags}).accepted, 1) << int(flags);
}

// --- Dates and names ---------------------------------------------------------

TEST(ExecDates, HeadersDateTheirFiles) {
  // The date that make_dss and make_fits_8bit write into their headers.
  const time_t expected = local_time(2012, 6, 13, 22, 12, 28);
  EXPECT_EQ(check(header_check_ds2, make_dss(3, 600)).found.time, expected);
  EXPECT_EQ(check(header_check_dss, make_dss(2, 1000)).found.time, expected);
  EXPECT_EQ(check(header_check_fits, make_fits_8bit(10, 10)).found.time, expected);
  bytes old = make_dss(2, 1000);
  // The twelve digits at 38 are year to second; year 99 is read as 1999.
  put_text(old, 38, "991231235959");
  EXPECT_EQ(check(header_check_dss, old).found.time, local_time(1999, 12, 31, 23, 59, 59));
  // A non-digit in the stamp gives a time of 0.
  put_text(old, 38, "99123123595x");
  EXPECT_EQ(check(header_check_dss, old).found.time, 0);
}

class ExecRename : public ::testing::Test {
 protected:
  ScratchDir dir_;
  bool exists(const std::string &name) {
    struct stat st;
    // A name counts as present when stat finds it in the scratch directory.
    return stat(dir_.file(name).c_str(), &st) == 0;
  }
};

TEST_F(ExecRename, PeTakesItsOriginalFileNameElseItsInternalName) {
  if (!have_mingw())
    GTEST_SKIP() << "the mingw-w64 binutils are not installed";
  ASSERT_TRUE(dir_.ok());
  // "a" carries an OriginalFilename; "b" has only an internal name.
  const bytes original = make_pe(dir_, "a", false, true);
  const bytes internal = make_pe(dir_, "b", false, true, true);
  ASSERT_FALSE(original.empty());
  ASSERT_FALSE(internal.empty());
  ASSERT_TRUE(write_file(dir_.file("f0000001.exe"), original));
  ASSERT_TRUE(write_file(dir_.file("f0000002.exe"), internal));
  const checked c = check(header_check_exe, original);
  ASSERT_EQ(c.found.rename, rename_exe);
  // rename_exe renames in place, putting the name from the version resource behind the carved
  // name, ahead of the extension.
  rename_exe(dir_.file("f0000001.exe").c_str());
  rename_exe(dir_.file("f0000002.exe").c_str());
  EXPECT_TRUE(exists("f0000001_setup.exe"));
  EXPECT_TRUE(exists("f0000002_inner.exe"));
  // A file without a version resource keeps its name.
  ASSERT_TRUE(write_file(dir_.file("f0000003.exe"), pe_header(0x0102)));
  rename_exe(dir_.file("f0000003.exe").c_str());
  EXPECT_TRUE(exists("f0000003.exe"));
}

TEST_F(ExecRename, ExsTakesTheInstrumentName) {
  ASSERT_TRUE(dir_.ok());
  // An exs header with the instrument name at offset 20.
  bytes b = with_magic(0, {0x01, 0x01, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00}, 600, 0);
  put_text(b, 20, "Grand Piano");
  ASSERT_TRUE(write_file(dir_.file("f0000004.bin"), b));
  ASSERT_EQ(check(header_check_exs, b).found.rename, rename_exs);
  rename_exs(dir_.file("f0000004.bin").c_str());
  // The space in the name becomes an underscore, and ".bin" is replaced by ".exs".
  EXPECT_TRUE(exists("f0000004_Grand_Piano.exs"));
}

}  // namespace
