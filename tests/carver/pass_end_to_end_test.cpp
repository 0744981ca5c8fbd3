// End to end: images made by make_images.sh with real tar archives and
// files of a custom signature file, carved by the main pass over a search
// space built from the partition less its used areas; every file is found
// at its sector, kept as its runs, saved back bit for bit, and reported in a
// well-formed DFXML report whose byte runs are the layout's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <regex>
#include <sstream>

#include "scratch_dir.h"
#include "pass_helpers.h"
#include "platform/temp_dir.h"
#include "tests/support/disk_doubles.h"

using pass_test::CarverGuard;
using pass_test::ResultList;
using pass_test::result_runs;
using pass_test::run_row;
using pass_test::sha256_of;
using pass_test::Space;

namespace {

// One file of the image: its extension, the name of its source file in the images folder, and its
// runs as inclusive first and last disk byte offsets.
struct layout_file {
  std::string extension;
  std::string source;
  std::vector<run_row> runs;
};

// The parsed layout: the partition's place on the disk, the areas taken out of the search space
// before the pass, and the files in the order the layout lists them.
struct layout {
  u64 part_offset = 0;
  u64 part_size = 0;
  std::vector<std::pair<u64, u64>> cuts;
  std::vector<layout_file> files;
};

// Reads layout.txt one line at a time; the first word picks the line's kind and lines of any other
// kind are skipped. A file that cannot be opened yields an empty layout, which the file count
// check below then fails.
layout read_layout(const std::string &path) {
  layout out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    if (what == "partition") {
      words >> out.part_offset >> out.part_size;
    } else if (what == "cut") {
      u64 start, end;
      words >> start >> end;
      out.cuts.push_back({start, end});
    } else if (what == "file") {
      layout_file file;
      words >> file.extension >> file.source;
      u64 start, length;
      // A file line carries start and length pairs that become inclusive runs: start 4096 with
      // length 1024 gives {4096, 5119}. Reading stops at the first pair that does not parse.
      while (words >> start >> length)
        file.runs.push_back({start, start + length - 1});
      out.files.push_back(file);
    }
  }
  return out;
}

// Sets environment variables for one test and puts them back afterwards.
class EnvGuard {
 public:
  // The old value is saved before the change, and a null value unsets the variable. Setting one
  // name twice saves it twice.
  void set(const char *name, const char *value) {
    const char *old = getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Restoring in reverse order means a name set twice ends with the value it had before the first
  // set.
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
    }
  }

 private:
  struct saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<saved> saved_;
};

// The fileobjects of a report: name and byte runs (file offset, disk
// offset, length).
struct reported {
  std::string name;
  std::vector<std::array<u64, 3>> runs;
};

// The lazy match keeps each fileobject separate. A run only matches with its attributes in this
// order and single-quoted. A fileobject without a filename keeps an empty name.
std::vector<reported> fileobjects_of(const std::string &xml) {
  std::vector<reported> out;
  const std::regex object("<fileobject>([\\s\\S]*?)</fileobject>");
  const std::regex name("<filename>([^<]*)</filename>");
  const std::regex run("<byte_run offset='(\\d+)' img_offset='(\\d+)' len='(\\d+)'/>");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), object); it != std::sregex_iterator(); ++it) {
    const std::string body = (*it)[1];
    reported entry;
    std::smatch m;
    if (std::regex_search(body, m, name))
      entry.name = m[1];
    for (auto r = std::sregex_iterator(body.begin(), body.end(), run); r != std::sregex_iterator(); ++r)
      entry.runs.push_back({std::stoull((*r)[1]), std::stoull((*r)[2]), std::stoull((*r)[3])});
    out.push_back(entry);
  }
  return out;
}

// Parameterised by the block size that both the images and the pass use.
class PassEndToEnd : public ::testing::TestWithParam<u32> {};

