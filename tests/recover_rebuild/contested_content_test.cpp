// Whose a cluster is where two entries name it and their times tie: what
// the cluster begins as decides. A photo whose first cluster a document
// took is overwritten and the document is recovered, on FAT (mtools) and
// exFAT (the FUSE driver).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dirs/dirs_helpers.h"
#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "exfat_mount.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "rebuild_run.h"
#include "recover/fat_rebuild.h"
#include "scratch_dir.h"
#include "volume_images.h"

namespace {

using file_map = std::map<std::string, std::vector<u8>>;

// A photo as ImageMagick draws it and cjpeg encodes it; empty when the
// tools failed.
std::vector<u8> photo(const ScratchDir &dir, int seed, int width, int height) {
  const std::string path = dir.file("photo" + std::to_string(seed) + ".jpg");
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (!run_quiet("(convert -seed " + std::to_string(seed) + " -size " + size +
                 " plasma:fractal ppm:- | cjpeg -quality 92 -outfile " + shell_quote(path) + ")"))
    return {};
  return read_file(path);
}

// A PDF of one page whose text is `lines` lines long, written out by qpdf
// from a small document made here; empty when qpdf failed.
std::vector<u8> document(const ScratchDir &dir, int lines) {
  std::string text = "BT /F1 9 Tf 20 800 Td 11 TL\n";
  for (int i = 0; i < lines; i++)
    text += "(Line " + std::to_string(i) + " of the quarterly report, figures checked twice.) '\n";
  text += "ET\n";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); i++) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t at : offsets) {
    char line[24];
    snprintf(line, sizeof(line), "%010zu 00000 n \n", at);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  const std::string hand = dir.file("hand.pdf"), out = dir.file("report.pdf");
  if (!write_file(hand, std::vector<u8>(pdf.begin(), pdf.end())) ||
      !run_quiet("qpdf --compress-streams=n " + shell_quote(hand) + " " + shell_quote(out)))
    return {};
  return read_file(out);
}

// The 32-byte FAT entries of the image whose short name is `name` (11
// bytes, as stored) but for its first byte, which is 0xE5: deleted ones.
std::vector<size_t> deleted_entries(const std::vector<u8> &image, const char *name) {
  std::vector<size_t> out;
  for (size_t at = 0; at + 32 <= image.size(); at += 32)
    if (image[at] == 0xE5 && memcmp(&image[at + 1], name + 1, 10) == 0 && image[at + 11] != 0x0F)
      out.push_back(at);
  return out;
}

// Gives the deleted FAT entries of these short names one creation and one
// write time (2024-05-01 12:00:00), as two files written in one second
// have. The first cluster they name; 0 when an entry is not found once or
// they name different clusters.
u16 same_times(const std::string &image, std::initializer_list<const char *> names) {
  std::vector<u8> bytes = read_file(image);
  u16 first = 0;
  for (const char *name : names) {
    const std::vector<size_t> found = deleted_entries(bytes, name);
    if (found.size() != 1)
      return 0;
    u8 *e = &bytes[found[0]];
    const u16 time = 12 << 11, date = (2024 - 1980) << 9 | 5 << 5 | 1;
    e[13] = 0;
    put_le16(e + 14, time);
    put_le16(e + 16, date);
    put_le16(e + 18, date);
    put_le16(e + 22, time);
    put_le16(e + 24, date);
    const u16 cluster = get_le16(e + 26);
    if (first != 0 && cluster != first)
      return 0;
    first = cluster;
  }
  return write_file(image, bytes) ? first : 0;
}

