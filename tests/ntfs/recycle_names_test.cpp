// An emptied recycle bin and files whose names hold "$I", on an NTFS volume
// made by mkntfs and ntfscp whose files were then deleted through the NTFS
// library: the recycled files are listed and written at their former
// folders (whatever form the former path takes), the others where they
// were, every listed file is counted as the scan finds it, and only the
// recycle bin's own records stay out of the list.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/disk/disk.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/fs/dir.h"
#include "ntfs_helpers.h"
#include "ntfs_volume.h"
#include "recover/ntfs_undelete.h"
#include "recover/result_names.h"
#include "volume_images.h"

namespace {

// The path the results page shows for a result, or "" when it hides it.
std::string shown_path(const std::string &name) {
  if (result_name_hidden(name))
    return "";
  std::string shown = name;
  if (!shown.empty() && shown[0] == '.')
    shown.erase(0, 1);
  if (!shown.empty() && shown[0] == '/')
    shown.erase(0, 1);
  return shown;
}

TEST(NtfsRecycleNames, RecycledFilesKeepTheirFoldersAndDollarNamesAreListed) {
  for (const char *tool : {"mkntfs", "ntfscp"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is needed to make the test volume";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("ntfs.img");
  ASSERT_TRUE(make_ntfs_volume(dir, image, 16, {}));
  // Windows names the folder "$Recycle.Bin" on NTFS, one folder per user.
  const std::string bin = "/$Recycle.Bin/S-1-5-21-1004336348-1177238915-682003330-1001";
  ASSERT_TRUE(ntfs_make_folders(image, {"/Docs", "/Backup$Images", "/$Recycle.Bin", bin}));

  const struct {
    const char *tag;     // the six characters of the pair's names
    const char *former;  // the former path its index record holds
    const char *shown;   // where the file is listed and written
  } recycled[] = {
      {"ABC123", "C:\\Users\\me\\Desktop\\Old\\a.txt", "Users/me/Desktop/Old/a.txt"},
      {"UNC001", "\\\\server\\share\\Old\\b.txt", "server/share/Old/b.txt"},
      {"NODRV1", "\\Users\\me\\c.txt", "Users/me/c.txt"},
      {"ROOT01", "d:\\d.txt", "d.txt"},
      {"CLIMB1", "C:\\..\\..\\e.txt", "../../e.txt"},
  };
  struct copied {
    std::string path;  // in the volume
    std::vector<u8> data;
    std::string shown;  // "" when not listed
    std::string written;  // below the output folder; "" when not written
  };
  std::vector<copied> files = {
      {"/Docs/Q3$Income.txt", pattern_bytes(1, 3000), "Docs/Q3$Income.txt", "Docs/Q3$Income.txt"},
      {"/Backup$Images/a.jpg", pattern_bytes(2, 9000), "Backup$Images/a.jpg", "Backup$Images/a.jpg"},
      {"/Docs/$Invoice.txt", pattern_bytes(3, 2000), "Docs/$Invoice.txt", "Docs/$Invoice.txt"},
  };
  u64 seed = 10;
  for (const auto &r : recycled) {
    const std::vector<u8> data = pattern_bytes(seed++, 4000);
    // A climbing path stays inside the output folder.
    const std::string written = std::string(r.shown) == "../../e.txt" ? "_/e.txt" : r.shown;
    files.push_back({bin + "/$I" + r.tag + ".txt", recycle_index_record(r.former, data.size()), "", ""});
    files.push_back({bin + "/$R" + r.tag + ".txt", data, r.shown, written});
  }
  std::vector<std::string> paths;
  for (size_t i = 0; i < files.size(); i++) {
    const std::string local = dir.file("src" + std::to_string(i));
    ASSERT_TRUE(write_file(local, files[i].data));
    ASSERT_TRUE(run_quiet("ntfscp " + shell_quote(image) + " " + shell_quote(local) + " " + shell_quote(files[i].path)))
        << files[i].path;
    paths.push_back(files[i].path);
  }
  // The recycle bin emptied, and the other files deleted.
  ASSERT_TRUE(ntfs_delete_paths(image, paths));

  disk_ptr disk(file_disk_open(image.c_str(), 0, 0, 0));
  ASSERT_TRUE(disk);
  partition_rec part = partition_at(0, file_size_of(image));
  dir_data reader{};
  ntfs_file_node head{};
  list_init(&head.list);
  gFoundCount = 0;
  ASSERT_EQ(ntfs_deleted_scan(disk.get(), &part, &reader, &head, 0), 0);

  std::set<std::string> shown;
  for (list_link *l = head.list.next; l != &head.list; l = l->next) {
    ntfs_file_node *node = list_entry(l, ntfs_file_node, list);
    const std::string path = shown_path(ntfs_node_path(node));
    ntfs_node_select(node, !path.empty());
    if (!path.empty())
      shown.insert(path);
  }
  std::set<std::string> expected;
  for (const copied &f : files)
    if (!f.shown.empty())
      expected.insert(f.shown);
  EXPECT_EQ(shown, expected);
  // Counted as found while the scan ran, and only what the list shows.
  EXPECT_EQ(gFoundCount.load(), static_cast<int>(expected.size()));

  ScratchDir out;
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(ntfs_copy_selected_deleted(&head, &reader, out.path().c_str()), static_cast<int>(expected.size()));
  std::set<std::string> written;
  for (const copied &f : files) {
    if (f.written.empty())
      continue;
    EXPECT_EQ(read_file(out.file(f.written)), f.data) << f.written;
    written.insert("./" + f.written);
  }
  // Nothing else was written, nothing outside the output folder.
  std::set<std::string> found;
  const std::string listing = pipe_output("cd " + shell_quote(out.path()) + " && find . -type f");
  for (size_t at = 0; at < listing.size();) {
    const size_t end = listing.find('\n', at);
    found.insert(listing.substr(at, end - at));
    at = end == std::string::npos ? listing.size() : end + 1;
  }
  EXPECT_EQ(found, written);
  free_ntfs_node_list(&head);
  reader.close(&reader);
}

}  // namespace
