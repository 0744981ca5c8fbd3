// Header checks of the kinds "rm" to "tph" and "ttf" to "xv", one generated
// test per kind: the kind's signature is registered and leads to its check,
// one good header is accepted with the extension and size rule the format
// gives, and each mutation gets its answer; a refused header leaves the
// found record untouched and is never read past the buffer's end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carver/formats/recognisers.h"
#include "carver/formats/tif.h"
#include "header_mutation.h"
#include "rm_xv_samples.h"

using namespace rm_xv_samples;

namespace {

// One variant of a row's good header, checked on its own fresh copy. A non-zero buffer_size
// shortens only the length handed to the check, never the vector itself.
struct mutation {
  const char *what;
  size_t at;
  std::vector<u8> bytes;          // written at `at`; empty = the byte at `at` is inverted, unless
                                  // the case only shortens the buffer
  const char *extension;          // null = refused
  // The size expected when the variant is accepted. 0 means no size is expected, and then the data
  // and file check pointers are not asserted.
  u64 calculated_file_size = 0;
  u32 buffer_size = 0;            // 0 = the good header's buffer size
};

// One generated test per row. `key` becomes the test name, so it must be unique and use only
// letters, digits or underscores.
struct kind_row {
  const char *key;
  const file_kind *kind;
  header_check_fn check;
  std::vector<u8> good;  // grown with zeros to `buffer_size`
  const char *extension;
  u64 calculated_file_size;
  std::vector<mutation> mutations;
  // Expected in the found record for every accepted variant of the row, not per mutation.
  u64 min_filesize = 0;
  // The good header is zero-filled to this length. Variants that do not give their own size pass
  // this length to the check.
  u32 buffer_size = 8192;
};

// Returns a fresh vector holding `bytes` placed by put at `offset`. It is meant to be combined
// with merge.
std::vector<u8> at(size_t offset, const std::vector<u8> &bytes) {
  std::vector<u8> b;
  put(b, offset, bytes);
  return b;
}
std::vector<u8> text_at(size_t offset, const std::string &text) {
  return at(offset, std::vector<u8>(text.begin(), text.end()));
}
// Overlays only the non-zero bytes of b onto a, after growing a with zeros to b's length. A zero
// in b therefore never clears a byte of a. For example, merge(str("riff"), at(16, le32(3000)))
// keeps "riff" at bytes 0..3.
std::vector<u8> merge(std::vector<u8> a, const std::vector<u8> &b) {
  if (a.size() < b.size()) a.resize(b.size(), 0);
  for (size_t i = 0; i < b.size(); i++)
    if (b[i] != 0) a[i] = b[i];
  return a;
}
std::vector<u8> str(const std::string &t) { return std::vector<u8>(t.begin(), t.end()); }
std::vector<u8> cat(std::vector<u8> a, const std::vector<u8> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Bytes 0..19 hold the magic and then zeros, and bytes 20..43 are set to 1. The tz row treats
// bytes 0 to 19 as its signature.
std::vector<u8> tz_head(const std::string &magic) {
  std::vector<u8> b = str(magic);
  b.resize(20, 0);
  b.resize(44, 1);
  return b;
}
// The signature's first and last bytes changed, and a buffer that ends one
// byte inside the signature: all refused.
std::vector<mutation> sig_mutations(size_t first, size_t last, std::vector<mutation> more = {}) {
  // The shortened case passes `last` as the length, so the check sees every signature byte except
  // the last. For rm, 8 of its 9 bytes are visible.
  std::vector<mutation> m = {{"first signature byte", first, {}, nullptr},
                             {"last signature byte", last, {}, nullptr},
                             {"buffer ends inside the signature", 0, {}, nullptr, 0, static_cast<u32>(last)}};
  // A length of 0 means the full buffer, so with last 0 the shortened case would test nothing and
  // is dropped. swf uses (0, 0), which also inverts byte 0 twice, as two separate cases.
  if (last == 0) m.pop_back();
  m.insert(m.end(), more.begin(), more.end());
  return m;
}

// The offsets match the vdi row's expectations: 1024 at 344, 1048576 at 376 and the block count at
// 384. Type 2 with 2 blocks gives 1024 + 2*1048576, and type 1 gives no size.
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

// A 16-byte signature, then the value 0x12345 at 90..93. The row expects 0x12345/16 = 4660 after
// integer division. Its 93-byte case cuts the last byte of that field.
std::vector<u8> wtv_head() {
  std::vector<u8> b = {0xB7, 0xD8, 0x00, 0x20, 0x37, 0x49, 0xDA, 0x11, 0xA6, 0x4E, 0x00, 0x07, 0xE9, 0x5E, 0xAD, 0x8D};
  put(b, 90, le32(0x12345));
  return b;
}

// Builds the table on the first call and keeps it in a function-local static. Both the
// parameterised suite and EveryRowHasItsDescriptor read the same 48 rows.
const std::vector<kind_row> &rows() {
  // Fields are positional, so a trailing number after the mutation list is the row's min_filesize
  // and a second one is buffer_size. For example, rpm expects 128 and xm expects 365. Other sizes
  // are worked out from the sample numbers. For spe, 524288 is 512*512*2 and 1048576 is 512*512*4,
  // so the data-type mutation doubles only the part above the fixed 4100. For vdi, the size is
  // 1024 plus blocks times 1048576, and 8192ULL keeps 8192*1048576 = 2^33 from overflowing an int.
  // For ttf, a ten-entry directory ends at 12+10*16 = 172, so a 171-byte buffer is still accepted
  // but with no size.
  static const std::vector<kind_row> table = {
      {"rm", &file_kind_rm, header_check_rm, str(std::string(".RMF\0\0\0\x12\0", 9)), "rm", 0, sig_mutations(0, 8)},
      {"rns", &file_kind_rns, header_check_rns, str("Propellerheads Reason Song File"), "rns", 0, sig_mutations(0, 30)},
      {"rpm", &file_kind_rpm, header_check_rpm, {0xED, 0xAB, 0xEE, 0xDB, 0x03, 0x00}, "rpm", 0,
       sig_mutations(0, 4, {{"major version 4", 4, {0x04}, nullptr}}), 128},
      {"rw2", &file_kind_rw2, header_check_rw2, {'I', 'I', 'U', 0, 8, 0, 0, 0}, "rw2", 0, sig_mutations(0, 3)},
      {"save", &file_kind_save, header_check_save, at(8, utf16("ACII")), "save", 0, sig_mutations(8, 15)},
      {"ses", &file_kind_ses, header_check_ses, str("COOLNESS"), "ses", 0, sig_mutations(0, 7)},
      {"sib", &file_kind_sib, header_check_sib, str("\x0fSIBELIUS"), "sib", 0, sig_mutations(0, 8)},
      {"mikron", &file_kind_mikron, header_check_mikron, str("7100 3.3D 7100"), "SIT", 0, sig_mutations(0, 13)},
      {"skd", &file_kind_skd, header_check_skd, str("AutoSketch drawing database\r\n"), "skd", 0,
       sig_mutations(0, 28)},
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
      {"spe", &file_kind_spe, header_check_spe, spe(512, 512, 1, 3), "spe", 524288 + 4100,
       sig_mutations(2996, 2999,
                     {{"no 0x5555 at 4098", 4098, le16(0x5554), nullptr},
                      {"data type 1", 108, le16(1), "spe", 1048576 + 4100},
                      {"negative frame count", 1446, le32(0xFFFFFFFF), nullptr},
                      {"buffer ends before 4100", 0, {}, nullptr, 0, 4099}}),
       4100},
      {"spf", &file_kind_spf, header_check_spf, str(std::string("SPFI\0\x02\0\0A\0\0\0", 12)), "spf", 0,
       sig_mutations(0, 11)},
      {"sav", &file_kind_sav, header_check_sav, str("$FL2"), "sav", 0, sig_mutations(0, 3)},
      {"sqlite", &file_kind_sqlite, header_check_sqlite, str("SQLite format 3"), "sqlite", 0, sig_mutations(0, 14)},
      {"sqm", &file_kind_sqm, header_check_sqm, str(std::string("MSQMx\0", 6)), "sqm", 0,
       sig_mutations(0, 5, {{"no zero after the magic", 5, {1}, nullptr}})},
      {"stl", &file_kind_stl, header_check_stl, stl(12), "stl", 684,
       sig_mutations(0, 5,
                     {{"text in the padding", 70, str("x"), nullptr},
                      {"buffer ends before the count", 0, {}, nullptr, 0, 83}})},
      {"sit", &file_kind_sit, header_check_sit, str("StuffIt (c)1997"), "sit", 0, sig_mutations(0, 6)},
      {"swf", &file_kind_swf, header_check_swf, cat(str("FWS\x05"), cat(le32(1000), {0x78, 0, 0, 0})), "swf", 1000,
       sig_mutations(0, 0,
                     {{"uncompressed version 20", 3, {20}, "swf", 1000},
                      {"uncompressed version 21", 3, {21}, nullptr},
                      {"uncompressed version 0", 3, {0}, nullptr},
                      {"compressed version 5", 0, str("CWS\x05"), nullptr},
                      {"compressed version 6", 0, str("CWS\x06"), "swc", 1000},
                      {"compressed, no deflate byte", 0, cat(str("CWS\x06"), cat(le32(1000), {0x79})), nullptr},
                      {"buffer of 8 bytes", 0, {}, nullptr, 0, 8}})},
      {"tax", &file_kind_tax, header_check_tax, str("TTFN\x01\x01"), "tax", 0, sig_mutations(0, 5)},
      {"tib", &file_kind_tib, header_check_tib, {0xB4, 0x6E, 0x68, 0x44}, "tib", 0,
       sig_mutations(0, 3, {{"second signature", 0, {0xCE, 0x24, 0xB9, 0xA2, 0x20, 0, 0}, "tib", 0}})},
      {"tivo", &file_kind_tivo, header_check_tivo, merge(str(std::string("TiVo\0\x04\0", 7)), text_at(28, "<?xml v")),
       "TiVo", 0, sig_mutations(0, 6, {{"no XML at 28", 29, {}, nullptr}})},
      {"torrent", &file_kind_torrent, header_check_torrent, str("d8:announce"), "torrent", 0, sig_mutations(0, 10)},
      {"tph", &file_kind_tph, header_check_tph, str("#UGC:2 MFG_TOOL_PATH"), "tph", 0, sig_mutations(0, 19)},
      {"ttf", &file_kind_ttf, header_check_ttf, ttf(10, 1001), "ttf", 1004,
       sig_mutations(0, 4,
                     {{"selector 2", 8, be16(2), nullptr},
                      {"search range 64", 6, be16(64), nullptr},
                      {"range shift 31", 10, be16(31), nullptr},
                      {"last table ends on a multiple of 4", 12 + 9 * 16 + 8, be32(1004 - 20), "ttf", 1004},
                      {"directory past the buffer", 0, {}, "ttf", 0, 171},
                      {"directory just inside the buffer", 0, {}, "ttf", 1004, 172},
                      {"buffer ends inside the search fields", 0, {}, nullptr, 0, 11}})},
      {"tz", &file_kind_tz, header_check_tz, tz_head("TZif"), "tz", 0,
       sig_mutations(0, 19,
                     {{"version 2", 4, str("2"), "tz", 0},
                      {"version 3", 4, str("3"), nullptr}})},
      {"vault", &file_kind_vault, header_check_vault, str(std::string("SafeBootEncVol1\0\x01\x01", 18)), "vault", 0,
       sig_mutations(0, 17)},
      {"vfb", &file_kind_vfb, header_check_vfb, str(std::string("\x1aWLF10\x03\0", 8)), "vfb", 0,
       sig_mutations(0, 7)},
      {"vdi", &file_kind_vdi, header_check_vdi, vdi_head(2, 2), "vdi", 1024 + 2 * 1048576,
       sig_mutations(64, 67,
                     {{"version 1.0", 68, le32(0x00010000), nullptr},
                      {"dynamic image", 76, le32(1), "vdi", 0},
                      {"fixed image of 8 GiB", 384, le32(8192), "vdi", 1024 + 8192ULL * 1048576},
                      {"buffer ends before the block count", 0, {}, nullptr, 0, 387}})},
      {"veg", &file_kind_veg, header_check_veg, merge(str("riff"), at(16, le32(3000))), "veg", 3000,
       sig_mutations(0, 3, {{"buffer ends before the size", 0, {}, nullptr, 0, 19}})},
      {"vmdk", &file_kind_vmdk, header_check_vmdk, str("KDMV"), "vmdk", 0,
       sig_mutations(0, 3, {{"old format", 0, str("COWD"), "vmdk", 0}})},
      {"vmg", &file_kind_vmg, header_check_vmg, utf16("BEGIN:VMSG\nVERSION:1.1"), "vmg", 0, sig_mutations(0, 38)},
      {"wdp", &file_kind_wdp, header_check_wdp, {'I', 'I', 0xBC, 0x01, 8, 0, 0, 0}, "wdp", 0, sig_mutations(0, 3)},
      {"win", &file_kind_win, header_check_win, cat({0xEF, 0xBB, 0xBF}, str("Opera Preferences version 2.1")), "win", 0,
       sig_mutations(0, 30)},
      {"wks", &file_kind_wks, header_check_wks, {0x00, 0x00, 0x02, 0x00, 0x04, 0x04, 0x06, 0x00, 0x08, 0x00}, "wks", 0,
       sig_mutations(2, 9)},
      {"wmf", &file_kind_wmf, header_check_wmf, {0xD7, 0xCD, 0xC6, 0x9A, 0x00, 0x00}, "wmf", 0,
       sig_mutations(0, 5,
                     {{"EMF marker", 0, str(std::string(" EMF\0\0", 6)), "wmf", 0},
                      {"plain metafile", 0, {0x01, 0x00, 0x09, 0x00, 0x00, 0x03}, "wmf", 0}})},
      {"wnk", &file_kind_wnk, header_check_wnk, str("RPKWI\x02"), "wnk", 0, sig_mutations(0, 5)},
      {"wpb", &file_kind_wpb, header_check_wpb, str(std::string("WPB2\0\0\0\0", 8)), "wpb", 0, sig_mutations(0, 7)},
      {"wpd", &file_kind_wpd, header_check_wpd, merge(str("\xffWPC"), merge(at(16, {5}), at(20, le32(5000)))), "wpd",
       5000,
       sig_mutations(0, 3,
                     {{"product type 4", 16, {4}, nullptr},
                      {"file type 1", 17, {1}, nullptr},
                      {"buffer ends before the size", 0, {}, nullptr, 0, 23}}),
       24},
      {"wtv", &file_kind_wtv, header_check_wtv, wtv_head(), "wtv", 0x12345 / 16,
       sig_mutations(0, 15, {{"buffer ends before the size", 0, {}, nullptr, 0, 93}})},
      {"wv", &file_kind_wv, header_check_wv, merge(str("wvpk"), at(4, le32(1000))), "wv", 0,
       sig_mutations(0, 3, {{"not the first block", 16, le32(4410), nullptr}})},
      {"x3f", &file_kind_x3f, header_check_x3f, merge(str("FOVb"), at(36, le32(90))), "x3f", 0,
       sig_mutations(0, 3,
                     {{"rotation 0", 36, le32(0), "x3f", 0},
                      {"rotation 270", 36, le32(270), "x3f", 0},
                      {"rotation 45", 36, le32(45), nullptr},
                      {"buffer ends before the rotation", 0, {}, nullptr, 0, 39}})},
      {"xcf", &file_kind_xcf, header_check_xcf, str("gimp xcf file"), "xcf", 0,
       sig_mutations(0, 12, {{"numbered version", 9, str("v011"), "xcf", 0}})},
      {"xfi", &file_kind_xfi, header_check_xfi, text_at(16, ", Fuel Air Spark Technologies   "), "xfi", 0,
       sig_mutations(16, 47)},
      {"xm", &file_kind_xm, header_check_xm, str("Extended Module: "), "xm", 0, sig_mutations(0, 16), 365},
      {"xsv", &file_kind_xsv, header_check_xsv, merge(text_at(20, "BLOCKL"), at(26, {0xDC, 0x1D, 0x64})), "xsv",
       202772, sig_mutations(20, 28)},
      {"xpt", &file_kind_xpt, header_check_xpt, merge(str("XPCOM\nTypeLib\r\n\x1a"), at(20, be32(1000))), "xpt", 1000,
       sig_mutations(0, 15, {{"buffer ends before the size", 0, {}, nullptr, 0, 23}}), 65},
      {"xv", &file_kind_xv, header_check_xv, str("P7 332\n#XVVERSION"), "xv", 0, sig_mutations(0, 6)},
  };
  return table;
}

// Runs the check over an exact-size heap copy, so that a read past the
// buffer is caught.
class KindRow : public testing::TestWithParam<kind_row> {};

// kind_stats_build registers the signatures of a one-entry list that ends in a null entry. The
// lookup of the good header at offset 0 must return that single stats entry.
TEST_P(KindRow, SignatureLeadsToTheCheck) {
  const kind_row &row = GetParam();
  file_kind_entry list[2] = {{row.kind, 1}, {nullptr, 0}};
  kind_stats *stats = kind_stats_build(list);
  std::vector<u8> good = row.good;
  // Grows the header to the same length the check gets, so a signature read far into the buffer
  // still finds zeros rather than the end.
  good.resize(row.buffer_size, 0);
  file_recovery current, found;
  file_recovery_reset(&current);
  file_recovery_reset(&found);
  EXPECT_EQ(sig_index_lookup(good.data(), row.buffer_size, 0, &current, &found), &stats[0]);
  // sig_index_free takes no argument, so the index is shared state. Freeing it here, before the
  // next row builds its own, keeps one row's signatures out of another row's lookup.
  sig_index_free();
  free(stats);
}

TEST_P(KindRow, GoodHeaderAndMutations) {
  const kind_row &row = GetParam();
  std::vector<mutation> cases = row.mutations;
  // The good header is checked first, as a case of its own, with the row's extension and size.
  cases.insert(cases.begin(), {"good header", 0, {}, row.extension, row.calculated_file_size});
  // SIZE_MAX marks "change nothing". No mutation uses that offset, and offset 0 cannot serve as
  // the marker because it is a real position.
  cases.front().at = static_cast<size_t>(-1);
  for (const mutation &m : cases) {
    SCOPED_TRACE(m.what);
    std::vector<u8> buffer = row.good;
    buffer.resize(row.buffer_size, 0);
    if (m.at != static_cast<size_t>(-1)) {
      // With no bytes and no size, the byte at `at` is inverted, as with the signature cases or
      // tivo's byte 29. With no bytes but a size, put writes nothing and only the length changes.
      if (m.bytes.empty() && m.buffer_size == 0)
        buffer[m.at] ^= 0xFF;
      else
        put(buffer, m.at, m.bytes);
    }
    // Only the length told to the check shrinks. The vector stays full size, so the good bytes lie
    // past the given length.
    const u32 size = m.buffer_size != 0 ? m.buffer_size : static_cast<u32>(buffer.size());
    const header_answer answer = run_header_check(row.check, buffer.data(), size);
    const int result = answer.result;
    const file_recovery &found = answer.found;
    if (m.extension == nullptr) {
      EXPECT_EQ(result, 0);
      // A refusal must also leave the found record exactly as it was given.
      EXPECT_TRUE(answer.untouched) << "a refusal changed the record";
      continue;
    }
    // An ASSERT failure here returns from the whole test, so the remaining variants of this row
    // are skipped rather than reading a null extension.
    ASSERT_EQ(result, 1);
    ASSERT_NE(found.extension, nullptr);
    EXPECT_STREQ(found.extension, m.extension);
    EXPECT_EQ(found.calculated_file_size, m.calculated_file_size);
    EXPECT_EQ(found.min_filesize, row.min_filesize);
    EXPECT_EQ(found.stats, nullptr);
    EXPECT_EQ(found.file_size, 0u);
    // Only a known size has to come with the size-based data and file checks. For a size of 0,
    // either pointer is accepted.
    if (m.calculated_file_size != 0) {
      EXPECT_EQ(found.data_check, data_check_calc_size);
      EXPECT_EQ(found.file_check, file_check_calc_size);
    }
  }
}

// Names each generated test after the row's key, so a failure reads as, for example,
// Rows/KindRow.GoodHeaderAndMutations/sp3.
INSTANTIATE_TEST_SUITE_P(Rows, KindRow, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<kind_row> &info) { return std::string(info.param.key); });

// Every row of the two ranges is in the table above, and its descriptor
// holds the row's limits.
TEST(KindRows, EveryRowHasItsDescriptor) {
  // 48 rows: rm through tph and ttf through xv.
  EXPECT_EQ(rows().size(), 48u);
  for (const kind_row &row : rows()) {
    SCOPED_TRACE(row.key);
    EXPECT_NE(row.kind->register_checks, nullptr);
    EXPECT_EQ(row.kind->recover, 1);
    EXPECT_EQ(row.kind->enable_by_default, 1u);
    // rw2 is the only row whose descriptor asks for a 2048-byte distance between headers.
    EXPECT_EQ(row.kind->min_header_distance, std::string(row.key) == "rw2" ? 2048u : 0u);
  }
  // 10485760 is 10 MiB, 104857600 is 100 MiB, 2199023255552 is 2 TiB, 52428800 is 50 MiB and
  // 1073741824 is 1 GiB. ttf keeps the default limit.
  EXPECT_EQ(file_kind_skp.max_filesize, 10485760u);
  EXPECT_EQ(file_kind_sqm.max_filesize, 104857600u);
  EXPECT_EQ(file_kind_tax.max_filesize, 104857600u);
  EXPECT_EQ(file_kind_vmdk.max_filesize, 2199023255552u);
  EXPECT_EQ(file_kind_wmf.max_filesize, 52428800u);
  EXPECT_EQ(file_kind_wv.max_filesize, 104857600u);
  EXPECT_EQ(file_kind_xcf.max_filesize, 1073741824u);
  EXPECT_EQ(file_kind_ttf.max_filesize, FILE_KIND_DEFAULT_MAX_SIZE);
  // The comparison is case-sensitive, so these two descriptors keep the capitals their rows
  // expect.
  EXPECT_STREQ(file_kind_mikron.extension, "SIT");
  EXPECT_STREQ(file_kind_tivo.extension, "TiVo");
}

}  // namespace
