// Kept results: the name a result gives back is the name the carver made
// or was handed, byte for byte, whether it is kept as its parts or whole;
// runs come back in order with their flags; prefixes come off as the deep
// scan takes its temporary folder off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carver/results.h"
#include "engine/disk/disk.h"
#include "pass_helpers.h"

namespace {

using pass_test::Record;

// The Record goes out of scope once this returns, so the tests read each name only through the
// returned node.
unformat_file *node_named(const std::string &name) {
  Record rec;
  snprintf(rec->name, sizeof(rec->name), "%s", name.c_str());
  return new_unformat_file(rec.get());
}

TEST(PassResults, NamesComeBackAsTheyWereGiven) {
  // 1990 'd's make a folder name close to 2000 bytes, so a name in the carver's form is tried at
  // great length.
  const std::string long_base = "/tmp/" + std::string(1990, 'd') + "/VeskDataRecover";
  const std::vector<std::string> names = {
      // The carver's own form, with and without extension, both letters.
      "/tmp/vesk-tmp/VeskDataRecover.1/f0000016.jpg",
      "VeskDataRecover.1/f0000000.png",
      "VeskDataRecover.12/b1234567",
      "VeskDataRecover.4294967295/f4294967295.tar.gz",
      "VeskDataRecover.2/f12345678.txt",
      "/媒体/恢复 文件/VeskDataRecover.3/f0000008.jpg",
      long_base + ".1/f0000001.jpg",
      // Forms that are not made again the same: kept whole.
      "VeskDataRecover.1/f0000016-照片 2021.jpg",
      "VeskDataRecover.01/f0000016.jpg",
      "VeskDataRecover.1/f000016.jpg",
      "VeskDataRecover.1/f00000016.jpg",
      "VeskDataRecover.1/f0000016.",
      "VeskDataRecover.1/f0000016..jpg",
      "VeskDataRecover.99999999999/f0000016.jpg",
      "VeskDataRecover/f0000016.jpg",
      ".1/f0000016.jpg",
      "f0000016.jpg",
      "../../escape/f0000016.bin",
      "VeskDataRecover.1/",
      "x",
      "",
  };
  std::vector<unformat_file *> nodes;
  for (const std::string &name : names) {
    nodes.push_back(node_named(name));
    // Checked right after creation, before later nodes are added to the shared pool.
    EXPECT_EQ(unformat_file_name(nodes.back()), name);
  }
  // Every name is still whole once all are kept (they share a pool).
  for (size_t i = 0; i < names.size(); i++) {
    EXPECT_EQ(unformat_file_name(nodes[i]), names[i]);
    char small[8];
    // Like snprintf, the buffer form returns the full name length while writing at most 7 bytes
    // and a terminator.
    EXPECT_EQ(unformat_file_name(nodes[i], small, sizeof(small)), names[i].size());
    EXPECT_EQ(std::string(small), names[i].substr(0, sizeof(small) - 1));
    // A null buffer of size 0 only measures the name.
    EXPECT_EQ(unformat_file_name(nodes[i], nullptr, 0), names[i].size());
  }
  for (unformat_file *node : nodes)
    unformat_file_free(node);
}

// Names as the carver makes them while the files of a scan fill folder
// after folder of 500: each result gives back the name the carver gave it.
TEST(PassResults, NamesAcrossFolderRollOver) {
  ScratchDir scratch;
  const std::string base = scratch.path() + "/VeskDataRecover";
  disk_handle disk{};
  disk.sector_size = 512;
  partition_rec partition{};
  partition.part_offset = 1 << 20;
  carve_params params{};
  params.disk = &disk;
  params.partition = &partition;
  params.output_base = base.c_str();
  params.dir_number = output_dir_create(base.c_str(), 1);
  // The extensions cycle by i % 4 and include an empty one and one with a slash, so unusual names
  // also cross the folder boundaries.
  const char *extensions[] = {"jpg", "", "png", "a/b"};
  unformat_file *head = unformat_list_new();
  std::vector<std::string> made;
  for (u32 i = 0; i < 1200; i++) {
    Record rec;
    rec->extension = extensions[i % 4];
    // File 1100 is moved 1 TiB further on, so one offset breaks the sequence; its name must still
    // come back exactly.
    rec->location.start = partition.part_offset + u64(i) * 4096 + (i == 1100 ? u64(1) << 40 : 0);
    rec->location.end = rec->location.start + 4095;
    file_recovery_set_name(rec.get(), &params);
    made.push_back(rec->name);
    list_append_tail(head, new_unformat_file(rec.get()));
    // Counting each kept file is what advances the folder. With 500 files a folder, files 0–499 go
    // to .1, 500–999 to .2 and 1000–1199 to .3, hence dir_number 3 and the checks at 306–308.
    carve_count_kept_file(&params);
  }
  EXPECT_EQ(params.dir_number, 3u);
  size_t i = 0;
  // head is a sentinel; the first real node is head->next and the list ends at nullptr.
  for (const unformat_file *node = head->next; node != nullptr; node = node->next, i++)
    ASSERT_EQ(unformat_file_name(node), made[i]) << i;
  EXPECT_EQ(i, made.size());
  EXPECT_NE(made[499].find(".1/f"), std::string::npos);
  EXPECT_NE(made[500].find(".2/f"), std::string::npos);
  EXPECT_NE(made[1000].find(".3/f"), std::string::npos);

  // The deep scan takes its temporary folder off every name.
  unformat_list_strip_prefix(head, (scratch.path() + "/").c_str());
  i = 0;
  for (const unformat_file *node = head->next; node != nullptr; node = node->next, i++)
    ASSERT_EQ(unformat_file_name(node), made[i].substr(scratch.path().size() + 1)) << i;
  unformat_list_free(head);
}

// Only a leading match comes off: "/other/..." keeps its path, and the bare "/t/vesk-tmp" stays
// because it lacks the prefix's trailing slash.
TEST(PassResults, PrefixesComeOffOnlyWhereTheyStand) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/t/vesk-tmp/VeskDataRecover.1/f0000016.jpg", "VeskDataRecover.1/f0000016.jpg"},
      {"/t/vesk-tmp/VeskDataRecover.1/f0000016-照片.jpg", "VeskDataRecover.1/f0000016-照片.jpg"},
      {"/t/vesk-tmp/Vesk.1/f0000016.jpg", "Vesk.1/f0000016.jpg"},
      {"/other/VeskDataRecover.1/f0000016.jpg", "/other/VeskDataRecover.1/f0000016.jpg"},
      {"/t/vesk-tmp", "/t/vesk-tmp"},
  };
  unformat_file *head = unformat_list_new();
  for (const auto &c : cases)
    list_append_tail(head, node_named(c.first));
  unformat_list_strip_prefix(head, "/t/vesk-tmp/");
  size_t i = 0;
  for (const unformat_file *node = head->next; node != nullptr; node = node->next, i++)
    EXPECT_EQ(unformat_file_name(node), cases[i].second);
  unformat_list_free(head);
}

