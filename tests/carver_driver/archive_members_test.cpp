// Archives whose own members start on a cluster of the volume: a
// presentation written as Office Open XML (python3's zipfile), whose
// "[Content_Types].xml" member begins 36 KiB in, and an archive made by
// zip -X holding a stored .gz file whose bytes begin 4 KiB in. Both were
// deleted from a FAT volume of 4 KiB clusters. A member the archive's own
// records account for does not end the archive: the deep scan saves each
// archive whole, and no member as a file of its own. A member's size that
// the bytes after it do not bear out holds nothing back: the files after a
// damaged archive are found.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_helpers.h"
#include "reformatted_card.h"

using driver_test::DriverTest;

namespace {

// The presentation: stored slides' pictures of random bytes first, of sizes
// that put the next member's local header 36 KiB from the start, then the
// parts an Office document holds, "[Content_Types].xml" first of them.
const char kMakePresentation[] = R"(
import os, random, sys, zipfile
random.seed(7)
path = sys.argv[1]
with zipfile.ZipFile(path, 'w') as z:
    names = ['ppt/media/image1.png', 'ppt/media/image2.png']
    first = bytes(random.getrandbits(8) for _ in range(20000))
    z.writestr(zipfile.ZipInfo(names[0], (2026, 12, 16, 8, 0, 0)), first, zipfile.ZIP_STORED)
    used = 30 + len(names[0]) + len(first) + 30 + len(names[1])
    second = bytes(random.getrandbits(8) for _ in range(36 * 1024 - used))
    z.writestr(zipfile.ZipInfo(names[1], (2026, 12, 16, 8, 0, 0)), second, zipfile.ZIP_STORED)
    parts = {
        '[Content_Types].xml': '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/></Types>',
        '_rels/.rels': '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Target="ppt/presentation.xml"/></Relationships>',
        'ppt/presentation.xml': '<?xml version="1.0"?><p:presentation>' + 'slide ' * 3000 + '</p:presentation>',
        'ppt/slides/slide1.xml': '<?xml version="1.0"?><p:sld>' + 'text run ' * 2000 + '</p:sld>',
    }
    for name, text in parts.items():
        z.writestr(zipfile.ZipInfo(name, (2026, 12, 16, 8, 0, 0)), text, zipfile.ZIP_DEFLATED)
with open(path, 'rb') as f:
    data = f.read()
assert data.find(b'PK\x03\x04\x14\x00\x00\x00\x08\x00', 36 * 1024) == 36 * 1024, 'member not at 36 KiB'
)";

// A padding file stored first, of a size that puts the stored .gz file's
// bytes 4 KiB from the archive's start.
const char kMakeArchive[] = R"(
set -e
cd "$1"
head -c 3000 /dev/urandom > notes.txt
gzip -n -9 -c notes.txt > data.gz
head -c $((4096 - 30 - 7 - 30 - 7)) /dev/urandom > pad.bin
rm -f archive.zip
zip -X -q -0 archive.zip pad.bin data.gz
od -A n -t x1 -j 4096 -N 2 archive.zip | grep -q '1f 8b'
)";

class ArchiveMembers : public DriverTest {};

