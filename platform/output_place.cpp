// Where an output folder's file system lives with respect to the disk being
// recovered: the disk's devices and their byte ranges from sysfs, the
// folder's devices from its device number, the mount table, device-mapper
// slaves and loop devices' backing files.
#include "platform/output_place.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "platform/drive_map.h"

namespace {

// Bytes [start, end) of the disk.
struct span {
  uint64_t start;
  uint64_t end;
};

// A file by identity, so that two paths of one file compare equal.
struct file_id {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
};

// Layered devices (a loop over a file on a mapped device over a partition)
// go deeper than this only by a loop in the layering.
const int MAX_DEPTH = 8;

std::string first_line(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool read_u64(const std::string &path, uint64_t *value) {
  const std::string text = first_line(path);
  if (text.empty())
    return false;
  char *end = nullptr;
  *value = strtoull(text.c_str(), &end, 10);
  return end != text.c_str();
}

bool parse_dev(const std::string &text, dev_t *dev) {
  unsigned major_number = 0, minor_number = 0;
  if (sscanf(text.c_str(), "%u:%u", &major_number, &minor_number) != 2)
    return false;
  *dev = makedev(major_number, minor_number);
  return true;
}

// The sysfs folder of a block device, links resolved ("" when none).
std::string sysfs_folder(dev_t dev) {
  const std::string link = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  char *real = realpath(link.c_str(), nullptr);
  std::string folder = real != nullptr ? real : "";
  free(real);
  return folder;
}

bool is_partition(const std::string &folder) {
  return access((folder + "/partition").c_str(), F_OK) == 0;
}

std::vector<std::string> entries(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *dir = opendir(folder.c_str())) {
    while (const dirent *entry = readdir(dir))
      if (entry->d_name[0] != '.')
        names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

file_id identity(const std::string &path) {
  file_id id;
  struct stat st;
  if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.known = true;
  }
  return id;
}

bool same_file(const file_id &a, const file_id &b) {
  return a.known && b.known && a.dev == b.dev && a.ino == b.ino;
}

// A loop device's backing file; sysfs shows a removed one with a suffix.
std::string backing_file(const std::string &folder) {
  return first_line(folder + "/loop/backing_file");
}

// A mount-table text with its octal escapes ("\\040" for a space) undone.
std::string unescaped(const std::string &text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\\' && i + 3 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1]))) {
      plain += static_cast<char>(strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// One line of the mount table.
struct mount_entry {
  std::string mount_point;
  std::string type;
  std::string source;
};

// The mounts by the device number of the mounted file system.
std::multimap<dev_t, mount_entry> mount_table() {
  std::multimap<dev_t, mount_entry> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mount_point, word;
    fields >> id >> parent >> numbers >> root >> mount_point;
    dev_t dev;
    if (!parse_dev(numbers, &dev))
      continue;
    // The optional fields end at " - "; the file-system type and the source
    // follow.
    while (fields >> word && word != "-") {
    }
    mount_entry entry;
    if (!(fields >> entry.type >> entry.source))
      continue;
    entry.mount_point = unescaped(mount_point);
    entry.source = unescaped(entry.source);
    mounts.emplace(dev, entry);
  }
  return mounts;
}

// A FUSE file system served by a process rather than mounted from a block
// device ("fuse", "fuse.<driver>"; "fuseblk" names its device as source).
bool served_by_process(const std::string &type) {
  return type == "fuse" || type.compare(0, 5, "fuse.") == 0;
}

// `path` made absolute against `cwd`, with ".", ".." and repeated or
// trailing slashes removed, without asking any file system.
std::string lexically_absolute(const std::string &cwd, const std::string &path) {
  const std::string joined = path.empty() || path[0] == '/' ? path : cwd + "/" + path;
  std::vector<std::string> parts;
  std::istringstream in(joined);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const std::string &p : parts)
    out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string link_text(const std::string &link) {
  char target[4096];
  const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// What a FUSE driver may be reading its file system from: a path to stat
// (a descriptor's link in /proc works even for a deleted file) and the name
// to show.
struct driver_input {
  std::string path;
  std::string shown;
};

// Whether command-line argument `arg` of a process working in `cwd` names
// `mount_point`. A driver that went to the background works in "/", so a
// relative argument also names a mount point that ends with it.
bool names_mount_point(const std::string &cwd, const std::string &arg, const std::string &mount_point) {
  if (arg.empty() || arg[0] == '-')
    return false;
  if (lexically_absolute(cwd, arg) == mount_point)
    return true;
  if (arg[0] == '/')
    return false;
  const std::string relative = lexically_absolute("", arg);
  return relative != "/" && arg.find("..") == std::string::npos && mount_point.size() > relative.size() &&
         mount_point.compare(mount_point.size() - relative.size(), relative.size(), relative) == 0;
}

// The files and block devices held open or named by the processes that
// serve the FUSE mount at `mount_point`: a process serving it names the
// mount point on its command line (fusefat, fuse2fs, exfat-fuse, ntfs-3g
// and the like are started as "driver [options] source mount-point") and,
// where its descriptors can be read, holds /dev/fuse open.
std::vector<driver_input> fuse_driver_inputs(const std::string &mount_point) {
  std::vector<driver_input> inputs;
  struct stat fuse_device;
  const bool have_fuse_device = stat("/dev/fuse", &fuse_device) == 0;
  for (const std::string &pid : entries("/proc")) {
    if (pid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string proc = "/proc/" + pid;
    std::ifstream in(proc + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0'))
      args.push_back(arg);
    const std::string cwd = link_text(proc + "/cwd");
    bool names = false;
    for (size_t i = 1; i < args.size() && !names; i++)
      names = names_mount_point(cwd.empty() ? "/" : cwd, args[i], mount_point);
    if (!names)
      continue;
    const std::string fd_folder = proc + "/fd";
    DIR *fds = opendir(fd_folder.c_str());
    std::vector<driver_input> held;
    bool holds_fuse = false;
    if (fds != nullptr) {
      while (const dirent *entry = readdir(fds)) {
        if (entry->d_name[0] == '.')
          continue;
        const std::string link = fd_folder + "/" + entry->d_name;
        struct stat st;
        if (stat(link.c_str(), &st) != 0)
          continue;
        if (S_ISCHR(st.st_mode) && have_fuse_device && st.st_rdev == fuse_device.st_rdev)
          holds_fuse = true;
        else if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
          held.push_back({link, link_text(link)});
      }
      closedir(fds);
      // Some other process that merely names the folder.
      if (!holds_fuse)
        continue;
    }
    inputs.insert(inputs.end(), held.begin(), held.end());
    // The descriptors of another user's process cannot be read; its
    // command line may still name the image.
    for (size_t i = 1; i < args.size(); i++) {
      if (args[i].empty() || args[i][0] == '-' || cwd.empty())
        continue;
      const std::string path = lexically_absolute(cwd, args[i]);
      struct stat st;
      if (path != mount_point && stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        inputs.push_back({path, path});
    }
  }
  return inputs;
}

// The disk's own devices and the disk bytes each one covers.
struct disk_layout {
  std::map<dev_t, span> devices;
  file_id image;  // the image file, when the disk is one
  uint64_t size = 0;
};

// Adds the device of sysfs folder `folder`, covering `size` disk bytes from
// `base`, and its partitions.
void add_device(disk_layout *layout, const std::string &folder, uint64_t base, uint64_t size) {
  dev_t dev;
  if (!parse_dev(first_line(folder + "/dev"), &dev))
    return;
  layout->devices[dev] = {base, base + size};
  for (const std::string &name : entries(folder)) {
    const std::string part = folder + "/" + name;
    uint64_t start, sectors;
    dev_t part_dev;
    // sysfs counts partitions in 512-byte units whatever the sector size.
    if (!is_partition(part) || !read_u64(part + "/start", &start) || !read_u64(part + "/size", &sectors) ||
        !parse_dev(first_line(part + "/dev"), &part_dev))
      continue;
    layout->devices[part_dev] = {base + start * 512, base + (start + sectors) * 512};
  }
}

disk_layout layout_of(const std::string &path) {
  disk_layout layout;
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return layout;
  if (S_ISBLK(st.st_mode)) {
    const std::string folder = sysfs_folder(st.st_rdev);
    uint64_t sectors = 0;
    if (!folder.empty() && read_u64(folder + "/size", &sectors))
      layout.size = sectors * 512;
    if (!folder.empty())
      add_device(&layout, folder, 0, layout.size);
    else
      layout.devices[st.st_rdev] = {0, UINT64_MAX};
    // A loop device over a whole image: a file system mounted straight from
    // the image file (as FUSE drivers do) is on the same bytes.
    uint64_t offset = 0;
    if (!folder.empty() && read_u64(folder + "/loop/offset", &offset) && offset == 0)
      layout.image = identity(backing_file(folder));
    return layout;
  }
  if (!S_ISREG(st.st_mode))
    return layout;
  layout.image = identity(path);
  layout.size = static_cast<uint64_t>(st.st_size);
  // Every loop device over this file, at its offset.
  for (const std::string &name : entries("/sys/block")) {
    const std::string folder = "/sys/block/" + name;
    if (name.compare(0, 4, "loop") != 0 || !same_file(identity(backing_file(folder)), layout.image))
      continue;
    uint64_t offset = 0, sectors = 0;
    read_u64(folder + "/loop/offset", &offset);
    read_u64(folder + "/size", &sectors);
    add_device(&layout, folder, offset, sectors * 512);
  }
  return layout;
}

// Walks from a file system's device number down to the devices and files
// it is built from, and collects the disk bytes it reaches. A FUSE mount
// whose driver reads no file or device that can be found is kept apart: it
// may lie anywhere, the disk included.
class walker {
 public:
  explicit walker(const disk_layout &layout) : layout_(layout), mounts_(mount_table()) {}

  void device(dev_t dev, int depth, const std::string &how) {
    if (depth > MAX_DEPTH || !seen_.insert(dev).second)
      return;
    auto known = layout_.devices.find(dev);
    if (known != layout_.devices.end()) {
      const std::string folder = sysfs_folder(dev);
      hit(known->second, !how.empty() || folder.empty() ? how : "/dev/" + folder.substr(folder.rfind('/') + 1));
      return;
    }
    // One file system may be mounted at several places (bind mounts); it is
    // traced when any of them leads somewhere.
    auto range = mounts_.equal_range(dev);
    bool traced = false;
    std::string served_at;
    for (auto it = range.first; it != range.second; ++it) {
      const mount_entry &mount = it->second;
      traced = source(mount.source, depth + 1) || traced;
      if (!served_by_process(mount.type))
        continue;
      // The source of such a mount is whatever its driver chose to show
      // ("fusefat", a relative image path): its driver tells what it reads.
      if (served_at.empty())
        served_at = mount.mount_point;
      for (const driver_input &input : fuse_driver_inputs(mount.mount_point))
        traced = input_of(input, depth + 1) || traced;
    }
    if (!served_at.empty() && !traced)
      untraced.push_back(served_at);
    const std::string folder = sysfs_folder(dev);
    if (folder.empty())
      return;
    // A partition is built from its whole device's layers.
    const std::string whole = is_partition(folder) ? folder.substr(0, folder.rfind('/')) : folder;
    for (const std::string &slave : entries(whole + "/slaves")) {
      dev_t slave_dev;
      if (parse_dev(first_line(whole + "/slaves/" + slave + "/dev"), &slave_dev))
        device(slave_dev, depth + 1, "/dev/" + slave);
    }
    const std::string backing = backing_file(whole);
    if (!backing.empty())
      file(backing, depth + 1, backing);
  }

  std::vector<std::pair<span, std::string>> hits;
  // Mount points of FUSE mounts traced to nothing.
  std::vector<std::string> untraced;

 private:
  // True when `path` is a file or block device, which the walk follows.
  bool source(const std::string &path, int depth) {
    if (path.empty() || path[0] != '/')
      return false;
    return input_of({path, path}, depth);
  }

  bool input_of(const driver_input &input, int depth) {
    struct stat st;
    if (stat(input.path.c_str(), &st) != 0)
      return false;
    if (S_ISBLK(st.st_mode)) {
      device(st.st_rdev, depth, input.shown);
      return true;
    }
    if (S_ISREG(st.st_mode)) {
      file(input.path, depth, input.shown);
      return true;
    }
    return false;
  }

  // A file that a file system or loop device stands on: the disk's image
  // itself, or a file on some other file system, which may in turn lie on
  // the disk.
  void file(const std::string &path, int depth, const std::string &shown) {
    if (same_file(identity(path), layout_.image)) {
      hit({0, layout_.size}, shown);
      return;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
      device(st.st_dev, depth, shown);
  }

  void hit(const span &bytes, const std::string &how) { hits.emplace_back(bytes, how); }

  const disk_layout &layout_;
  std::multimap<dev_t, mount_entry> mounts_;
  std::set<dev_t> seen_;
};

// The Linux path behind a drive name of the drive map, or the path itself.
std::string linux_path(const char *disk_path) {
  unsigned n;
  std::string path;
  unsigned sector_size;
  char letter;
  std::string mount_point;
  if (drive_path_index(disk_path, &n) && drive_map_entry(n, &path, &sector_size))
    return path;
  if (volume_path_letter(disk_path, &letter) && volume_map(letter, &mount_point, &path))
    return path;
  path = disk_path;
  // An image named with its sector size ("disk.img@4096").
  const size_t at = path.rfind('@');
  struct stat st;
  if (at != std::string::npos && stat(path.c_str(), &st) != 0)
    path.erase(at);
  return path;
}

// The folder itself when it exists, else its nearest existing parent: a
// folder not made yet will be made on that parent's file system, and must
// be judged before anything is made.
bool stat_nearest(std::string path, struct stat *st) {
  while (true) {
    if (stat(path.c_str(), st) == 0)
      return true;
    while (path.size() > 1 && path.back() == '/')
      path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.size() <= 1)
      return false;
    path.erase(slash == 0 ? 1 : slash);
  }
}

}  // namespace

output_place output_folder_place(const char *disk_path, uint64_t part_offset, uint64_t part_size, const char *folder,
                                 std::string *detail) {
  if (disk_path == nullptr || folder == nullptr)
    return OUTPUT_ELSEWHERE;
  struct stat st;
  if (!stat_nearest(folder, &st))
    return OUTPUT_ELSEWHERE;
  const disk_layout layout = layout_of(linux_path(disk_path));
  walker walk(layout);
  walk.device(st.st_dev, 0, "");
  const uint64_t end = part_size == 0 || part_offset > UINT64_MAX - part_size ? UINT64_MAX : part_offset + part_size;
  output_place place = OUTPUT_ELSEWHERE;
  for (const auto &hit : walk.hits) {
    const bool overlaps = hit.first.start < end && part_offset < hit.first.end;
    const output_place here = overlaps ? OUTPUT_SAME_PARTITION : OUTPUT_OTHER_PARTITION;
    if (here > place) {
      place = here;
      if (detail != nullptr)
        *detail = hit.second;
    }
  }
  if (place == OUTPUT_ELSEWHERE && !walk.untraced.empty()) {
    place = OUTPUT_UNTRACED;
    if (detail != nullptr)
      *detail = walk.untraced.front();
  }
  return place;
}
