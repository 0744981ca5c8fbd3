// A deep scan and its recovery over a disk of real files whose bad sectors
// fail every request that touches them, as a disk does, below the read
// cache as the program has it: a file cut by a bad range is listed but
// fails with a read error, never written as the part before the range.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "carve_image.h"
#include "carver/carver.h"
#include "carver/results.h"
#include "disk_doubles.h"
#include "engine/disk/cache.h"
#include "output/copy_failure.h"
#include "workers/vesk_threads.h"
#include "workers_support.h"

namespace {

using CarveUnread = WorkerTest;

const char *const kSamples = "/usr/share/forensics-samples/original-files/";

// One result of a scan and what its recovery made of it.
struct recovered {
  u64 size = 0;
  std::vector<carved_run> runs;
  bool unread = false;
  bool written = false;
  std::vector<u8> bytes;
};

// A scan's results by the disk offset of their first byte.
struct scan_run {
  std::map<u64, recovered> results;
  recovery_tally tally;
  u64 unreadSectors = 0;
};

// The bad ranges of a case, as disk byte ranges.
struct bad_range {
  u64 start;
  u64 length;
};

bool touches(const std::vector<bad_range> &bad, u64 start, u64 end) {
  for (const bad_range &b : bad)
    if (start < b.start + b.length && b.start < end)
      return true;
  return false;
}

class CarveUnreadTest : public CarveUnread {
 protected:
  // Deep-scans `disk` as the program does, recovers every result into a
  // folder of its own and tells what each came to.
  scan_run scanAndRecover(disk_handle *disk, const std::string &name) {
    scanned_.reset();
    chooseDisk(disk, UP_UNK, "", recovery_mode::deep_scan);
    job_.kinds = kinds_;
    VeskScanningThread scan(job_);
    runToEnd(scan);
    keep(scan);
    scan_run run;
    run.unreadSectors = scanned().outcome.unread_sectors;
    if (scanned().carved == nullptr)
      return run;
    selectAll();
    const std::string target = scratch_.file(name);
    VeskRecoveryThread thread(&scanned());
    thread.targetPath = QString::fromStdString(target);
    runToEnd(thread);
    run.tally = thread.tally;
    const auto files = filesBelow(target);
    for (unformat_file *node = scanned().carved->next; node != nullptr; node = node->next) {
      recovered r;
      r.size = unformat_file_size(node);
      for (u32 i = 0; i < unformat_file_run_count(node); i++)
        r.runs.push_back(unformat_file_run(node, i));
      r.unread = unformat_file_unread(node);
      const auto file = files.find("/" + unformat_file_name(node));
      r.written = file != files.end();
      if (r.written)
        r.bytes = file->second;
      run.results[unformat_file_run(node, 0).start] = r;
    }
    EXPECT_EQ(files.size(), static_cast<size_t>(run.tally.written)) << "a failed file left an output";
    return run;
  }

