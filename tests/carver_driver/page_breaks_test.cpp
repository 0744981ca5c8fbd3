// Deleted texts on a FAT16 volume, carved by the deep scan: a text with page
// breaks (form feeds, as the LGPL-2.1 Debian ships among its common licences
// has nine of) or with manual line breaks (vertical tabs, as word processors
// write them into plain text) is one file, found at its start and saved
// whole, as a text without either (GPL-2) is; none of them is cut into
// pieces at those characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_helpers.h"
#include "volume_images.h"

using driver_test::DriverTest;

namespace {

const char kLicences[] = "/usr/share/common-licenses/";

// A licence text with its line ends inside each paragraph made manual line
// breaks (a vertical tab), the paragraphs' own ends kept.
std::vector<u8> with_manual_line_breaks(std::vector<u8> text) {
  for (size_t i = 1; i + 1 < text.size(); i++)
    if (text[i] == '\n' && text[i - 1] != '\n' && text[i + 1] != '\n')
      text[i] = '\v';
  return text;
}

class PageBreaks : public DriverTest {};

TEST_F(PageBreaks, DeletedTextsComeBackWhole) {
  for (const char *tool : {"mkfs.fat", "mcopy", "mdel"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is needed to make the volume";
  const std::vector<u8> lgpl = read_file(std::string(kLicences) + "LGPL-2.1");
  const std::vector<u8> gpl2 = read_file(std::string(kLicences) + "GPL-2");
  const std::vector<u8> gpl3 = read_file(std::string(kLicences) + "GPL-3");
  if (lgpl.empty() || gpl2.empty() || gpl3.empty())
    GTEST_SKIP() << "Debian's common licences are needed";
  ASSERT_EQ(std::count(lgpl.begin(), lgpl.end(), '\f'), 9);
  ASSERT_EQ(std::count(gpl2.begin(), gpl2.end(), '\f'), 0);
  const std::vector<volume_file> files = {
      {"LGPL-2.1", lgpl}, {"GPL-2", gpl2}, {"GPL-3 with line breaks.txt", with_manual_line_breaks(gpl3)}};
  ASSERT_GT(std::count(files[2].data.begin(), files[2].data.end(), '\v'), 100);

  const std::string image = scratch_.file("fat16.img");
  ASSERT_TRUE(make_fat_volume(scratch_, image, "-F 16", 16384, {}, files));
  ASSERT_TRUE(run_quiet("MTOOLS_SKIP_CHECK=1 mdel -i " + shell_quote(image) + " '::/*'"));

  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(deep_scan(disk.get(), UP_FAT16), 0) << log_;

  const std::vector<u8> card = mem_disk_contents(disk.get());
  for (const volume_file &f : files) {
    SCOPED_TRACE(f.path);
    // Where the deleted file lies; the volume is new, so it lies there whole.
    const auto at = std::search(card.begin(), card.end(), f.data.begin(), f.data.end());
    ASSERT_NE(at, card.end());
    const u64 start = static_cast<u64>(at - card.begin());
    size_t whole = 0;
    for (unformat_file *node : results()) {
      const u64 first = unformat_file_run(node, 0).start;
      EXPECT_FALSE(first > start && first < start + f.data.size())
          << unformat_file_name(node) << " starts " << first - start << " bytes into the text";
      if (first == start && driver_test::save_result(disk.get(), node, scratch_.file("out")) == f.data)
        whole++;
    }
    EXPECT_EQ(whole, 1u) << log_;
  }
}

}  // namespace
