// Whose a cluster is where two entries name it and their times tie: what
// the cluster begins as decides. A photo whose first cluster a document
// took is overwritten and the document is recovered, on FAT (mtools) and
// exFAT (the FUSE driver). And cards aged by photos written over stale
// entries, then quick-formatted with the same layout: formatted mode writes
// every live photo as it was, and counts nothing written with another
// file's bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "dirs/dirs_helpers.h"
#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "exfat_mount.h"
#include "owner_cards.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "rebuild_run.h"
#include "recover/fat_rebuild.h"
#include "scratch_dir.h"
#include "volume_images.h"

namespace {

// The 32-byte FAT entries of the image whose short name is `name` (11
// bytes, as stored) but for its first byte, which is 0xE5: deleted ones.
std::vector<size_t> deleted_entries(const std::vector<u8> &image, const char *name) {
  std::vector<size_t> out;
  for (size_t at = 0; at + 32 <= image.size(); at += 32)
    if (image[at] == 0xE5 && memcmp(&image[at + 1], name + 1, 10) == 0 && image[at + 11] != 0x0F)
      out.push_back(at);
  return out;
}

// Gives a FAT entry the creation and write time 2024-05-01 12:00:00.
void stamp_noon(u8 *entry) {
  const u16 time = 12 << 11, date = (2024 - 1980) << 9 | 5 << 5 | 1;
  entry[13] = 0;
  put_le16(entry + 14, time);
  put_le16(entry + 16, date);
  put_le16(entry + 18, date);
  put_le16(entry + 22, time);
  put_le16(entry + 24, date);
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
    stamp_noon(e);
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

// A deleted photo and a deleted document that took its first cluster, both
// entries with the same times: the photo's first cluster begins as a PDF, so
// the photo is overwritten ("数据已被覆盖") and the document is recovered
// whole, as the second reader writes it.
void expect_the_document_owns(const ScratchDir &dir, const std::string &image, u32 kind,
                              const std::pair<std::string, std::vector<u8>> &photo_file,
                              const std::pair<std::string, std::vector<u8>> &document_file) {
  const auto &[photo_path, jpg] = photo_file;
  const auto &[document_path, pdf] = document_file;
  rebuild_run run(image, kind);
  ASSERT_TRUE(run.open);
  fat_rebuild_deleted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str(), 0);
  const std::map<std::string, fat_result *> listed = run.names();
  ASSERT_EQ(listed.count(photo_path), 1u);
  ASSERT_EQ(listed.count(document_path), 1u);
  const copied_run copy = copy_everything(&run);
  EXPECT_EQ(copy.written.count(photo_path), 0u) << "the photo was written with the document's bytes";
  EXPECT_EQ(copy.tally.failed[COPY_FAILED_OVERWRITTEN], 1);
  EXPECT_TRUE(copy.written.count(document_path) && copy.written.at(document_path) == pdf)
      << "the document was not written as it was";
  EXPECT_TRUE(copy.tally.unconfirmed.empty()) << copy.tally.unconfirmed.front();
  EXPECT_EQ(copy.copied, 1);
  const file_map tsk = tsk_written(dir, image, "tsk");
  EXPECT_TRUE(holds(tsk, pdf)) << "tsk_recover does not write the document whole";
  EXPECT_FALSE(holds(tsk, jpg)) << "tsk_recover writes the photo whole";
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

  expect_the_document_owns(dir, image, UP_FAT16, {"/Old/Holiday photo 0001.jpg", jpg},
                           {"/New/Quarterly report.pdf", pdf});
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

  expect_the_document_owns(dir, image, UP_EXFAT, {"/Old/IMG_0001.jpg", jpg}, {"/New/report.pdf", pdf});
}

// A card aged as cameras age them, then quick-formatted with the same
// layout. Round one writes eight photos in 100CAM and deletes three; round
// two writes four in 101CAM, the first filling the hole of two deleted
// ones (its first cluster is the first's, the second's lies inside it),
// the next filling the third's, of its size: the deleted entries stay,
// naming clusters the live photos took, and all were written in one
// second. Formatted mode writes every live photo as it was
// (tsk_recover writes them so from the card before the format), and no
// file written with another's bytes is counted recovered.
struct aged_photo {
  const char *folder;
  const char *name;
  u32 units;  // of 4 KiB: the photo fills all but a quarter cluster of them
  bool deleted;
};

struct aged_card {
  const char *name;
  const char *format;  // mkfs.fat options
  u64 kib;
  u32 kind;
  u32 cluster_size;
};

std::ostream &operator<<(std::ostream &out, const aged_card &c) { return out << c.name; }

class QuickFormattedAgedCard : public ::testing::TestWithParam<aged_card> {};

TEST_P(QuickFormattedAgedCard, KeepsItsLivePhotos) {
  const aged_card &card = GetParam();
  for (const char *tool : {"mkfs.fat", "mcopy", "mdel", "convert", "cjpeg", "tsk_recover"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  const std::vector<aged_photo> round_one = {
      {"100CAM", "IMG_0001.JPG", 13, false}, {"100CAM", "IMG_0002.JPG", 10, true},
      {"100CAM", "IMG_0003.JPG", 15, true},  {"100CAM", "IMG_0004.JPG", 8, false},
      {"100CAM", "IMG_0005.JPG", 18, true},  {"100CAM", "IMG_0006.JPG", 12, false},
      {"100CAM", "IMG_0007.JPG", 13, false}, {"100CAM", "IMG_0008.JPG", 12, false},
  };
  // IMG_0009 fills the clusters of IMG_0002 and IMG_0003, IMG_0010 those of
  // IMG_0005.
  const std::vector<aged_photo> round_two = {
      {"101CAM", "IMG_0009.JPG", 25, false},
      {"101CAM", "IMG_0010.JPG", 18, false},
      {"101CAM", "IMG_0011.JPG", 14, false},
      {"101CAM", "IMG_0012.JPG", 10, false},
  };
  ScratchDir dir;
  const std::string image = dir.file("card.img");
  const std::string q = shell_quote(image);
  const std::string m = "export MTOOLS_SKIP_CHECK=1; ";
  ASSERT_TRUE(run_quiet(m + "mkfs.fat -C " + card.format + " " + q + " " + std::to_string(card.kib) + " && mmd -i " +
                        q + " ::/DCIM ::/DCIM/100CAM ::/DCIM/101CAM"));
  std::map<std::string, std::vector<u8>> data;
  int seed = 10;
  auto copy_round = [&](const std::vector<aged_photo> &round) {
    for (const aged_photo &p : round) {
      const size_t size = p.units * 4096u - card.cluster_size / 4;
      const std::vector<u8> bytes = padded(photo(dir, ++seed, 240, 160), size);
      ASSERT_EQ(bytes.size(), size) << p.name;
      data[p.name] = bytes;
      ASSERT_TRUE(write_file(dir.file(p.name), bytes));
      ASSERT_TRUE(run_quiet(m + "mcopy -i " + q + " " + shell_quote(dir.file(p.name)) + " ::/DCIM/" + p.folder + "/"));
    }
    for (const aged_photo &p : round)
      if (p.deleted) {
        ASSERT_TRUE(run_quiet(m + "mdel -i " + q + " ::/DCIM/" + p.folder + "/" + p.name));
      }
  };
  copy_round(round_one);
  // The next free cluster FAT32 keeps, not known: round two is written
  // from the first free cluster on, into the holes, as on FAT16.
  if (card.kind == UP_FAT32) {
    std::vector<u8> bytes = read_file(image);
    ASSERT_GT(bytes.size(), 512u);
    const size_t info = get_le16(&bytes[48]) * size_t{512};
    ASSERT_LE(info + 496, bytes.size());
    put_le32(&bytes[info + 492], 0xFFFFFFFF);
    ASSERT_TRUE(write_file(image, bytes));
  }
  copy_round(round_two);
  if (HasFatalFailure())
    return;
  std::vector<aged_photo> photos = round_one;
  photos.insert(photos.end(), round_two.begin(), round_two.end());
  // All of them written in one second, as a burst is: the times order
  // none of them, and a stale entry and the photo that took its clusters,
  // of one size, differ in nothing but being deleted.
  {
    std::vector<u8> bytes = read_file(image);
    size_t stamped = 0;
    for (size_t at = 0; at + 32 <= bytes.size(); at += 32)
      if (bytes[at + 11] == 0x20 && memcmp(&bytes[at + 1], "MG_00", 5) == 0 && memcmp(&bytes[at + 8], "JPG", 3) == 0) {
        stamp_noon(&bytes[at]);
        stamped++;
      }
    ASSERT_EQ(stamped, photos.size());
    ASSERT_TRUE(write_file(image, bytes));
  }
  // Before the format, the second reader writes every live photo whole.
  const file_map tsk = tsk_written(dir, image, "tsk");
  for (const aged_photo &p : photos)
    if (!p.deleted) {
      EXPECT_TRUE(holds(tsk, data.at(p.name))) << p.name << " is not whole on the card";
    } else {
      EXPECT_FALSE(holds(tsk, data.at(p.name))) << p.name << ", deleted, was not written over";
    }
  ASSERT_TRUE(run_quiet(std::string("mkfs.fat ") + card.format + " " + q));

  rebuild_run run(image, card.kind);
  ASSERT_TRUE(run.open);
  fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str());
  std::map<std::string, std::string> path_of;  // by name
  for (const auto &n : run.names())
    path_of[n.first.substr(n.first.rfind('/') + 1)] = n.first;
  const copied_run copy = copy_everything(&run);
  const std::set<std::string> unconfirmed(copy.tally.unconfirmed.begin(), copy.tally.unconfirmed.end());
  int live = 0;
  for (const aged_photo &p : photos) {
    if (p.deleted)
      continue;
    live++;
    ASSERT_EQ(path_of.count(p.name), 1u) << p.name << " is not listed";
    const std::string &path = path_of.at(p.name);
    EXPECT_TRUE(copy.written.count(path) && copy.written.at(path) == data.at(p.name))
        << path << " was not written as it was";
    EXPECT_EQ(unconfirmed.count(path), 0u) << path << " was not counted recovered";
  }
  // What is counted recovered is each file's own bytes; a deleted short
  // name lost its first letter.
  std::map<std::string, const std::vector<u8> *> by_tail;
  for (const auto &d : data)
    by_tail[d.first.substr(1)] = &d.second;
  for (const auto &w : copy.written) {
    if (unconfirmed.count(w.first) != 0)
      continue;
    const std::string tail = w.first.substr(w.first.rfind('/') + 2);
    EXPECT_TRUE(by_tail.count(tail) && *by_tail.at(tail) == w.second) << w.first << " is counted with bytes not its own";
  }
  EXPECT_EQ(copy.copied, live);
}

// mtools writes a FAT32 of 65,525 clusters or more only.
INSTANTIATE_TEST_SUITE_P(Cards, QuickFormattedAgedCard,
                         ::testing::Values(aged_card{"fat16_4k_clusters", "-F 16 -s 8", 32768, UP_FAT16, 4096},
                                           aged_card{"fat32_1k_clusters", "-F 32 -s 2", 73728, UP_FAT32, 1024}),
                         [](const ::testing::TestParamInfo<aged_card> &info) { return std::string(info.param.name); });

}  // namespace
