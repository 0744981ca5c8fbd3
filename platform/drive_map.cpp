// The drive map: VESK_DISKS or the whole disks of /sys/block as physical
// drives, the mounted block-device file systems as volumes C: to Z:.
#include "platform/drive_map.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace {

// One drive of the map. An entry with usable false is kept so that later entries keep their
// numbers; drive_map_entry refuses it, while drive_map_text still shows its text. sector_size
// stays 0 for drives found in /sys/block.
struct drive_entry {
  std::string path;
  unsigned sector_size;
  bool usable;
  std::string text;  // the entry as VESK_DISKS or /sys/block gave it
};

// Volume i of the list answers drive letter 'C' + i.
struct volume_entry {
  std::string mount_point;
  std::string device;
};

// Guards every variable below. Each public function locks it, and the helpers named *_locked
// expect it to be held already.
std::mutex map_mutex;
// Set after the first build. Until a refresh, later calls reuse the map as it was built.
bool map_built;
std::vector<drive_entry> drives;
std::vector<volume_entry> volumes;
std::string test_sysfs_root;
std::string test_mountinfo_path;

// family_length takes the longest of these prefixes, and natural_name_less compares names by it
// first.
const char *const disk_families[] = {"hd", "mmcblk", "nvme", "sd", "vd", "xvd"};

// An empty run is false, so a bare "sd" or "mmcblk", or "nvme0n" with nothing after the 'n', is
// not a whole disk.
bool all_in_range(const char *s, char low, char high) {
  if (*s == '\0')
    return false;
  for (; *s; s++)
    if (*s < low || *s > high)
      return false;
  return true;
}

bool all_digits(const char *s) {
  return all_in_range(s, '0', '9');
}

bool all_lower_letters(const char *s) {
  return all_in_range(s, 'a', 'z');
}

// For example, "nvme0n1" gives 4. A name outside every family gives 0, so its whole text is
// compared as runs.
size_t family_length(const std::string &name) {
  size_t best = 0;
  for (const char *family : disk_families) {
    size_t n = strlen(family);
    if (n > best && name.compare(0, n, family) == 0)
      best = n;
  }
  return best;
}

// Whole disks only: "sda" but not "sda1", "nvme0n1" but not "nvme0n1p1" or
// the hidden multipath node "nvme0c0n1", "mmcblk0" but not "mmcblk0boot0".
bool is_whole_disk_name(const std::string &name) {
  const char *s = name.c_str();
  if (strncmp(s, "xvd", 3) == 0)
    return all_lower_letters(s + 3);
  if (strncmp(s, "sd", 2) == 0 || strncmp(s, "vd", 2) == 0 || strncmp(s, "hd", 2) == 0)
    return all_lower_letters(s + 2);
  if (strncmp(s, "mmcblk", 6) == 0)
    return all_digits(s + 6);
  // Traces: "nvme0n1" has digits "0", then 'n', then "1", so it is accepted. "nvme0c0n1" meets 'c'
  // after the digits, and "nvme0n1p1" has "1p1" after the 'n'; both are rejected.
  if (strncmp(s, "nvme", 4) == 0) {
    const char *p = s + 4;
    const char *digits = p;
    while (*p >= '0' && *p <= '9')
      p++;
    if (p == digits || *p != 'n')
      return false;
    return all_digits(p + 1);
  }
  return false;
}

// When the folder cannot be opened, no drives are added. A name that passes the name test but has
// a "partition" file is still skipped.
void read_sysfs_drives(const std::string &root) {
  DIR *dir = opendir(root.c_str());
  if (!dir)
    return;
  std::vector<std::string> names;
  while (struct dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (!is_whole_disk_name(name))
      continue;
    std::string partition_file = root + "/" + name + "/partition";
    if (access(partition_file.c_str(), F_OK) == 0)
      continue;
    names.push_back(name);
  }
  closedir(dir);
  // readdir gives no fixed order, so the sort makes each drive's number repeatable from one build
  // to the next.
  std::sort(names.begin(), names.end(), natural_name_less);
  for (const std::string &name : names)
    drives.push_back({"/dev/" + name, 0, true, "/dev/" + name});
}

