// A card of archives whose members keep their sizes in data descriptors
// (streamed by Python's zipfile, zip and 7-Zip, written by the jar tool,
// office documents, the jars and documents Debian ships: see
// tests/support/make_streamed_archives.py), most with a member's local
// header on a cluster, copied onto a FAT16 of 4 KiB clusters and formatted
// over by the same mkfs.fat. The deep scan saves every archive whole, byte
// for byte, and nothing that begins inside one. An archive of them cut
// inside a member hides none of the files after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_helpers.h"
#include "reformatted_card.h"
#include "streamed_archives.h"

using driver_test::DriverTest;

namespace {

class StreamedArchivesCard : public DriverTest {};

TEST_F(StreamedArchivesCard, DeepScanSavesEveryArchiveWhole) {
  for (const char *tool : {"python3", "zip", "mkfs.fat", "mcopy"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is needed to make the card";
  const std::vector<volume_file> files = make_streamed_archives(scratch_.file("archives"));
  ASSERT_GE(files.size(), 20u);
  const std::string image = scratch_.file("card.img");
  ASSERT_TRUE(make_fat_volume(scratch_, image, "-F 16 -s 8", 32768, {}, files));
  ASSERT_TRUE(run_quiet("mkfs.fat -F 16 -s 8 " + shell_quote(image) + " >/dev/null"));
  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const std::vector<u64> starts = first_places_of(mem_disk_contents(disk.get()), files);
  ASSERT_EQ(starts.size(), files.size());

  ASSERT_EQ(deep_scan(disk.get(), UP_FAT16), 0);
  std::vector<std::string> lost;
  for (size_t i = 0; i < files.size(); i++) {
    const std::vector<u8> saved = saved_at(disk.get(), starts[i]);
    if (saved != files[i].data)
      lost.push_back(files[i].path + " (" + std::to_string(saved.size()) + " of " +
                     std::to_string(files[i].data.size()) + " bytes)");
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << files.size()
                            << " archives not saved whole: " << ::testing::PrintToString(lost);
  for (unformat_file *node : results()) {
    const u64 first = unformat_file_run(node, 0).start;
    for (size_t i = 0; i < files.size(); i++)
      EXPECT_FALSE(first > starts[i] && first < starts[i] + files[i].data.size())
          << unformat_file_name(node) << " starts " << first - starts[i] << " bytes into " << files[i].path;
  }
}

// An archive cut inside a member (deflated or stored, its first member or
// the one whose header lies on a cluster), then a photo and a whole
// archive, deleted from the volume: the deep scan saves the photo and the
// archive whole and does not count the cut archive as a file, whatever the
// header search was held over while the cut one was followed.
struct cut_archive {
  const char *name;
  const char *archive;
  bool in_first_member;  // else 100 bytes past the member header on 4 KiB
};

void PrintTo(const cut_archive &row, std::ostream *out) { *out << row.name; }

class CutStreamedArchive : public DriverTest, public ::testing::WithParamInterface<cut_archive> {};

TEST_P(CutStreamedArchive, FilesAfterItAreSavedWhole) {
  const cut_archive row = GetParam();
  for (const char *tool : {"python3", "zip", "convert", "mkfs.fat", "mcopy", "mdel"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is needed to make the volume";
  const std::vector<volume_file> archives = make_streamed_archives(scratch_.file("archives"));
  const auto whole = std::find_if(archives.begin(), archives.end(),
                                  [&](const volume_file &f) { return f.path == row.archive; });
  ASSERT_NE(whole, archives.end());
  const std::string local = "PK\x03\x04";
  const auto member = std::search(whole->data.begin() + 4096, whole->data.end(), local.begin(), local.end());
  ASSERT_NE(member, whole->data.end());
  const std::vector<u8> cut(whole->data.begin(), row.in_first_member ? whole->data.begin() + 1000 : member + 100);
  ASSERT_TRUE(run_quiet("cd " + shell_quote(scratch_.path()) +
                        " && convert -seed 5 -size 320x240 plasma:fractal -quality 85 photo.jpg"
                        " && seq 1 4000 > numbers.txt && zip -q -X plain.zip numbers.txt"));
  const std::vector<volume_file> files = {{"cut.zip", cut},
                                          {"photo.jpg", read_file(scratch_.file("photo.jpg"))},
                                          {"plain.zip", read_file(scratch_.file("plain.zip"))}};
  const std::string image = scratch_.file("vol.img");
  ASSERT_TRUE(make_fat_volume(scratch_, image, "-F 16 -s 8", 32768, {}, files));
  ASSERT_TRUE(run_quiet("MTOOLS_SKIP_CHECK=1 mdel -i " + shell_quote(image) + " '::/*'"));
  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const std::vector<u64> starts = first_places_of(mem_disk_contents(disk.get()), files);
  ASSERT_EQ(starts.size(), files.size());

  ASSERT_EQ(deep_scan(disk.get(), UP_FAT16), 0);
  EXPECT_TRUE(saved_at(disk.get(), starts[0]).empty()) << "the cut archive was counted as a file";
  for (size_t i = 1; i < files.size(); i++)
    EXPECT_TRUE(saved_at(disk.get(), starts[i]) == files[i].data) << files[i].path << " not saved whole";
}

INSTANTIATE_TEST_SUITE_P(Archives, CutStreamedArchive,
                         ::testing::Values(cut_archive{"deflated_first_member", "streamed_deflated.zip", true},
                                           cut_archive{"deflated_member_on_a_cluster", "streamed_deflated.zip", false},
                                           cut_archive{"stored_first_member", "streamed_stored.zip", true},
                                           cut_archive{"stored_member_on_a_cluster", "streamed_stored.zip", false}),
                         [](const ::testing::TestParamInfo<cut_archive> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
