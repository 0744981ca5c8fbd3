// Data checks, file checks, continuation guards and renames of the rows
// "kdb" to "rfp", on windows and output files built for each case.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "carver/formats/recognisers.h"
#include "byte_fields.h"
#include "scratch_dir.h"

namespace {

using namespace byte_fields;

file_recovery fresh() {
  file_recovery rec;
  file_recovery_reset(&rec);
  return rec;
}

// Runs `check` over `file` as the carving pass does, with 512-byte blocks;
// returns the file_size reached when it answered 2 (or the whole length).
u64 walk(data_check_fn check, file_recovery *rec, const bytes &file) {
  const u32 block = 512;
  bytes window(2 * block, 0);
  for (size_t at = 0; at < file.size() + 4 * block; at += block) {
    memmove(window.data(), window.data() + block, block);
    memset(window.data() + block, 0, block);
    if (at < file.size()) memcpy(window.data() + block, file.data() + at, std::min<size_t>(block, file.size() - at));
    const int result = check(window.data(), 2 * block, rec);
    rec->file_size += block;
    if (result == 2) return rec->file_size;
  }
  return 0;
}

// The file check over an output file holding `file`, with file_size = its length.
void judge(file_check_fn check, file_recovery *rec, const bytes &file) {
  rec->handle = tmpfile();
  ASSERT_NE(rec->handle, nullptr);
  fwrite(file.data(), 1, file.size(), rec->handle);
  fflush(rec->handle);
  rec->file_size = file.size();
  check(rec);
  fclose(rec->handle);
  rec->handle = nullptr;
}

bytes ogg_page(u32 segments, u8 segment_length) {
  bytes page;
  put_text(page, 0, "OggS");
  page.resize(27, 0);
  page[26] = static_cast<u8>(segments);
  for (u32 s = 0; s < segments; s++) page.push_back(segment_length);
  page.resize(page.size() + segments * segment_length, 0x55);
  return page;
}

TEST(RowsChecks, OggPagesAreFollowedAcrossBlocksToTheFirstGap) {
  // A page of 255 segments of 3 bytes, then one of 2 segments: the second
  // page's header lies past the window of the first two calls and is judged
  // a block later.
  bytes stream = ogg_page(255, 3);
  const u64 first = stream.size();
  put(stream, stream.size(), ogg_page(2, 100));
  file_recovery rec = fresh();
  bytes window(1024, 0);
  memcpy(window.data() + 512, stream.data(), 512);
  EXPECT_EQ(data_check_ogg(window.data(), 1024, &rec), 1);
  EXPECT_EQ(rec.calculated_file_size, first);
  rec.file_size = 512;
  memcpy(window.data(), stream.data(), 1024);
  EXPECT_EQ(data_check_ogg(window.data(), 1024, &rec), 1);
  EXPECT_EQ(rec.calculated_file_size, first) << "the second page's header reaches past the window";
  rec = fresh();
  EXPECT_NE(walk(data_check_ogg, &rec, stream), 0u);
  EXPECT_EQ(rec.calculated_file_size, stream.size());
  EXPECT_GT(rec.calculated_file_size, first);
  // The next page of the stream in progress is no new file; a page once the
  // walk has moved past the block start is.
  kind_stats stats = {0, 0, &file_kind_ogg};
  file_recovery current = fresh(), found;
  current.stats = &stats;
  current.file_size = current.calculated_file_size = 4096;
  EXPECT_EQ(header_check_ogg(stream.data(), 512, 0, &current, &found), 0);
  current.calculated_file_size = 4100;
  EXPECT_EQ(header_check_ogg(stream.data(), 512, 0, &current, &found), 1);
}

bytes par2_packet(u64 length, const std::string &type, const std::string &name = "") {
  bytes p;
  put_text(p, 0, std::string("PAR2\0PKT", 8));
  put(p, 8, le64(length));
  put_text(p, 48, type);
  if (!name.empty()) put_text(p, 120, name);
  p.resize(length < 4096 ? length : 4096, 0);
  return p;
}

TEST(RowsChecks, ParityPacketsChainAndABadLengthEndsTheArchive) {
  const std::string desc = std::string("PAR 2.0\0FileDesc", 16);
  bytes archive = par2_packet(128, std::string("PAR 2.0\0Main\0\0\0\0", 16));
  put(archive, archive.size(), par2_packet(140, desc, "report.txt"));
  put(archive, archive.size(), par2_packet(600, std::string("PAR 2.0\0IFSC\0\0\0\0", 16)));
  const u64 whole = archive.size();
  bytes broken = archive;
  put(broken, broken.size(), par2_packet(17, desc));
  for (const bytes *file : {&archive, &broken}) {
    file_recovery rec = fresh();
    walk(data_check_par2, &rec, *file);
    EXPECT_EQ(rec.calculated_file_size, whole);
  }
  // A packet at a block start inside an archive starts no new file.
  file_recovery current = fresh(), found;
  kind_stats stats = {0, 0, &file_kind_par2};
  ASSERT_EQ(header_check_par2(archive.data(), 512, 0, &current, &found), 1);
  current = found;
  current.stats = &stats;
  EXPECT_EQ(header_check_par2(archive.data() + 128, 512, 0, &current, &found), 0);

  ScratchDir scratch;
  const std::string path = scratch.file("f0000001.par2");
  ASSERT_TRUE(write_file(path, archive));
  rename_par2(path.c_str());
  struct stat st;
  EXPECT_EQ(stat(scratch.file("f0000001_report.txt.par2").c_str(), &st), 0);
}

TEST(RowsChecks, PictureEndsWhereItsLow16BitsOfSizeFit) {
  file_recovery rec = fresh();
  rec.min_filesize = 0x1234;
  judge(file_check_pct, &rec, bytes(0x21234 + 100, 0));
  EXPECT_EQ(rec.file_size, 0x21234u);
  rec = fresh();
  rec.min_filesize = 0x1234;
  judge(file_check_pct, &rec, bytes(0x1000, 0));
  EXPECT_EQ(rec.file_size, 0u) << "smaller than its size field";
  rec = fresh();
  judge(file_check_pct, &rec, bytes(527, 0));
  EXPECT_EQ(rec.file_size, 0u) << "no room for a picture";
}

TEST(RowsChecks, PostScriptEndsAfterTheEndCommentEvenAcrossBlocks) {
  bytes ps(900, 'x');
  put_text(ps, 0, "%!PS-Adobe-3.0\n");
  put_text(ps, 510, "%%EOF");  // straddles the first and second block
  file_recovery rec = fresh(), found;
  ASSERT_EQ(header_check_ps(ps.data(), static_cast<u32>(ps.size()), 0, &rec, &found), 1);
  EXPECT_EQ(found.data_check, data_check_ps);
  walk(data_check_ps, &found, ps);
  EXPECT_EQ(found.calculated_file_size, 515u);
  // An encapsulated page has no end search.
  bytes eps(600, 'x');
  put_text(eps, 0, "%!PS-Adobe-3.0 EPSF-3.0\n");
  ASSERT_EQ(header_check_ps(eps.data(), static_cast<u32>(eps.size()), 0, &rec, &found), 1);
  EXPECT_STREQ(found.extension, "eps");
  EXPECT_EQ(found.data_check, nullptr);
  EXPECT_EQ(found.file_check, nullptr);
}

TEST(RowsChecks, BlockWalksStopAtABrokenOrBackwardRecord) {
  // Paint Shop Pro: a negative block length ends the walk instead of
  // stepping back forever.
  bytes psp(36, 0);
  put_text(psp, 36, std::string("~BK\0", 4));
  put(psp, 42, le32(100));
  psp.resize(146, 0);
  put_text(psp, 146, std::string("~BK\0", 4));
  put(psp, 152, le32(0xFFFFFFF6));  // -10: a block of length 0
  file_recovery rec = fresh();
  rec.calculated_file_size = 36;
  EXPECT_NE(walk(data_check_psp, &rec, psp), 0u);
  EXPECT_EQ(rec.calculated_file_size, 146u);
  // OpenCanvas: a tag that is not "O" and three capitals ends the chain.
  bytes oci;
  put_text(oci, 0, std::string("OPIM0\0\0\0", 8));
  oci.resize(56, 0x11);
  put_text(oci, 56, "OTHM");
  put(oci, 60, le32(700));
  oci.resize(764, 0x22);
  put_text(oci, 764, "Othm");
  rec = fresh();
  EXPECT_NE(walk(data_check_oci, &rec, oci), 0u);
  EXPECT_EQ(rec.calculated_file_size, 764u);
}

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

TEST(RowsChecks, NicknameWalkEndsAtTheTrailerOrAtAnUnknownEntry) {
  file_recovery rec = fresh();
  bytes good = nk2_file(0x000B);
  good.resize(good.size() + 300, 0x77);
  judge(file_check_nk2, &rec, good);
  EXPECT_EQ(rec.file_size, good.size() - 300);
  EXPECT_EQ(rec.offset_error, 0u);
  rec = fresh();
  judge(file_check_nk2, &rec, nk2_file(0x0040));
  EXPECT_EQ(rec.file_size, 0u);
  EXPECT_EQ(rec.offset_error, 50u) << "the unknown entry's position";
  // An entry whose data reaches past what was carved is no whole file.
  bytes cut = nk2_file(0x0003);
  put(cut, 36, le32(5000));
  rec = fresh();
  judge(file_check_nk2, &rec, cut);
  EXPECT_EQ(rec.file_size, 0u);
}

TEST(RowsChecks, QuickBooksBackupKeepsWhatFollowsItsDeclaredSize) {
  file_recovery rec = fresh();
  rec.calculated_file_size = 2000;
  rec.file_size = 2000 + 512;
  EXPECT_EQ(data_check_qbb(nullptr, 1024, &rec), 1);
  rec.file_size = 2000 + 513;
  EXPECT_EQ(data_check_qbb(nullptr, 1024, &rec), 2);
  rec.file_size = 2600;
  file_check_qbb(&rec);
  EXPECT_EQ(rec.file_size, 2600u);
  rec.file_size = 1999;
  file_check_qbb(&rec);
  EXPECT_EQ(rec.file_size, 0u);
}

TEST(RowsChecks, ClipAndTitleRenames) {
  ScratchDir scratch;
  struct stat st;
  bytes clip(512, 0);
  put_text(clip, 67, "A001_C002.R3D");
  ASSERT_TRUE(write_file(scratch.file("f0000001.r3d"), clip));
  rename_r3d(scratch.file("f0000001.r3d").c_str());
  EXPECT_EQ(stat(scratch.file("f0000001_A001_C002.r3d").c_str(), &st), 0);
  put_text(clip, 67, "A001 C002");
  ASSERT_TRUE(write_file(scratch.file("f0000002.r3d"), clip));
  rename_r3d(scratch.file("f0000002.r3d").c_str());
  EXPECT_EQ(stat(scratch.file("f0000002.r3d").c_str(), &st), 0) << "a blank in the clip name keeps the name";

  bytes presto(3000, 0);
  put_text(presto, 2510, "Budget");
  ASSERT_TRUE(write_file(scratch.file("f0000003.pzh"), presto));
  rename_pzh(scratch.file("f0000003.pzh").c_str());
  EXPECT_EQ(stat(scratch.file("f0000003_Budget.pzh").c_str(), &st), 0);
}

TEST(RowsChecks, EbmlNumbers) {
  u64 value;
  u32 length;
  const u8 one[] = {0x81};
  ASSERT_TRUE(mkv_read_number(one, 1, &value, &length));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(length, 1u);
  const u8 two[] = {0x40, 0x02};
  ASSERT_TRUE(mkv_read_number(two, 2, &value, &length));
  EXPECT_EQ(value, 2u);
  EXPECT_FALSE(mkv_read_number(two, 1, &value, &length)) << "cut short";
  const u8 zero[] = {0x00, 0x01};
  EXPECT_FALSE(mkv_read_number(zero, 2, &value, &length));
  EXPECT_FALSE(mkv_read_number(one, 0, &value, &length));
  const u8 eight[] = {0x01, 0, 0, 0, 0, 0, 0x12, 0x34};
  ASSERT_TRUE(mkv_read_number(eight, 8, &value, &length));
  EXPECT_EQ(value, 0x1234u);
  EXPECT_EQ(length, 8u);
}

}  // namespace