// Empty items from leading, trailing or doubled ':' are skipped. Traces: "d.img@4096" gives path
// "d.img" with 4096; "d.img@" and "d.img@1024" stay as unusable entries; "@512" has an empty path,
// so it is unusable.
void parse_disk_list(const char *list) {
  const char *p = list;
  for (;;) {
    const char *end = strchr(p, ':');
    std::string item = end ? std::string(p, end - p) : std::string(p);
    if (!item.empty()) {
      drive_entry entry = {item, 512, true, item};
      // Only digits after the last '@' make a suffix, so "a@b.img" stays a path.
      size_t at = item.rfind('@');
      if (at != std::string::npos && (at + 1 == item.size() || all_digits(item.c_str() + at + 1))) {
        std::string suffix = item.substr(at + 1);
        entry.path = item.substr(0, at);
        if (suffix == "512")
          entry.sector_size = 512;
        else if (suffix == "4096")
          entry.sector_size = 4096;
        else
          entry.usable = false;
        if (entry.path.empty())
          entry.usable = false;
      }
      drives.push_back(entry);
    }
    if (!end)
      break;
    p = end + 1;
  }
}

// mountinfo writes blanks, tabs, newlines and backslashes as octal escapes.
std::string unescape_octal(const std::string &s) {
  // A first digit of 0 to 3 keeps the value within one byte; "\040" gives 32, a blank. A backslash
  // without three octal digits after it is copied as it is.
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && s.size() - i >= 4 && s[i + 1] >= '0' && s[i + 1] <= '3' &&
        s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits on blanks only and stops at the line's newline. A run of blanks yields no empty field.
std::vector<std::string> split_blanks(const char *line) {
  std::vector<std::string> fields;
  const char *p = line;
  while (*p) {
    while (*p == ' ')
      p++;
    const char *start = p;
    while (*p && *p != ' ' && *p != '\n')
      p++;
    if (p > start)
      fields.emplace_back(start, p - start);
    if (*p == '\n')
      break;
  }
  return fields;
}

void read_mounted_volumes(const std::string &mountinfo) {
  FILE *f = fopen(mountinfo.c_str(), "re");
  if (!f)
    return;
  struct mount_line {
    std::string dev_id, mount_point, device;
  };
  std::vector<mount_line> mounts;
  char *line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, f) >= 0) {
    std::vector<std::string> fields = split_blanks(line);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-")
      dash++;
    if (fields.size() < 7 || dash + 2 >= fields.size())
      continue;
    std::string root = unescape_octal(fields[3]);
    std::string source = unescape_octal(fields[dash + 2]);
    // Only whole file systems on block devices: a bind mount of a folder or
    // file (root other than "/") and virtual file systems are not volumes.
    if (root != "/" || source.compare(0, 5, "/dev/") != 0)
      continue;
    mounts.push_back({fields[2], unescape_octal(fields[4]), source});
  }
  free(line);
  fclose(f);

  // The last "/" line is the one in force, since a later mount over "/" hides the earlier one; it
  // becomes C:. Its device number is marked seen, so a second mount of that file system gives no
  // extra letter. Without a "/" line, C: is the first kept mount in file order.
  std::set<std::string> seen;
  for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
    if (it->mount_point == "/") {
      volumes.push_back({it->mount_point, it->device});
      seen.insert(it->dev_id);
      break;
    }
  }
  for (const mount_line &m : mounts) {
    // The limit counts the "/" volume too, so at most 24 volumes reach letters C: to Z:.
    if (volumes.size() >= VOLUMES_LISTED_MAX)
      break;
    if (m.mount_point == "/" || !seen.insert(m.dev_id).second)
      continue;
    volumes.push_back({m.mount_point, m.device});
  }
}

// Whenever VESK_DISKS is set, the system is not read at all: drives come only from its list, and
// there are no volumes. Empty test roots select the system's own paths.
void build_map_locked(void) {
  drives.clear();
  volumes.clear();
  const char *list = getenv("VESK_DISKS");
  if (list) {
    parse_disk_list(list);
  } else {
    read_sysfs_drives(test_sysfs_root.empty() ? "/sys/block" : test_sysfs_root);
    read_mounted_volumes(test_mountinfo_path.empty() ? "/proc/self/mountinfo" : test_mountinfo_path);
  }
  map_built = true;
}

void ensure_map_locked(void) {
  if (!map_built)
    build_map_locked();
}

// Letter runs compare by length first, so the sd naming "sdz, sdaa" counts on.
int compare_runs(const std::string &a, const std::string &b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    bool da = a[i] >= '0' && a[i] <= '9';
    bool db = b[j] >= '0' && b[j] <= '9';
    if (da != db)
      return da ? -1 : 1;
    size_t ei = i, ej = j;
    while (ei < a.size() && ((a[ei] >= '0' && a[ei] <= '9') == da))
      ei++;
    while (ej < b.size() && ((b[ej] >= '0' && b[ej] <= '9') == db))
      ej++;
    std::string ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
    if (da) {
      // When a run is all zeros, find_first_not_of gives npos, and the min keeps its last '0'.
      ra.erase(0, std::min(ra.find_first_not_of('0'), ra.size() - 1));
      rb.erase(0, std::min(rb.find_first_not_of('0'), rb.size() - 1));
    }
    if (ra.size() != rb.size())
      return ra.size() < rb.size() ? -1 : 1;
    int c = ra.compare(rb);
    if (c != 0)
      return c < 0 ? -1 : 1;
    i = ei;
    j = ej;
  }
  if (i < a.size())
    return 1;
  if (j < b.size())
    return -1;
  return 0;
}

}  // namespace

