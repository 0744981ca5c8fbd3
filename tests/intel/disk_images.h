// Test helpers for partitioned disk images: an MBR layout written by sfdisk
// and read back from `sfdisk -J`, partitions formatted in place by the real
// tools, volume serials read by blkid, hand-made MBR/EBR entries, and the
// drive map pointed at image files through VESK_DISKS.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/common/support.h"
#include "engine/common/types.h"
#include "platform/drive_map.h"
#include "scratch_dir.h"

namespace disk_images {

struct sfdisk_part {
  unsigned number = 0;  // 1 to 4 primary or extended, 5 and up logical
  u64 start = 0;        // sectors
  u64 size = 0;
  unsigned type = 0;
  bool bootable = false;
};

// The value after `"key":` inside `object`, without quotes; "" when absent.
inline std::string json_value(const std::string &object, const std::string &key) {
  const size_t at = object.find("\"" + key + "\":");
  if (at == std::string::npos)
    return "";
  size_t p = at + key.size() + 3;
  while (p < object.size() && object[p] == ' ')
    p++;
  const bool quoted = p < object.size() && object[p] == '"';
  if (quoted)
    p++;
  size_t end = p;
  while (end < object.size() && (quoted ? object[end] != '"' : (object[end] != ',' && object[end] != '\n' &&
                                                                  object[end] != '}')))
    end++;
  return object.substr(p, end - p);
}

// The partitions of an MBR image as `sfdisk -J` lists them.
inline std::vector<sfdisk_part> sfdisk_partitions(const std::string &image) {
  std::vector<sfdisk_part> parts;
  const std::string json = pipe_output("sfdisk -J '" + image + "' 2>/dev/null");
  size_t p = json.find("\"partitions\"");
  while (p != std::string::npos) {
    const size_t open = json.find('{', p);
    if (open == std::string::npos)
      break;
    const size_t close = json.find('}', open);
    if (close == std::string::npos)
      break;
    const std::string object = json.substr(open, close - open + 1);
    sfdisk_part part;
    const std::string node = json_value(object, "node");
    size_t digits = node.size();
    while (digits > 0 && node[digits - 1] >= '0' && node[digits - 1] <= '9')
      digits--;
    part.number = static_cast<unsigned>(strtoul(node.c_str() + digits, nullptr, 10));
    part.start = strtoull(json_value(object, "start").c_str(), nullptr, 10);
    part.size = strtoull(json_value(object, "size").c_str(), nullptr, 10);
    part.type = static_cast<unsigned>(strtoul(json_value(object, "type").c_str(), nullptr, 16));
    part.bootable = json_value(object, "bootable") == "true";
    parts.push_back(part);
    p = close + 1;
  }
  return parts;
}

// A sparse image of `bytes` bytes with the sfdisk script `layout`.
inline bool make_layout(const std::string &image, u64 bytes, const std::string &layout) {
  if (!run_quiet("truncate -s " + std::to_string(bytes) + " '" + image + "'"))
    return false;
  const std::string script = image + ".sfdisk";
  FILE *f = fopen(script.c_str(), "w");
  if (f == nullptr)
    return false;
  fputs(layout.c_str(), f);
  fclose(f);
  return system(("sfdisk -q '" + image + "' < '" + script + "' >/dev/null 2>&1").c_str()) == 0;
}

inline std::string kib(u64 sectors) {
  return std::to_string(sectors / 2);
}

// FAT16 or FAT32 in place (512-byte clusters for FAT32), with `serial`
// when not empty.
inline bool format_fat(const std::string &image, const sfdisk_part &part, int bits, const std::string &serial = "") {
  std::string cmd = "mkfs.fat -F " + std::to_string(bits) + (bits == 32 ? " -s 1" : "") +
                    " --offset=" + std::to_string(part.start) + (serial.empty() ? "" : " -i " + serial) + " '" +
                    image + "' " + kib(part.size);
  return run_quiet(cmd);
}

inline bool format_ext4(const std::string &image, const sfdisk_part &part) {
  return run_quiet("mke2fs -q -F -t ext4 -E offset=" + std::to_string(part.start * 512) + " '" + image + "' " +
                   kib(part.size) + "k");
}

// Formats a file of the partition's size with `mkfs` and copies it into
// place.
inline bool format_apart(const std::string &image, const sfdisk_part &part, const std::string &mkfs) {
  const std::string piece = image + ".piece";
  return run_quiet("rm -f '" + piece + "' && truncate -s " + std::to_string(part.size * 512) + " '" + piece + "'") &&
         run_quiet(mkfs + " '" + piece + "'") &&
         run_quiet("dd if='" + piece + "' of='" + image + "' bs=512 seek=" + std::to_string(part.start) +
                   " conv=notrunc,sparse status=none") &&
         run_quiet("rm -f '" + piece + "'");
}

inline bool format_ntfs(const std::string &image, const sfdisk_part &part) {
  return format_apart(image, part, "mkntfs -q -F -Q -H 255 -S 63 -p " + std::to_string(part.start));
}

inline bool format_exfat(const std::string &image, const sfdisk_part &part) {
  return format_apart(image, part, "mkfs.exfat");
}

// The volume serial blkid reads at the partition, as the 32-bit number a
// volume reports (the low half of an NTFS serial).
inline bool blkid_serial(const std::string &image, const sfdisk_part &part, u32 *serial) {
  std::string uuid =
      pipe_output("blkid -p -O " + std::to_string(part.start * 512) + " -o value -s UUID '" + image + "' 2>/dev/null");
  std::string hex;
  for (char c : uuid)
    if (isxdigit(static_cast<unsigned char>(c)))
      hex += c;
  if (hex.size() == 16)
    hex = hex.substr(8);
  if (hex.size() != 8)
    return false;
  *serial = static_cast<u32>(strtoul(hex.c_str(), nullptr, 16));
  return true;
}

inline bool have_tools(std::initializer_list<const char *> tools, std::string *missing) {
  for (const char *tool : tools)
    if (!have_tool(tool)) {
      *missing = tool;
      return false;
    }
  return true;
}

// Sets VESK_DISKS for the life of the object and rebuilds the drive map;
// the previous value comes back afterwards.
class drive_list {
 public:
  explicit drive_list(const std::string &paths) {
    const char *old = getenv("VESK_DISKS");
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    setenv("VESK_DISKS", paths.c_str(), 1);
    drive_map_refresh();
  }
  ~drive_list() {
    if (had_)
      setenv("VESK_DISKS", old_.c_str(), 1);
    else
      unsetenv("VESK_DISKS");
    drive_map_refresh();
  }
  drive_list(const drive_list &) = delete;
  drive_list &operator=(const drive_list &) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// One 16-byte MBR entry with CHS fields under `heads` and `sectors`
// (cylinders above 1023 written as 1023/heads-1/sectors).
inline std::vector<u8> mbr_entry(u8 boot, u8 type, u32 start, u32 count, u32 heads = 255, u32 sectors = 63) {
  std::vector<u8> e(16, 0);
  auto chs = [&](u32 lba, u8 *out) {
    u32 c = lba / (heads * sectors), h = lba / sectors % heads, s = lba % sectors + 1;
    if (c > 1023) {
      c = 1023;
      h = heads - 1;
      s = sectors;
    }
    out[0] = static_cast<u8>(h);
    out[1] = static_cast<u8>((s & 0x3F) | ((c >> 2) & 0xC0));
    out[2] = static_cast<u8>(c & 0xFF);
  };
  e[0] = boot;
  chs(start, &e[1]);
  e[4] = type;
  chs(start + count - 1, &e[5]);
  for (int i = 0; i < 4; i++) {
    e[8 + i] = static_cast<u8>(start >> (8 * i));
    e[12 + i] = static_cast<u8>(count >> (8 * i));
  }
  return e;
}

// A 512-byte table sector with up to four entries and the end mark.
inline std::vector<u8> table_sector(const std::vector<std::vector<u8>> &entries, bool end_mark = true) {
  std::vector<u8> sector(512, 0);
  for (size_t i = 0; i < entries.size() && i < 4; i++)
    std::copy(entries[i].begin(), entries[i].end(), sector.begin() + 446 + 16 * i);
  if (end_mark) {
    sector[510] = 0x55;
    sector[511] = 0xAA;
  }
  return sector;
}

// Every line of the message screen, joined with newlines.
inline std::string screen_text() {
  std::string out;
  const int lines = screen_line_count < SCREEN_LINES ? screen_line_count + 1 : SCREEN_LINES;
  for (int i = 0; i < lines; i++) {
    out += screen_buffer[i];
    out += '\n';
  }
  return out;
}

}  // namespace disk_images
