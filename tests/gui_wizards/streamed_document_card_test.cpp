// A card that held one office document whose parts keep their sizes in data
// descriptors, as office suites save them (made by
// tests/support/make_streamed_archives.py: an OpenDocument text, and a
// presentation of 430 KB with its pictures stored), with a part's local
// header on a cluster, formatted over by the same mkfs.fat. The deep scan as
// the user runs it ends with "扫描完成，共找到1个文件。", and the recovery
// writes the document back whole, byte for byte.
#include <QTableWidget>

#include <gtest/gtest.h>

#include "gui/gui_state.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "streamed_archives.h"
#include "wizard_test_support.h"

namespace {

class StreamedDocumentCard : public ::testing::TestWithParam<const char *> {};

TEST_P(StreamedDocumentCard, DeepScanFindsTheDocumentWhole) {
  for (const char *tool : {"python3", "zip", "mkfs.fat", "mcopy"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is needed to make the card";
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string name = GetParam();
  std::vector<unsigned char> document;
  for (const volume_file &made : make_streamed_archives(scratch.file("documents")))
    if (made.path == name) document = made.data;
  ASSERT_FALSE(document.empty());
  const std::string image = scratch.file("card.img");
  ASSERT_TRUE(make_fat_volume(scratch, image, "-F 16 -s 8", 32768, {}, {{name, document}}));
  ASSERT_TRUE(run_quiet("mkfs.fat -F 16 -s 8 " + shell_quote(image) + " >/dev/null"));

  DeepScanPartitionPage deep(image);
  ASSERT_NE(deep.table, nullptr);
  ASSERT_EQ(gPartitionRows.size(), 1);
  const ScannedRow scanned = scanRowAndRecoverAll(&deep.page, 0, scratch.path(), scratch.file("out"));
  EXPECT_EQ(scanned.statusText, "扫描完成，共找到1个文件。");
  ASSERT_EQ(scanned.written.size(), 1u);
  EXPECT_TRUE(wroteBytes(scanned, document)) << name << " was not recovered byte for byte";
  const std::string written = scanned.written.begin()->first;
  EXPECT_EQ(written.substr(written.rfind('.')), name.substr(name.rfind('.'))) << written;
}

INSTANTIATE_TEST_SUITE_P(Documents, StreamedDocumentCard, ::testing::Values("document.odt", "slides.pptx"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param;
                           return name.substr(name.rfind('.') + 1);
                         });

}  // namespace