// Gives the deleted exFAT entry sets named `names` one creation and one
// write time, as two files written within a second have, their set checksum
// made again. The first cluster they name; 0 when a set is not found once
// or they name different clusters.
u32 same_exfat_times(const std::string &image, std::initializer_list<const char *> names) {
  std::vector<u8> bytes = read_file(image);
  u32 first = 0;
  for (const char *name : names) {
    std::vector<size_t> found;
    for (size_t at = 0; at + 96 <= bytes.size(); at += 32) {
      const u8 count = bytes[at + 1];
      if (bytes[at] != 0x05 || bytes[at + 32] != 0x40 || count < 2 || at + 32 * (count + 1u) > bytes.size())
        continue;
      std::string text;
      for (u32 n = 2; n <= count; n++)
        for (u32 c = 0; c < 15; c++)
          if (bytes[at + 32 * n + 2 + 2 * c] != 0)
            text += static_cast<char>(bytes[at + 32 * n + 2 + 2 * c]);
      if (text == name)
        found.push_back(at);
    }
    if (found.size() != 1)
      return 0;
    u8 *set = &bytes[found[0]];
    const u32 stamp = static_cast<u32>((2024 - 1980) << 25 | 5 << 21 | 1 << 16 | 12 << 11);
    put_le32(set + 8, stamp);
    put_le32(set + 12, stamp);
    put_le32(set + 16, stamp);
    set[20] = set[21] = 0;
    const u32 entries = 32u * (set[1] + 1u);
    u16 sum = 0;
    for (u32 i = 0; i < entries; i++) {
      if (i == 2 || i == 3)
        continue;
      const u8 b = i % 32 == 0 ? static_cast<u8>(set[i] | 0x80) : set[i];
      sum = static_cast<u16>(((sum & 1) != 0 ? 0x8000 : 0) + (sum >> 1) + b);
    }
    put_le16(set + 2, sum);
    const u32 cluster = get_le32(set + 32 + 20);
    if (first != 0 && cluster != first)
      return 0;
    first = cluster;
  }
  return write_file(image, bytes) ? first : 0;
}

// What tsk_recover -e writes for the image.
file_map tsk_written(const ScratchDir &dir, const std::string &image, const std::string &folder_name) {
  const std::string folder = dir.file(folder_name);
  mkdir(folder.c_str(), 0755);
  run_quiet("tsk_recover -e " + shell_quote(image) + " " + shell_quote(folder));
  file_map out;
  list_files(folder, "", &out);
  return out;
}

bool holds(const file_map &files, const std::vector<u8> &data) {
  for (const auto &f : files)
    if (f.second == data)
      return true;
  return false;
}

// Every result of a deleted-files scan copied, with the tally of those that
// failed or were not confirmed.
struct copied_run {
  int copied = 0;
  copy_tally tally = {};
  file_map written;
};

copied_run copy_everything(rebuild_run *run) {
  copied_run out;
  for (fat_result &r : run->results.items)
    fat_result_select(&r, true);
  out.copied = copy_selected_files(run->disk.get(), &run->partition, &run->reader, &run->results,
                                   run->out.path().c_str(), &out.tally);
  list_files(run->out.path(), "", &out.written);
  return out;
}

