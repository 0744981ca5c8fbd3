// Every kind from "1cd" to "drw", and compound documents, laid out in an
// image between filler and carved by the main pass: each file is found at
// its start with the right extension, and a kind with a size rule (a size
// in its header, a block chain or a footer) gives back exactly the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carve_image.h"
#include "carver/formats/recognisers.h"
#include "made_files.h"
#include "ole_builder.h"
#include "scratch_dir.h"

namespace {

using docs_test::append;
using docs_test::bytes;
using docs_test::headed;
using docs_test::noise;
using docs_test::text_bytes;
using docs_test::tool_output;

// Under PREFIX, the carved bytes must start with the file but may run longer. Under EXACT, they
// must equal the file. Under NOT_WRITTEN, nothing may be kept at the file's start.
enum rule { PREFIX, EXACT, NOT_WRITTEN };

struct scan_row {
  const char *name;
  const file_kind *kind;
  bytes (*make)(const ScratchDir &scratch);  // empty: the tool is missing
  const char *extension;
  rule size_rule;
};

// This lets gtest print a failing parameter by its row name rather than dumping the struct.
void PrintTo(const scan_row &row, std::ostream *out) { *out << row.name; }

// The input is a 0.3 s, 440 Hz sine at 8000 Hz mono. Callers append the codec options and the
// output name.
const char *const kSineInput =
    "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=0.3 -ar 8000 -ac 1 ";

// The output name is used both as the command's last argument and as the file read back.
bytes make_with_ffmpeg(const ScratchDir &s, const std::string &options, const std::string &out) {
  return tool_output(s, "ffmpeg", std::string(kSineInput) + options + " " + out, out);
}

// A shift of 12 gives 4096-byte sectors and puts 1 in the field at 0x28. A shift of 9 gives
// 512-byte sectors and leaves that field 0.
bytes ole_document(const std::vector<ole_test::stream> &streams, unsigned shift = 9) {
  ole_test::layout l;
  l.shift = shift;
  l.dir_sectors_field = shift == 12 ? 1 : 0;
  l.streams = streams;
  return ole_test::build(l);
}

const scan_row kRows[] = {
    {"onecd", &file_kind_1cd,
     [](const ScratchDir &) {
       // The text is followed by LE32 2 at offset 12, and the whole file is 8192 bytes.
       bytes b = headed(text_bytes("1CDBMSV8\x08"), 8192, 1);
       docs_test::put_le32(b, 12, 2);
       return b;
     },
     "1cd", EXACT},
    {"sevenzip", &file_kind_7z,
     [](const ScratchDir &s) {
       write_file(s.file("in.txt"), noise(5000, 2));
       return tool_output(s, "7z", "7z a -bd -y a.7z in.txt", "a.7z");
     },
     "7z", EXACT},
    {"sevenzip_over_one_mib", &file_kind_7z,
     [](const ScratchDir &s) {
       // 1,200,000 bytes stored with -mx0 keep the archive above one MiB.
       write_file(s.file("big.bin"), noise(1200000, 3));
       return tool_output(s, "7z", "7z a -bd -y -mx0 big.7z big.bin", "big.7z");
     },
     "7z", EXACT},
    {"db", &file_kind_db,
     [](const ScratchDir &) {
       return headed({0x19, 1, 0, 8, 2, 0x20}, 900, 4);
     },
     "DB", PREFIX},
    {"ar_archive", &file_kind_a,
     [](const ScratchDir &s) {
       write_file(s.file("m.o"), noise(700, 5));
       return tool_output(s, "ar", "ar rc lib.a m.o", "lib.a");
     },
     "a", PREFIX},
    {"debian_package", &file_kind_a,
     [](const ScratchDir &s) {
       return tool_output(s, "dpkg-deb",
                          "mkdir -p p/DEBIAN p/usr/share/t && head -c 2000 /dev/urandom > p/usr/share/t/x && "
                          "printf 'Package: t\\nVersion: 1\\nArchitecture: all\\nMaintainer: t <t@t>\\n"
                          "Description: t\\n' > p/DEBIAN/control && dpkg-deb -Zgzip --build p t.deb",
                          "t.deb");
     },
     "deb", PREFIX},
    {"binary_plist", &file_kind_abcdp,
     [](const ScratchDir &s) {
       return tool_output(s, "python3",
                          "python3 -c \"import plistlib; open('p.plist','wb').write(plistlib.dumps("
                          "{'a': 1, 'b': 'text'}, fmt=plistlib.FMT_BINARY))\"",
                          "p.plist");
     },
     "abcdp", PREFIX},
    {"access_ace", &file_kind_accdb,
     [](const ScratchDir &) { return headed(text_bytes(std::string("\0\1\0\0Standard ACE DB\0", 20)), 4096, 6); },
     "accdb", PREFIX},
    {"access_jet", &file_kind_mdb,
     [](const ScratchDir &) { return headed(text_bytes(std::string("\0\1\0\0Standard Jet DB\0", 20)), 2048, 7); },
     "mdb", PREFIX},
    {"ace", &file_kind_ace,
     [](const ScratchDir &) {
       // There are two members of 1500 and 300 bytes.
       return docs_test::make_ace({noise(1500, 8), noise(300, 9)});
     },
     "ace", EXACT},
    {"address_book", &file_kind_ab,
     [](const ScratchDir &) {
       // The total is 40 + 300 + 1000 + 8 = 1348 bytes, and the last block is header only.
       return docs_test::make_ab({40, 300, 1000, 8});
     },
     "ab", EXACT},
    {"ahnenblatt", &file_kind_ahn,
     [](const ScratchDir &) { return headed(text_bytes(std::string("dbf\0xxxxAHNENBLATT", 18)), 800, 10); }, "ahn",
     PREFIX},
    {"aiff", &file_kind_aif, [](const ScratchDir &s) { return make_with_ffmpeg(s, "", "a.aiff"); }, "aif", EXACT},
    {"cubase", &file_kind_all,
     [](const ScratchDir &) {
       return headed({0, 0, 0, 0x48, 0, 0, 6, 4}, 600, 11);
     },
     "all", PREFIX},
    {"ableton", &file_kind_als,
     [](const ScratchDir &) {
       bytes head = {0xAB, 0x1E, 0x56, 0x78, 0x03, 1, 2, 3, 4, 5, 6, 0x0C};
       append(head, "LiveDocument");
       // The 22-byte footer is followed by 7 bytes of 0x11. These are part of the file, so an
       // EXACT carve must keep them past the footer.
       return docs_test::make_footed(
           head, 1500, {0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 1}, 7, 12);
     },
     "als", EXACT},
    {"alphacam", &file_kind_amd, [](const ScratchDir &) { return headed(text_bytes("Licom-APS File V1.23"), 700, 13); },
     "amd", PREFIX},
    {"amr", &file_kind_amr, [](const ScratchDir &) { return headed(text_bytes("#!AMR\n"), 640, 14); }, "amr", PREFIX},
    {"apa", &file_kind_apa, [](const ScratchDir &) { return headed(text_bytes("12345678com.apa.Document"), 640, 15); },
     "apa", PREFIX},
    {"monkeys_audio", &file_kind_ape,
     [](const ScratchDir &) {
       bytes b = headed(text_bytes("MAC "), 900, 16);
       // LE16 3990 goes at offset 4, just after "MAC ".
       docs_test::put_le16(b, 4, 3990);
       return b;
     },
     "ape", PREFIX},
    {"apple_double", &file_kind_apple,
     [](const ScratchDir &) {
       return headed({0, 5, 0x16, 7, 0, 2, 0, 0}, 500, 17);
     },
     "apple", PREFIX},
    {"arj", &file_kind_arj,
     [](const ScratchDir &s) {
       write_file(s.file("in.bin"), noise(3000, 18));
       return tool_output(s, "arj", "arj a -y a.arj in.bin", "a.arj");
     },
     "arj", EXACT},
    {"wma", &file_kind_asf, [](const ScratchDir &s) { return make_with_ffmpeg(s, "-c:a wmav2", "a.wma"); }, "asf",
     EXACT},
    {"proe_assembly", &file_kind_asm,
     [](const ScratchDir &) {
       bytes b = text_bytes("#UGC:2 ASSEMBLY 1234 5 6\n");
       // The 40 lines are followed by the closing "#END_OF_UGC\n", which is the file's last line.
       for (int i = 0; i < 40; i++) append(b, "#LINE " + std::to_string(i) + " some model data\n");
       append(b, "#END_OF_UGC\n");
       return b;
     },
     "asm", EXACT},
    {"abs0lute", &file_kind_atd, [](const ScratchDir &) { return headed(text_bytes("ABS0LUTEDATABASE"), 700, 19); },
     "atd", PREFIX},
    {"sun_audio", &file_kind_au, [](const ScratchDir &s) { return make_with_ffmpeg(s, "", "a.au"); }, "au", EXACT},
    {"bacula", &file_kind_bac,
     [](const ScratchDir &) {
       // The three blocks total 612 + 700 + 64512 = 65824 bytes.
       return docs_test::make_bac({612, 700, 64512});
     },
     "bac", EXACT},
    {"bim", &file_kind_bim,
     [](const ScratchDir &) {
       bytes head = {0, 0x1F, 1, 0x34};
       append(head, "urn:schemas-professionalDisc");
       return headed(head, 700, 20);
     },
     "bim", PREFIX},
    {"ms_backup", &file_kind_bkf,
     [](const ScratchDir &) {
       bytes head = text_bytes("TAPE");
       append(head, noise(16, 21));
       append(head, bytes(8, 0));
       append(head, noise(8, 22));
       append(head, bytes(4, 0));
       // 3000 bytes end in "SFMB", which is followed by 1020 bytes of 0x11.
       return docs_test::make_footed(head, 3000, text_bytes("SFMB"), 1020, 23);
     },
     "bkf", EXACT},
    {"blender_le32", &file_kind_blend,
     [](const ScratchDir &) {
       // This uses 20-byte headers and little-endian lengths: 12 + 120 + 920 + 60 + 20 = 1132
       // bytes.
       return docs_test::make_blend('_', 'v', {100, 900, 40});
     },
     "blend", EXACT},
    {"blender_be64", &file_kind_blend,
     [](const ScratchDir &) {
       // This uses 24-byte headers and big-endian lengths: 12 + 2024 + 36 + 24 = 2096 bytes.
       return docs_test::make_blend('-', 'V', {2000, 12});
     },
     "blend", EXACT},
    {"bmp", &file_kind_bmp,
     [](const ScratchDir &s) {
       return tool_output(s, "convert", "convert -size 23x17 xc:red -type truecolor a.bmp", "a.bmp");
     },
     "bmp", EXACT},
    {"bzip2", &file_kind_bz2,
     [](const ScratchDir &s) {
       write_file(s.file("t"), noise(4000, 24));
       return tool_output(s, "bzip2", "bzip2 -k t", "t.bz2");
     },
     "bz2", PREFIX},
    {"cabinet", &file_kind_cab,
     [](const ScratchDir &s) {
       write_file(s.file("in.bin"), noise(3000, 25));
       return tool_output(s, "gcab", "gcab -c a.cab in.bin", "a.cab");
     },
     "cab", EXACT},
    {"core_audio", &file_kind_caf, [](const ScratchDir &s) { return make_with_ffmpeg(s, "", "a.caf"); }, "caf", EXACT},
    {"core_audio_chunks", &file_kind_caf,
     [](const ScratchDir &) {
       // The size is 8 + 3 × 12 + 32 + 300 + 1500 = 1876 bytes.
       return docs_test::make_caf({{"desc", 32}, {"info", 300}, {"data", 1500}});
     },
     "caf", EXACT},
    {"casio_qv", &file_kind_cam,
     [](const ScratchDir &) {
       return headed({7, 0x20, 0x4D, 0x4D}, 700, 26);
     },
     "cam", PREFIX},
    {"catia", &file_kind_catdrawing,
     [](const ScratchDir &) { return headed(text_bytes(std::string("V5_CFV2\0\0", 9)), 700, 27); }, "catdrawing",
     PREFIX},
    {"concept_draw", &file_kind_cdt,
     [](const ScratchDir &) { return headed(text_bytes("\x10xxxxxxxxxxxCONCEPT"), 700, 28); }, "cdt", PREFIX},
    {"chm_chmcmd", &file_kind_chm,
     [](const ScratchDir &s) {
       return tool_output(s, "chmcmd",
                          "printf '<html><body>help</body></html>' > index.html && "
                          "printf '[OPTIONS]\\nCompiled file=p.chm\\nDefault topic=index.html\\n\\n[FILES]\\n"
                          "index.html\\n' > p.hhp && chmcmd p.hhp",
                          "p.chm");
     },
     "chm", EXACT},
    {"chm_hand_made", &file_kind_chm,
     [](const ScratchDir &) {
       // This is the version-3 header with length 0x60. LE64 3333 at offset 104 matches the file's
       // real length.
       bytes b = headed({'I', 'T', 'S', 'F', 3, 0, 0, 0, 0x60, 0, 0, 0, 1, 0, 0, 0}, 3333, 29);
       docs_test::put_le64(b, 104, 3333);
       return b;
     },
     "chm", EXACT},
    {"java_class_javac", &file_kind_class,
     [](const ScratchDir &s) {
       return tool_output(
           s, "javac", "printf 'public class A { public static void main(String[] a) { } }' > A.java && javac A.java",
           "A.class");
     },
     "class", PREFIX},
    {"java_class_hand_made", &file_kind_class,
     [](const ScratchDir &) {
       return headed({0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 52, 0, 0x0F}, 500, 30);
     },
     "class", PREFIX},
    {"comic_life", &file_kind_comicdoc, [](const ScratchDir &) { return headed(text_bytes("fLmC0001"), 700, 31); },
     "comicdoc", PREFIX},
    {"szdd", &file_kind_cp,
     [](const ScratchDir &) {
       return headed({'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 0x41}, 700, 32);
     },
     "cp_", PREFIX},
    {"qcow", &file_kind_cow,
     [](const ScratchDir &s) { return tool_output(s, "qemu-img", "qemu-img create -q -f qcow a.qcow 1M", "a.qcow"); },
     "cow", PREFIX},
    {"qcow2", &file_kind_cow,
     [](const ScratchDir &s) {
       return tool_output(s, "qemu-img", "qemu-img create -q -f qcow2 -o compat=0.10 a.qcow2 1M", "a.qcow2");
     },
     "cow", PREFIX},
    {"canon_crw", &file_kind_crw,
     [](const ScratchDir &) {
       bytes head = {'I', 'I', 26, 0, 0, 0};
       append(head, "HEAPCCDR");
       // The footer 0x0A 0x30 is followed by 12 tail bytes.
       return docs_test::make_footed(head, 2500, {0x0A, 0x30}, 12, 33);
     },
     "crw", EXACT},
    {"canon_catalog", &file_kind_ctg,
     [](const ScratchDir &) { return headed(text_bytes("A:\\DCIM\\100CANON"), 2000, 34); }, "ctg", NOT_WRITTEN},
    {"appleworks", &file_kind_cwk,
     [](const ScratchDir &) {
       return docs_test::make_footed({6, 7, 0, 0, 'B', 'O', 'B', 'O'}, 1800, {0xF0, 0xF1, 0xF2, 0xF3}, 4, 35);
     },
     "cwk", EXACT},
    {"diablo", &file_kind_d2s,
     [](const ScratchDir &) {
       bytes b = headed({0x55, 0xAA, 0x55, 0xAA, 0x60, 0, 0, 0}, 961, 36);
       // The LE32 at offset 8 equals the whole file length, 961.
       docs_test::put_le32(b, 8, 961);
       return b;
     },
     "d2s", EXACT},
    {"dar", &file_kind_dar,
     [](const ScratchDir &) {
       bytes b = headed({0, 0, 0, 0x7B}, 800, 37);
       // 'N' and 'S' go at 14..15, and the rest stays noise.
       b[14] = 'N';
       b[15] = 'S';
       return b;
     },
     "dar", PREFIX},
    {"data_plain", &file_kind_dat,
     [](const ScratchDir &) {
       return headed({'0', '~', 0, 0, 0, 0, 0, 0}, 700, 38);
     },
     "dat", PREFIX},
    {"ie_history", &file_kind_dat,
     [](const ScratchDir &) {
       bytes b = headed(text_bytes(std::string("Client UrlCache MMF Ver 5.2\0", 28)), 16384, 39);
       // The LE32 at offset 28 equals the file length, 16384.
       docs_test::put_le32(b, 28, 16384);
       return b;
     },
     "dat", EXACT},
    {"glavna_knjiga", &file_kind_dat, [](const ScratchDir &) { return headed(text_bytes("1234NFPKDDAT"), 700, 40); },
     "dat", PREFIX},
    {"dbase", &file_kind_dbf,
     [](const ScratchDir &) {
       bytes b = headed({3, 105, 6, 15}, 1000, 41);
       // Bytes 12..27 and 30..31 are zeroed; the rest past the first four stays noise.
       std::fill(b.begin() + 12, b.begin() + 28, 0);
       b[30] = b[31] = 0;
       return b;
     },
     "dbf", PREFIX},
    {"driftbox", &file_kind_dbn,
     [](const ScratchDir &) {
       return headed(text_bytes("File created on 12/06/2012\r\n[HEADER]\r\nRate=10\r\n"), 700, 42);
     },
     "dbn", PREFIX},
    {"didson", &file_kind_ddf,
     [](const ScratchDir &) {
       bytes b = headed(text_bytes("DDF\x04"), 900, 43);
       const std::string when = "2012-06-13_221228";
       // The date text goes at offset 63, inside the noise.
       std::copy(when.begin(), when.end(), b.begin() + 63);
       return b;
     },
     "ddf", PREFIX},
    {"dalvik", &file_kind_dex,
     [](const ScratchDir &) {
       bytes b = headed(text_bytes(std::string("dex\n035\0", 8)), 2345, 44);
       // The LE32 at offset 32 equals the file length, 2345.
       docs_test::put_le32(b, 32, 2345);
       return b;
     },
     "dex", EXACT},
    {"sunpci", &file_kind_diskimage, [](const ScratchDir &) { return headed(text_bytes("xxxxxxxxxxxxSPCI"), 700, 45); },
     "diskimage", PREFIX},
    {"djvu", &file_kind_djv,
     [](const ScratchDir &s) {
       return tool_output(
           s, "cjb2", "convert -size 64x48 xc:white -fill black -draw 'rectangle 4,4 40,30' a.pbm && cjb2 a.pbm a.djvu",
           "a.djvu");
     },
     "djv", EXACT},
    {"oracle_dump", &file_kind_dmp,
     [](const ScratchDir &) {
       bytes head = {3, 0, 1};
       append(head, "EXPORT:V10.02.01");
       return headed(head, 700, 46);
     },
     "dmp", PREFIX},
    {"proe_drawing", &file_kind_drw,
     [](const ScratchDir &) {
       bytes b = text_bytes("#UGC:2 DRAWING 1 2\n");
       for (int i = 0; i < 60; i++) append(b, "#VIEW " + std::to_string(i) + " sheet data\n");
       append(b, "#END_OF_UGC\n");
       return b;
     },
     "drw", EXACT},
    {"word_document", &file_kind_doc,
     [](const ScratchDir &) {
       // WordDocument, at 5000 bytes, is at least the 4096-byte cutoff and gets whole sectors. The
       // summary and 1Table streams go into the mini stream.
       return ole_document({{"\x05SummaryInformation", ole_test::summary("Report 2011", "Microsoft Word 8.0", 0)},
                            {"WordDocument", noise(5000, 47)},
                            {"1Table", noise(700, 48)}});
     },
     "doc", EXACT},
    {"excel_workbook", &file_kind_doc,
     [](const ScratchDir &) {
       // The kind is the same, but the expected extension is "xls", so the carver must tell the
       // stream names apart.
       return ole_document({{"Workbook", noise(6000, 49)},
                            {"\x05SummaryInformation", ole_test::summary("Sales", "Microsoft Excel", 0)}});
     },
     "xls", EXACT},
    {"powerpoint", &file_kind_doc,
     [](const ScratchDir &) {
       return ole_document({{"Current User", noise(60, 50)}, {"PowerPoint Document", noise(9000, 51)}});
     },
     "ppt", EXACT},
    {"max_scene_4k_sectors", &file_kind_doc,
     [](const ScratchDir &) {
       // This uses 4096-byte sectors, so the header sector is padded to 4096.
       return ole_document({{"Scene", noise(5000, 52)}, {"Config", noise(100, 53)}}, 12);
     },
     "max", EXACT},
    {"msi_msibuild", &file_kind_doc,
     [](const ScratchDir &s) {
       return tool_output(s, "msibuild",
                          "msibuild m.msi -s 'Quarterly Plan' 'Someone' 'Intel;1033' "
                          "'{12345678-1234-1234-1234-123456789012}'",
                          "m.msi");
     },
     "doc", EXACT},
};

class CarveDocsScan : public ::testing::TestWithParam<scan_row> {};

TEST_P(CarveDocsScan, FoundAtItsStartWithItsExtension) {
  const scan_row &row = GetParam();
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const bytes file = row.make(scratch);
  // An empty result means the maker's tool is missing, so the row is skipped rather than failed.
  if (file.empty()) GTEST_SKIP() << "the tool that makes " << row.name << " is not installed";
  const std::string image = scratch.file("disk.img");
  // Two copies of the file go into the image. The returned offsets are where each copy starts, and
  // each is checked below.
  const std::vector<u64> offsets = carve_test::layout_image(image, {{file, 1536, 0x00}, {file, 2048, 0x00}});
  // Only this row's kind is carved, so no other recogniser can claim the offsets.
  const std::vector<carve_test::carved_file> found = carve_test::carve_image(image, {row.kind});
  for (u64 offset : offsets) {
    const carve_test::carved_file *carved = carve_test::found_at(found, offset);
    // For NOT_WRITTEN, a carve found at the offset is a failure, and the size checks are skipped.
    if (row.size_rule == NOT_WRITTEN) {
      EXPECT_EQ(carved, nullptr) << "a kind that is never written was kept at " << offset;
      continue;
    }
    ASSERT_NE(carved, nullptr) << row.name << " not found at " << offset;
    EXPECT_EQ(carved->extension, row.extension);
    // This is checked before the bytes are compared, since an unsaved carve has no bytes to
    // compare.
    ASSERT_TRUE(carved->saved);
    if (row.size_rule == EXACT) {
      EXPECT_EQ(carved->bytes.size(), file.size());
      EXPECT_TRUE(carved->bytes == file) << "not bit-exact";
    } else {
      // The carve may run on into the filler, but its first file.size() bytes must be the file.
      ASSERT_GE(carved->bytes.size(), file.size());
      EXPECT_TRUE(std::equal(file.begin(), file.end(), carved->bytes.begin()));
    }
  }
}

// Test names come from row.name, so each name must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, CarveDocsScan, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<scan_row> &info) { return std::string(info.param.name); });

}  // namespace
