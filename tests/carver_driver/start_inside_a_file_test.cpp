// Files that hold, somewhere inside them, bytes that read as the start of
// another file: an edited photo whose XMP packet is padded with spaces, a
// transport stream whose packets carry MPEG start codes, an XML document
// with a line that opens like a Perl module. Each lies off the newest
// cluster grid of a card that mkfs.fat formatted again over it (mtools
// wrote the files), where the deep scan looks at every sector: the file is
// saved whole, byte for byte, and no start inside it is written as a file
// of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_helpers.h"
#include "reformatted_card.h"

using driver_test::DriverTest;

namespace {

// The file a case is about.
enum class inner_kind { edited_photo, transport_stream, xml_document };

// Where the file lies, off the newest cluster grid.
enum class card_kind {
  // `into` bytes into a file of its own copied onto a card of 4 KiB
  // clusters, formatted again after.
  holder,
  // The first photo after a new one: a card formatted with 2 KiB clusters,
  // then with 4 KiB ones and a new photo copied, then formatted again; the
  // old photo lies 2 KiB off the newest grid.
  layered,
  // An old photo on a card of 4 KiB clusters, formatted again with the SD
  // formatter's layout (32 KiB clusters from 4 MiB), twenty photos written
  // by a camera (fusefat) and the card formatted again by it.
  reused_sd,
};

struct inside_case {
  const char *name;
  inner_kind kind;
  card_kind card;
  u32 into;
};

void PrintTo(const inside_case &c, std::ostream *out) { *out << c.name; }

std::vector<u8> text_bytes(const std::string &text) { return {text.begin(), text.end()}; }

// The camera photo of Debian's forensic samples (an Exif block with a
// thumbnail first) edited as photo tools leave it: exiftool adds an XMP
// packet, a title and a description, padded with some 2 KiB of spaces. The
// description's length puts a sector start 20 bytes after the title's
// opening tag, so that the sector reads as the start of a text that runs
// on through the padding.
std::vector<u8> edited_photo(const ScratchDir &dir) {
  const std::string original = "/usr/share/forensics-samples/original-files/pic2/IMG_20200124_231153.jpg";
  const std::string path = dir.file("edited.jpg");
  const auto edit = [&](const std::string &description) {
    run_quiet("rm -f " + shell_quote(path));
    return run_quiet("exiftool -q -XMP-dc:Title='Harbour at dusk' -XMP-dc:Description=" + shell_quote(description) +
                     " -o " + shell_quote(path) + " " + shell_quote(original));
  };
  const std::string words = "Boats in the old harbour at dusk, the quay lit by the lamps of the fish market. ";
  if (!edit("Boats"))
    return {};
  const std::vector<u8> first = read_file(path);
  const std::string opening = "<rdf:";
  const auto title_at = [&opening](const std::vector<u8> &bytes) {
    const auto at = std::find_end(bytes.begin(), bytes.end(), opening.begin(), opening.end());
    return at == bytes.end() ? u64{0} : static_cast<u64>(at - bytes.begin());
  };
  const u64 at = title_at(first);
  if (at == 0)
    return {};
  std::string description = "Boats";
  const u64 more = (512 - (at + 20) % 512) % 512;
  while (description.size() < 5 + more)
    description += words;
  description.resize(5 + more);
  if (!edit(description))
    return {};
  std::vector<u8> photo = read_file(path);
  return (title_at(photo) + 20) % 512 == 0 ? photo : std::vector<u8>{};
}

// Six seconds of MPEG-2 video in a transport stream, as ffmpeg writes one.
std::vector<u8> transport_stream(const ScratchDir &dir) {
  const std::string path = dir.file("clip.mts");
  if (!run_quiet("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=25 -t 6 -c:v mpeg2video "
                 "-b:v 2M -f mpegts " +
                 shell_quote(path)))
    return {};
  return read_file(path);
}

// A catalogue of some 90 KB; the description of one item begins with
// "package", on a line of its own at the 42nd sector, off the document's
// 4 KiB grid.
std::vector<u8> xml_document() {
  static const char *const words[] = {"card", "photo", "folder", "cluster", "sector", "volume", "table", "stream"};
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalogue>\n";
  const size_t line_at = 41 * 512;
  bool placed = false;
  for (int i = 1; xml.size() < 92000; i++) {
    std::string description;
    for (int w = 0; w < 6 + i % 9; w++)
      description += std::string(w > 0 ? " " : "") + words[(i * 7 + w * 3) % 8];
    const std::string id = std::to_string(i);
    const std::string opening =
        "  <item id=\"" + id + "\">\n    <name>tool-" + id + "</name>\n    <description>\n";
    if (!placed && xml.size() + 300 > line_at) {
      // A comment fills the bytes up to the line.
      xml += "  <!-- " + std::string(line_at - xml.size() - opening.size() - 12, '=') + " -->\n";
      description = "package Vesk::Card provides the " + description;
      placed = true;
    }
    xml += opening + description + "\n    </description>\n  </item>\n";
  }
  xml += "</catalogue>\n";
  return xml.compare(line_at, 8, "package ") == 0 ? text_bytes(xml) : std::vector<u8>{};
}

// The FAT16 card of 64 MiB of a holder or layered case, `file` on it.
void make_fat16_card(const ScratchDir &dir, const inside_case &c, const std::vector<u8> &file,
                     const std::string &image) {
  const std::string card = shell_quote(image);
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; rm -f " + card + " && truncate -s 64M " + card;
  ASSERT_TRUE(write_file(dir.file("inner.bin"), file));
  if (c.card == card_kind::layered) {
    // The data areas of both formats, from a card of each.
    const std::string probe = dir.file("probe.img");
    ASSERT_TRUE(run_quiet("truncate -s 64M " + shell_quote(probe) + " && mkfs.fat -F 16 -s 4 " + shell_quote(probe) +
                          " >/dev/null"));
    const u64 old_data = fat_image_layout_of(probe).data_start * 512;
    ASSERT_TRUE(run_quiet("mkfs.fat -F 16 -s 8 " + shell_quote(probe) + " >/dev/null"));
    const u64 new_data = fat_image_layout_of(probe).data_start * 512;
    const std::string newer = driver_test::make_jpeg(dir.path(), "new.jpg", 640, 480, 11);
    ASSERT_FALSE(newer.empty());
    // A file of old notes first, just long enough that the photo after it
    // starts past the new photo's end, 2 KiB off the newest grid.
    u64 notes = 2048;
    while (old_data + notes < new_data + read_file(newer).size() || (old_data + notes - new_data) % 4096 != 2048)
      notes += 2048;
    ASSERT_TRUE(write_file(dir.file("notes.bin"), std::vector<u8>(notes, 0x01)));
    cmd += " && mkfs.fat -F 16 -s 4 " + card + " >/dev/null && mcopy -i " + card + " " +
           shell_quote(dir.file("notes.bin")) + " ::/NOTES.BIN && mcopy -i " + card + " " +
           shell_quote(dir.file("inner.bin")) + " ::/OLD.BIN && mkfs.fat -F 16 -s 8 " + card +
           " >/dev/null && mcopy -i " + card + " " + shell_quote(newer) + " ::/NEW.JPG";
  } else {
    std::vector<u8> holder(c.into, 0xFF);
    holder.insert(holder.end(), file.begin(), file.end());
    holder.resize((holder.size() + 4095) / 4096 * 4096, 0xFF);
    ASSERT_TRUE(write_file(dir.file("inner.bin"), holder));
    cmd += " && mkfs.fat -F 16 -s 8 " + card + " >/dev/null && mcopy -i " + card + " " +
           shell_quote(dir.file("inner.bin")) + " ::/OLD.BIN";
  }
  ASSERT_TRUE(run_quiet(cmd + " && mkfs.fat -F 16 -s 8 " + card + " >/dev/null")) << "the card could not be made";
}

class StartInsideAFile : public DriverTest, public ::testing::WithParamInterface<inside_case> {};

TEST_P(StartInsideAFile, DoesNotCutIt) {
  const inside_case c = GetParam();
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is needed to make the card";
  for (const char *tool : {"exiftool", "ffmpeg"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is needed to make the file";
  std::vector<u8> file;
  if (c.kind == inner_kind::edited_photo)
    file = edited_photo(scratch_);
  else if (c.kind == inner_kind::transport_stream)
    file = transport_stream(scratch_);
  else
    file = xml_document();
  ASSERT_GT(file.size(), 65536u) << "the file could not be made";

  const std::string image = scratch_.file("card.img");
  u32 fs = UP_FAT16;
  if (c.card == card_kind::reused_sd) {
    fs = UP_FAT32;
    std::string skip;
    ASSERT_TRUE(make_reformatted_card(scratch_, image, kSdFormatterFormattedByTheCamera,
                                      {{"DCIM/100CANON/IMG_0001.JPG", file}},
                                      card_new_files(scratch_, kSdFormatterFormattedByTheCamera.new_files), nullptr,
                                      &skip));
    if (!skip.empty())
      GTEST_SKIP() << skip;
  } else {
    ASSERT_NO_FATAL_FAILURE(make_fat16_card(scratch_, c, file, image));
  }
  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const std::vector<u64> places = places_of(mem_disk_contents(disk.get()), file);
  ASSERT_EQ(places.size(), 1u) << "the file does not lie whole on the card";
  const u64 start = places[0];
  const fat_image_layout newest = fat_image_layout_of(image);
  ASSERT_NE((start - newest.data_start * 512) % newest.cluster_bytes, 0u) << "the file lies on the newest grid";

  ASSERT_EQ(deep_scan(disk.get(), fs), 0) << log_;
  int whole = 0;
  std::string inside;
  for (unformat_file *node : results()) {
    const u64 first = unformat_file_run(node, 0).start;
    if (first == start && driver_test::save_result(disk.get(), node, scratch_.file("out")) == file)
      whole++;
    else if (first >= start && first < start + file.size())
      inside += "\n  " + unformat_file_name(node) + " at +" + std::to_string(first - start);
  }
  EXPECT_EQ(whole, 1) << results().size() << " results";
  EXPECT_TRUE(inside.empty()) << "written from starts inside the file:" << inside;
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, StartInsideAFile,
    ::testing::Values(
        inside_case{"photo_with_xmp_padding_4_sectors_off", inner_kind::edited_photo, card_kind::holder, 2048},
        inside_case{"photo_2k_off_after_a_new_photo", inner_kind::edited_photo, card_kind::layered, 0},
        inside_case{"photo_on_a_reused_sd_card", inner_kind::edited_photo, card_kind::reused_sd, 0},
        inside_case{"transport_stream_4_sectors_off", inner_kind::transport_stream, card_kind::holder, 2048},
        inside_case{"xml_document_2_sectors_off", inner_kind::xml_document, card_kind::holder, 1024}),
    [](const ::testing::TestParamInfo<inside_case> &info) { return std::string(info.param.name); });

// The same photo 4 sectors off the grid, its picture data from 60,000 bytes
// on overwritten with zeros: the photo's checks reject it, and the start
// inside it that did not cut it is looked at again: the text there is
// written, as a carver that takes every start writes it.
class StartInsideARejectedFile : public DriverTest {};

TEST_F(StartInsideARejectedFile, IsLookedAtAgain) {
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is needed to make the card";
  if (!have_tool("exiftool"))
    GTEST_SKIP() << "exiftool is needed to make the photo";
  std::vector<u8> photo = edited_photo(scratch_);
  ASSERT_GT(photo.size(), 65536u) << "the photo could not be made";
  const std::string opening = "<rdf:";
  const u64 text_at = static_cast<u64>(std::find_end(photo.begin(), photo.end(), opening.begin(), opening.end()) -
                                       photo.begin()) +
                      20;
  std::fill(photo.begin() + 60000, photo.end(), 0);
  const std::string image = scratch_.file("card.img");
  ASSERT_NO_FATAL_FAILURE(
      make_fat16_card(scratch_, {"damaged", inner_kind::edited_photo, card_kind::holder, 2048}, photo, image));
  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const std::vector<u64> places = places_of(mem_disk_contents(disk.get()), photo);
  ASSERT_EQ(places.size(), 1u);

  ASSERT_EQ(deep_scan(disk.get(), UP_FAT16), 0) << log_;
  size_t texts = 0;
  for (unformat_file *node : results())
    texts += unformat_file_run(node, 0).start == places[0] + text_at ? 1 : 0;
  EXPECT_EQ(texts, 1u) << results().size() << " results";
}

}  // namespace
