// Header tables of the application data kinds: rows of good headers with the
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

// The lnk row lays these 20 bytes at offset 0; changing the last of them (offset 19) to 0x47 must
// make the header check refuse.
const std::vector<u8> kLnkMagic = {0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

// Shared by the ldf and mdf rows, which differ at byte 22 (0x02 for ldf, 0x01 for mdf); each row
// lists the other's value there among the patches it must refuse.
const std::vector<u8> kSqlPage = {0x01, 0x0F, 0x00, 0x00};

// The pfx row expects a calculated size of 0x504: bytes 2..3 read 0x0500 big-endian, and the four
// bytes up to that point add 4.
const std::vector<u8> kPfx = {0x30, 0x82, 0x05, 0x00, 0x02, 0x01, 0x03, 0x30, 0x82, 0x04, 0xC6,
                              0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

// The qbb row places these bytes at 0 and le32(2000) at 55, and the expected size of 2000 is that
// field; changing byte 9 from 0x00 to 0x01 must be refused.
const std::vector<u8> kQbb = {0x45, 0x86, 0x00, 0x00, 0x06, 0x00, 0x02, 0x00, 0x01, 0x00};

// Builds a 44-byte zone header: the magic, zeros up to offset 20, then 24 bytes of 0x01. Offset 4
// stays zero; the tz kind row accepts '2' there but refuses '3'.
std::vector<u8> tz_head(const std::string &magic) {
  std::vector<u8> b = str(magic);
  b.resize(20, 0);
  // Growing from 20 to 44 fills only the new bytes, so the run of 0x01 never overwrites the magic
  // or the zeros after it.
  b.resize(44, 1);
  return b;
}

}  // namespace

namespace header_tables {

// Each row gives a name, the kind, its header check, the patches that build a good header, the
// extension and calculated size the check must report, and finally patches each of which must make
// the check refuse. The function-local static is built on the first call, and every call returns
// the same vector.
const std::vector<header_row> &app_data_header_rows() {
  // Calculated sizes follow from declared fields: lxo and mb read be32(100) at 4 and expect 108,
  // myo reads le32(1000) at 0 and expects 1001, and dbx takes 3000 from 124. The ANSI pst row (14
  // at offset 10) takes 5000 from 168, while the Unicode row (23) joins le32(7000) at 184 with
  // le32(1) at 188 into 0x100001B58.
  static const std::vector<header_row> rows = {
      {"kdb", &file_kind_kdb, header_check_kdb, {{0, {0x03, 0xD9, 0xA2, 0x9A, 0x65, 0xFB, 0x4B, 0xB5}}}, "kdb", 0, 124,
       {{7, {0xB6}}}},
      {"ldf", &file_kind_ldf, header_check_ldf, {{0, kSqlPage}, {22, {0x02}}, {24, {0x63}}}, "ldf", 0, 0,
       {{0, {0x02}}, {8, {1}}, {21, {1}}, {22, {0x01}}, {23, {1}}, {24, {0x64}}, {25, {1}}, {27, {1}}}},
      // Item list of 10 bytes, location of 20, a Unicode description of 3
      // characters, then an extra block of 4 zero bytes: 76 + 12 + 20 + 8 + 4.
      {"lnk", &file_kind_lnk, header_check_lnk,
       {{0, kLnkMagic}, {20, le32(0x01 | 0x02 | 0x04 | 0x80)}, {76, le16(10)}, {88, le32(20)}, {108, le16(3)}},
       "lnk", 120, 0,
       {{19, {0x47}}, {66, {1}}, {75, {1}}, {76, le16(0xFFFF)}, {88, le32(0xFFFFFFF0)}, {108, le16(0x7FFF)}}},
      {"lxo", &file_kind_lxo, header_check_lxo, {{0, text("FORM")}, {4, be32(100)}, {8, text("LXOB")}}, "lxo", 108, 0,
       {{0, text("FORN")}, {8, text("AIF")}, {4, be32(0x80000000)}}},
      {"lxo as lwo", &file_kind_lxo, header_check_lxo, {{0, text("FORM")}, {4, be32(100)}, {8, text("LWO2")}}, "lwo",
       108, 0, {{10, text("P")}}},
      {"mat", &file_kind_mat, header_check_mat, {{0, text("MATLAB 5.0 MAT-file")}, {124, {0x00, 0x01, 'I', 'M'}}},
       "mat", 0, 0, {{6, text("_")}, {124, {0x00, 0x02}}, {126, text("MI")}}},
      {"mat big-endian", &file_kind_mat, header_check_mat, {{0, text("MATLAB 5.0 MAT-file")}, {124, {0x01, 0x00, 'M', 'I'}}},
       "mat", 0, 0, {{126, text("IM")}}},
      {"max", &file_kind_max, header_check_max, {{0, text("ViGF")}}, "max", 0, 0, {{3, text("G")}}},
      {"mb", &file_kind_mb, header_check_mb, {{4, be32(100)}, {8, text("MayaFOR4")}}, "mb", 108, 8,
       {{4, be32(0xFFFFFFF8)}, {15, text("5")}}},
      {"mb upper case", &file_kind_mb, header_check_mb, {{4, be32(100)}, {8, text("MAYAFOR4")}}, "mb", 108, 8,
       {{9, text("a")}}},
      {"mb plug-in", &file_kind_mb, header_check_mb, {{4, be32(0xFFFFFFFF)}, {8, text("MPLEFOR4")}}, "mp", 0, 8,
       {{8, text("N")}}},
      {"mdf", &file_kind_mdf, header_check_mdf, {{0, kSqlPage}, {22, {0x01}}, {24, {0x63}}}, "mdf", 0, 0,
       {{1, {0x0E}}, {10, {1}}, {22, {0x02}}, {23, {1}}, {24, {0x60}}, {26, {1}}}},
      {"mfa", &file_kind_mfa, header_check_mfa, {{0, text(std::string("MMF2\x04\0\0\0", 8))}}, "mfa", 0, 0,
       {{4, {0x05}}}},
      {"mfg", &file_kind_mfg, header_check_mfg, {{0, text("#UGC:2 MFG_ASSEM")}}, "mfg", 0, 0, {{7, text("P")}}},
      {"mk5", &file_kind_mk5, header_check_mk5, {{0, {0x36, 0xFF, 0xFF, 0xFF}}, {28, {0x00, 0x40, 0x1C, 0x46}}}, "mk5",
       0, 0, {{3, {0xFE}}, {31, {0x47}}, {28, {0x01}}}},
      {"myo", &file_kind_myo, header_check_myo, {{0, le32(1000)}, {2510, text("FC!DEF")}}, "myo", 1001, 0,
       {{2515, text("G")}}},
      {"MYI", &file_kind_myi, header_check_myi, {{0, {0xFE, 0xFE, 0x07, 0x01}}}, "MYI", 0, 0,
       {{0, {0xFD}}, {1, {0xFD}}}},
      {"frm", &file_kind_myi, header_check_myi, {{0, {0xFE, 0x01, 0x0A, 0x09, 0x00, 0x00}}}, "frm", 0, 0,
       {{2, {0x06}}, {2, {0x0B}}, {3, {0x08}}, {5, {1}}}},
      {"nk2", &file_kind_nk2, header_check_nk2, {{0, {0x0D, 0xF0, 0xAD, 0xBA, 0x0A, 0, 0, 0}}}, "nk2", 0, 0,
       {{4, {0x0B}}}},
      {"nsf", &file_kind_nsf, header_check_nsf, {{0, {0x1A, 0, 0, 4, 0, 0}}}, "nsf", 0, 0, {{3, {5}}}},
      {"pap", &file_kind_pap, header_check_pap, {{0, text("PAP1")}}, "pap", 0, 0, {{3, text("2")}}},
      {"pcap", &file_kind_pcap, header_check_pcap, {{0, {0xD4, 0xC3, 0xB2, 0xA1}}}, "pcap", 0, 0, {{0, {0xA1}}}},
      {"pfx", &file_kind_pfx, header_check_pfx, {{0, kPfx}}, "pfx", 0x504, 0,
       {{0, {0x31}}, {1, {0x81}}, {6, {0x02}}, {8, {0x81}}, {21, {0x02}}}},
      {"prc", &file_kind_prc, header_check_prc, {{38, be32(1000000)}, {60, text("appl")}}, "prc", 0, 0,
       {{50, {1}}, {63, text("m")}, {68, {1}}, {71, {1}}}},
      {"prt", &file_kind_prt, header_check_prt, {{0, text("#UGC:2 PART ")}}, "prt", 0, 0, {{11, text("_")}}},
      {"pst", &file_kind_pst, header_check_pst, {{0, text("!BDN")}, {10, {14}}, {168, le32(5000)}}, "pst", 5000, 0,
       {{0, text("?")}, {10, {15}}, {10, {0}}}},
      {"pst unicode", &file_kind_pst, header_check_pst,
       {{0, text("!BDN")}, {10, {23}}, {168, le32(5000)}, {184, le32(7000)}, {188, le32(1)}}, "pst", 0x100001B58ULL, 0,
       {{10, {24}}}},
      {"dbx", &file_kind_pst, header_check_pst, {{0, {0xCF, 0xAD, 0x12, 0xFE}}, {124, le32(3000)}}, "dbx", 3000, 0,
       {{3, {0xFF}}}},
      {"wab", &file_kind_pst, header_check_pst,
       {{0, {0x9C, 0xCB, 0xCB, 0x8D, 0x13, 0x75, 0xD2, 0x11, 0x91, 0x58, 0x00, 0xC0, 0x4F, 0x79, 0x56, 0xA4}}}, "wab", 0,
       0, {{15, {0xA5}}}},
      {"pyc", &file_kind_pyc, header_check_pyc, {{0, {0x03, 0xF3, 0x0D, 0x0A}}, {4, le32(1600000000)}, {8, text("c")}},
       "pyc", 0, 0, {{0, {0x04}}, {3, {0x0B}}, {8, text("d")}, {9, {1}}, {11, {1}}}},
      {"pzf", &file_kind_pzf, header_check_pzf, {{0, text("PCFFGRA4")}}, "pzf", 0, 0, {{7, text("5")}}},
      {"qbb", &file_kind_qbb, header_check_qbb, {{0, kQbb}, {55, le32(2000)}}, "qbb", 2000, 0, {{9, {0x01}}}},
      {"qbw", &file_kind_qbb, header_check_qbb, {{4, {0x56, 0, 0, 0}}, {52, le32(3)}, {96, text("MAUI")}}, "qbw",
       4096, 0, {{4, {0x57}}, {7, {1}}, {99, text("X")}}},
      {"qbw of Sybase", &file_kind_qbb, header_check_qbb, {{20, {0x5E, 0xBA, 0x7A, 0xDA}}, {2170, text("Sybase")}},
       "qbw", 0, 0, {{23, {0xDB}}, {2175, text("F")}}},
      {"qdf", &file_kind_qdf, header_check_qdf, {{0, {0xAC, 0x9E, 0xBD, 0x8F, 0, 0}}}, "qdf", 0, 0, {{5, {1}}}},
      {"reg", &file_kind_reg, header_check_reg, {{0, text("regf")}}, "reg", 0, 4096, {{0, text("R")}}},
      {"reg of 9x", &file_kind_reg, header_check_reg, {{0, text("CREG")}}, "reg", 0, 4096, {{3, text("F")}}},
      {"res", &file_kind_res, header_check_res, {{0, {0, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF}}}, "res",
       0, 0, {{4, {0x21}}}},
      {"rfp", &file_kind_rfp, header_check_rfp, {{0, text("URL3:ver3:")}}, "rfp", 0, 0, {{9, text(";")}}},
  };
  // Several rows share one kind and check and differ only in the extension they must yield: MYI
  // and frm by their leading bytes, the two mat rows by 'IM' or 'MI' at 126, and the pst rows by
  // their magic. Refusals also mark bounds: mb refuses a declared length of 0xFFFFFFF8, and lnk
  // refuses 0xFFFF item bytes or a 0xFFFFFFF0 location.
  return rows;
}

// Each row gives a signature, the extension and size the header check must report for it, and
// mutations over an offset range of the signature. Extra mutations name a patch and either the
// extension and size still expected or null for a refusal; a last field, when given, shortens the
// buffer passed to the check.
const std::vector<kind_row> &app_data_kind_rows() {
  // For sp3, the date sits at 8..11 (le16 year, then month, then day); 2099 passes, but 1960 and
  // 2100 fail. le32(3000) at 800 lowers the size from 19999 to 10240, and a 1307-byte buffer is
  // refused. stl(12) expects 684, which is 84 bytes through the count plus 50 for each of 12
  // entries.
  static const std::vector<kind_row> table = {
      {"save", &file_kind_save, header_check_save, at(8, utf16("ACII")), "save", 0, sig_mutations(8, 15)},
      {"skp", &file_kind_skp, header_check_skp, cat({0xFF, 0xFE, 0xFF, 0x0E}, utf16("SketchUp Model")), "skp", 0,
       sig_mutations(0, 30)},
      {"sp3", &file_kind_sp3, header_check_sp3, sp3(20000, 2048), "sp3", 19999,
       sig_mutations(0, 7,
                     {{"second signature", 1, {0x02}, "sp3", 19999},
                      {"year 1960", 8, le16(1960), nullptr},
                      {"year 2100", 8, le16(2100), nullptr},
                      {"year 2099", 8, le16(2099), "sp3", 19999},
                      {"month 0", 10, {0}, nullptr},
                      {"month 13", 10, {13}, nullptr},
                      {"day 0", 11, {0}, nullptr},
                      {"day 32", 11, {32}, nullptr},
                      {"blocks end before 10240", 800, le32(3000), "sp3", 10240},
                      {"buffer ends inside the block table", 0, {}, nullptr, 0, 1307}}),
       10240},
      {"sav", &file_kind_sav, header_check_sav, str("$FL2"), "sav", 0, sig_mutations(0, 3)},
      {"sqlite", &file_kind_sqlite, header_check_sqlite, str("SQLite format 3"), "sqlite", 0, sig_mutations(0, 14)},
      {"sqm", &file_kind_sqm, header_check_sqm, str(std::string("MSQMx\0", 6)), "sqm", 0,
       sig_mutations(0, 5, {{"no zero after the magic", 5, {1}, nullptr}})},
      {"stl", &file_kind_stl, header_check_stl, stl(12), "stl", 684,
       sig_mutations(0, 5,
                     {{"text in the padding", 70, str("x"), nullptr},
                      {"buffer ends before the count", 0, {}, nullptr, 0, 83}})},
      {"tax", &file_kind_tax, header_check_tax, str("TTFN\x01\x01"), "tax", 0, sig_mutations(0, 5)},
      {"torrent", &file_kind_torrent, header_check_torrent, str("d8:announce"), "torrent", 0, sig_mutations(0, 10)},
      {"tph", &file_kind_tph, header_check_tph, str("#UGC:2 MFG_TOOL_PATH"), "tph", 0, sig_mutations(0, 19)},
      {"tz", &file_kind_tz, header_check_tz, tz_head("TZif"), "tz", 0,
       sig_mutations(0, 19,
                     {{"version 2", 4, str("2"), "tz", 0},
                      {"version 3", 4, str("3"), nullptr}})},
      {"vfb", &file_kind_vfb, header_check_vfb, str(std::string("\x1aWLF10\x03\0", 8)), "vfb", 0,
       sig_mutations(0, 7)},
      {"vmg", &file_kind_vmg, header_check_vmg, utf16("BEGIN:VMSG\nVERSION:1.1"), "vmg", 0, sig_mutations(0, 38)},
      {"win", &file_kind_win, header_check_win, cat({0xEF, 0xBB, 0xBF}, str("Opera Preferences version 2.1")), "win", 0,
       sig_mutations(0, 30)},
      {"wnk", &file_kind_wnk, header_check_wnk, str("RPKWI\x02"), "wnk", 0, sig_mutations(0, 5)},
      {"xfi", &file_kind_xfi, header_check_xfi, text_at(16, ", Fuel Air Spark Technologies   "), "xfi", 0,
       sig_mutations(16, 47)},
      {"xsv", &file_kind_xsv, header_check_xsv, merge(text_at(20, "BLOCKL"), at(26, {0xDC, 0x1D, 0x64})), "xsv",
       202772, sig_mutations(20, 28)},
      {"xpt", &file_kind_xpt, header_check_xpt, merge(str("XPCOM\nTypeLib\r\n\x1a"), at(20, be32(1000))), "xpt", 1000,
       sig_mutations(0, 15, {{"buffer ends before the size", 0, {}, nullptr, 0, 23}}), 65},
  };
  // xpt takes its size from be32(1000) at offset 20, so the buffer must cover bytes 20..23; a
  // buffer of 23 bytes stops short and is refused.
  return table;
}

}  // namespace header_tables

namespace {

// Generates one parameterised test per kind row, each named by kind_row_name.
INSTANTIATE_TEST_SUITE_P(AppData, KindRow, testing::ValuesIn(app_data_kind_rows()), kind_row_name);

}  // namespace