  kind_set kinds_;
};

// Real files laid out on 4 KiB boundaries, scanned and recovered once over
// the readable disk and once with 4 KiB ranges failing: inside a camera
// JPEG, inside a WAV sized by its header, at a frame start of an MP3 whose
// frames are sector-aligned there (its sizing then ends right before the
// bad range, where it saw only zeros), and in a gap between files. No file
// is written shorter than the readable disk gives it, each result whose
// runs touch a bad range fails with a read error, and every file clear of
// the bad ranges is written as on the readable disk.
TEST_F(CarveUnreadTest, FilesCutByBadRangesFailWithReadErrors) {
  if (!have_tool("ffmpeg") || access(kSamples, R_OK) != 0)
    GTEST_SKIP() << "needs ffmpeg and forensics-samples-files";
  // 48 kHz at 128 kbit/s: frames of 384 bytes, every eighth on a 4 KiB
  // boundary of the file.
  const std::string mp3 = scratch_.file("tone.mp3");
  ASSERT_TRUE(run_quiet("ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:duration=20 -ar 48000 "
                        "-c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 " +
                        shell_quote(mp3)));
  const std::vector<std::string> samples = {
      "audio1/debian.mp3", "pic1/IMG_1054.JPG", "pic1/debian.png", "audio1/debian.wav", "text1/a-text.pdf",
      "pic2/d-debian.jpg", "pic2/d-debian.png", "audio2/deleted.mp3", "text2/d-text.pdf", "pic1/debian_logo.jpg",
  };
  std::vector<carve_test::placed_file> files;
  std::vector<std::string> names;
  for (const std::string &sample : samples) {
    files.push_back({read_file(kSamples + sample), 8192, 0});
    names.push_back(sample);
    ASSERT_FALSE(files.back().bytes.empty()) << sample;
  }
  // The tone goes after the camera picture.
  files.insert(files.begin() + 2, {read_file(mp3), 8192, 0});
  names.insert(names.begin() + 2, "tone.mp3");
  ASSERT_EQ(files[2].bytes.size() % 384, 0u);
  const std::string image = scratch_.file("files.img");
  const std::vector<u64> at = carve_test::layout_image(image, files, 4096);
  ASSERT_EQ(at.size(), files.size());
  auto index = [&names](const char *name) {
    return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  const size_t jpg = index("pic1/IMG_1054.JPG"), tone = index("tone.mp3"), wav = index("audio1/debian.wav"),
               pdf = index("text1/a-text.pdf");
  const u64 toneCut = 96 * 384;  // a frame start on a 4 KiB boundary
  const std::vector<bad_range> bad = {
      {at[jpg] + 65536, 4096},
      {at[tone] + toneCut, 4096},
      {at[wav] + 131072, 4096},
      {at[pdf] - 8192, 4096},  // in the gap before the PDF
  };

  kinds_ = kind_set_make(false);
  for (file_kind_entry &row : kinds_)
    if (row.kind != nullptr)
      for (const char *extension : {"mp3", "jpg", "png", "riff", "pdf"})
        if (strcmp(row.kind->extension, extension) == 0)
          row.enable = 1;

  disk_ptr readableDisk(disk_cache_wrap(fault_disk_wrap(mem_disk_load(image)), DISK_CACHE_8K));
  ASSERT_TRUE(readableDisk);
  const scan_run readable = scanAndRecover(readableDisk.get(), "readable");
  ASSERT_EQ(readable.tally.failed, 0);
  ASSERT_TRUE(readable.results.count(at[tone]));
  ASSERT_EQ(readable.results.at(at[tone]).bytes, files[tone].bytes) << "the tone is carved whole from a good disk";

  disk_ptr faultyDisk(disk_cache_wrap(fault_disk_wrap(mem_disk_load(image)), DISK_CACHE_8K));
  ASSERT_TRUE(faultyDisk);
  for (const bad_range &b : bad)
    disk_double_faults(faultyDisk.get()).fail_reads(b.start, b.length);
  const scan_run faulty = scanAndRecover(faultyDisk.get(), "faulty");
  EXPECT_GE(faulty.unreadSectors, bad.size() * 8);

  const std::vector<u8> disk = read_file(image);
  int touching = 0;
  for (const auto &[start, result] : faulty.results) {
    SCOPED_TRACE("result at " + std::to_string(start));
    bool runsTouch = false;
    for (const carved_run &run : result.runs)
      runsTouch = runsTouch || touches(bad, run.start, run.end + 1);
    if (runsTouch) {
      touching++;
      EXPECT_FALSE(result.written) << "its runs hold an unreadable sector";
    }
    if (!result.written)
      continue;
    // A file found where the readable disk has none (a stream going on
    // after a bad range) is whole from its own start.
    std::vector<u8> expected;
    for (const carved_run &run : result.runs)
      if (run.start <= run.end && run.end < disk.size())
        expected.insert(expected.end(), disk.begin() + run.start, disk.begin() + run.end + 1);
    expected.resize(result.size);
    EXPECT_EQ(result.bytes, expected);
    const auto same = readable.results.find(start);
    if (same != readable.results.end()) {
      EXPECT_GE(result.bytes.size(), same->second.bytes.size()) << "written shorter than on the readable disk";
      EXPECT_EQ(result.bytes, same->second.bytes);
    }
  }
  // Every file clear of the bad ranges up to the next file's start comes
  // back as from the readable disk.
  for (size_t i = 0; i < at.size(); i++) {
    const u64 end = i + 1 < at.size() ? at[i + 1] : at[i] + files[i].bytes.size() + 4096;
    if (touches(bad, at[i], end) || !readable.results.count(at[i]))
      continue;
    SCOPED_TRACE(names[i]);
    if (!faulty.results.count(at[i])) {
      ADD_FAILURE() << "not found";
      continue;
    }
    EXPECT_TRUE(faulty.results.at(at[i]).written);
    EXPECT_EQ(faulty.results.at(at[i]).bytes, readable.results.at(at[i]).bytes);
  }
  // The tone's sizing met the zeros right at the bad range: it is listed,
  // known not to be read whole, and fails.
  ASSERT_TRUE(faulty.results.count(at[tone]));
  EXPECT_TRUE(faulty.results.at(at[tone]).unread);
  EXPECT_FALSE(faulty.results.at(at[tone]).written);
  // So does the WAV, whose header gives a size that runs over the bad range.
  ASSERT_TRUE(faulty.results.count(at[wav]));
  EXPECT_TRUE(faulty.results.at(at[wav]).unread);
  EXPECT_FALSE(faulty.results.at(at[wav]).written);
  // Each failure is a read error, and the cut files are among them.
  EXPECT_GE(touching, 1);
  EXPECT_GE(faulty.tally.failed, touching + 1);
  EXPECT_EQ(faulty.tally.failures.failed[COPY_FAILED_READ], faulty.tally.failed);
  EXPECT_EQ(faulty.tally.written + faulty.tally.failed, faulty.tally.selected);
  for (const auto &[start, result] : faulty.results)
    EXPECT_FALSE(result.unread && result.written) << "result at " << start << ": not read whole, yet written";
}

// The edges of a bad range, one small disk per case: two pictures an odd
// number of 4 KiB blocks apart (so that the pass takes 4 KiB blocks, as over
// a disk of many files), then a file made by a real tool with `trailing` bytes of zeros
// after it, and one 4 KiB range failing `bad` bytes from that file's start.
// A file the range cuts is listed but fails with a read error, and no piece
// of it is written as a file of its own (the text after the range looks like
// a new text's start once the zeros read for the range ended the text
// before); a file the range does not touch is written whole and byte-exact,
// though the pass carried it on over the empty blocks up to the range.
TEST_F(CarveUnreadTest, BadRangeCostsOnlyTheFileItHolds) {
  if (!have_tool("convert"))
    GTEST_SKIP() << "needs ImageMagick";
  std::vector<std::vector<u8>> pictures;
  for (const char *seed : {"5", "7"}) {
    const std::string picture = scratch_.file(std::string("p") + seed + ".png");
    ASSERT_TRUE(
        run_quiet(std::string("convert -seed ") + seed + " -size 64x48 plasma:fractal " + shell_quote(picture)));
    pictures.push_back(read_file(picture));
    ASSERT_FALSE(pictures.back().empty());
  }
  const u64 kLastBlock = ~u64{0};  // the 4 KiB block holding the file's last byte
  struct Case {
    const char *name;
    const char *tool;
    const char *make;  // shell command, in the case's folder, making f.<extension>
    const char *extension;
    std::vector<const char *> kinds;  // besides the picture's
    u64 trailing;
    u64 bad;
    bool whole;  // the file is written whole, else it fails
  } cases[] = {
      {"text with an unreadable block inside", "cp", "cp /usr/share/common-licenses/GPL-3 f.txt", "txt",
       {"txt", "tx?"}, 65536, 16384, false},
      {"zip followed by empty blocks and an unreadable block far later", "zip",
       "zip -q -X -j f.zip /usr/share/common-licenses/GPL-3 /usr/share/common-licenses/GFDL-1.3", "zip",
       {"zip", "txt", "tx?"}, 2 << 20, 1 << 20, true},
      {"bitmap sized by its header, cut at its tail", "convert",
       "convert -seed 6 -size 160x120 plasma:fractal f.bmp", "bmp", {"bmp"}, 65536, kLastBlock, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (!have_tool(c.tool)) {
      ADD_FAILURE() << "needs " << c.tool;
      continue;
    }
    const std::string folder = scratch_.file(c.extension);
    const std::string file = folder + "/f." + c.extension;
    ASSERT_TRUE(run_quiet("mkdir -p " + shell_quote(folder) + " && cd " + shell_quote(folder) + " && " + c.make));
    const std::vector<u8> bytes = read_file(file);
    ASSERT_GT(bytes.size(), 16384u);
    const std::string image = folder + ".img";
    const std::vector<u64> at = carve_test::layout_image(
        image, {{pictures[0], 4096, 0}, {pictures[1], 0, 0}, {bytes, 8192, 0}, {{}, c.trailing, 0}}, 4096);
    ASSERT_EQ((at[1] - at[0]) / 4096 % 2, 1u);
    const u64 bad = at[2] + (c.bad == kLastBlock ? (bytes.size() - 1) / 4096 * 4096 : c.bad);
    ASSERT_LT(bad + 4096, at[3]);

    kinds_ = kind_set_make(false);
    for (file_kind_entry &row : kinds_)
      for (const char *extension : c.kinds)
        if (row.kind != nullptr && (strcmp(row.kind->extension, extension) == 0 || row.kind == &file_kind_png))
          row.enable = 1;
    disk_ptr disk(disk_cache_wrap(fault_disk_wrap(mem_disk_load(image)), DISK_CACHE_8K));
    ASSERT_TRUE(disk);
    disk_double_faults(disk.get()).fail_reads(bad, 4096);
    const scan_run run = scanAndRecover(disk.get(), std::string("recovered-") + c.extension);
    EXPECT_GE(run.unreadSectors, 8u);

    for (size_t i = 0; i < 2; i++) {
      ASSERT_TRUE(run.results.count(at[i])) << "picture " << i << " is listed";
      EXPECT_EQ(run.results.at(at[i]).bytes, pictures[i]);
    }
    ASSERT_TRUE(run.results.count(at[2])) << "the file is listed";
    const recovered &found = run.results.at(at[2]);
    if (c.whole) {
      EXPECT_FALSE(found.unread);
      EXPECT_TRUE(found.written);
      EXPECT_EQ(found.bytes, bytes);
    } else {
      EXPECT_TRUE(found.unread);
      EXPECT_FALSE(found.written);
    }
    for (const auto &[start, result] : run.results) {
      if (!result.written)
        continue;
      EXPECT_FALSE(!c.whole && start > at[2] && start < at[2] + bytes.size())
          << "a piece of the cut file, from " << start << ", was written as a file";
      for (const carved_run &r : result.runs)
        EXPECT_FALSE(touches({{bad, 4096}}, r.start, r.end + 1)) << "written from an unreadable range";
    }
    EXPECT_EQ(run.tally.failures.failed[COPY_FAILED_READ], run.tally.failed);
    EXPECT_EQ(run.tally.written + run.tally.failed, run.tally.selected);
  }
}

}  // namespace