// Names with equal runs, such as "sd01" and "sd1", fall back to plain text order. That keeps the
// order strict for std::sort.
bool natural_name_less(const std::string &a, const std::string &b) {
  size_t fa = family_length(a), fb = family_length(b);
  int c = a.compare(0, fa, b, 0, fb);
  if (c != 0)
    return c < 0;
  c = compare_runs(a.substr(fa), b.substr(fb));
  if (c != 0)
    return c < 0;
  return a < b;
}

// Rebuilds even when a map exists, so drive numbers and letters may shift from one refresh to the
// next.
void drive_map_refresh(void) {
  std::lock_guard<std::mutex> lock(map_mutex);
  build_map_locked();
}

// The roots take effect only while VESK_DISKS is unset.
void drive_map_set_test_roots(const char *sysfs_block_dir, const char *mountinfo_path) {
  std::lock_guard<std::mutex> lock(map_mutex);
  test_sysfs_root = sysfs_block_dir ? sysfs_block_dir : "";
  test_mountinfo_path = mountinfo_path ? mountinfo_path : "";
  build_map_locked();
}

int drive_map_count(void) {
  std::lock_guard<std::mutex> lock(map_mutex);
  ensure_map_locked();
  return static_cast<int>(drives.size());
}

bool drive_map_entry(unsigned n, std::string *path, unsigned *sector_size) {
  std::lock_guard<std::mutex> lock(map_mutex);
  ensure_map_locked();
  if (n >= drives.size() || !drives[n].usable)
    return false;
  if (path)
    *path = drives[n].path;
  if (sector_size)
    *sector_size = drives[n].sector_size;
  return true;
}

bool drive_map_text(unsigned n, std::string *text) {
  std::lock_guard<std::mutex> lock(map_mutex);
  ensure_map_locked();
  if (n >= drives.size())
    return false;
  if (text)
    *text = drives[n].text;
  return true;
}

// The prefix matches in any case. Keeping the digits to at most 9 keeps the value below 10^9, so
// it fits both unsigned and int. Traces: "PhysicalDrive07" is refused, and "physicaldrive2" is
// accepted when the map holds at least 3 drives.
bool drive_path_index(const char *win_path, unsigned *n) {
  static const char prefix[] = "\\\\.\\PhysicalDrive";
  const size_t prefix_len = sizeof(prefix) - 1;
  if (!win_path || strncasecmp(win_path, prefix, prefix_len) != 0)
    return false;
  const char *digits = win_path + prefix_len;
  // One spelling per drive: no sign, no blank, no leading zero.
  if (!all_digits(digits) || (digits[0] == '0' && digits[1] != '\0') || strlen(digits) > 9)
    return false;
  unsigned value = static_cast<unsigned>(strtoul(digits, nullptr, 10));
  if (static_cast<int>(value) >= drive_map_count())
    return false;
  if (n)
    *n = value;
  return true;
}

// When win_path[4] is the string's end, the range check fails before win_path[5] is read. The map
// itself is not consulted.
bool volume_path_letter(const char *win_path, char *letter) {
  if (!win_path || strncmp(win_path, "\\\\.\\", 4) != 0)
    return false;
  char c = win_path[4];
  if (c >= 'a' && c <= 'z')
    c = static_cast<char>(c - 'a' + 'A');
  if (c < 'C' || c > 'Z' || win_path[5] != ':' || win_path[6] != '\0')
    return false;
  if (letter)
    *letter = c;
  return true;
}

// For example, 'e' becomes 'E', which is index 2, the third volume listed.
bool volume_map(char letter, std::string *mount_point, std::string *device) {
  if (letter >= 'a' && letter <= 'z')
    letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'C' || letter > 'Z')
    return false;
  std::lock_guard<std::mutex> lock(map_mutex);
  ensure_map_locked();
  size_t index = static_cast<size_t>(letter - 'C');
  if (index >= volumes.size())
    return false;
  if (mount_point)
    *mount_point = volumes[index].mount_point;
  if (device)
    *device = volumes[index].device;
  return true;
}
