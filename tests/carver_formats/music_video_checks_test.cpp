// Data and file checks of the music and video kinds: page and block walks
// across the window's end, the module walk over its samples, the EBML
// numbers and the guard against a recording's own header copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "carver/formats/recognisers.h"
#include "byte_fields.h"
#include "check_runs.h"
#include "layout_samples.h"
#include "scratch_dir.h"

using namespace byte_fields;
using namespace check_runs;
using namespace layout_samples;

namespace {

bytes ogg_page(u32 segments, u8 segment_length) {
  bytes page;
  put_text(page, 0, "OggS");
  page.resize(27, 0);
  page[26] = static_cast<u8>(segments);
  for (u32 s = 0; s < segments; s++) page.push_back(segment_length);
  page.resize(page.size() + segments * segment_length, 0x55);
  return page;
}

TEST(MusicVideoChecks, OggPagesAreFollowedAcrossBlocksToTheFirstGap) {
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

TEST(MusicVideoChecks, EbmlNumbers) {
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

TEST(MusicVideoChecks, WavPackWalkCrossesBothTags) {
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

TEST(MusicVideoChecks, ExtendedModuleIsWalkedOverItsSamples) {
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
  layout_samples::put(carved, 72, le16(2));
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

TEST(MusicVideoChecks, RecordingIsNotCutByItsOwnHeaderCopies) {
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

}  // namespace
