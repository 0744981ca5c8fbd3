// Files of a folder the FUSE driver compresses, deleted through the NTFS
// library or left behind by a quick format: listed, and written as the
// volume's own driver reads them, unit by unit; a unit that cannot be
// decoded fails its file as held encoded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "disk_doubles.h"
#include "engine/disk/disk.h"
#include "engine/fs/ntfs_device.h"
#include "engine/fs/ntfs_dir.h"
#include "ntfs_helpers.h"
#include "output/copy_failure.h"
#include "recover/ntfs_undelete.h"
#include "recover/ntfs_unformat.h"

namespace {

const char *const FILES[] = {"text.txt",  "random.bin", "mixed.bin",     "zeros_first.bin",
                             "small.txt", "note.txt",   "two_units.txt", "log.txt"};

struct packed_image {
  bool ok = false;
  std::string why;
  std::string image;  // as written, nothing deleted
  std::string src;
  std::map<std::string, u64> records;  // name -> MFT record
};

const packed_image &packed() {
  static ScratchDir dir;
  static const packed_image image = [] {
    packed_image p;
    if (!dir.ok() || !have_tool("mkntfs") || !have_tool("ntfs-3g")) {
      p.why = "mkntfs or ntfs-3g missing";
      return p;
    }
    p.image = dir.file("packed.img");
    p.src = dir.file("src");
    const int rc = system(("sh " + std::string(VESK_SOURCE_DIR) + "/tests/ntfs/make_compressed_image.sh " +
                           shell_quote(p.image) + " " + shell_quote(dir.path()) + " </dev/null >/dev/null 2>&1")
                              .c_str());
    if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
      p.why = WIFEXITED(rc) && WEXITSTATUS(rc) == 77 ? "the NTFS FUSE mount needs root and /dev/fuse"
                                                      : "making the compressed NTFS image failed";
      return p;
    }
    ntfs_volume *vol = ntfs_mount(p.image.c_str(), NTFS_MNT_RDONLY);
    if (vol == nullptr) {
      p.why = "the library cannot mount the test image";
      return p;
    }
    for (const char *name : FILES) {
      ntfs_inode *ni = ntfs_pathname_to_inode(vol, nullptr, ("/packed/" + std::string(name)).c_str());
      if (ni != nullptr) {
        p.records[name] = ni->mft_no;
        ntfs_inode_close(ni);
      }
    }
    ntfs_umount(vol, FALSE);
    p.ok = p.records.size() == sizeof(FILES) / sizeof(FILES[0]);
    if (!p.ok)
      p.why = "the files were not all written";
    return p;
  }();
  return image;
}

#define SKIP_WITHOUT_PACKED()          \
  do {                                 \
    if (!packed().ok)                  \
      GTEST_SKIP() << packed().why;    \
  } while (0)

// Copies the image to `path` and deletes every file of /packed.
bool make_packed_deleted(const std::string &path) {
  std::vector<std::string> paths;
  for (const char *name : FILES)
    paths.push_back("/packed/" + std::string(name));
  return write_file(path, read_file(packed().image)) && ntfs_delete_paths(path, paths);
}


// The byte offset of the first cluster of a record's unnamed stream.
u64 first_cluster_offset(ntfs_volume *vol, u64 record) {
  mft_file_info *info = read_record(vol, record, nullptr);
  u64 at = 0;
  if (info != nullptr && info->data != nullptr && info->data->runs != nullptr && info->data->runs[0].lcn >= 0)
    at = static_cast<u64>(info->data->runs[0].lcn) * vol->cluster_size;
  free_mft_file_info(info);
  return at;
}

TEST(NtfsCompressed, TheDriverCompressedTheFolder) {
  SKIP_WITHOUT_PACKED();
  if (!have_tool("istat"))
    GTEST_SKIP() << "istat missing";
  for (const char *name : {"text.txt", "log.txt", "mixed.bin"}) {
    const std::string out =
        pipe_output("istat " + shell_quote(packed().image) + " " + std::to_string(packed().records.at(name)));
    EXPECT_NE(out.find("Compressed"), std::string::npos) << name;
  }
}

