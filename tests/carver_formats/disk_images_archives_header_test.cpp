// Header tables of the disk image and archive kinds: rows of good headers with the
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

// Builds a header over zero bytes: the text line at 0, a four-byte signature at 64, and
// little-endian fields at 68, 72, 76, 344, 376 and 384. Only the image type at 76 and the block
// count at 384 come from the arguments.
std::vector<u8> vdi_head(u32 type, u32 blocks) {
  std::vector<u8> b;
  put_text(b, 0, "<<< Oracle VM VirtualBox Disk Image >>>\n");
  put(b, 64, {0x7F, 0x10, 0xDA, 0xBE});
  put(b, 68, le32(0x00010001));
  put(b, 72, le32(400));
  put(b, 76, le32(type));
  put(b, 344, le32(1024));
  put(b, 376, le32(1048576));
  put(b, 384, le32(blocks));
  return b;
}

}  // namespace

namespace header_tables {

// Built once, on the first call, as a function-local static, so the returned reference stays
// valid. In the par2 row a space at offset 4 replaces the zero byte inside the signature and must
// be refused. Only the rar row carries a minimum file size, 70.
const std::vector<header_row> &disk_images_archives_header_rows() {
  static const std::vector<header_row> rows = {
      {"lzo", &file_kind_lzo, header_check_lzo, {{0, {0x89, 0x4C, 0x5A, 0x4F, 0x00, 0x0D, 0x0A, 0x1A, 0x0A}}}, "lzo",
       0, 0, {{8, {0x0B}}}},
      {"nds", &file_kind_nds, header_check_nds, {{192, {0x24, 0xFF, 0xAE, 0x51, 0x69, 0x9A}}}, "nds", 0, 0,
       {{197, {0x9B}}}},
      {"par2", &file_kind_par2, header_check_par2, {{0, text(std::string("PAR2\0PKT", 8))}}, "par2", 0, 0,
       {{4, text(" ")}}},
      {"rar", &file_kind_rar, header_check_rar, {{0, text(std::string("Rar!\x1A\x07\0\xCF\x90\x73\0\0", 12))}}, "rar",
       0, 70, {{6, {1}}}},
  };
  return rows;
}

// The vdi row's expected size is 1024 + 2 × 1048576 = 2098176: the value at 344 plus the block
// count at 384 times the value at 376. The 8 GiB mutation follows the same sum with 8192 blocks. A
// 387-byte buffer stops one byte short of the block count's four bytes at 384, so that header is
// refused. In the tib row, the second signature written over the start is still accepted as tib,
// with no size.
const std::vector<kind_row> &disk_images_archives_kind_rows() {
  static const std::vector<kind_row> table = {
      {"rpm", &file_kind_rpm, header_check_rpm, {0xED, 0xAB, 0xEE, 0xDB, 0x03, 0x00}, "rpm", 0,
       sig_mutations(0, 4, {{"major version 4", 4, {0x04}, nullptr}}), 128},
      {"spf", &file_kind_spf, header_check_spf, str(std::string("SPFI\0\x02\0\0A\0\0\0", 12)), "spf", 0,
       sig_mutations(0, 11)},
      {"sit", &file_kind_sit, header_check_sit, str("StuffIt (c)1997"), "sit", 0, sig_mutations(0, 6)},
      {"tib", &file_kind_tib, header_check_tib, {0xB4, 0x6E, 0x68, 0x44}, "tib", 0,
       sig_mutations(0, 3, {{"second signature", 0, {0xCE, 0x24, 0xB9, 0xA2, 0x20, 0, 0}, "tib", 0}})},
      {"vault", &file_kind_vault, header_check_vault, str(std::string("SafeBootEncVol1\0\x01\x01", 18)), "vault", 0,
       sig_mutations(0, 17)},
      {"vdi", &file_kind_vdi, header_check_vdi, vdi_head(2, 2), "vdi", 1024 + 2 * 1048576,
       sig_mutations(64, 67,
                     {{"version 1.0", 68, le32(0x00010000), nullptr},
                      {"dynamic image", 76, le32(1), "vdi", 0},
                      {"fixed image of 8 GiB", 384, le32(8192), "vdi", 1024 + 8192ULL * 1048576},
                      {"buffer ends before the block count", 0, {}, nullptr, 0, 387}})},
      {"vmdk", &file_kind_vmdk, header_check_vmdk, str("KDMV"), "vmdk", 0,
       sig_mutations(0, 3, {{"old format", 0, str("COWD"), "vmdk", 0}})},
  };
  return table;
}

}  // namespace header_tables

namespace {

// Each row becomes one test named by its key through kind_row_name, so the keys in this table must
// stay distinct.
INSTANTIATE_TEST_SUITE_P(DiskImagesArchives, KindRow, testing::ValuesIn(disk_images_archives_kind_rows()),
                         kind_row_name);

}  // namespace
