// Header checks of the rows "kdb" to "rfp": a table with one good header per
// kind (and per variant where a kind gives several extensions), found
// through the kind's own registration, and the mutations each must refuse
// with the found record left untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "carver/formats/recognisers.h"
#include "byte_fields.h"
#include "header_mutation.h"

namespace {

// Bytes written at an offset of a zero buffer.
using patch = byte_patch;

using byte_fields::be16;
using byte_fields::be32;
using byte_fields::le16;
using byte_fields::le32;
using byte_fields::text;

// Each row ties a kind's registration and its check to a good header built as patches over zeroed
// bytes, the record fields a lookup of that header must give, and single patches that must each
// make the check refuse.
struct header_row {
  const char *name;
  // Matched against the entries of file_kind_list by pointer, and its register_checks is what the
  // lookup test calls; several rows may share one kind (mkv, pst, qbb and pnm each have more than
  // one).
  const file_kind *kind;
  // Called directly by the mutation and short-buffer tests, without the signature index.
  header_check_fn check;
  std::vector<patch> good;       // over 4096 zero bytes
  const char *extension;         // what the good header gets
  // Expected in the found record; zero means the row expects no size to be computed. When it is
  // non-zero and the kind is neither qbb nor psp, the record must also carry the calc-size data
  // and file checks.
  u64 calculated_file_size;
  // Compared as is with the found record's min_filesize, whatever the header holds.
  u64 min_filesize;
  std::vector<patch> refused;    // each applied alone to the good header
};

// Twenty bytes the lnk row writes at 0; its refusal at 19 changes the last of them, and the
// refusals at 76, 88 and 108 put very large values in the three length fields.
const std::vector<u8> kLnkMagic = {0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
// Shared by ldf and mdf, which differ at offset 22 (0x02 for ldf, 0x01 for mdf); each row refuses
// the other's value there, so the two kinds cannot take each other's pages.
const std::vector<u8> kSqlPage = {0x01, 0x0F, 0x00, 0x00};
// EBML header data: version 1, then DocType "matroska".
const std::vector<u8> kEbmlMatroska = {0x1A, 0x45, 0xDF, 0xA3, 0x8F, 0x42, 0x86, 0x81, 0x01, 0x42, 0x82, 0x88,
                                       'm',  'a',  't',  'r',  'o',  's',  'k',  'a',  0x18, 0x53, 0x80, 0x67};
// A four-character DocType makes this four bytes shorter than kEbmlMatroska, so the following
// element's size sits at 20. In the webm row the two-byte 0x50 0x00 there gives 0x1000 with data
// from 22 (22 + 0x1000); in the ebml row the one-byte 0xC0 gives 0x40 with data from 21 (21 +
// 0x40).
const std::vector<u8> kEbmlWebm = {0x1A, 0x45, 0xDF, 0xA3, 0x8B, 0x42, 0x86, 0x81, 0x01, 0x42, 0x82, 0x84,
                                   'w',  'e',  'b',  'm',  0x18, 0x53, 0x80, 0x67};
// The pfx row expects 0x504, the two-byte length 0x0500 at offset 2 plus the four bytes before the
// content; its refusals change the leading tag and length forms and the byte at 21.
const std::vector<u8> kPfx = {0x30, 0x82, 0x05, 0x00, 0x02, 0x01, 0x03, 0x30, 0x82, 0x04, 0xC6,
                              0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
// The explicit length of 32 keeps the NULs: built from the pointer alone the string would stop at
// the first NUL, after 27 bytes.
const std::vector<u8> kPsp = text(std::string("Paint Shop Pro Image File\n\x1A\0\0\0\0\0", 32));
// Written at 0 by the qbb row, whose size 2000 sits after it at offset 55; the refusal at 9
// changes the last of these bytes.
const std::vector<u8> kQbb = {0x45, 0x86, 0x00, 0x00, 0x06, 0x00, 0x02, 0x00, 0x01, 0x00};

// The table is built once, on the first call, and the same vector serves all three tests.
const std::vector<header_row> &header_rows() {
  // Expected sizes follow from the patches: lxo and mb add 8 to the big-endian 100 at offset 4
  // (108), ra version 4 adds 40 to the 1000 at 11 (1040), myo adds 1 to the 1000 at 0, mrw is 8 +
  // 100 + 300, and pst unicode joins the little-endian words at 184 and 188 into 2^32 + 7000
  // (0x100001B58).
  static const std::vector<header_row> rows = {
      {"kdb", &file_kind_kdb, header_check_kdb, {{0, {0x03, 0xD9, 0xA2, 0x9A, 0x65, 0xFB, 0x4B, 0xB5}}}, "kdb", 0, 124,
       {{7, {0xB6}}}},
      {"ldf", &file_kind_ldf, header_check_ldf, {{0, kSqlPage}, {22, {0x02}}, {24, {0x63}}}, "ldf", 0, 0,
       {{0, {0x02}}, {8, {1}}, {21, {1}}, {22, {0x01}}, {23, {1}}, {24, {0x64}}, {25, {1}}, {27, {1}}}},
      {"logic", &file_kind_logic, header_check_logic,
       {{0, {0xAB, 0xC0, 0x47, 0x13, 0x05, 0x17, 0x00, 0x15, 0x00, 0x04, 0x00, 0x24}}}, "logic", 0, 0, {{11, {0x25}}}},
      // Item list of 10 bytes, location of 20, a Unicode description of 3
      // characters, then an extra block of 4 zero bytes: 76 + 12 + 20 + 8 + 4.
      {"lnk", &file_kind_lnk, header_check_lnk,
       {{0, kLnkMagic}, {20, le32(0x01 | 0x02 | 0x04 | 0x80)}, {76, le16(10)}, {88, le32(20)}, {108, le16(3)}},
       "lnk", 120, 0,
       {{19, {0x47}}, {66, {1}}, {75, {1}}, {76, le16(0xFFFF)}, {88, le32(0xFFFFFFF0)}, {108, le16(0x7FFF)}}},
      {"lso", &file_kind_lso, header_check_lso,
       {{0, {0x13, 0x47, 0xC0, 0xAB, 0x17, 0x05, 0x15, 0x00, 0x03, 0x00, 0x24, 0x00, 0x24, 0x00}}}, "lso", 0, 0,
       {{13, {1}}}},
      {"lxo", &file_kind_lxo, header_check_lxo, {{0, text("FORM")}, {4, be32(100)}, {8, text("LXOB")}}, "lxo", 108, 0,
       {{0, text("FORN")}, {8, text("AIF")}, {4, be32(0x80000000)}}},
      {"lxo as lwo", &file_kind_lxo, header_check_lxo, {{0, text("FORM")}, {4, be32(100)}, {8, text("LWO2")}}, "lwo",
       108, 0, {{10, text("P")}}},
      {"lzo", &file_kind_lzo, header_check_lzo, {{0, {0x89, 0x4C, 0x5A, 0x4F, 0x00, 0x0D, 0x0A, 0x1A, 0x0A}}}, "lzo",
       0, 0, {{8, {0x0B}}}},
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
      {"mcd", &file_kind_mcd, header_check_mcd, {{14, text("VectorWorks")}}, "mcd", 0, 0,
       {{0, {1}}, {1, {1}}, {24, text("S")}}},
      {"mdf", &file_kind_mdf, header_check_mdf, {{0, kSqlPage}, {22, {0x01}}, {24, {0x63}}}, "mdf", 0, 0,
       {{1, {0x0E}}, {10, {1}}, {22, {0x02}}, {23, {1}}, {24, {0x60}}, {26, {1}}}},
      {"mfa", &file_kind_mfa, header_check_mfa, {{0, text(std::string("MMF2\x04\0\0\0", 8))}}, "mfa", 0, 0,
       {{4, {0x05}}}},
      {"mfg", &file_kind_mfg, header_check_mfg, {{0, text("#UGC:2 MFG_ASSEM")}}, "mfg", 0, 0, {{7, text("P")}}},
      {"mid", &file_kind_mid, header_check_mid, {{0, text("MThd")}, {4, be32(6)}}, "mid", 0, 21, {{3, text("D")}}},
      {"mk5", &file_kind_mk5, header_check_mk5, {{0, {0x36, 0xFF, 0xFF, 0xFF}}, {28, {0x00, 0x40, 0x1C, 0x46}}}, "mk5",
       0, 0, {{3, {0xFE}}, {31, {0x47}}, {28, {0x01}}}},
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
      // 10 x 20 pixels of 12 bits: 300 bytes of image data.
      {"mrw", &file_kind_mrw, header_check_mrw,
       {{0, text(std::string("\0MRM", 4))}, {4, be32(100)}, {8, text(std::string("\0PRD", 4))}, {24, be16(10)},
        {26, be16(20)}, {32, {12}}},
       "mrw", 408, 0, {{1, text("m")}, {11, text("E")}}},
      {"mus", &file_kind_mus, header_check_mus, {{0, text("ENIGMA BINARY FILE")}}, "mus", 0, 18, {{17, text("f")}}},
      {"myo", &file_kind_myo, header_check_myo, {{0, le32(1000)}, {2510, text("FC!DEF")}}, "myo", 1001, 0,
       {{2515, text("G")}}},
      {"MYI", &file_kind_myi, header_check_myi, {{0, {0xFE, 0xFE, 0x07, 0x01}}}, "MYI", 0, 0,
       {{0, {0xFD}}, {1, {0xFD}}}},
      {"frm", &file_kind_myi, header_check_myi, {{0, {0xFE, 0x01, 0x0A, 0x09, 0x00, 0x00}}}, "frm", 0, 0,
       {{2, {0x06}}, {2, {0x0B}}, {3, {0x08}}, {5, {1}}}},
      {"mxf", &file_kind_mxf, header_check_mxf, {{0, {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02}}},
       "mxf", 0, 0, {{10, {0x03}}}},
      {"nds", &file_kind_nds, header_check_nds, {{192, {0x24, 0xFF, 0xAE, 0x51, 0x69, 0x9A}}}, "nds", 0, 0,
       {{197, {0x9B}}}},
      {"njx", &file_kind_njx, header_check_njx, {{0, text("\x04Nj\x0f\x01\x02NJStar")}}, "njx", 0, 0,
       {{1, text("n")}, {6, text("n")}, {11, text("R")}}},
      {"nk2", &file_kind_nk2, header_check_nk2, {{0, {0x0D, 0xF0, 0xAD, 0xBA, 0x0A, 0, 0, 0}}}, "nk2", 0, 0,
       {{4, {0x0B}}}},
      {"nsf", &file_kind_nsf, header_check_nsf, {{0, {0x1A, 0, 0, 4, 0, 0}}}, "nsf", 0, 0, {{3, {5}}}},
      {"oci", &file_kind_oci, header_check_oci, {{0, text("OPIM0")}}, "oci", 0, 0, {{4, text("1")}}},
      {"ogg", &file_kind_ogg, header_check_ogg, {{0, text("OggS")}, {28, text("\x01vorbis")}}, "ogg", 0, 0,
       {{0, text("X")}, {3, text("s")}}},
      {"ogm", &file_kind_ogg, header_check_ogg, {{0, text("OggS")}, {28, text("\x80theora")}}, "ogm", 0, 0,
       {{2, text("h")}}},
      {"one", &file_kind_one, header_check_one,
       {{0, {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D, 0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3}},
        {196, le32(5000)}},
       "one", 5000, 200, {{15, {0xD4}}, {196, le32(0x80000000)}}},
      {"orf", &file_kind_orf, header_check_orf, {{0, text("IIRS")}}, "orf", 0, 0, {{3, text("T")}}},
      {"orf IIRO", &file_kind_orf, header_check_orf, {{0, text("IIRO")}}, "orf", 0, 0, {{2, text("r")}}},
      {"paf", &file_kind_paf, header_check_paf, {{0, text(std::string("500\0" "500\0PAF", 11))}}, "paf", 0, 0,
       {{10, text("G")}}},
      {"pap", &file_kind_pap, header_check_pap, {{0, text("PAP1")}}, "pap", 0, 0, {{3, text("2")}}},
      {"par2", &file_kind_par2, header_check_par2, {{0, text(std::string("PAR2\0PKT", 8))}}, "par2", 0, 0,
       {{4, text(" ")}}},
      {"pcap", &file_kind_pcap, header_check_pcap, {{0, {0xD4, 0xC3, 0xB2, 0xA1}}}, "pcap", 0, 0, {{0, {0xA1}}}},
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
      {"pfx", &file_kind_pfx, header_check_pfx, {{0, kPfx}}, "pfx", 0x504, 0,
       {{0, {0x31}}, {1, {0x81}}, {6, {0x02}}, {8, {0x81}}, {21, {0x02}}}},
      {"ppm", &file_kind_pnm, header_check_pnm, {{0, text("P6\n# x\n")}}, "ppm", 0, 0,
       {{1, text("7")}, {3, text("%")}, {4, text("x")}}},
      {"pbm", &file_kind_pnm, header_check_pnm, {{0, text("P1\n# x\n")}}, "pbm", 0, 0, {{1, text("0")}}},
      {"pgm", &file_kind_pnm, header_check_pnm, {{0, text("P5\n# x\n")}}, "pgm", 0, 0, {{2, text("\r")}}},
      {"prc", &file_kind_prc, header_check_prc, {{38, be32(1000000)}, {60, text("appl")}}, "prc", 0, 0,
       {{50, {1}}, {63, text("m")}, {68, {1}}, {71, {1}}}},
      {"prt", &file_kind_prt, header_check_prt, {{0, text("#UGC:2 PART ")}}, "prt", 0, 0, {{11, text("_")}}},
      {"ps", &file_kind_ps, header_check_ps, {{0, text("%!PS-Adobe-3.0\n%%Title: x\n")}}, "ps", 0, 0,
       {{1, text("?")}, {10, text("_")}}},
      {"eps", &file_kind_ps, header_check_ps, {{0, text("%!PS-Adobe-3.0 EPSF-3.0\n")}}, "eps", 0, 0,
       {{0, text("!")}}},
      {"psf", &file_kind_psf, header_check_psf, {{12, text("PSD5RDOC")}, {28, be32(1000)}}, "psf", 1272, 0,
       {{19, text("c")}}},
      {"psp", &file_kind_psp, header_check_psp, {{0, kPsp}, {32, le16(5)}}, "psp", 36, 0,
       {{0, text("p")}, {25, {0x0D}}, {31, {1}}}},
      {"psp version 3", &file_kind_psp, header_check_psp, {{0, kPsp}, {32, le16(3)}}, "psp", 0, 0, {{26, {0}}}},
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
      {"ptb", &file_kind_ptb, header_check_ptb, {{0, text("ptab")}, {4, le16(2)}}, "ptb", 0, 0,
       {{0, text("P")}, {4, le16(0)}, {4, le16(5)}}},
      {"ptf", &file_kind_ptf, header_check_ptf, {{0, text(std::string("\x03" "0010111100101011\0\x01", 19))}}, "ptf", 0,
       0, {{18, {2}}}},
      {"pyc", &file_kind_pyc, header_check_pyc, {{0, {0x03, 0xF3, 0x0D, 0x0A}}, {4, le32(1600000000)}, {8, text("c")}},
       "pyc", 0, 0, {{0, {0x04}}, {3, {0x0B}}, {8, text("d")}, {9, {1}}, {11, {1}}}},
      {"pzf", &file_kind_pzf, header_check_pzf, {{0, text("PCFFGRA4")}}, "pzf", 0, 0, {{7, text("5")}}},
      {"pzh", &file_kind_pzh, header_check_pzh, {{2500, {0x00, 0x00, 0x01, 0x38, 0x2E, 0x30, 0x00, 0x02, 0x05, 0x03}}},
       "pzh", 0, 0, {{2509, {0x04}}}},
      {"qbb", &file_kind_qbb, header_check_qbb, {{0, kQbb}, {55, le32(2000)}}, "qbb", 2000, 0, {{9, {0x01}}}},
      {"qbw", &file_kind_qbb, header_check_qbb, {{4, {0x56, 0, 0, 0}}, {52, le32(3)}, {96, text("MAUI")}}, "qbw",
       4096, 0, {{4, {0x57}}, {7, {1}}, {99, text("X")}}},
      {"qbw of Sybase", &file_kind_qbb, header_check_qbb, {{20, {0x5E, 0xBA, 0x7A, 0xDA}}, {2170, text("Sybase")}},
       "qbw", 0, 0, {{23, {0xDB}}, {2175, text("F")}}},
      {"qdf", &file_kind_qdf, header_check_qdf, {{0, {0xAC, 0x9E, 0xBD, 0x8F, 0, 0}}}, "qdf", 0, 0, {{5, {1}}}},
      {"qkt", &file_kind_qkt, header_check_qkt, {{0, text(std::string("qktk\0\0\0\x08", 8))}}, "qkt", 0, 0,
       {{7, {9}}}},
      {"qxd", &file_kind_qxd, header_check_qxd, {{0, text("XPR3")}}, "qxd", 0, 0, {{3, text("4")}}},
      {"qxp", &file_kind_qxd, header_check_qxd, {{2, text("MMXPR3")}}, "qxp", 0, 0, {{2, text("MI")}}},
      {"r3d", &file_kind_r3d, header_check_r3d,
       {{0, {0x00, 0x00, 0x01, 0x44, 'R', 'E', 'D', '1', 0x04, 0x03, 'R', '1', 0x00, 0x00, 0xBB, 0x80}}}, "r3d", 0, 0,
       {{15, {0x81}}}},
      {"ra version 3", &file_kind_ra, header_check_ra, {{0, {0x2E, 0x72, 0x61, 0xFD, 0x00, 0x03}}}, "ra", 0, 0,
       {{4, {1}}, {5, {2}}, {3, {0xFE}}}},
      {"ra version 4", &file_kind_ra, header_check_ra,
       {{0, {0x2E, 0x72, 0x61, 0xFD, 0x00, 0x04}}, {8, text("ra4")}, {11, be32(1000)}}, "ra", 1040, 0,
       {{10, text("5")}, {11, be32(0x80000000)}, {5, {5}}}},
      {"raf", &file_kind_raf, header_check_raf, {{0, text("FUJIFILMCCD-RAW ")}}, "raf", 0, 0, {{15, text("_")}}},
      {"rar", &file_kind_rar, header_check_rar, {{0, text(std::string("Rar!\x1A\x07\0\xCF\x90\x73\0\0", 12))}}, "rar",
       0, 70, {{6, {1}}}},
      {"raw", &file_kind_raw, header_check_raw, {{25, text("ARECOYK")}}, "raw", 0, 0, {{31, text("k")}}},
      {"rdc", &file_kind_rdc, header_check_rdc, {{0, text("DSC-Image")}}, "rdc", 0, 0, {{3, text("_")}}},
      {"reg", &file_kind_reg, header_check_reg, {{0, text("regf")}}, "reg", 0, 4096, {{0, text("R")}}},
      {"reg of 9x", &file_kind_reg, header_check_reg, {{0, text("CREG")}}, "reg", 0, 4096, {{3, text("F")}}},
      {"res", &file_kind_res, header_check_res, {{0, {0, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF}}}, "res",
       0, 0, {{4, {0x21}}}},
      {"rfp", &file_kind_rfp, header_check_rfp, {{0, text("URL3:ver3:")}}, "rfp", 0, 0, {{9, text(";")}}},
  };
  // Returned by reference, so callers iterate the static table without copying it.
  return rows;
}

// The default 4096 bytes cover the furthest patch in the table, which is at 2515 for myo.
std::vector<u8> build(const std::vector<patch> &patches, size_t size = 4096) {
  std::vector<u8> b(size, 0);
  // Patches are written in order, so a later one overwrites an earlier one where they overlap.
  for (const patch &p : patches) write_bytes(b, p.at, p.bytes);
  return b;
}

// Every row of the share must have a module: a registration and at least
// one good header in the table.
TEST(RowsHeader, EveryRowOfTheShareIsBuiltAndCovered) {
  // Rows 112 to 182 inclusive are 71 entries; eight of them have no table row, so 63 must be
  // covered.
  size_t covered = 0;
  // The list is indexed directly, and ASSERT_NE ends the test at the first empty entry before it
  // is dereferenced.
  for (int row = 112; row <= 182; row++) {
    const file_kind *kind = file_kind_list[row].kind;
    ASSERT_NE(kind, nullptr);
    EXPECT_NE(kind->register_checks, nullptr) << "row " << row << " (" << kind->extension << ") has no module";
    // The break counts a kind at most once, however many variant rows it has.
    for (const header_row &r : header_rows())
      if (r.kind == kind) {
        covered++;
        break;
      }
  }
  // Rows of the range whose modules live elsewhere: m2ts, mdb, mov, mp3,
  // mpg, pdf, png, psd.
  EXPECT_EQ(covered, 71u - 8u);
}

TEST(RowsHeader, GoodHeadersAreFoundThroughTheRegistry) {
  for (const header_row &r : header_rows()) {
    SCOPED_TRACE(r.name);
    // The stats record is local to each row, so a lookup can only return this address if this
    // kind's registration matched.
    kind_stats stats = {0, 0, r.kind};
    r.kind->register_checks(&stats);
    // The index is built after registration so that it contains this kind's signatures.
    sig_index_build();
    const std::vector<u8> good = build(r.good);
    file_recovery current, found;
    file_recovery_reset(&current);
    // Filling found with 0x5a means a field the check never sets cannot pass by chance as zero.
    memset(&found, 0x5a, sizeof(found));
    // The lookup hands the found record to the matching check and returns the stats of the
    // registration that accepted.
    const kind_stats *by = sig_index_lookup(good.data(), static_cast<u32>(good.size()), 0, &current, &found);
    // Freed before the assertions, because ASSERT_EQ returns from the test and would otherwise
    // leave the index built.
    sig_index_free();
    ASSERT_EQ(by, &stats);
    EXPECT_STREQ(found.extension, r.extension);
    EXPECT_EQ(found.calculated_file_size, r.calculated_file_size);
    EXPECT_EQ(found.min_filesize, r.min_filesize);
    // The qbb and psp rows are left out of the check on calc-size handlers even when they expect a
    // size.
    if (r.calculated_file_size != 0 && r.kind != &file_kind_qbb && r.kind != &file_kind_psp) {
      EXPECT_EQ(found.data_check, data_check_calc_size);
      EXPECT_EQ(found.file_check, file_check_calc_size);
    }
  }
}

TEST(RowsHeader, MutationsAreRefusedAndLeaveTheRecordUntouched) {
  for (const header_row &r : header_rows()) {
    for (const patch &m : r.refused) {
      SCOPED_TRACE(std::string(r.name) + " with a change at " + std::to_string(m.at));
      // Each refusal is applied alone to a fresh copy of the good header, so mutations never
      // stack.
      const std::vector<u8> bytes = patched(build(r.good), m);
      // The helper reports both the check's result and whether the found record was left
      // unchanged; a result of 0 is a refusal.
      const header_answer answer = run_header_check(r.check, bytes.data(), static_cast<u32>(bytes.size()));
      EXPECT_EQ(answer.result, 0);
      EXPECT_TRUE(answer.untouched) << "a refusal changed the record";
    }
  }
}

// A header cut short anywhere is refused or accepted without reading past
// the buffer (the sanitizer watches the exact-size copy).
TEST(RowsHeader, ShortBuffersAreNeverReadPast) {
  for (const header_row &r : header_rows()) {
    SCOPED_TRACE(r.name);
    const std::vector<u8> good = build(r.good);
    // The size grows by 1 up to 600, then by 97: 0 to 600, then 697, 794, and so on up to 2540,
    // which still holds the myo and pzh patches at 2500 to 2515.
    for (u32 size = 0; size <= 2600; size += size < 600 ? 1 : 97) {
      // The good header is 4096 bytes long, so every cut up to 2600 lies within it.
      std::vector<u8> cut(good.begin(), good.begin() + size);
      cut.shrink_to_fit();
      file_recovery current, found;
      file_recovery_reset(&current);
      // malloc(0) is avoided by taking one byte for the empty case; the check is still told the
      // size is 0.
      u8 *exact = static_cast<u8 *>(malloc(size == 0 ? 1 : size));
      if (size > 0) memcpy(exact, cut.data(), size);
      // Only the length and absence of out-of-bounds reads are tested here, not which answer the
      // check gives.
      const int result = r.check(exact, size, 0, &current, &found);
      EXPECT_TRUE(result == 0 || result == 1);
      free(exact);
    }
  }
}

}  // namespace
