// Header tables of the music and video kinds: rows of good headers with the
// patches each must refuse, and rows of signatures with the mutations each
// must answer (one generated test per row).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carver/formats/recognisers.h"
#include "byte_fields.h"
#include "header_tables.h"
#include "layout_samples.h"

using namespace byte_fields;
using namespace header_tables;
using namespace layout_samples;

namespace {

// EBML header data: version 1, then DocType "matroska".
const std::vector<u8> kEbmlMatroska = {0x1A, 0x45, 0xDF, 0xA3, 0x8F, 0x42, 0x86, 0x81, 0x01, 0x42, 0x82, 0x88,
                                       'm',  'a',  't',  'r',  'o',  's',  'k',  'a',  0x18, 0x53, 0x80, 0x67};

// The same EBML header as kEbmlMatroska with DocType "webm". The DocType is four bytes shorter, so
// the header size byte is 0x8B (11) rather than 0x8F (15), and the Segment ID 0x18 0x53 0x80 0x67
// starts at offset 16 instead of 20. This is why the webm row puts its two-byte size 0x50 0x00
// (0x1000) at offset 20 and expects 22 + 0x1000.
const std::vector<u8> kEbmlWebm = {0x1A, 0x45, 0xDF, 0xA3, 0x8B, 0x42, 0x86, 0x81, 0x01, 0x42, 0x82, 0x84,
                                   'w',  'e',  'b',  'm',  0x18, 0x53, 0x80, 0x67};

// Builds a wtv header: the 16 signature bytes, then a little-endian 32-bit value at offset 90.
// Writing at 90 grows the vector to 94 bytes.
std::vector<u8> wtv_head() {
  std::vector<u8> b = {0xB7, 0xD8, 0x00, 0x20, 0x37, 0x49, 0xDA, 0x11, 0xA6, 0x4E, 0x00, 0x07, 0xE9, 0x5E, 0xAD, 0x8D};
  // The wtv kind row expects this value divided by 16, so 0x12345 / 16 gives 0x1234. Its "buffer
  // ends before the size" case passes 93 bytes, which is one short of the field's end at 94.
  put(b, 90, le32(0x12345));
  return b;
}

}  // namespace

