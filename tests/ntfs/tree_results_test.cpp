// The NTFS result lists of a volume with deep folders, Chinese names and a
// named stream, made by mkntfs and ntfscp: after deletion and after a new
// format, the results hold the paths, sizes and dates The Sleuth Kit lists
// for the same files, and the recovery writes each file bit for bit at the
// path the list shows.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "engine/fs/dir.h"
#include "ntfs_helpers.h"
#include "ntfs_volume.h"
#include "recover/ntfs_undelete.h"
#include "recover/ntfs_unformat.h"

namespace {

struct tree_file {
  const char *path;
  size_t size;
  const char *stream;  // a named data stream, or null
};

// Resident and non-resident files, seven folders deep, several files per
// folder so that the folder part is shared, names in Chinese and with spaces.
const tree_file kFiles[] = {
    {"/根目录说明.txt", 90, nullptr},
    {"/top.bin", 20000, nullptr},
    {"/项目/b.bin", 5000, "Zone.Identifier"},
    {"/项目/二级/三级/说明.txt", 600, nullptr},
    {"/项目/二级/三级/四级/五级/六级/七级/deep.dat", 70000, nullptr},
    {"/项目/二级/三级/四级/五级/六级/七级/第二个.dat", 9000, nullptr},
    {"/Docs/Reports 2024/季度报告.doc", 12000, nullptr},
    {"/Docs/Reports 2024/notes.txt", 300, nullptr},
    {"/照片/IMG_0001.JPG", 3001, nullptr},
    {"/照片/IMG_0002.JPG", 4517, nullptr},
    {"/照片/IMG_0003.JPG", 6033, nullptr},
};
const char *const kFolders[] = {"/项目", "/项目/二级", "/项目/二级/三级", "/项目/二级/三级/四级",
                                "/项目/二级/三级/四级/五级", "/项目/二级/三级/四级/五级/六级",
                                "/项目/二级/三级/四级/五级/六级/七级", "/Docs", "/Docs/Reports 2024", "/照片"};

std::vector<u8> content(size_t index, size_t size) { return pattern_bytes(1000003 * (index + 1), size); }
std::vector<u8> stream_content() { return pattern_bytes(77, 26); }

// Size and modification time of one listed file.
struct listed {
  u64 size;
  s64 mtime;
  bool operator==(const listed &o) const { return size == o.size && mtime == o.mtime; }
};

void PrintTo(const listed &l, std::ostream *os) { *os << "{" << l.size << ", " << l.mtime << "}"; }

// The volume, populated and pristine, with the originals beside it.
struct tree_volume {
  bool ok = false;
  std::string why;
  std::string image;
  std::string src;
};

const tree_volume &volume() {
  static ScratchDir dir;
  static tree_volume v = [] {
    tree_volume t;
    if (!have_tool("mkntfs") || !have_tool("ntfscp") || !have_tool("fls")) {
      t.why = "mkntfs, ntfscp or fls missing";
      return t;
    }
    t.image = dir.file("tree.img");
    t.src = dir.file("src");
    if (!run_quiet("truncate -s 64M " + shell_quote(t.image)) || !run_quiet("mkntfs -F -Q " + shell_quote(t.image)) ||
        mkdir(t.src.c_str(), 0700) != 0 ||
        !ntfs_make_folders(t.image, std::vector<std::string>(std::begin(kFolders), std::end(kFolders)))) {
      t.why = "making the volume failed";
      return t;
    }
    const std::string zone = t.src + "/zone";
    write_file(zone, stream_content());
    for (size_t i = 0; i < std::size(kFiles); i++) {
      const std::string original = t.src + "/" + std::to_string(i);
      write_file(original, content(i, kFiles[i].size));
      // A date of its own for every file, copied onto the volume.
      const timeval times[2] = {{1500000000 + static_cast<time_t>(i) * 86400 + 7, 0},
                                {1500000000 + static_cast<time_t>(i) * 86400 + 7, 0}};
      utimes(original.c_str(), times);
      if (!run_quiet("ntfscp -t " + shell_quote(t.image) + " " + shell_quote(original) + " " +
                     shell_quote(kFiles[i].path)) ||
          (kFiles[i].stream != nullptr &&
           !run_quiet("ntfscp -N " + shell_quote(kFiles[i].stream) + " " + shell_quote(t.image) + " " +
                      shell_quote(zone) + " " + shell_quote(kFiles[i].path)))) {
        t.why = std::string("ntfscp failed on ") + kFiles[i].path;
        return t;
      }
    }
    t.ok = true;
    return t;
  }();
  return v;
}

// Data streams The Sleuth Kit lists on `image`: its deleted files only, or
// its files in use outside the system's own ($-named) ones.
std::map<std::string, listed> sleuthkit_listing(const std::string &image, bool deleted) {
  std::map<std::string, listed> out;
  const std::string body = pipe_output("fls -r -p -m / " + std::string(deleted ? "-d " : "-u ") +
                                       shell_quote(image) + " 2>/dev/null");
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find('\n', at);
    if (end == std::string::npos)
      end = body.size();
    // md5|name|inode-type-id|mode|uid|gid|size|atime|mtime|ctime|crtime
    std::vector<std::string> fields;
    size_t from = at;
    for (size_t bar; (bar = body.find('|', from)) < end; from = bar + 1)
      fields.push_back(body.substr(from, bar - from));
    fields.push_back(body.substr(from, end - from));
    at = end + 1;
    if (fields.size() != 11 || fields[2].find("-128-") == std::string::npos)
      continue;
    std::string name = fields[1];
    const std::string mark = " (deleted)";
    if (name.size() > mark.size() && name.compare(name.size() - mark.size(), mark.size(), mark) == 0)
      name.resize(name.size() - mark.size());
    if (name.rfind("/$", 0) == 0)
      continue;
    out[name] = {std::stoull(fields[6]), std::stoll(fields[8])};
  }
  return out;
}

