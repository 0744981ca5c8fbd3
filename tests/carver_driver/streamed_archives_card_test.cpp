// A card of archives whose members keep their sizes in data descriptors
// (streamed by Python's zipfile, zip and 7-Zip, written by the jar tool,
// office documents, the jars and documents Debian ships: see
// tests/support/make_streamed_archives.py), most with a member's local
// header on a cluster, copied onto a FAT16 of 4 KiB clusters and formatted
// over by the same mkfs.fat. The deep scan saves every archive whole, byte
// for byte, and nothing that begins inside one.
#include <gtest/gtest.h>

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
  const std::vector<u8> bytes = mem_disk_contents(disk.get());
  std::vector<u64> starts;
  for (const volume_file &f : files) {
    const std::vector<u64> places = places_of(bytes, f.data);
    ASSERT_FALSE(places.empty()) << f.path << " does not lie whole on the card";
    starts.push_back(places[0]);
  }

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

}  // namespace