// Every deleted file of the compressed folder has its row and comes out as
// it was written; the independent reader agrees on each.
TEST(NtfsCompressed, DeletedFilesAreListedAndWrittenDecompressed) {
  SKIP_WITHOUT_PACKED();
  ScratchDir dir;
  const std::string image = dir.file("deleted.img");
  ASSERT_TRUE(make_packed_deleted(image));
  deleted_scan scan(image);
  ASSERT_EQ(scan.status, 0);
  auto nodes = scan.nodes();
  for (const char *name : FILES) {
    const std::string row = "/packed/" + std::string(name);
    ASSERT_EQ(nodes.count(row), 1u) << row;
    EXPECT_EQ(nodes[row]->size, file_size_of(packed().src + "/" + name)) << row;
    ntfs_node_select(nodes[row], true);
  }
  const std::string target = dir.file("out");
  copy_tally tally = {};
  EXPECT_EQ(ntfs_copy_selected_deleted(&scan.head, &scan.reader, target.c_str(), &tally), 8);
  EXPECT_EQ(copy_tally_total(&tally), 0);
  for (const char *name : FILES)
    EXPECT_EQ(read_file(target + "/packed/" + name), read_file(packed().src + "/" + name)) << name;

  if (!have_tool("tsk_recover"))
    return;
  const std::string second = dir.file("second");
  ASSERT_TRUE(run_quiet("tsk_recover " + shell_quote(image) + " " + shell_quote(second)));
  // It leaves out some large compressed files; those it writes agree.
  int agreed = 0;
  for (const char *name : FILES) {
    const std::vector<u8> theirs = read_file(second + "/packed/" + name);
    if (theirs.empty())
      continue;
    EXPECT_EQ(theirs, read_file(packed().src + "/" + name)) << name;
    agreed++;
  }
  EXPECT_GE(agreed, 6);
}