namespace header_tables {

// Each row lists byte patches that together make a header the check must accept, then the
// extension and size it should report, then patches that must each make it refuse. For "ra version
// 4", a be32 value of 1000 at offset 11 yields an expected size of 1040. For "mkv of unknown
// size", the all-0xFF eight-byte segment size gives no expected size.
const std::vector<header_row> &music_video_header_rows() {
  // The function-local static is built once, on the first call, and later calls share the same
  // vector.
  static const std::vector<header_row> rows = {
      {"logic", &file_kind_logic, header_check_logic,
       {{0, {0xAB, 0xC0, 0x47, 0x13, 0x05, 0x17, 0x00, 0x15, 0x00, 0x04, 0x00, 0x24}}}, "logic", 0, 0, {{11, {0x25}}}},
      {"lso", &file_kind_lso, header_check_lso,
       {{0, {0x13, 0x47, 0xC0, 0xAB, 0x17, 0x05, 0x15, 0x00, 0x03, 0x00, 0x24, 0x00, 0x24, 0x00}}}, "lso", 0, 0,
       {{13, {1}}}},
      {"mid", &file_kind_mid, header_check_mid, {{0, text("MThd")}, {4, be32(6)}}, "mid", 0, 21, {{3, text("D")}}},
      // Segment of 0x1000 bytes (8-byte size) starting at 20: its data at 32.
      {"mkv", &file_kind_mkv, header_check_mkv, {{0, kEbmlMatroska}, {24, {0x01, 0, 0, 0, 0, 0, 0x10, 0x00}}}, "mkv",
       32 + 0x1000, 0,
       {{3, {0xA4}}, {4, {0x00}}, {20, {0x19}}, {10, {0x83}}, {11, {0x90}}, {4, {0xFF}}, {24, {0x00}}}},
      {"mkv of unknown size", &file_kind_mkv, header_check_mkv,
       {{0, kEbmlMatroska}, {24, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}}, "mkv", 0, 0, {{23, {0x68}}}},
      {"webm", &file_kind_mkv, header_check_mkv, {{0, kEbmlWebm}, {20, {0x50, 0x00}}}, "webm", 22 + 0x1000, 0,
       {{11, {0x85}}}},
      {"ebml", &file_kind_mkv, header_check_mkv, {{0, kEbmlWebm}, {12, text("wxbm")}, {20, {0xC0}}}, "ebml", 21 + 0x40, 0,
       {{16, {0x1F}}}},
      {"mus", &file_kind_mus, header_check_mus, {{0, text("ENIGMA BINARY FILE")}}, "mus", 0, 18, {{17, text("f")}}},
      {"mxf", &file_kind_mxf, header_check_mxf, {{0, {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02}}},
       "mxf", 0, 0, {{10, {0x03}}}},
      {"ogg", &file_kind_ogg, header_check_ogg, {{0, text("OggS")}, {28, text("\x01vorbis")}}, "ogg", 0, 0,
       {{0, text("X")}, {3, text("s")}}},
      {"ogm", &file_kind_ogg, header_check_ogg, {{0, text("OggS")}, {28, text("\x80theora")}}, "ogm", 0, 0,
       {{2, text("h")}}},
      {"paf", &file_kind_paf, header_check_paf, {{0, text(std::string("500\0" "500\0PAF", 11))}}, "paf", 0, 0,
       {{10, text("G")}}},
      {"ptb", &file_kind_ptb, header_check_ptb, {{0, text("ptab")}, {4, le16(2)}}, "ptb", 0, 0,
       {{0, text("P")}, {4, le16(0)}, {4, le16(5)}}},
      {"ptf", &file_kind_ptf, header_check_ptf, {{0, text(std::string("\x03" "0010111100101011\0\x01", 19))}}, "ptf", 0,
       0, {{18, {2}}}},
      {"r3d", &file_kind_r3d, header_check_r3d,
       {{0, {0x00, 0x00, 0x01, 0x44, 'R', 'E', 'D', '1', 0x04, 0x03, 'R', '1', 0x00, 0x00, 0xBB, 0x80}}}, "r3d", 0, 0,
       {{15, {0x81}}}},
      {"ra version 3", &file_kind_ra, header_check_ra, {{0, {0x2E, 0x72, 0x61, 0xFD, 0x00, 0x03}}}, "ra", 0, 0,
       {{4, {1}}, {5, {2}}, {3, {0xFE}}}},
      {"ra version 4", &file_kind_ra, header_check_ra,
       {{0, {0x2E, 0x72, 0x61, 0xFD, 0x00, 0x04}}, {8, text("ra4")}, {11, be32(1000)}}, "ra", 1040, 0,
       {{10, text("5")}, {11, be32(0x80000000)}, {5, {5}}}},
  };
  // The returned reference stays valid for the rest of the run because it points at the static.
  return rows;
}

// Each row gives a signature, its extension and expected size, and mutations from sig_mutations.
// In most rows the second argument is the last index of the signature: 8 for the nine bytes of rm,
// 30 for the 31-character rns text. The extra entries name a patch offset and bytes with the
// extension and size then expected, or a nullptr extension for refusal. Some entries also give a
// buffer length, such as 8 for swf and 93 for wtv.
const std::vector<kind_row> &music_video_kind_rows() {
  // The swf signature is "FWS", version 5, a le32 size of 1000, then 0x78. Changing the first
  // bytes to "CWS" with version 6 must give "swc" at the same size.
  static const std::vector<kind_row> table = {
      {"rm", &file_kind_rm, header_check_rm, str(std::string(".RMF\0\0\0\x12\0", 9)), "rm", 0, sig_mutations(0, 8)},
      {"rns", &file_kind_rns, header_check_rns, str("Propellerheads Reason Song File"), "rns", 0, sig_mutations(0, 30)},
      {"ses", &file_kind_ses, header_check_ses, str("COOLNESS"), "ses", 0, sig_mutations(0, 7)},
      {"sib", &file_kind_sib, header_check_sib, str("\x0fSIBELIUS"), "sib", 0, sig_mutations(0, 8)},
      {"swf", &file_kind_swf, header_check_swf, cat(str("FWS\x05"), cat(le32(1000), {0x78, 0, 0, 0})), "swf", 1000,
       sig_mutations(0, 0,
                     {{"uncompressed version 20", 3, {20}, "swf", 1000},
                      {"uncompressed version 21", 3, {21}, nullptr},
                      {"uncompressed version 0", 3, {0}, nullptr},
                      {"compressed version 5", 0, str("CWS\x05"), nullptr},
                      {"compressed version 6", 0, str("CWS\x06"), "swc", 1000},
                      {"compressed, no deflate byte", 0, cat(str("CWS\x06"), cat(le32(1000), {0x79})), nullptr},
                      {"buffer of 8 bytes", 0, {}, nullptr, 0, 8}})},
      {"tivo", &file_kind_tivo, header_check_tivo, merge(str(std::string("TiVo\0\x04\0", 7)), text_at(28, "<?xml v")),
       "TiVo", 0, sig_mutations(0, 6, {{"no XML at 28", 29, {}, nullptr}})},
      {"veg", &file_kind_veg, header_check_veg, merge(str("riff"), at(16, le32(3000))), "veg", 3000,
       sig_mutations(0, 3, {{"buffer ends before the size", 0, {}, nullptr, 0, 19}})},
      {"wtv", &file_kind_wtv, header_check_wtv, wtv_head(), "wtv", 0x12345 / 16,
       sig_mutations(0, 15, {{"buffer ends before the size", 0, {}, nullptr, 0, 93}})},
      {"wv", &file_kind_wv, header_check_wv, merge(str("wvpk"), at(4, le32(1000))), "wv", 0,
       sig_mutations(0, 3, {{"not the first block", 16, le32(4410), nullptr}})},
      {"xm", &file_kind_xm, header_check_xm, str("Extended Module: "), "xm", 0, sig_mutations(0, 16), 365},
  };
  // The reference stays valid because it points at the static table.
  return table;
}

}  // namespace header_tables

namespace {

// Makes one KindRow test for each row of music_video_kind_rows, with each test named by
// kind_row_name.
INSTANTIATE_TEST_SUITE_P(MusicVideo, KindRow, testing::ValuesIn(music_video_kind_rows()), kind_row_name);

}  // namespace
