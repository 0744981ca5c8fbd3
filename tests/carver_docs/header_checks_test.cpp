// Header checks of the kinds "1cd" to "drw" on hand-made headers: one good
// header per check, the one-byte mutations each must refuse (a refusal
// leaves the found record untouched), the extension and size each good
// header gives, and the size rules' edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "carver/formats/recognisers.h"
#include "header_mutation.h"
#include "local_time.h"
#include "made_files.h"

namespace {

using docs_test::bytes;
using docs_test::put_be32;
using docs_test::put_le16;
using docs_test::put_le32;
using docs_test::put_le64;
using docs_test::text_bytes;

// Every good header is a zeroed window of this many bytes with its fields written at the start,
// and most direct calls below pass this length.
const u32 kWindow = 4096;

// The header at the start of a zeroed window of kWindow bytes.
bytes window(const bytes &head) {
  bytes w(kWindow, 0);
  // The copy is clipped to the window and the rest stays zero, so unset fields read as 0.
  memcpy(w.data(), head.data(), head.size() < w.size() ? head.size() : w.size());
  return w;
}

// Writes text at offset with no terminator and no bound check; callers keep it inside the buffer.
bytes with(bytes b, size_t at, const std::string &text) {
  memcpy(b.data() + at, text.data(), text.size());
  return b;
}

// One accepted header: the check to run, the window it gets, and the extension and calculated size
// the found record must carry.
struct good_header {
  const char *name;
  header_check_fn check;
  bytes head;
  const char *extension;
  u64 calculated_size;  // 0: no size rule
};

void PrintTo(const good_header &row, std::ostream *out) { *out << row.name; }

// The expected size is the data offset plus the data size, 32 + 3200 = 3232 for sun_audio. A data
// size of 0xFFFFFFFF gives no size, and 0x100 + 0xFFFFFF00 = 0x100000000 shows the sum is kept
// past 32 bits.
bytes au_head(u32 offset, u32 data_size) {
  bytes b = window(text_bytes(".snd"));
  put_be32(b, 4, offset);
  put_be32(b, 8, data_size);
  put_be32(b, 12, 3);
  put_be32(b, 20, 2);
  return b;
}

// The next-header offset and size go at 12 and 20. The expected size adds the 32-byte start
// header: 1000 + 100 + 32 = 1132.
bytes sevenzip_head(u64 next_offset, u64 next_size) {
  bytes b = window({'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4});
  put_le64(b, 12, next_offset);
  put_le64(b, 20, next_size);
  return b;
}

// Only the flags byte at 8 varies. With 0x40 the value at 20 becomes the calculated size
// (arj_secured gives 77777), while 0x10 gives none.
bytes arj_head(u8 flags) {
  bytes b = window({0x60, 0xEA, 0x29, 0x00, 0x22, 0x0B, 0x01, 0x02, flags, 0x00, 0x02});
  put_le32(b, 20, 77777);
  return b;
}

// The file size at 2 becomes the calculated size. The data offset at 10 must stay below it, and
// the byte at 14 must be a known DIB header size.
bytes bmp_head(u32 file_size, u32 data_offset, u8 dib) {
  bytes b = window({'B', 'M'});
  put_le32(b, 2, file_size);
  put_le32(b, 10, data_offset);
  b[14] = dib;
  return b;
}

// The major version is stored big-endian at bytes 6 and 7. The rows accept 45 and 100 and refuse
// 44 and 101, and clearing byte 9 leaves no constant pool.
bytes class_head(u16 major) {
  bytes b = window({0xCA, 0xFE, 0xBA, 0xBE, 0, 0, static_cast<u8>(major >> 8), static_cast<u8>(major), 0, 0x1D});
  return b;
}

// Year, month and day sit at bytes 1 to 3, with dbase_2000 using year 100. The refusals reject
// years 80 and 120, months 0 and 13, and days 0 and 32.
bytes dbf_head(u8 year, u8 month, u8 day) { return window({3, year, month, day, 9, 0, 0, 0, 0x41, 0}); }

// The value at 8 becomes the calculated size, 3102. Version 0x0103 at 24 is accepted and 0x0102
// refused.
bytes cab_head(u16 version) {
  bytes b = window(text_bytes("MSCF"));
  put_le32(b, 8, 3102);
  put_le16(b, 24, version);
  return b;
}

// The object count goes at 24, and the size of the first object, which starts at 30, goes at 46.
bytes asf_head(u32 objects, u64 first_object_size) {
  bytes b = window({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
  put_le32(b, 24, objects);
  put_le64(b, 30 + 16, first_object_size);
  return b;
}

// A header object of `size` bytes and then the File Properties object.
bytes asf_with_file_properties(u64 file_size) {
  // The first object starts at 30 and is 100 bytes long, so the next one begins at 30 + 100 = 130.
  // The File Properties GUID is placed there, with its object size at 146 and the file size at
  // 170.
  bytes b = asf_head(2, 100);
  const u8 guid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  memcpy(b.data() + 130, guid, 16);
  put_le64(b, 130 + 16, 104);
  put_le64(b, 130 + 40, file_size);
  return b;
}

// Several rows share a check that picks the extension from content, as a versus deb or the
// alphacam versions do. Sizes add header bytes to a stored length: aiff's 3246 + 8 = 3254, djvu's
// 41 + 12 = 53.
const good_header kGood[] = {
    {"onecd", header_check_1cd, [] { bytes b = window(text_bytes("1CDBMSV8\x08")); put_le32(b, 12, 3); return b; }(),
     "1cd", 3 * 4096},
    {"sevenzip", header_check_7z, sevenzip_head(1000, 100), "7z", 1132},
    {"db", header_check_db, window({0x19, 1, 0, 8, 2, 0x20}), "DB", 0},
    {"ar_archive", header_check_a, window(text_bytes("!<arch>\nlibfoo.o/ ")), "a", 0},
    {"debian_package", header_check_a, window(text_bytes("!<arch>\ndebian-binary")), "deb", 0},
    {"binary_plist", header_check_abcdp, window(text_bytes("bplist00\xD2\x01")), "abcdp", 0},
    {"access_ace", header_check_accdb, window(text_bytes(std::string("\0\1\0\0Standard ACE DB\0", 20))), "accdb", 0},
    {"access_jet", header_check_accdb, window(text_bytes(std::string("\0\1\0\0Standard Jet DB\0", 20))), "mdb", 0},
    {"ace", header_check_ace, window(text_bytes(std::string("\x12\x34\x1E\x00\x00\x00\x00**ACE**", 14))), "ace", 0},
    {"address_book", header_check_ab, [] { bytes b = window({'L', 'J', 0x1A, 0}); put_be32(b, 4, 200); return b; }(),
     "ab", 200},
    {"ahnenblatt", header_check_ahn, window(text_bytes(std::string("dbf\0\1\2\3\4AHNENBLATT", 18))), "ahn", 0},
    {"aiff", header_check_aif, [] { bytes b = window(text_bytes("FORM....AIFF")); put_be32(b, 4, 3246); return b; }(),
     "aif", 3254},
    {"aiff_c", header_check_aif, [] { bytes b = window(text_bytes("FORM....AIFC")); put_be32(b, 4, 10); return b; }(),
     "aif", 18},
    {"cubase", header_check_all, window({0, 0, 0, 0x48, 0, 0, 6, 4}), "all", 0},
    {"ableton", header_check_als, with(window({0xAB, 0x1E, 0x56, 0x78, 3}), 11, "\x0CLiveDocument"), "als", 0},
    {"alphacam", header_check_amd, window(text_bytes("Licom-APS File V1.20")), "amd", 0},
    {"alphacam_119", header_check_amd, window(text_bytes("Licom-APS File V1.19")), "atd", 0},
    {"alphacam_tool", header_check_amd_tool, window(text_bytes("Licom-APS Tool File V1.07")), "amt", 0},
    {"alphacam_tool_108", header_check_amd_tool, window(text_bytes("Licom-APS Tool File V1.08")), "att", 0},
    {"amr", header_check_amr, window(text_bytes("#!AMR\n")), "amr", 0},
    {"apa", header_check_apa, window(text_bytes("xxxxxxxxcom.apa.Document")), "apa", 0},
    {"monkeys_audio", header_check_ape, [] { bytes b = window(text_bytes("MAC ")); put_le16(b, 4, 3990); return b; }(),
     "ape", 0},
    {"apple_double", header_check_apple, window({0, 5, 0x16, 7, 0, 2, 0, 0}), "apple", 0},
    {"arj", header_check_arj, arj_head(0x10), "arj", 0},
    {"arj_secured", header_check_arj, arj_head(0x40), "arj", 77777},
    {"asf_other_guid", header_check_asf, window({0x30, 0x26, 0xB2, 0x75, 1, 2, 3}), "asf", 0},
    {"asf_first_object_empty", header_check_asf, asf_head(3, 0), "asf", 0},
    {"asf_file_properties", header_check_asf, asf_with_file_properties(6944), "asf", 6944},
    {"proe_assembly", header_check_asm, window(text_bytes("#UGC:2 ASSEMBLY 12")), "asm", 0},
    {"abs0lute", header_check_atd, window(text_bytes("ABS0LUTEDATABASE")), "atd", 0},
    {"sun_audio", header_check_au, au_head(32, 3200), "au", 3232},
    {"sun_audio_unknown_size", header_check_au, au_head(32, 0xFFFFFFFF), "au", 0},
    {"sun_audio_past_4_gib", header_check_au, au_head(0x100, 0xFFFFFF00), "au", 0x100000000ULL},
    {"bacula", header_check_bac, window({0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 'B', 'B', '0', '2'}), "bac", 0},
    {"bim", header_check_bim, with(window({0, 0x1F, 1, 0x34}), 4, "urn:schemas-professionalDisc"), "bim", 0},
    {"ms_backup", header_check_bkf, with(window(text_bytes("TAPE")), 4, "0123456789abcdef"), "bkf", 0},
    {"blender", header_check_blend, window(text_bytes("BLENDER_v279")), "blend", 12},
    {"bmp", header_check_bmp, bmp_head(300, 54, 40), "bmp", 300},
    {"bzip2", header_check_bz2, window(text_bytes("BZh91AY&SY")), "bz2", 0},
    {"cabinet", header_check_cab, cab_head(0x0103), "cab", 3102},
    {"core_audio", header_check_caf, window(text_bytes(std::string("caff\0\1\0\0desc", 12))), "caf", 8},
    {"casio_qv", header_check_cam, window({7, 0x20, 0x4D, 0x4D}), "cam", 0},
    {"catia", header_check_catdrawing, window(text_bytes(std::string("V5_CFV2\0\0", 9))), "catdrawing", 0},
    {"concept_cdt", header_check_cdt, window(text_bytes("\x01xxxxxxxxxxxCONCEPT")), "cdt", 0},
    {"concept_cdl", header_check_cdt, window(text_bytes("\xEExxxxxxxxxxxCONCEPT")), "cdl", 0},
    {"concept_cdd", header_check_cdt, window(text_bytes("\xEFxxxxxxxxxxxCONCEPT")), "cdd", 0},
    {"chm", header_check_chm,
     [] { bytes b = window({'I', 'T', 'S', 'F', 3, 0, 0, 0, 0x60, 0, 0, 0, 1, 0, 0, 0}); put_le32(b, 104, 10455); return b; }(),
     "chm", 10455},
    {"java_class_45", header_check_class, class_head(45), "class", 0},
    {"java_class_100", header_check_class, class_head(100), "class", 0},
    {"comic_life", header_check_comicdoc, window(text_bytes("fLmC0001")), "comicdoc", 0},
    {"szdd", header_check_cp, window({'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 0x41}), "cp_", 0},
    {"qcow", header_check_cow, window({'Q', 'F', 'I', 0xFB, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0x10, 0, 0}),
     "cow", 0},
    {"qcow2", header_check_cow, window({'Q', 'F', 'I', 0xFB, 0, 0, 0, 2}), "cow", 0},
    {"canon_crw_ii", header_check_crw, with(window(text_bytes("II")), 6, "HEAPCCDR"), "crw", 0},
    {"canon_crw_mm", header_check_crw, with(window(text_bytes("MM")), 6, "HEAPCCDR"), "crw", 0},
    {"canon_catalog", header_check_ctg, window(text_bytes("A:\\DCIM\\")), "ctg", 0},
    {"appleworks", header_check_cwk, window(text_bytes("\x06\x07\x01\x01" "BOBO")), "cwk", 0},
    {"diablo", header_check_d2s, [] { bytes b = window({0x55, 0xAA, 0x55, 0xAA, 0x60, 0, 0, 0}); put_le32(b, 8, 961); return b; }(),
     "d2s", 961},
    {"dar", header_check_dar, [] { bytes b = window({0, 0, 0, 0x7B}); b[14] = 'T'; b[15] = 'N'; return b; }(), "dar", 0},
    {"data_plain", header_check_dat, window({'0', '~', 0, 0, 0, 0, 0, 0}), "dat", 0},
    {"ie_history", header_check_dat_ie,
     [] { bytes b = window(text_bytes(std::string("Client UrlCache MMF Ver 5.2\0", 28))); put_le32(b, 28, 32768); return b; }(),
     "dat", 32768},
    {"glavna_knjiga", header_check_dat_nfpk, window(text_bytes("xxxxNFPKDDAT")), "dat", 0},
    {"dbase_2000", header_check_dbf, dbf_head(100, 6, 15), "dbf", 0},
    {"driftbox", header_check_dbn, window(text_bytes("File created on 1/1/2012\n[HEADER]\n")), "dbn", 0},
    {"didson", header_check_ddf, window(text_bytes("DDF\x03")), "ddf", 0},
    {"dalvik", header_check_dex, [] { bytes b = window(text_bytes(std::string("dex\n035\0", 8))); put_le32(b, 32, 2345); return b; }(),
     "dex", 2345},
    {"sunpci", header_check_diskimage, window(text_bytes("xxxxxxxxxxxxSPCI")), "diskimage", 0},
    {"djvu", header_check_djv, [] { bytes b = window(text_bytes("AT&TFORM")); put_be32(b, 8, 41); return b; }(), "djv", 53},
    {"oracle_dump", header_check_dmp, window(text_bytes(std::string("\3\0\1EXPORT:V", 11))), "dmp", 0},
    {"proe_drawing", header_check_drw, window(text_bytes("#UGC:2 DRAWING")), "drw", 0},
};

class GoodHeader : public ::testing::TestWithParam<good_header> {};

TEST_P(GoodHeader, IsAcceptedWithItsExtensionAndSize) {
  const good_header &row = GetParam();
  file_recovery current, found;
  memset(&current, 0, sizeof(current));
  file_recovery_reset(&current);
  // found is filled with 0x5A so a field the check fails to set shows as garbage. A null stats and
  // a file_size of 0 therefore prove the check reset the record.
  memset(&found, 0x5A, sizeof(found));
  ASSERT_EQ(row.check(row.head.data(), static_cast<u32>(row.head.size()), 0, &current, &found), 1);
  ASSERT_NE(found.extension, nullptr);
  EXPECT_STREQ(found.extension, row.extension);
  EXPECT_EQ(found.calculated_file_size, row.calculated_size);
  EXPECT_EQ(found.stats, nullptr);
  EXPECT_EQ(found.file_size, 0u);
}

TEST_P(GoodHeader, NeedsNoMoreThanItsHeader) {
  const good_header &row = GetParam();
  // The shortest window that accepts; one byte less must refuse without
  // reading past the window (the sanitizer watches the copy's end).
  u32 shortest = 0;
  // The loop stops at the first accepted length. Each copy is exactly size bytes, so a sanitizer
  // flags any read beyond it.
  for (u32 size = 1; size <= row.head.size() && shortest == 0; size++) {
    bytes copy(row.head.begin(), row.head.begin() + size);
    file_recovery current, found;
    memset(&current, 0, sizeof(current));
    file_recovery_reset(&current);
    if (row.check(copy.data(), size, 0, &current, &found) == 1) shortest = size;
  }
  ASSERT_NE(shortest, 0u);
  EXPECT_LE(shortest, 512u) << "a header check needs only its header";
}

INSTANTIATE_TEST_SUITE_P(Kinds, GoodHeader, ::testing::ValuesIn(kGood),
                         [](const ::testing::TestParamInfo<good_header> &info) {
                           return std::string(info.param.name);
                         });

// One refusal: the good row to start from, the byte offset to overwrite and the new value.
struct mutation {
  const char *good;  // name of the good header
  size_t offset;
  u8 value;
};

void PrintTo(const mutation &row, std::ostream *out) { *out << row.good << " @" << row.offset; }

// Each row changes a single byte of a good header, and kinds with several rows check separate
// rules. For example, bmp at 3 set to 0 turns the 300-byte file size (0x012C) into 0x2C = 44,
// below the data offset of 54.
const mutation kRefused[] = {
    {"onecd", 8, 0x09},
    {"sevenzip", 5, 0x1D},
    {"db", 5, 0x21},
    {"binary_plist", 9, 0x02},
    {"access_jet", 19, 'x'},
    {"ace", 4, 1},
    {"ace", 13, '-'},
    {"address_book", 2, 0x0B},
    {"address_book", 3, 1},
    {"ahnenblatt", 3, 1},
    {"aiff", 10, 'G'},
    {"aiff", 11, 'X'},
    {"ableton", 11, 0x0D},
    {"ableton", 23, 's'},
    {"monkeys_audio", 5, 0x0B},  // version 2950
    {"monkeys_audio", 5, 0x17},  // version 6038
    {"arj", 2, 0},               // basic header size 0
    {"arj", 3, 0x0B},            // basic header size above 2600
    {"arj", 6, 0x0C},            // minimum version above the version
    {"arj", 5, 0x0D},            // version 13
    {"arj", 8, 0x11},            // garbled
    {"arj", 10, 1},              // not a main header
    {"sun_audio", 15, 28},       // encoding 28
    {"sun_audio", 22, 1},        // 257 channels
    {"bacula", 15, '3'},
    {"ms_backup", 20, 1},
    {"ms_backup", 27, 1},
    {"ms_backup", 36, 1},
    {"ms_backup", 39, 1},
    {"blender", 7, '.'},
    {"bmp", 6, 1},    // reserved
    {"bmp", 14, 41},  // unknown DIB header size
    {"bmp", 15, 1},
    {"bmp", 17, 1},
    {"bmp", 3, 0},  // file size 44, below the data offset
    {"bzip2", 3, 0x2F},
    {"bzip2", 9, 'X'},
    {"cabinet", 24, 2},  // version 1.2
    {"core_audio", 11, 'd'},
    {"concept_cdt", 18, 'X'},
    {"java_class_45", 7, 44},
    {"java_class_100", 7, 101},
    {"java_class_45", 9, 0},  // no constant pool
    {"canon_crw_ii", 13, 'X'},
    {"canon_crw_ii", 1, 'M'},
    {"dar", 14, 'X'},
    {"dar", 15, 'T'},
    {"ie_history", 27, 1},
    {"dbase_2000", 1, 120},
    {"dbase_2000", 1, 80},
    {"dbase_2000", 2, 0},
    {"dbase_2000", 2, 13},
    {"dbase_2000", 3, 0},
    {"dbase_2000", 3, 32},
    {"dbase_2000", 12, 1},
    {"dbase_2000", 27, 1},
    {"dbase_2000", 30, 1},
    {"dbase_2000", 31, 1},
    {"driftbox", 28, 'X'},  // no "[HEADER]"
    {"dalvik", 7, '5'},
    {"qcow", 7, 3},
    {"oracle_dump", 10, 'X'},
};

// Linear search by name. It returns null for a name no good row has, which the test asserts
// against, so a misspelt row fails instead of being skipped.
const good_header *good_named(const char *name) {
  for (const good_header &row : kGood)
    if (strcmp(row.name, name) == 0) return &row;
  return nullptr;
}

class RefusedHeader : public ::testing::TestWithParam<mutation> {};

TEST_P(RefusedHeader, IsRefusedAndLeavesTheRecordUntouched) {
  const mutation &m = GetParam();
  const good_header *good = good_named(m.good);
  ASSERT_NE(good, nullptr);
  // The offset must fall inside the window, so no row can patch past the header it tests.
  ASSERT_LT(m.offset, good->head.size());
  // patched copies the good header with one byte replaced. run_header_check reports the answer and
  // whether the found record kept its prior contents.
  const bytes head = patched(good->head, m.offset, {m.value});
  const header_answer answer = run_header_check(good->check, head.data(), static_cast<u32>(head.size()));
  EXPECT_EQ(answer.result, 0);
  EXPECT_TRUE(answer.untouched) << "a refusal changed the found record";
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusedHeader, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<mutation> &info) {
                           // Names like bmp_at_3_0 keep rows with the same header and offset apart
                           // by their value.
                           return std::string(info.param.good) + "_at_" + std::to_string(info.param.offset) + "_" +
                                  std::to_string(info.param.value);
                         });

TEST(HeaderChecks, BmpDataOffsetMustLieBelowTheFileSize) {
  file_recovery current, found;
  memset(&current, 0, sizeof(current));
  file_recovery_reset(&current);
  // A data offset equal to the file size is refused and one byte more is accepted, so the offset
  // must be strictly below the size.
  EXPECT_EQ(header_check_bmp(bmp_head(54, 54, 40).data(), kWindow, 0, &current, &found), 0);
  EXPECT_EQ(header_check_bmp(bmp_head(55, 54, 40).data(), kWindow, 0, &current, &found), 1);
}

TEST(HeaderChecks, SevenZipSizesThatOverflowAreRefused) {
  // (2^64 - 1 - 40) + 20 + 32 wraps to 11, so the check must refuse rather than report a tiny
  // size.
  const bytes head = sevenzip_head(~0ULL - 40, 20);
  file_recovery current, found;
  memset(&current, 0, sizeof(current));
  file_recovery_reset(&current);
  EXPECT_EQ(header_check_7z(head.data(), kWindow, 0, &current, &found), 0);
}

TEST(HeaderChecks, SevenZipHasNoFixedCapBelowItsOwnSize) {
  // The archive's header bounds it; a fixed cap would cut and lose every
  // archive above it.
  EXPECT_EQ(file_kind_7z.max_filesize, FILE_KIND_DEFAULT_MAX_SIZE);
}

TEST(HeaderChecks, DidsonTimeTextDatesTheFile) {
  // Version byte 4 with the time text at 63 must give a file time equal to the local time
  // 2012-06-13 22:12:28.
  bytes head = window(text_bytes("DDF\x04"));
  const std::string when = "2012-06-13_221228";
  memcpy(head.data() + 63, when.data(), when.size());
  file_recovery current, found;
  memset(&current, 0, sizeof(current));
  file_recovery_reset(&current);
  ASSERT_EQ(header_check_ddf(head.data(), kWindow, 0, &current, &found), 1);
  EXPECT_EQ(found.time, local_time(2012, 6, 13, 22, 12, 28));

  // Byte 67 is the first dash of the time text. Spoiling it keeps the header accepted but leaves
  // the time at 0.
  head[67] = 'x';
  ASSERT_EQ(header_check_ddf(head.data(), kWindow, 0, &current, &found), 1);
  EXPECT_EQ(found.time, 0);
}

TEST(HeaderChecks, AsfFilePropertiesAreFoundOnlyInsideTheWindow) {
  const bytes head = asf_with_file_properties(6944);
  file_recovery current, found;
  memset(&current, 0, sizeof(current));
  file_recovery_reset(&current);
  // The File Properties object at 130 needs 56 bytes inside the window.
  ASSERT_EQ(header_check_asf(head.data(), 130 + 57, 0, &current, &found), 1);
  EXPECT_EQ(found.calculated_file_size, 6944u);
  // With one byte less the object no longer fits, so the header is still accepted, only without a
  // size.
  ASSERT_EQ(header_check_asf(head.data(), 130 + 56, 0, &current, &found), 1);
  EXPECT_EQ(found.calculated_file_size, 0u);
}

}  // namespace
