// Cards formatted again and again with other cluster sizes and used
// between: camera-sized photos and text files copied onto one format by
// mtools, the card formatted by mkfs.fat with larger clusters, a few new
// photos copied, the card formatted once more. The old files lie whole on
// their own grids, many of them off the newest one, and the new files lie
// over some of them. The deep scan saves every file that lies whole on the
// card byte for byte, as a carver that looks at every sector would find it,
// texts as well as photos.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver_helpers.h"
#include "reformatted_card.h"

using driver_test::DriverTest;

namespace {

// One use of the card: its format, then the files copied into `folder`.
struct card_use {
  const char *format;  // mkfs.fat's options
  const char *folder;
  int photos;
  int texts;  // copied into "Notes", one after every few photos
};

struct layered_card {
  const char *name;
  u32 mib;
  u32 fs;  // the newest format's kind, as the deep scan is told it
  card_use uses[3];
  int use_count;
  const char *last_format;  // the format made after the last use
};

const layered_card kLayeredCards[] = {
    {"fat16_2k_then_4k_clusters",
     64,
     UP_FAT16,
     {{"-F 16 -s 4", "DCIM/100CANON", 20, 4}, {"-F 16 -s 8", "DCIM/101NEW", 1, 0}},
     2,
     "-F 16 -s 8"},
    {"fat32_2k_then_4k_clusters",
     320,
     UP_FAT32,
     {{"-F 32 -s 4", "DCIM/100CANON", 30, 6}, {"-F 32 -s 8", "DCIM/101NEW", 12, 0}},
     2,
     "-F 32 -s 8"},
    {"fat32_1k_2k_then_4k_clusters",
     320,
     UP_FAT32,
     {{"-F 32 -s 2", "DCIM/100CANON", 14, 6}, {"-F 32 -s 4", "DCIM/101CANON", 8, 0}, {"-F 32 -s 8", "DCIM/102NEW", 4, 0}},
     3,
     "-F 32 -s 8"},
};

void PrintTo(const layered_card &card, std::ostream *out) { *out << card.name; }

constexpr int kMostPhotos = 42;

// Photos of about 1.5 MB with the grain of a camera's sensor, made once for
// every card, three at a time.
const std::vector<std::string> &camera_photos(const ScratchDir &dir) {
  static std::vector<std::string> photos;
  if (!photos.empty())
    return photos;
  const std::string cmd = "(cd " + shell_quote(dir.path()) + " && seq 1 " + std::to_string(kMostPhotos) +
                          " | xargs -P 3 -I N convert -seed N -size 1280x960 plasma:fractal -attenuate 2 +noise "
                          "Gaussian -quality 90 photo-N.jpg)";
  if (!run_quiet(cmd))
    return photos;
  for (int i = 1; i <= kMostPhotos; i++)
    photos.push_back(dir.file("photo-" + std::to_string(i) + ".jpg"));
  return photos;
}

// A text of `lines` lines, as a logger writes them.
std::vector<u8> log_text(int seed, int lines) {
  std::string text;
  for (int i = 0; i < lines; i++)
    text += "2026-12-" + std::to_string(10 + seed % 9) + " 08:" + std::to_string(10 + i % 50) + ":" +
            std::to_string(10 + (i * 7) % 50) + " sensor " + std::to_string(seed) + " reading " +
            std::to_string(i * 37 % 1000) + " mV, battery " + std::to_string(100 - i % 100) + "%, status ok\n";
  return {text.begin(), text.end()};
}

class LayeredCard : public DriverTest, public ::testing::WithParamInterface<layered_card> {
 protected:
  static void SetUpTestSuite() { photo_dir_ = new ScratchDir(); }
  static void TearDownTestSuite() {
    delete photo_dir_;
    photo_dir_ = nullptr;
  }
  static ScratchDir *photo_dir_;
};

ScratchDir *LayeredCard::photo_dir_ = nullptr;

TEST_P(LayeredCard, DeepScanSavesEveryWholeFileAsASectorCarverFindsIt) {
  const layered_card c = GetParam();
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is needed to make the card";
  const std::vector<std::string> &photos = camera_photos(*photo_dir_);
  ASSERT_EQ(photos.size(), static_cast<size_t>(kMostPhotos));

  const std::string image = scratch_.file("card.img");
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; truncate -s " + std::to_string(c.mib) + "M " + shell_quote(image);
  std::vector<volume_file> files;
  int photo = 0;
  int text = 0;
  for (int u = 0; u < c.use_count; u++) {
    const card_use &use = c.uses[u];
    cmd += " && mkfs.fat " + std::string(use.format) + " " + shell_quote(image) + " >/dev/null";
    for (const std::string &part : {std::string("DCIM"), std::string(use.folder), std::string("Notes")})
      cmd += " && (mmd -i " + shell_quote(image) + " ::/" + part + " 2>/dev/null || true)";
    const int every = use.texts > 0 ? std::max(1, use.photos / use.texts) : 0;
    int texts = 0;
    for (int p = 0; p < use.photos; p++, photo++) {
      const std::string path = std::string(use.folder) + "/IMG_" + std::to_string(1000 + photo) + ".JPG";
      cmd += " && mcopy -m -i " + shell_quote(image) + " " + shell_quote(photos[static_cast<size_t>(photo)]) + " ::/" +
             path;
      files.push_back({path, read_file(photos[static_cast<size_t>(photo)])});
      if (every > 0 && texts < use.texts && p % every == every - 1) {
        const std::string name = "log" + std::to_string(text) + ".txt";
        const std::string path_text = "Notes/" + name;
        std::vector<u8> data = log_text(text, 200 + 150 * text);
        ASSERT_TRUE(write_file(scratch_.file(name), data));
        cmd += " && mcopy -m -i " + shell_quote(image) + " " + shell_quote(scratch_.file(name)) + " ::/" + path_text;
        files.push_back({path_text, std::move(data)});
        texts++;
        text++;
      }
    }
  }
  cmd += " && mkfs.fat " + std::string(c.last_format) + " " + shell_quote(image) + " >/dev/null";
  ASSERT_TRUE(run_quiet(cmd)) << "the card could not be made";

  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const std::vector<u8> card = mem_disk_contents(disk.get());
  // The files that lie whole on the card, by where they lie; the newest
  // grid is the last format's clusters.
  const fat_image_layout newest = fat_image_layout_of(image);
  ASSERT_GT(newest.cluster_bytes, 512u);
  std::map<u64, const volume_file *> whole;
  size_t off_grid = 0;
  size_t texts_off_grid = 0;
  for (const volume_file &f : files) {
    const std::vector<u64> places = places_of(card, f.data);
    if (places.empty())
      continue;
    whole[places[0]] = &f;
    const bool off = (places[0] / 512 - newest.data_start) % (newest.cluster_bytes / 512) != 0;
    off_grid += off ? 1 : 0;
    texts_off_grid += off && f.path.compare(0, 6, "Notes/") == 0 ? 1 : 0;
  }
  // Most files survive the formats, and many lie between the newest grid's
  // points, texts among them.
  EXPECT_GE(whole.size(), files.size() / 2);
  EXPECT_GE(off_grid, 5u);
  EXPECT_GE(texts_off_grid, 1u);

  ASSERT_EQ(deep_scan(disk.get(), c.fs), 0);

  std::vector<std::vector<u8>> saved;
  for (unformat_file *node : results()) {
    saved.push_back(driver_test::save_result(disk.get(), node, scratch_.file("out")));
    const auto at = whole.find(unformat_file_run(node, 0).start);
    if (at != whole.end()) {
      EXPECT_TRUE(saved.back() == at->second->data)
          << unformat_file_name(node) << " (" << saved.back().size() << " bytes) differs from " << at->second->path
          << " (" << at->second->data.size() << " bytes)";
    }
  }
  std::set<std::string> missed;
  for (const auto &[place, file] : whole)
    if (std::find(saved.begin(), saved.end(), file->data) == saved.end())
      missed.insert(file->path + " at sector " + std::to_string(place / 512));
  std::string names;
  for (const std::string &name : missed)
    names += "\n  " + name;
  EXPECT_TRUE(missed.empty()) << missed.size() << " of " << whole.size() << " whole files not saved:" << names;
}

// A text of several KiB of the kind `kind` ("txt", "html" or "csv"), none
// with an opening a header check knows: only its content tells it.
std::vector<u8> plain_text(const std::string &kind, int seed) {
  std::string text;
  const int rows = 60 + 23 * seed;
  if (kind == "html") {
    text = "<!DOCTYPE html>\n<html>\n<head><title>Trip " + std::to_string(seed) + "</title></head>\n<body>\n";
    for (int i = 0; i < rows; i++)
      text += "<p>Day " + std::to_string(i) + ": we walked " + std::to_string(3 + (i * seed) % 17) +
              " km along the river and stopped at the old mill.</p>\n";
    text += "</body>\n</html>\n";
  } else if (kind == "csv") {
    text = "date;station;temperature;humidity\n";
    for (int i = 0; i < rows; i++)
      text += "2026-11-" + std::to_string(10 + i % 20) + ";station " + std::to_string(seed) + ";" +
              std::to_string(-5 + (i * 7 + seed) % 30) + ";" + std::to_string(40 + (i * 13) % 55) + "\n";
  } else {
    const std::vector<u8> log = log_text(seed, rows);
    text.assign(log.begin(), log.end());
  }
  return {text.begin(), text.end()};
}

// A card of texts alone: a file of `filler_mib` MiB first, whose bytes
// start no file, so that the texts lie past what the grid check samples.
struct text_card {
  const char *name;
  u32 filler_mib;
};

const text_card kTextCards[] = {{"texts_first", 0}, {"texts_past_the_grid_checks_sample", 20}};

void PrintTo(const text_card &card, std::ostream *out) { *out << card.name; }

class TextCard : public DriverTest, public ::testing::WithParamInterface<text_card> {};

// The first layered card with texts alone on its first format (.txt, .html
// and .csv, none with an opening a header check knows): nothing but texts
// tells the old grid. Every text off the newest grid is found at its first
// sector and saved whole.
TEST_P(TextCard, TextsAloneOffTheNewestGridAreSavedWhole) {
  const text_card c = GetParam();
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is needed to make the card";
  const std::string image = scratch_.file("card.img");
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; truncate -s 64M " + shell_quote(image) + " && mkfs.fat -F 16 -s 4 " +
                    shell_quote(image) + " >/dev/null && mmd -i " + shell_quote(image) + " ::/Notes";
  if (c.filler_mib > 0) {
    const std::string filler = scratch_.file("filler.bin");
    ASSERT_TRUE(write_file(filler, std::vector<u8>(size_t{c.filler_mib} << 20, 0x01)));
    cmd += " && mcopy -m -i " + shell_quote(image) + " " + shell_quote(filler) + " ::/filler.bin";
  }
  std::vector<volume_file> files;
  const char *const kinds[] = {"txt", "html", "csv"};
  for (int i = 0; i < 18; i++) {
    const std::string name = "note" + std::to_string(i) + "." + kinds[i % 3];
    std::vector<u8> data = plain_text(kinds[i % 3], i);
    ASSERT_TRUE(write_file(scratch_.file(name), data));
    cmd += " && mcopy -m -i " + shell_quote(image) + " " + shell_quote(scratch_.file(name)) + " ::/Notes/" + name;
    files.push_back({"Notes/" + name, std::move(data)});
  }
  const std::vector<u8> newer = plain_text("txt", 40);
  ASSERT_TRUE(write_file(scratch_.file("todo.txt"), newer));
  cmd += " && mkfs.fat -F 16 -s 8 " + shell_quote(image) + " >/dev/null && mcopy -m -i " + shell_quote(image) + " " +
         shell_quote(scratch_.file("todo.txt")) + " ::/todo.txt && mkfs.fat -F 16 -s 8 " + shell_quote(image) +
         " >/dev/null";
  ASSERT_TRUE(run_quiet(cmd)) << "the card could not be made";

  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const std::vector<u8> card = mem_disk_contents(disk.get());
  const fat_image_layout newest = fat_image_layout_of(image);
  ASSERT_EQ(newest.cluster_bytes, 4096u);
  std::map<u64, const volume_file *> whole;
  size_t off_grid = 0;
  for (const volume_file &f : files) {
    const std::vector<u64> places = places_of(card, f.data);
    if (places.empty())
      continue;
    whole[places[0]] = &f;
    off_grid += (places[0] / 512 - newest.data_start) % 8 != 0 ? 1 : 0;
  }
  EXPECT_GE(whole.size(), files.size() - 2);
  EXPECT_GE(off_grid, 5u);

  ASSERT_EQ(deep_scan(disk.get(), UP_FAT16), 0);
  std::vector<std::vector<u8>> saved;
  for (unformat_file *node : results())
    saved.push_back(driver_test::save_result(disk.get(), node, scratch_.file("out")));
  std::string missed;
  for (const auto &[place, file] : whole)
    if (std::find(saved.begin(), saved.end(), file->data) == saved.end())
      missed += "\n  " + file->path + " at sector " + std::to_string(place / 512) +
                ((place / 512 - newest.data_start) % 8 != 0 ? ", off the grid" : "");
  EXPECT_TRUE(missed.empty()) << "whole texts not saved:" << missed;
}

INSTANTIATE_TEST_SUITE_P(Cards, TextCard, ::testing::ValuesIn(kTextCards),
                         [](const ::testing::TestParamInfo<text_card> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Cards, LayeredCard, ::testing::ValuesIn(kLayeredCards),
                         [](const ::testing::TestParamInfo<layered_card> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
