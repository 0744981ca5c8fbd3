// Header tables of the image kinds: rows of good headers with the
// patches each must refuse, and rows of signatures with the mutations each
// must answer (one generated test per row).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carver/formats/recognisers.h"
#include "carver/formats/tif.h"
#include "byte_fields.h"
#include "header_tables.h"
#include "layout_samples.h"

using namespace byte_fields;
using namespace header_tables;
using namespace layout_samples;

namespace {

// The signature shared by both psp rows. It is built with an explicit length of 32 so that its
// embedded zero bytes are kept rather than ending the string.
const std::vector<u8> kPsp = text(std::string("Paint Shop Pro Image File\n\x1A\0\0\0\0\0", 32));

}  // namespace

namespace header_tables {

// The mrw row's expected 408 is the 300 data bytes plus 108, which is the be32 100 at offset 4
// plus 8. For pct, the minimum size 0x1234 is the be16 at 512. The psf row's 1272 is its be32 1000
// at 28 plus 272. Only the version 5 psp header gets a size, 36; version 3 is accepted with none.
const std::vector<header_row> &images_header_rows() {
  // In the pcx row the end coordinates 63 and 47 give a 64 × 48 picture, so a start coordinate of
  // 64 or 48, or a line length of 63 or 0 at offset 64, is refused. So is a 1 written alone at 62,
  // 72, 73, 126 or 127, or a changed marker, version or encoding byte.
  static const std::vector<header_row> rows = {
      // 10 x 20 pixels of 12 bits: 300 bytes of image data.
      {"mrw", &file_kind_mrw, header_check_mrw,
       {{0, text(std::string("\0MRM", 4))}, {4, be32(100)}, {8, text(std::string("\0PRD", 4))}, {24, be16(10)},
        {26, be16(20)}, {32, {12}}},
       "mrw", 408, 0, {{1, text("m")}, {11, text("E")}}},
      {"oci", &file_kind_oci, header_check_oci, {{0, text("OPIM0")}}, "oci", 0, 0, {{4, text("1")}}},
      {"orf", &file_kind_orf, header_check_orf, {{0, text("IIRS")}}, "orf", 0, 0, {{3, text("T")}}},
      {"orf IIRO", &file_kind_orf, header_check_orf, {{0, text("IIRO")}}, "orf", 0, 0, {{2, text("r")}}},
      // Frame and source rectangle of 100 x 200 at the origin.
      {"pct", &file_kind_pct, header_check_pct,
       {{512, be16(0x1234)}, {518, be16(100)}, {520, be16(200)}, {522, {0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00}},
        {544, be16(100)}, {546, be16(200)}},
       "pct", 0, 0x1234,
       {{523, {0x12}}, {514, be16(1)}, {516, be16(1)}, {542, be16(1)}, {540, be16(150)}}},
      {"pcx", &file_kind_pcx, header_check_pcx,
       {{0, {0x0A, 5, 1, 8}}, {8, le16(63)}, {10, le16(47)}, {64, le16(64)}}, "pcx", 0, 0,
       {{0, {0x0B}},
        {1, {1}},
        {1, {6}},
        {2, {2}},
        {3, {2}},
        {62, {1}},
        {4, le16(64)},
        {6, le16(48)},
        {64, le16(63)},
        {64, le16(0)},
        {72, {1}},
        {73, {1}},
        {126, {1}},
        {127, {1}}}},
      {"pds", &file_kind_pds, header_check_pds,
       {{0, {0x0C, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 4}}, {17, text("[HEADER]")}}, "pds", 0, 0,
       {{18, text("h")}}},
      {"ppm", &file_kind_pnm, header_check_pnm, {{0, text("P6\n# x\n")}}, "ppm", 0, 0,
       {{1, text("7")}, {3, text("%")}, {4, text("x")}}},
      {"pbm", &file_kind_pnm, header_check_pnm, {{0, text("P1\n# x\n")}}, "pbm", 0, 0, {{1, text("0")}}},
      {"pgm", &file_kind_pnm, header_check_pnm, {{0, text("P5\n# x\n")}}, "pgm", 0, 0, {{2, text("\r")}}},
      {"psf", &file_kind_psf, header_check_psf, {{12, text("PSD5RDOC")}, {28, be32(1000)}}, "psf", 1272, 0,
       {{19, text("c")}}},
      {"psp", &file_kind_psp, header_check_psp, {{0, kPsp}, {32, le16(5)}}, "psp", 36, 0,
       {{0, text("p")}, {25, {0x0D}}, {31, {1}}}},
      {"psp version 3", &file_kind_psp, header_check_psp, {{0, kPsp}, {32, le16(3)}}, "psp", 0, 0, {{26, {0}}}},
      {"qkt", &file_kind_qkt, header_check_qkt, {{0, text(std::string("qktk\0\0\0\x08", 8))}}, "qkt", 0, 0,
       {{7, {9}}}},
      {"raf", &file_kind_raf, header_check_raf, {{0, text("FUJIFILMCCD-RAW ")}}, "raf", 0, 0, {{15, text("_")}}},
      {"raw", &file_kind_raw, header_check_raw, {{25, text("ARECOYK")}}, "raw", 0, 0, {{31, text("k")}}},
      {"rdc", &file_kind_rdc, header_check_rdc, {{0, text("DSC-Image")}}, "rdc", 0, 0, {{3, text("_")}}},
  };
  return rows;
}

// The spe row's good size is 524288 + 4100: 2 bytes for each of 512 × 512 pixels plus 4100.
// Writing data type 1 at 108 makes that 4 bytes each, 1048576 + 4100. Setting the le16 at 4098 to
// 0x5554 instead of 0x5555 is refused, as is a frame count of 0xFFFFFFFF at 1446, read as
// negative. A 4099-byte buffer, one short of the 4100 minimum, is also refused.
const std::vector<kind_row> &images_kind_rows() {
  // In the x3f row the rotation at 36 is accepted at 0, 90 and 270 but refused at 45. A 39-byte
  // buffer ends inside that four-byte field and is refused. In the wmf row, either of two other
  // starts is also accepted as wmf, with no size. The mikron row gets the extension "SIT".
  static const std::vector<kind_row> table = {
      {"rw2", &file_kind_rw2, header_check_rw2, {'I', 'I', 'U', 0, 8, 0, 0, 0}, "rw2", 0, sig_mutations(0, 3)},
      {"mikron", &file_kind_mikron, header_check_mikron, str("7100 3.3D 7100"), "SIT", 0, sig_mutations(0, 13)},
      {"spe", &file_kind_spe, header_check_spe, spe(512, 512, 1, 3), "spe", 524288 + 4100,
       sig_mutations(2996, 2999,
                     {{"no 0x5555 at 4098", 4098, le16(0x5554), nullptr},
                      {"data type 1", 108, le16(1), "spe", 1048576 + 4100},
                      {"negative frame count", 1446, le32(0xFFFFFFFF), nullptr},
                      {"buffer ends before 4100", 0, {}, nullptr, 0, 4099}}),
       4100},
      {"wdp", &file_kind_wdp, header_check_wdp, {'I', 'I', 0xBC, 0x01, 8, 0, 0, 0}, "wdp", 0, sig_mutations(0, 3)},
      {"wmf", &file_kind_wmf, header_check_wmf, {0xD7, 0xCD, 0xC6, 0x9A, 0x00, 0x00}, "wmf", 0,
       sig_mutations(0, 5,
                     {{"EMF marker", 0, str(std::string(" EMF\0\0", 6)), "wmf", 0},
                      {"plain metafile", 0, {0x01, 0x00, 0x09, 0x00, 0x00, 0x03}, "wmf", 0}})},
      {"x3f", &file_kind_x3f, header_check_x3f, merge(str("FOVb"), at(36, le32(90))), "x3f", 0,
       sig_mutations(0, 3,
                     {{"rotation 0", 36, le32(0), "x3f", 0},
                      {"rotation 270", 36, le32(270), "x3f", 0},
                      {"rotation 45", 36, le32(45), nullptr},
                      {"buffer ends before the rotation", 0, {}, nullptr, 0, 39}})},
      {"xcf", &file_kind_xcf, header_check_xcf, str("gimp xcf file"), "xcf", 0,
       sig_mutations(0, 12, {{"numbered version", 9, str("v011"), "xcf", 0}})},
      {"xv", &file_kind_xv, header_check_xv, str("P7 332\n#XVVERSION"), "xv", 0, sig_mutations(0, 6)},
  };
  return table;
}

}  // namespace header_tables

namespace {

// One generated test per image row, named by its key under the Images prefix.
INSTANTIATE_TEST_SUITE_P(Images, KindRow, testing::ValuesIn(images_kind_rows()), kind_row_name);

}  // namespace
