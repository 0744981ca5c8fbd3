// Header tables of the document kinds: rows of good headers with the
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



}  // namespace

namespace header_tables {

// The ps and eps rows share one kind and one check and differ only in their text, so the extension
// comes from the content; qxd and qxp work the same way. The one row takes its expected size,
// 5000, from the le32 at 196, and a value of 0x80000000 there is refused. In the mcd row, a
// nonzero byte at offset 0 or 1, before the text at 14, is refused.
const std::vector<header_row> &documents_header_rows() {
  static const std::vector<header_row> rows = {
      {"mcd", &file_kind_mcd, header_check_mcd, {{14, text("VectorWorks")}}, "mcd", 0, 0,
       {{0, {1}}, {1, {1}}, {24, text("S")}}},
      {"njx", &file_kind_njx, header_check_njx, {{0, text("\x04Nj\x0f\x01\x02NJStar")}}, "njx", 0, 0,
       {{1, text("n")}, {6, text("n")}, {11, text("R")}}},
      {"one", &file_kind_one, header_check_one,
       {{0, {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D, 0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3}},
        {196, le32(5000)}},
       "one", 5000, 200, {{15, {0xD4}}, {196, le32(0x80000000)}}},
      {"ps", &file_kind_ps, header_check_ps, {{0, text("%!PS-Adobe-3.0\n%%Title: x\n")}}, "ps", 0, 0,
       {{1, text("?")}, {10, text("_")}}},
      {"eps", &file_kind_ps, header_check_ps, {{0, text("%!PS-Adobe-3.0 EPSF-3.0\n")}}, "eps", 0, 0,
       {{0, text("!")}}},
      {"pzh", &file_kind_pzh, header_check_pzh, {{2500, {0x00, 0x00, 0x01, 0x38, 0x2E, 0x30, 0x00, 0x02, 0x05, 0x03}}},
       "pzh", 0, 0, {{2509, {0x04}}}},
      {"qxd", &file_kind_qxd, header_check_qxd, {{0, text("XPR3")}}, "qxd", 0, 0, {{3, text("4")}}},
      {"qxp", &file_kind_qxd, header_check_qxd, {{2, text("MMXPR3")}}, "qxp", 0, 0, {{2, text("MI")}}},
  };
  return rows;
}

// In the ttf row the 10-table directory ends at 12 + 10 × 16 = 172 bytes. With 172 bytes the size
// 1004 is found; with 171 the font is accepted but gets no size; 11 bytes cut into the search
// fields and are refused. The refused values 2, 64 and 31 each differ from what 10 tables give
// under the TrueType rules (selector 3, search range 128, range shift 32). The wpd size, 5000, is
// the le32 at 20, so a 23-byte buffer ending inside it is refused.
const std::vector<kind_row> &documents_kind_rows() {
  static const std::vector<kind_row> table = {
      {"skd", &file_kind_skd, header_check_skd, str("AutoSketch drawing database\r\n"), "skd", 0,
       sig_mutations(0, 28)},
      {"ttf", &file_kind_ttf, header_check_ttf, ttf(10, 1001), "ttf", 1004,
       sig_mutations(0, 4,
                     {{"selector 2", 8, be16(2), nullptr},
                      {"search range 64", 6, be16(64), nullptr},
                      {"range shift 31", 10, be16(31), nullptr},
                      {"last table ends on a multiple of 4", 12 + 9 * 16 + 8, be32(1004 - 20), "ttf", 1004},
                      {"directory past the buffer", 0, {}, "ttf", 0, 171},
                      {"directory just inside the buffer", 0, {}, "ttf", 1004, 172},
                      {"buffer ends inside the search fields", 0, {}, nullptr, 0, 11}})},
      {"wks", &file_kind_wks, header_check_wks, {0x00, 0x00, 0x02, 0x00, 0x04, 0x04, 0x06, 0x00, 0x08, 0x00}, "wks", 0,
       sig_mutations(2, 9)},
      {"wpb", &file_kind_wpb, header_check_wpb, str(std::string("WPB2\0\0\0\0", 8)), "wpb", 0, sig_mutations(0, 7)},
      {"wpd", &file_kind_wpd, header_check_wpd, merge(str("\xffWPC"), merge(at(16, {5}), at(20, le32(5000)))), "wpd",
       5000,
       sig_mutations(0, 3,
                     {{"product type 4", 16, {4}, nullptr},
                      {"file type 1", 17, {1}, nullptr},
                      {"buffer ends before the size", 0, {}, nullptr, 0, 23}}),
       24},
  };
  return table;
}

}  // namespace header_tables

namespace {

// The prefix Documents keeps these tests apart from the other families' instantiations of the same
// KindRow fixture.
INSTANTIATE_TEST_SUITE_P(Documents, KindRow, testing::ValuesIn(documents_kind_rows()), kind_row_name);

}  // namespace