TEST_F(ArchiveMembers, MemberOnAClusterDoesNotEndItsArchive) {
  for (const char *tool : {"python3", "zip", "gzip", "mkfs.fat", "mcopy", "mdel"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is needed to make the volume";
  const std::string presentation = scratch_.file("talk.pptx");
  ASSERT_TRUE(write_file(scratch_.file("make.py"), std::vector<u8>(kMakePresentation, kMakePresentation +
                                                                                       sizeof(kMakePresentation) - 1)));
  ASSERT_TRUE(run_quiet("python3 " + shell_quote(scratch_.file("make.py")) + " " + shell_quote(presentation)));
  ASSERT_TRUE(write_file(scratch_.file("make.sh"),
                         std::vector<u8>(kMakeArchive, kMakeArchive + sizeof(kMakeArchive) - 1)));
  ASSERT_TRUE(run_quiet("sh " + shell_quote(scratch_.file("make.sh")) + " " + shell_quote(scratch_.path())));
  const std::vector<volume_file> files = {{"talk.pptx", read_file(presentation)},
                                          {"archive.zip", read_file(scratch_.file("archive.zip"))}};
  ASSERT_FALSE(files[0].data.empty());
  ASSERT_FALSE(files[1].data.empty());

  const std::string image = scratch_.file("vol.img");
  ASSERT_TRUE(make_fat_volume(scratch_, image, "-F 16 -s 8", 65536, {}, files));
  ASSERT_TRUE(run_quiet("MTOOLS_SKIP_CHECK=1 mdel -i " + shell_quote(image) + " '::/*'"));
  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const std::vector<u8> bytes = mem_disk_contents(disk.get());
  std::vector<u64> starts;
  for (const volume_file &f : files) {
    const std::vector<u64> places = places_of(bytes, f.data);
    ASSERT_FALSE(places.empty()) << f.path;
    // Each archive begins on a cluster, so its member does too.
    ASSERT_EQ(places[0] % 4096, 0u) << f.path;
    starts.push_back(places[0]);
  }

  ASSERT_EQ(deep_scan(disk.get(), UP_FAT16), 0);
  for (size_t i = 0; i < files.size(); i++) {
    const std::vector<u8> saved = saved_at(disk.get(), starts[i]);
    EXPECT_EQ(saved.size(), files[i].data.size()) << files[i].path;
    EXPECT_TRUE(saved == files[i].data) << files[i].path << " not saved whole";
  }
  for (unformat_file *node : results()) {
    const u64 first = unformat_file_run(node, 0).start;
    for (size_t i = 0; i < files.size(); i++)
      EXPECT_FALSE(first > starts[i] && first < starts[i] + files[i].data.size())
          << unformat_file_name(node) << " starts " << first - starts[i] << " bytes into " << files[i].path;
  }
}

// Three files one after another: an archive made by zip whose first local
// header states a damaged compressed size (past the end of the volume, or
// 16 MiB on a volume of 64), a photo, and another archive; the damaged
// archive whole, or cut before its central directory. The stated size is
// checked against what follows it (the archive's own directory end, the end
// of the volume): the photo and the second archive are found whole.
const char kMakeDamaged[] = R"(
set -e
cd "$1"
head -c 9000 /dev/urandom > first.bin
seq 1 3000 > numbers.txt
rm -f damaged.zip second.zip
zip -X -q damaged.zip first.bin numbers.txt
seq 5000 9000 > more.txt
head -c 20000 /dev/urandom > second.bin
zip -X -q second.zip more.txt second.bin
convert -seed 3 -size 320x240 plasma:fractal -quality 85 photo.jpg
)";

struct damaged_archive {
  const char *name;
  u32 stated_size;  // the first member's compressed size, as its local header states it
  bool directory_cut;
};

void PrintTo(const damaged_archive &row, std::ostream *out) { *out << row.name; }

class DamagedArchive : public DriverTest, public ::testing::WithParamInterface<damaged_archive> {};

TEST_P(DamagedArchive, StatedMemberSizeHoldsNothingBack) {
  const damaged_archive row = GetParam();
  for (const char *tool : {"zip", "convert", "mkfs.fat", "mcopy", "mdel"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is needed to make the volume";
  ASSERT_TRUE(write_file(scratch_.file("make.sh"),
                         std::vector<u8>(kMakeDamaged, kMakeDamaged + sizeof(kMakeDamaged) - 1)));
  ASSERT_TRUE(run_quiet("sh " + shell_quote(scratch_.file("make.sh")) + " " + shell_quote(scratch_.path())));
  std::vector<u8> damaged = read_file(scratch_.file("damaged.zip"));
  ASSERT_GT(damaged.size(), 30u);
  for (u32 i = 0; i < 4; i++)
    damaged[18 + i] = static_cast<u8>(row.stated_size >> (8 * i));
  if (row.directory_cut) {
    const std::string directory = "PK\x01\x02";
    const auto at = std::search(damaged.begin(), damaged.end(), directory.begin(), directory.end());
    ASSERT_NE(at, damaged.end());
    damaged.erase(at, damaged.end());
  }
  const std::vector<volume_file> files = {{"damaged.zip", damaged},
                                          {"photo.jpg", read_file(scratch_.file("photo.jpg"))},
                                          {"second.zip", read_file(scratch_.file("second.zip"))}};
  for (const volume_file &f : files)
    ASSERT_FALSE(f.data.empty()) << f.path;

  const std::string image = scratch_.file("vol.img");
  ASSERT_TRUE(make_fat_volume(scratch_, image, "-F 16 -s 8", 65536, {}, files));
  ASSERT_TRUE(run_quiet("MTOOLS_SKIP_CHECK=1 mdel -i " + shell_quote(image) + " '::/*'"));
  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const std::vector<u64> starts = first_places_of(mem_disk_contents(disk.get()), files);
  ASSERT_EQ(starts.size(), files.size());
  ASSERT_LT(starts[0], starts[1]);
  ASSERT_LT(starts[1], starts[2]);

  ASSERT_EQ(deep_scan(disk.get(), UP_FAT16), 0);
  for (size_t i = 1; i < files.size(); i++) {
    const std::vector<u8> saved = saved_at(disk.get(), starts[i]);
    EXPECT_EQ(saved.size(), files[i].data.size()) << files[i].path;
    EXPECT_TRUE(saved == files[i].data) << files[i].path << " not saved whole";
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, DamagedArchive,
                         ::testing::Values(damaged_archive{"past_the_volume", 0x7FFFFFFF, false},
                                           damaged_archive{"past_the_volume_directory_cut", 0x7FFFFFFF, true},
                                           damaged_archive{"inside_the_volume", 16u << 20, false}),
                         [](const ::testing::TestParamInfo<damaged_archive> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
