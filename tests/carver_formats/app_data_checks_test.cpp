// Data and file checks of the application data kinds: the nickname walk,
// the company backup's declared size, the preferences text, the dated
// exchange file and the kinds that end after their last footer.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "carver/formats/recognisers.h"
#include "byte_fields.h"
#include "check_runs.h"
#include "layout_samples.h"
#include "local_time.h"
#include "scratch_dir.h"

using namespace byte_fields;
using namespace check_runs;
using namespace layout_samples;

namespace {

// Builds a 78-byte nickname file: the 8-byte magic, a first entry whose type 0x001F sits at 20 and
// whose length 10 at 36 covers the 0x41 bytes at 40..49, then the second entry with second_type at
// 50 padded to 16 bytes (50..65), then 12 closing zero bytes (66..77).
bytes nk2_file(u16 second_type) {
  bytes b;
  put(b, 0, {0x0D, 0xF0, 0xAD, 0xBA, 0x0A, 0, 0, 0});
  put(b, 12, le32(1));
  put(b, 16, le32(2));
  put(b, 20, le16(0x001F));
  put(b, 36, le32(10));
  b.resize(36 + 4 + 10, 0x41);
  put(b, b.size(), le16(second_type));
  b.resize(b.size() + 16 - 2 + 12, 0);
  return b;
}

TEST(AppDataChecks, NicknameWalkEndsAtTheTrailerOrAtAnUnknownEntry) {
  file_recovery rec = fresh();
  bytes good = nk2_file(0x000B);
  // The 300 bytes of 0x77 after the 78-byte body lie beyond the trailer, so the walk must cut
  // file_size back to 78 and leave no error offset.
  good.resize(good.size() + 300, 0x77);
  judge(file_check_nk2, &rec, good);
  EXPECT_EQ(rec.file_size, good.size() - 300);
  EXPECT_EQ(rec.offset_error, 0u);
  rec = fresh();
  // With type 0x0040 at offset 50, the walk does not accept the second entry, so the whole file is
  // dropped.
  judge(file_check_nk2, &rec, nk2_file(0x0040));
  EXPECT_EQ(rec.file_size, 0u);
  EXPECT_EQ(rec.offset_error, 50u) << "the unknown entry's position";
  // An entry whose data reaches past what was carved is no whole file.
  bytes cut = nk2_file(0x0003);
  // Only the first entry's length changes: 5000 against a file of 78 bytes.
  put(cut, 36, le32(5000));
  rec = fresh();
  judge(file_check_nk2, &rec, cut);
  EXPECT_EQ(rec.file_size, 0u);
}

TEST(AppDataChecks, QuickBooksBackupKeepsWhatFollowsItsDeclaredSize) {
  file_recovery rec = fresh();
  // The data check keeps going while file_size stays within 512 bytes past the declared 2000, so
  // 2512 continues (1) and 2513 asks to stop (2).
  rec.calculated_file_size = 2000;
  rec.file_size = 2000 + 512;
  EXPECT_EQ(data_check_qbb(nullptr, 1024, &rec), 1);
  rec.file_size = 2000 + 513;
  EXPECT_EQ(data_check_qbb(nullptr, 1024, &rec), 2);
  // The file check keeps 2600, which is past the declared 2000, but sets 1999, which falls short
  // of it, to 0.
  rec.file_size = 2600;
  file_check_qbb(&rec);
  EXPECT_EQ(rec.file_size, 2600u);
  rec.file_size = 1999;
  file_check_qbb(&rec);
  EXPECT_EQ(rec.file_size, 0u);
}

TEST(AppDataChecks, OperaPreferencesEndWhereTheTextStops) {
  std::vector<u8> bytes = {0xEF, 0xBB, 0xBF};
  put_text(bytes, 3, "Opera Preferences version 2.1\n");
  // The byte-order mark and the 30-character first line end at 33, and fill covers 33 up to 40;
  // the 0x00 at 40 is the first byte that is not text, so the size stops there.
  fill(bytes, 33, 40, 5);
  put(bytes, 40, {0x00, 0x01, 0x02});
  bytes.resize(1024, 0);
  file_recovery rec = accepted(header_check_win, bytes);
  walk(&rec, bytes, 512);
  EXPECT_EQ(rec.calculated_file_size, 40u);
  // Text through the first block goes on into the next.
  std::vector<u8> longer = {0xEF, 0xBB, 0xBF};
  put_text(longer, 3, "Opera Preferences version 2.1\n");
  // Lines of 'a' with a newline at each multiple of 40 run to offset 700, past the first 512-byte
  // block, so the check must still be scanning in the next call to report 700.
  for (size_t i = longer.size(); i < 700; i++) longer.push_back(i % 40 == 0 ? '\n' : 'a');
  longer.resize(2048, 0);
  rec = accepted(header_check_win, longer);
  walk(&rec, longer, 512);
  EXPECT_EQ(rec.calculated_file_size, 700u);
}

TEST(AppDataChecks, CtgFileGetsItsDate) {
  // The header check alone sets both the time read from the header and the calculated size; no
  // data walk runs here.
  const file_recovery rec = accepted(header_check_sp3, sp3(20000, 2048));
  EXPECT_EQ(rec.time, local_time(2011, 12, 31, 23, 59, 58));
  EXPECT_EQ(rec.calculated_file_size, 19999u);
}

TEST(AppDataChecks, FooterKindsEndAfterTheirLastFooter) {
  struct footer_case {
    header_check_fn check;
    std::vector<u8> body;
    u64 end;
  };
  std::vector<u8> tph;
  put_text(tph, 0, "#UGC:2 MFG_TOOL_PATH\nGOTO/1,2,3\n#END_OF_UGC\nMORE\n#END_OF_UGC\n");
  std::vector<u8> vmg = utf16("BEGIN:VMSG\nVERSION:1.1\nEND:VMSG\nBEGIN:VMSG\nEND:VMSG\n");
  // Each end is taken right after the second footer, before the filler, so the expected size
  // includes the later footer and not only the first.
  const u64 tph_end = tph.size(), vmg_end = vmg.size();
  fill(tph, tph.size(), 700, 12);
  fill(vmg, vmg.size(), 900, 13);
  const footer_case cases[] = {{header_check_tph, tph, tph_end}, {header_check_vmg, vmg, vmg_end}};
  for (const footer_case &c : cases) {
    file_recovery rec = accepted(c.check, c.body);
    // The kind's own file check runs over the body written out as the carved file, and its final
    // file_size must equal that end.
    EXPECT_EQ(judge(&rec, c.body), c.end);
  }
}

}  // namespace