// When runs_in_list is false, the first run goes into location and the rest through add_run. When
// it is true, every run goes through add_run and the node is built with the flag set. Either way,
// all runs come back in order.
TEST(PassResults, RunsComeBackInOrder) {
  struct Case {
    const char *what;
    bool runs_in_list;
    std::vector<carved_run> runs;
  };
  // "an empty first run" ends before it starts (4096..4095), yet it still counts as one run.
  const std::vector<Case> cases = {
      {"one run", false, {{4096, 8191, 1}}},
      {"an empty first run", false, {{4096, 4095, 0}}},
      {"runs with a gap", false, {{0, 511, 1}, {1024, 1535, 0}, {u64(1) << 41, (u64(1) << 41) + 99, 1}}},
      {"brute-force runs, one", true, {{8192, 12287, 1}}},
      {"brute-force runs", true, {{8192, 12287, 1}, {20480, 24575, 1}, {65536, 65536 + 9, 1}}},
  };
  for (const Case &c : cases) {
    Record rec;
    size_t first = 0;
    if (!c.runs_in_list) {
      rec->location.start = c.runs[0].start;
      rec->location.end = c.runs[0].end;
      rec->location.data = c.runs[0].data;
      first = 1;
    }
    for (size_t i = first; i < c.runs.size(); i++)
      rec.add_run(c.runs[i].start, c.runs[i].end, c.runs[i].data);
    rec->file_size = 12345;
    rec->time = 1600000000;
    unformat_file *node = new_unformat_file(rec.get(), c.runs_in_list);
    ASSERT_EQ(unformat_file_run_count(node), c.runs.size()) << c.what;
    for (u32 i = 0; i < c.runs.size(); i++) {
      EXPECT_EQ(unformat_file_run(node, i).start, c.runs[i].start) << c.what << " " << i;
      EXPECT_EQ(unformat_file_run(node, i).end, c.runs[i].end) << c.what << " " << i;
      EXPECT_EQ(unformat_file_run(node, i).data, c.runs[i].data) << c.what << " " << i;
    }
    EXPECT_EQ(unformat_file_size(node), 12345u);
    EXPECT_EQ(unformat_file_time(node), 1600000000);
    // No name was ever set on this Record, so the node gives back an empty name.
    EXPECT_EQ(unformat_file_name(node), "") << c.what;
    // Nodes start unselected, and select(true/false) sets and clears the flag.
    EXPECT_FALSE(unformat_file_selected(node));
    unformat_file_select(node, true);
    EXPECT_TRUE(unformat_file_selected(node));
    unformat_file_select(node, false);
    EXPECT_FALSE(unformat_file_selected(node));
    unformat_file_free(node);
  }
}

}  // namespace