std::map<std::string, listed> results_listing(const ntfs_file_node *head) {
  std::map<std::string, listed> out;
  for (const ntfs_file_node *node = ntfs_list_first(head); node != nullptr; node = ntfs_list_next(head, node)) {
    std::string path = ntfs_node_path(node);
    // A file of the root is listed in the folder ".".
    if (path.rfind("./", 0) == 0)
      path.erase(0, 1);
    out[path] = {ntfs_node_size(node), ntfs_node_time(node)};
  }
  return out;
}

std::vector<std::string> paths_in_order(const ntfs_file_node *head) {
  std::vector<std::string> out;
  for (const ntfs_file_node *node = ntfs_list_first(head); node != nullptr; node = ntfs_list_next(head, node))
    out.push_back(ntfs_node_path(node));
  return out;
}

// Every file and stream the recovery wrote below `target`, by the path it
// was written at, the root's files straight below it.
void expect_recovered(const std::string &target) {
  for (size_t i = 0; i < std::size(kFiles); i++) {
    const std::string path = kFiles[i].path;
    EXPECT_EQ(read_file(target + path), content(i, kFiles[i].size)) << path;
    if (kFiles[i].stream != nullptr) {
      EXPECT_EQ(read_file(target + path + ":" + kFiles[i].stream), stream_content()) << path;
    }
  }
  const std::string count = pipe_output("find " + shell_quote(target) + " -type f | wc -l");
  EXPECT_EQ(std::stoul(count), std::size(kFiles) + 1);
}

class TreeResults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!volume().ok)
      GTEST_SKIP() << volume().why;
    image_ = dir_.file("work.img");
    ASSERT_TRUE(write_file(image_, read_file(volume().image)));
    list_init(&head_.list);
  }
  void TearDown() override {
    free_ntfs_node_list(&head_);
    if (reader_.close != nullptr)
      reader_.close(&reader_);
  }
  void openImage() {
    disk_.reset(file_disk_open(image_.c_str(), 0, 0, 0));
    ASSERT_NE(disk_, nullptr);
    partition_ = partition_at(0, file_size_of(image_));
    partition_.upart_type = UP_NTFS;
  }

  ScratchDir dir_;
  std::string image_;
  disk_ptr disk_;
  partition_rec partition_{};
  dir_data reader_{};
  ntfs_file_node head_{};
};

TEST_F(TreeResults, DeletedFilesListedAsTheSleuthKitListsThemAndRecoveredBitExact) {
  std::vector<std::string> deleted;
  for (const tree_file &f : kFiles)
    deleted.push_back(f.path);
  ASSERT_TRUE(ntfs_delete_paths(image_, deleted));
  openImage();
  ASSERT_EQ(ntfs_deleted_scan(disk_.get(), &partition_, &reader_, &head_, 0), 0);

  const std::map<std::string, listed> expected = sleuthkit_listing(image_, true);
  ASSERT_EQ(expected.size(), std::size(kFiles) + 1);
  EXPECT_EQ(results_listing(&head_), expected);
  const std::vector<std::string> order = paths_in_order(&head_);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "byte order of the whole paths";
  EXPECT_EQ(ntfs_node_folder(ntfs_list_first(&head_)), std::string("./"));

  // Files of one folder share its text.
  std::map<std::string, const char *> folders;
  for (const ntfs_file_node *node = ntfs_list_first(&head_); node != nullptr; node = ntfs_list_next(&head_, node)) {
    const auto kept = folders.emplace(ntfs_node_folder(node), ntfs_node_folder(node)).first;
    EXPECT_EQ(kept->second, ntfs_node_folder(node)) << ntfs_node_path(node);
  }

  ntfs_list_toggle_all(&head_);
  const std::string target = dir_.file("恢复");
  EXPECT_EQ(ntfs_copy_selected_deleted(&head_, &reader_, target.c_str()), static_cast<int>(std::size(kFiles) + 1));
  expect_recovered(target);
}

TEST_F(TreeResults, FormattedVolumeListedAsBeforeTheFormatAndRecoveredBitExact) {
  const std::map<std::string, listed> expected = sleuthkit_listing(image_, false);
  ASSERT_EQ(expected.size(), std::size(kFiles) + 1);
  // The new root is younger than the old files, as after any real format.
  sleep(1);
  ASSERT_TRUE(run_quiet("mkntfs -F -Q " + shell_quote(image_)));
  openImage();
  ASSERT_EQ(ntfs_rebuild_results(disk_.get(), &partition_, &reader_, &head_), 0);
  EXPECT_EQ(results_listing(&head_), expected);

  ntfs_list_toggle_all(&head_);
  const std::string target = dir_.file("恢复");
  const std::vector<std::string> before = paths_in_order(&head_);
  EXPECT_EQ(ntfs_copy_selected_unformat(&head_, &reader_, target.c_str()), static_cast<int>(std::size(kFiles) + 1));
  EXPECT_EQ(paths_in_order(&head_), before);
  expect_recovered(target);
}

}  // namespace