TEST(ContestedContent, FatPhotoWhoseFirstClusterADocumentTook) {
  for (const char *tool : {"mkfs.fat", "mcopy", "mdel", "convert", "cjpeg", "qpdf", "tsk_recover"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  const std::vector<u8> jpg = photo(dir, 7, 360, 240);
  const std::vector<u8> pdf = document(dir, 900);
  ASSERT_GT(jpg.size(), 8192u);
  ASSERT_GT(pdf.size(), jpg.size());
  const std::string image = dir.file("fat.img");
  const std::string q = shell_quote(image);
  ASSERT_TRUE(write_file(dir.file("keep.bin"), pattern_bytes(1, 100000)));
  ASSERT_TRUE(write_file(dir.file("Holiday photo 0001.jpg"), jpg));
  ASSERT_TRUE(write_file(dir.file("Quarterly report.pdf"), pdf));
  // The photo deleted, the document written into its clusters and deleted
  // in the same second.
  ASSERT_TRUE(run_quiet("export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 16 -s 8 " + q + " 32768 && mmd -i " + q +
                        " ::/Keep ::/Old ::/New && mcopy -i " + q + " " + shell_quote(dir.file("keep.bin")) +
                        " ::/Keep/first.bin && mcopy -i " + q + " " + shell_quote(dir.file("Holiday photo 0001.jpg")) +
                        " ::/Old/ && mdel -i " + q + " '::/Old/Holiday photo 0001.jpg' && mcopy -i " + q + " " +
                        shell_quote(dir.file("Quarterly report.pdf")) + " ::/New/ && mdel -i " + q + " '::/New/Quarterly report.pdf'"));
  ASSERT_NE(same_times(image, {"HOLIDA~1JPG", "QUARTE~1PDF"}), 0) << "the two entries name different clusters";

  rebuild_run run(image, UP_FAT16);
  ASSERT_TRUE(run.open);
  fat_rebuild_deleted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str(), 0);
  const std::map<std::string, fat_result *> listed = run.names();
  ASSERT_EQ(listed.count("/Old/Holiday photo 0001.jpg"), 1u);
  ASSERT_EQ(listed.count("/New/Quarterly report.pdf"), 1u);
  const copied_run copy = copy_everything(&run);
  // The photo's first cluster begins as a PDF: overwritten ("数据已被覆盖");
  // the document is recovered.
  EXPECT_EQ(copy.written.count("/Old/Holiday photo 0001.jpg"), 0u) << "the photo was written with the document's bytes";
  EXPECT_EQ(copy.tally.failed[COPY_FAILED_OVERWRITTEN], 1);
  EXPECT_TRUE(copy.written.count("/New/Quarterly report.pdf") && copy.written.at("/New/Quarterly report.pdf") == pdf)
      << "the document was not written as it was";
  EXPECT_TRUE(copy.tally.unconfirmed.empty()) << copy.tally.unconfirmed.front();
  EXPECT_EQ(copy.copied, 1);
  // The second reader writes the document whole, and not the photo.
  const file_map tsk = tsk_written(dir, image, "tsk");
  EXPECT_TRUE(holds(tsk, pdf)) << "tsk_recover does not write the document whole";
  EXPECT_FALSE(holds(tsk, jpg)) << "tsk_recover writes the photo whole";
}

TEST(ContestedContent, ExfatPhotoWhoseFirstClusterADocumentTook) {
  for (const char *tool : {"mkfs.exfat", "convert", "cjpeg", "qpdf", "tsk_recover"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  const std::vector<u8> jpg = photo(dir, 7, 360, 240);
  const std::vector<u8> pdf = document(dir, 900);
  ASSERT_GT(pdf.size(), jpg.size());
  const std::string image = dir.file("exfat.img");
  ASSERT_TRUE(run_quiet("truncate -s 32M " + shell_quote(image) + " && mkfs.exfat -c 4K " + shell_quote(image)));
  {
    LoopMount mount(image, dir.file("mnt"));
    if (!mount.ok())
      GTEST_SKIP() << "writing exFAT through the FUSE driver needs root, /dev/fuse and a loop device";
    const std::string root = dir.file("mnt");
    for (const char *folder : {"/Keep", "/Old", "/New"})
      ASSERT_EQ(mkdir((root + folder).c_str(), 0755), 0) << folder;
    ASSERT_TRUE(write_file(root + "/Keep/first.bin", pattern_bytes(1, 100000)));
    ASSERT_TRUE(write_file(root + "/Old/IMG_0001.jpg", jpg));
    ASSERT_EQ(unlink((root + "/Old/IMG_0001.jpg").c_str()), 0);
    ASSERT_TRUE(write_file(root + "/New/report.pdf", pdf));
    ASSERT_EQ(unlink((root + "/New/report.pdf").c_str()), 0);
    ASSERT_TRUE(mount.release());
  }
  ASSERT_NE(same_exfat_times(image, {"IMG_0001.jpg", "report.pdf"}), 0u) << "the two sets name different clusters";

  rebuild_run run(image, UP_EXFAT);
  ASSERT_TRUE(run.open);
  fat_rebuild_deleted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str(), 0);
  const std::map<std::string, fat_result *> listed = run.names();
  ASSERT_EQ(listed.count("/Old/IMG_0001.jpg"), 1u);
  ASSERT_EQ(listed.count("/New/report.pdf"), 1u);
  const copied_run copy = copy_everything(&run);
  EXPECT_EQ(copy.written.count("/Old/IMG_0001.jpg"), 0u) << "the photo was written with the document's bytes";
  EXPECT_EQ(copy.tally.failed[COPY_FAILED_OVERWRITTEN], 1);
  EXPECT_TRUE(copy.written.count("/New/report.pdf") && copy.written.at("/New/report.pdf") == pdf)
      << "the document was not written as it was";
  EXPECT_TRUE(copy.tally.unconfirmed.empty()) << copy.tally.unconfirmed.front();
  EXPECT_EQ(copy.copied, 1);
  const file_map tsk = tsk_written(dir, image, "tsk");
  EXPECT_TRUE(holds(tsk, pdf)) << "tsk_recover does not write the document whole";
  EXPECT_FALSE(holds(tsk, jpg)) << "tsk_recover writes the photo whole";
}

}  // namespace