TEST_P(PassEndToEnd, CarvesSavesAndReportsEveryFile) {
  const u32 block = GetParam();
  if (!have_tool("tar") || !have_tool("sha256sum"))
    GTEST_SKIP() << "tar and sha256sum are needed to make and check the images";
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string images = scratch.file("images");
  // make_images.sh writes disk.img and layout.txt into the images folder for the given block size.
  ASSERT_TRUE(run_quiet("sh '" VESK_SOURCE_DIR "/tests/carver/make_images.sh' '" + images + "' " +
                        std::to_string(block)));
  const layout plan = read_layout(images + "/layout.txt");
  ASSERT_EQ(plan.files.size(), 5u);

  // With USERPROFILE and HOMEPATH unset and HOME set to the images folder, any lookup through the
  // home folder resolves there.
  EnvGuard env;
  env.set("USERPROFILE", nullptr);
  env.set("HOMEPATH", nullptr);
  env.set("HOME", images.c_str());
  ASSERT_EQ(mkdir(scratch.file("tmp").c_str(), 0700), 0);
  env.set("VESK_TEMP_DIR", scratch.file("tmp").c_str());
  const std::string temp = vesk_temp_dir();
  ASSERT_FALSE(temp.empty());
  // The expected names below are built from this base plus ".1", the folder number that
  // output_dir_create is given.
  const std::string base = temp + "VeskDataRecover";

  disk_ptr disk(mem_disk_load(images + "/disk.img"));
  ASSERT_NE(disk, nullptr);
  partition_rec part = {};
  part.part_offset = plan.part_offset;
  part.part_size = plan.part_size;

  CarverGuard guard;
  file_kinds_disable_all();
  file_kind_list[0].enable = 1;    // own custom signatures
  file_kind_list[203].enable = 1;  // tar
  // Checks that index 203 really is tar, so a shift in the kind list fails here rather than
  // carving with the wrong kind.
  ASSERT_EQ(file_kind_list[203].kind, &file_kind_tar);
  kind_stats *stats = kind_stats_build(file_kind_list);

  // The search space is the partition with each cut removed, then aligned to the block size
  // counted from the partition's start.
  Space space;
  search_space_init(space.head(), disk.get(), &part);
  for (const auto &cut : plan.cuts)
    search_space_delete(space.head(), cut.first, cut.second);
  search_space_align(block, space.head(), part.part_offset);

  carve_params params = {};
  params.disk = disk.get();
  params.partition = &part;
  params.blocksize = block;
  params.status = STATUS_EXT2_OFF;
  params.output_base = base.c_str();
  params.dir_number = output_dir_create(base.c_str(), 1);
  params.stats = stats;
  params.resume_offset = CARVE_NO_RESUME;
  carve_options options = {1, 0, 0, 0, 0, 0, 1, file_kind_list};
  ResultList results;
  // The report is opened and given its head before the pass, and finished after it, so the pass
  // writes its fileobjects in between.
  ASSERT_NE(report_open(base.c_str(), params.dir_number), nullptr);
  report_write_head(disk.get(), &part);
  ASSERT_EQ(carve_pass(&params, &options, space.head(), results.head()), 0);
  report_finish();
  free(stats);

  // Found at their sectors, named by kind and sector, kept as their runs.
  const std::vector<unformat_file *> nodes = results.nodes();
  ASSERT_EQ(nodes.size(), plan.files.size());
  const std::string out = scratch.file("out");
  for (size_t i = 0; i < nodes.size(); i++) {
    const layout_file &want = plan.files[i];
    const unformat_file *rec = nodes[i];
    char expected_name[64];
    // The number is the sector counted from the partition's start, in seven digits: a first run at
    // part_offset + 2048 * 512 gives f0002048 followed by the extension.
    snprintf(expected_name, sizeof(expected_name), "VeskDataRecover.1/f%07u.%s",
             static_cast<unsigned>((want.runs[0].start - part.part_offset) / 512), want.extension.c_str());
    ASSERT_EQ(unformat_file_name(rec), temp + expected_name) << want.source;
    EXPECT_EQ(result_runs(rec), want.runs) << want.source;

    // Saved back below an output folder, as the recovery does.
    const std::string relative = unformat_file_name(rec).substr(temp.size());
    ASSERT_TRUE(run_quiet("mkdir -p '" + out + "/VeskDataRecover.1'"));
    std::string path;
    ASSERT_EQ(save_unformated_file(disk.get(), rec, out.c_str(), relative.c_str(), 0, &path), SAVE_OK) << want.source;
    EXPECT_EQ(sha256_of(path), sha256_of(images + "/" + want.source)) << want.source;
  }
  // The archives read back as archives.
  EXPECT_TRUE(run_quiet("tar -tf '" + out + "/" +
                        unformat_file_name(nodes[0]).substr(temp.size()) + "'"));

  // The report is well-formed and its runs are the layout's.
  const std::string report_name = base + ".1/report.xml";
  if (have_tool("xmllint")) {
    EXPECT_TRUE(run_quiet("xmllint --noout '" + report_name + "'"));
  }
  const std::vector<unsigned char> xml_bytes = read_file(report_name);
  const std::vector<reported> objects = fileobjects_of(std::string(xml_bytes.begin(), xml_bytes.end()));
  ASSERT_EQ(objects.size(), plan.files.size());
  for (size_t i = 0; i < objects.size(); i++) {
    // Each expected run holds the file offset, the disk offset and the length. Runs {1000, 1999}
    // and {5000, 5499} give {0, 1000, 1000} and then {1000, 5000, 500}.
    std::vector<std::array<u64, 3>> expected;
    u64 offset = 0;
    for (const run_row &run : plan.files[i].runs) {
      expected.push_back({offset, run.start, run.end - run.start + 1});
      offset += run.end - run.start + 1;
    }
    EXPECT_EQ(objects[i].runs, expected) << plan.files[i].source;
    // Names in the report are relative to the numbered folder: the base and the three characters
    // of ".1/" are cut from the front.
    EXPECT_EQ(objects[i].name, unformat_file_name(nodes[i]).substr(base.size() + 3));
  }
}

// Runs once per block size, and the tests are named block_512 and block_4096.
INSTANTIATE_TEST_SUITE_P(Blocks, PassEndToEnd, ::testing::Values(512u, 4096u),
                         [](const ::testing::TestParamInfo<unsigned> &info) {
                           return "block_" + std::to_string(info.param);
                         });

}  // namespace