// A unit whose chunks cannot be decoded fails its file as held encoded and
// leaves nothing; the other files are written.
TEST(NtfsCompressed, UndecodableUnitFailsAsEncoded) {
  SKIP_WITHOUT_PACKED();
  ScratchDir dir;
  const std::string image = dir.file("deleted.img");
  ASSERT_TRUE(make_packed_deleted(image));
  u64 at = 0;
  {
    deleted_scan scan(image);
    ASSERT_EQ(scan.status, 0);
    at = first_cluster_offset(ntfs_reader_volume(&scan.reader), packed().records.at("text.txt"));
  }
  ASSERT_NE(at, 0u);
  // A compressed chunk of three bytes whose first item refers back before
  // the chunk's start.
  std::vector<u8> bytes = read_file(image);
  ASSERT_LT(at + 5, bytes.size());
  const u8 broken[] = {0x02, 0xB0, 0x01, 0x00, 0x00};
  std::copy(broken, broken + sizeof(broken), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  ASSERT_TRUE(write_file(image, bytes));

  deleted_scan scan(image);
  ASSERT_EQ(scan.status, 0);
  auto nodes = scan.nodes();
  for (auto &n : nodes)
    ntfs_node_select(n.second, true);
  const std::string target = dir.file("out");
  copy_tally tally = {};
  const int written = ntfs_copy_selected_deleted(&scan.head, &scan.reader, target.c_str(), &tally);
  EXPECT_EQ(tally.failed[COPY_FAILED_ENCODED], 1);
  EXPECT_EQ(copy_tally_total(&tally), 1);
  EXPECT_EQ(written, static_cast<int>(nodes.size()) - 1);
  EXPECT_EQ(file_size_of(target + "/packed/text.txt"), 0u);
  EXPECT_EQ(read_file(target + "/packed/log.txt"), read_file(packed().src + "/log.txt"));
}

// The mapped clusters of the first compression unit of a record's unnamed
// stream (byte offset and length of each piece), when the unit is stored
// compressed: its clusters mapped, then sparse ones up to the unit's end.
std::vector<std::pair<u64, u64>> compressed_first_unit(ntfs_volume *vol, u64 record) {
  std::vector<std::pair<u64, u64>> pieces;
  mft_file_info *info = read_record(vol, record, nullptr);
  const mft_data_entry *d = info != nullptr ? info->data : nullptr;
  const s64 unit = d != nullptr ? s64{1} << d->compression_unit : 0;
  for (u32 i = 0; d != nullptr && d->runs != nullptr && i < d->run_count; i++) {
    const mft_run &r = d->runs[i];
    if (r.length <= 0 || r.vcn >= unit)
      break;
    if (r.lcn < 0) {
      // The unit's clusters end in a hole: it is stored compressed.
      const bool hole = r.lcn == RUN_HOLE;
      free_mft_file_info(info);
      return hole ? pieces : std::vector<std::pair<u64, u64>>{};
    }
    pieces.push_back({static_cast<u64>(r.lcn) * vol->cluster_size, static_cast<u64>(r.length) * vol->cluster_size});
  }
  free_mft_file_info(info);
  return {};
}

// The rows below /packed that the job lists from an image, in deleted-files
// or formatted mode, all ticked and written below `target`.
struct packed_copy {
  int status = -1;
  std::set<std::string> rows;
  int written = -1;
  copy_tally tally = {};
};

packed_copy copy_packed_rows(const std::string &image, bool formatted, const std::string &target) {
  packed_copy run;
  disk_ptr disk(file_disk_open(image.c_str(), 0, 0, 0));
  if (!disk)
    return run;
  partition_rec part = partition_at(0, file_size_of(image));
  part.upart_type = UP_NTFS;
  dir_data reader{};
  ntfs_file_node head{};
  list_init(&head.list);
  run.status = formatted ? ntfs_rebuild_results(disk.get(), &part, &reader, &head)
                         : ntfs_deleted_scan(disk.get(), &part, &reader, &head, 0);
  if (run.status == 0) {
    for (ntfs_file_node *n = ntfs_list_first(&head); n != nullptr; n = ntfs_list_next(&head, n)) {
      const std::string row = ntfs_node_path(n);
      if (row.rfind("/packed/", 0) == 0) {
        run.rows.insert(row);
        ntfs_node_select(n, true);
      }
    }
    run.written = formatted ? ntfs_copy_selected_unformat(&head, &reader, target.c_str(), &run.tally)
                            : ntfs_copy_selected_deleted(&head, &reader, target.c_str(), &run.tally);
    reader.close(&reader);
  }
  free_ntfs_node_list(&head);
  return run;
}

// A unit stored compressed whose clusters hold no chunk: the first chunk's
// header is zero, or every cluster of the unit was zeroed, as a discard
// leaves free clusters. A writer stores a unit compressed only where that
// saves a cluster, so such a unit cannot be decoded: the file fails as held
// encoded and leaves nothing (it was written with zeros for the unit and
// counted recovered), in both modes; the other files come out whole.
struct empty_unit_case {
  const char *name;
  bool whole_unit;  // every cluster of the unit zeroed, else its first two bytes
  bool formatted;   // the formatted-partition copy after a quick format
};

void PrintTo(const empty_unit_case &c, std::ostream *out) { *out << c.name; }

class NtfsCompressedEmptyUnit : public ::testing::TestWithParam<empty_unit_case> {};

TEST_P(NtfsCompressedEmptyUnit, FailsAsEncodedNeverAsZeros) {
  SKIP_WITHOUT_PACKED();
  const empty_unit_case &c = GetParam();
  ScratchDir dir;
  const std::string image = dir.file("unit.img");
  ASSERT_TRUE(make_packed_deleted(image));
  std::vector<std::pair<u64, u64>> unit;
  {
    deleted_scan scan(image);
    ASSERT_EQ(scan.status, 0);
    unit = compressed_first_unit(ntfs_reader_volume(&scan.reader), packed().records.at("text.txt"));
  }
  ASSERT_FALSE(unit.empty()) << "text.txt's first unit is not stored compressed";
  std::vector<u8> bytes = read_file(image);
  for (const auto &piece : unit) {
    ASSERT_LE(piece.first + piece.second, bytes.size());
    const u64 zeroed = c.whole_unit ? piece.second : 2;
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(piece.first), zeroed, 0);
    if (!c.whole_unit)
      break;
  }
  ASSERT_TRUE(write_file(image, bytes));
  if (c.formatted) {
    ASSERT_TRUE(run_quiet("mkntfs -F -Q -L AGAIN " + shell_quote(image)));
  }

  const std::string target = dir.file("out");
  const packed_copy run = copy_packed_rows(image, c.formatted, target);
  ASSERT_EQ(run.status, 0);

  EXPECT_EQ(run.rows.size(), sizeof(FILES) / sizeof(FILES[0]));
  EXPECT_EQ(run.tally.failed[COPY_FAILED_ENCODED], 1);
  EXPECT_EQ(copy_tally_total(&run.tally), 1);
  EXPECT_EQ(run.written, static_cast<int>(run.rows.size()) - 1);
  EXPECT_NE(access((target + "/packed/text.txt").c_str(), F_OK), 0) << "text.txt was written";
  for (const char *name : FILES) {
    if (strcmp(name, "text.txt") != 0) {
      EXPECT_EQ(read_file(target + "/packed/" + name), read_file(packed().src + "/" + name)) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Units, NtfsCompressedEmptyUnit,
    ::testing::Values(empty_unit_case{"first_header_zero_deleted", false, false},
                      empty_unit_case{"unit_zeroed_deleted", true, false},
                      empty_unit_case{"first_header_zero_formatted", false, true},
                      empty_unit_case{"unit_zeroed_formatted", true, true}),
    [](const ::testing::TestParamInfo<empty_unit_case> &info) { return std::string(info.param.name); });

// Chunks of random bytes, behind headers that claim compressed chunks of
// every length, never lead a read or write past a buffer: the file is
// either written whole or fails as held encoded.
TEST(NtfsCompressed, RandomChunksAreDecodedOrRefused) {
  SKIP_WITHOUT_PACKED();
  ScratchDir dir;
  const std::string image = dir.file("deleted.img");
  ASSERT_TRUE(make_packed_deleted(image));
  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  partition_rec part = partition_at(0, file_size_of(image));
  dir_data reader{};
  ntfs_file_node head{};
  list_init(&head.list);
  ASSERT_EQ(ntfs_deleted_scan(disk.get(), &part, &reader, &head, 0), 0);
  free_ntfs_node_list(&head);
  ntfs_volume *vol = ntfs_reader_volume(&reader);
  const u64 record = packed().records.at("log.txt");
  const u64 at = first_cluster_offset(vol, record);
  ASSERT_NE(at, 0u);
  u32 seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<u8>(seed >> 16);
  };
  int written = 0, refused = 0;
  for (int round = 0; round < 24; round++) {
    SCOPED_TRACE(round);
    std::vector<u8> noise(2 * vol->cluster_size);
    for (u8 &b : noise)
      b = next();
    // Headers of compressed chunks, short and long, in the first round
    // lengths that end inside and past the clusters.
    noise[0] = static_cast<u8>(round * 37);
    noise[1] = static_cast<u8>(0xB0 | (round & 0x0F));
    mem_disk_poke(disk.get(), at, noise);
    ScratchDir out;
    copy_tally tally = {};
    const int failed = undelete_inode_rows(vol, record, nullptr, nullptr, out.path().c_str(), &tally);
    const u64 size = file_size_of(out.path() + "/packed/log.txt");
    if (failed == 0) {
      EXPECT_EQ(size, file_size_of(packed().src + "/log.txt"));
      written++;
    } else {
      EXPECT_EQ(tally.failed[COPY_FAILED_ENCODED], 1);
      EXPECT_EQ(size, 0u);
      refused++;
    }
  }
  EXPECT_GT(refused, 0);
  reader.close(&reader);
}

// After a quick format the old records' compressed files are written
// decompressed as well.
TEST(NtfsCompressed, FormattedVolumeWritesThemDecompressed) {
  SKIP_WITHOUT_PACKED();
  ScratchDir dir;
  const std::string image = dir.file("formatted.img");
  ASSERT_TRUE(write_file(image, read_file(packed().image)));
  ASSERT_TRUE(run_quiet("mkntfs -F -Q -L AGAIN " + shell_quote(image)));
  const std::string target = dir.file("out");
  const packed_copy run = copy_packed_rows(image, true, target);
  ASSERT_EQ(run.status, 0);
  for (const char *name : FILES)
    EXPECT_EQ(run.rows.count("/packed/" + std::string(name)), 1u) << name;
  EXPECT_EQ(run.written, 8);
  EXPECT_EQ(copy_tally_total(&run.tally), 0);
  for (const char *name : FILES)
    EXPECT_EQ(read_file(target + "/packed/" + name), read_file(packed().src + "/" + name)) << name;
}

}  // namespace
