// Making FAT and NTFS volume images with the real tools.
#include "volume_images.h"

namespace {

// Runs `cmd` followed by one copy command per file: `copy` with the image,
// the file's local copy and its path in the volume behind `root`.
bool run_with_copies(const ScratchDir &dir, std::string cmd, const std::string &copy, const std::string &image,
                     const std::string &root, const std::vector<volume_file> &files) {
  int n = 0;
  for (const volume_file &f : files) {
    const std::string local = dir.file("src" + std::to_string(n++));
    if (!write_file(local, f.data))
      return false;
    cmd += " && " + copy + " " + shell_quote(image) + " " + shell_quote(local) + " " + shell_quote(root + f.path);
  }
  return run_quiet("(" + cmd + ")");
}

}  // namespace

bool make_fat_volume(const ScratchDir &dir, const std::string &image, const std::string &options, u64 kib,
                     const std::vector<std::string> &folders, const std::vector<volume_file> &files) {
  std::string cmd =
      "export MTOOLS_SKIP_CHECK=1; mkfs.fat -C " + options + " " + shell_quote(image) + " " + std::to_string(kib);
  for (const std::string &f : folders)
    cmd += " && mmd -i " + shell_quote(image) + " " + shell_quote("::/" + f);
  return run_with_copies(dir, cmd, "mcopy -i", image, "::/", files);
}

bool make_ntfs_volume(const ScratchDir &dir, const std::string &image, u64 mib, const std::vector<volume_file> &files) {
  const std::string cmd = "truncate -s " + std::to_string(mib) + "M " + shell_quote(image) +
                          " && mkntfs -F -Q -L VESK " + shell_quote(image);
  return run_with_copies(dir, cmd, "ntfscp", image, "/", files);
}
