// Data and file checks of the kinds "rm" to "xv": the record walks over
// their two-block windows (records across the window's end included), the
// end searches, the file checks over a carved output file, the dated
// header and the continuation guard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "carver/formats/recognisers.h"
#include "rm_xv_samples.h"
#include "scratch_dir.h"

using namespace rm_xv_samples;

namespace {

// Feeds `bytes` to the data check block by block as the main pass does and
// returns the file size at which it asked to stop (or the whole carved size).
u64 walk(file_recovery *rec, const std::vector<u8> &bytes, u32 block) {
  std::vector<u8> window(2 * block, 0);
  for (size_t at = 0; at < bytes.size() + 2 * block; at += block) {
    memmove(window.data(), window.data() + block, block);
    memset(window.data() + block, 0, block);
    for (size_t i = 0; i < block && at + i < bytes.size(); i++) window[block + i] = bytes[at + i];
    u8 *exact = static_cast<u8 *>(malloc(window.size()));
    memcpy(exact, window.data(), window.size());
    const int result = rec->data_check(exact, 2 * block, rec);
    free(exact);
    rec->file_size += block;
    if (result == 2) return rec->file_size;
  }
  return rec->file_size;
}

// Runs the file check over `bytes` as the carved output file.
u64 judge(file_recovery *rec, const std::vector<u8> &bytes) {
  ScratchDir scratch;
  const std::string path = scratch.file("carved.bin");
  EXPECT_TRUE(write_file(path, bytes));
  rec->handle = fopen(path.c_str(), "rb");
  EXPECT_NE(rec->handle, nullptr);
  rec->file_size = bytes.size();
  rec->file_check(rec);
  fclose(rec->handle);
  rec->handle = nullptr;
  return rec->file_size;
}

file_recovery accepted(header_check_fn check, const std::vector<u8> &bytes) {
  std::vector<u8> buffer = bytes;
  buffer.resize(65536 > bytes.size() ? 65536 : bytes.size(), 0);
  file_recovery current, found;
  file_recovery_reset(&current);
  file_recovery_reset(&found);
  EXPECT_EQ(check(buffer.data(), 65536, 0, &current, &found), 1);
  return found;
}

TEST(RowsChecks, WavPackWalkCrossesBothTags) {
  const std::vector<u8> stream = wv(5, 300);
  const u64 end = 5 * 300 + 96 + 128;
  ASSERT_EQ(stream.size(), end);
  for (u32 block : {512u, 4096u}) {
    SCOPED_TRACE(block);
    std::vector<u8> carved = stream;
    fill(carved, carved.size(), carved.size() + 3 * block, 1);
    file_recovery rec = accepted(header_check_wv, carved);
    ASSERT_EQ(rec.data_check, data_check_wv);
    EXPECT_EQ(rec.file_check, nullptr);
    const u64 stop = walk(&rec, carved, block);
    EXPECT_EQ(rec.calculated_file_size, end) << "the walk stopped after the ID3v1 tag";
    EXPECT_GE(stop, end);
    EXPECT_LT(stop, end + 2 * block);
  }
  // A block header across the window's end is read in the next call.
  std::vector<u8> straddle = wv(2, 508);
  file_recovery rec = accepted(header_check_wv, straddle);
  fill(straddle, straddle.size(), 3000, 2);
  walk(&rec, straddle, 512);
  EXPECT_EQ(rec.calculated_file_size, 2 * 508u + 96 + 128);
}

TEST(RowsChecks, VaultEndsAfterItsKey) {
  // Dashes 5 bytes apart, and a zero byte 28 bytes after the first.
  const std::string key = "-EFGH-IJKL-MNOP-QRSTUVWXYZab";
  for (size_t key_at : {40u, 500u, 1020u}) {
    SCOPED_TRACE(key_at);
    std::vector<u8> bytes;
    put_text(bytes, 0, std::string("SafeBootEncVol1\0\x01\x01", 18));
    fill(bytes, 18, key_at, 3);
    put_text(bytes, key_at, key);
    put(bytes, key_at + key.size(), {0});
    fill(bytes, key_at + key.size() + 1, 4096, 4);
    file_recovery rec = accepted(header_check_vault, bytes);
    walk(&rec, bytes, 512);
    EXPECT_EQ(rec.calculated_file_size, key_at + key.size() + 1);
    rec.file_check(&rec);
    EXPECT_EQ(rec.file_size, key_at + key.size() + 1);
  }
}

TEST(RowsChecks, OperaPreferencesEndWhereTheTextStops) {
  std::vector<u8> bytes = {0xEF, 0xBB, 0xBF};
  put_text(bytes, 3, "Opera Preferences version 2.1\n");
  fill(bytes, 33, 40, 5);
  put(bytes, 40, {0x00, 0x01, 0x02});
  bytes.resize(1024, 0);
  file_recovery rec = accepted(header_check_win, bytes);
  walk(&rec, bytes, 512);
  EXPECT_EQ(rec.calculated_file_size, 40u);
  // Text through the first block goes on into the next.
  std::vector<u8> longer = {0xEF, 0xBB, 0xBF};
  put_text(longer, 3, "Opera Preferences version 2.1\n");
  for (size_t i = longer.size(); i < 700; i++) longer.push_back(i % 40 == 0 ? '\n' : 'a');
  longer.resize(2048, 0);
  rec = accepted(header_check_win, longer);
  walk(&rec, longer, 512);
  EXPECT_EQ(rec.calculated_file_size, 700u);
}

std::vector<u8> tib_image(size_t data_blocks, bool trailer, size_t zero_blocks) {
  std::vector<u8> b = {0xCE, 0x24, 0xB9, 0xA2, 0x20, 0x00, 0x00};
  fill(b, 7, data_blocks * 512, 6);
  if (trailer) put(b, data_blocks * 512 - 7, {0x00, 0x00, 0x20, 0xA2, 0xB9, 0x24, 0xCE});
  b.resize(b.size() + zero_blocks * 512, 0);
  return b;
}

TEST(RowsChecks, TrueImageTrailerAndZeroTail) {
  // The walk stops at the trailer; the file check keeps that size.
  std::vector<u8> image = tib_image(5, true, 0);
  fill(image, image.size(), image.size() + 2048, 7);
  file_recovery rec = accepted(header_check_tib, image);
  walk(&rec, image, 512);
  EXPECT_EQ(rec.calculated_file_size, 5 * 512u);
  EXPECT_EQ(judge(&rec, image), 5 * 512u);
  // Without a trailer, the zero blocks at the end are cut away.
  const std::vector<u8> untrailed = tib_image(4, false, 3);
  rec = accepted(header_check_tib, untrailed);
  walk(&rec, untrailed, 512);
  EXPECT_EQ(rec.calculated_file_size, untrailed.size() + 1024) << "the walk ran to the end of the data";
  rec.calculated_file_size = untrailed.size();
  EXPECT_EQ(judge(&rec, untrailed), 4 * 512u);
  // A size past the carved data cannot be read back.
  rec.calculated_file_size = untrailed.size() + 512;
  EXPECT_EQ(judge(&rec, untrailed), 0u);
}

TEST(RowsChecks, ShadowProtectEndsAtItsClosingBlock) {
  std::vector<u8> image;
  put_text(image, 0, std::string("SPFI\0\x02\0\0A\0\0\0", 12));
  fill(image, 12, 20000, 8);
  image.resize(20480, 0);
  put(image, 20480, {1, 2, 3, 4, 5, 6, 7, 8});
  image.resize(20480 + 512, 0);
  fill(image, image.size(), image.size() + 1024, 9);
  file_recovery rec = accepted(header_check_spf, image);
  ASSERT_EQ(rec.file_check, file_check_spf);
  EXPECT_EQ(judge(&rec, image), 20480 + 512u);
  image.resize(20480, 0);
  EXPECT_EQ(judge(&rec, image), 0u) << "no closing block";
}

TEST(RowsChecks, ExtendedModuleIsWalkedOverItsSamples) {
  const std::vector<u8> song = xm(1000, 333);
  const u64 size = 365 + 263 + 80 + 1000 + 333;
  ASSERT_EQ(song.size(), size);
  std::vector<u8> carved = song;
  fill(carved, carved.size(), carved.size() + 700, 10);
  file_recovery rec = accepted(header_check_xm, carved);
  EXPECT_EQ(judge(&rec, carved), size);
  EXPECT_EQ(rec.offset_error, 0u);
  // A second instrument read right after the samples' data must be valid.
  carved = song;
  rm_xv_samples::put(carved, 72, le16(2));
  put(carved, song.size(), le32(20));
  fill(carved, song.size() + 4, song.size() + 600, 11);
  EXPECT_EQ(judge(&rec, carved), 0u) << "an instrument header of 20 bytes";
  EXPECT_EQ(rec.offset_error, size);
  // Samples that run past the carved data.
  carved = song;
  carved.resize(song.size() - 1);
  EXPECT_EQ(judge(&rec, carved), 0u);
  // A pattern header of another size loses the sync.
  carved = song;
  put(carved, 336, le32(10));
  EXPECT_EQ(judge(&rec, carved), 0u);
  EXPECT_EQ(rec.offset_error, 336u);
}

TEST(RowsChecks, CtgFileGetsItsDate) {
  const file_recovery rec = accepted(header_check_sp3, sp3(20000, 2048));
  struct tm expected = {};
  expected.tm_year = 111;
  expected.tm_mon = 11;
  expected.tm_mday = 31;
  expected.tm_hour = 23;
  expected.tm_min = 59;
  expected.tm_sec = 58;
  expected.tm_isdst = -1;
  EXPECT_EQ(rec.time, mktime(&expected));
  EXPECT_EQ(rec.calculated_file_size, 19999u);
}

TEST(RowsChecks, RecordingIsNotCutByItsOwnHeaderCopies) {
  std::vector<u8> head = {0xB7, 0xD8, 0x00, 0x20, 0x37, 0x49, 0xDA, 0x11,
                          0xA6, 0x4E, 0x00, 0x07, 0xE9, 0x5E, 0xAD, 0x8D};
  put(head, 90, le32(0x100000));
  head.resize(512, 0);
  kind_stats wtv_stats = {0, 0, &file_kind_wtv};
  kind_stats other_stats = {0, 0, &file_kind_wv};
  file_recovery current, found;
  file_recovery_reset(&current);
  current.stats = &wtv_stats;
  current.file_size = 12288;
  EXPECT_EQ(header_check_wtv(head.data(), 512, 0, &current, &found), 0);
  current.file_size = 12289;
  EXPECT_EQ(header_check_wtv(head.data(), 512, 0, &current, &found), 1);
  EXPECT_EQ(found.calculated_file_size, 0x10000u);
  current.file_size = 512;
  current.stats = &other_stats;
  EXPECT_EQ(header_check_wtv(head.data(), 512, 0, &current, &found), 1);
}

TEST(RowsChecks, FooterKindsEndAfterTheirLastFooter) {
  struct footer_case {
    header_check_fn check;
    std::vector<u8> body;
    u64 end;
  };
  std::vector<u8> tph;
  put_text(tph, 0, "#UGC:2 MFG_TOOL_PATH\nGOTO/1,2,3\n#END_OF_UGC\nMORE\n#END_OF_UGC\n");
  std::vector<u8> vmg = utf16("BEGIN:VMSG\nVERSION:1.1\nEND:VMSG\nBEGIN:VMSG\nEND:VMSG\n");
  const u64 tph_end = tph.size(), vmg_end = vmg.size();
  fill(tph, tph.size(), 700, 12);
  fill(vmg, vmg.size(), 900, 13);
  const footer_case cases[] = {{header_check_tph, tph, tph_end}, {header_check_vmg, vmg, vmg_end}};
  for (const footer_case &c : cases) {
    file_recovery rec = accepted(c.check, c.body);
    EXPECT_EQ(judge(&rec, c.body), c.end);
  }
}

}  // namespace
