// A FAT16 card (mtools) holding a file in two pieces whose guessed walk
// after a quick format ends short at another file, and a stale deleted
// entry whose clusters the rest of that file took, or an older file in
// place whose straight guess runs into that rest: formatted mode counts
// neither recovered with the other file's bytes, and every intact file is
// written as it was.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dirs/dirs_helpers.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "rebuild_run.h"
#include "recover/fat_rebuild.h"
#include "scratch_dir.h"
#include "volume_images.h"

namespace {

constexpr size_t CLUSTER = 4096;

// One step of a card's history: write `clusters` clusters of random bytes
// to `path` with the time `date` (mcopy -m keeps it), or delete `path`.
struct card_step {
  bool write;
  const char *path;
  size_t clusters;
  const char *date;
};

struct stale_case {
  const char *name;
  std::vector<card_step> steps;
  // Files whose clusters, or those their guess goes on to, a newer file
  // took: never counted recovered.
  std::vector<const char *> stale;
  // Files whose walk after the format goes whole: written as they were and
  // counted recovered.
  std::vector<const char *> intact;
  // The live files in pieces the second reader writes whole before the
  // format.
  std::vector<const char *> pieces;
  // Files written as they were but counted apart: nothing on the volume
  // tells whether a file in place took their clusters.
  std::vector<const char *> apart_own;
};

std::ostream &operator<<(std::ostream &out, const stale_case &c) { return out << c.name; }

class FormattedStaleEntries : public ::testing::TestWithParam<stale_case> {};

TEST_P(FormattedStaleEntries, StaleFileInTheRestOfAFileInPiecesIsNotCountedRecovered) {
  const stale_case &c = GetParam();
  for (const char *tool : {"mkfs.fat", "mcopy", "mdel", "mmd", "tsk_recover"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  const std::string image = dir.file("card.img");
  const std::string q = shell_quote(image);
  const std::string m = "export MTOOLS_SKIP_CHECK=1; ";
  // The folders take the first clusters; the files follow in the order
  // written, each into the first free clusters.
  ASSERT_TRUE(run_quiet(m + "mkfs.fat -C -F 16 -s 8 " + q + " 32768 && mmd -i " + q + " ::/Old ::/New ::/Keep"));
  std::map<std::string, std::vector<u8>> data;  // by file name
  unsigned seed = 100;
  for (const card_step &s : c.steps) {
    if (!s.write) {
      ASSERT_TRUE(run_quiet(m + "mdel -i " + q + " " + shell_quote(std::string("::/") + s.path))) << s.path;
      continue;
    }
    const std::vector<u8> bytes = random_bytes(++seed, s.clusters == 0 ? 0 : s.clusters * CLUSTER - 100);
    const std::string source = dir.file("source.bin");
    ASSERT_TRUE(write_file(source, bytes));
    ASSERT_TRUE(run_quiet("touch -d " + shell_quote(s.date) + " " + shell_quote(source)));
    ASSERT_TRUE(run_quiet(m + "mcopy -m -i " + q + " " + shell_quote(source) + " " +
                          shell_quote(std::string("::/") + s.path)))
        << s.path;
    data[base_name(s.path)] = bytes;
  }
  // Before the format, the second reader writes the files in pieces whole:
  // their layout is as the case says.
  {
    const std::string tsk = dir.file("tsk");
    ASSERT_TRUE(run_quiet("mkdir -p " + shell_quote(tsk) + " && tsk_recover -e " + q + " " + shell_quote(tsk)));
    std::map<std::string, std::vector<u8>> written;
    list_files(tsk, "", &written);
    for (const char *pieces : c.pieces) {
      bool whole = false;
      for (const auto &w : written)
        whole = whole || (base_name(w.first) == pieces && w.second == data.at(pieces));
      EXPECT_TRUE(whole) << "tsk_recover does not write " << pieces << " whole";
    }
  }
  ASSERT_TRUE(run_quiet("mkfs.fat -F 16 -s 8 " + q + " >/dev/null"));

  rebuild_run run(image, UP_FAT16);
  ASSERT_TRUE(run.open);
  fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str());
  std::set<std::string> listed;
  for (const auto &n : run.names())
    listed.insert(base_name(n.first));
  for (fat_result &r : run.results.items)
    fat_result_select(&r, true);
  copy_tally tally = {};
  copy_selected_files(run.disk.get(), &run.partition, &run.reader, &run.results, run.out.path().c_str(), &tally);
  std::map<std::string, std::vector<u8>> written;
  list_files(run.out.path(), "", &written);
  const std::set<std::string> apart(tally.unconfirmed.begin(), tally.unconfirmed.end());

  for (const char *name : c.stale) {
    EXPECT_EQ(listed.count(name), 1u) << name << " is not listed";
    for (const auto &w : written)
      if (base_name(w.first) == name) {
        EXPECT_EQ(apart.count(w.first), 1u) << w.first << " is counted recovered";
      }
  }
  for (const char *name : c.intact) {
    bool exact = false;
    for (const auto &w : written)
      exact = exact || (base_name(w.first) == name && w.second == data.at(name) && apart.count(w.first) == 0);
    EXPECT_TRUE(exact) << name << " is not written as it was and counted";
  }
  for (const char *name : c.apart_own) {
    bool own = false;
    for (const auto &w : written)
      own = own || (base_name(w.first) == name && w.second == data.at(name) && apart.count(w.first) != 0);
    EXPECT_TRUE(own) << name << " is not written as it was and counted apart";
  }
  // Nothing counted recovered holds bytes not its own.
  for (const auto &w : written) {
    if (apart.count(w.first) != 0)
      continue;
    const std::string name = base_name(w.first);
    EXPECT_TRUE(data.count(name) != 0 && data.at(name) == w.second) << w.first << " is counted with bytes not its own";
  }
}

// Clusters 2-4 hold the folders, the files from 5.
INSTANTIATE_TEST_SUITE_P(
    Cards, FormattedStaleEntries,
    ::testing::Values(
        // The stale file's first cluster lies in the second piece of a file
        // saved after it was deleted; a newer file took the gap after the
        // first piece, so the walk of the file in pieces ends there.
        stale_case{"first_cluster_in_the_second_piece",
                   {{true, "Old/Parted old.bin", 3, "2024-01-10 10:00"},
                    {true, "Keep/Gap holder.bin", 3, "2024-01-10 10:01"},
                    {true, "Old/Stale entry.bin", 5, "2024-01-10 10:02"},
                    {true, "Keep/Held after.bin", 2, "2024-01-10 10:03"},
                    {true, "Keep/Filler.bin", 10, "2024-01-10 10:04"},
                    {true, "Old/Far old.bin", 2, "2024-01-10 10:05"},
                    {false, "Old/Parted old.bin", 0, ""},
                    {false, "Old/Stale entry.bin", 0, ""},
                    {true, "Keep/Saved in pieces.bin", 9, "2024-03-10 10:00"},
                    {false, "Keep/Gap holder.bin", 0, ""},
                    {true, "Keep/Newer in the gap.bin", 3, "2024-05-10 10:00"},
                    {false, "Old/Far old.bin", 0, ""}},
                   {"Stale entry.bin"},
                   {"Held after.bin", "Newer in the gap.bin", "Filler.bin"},
                   {"Saved in pieces.bin"},
                   // The rest went on past a deleted file that was still
                   // there (its last cluster lies after that file's): no
                   // entry tells it had not been deleted by then.
                   {"Far old.bin"}},
        // The stale file's first cluster went to a newer file, itself
        // deleted and its entry slot taken by an empty file; the second
        // piece of a file saved later follows it, so the stale file's walk
        // runs into that piece.
        stale_case{"first_cluster_before_the_second_piece",
                   {{true, "Old/Parted old.bin", 2, "2024-01-10 10:00"},
                    {true, "Keep/Gap holder.bin", 2, "2024-01-10 10:01"},
                    {true, "Old/Stale entry.bin", 6, "2024-01-10 10:02"},
                    {true, "Keep/Held after.bin", 2, "2024-01-10 10:03"},
                    {false, "Old/Stale entry.bin", 0, ""},
                    {true, "New/Took it.bin", 3, "2024-02-10 10:00"},
                    {false, "Old/Parted old.bin", 0, ""},
                    {true, "Keep/Saved in pieces.bin", 6, "2024-03-10 10:00"},
                    {false, "Keep/Gap holder.bin", 0, ""},
                    {true, "Keep/Newer in the gap.bin", 2, "2024-05-10 10:00"},
                    {false, "New/Took it.bin", 0, ""},
                    {true, "New/Empty.bin", 0, "2024-06-10 10:00"}},
                   {"Stale entry.bin"},
                   {"Held after.bin", "Newer in the gap.bin"},
                   {"Saved in pieces.bin"}, {}},
        // An older file in place lies in pieces around a gap that a newer
        // file in pieces took later; the newer file's guess ends at the
        // older one's first cluster, and the older one's straight guess
        // runs into that gap. A file saved after the newer one in the
        // holes of two deleted files within its rest is newer than it, but
        // its guess goes over the first cluster of the second: whether that
        // file was still there when it was saved no entry tells, so it is
        // written as it was and counted apart. Clusters: First 5-6, Newer 7-9, 13-14, 19-21; Older 10-12,
        // 15-16; Newest 17-18; Past 22-23.
        stale_case{"older_file_at_the_cut",
                   {{true, "Keep/First.bin", 2, "2024-01-10 09:59"},
                    {true, "Old/Before.bin", 3, "2024-01-10 10:00"},
                    {true, "Old/Was there.bin", 3, "2024-01-10 10:01"},
                    {true, "Old/Gap taker.bin", 2, "2024-01-10 10:02"},
                    {false, "Old/Was there.bin", 0, ""},
                    {true, "Keep/Older around.bin", 5, "2024-01-10 10:05"},
                    {true, "Old/Hold.bin", 1, "2024-01-10 10:06"},
                    {true, "Old/Hold too.bin", 1, "2024-01-10 10:07"},
                    {false, "Old/Before.bin", 0, ""},
                    {false, "Old/Gap taker.bin", 0, ""},
                    {true, "New/Newer parted.bin", 8, "2024-03-10 10:00"},
                    {false, "Old/Hold.bin", 0, ""},
                    {false, "Old/Hold too.bin", 0, ""},
                    {true, "New/Newest.bin", 2, "2024-05-10 10:00"},
                    {true, "New/Past.bin", 2, "2024-05-10 10:01"}},
                   {"Older around.bin", "Gap taker.bin"},
                   {"First.bin", "Past.bin"},
                   {"Older around.bin", "Newer parted.bin"},
                   {"Newest.bin"}},
        // The older file's first cluster lies past the cut, within the
        // newer file's rest, and its guess runs into the newer one's
        // second piece. Clusters: Newer 5-6, 11-12, 15-17; Cut here 7-8;
        // Inside 9-10, 13-14; Later 18-19.
        stale_case{"older_file_inside_the_rest",
                   {{true, "Old/Start.bin", 2, "2024-01-10 10:00"},
                    {true, "Keep/Cut here.bin", 2, "2024-01-10 10:01"},
                    {true, "Old/Moved.bin", 2, "2024-01-10 10:02"},
                    {true, "Old/Between.bin", 2, "2024-01-10 10:03"},
                    {false, "Old/Moved.bin", 0, ""},
                    {true, "Keep/Inside the rest.bin", 4, "2024-01-10 10:05"},
                    {false, "Old/Start.bin", 0, ""},
                    {false, "Old/Between.bin", 0, ""},
                    {true, "New/Newer in three.bin", 7, "2024-03-10 10:00"},
                    {true, "New/Later.bin", 2, "2024-05-10 10:00"}},
                   {"Inside the rest.bin"},
                   {"Later.bin"},
                   {"Inside the rest.bin", "Newer in three.bin"}, {}},
        // The rest of a file in pieces went past files in place to the
        // clusters of a deleted file, farther from the cut than the rest is
        // long: the clusters in place between are counted out of where the
        // rest may lie, so the stale file is not counted recovered, and a
        // deleted file past where the rest can lie still is. Clusters:
        // Parted 5-6, 19-20; Block 7-8; Wall 9-18; Stale 19-22; After 23-24;
        // Far 25-26.
        stale_case{"rest_past_files_in_place",
                   {{true, "Old/Gap.bin", 2, "2024-01-10 10:00"},
                    {true, "Keep/Block.bin", 2, "2024-01-10 10:01"},
                    {true, "Keep/Wall.bin", 10, "2024-01-10 10:02"},
                    {true, "Old/Stale.bin", 4, "2024-01-10 10:03"},
                    {true, "Keep/After.bin", 2, "2024-01-10 10:04"},
                    {true, "Old/Far.bin", 2, "2024-01-10 10:05"},
                    {false, "Old/Gap.bin", 0, ""},
                    {false, "Old/Stale.bin", 0, ""},
                    {true, "Keep/Parted.bin", 4, "2024-03-10 10:00"},
                    {false, "Old/Far.bin", 0, ""}},
                   {"Stale.bin"},
                   {"Block.bin", "Wall.bin", "After.bin", "Far.bin"},
                   {"Parted.bin"},
                   {}},
        // A file in place saved in two pieces around an older file deleted
        // after it: its straight guess runs over the older file's first
        // cluster. Nothing tells whether the older file was still there
        // when the newer was saved, so neither is counted recovered, and
        // the older is written as it was. Clusters: Parted 5-6, 12-13;
        // Alive 7-9; Block 10-11.
        stale_case{"older_deleted_file_in_the_guess",
                   {{true, "Old/Gap.bin", 2, "2024-01-10 10:00"},
                    {true, "Old/Alive.bin", 3, "2024-01-10 10:01"},
                    {true, "Keep/Block.bin", 2, "2024-01-10 10:02"},
                    {false, "Old/Gap.bin", 0, ""},
                    {true, "Keep/Parted.bin", 4, "2024-03-10 10:00"},
                    {false, "Old/Alive.bin", 0, ""}},
                   {"Parted.bin"},
                   {"Block.bin"},
                   {"Parted.bin"},
                   {"Alive.bin"}}),
    [](const ::testing::TestParamInfo<stale_case> &info) { return std::string(info.param.name); });

}  // namespace
