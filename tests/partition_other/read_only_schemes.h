// Helpers for the tests of the read-only schemes: the message screen as
// text, a list as a vector, and partition tables made by parted.
#pragma once

#include <string>
#include <vector>

#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/common/types.h"
#include "scratch_dir.h"

namespace read_only_schemes {

constexpr u64 MIB = 1 << 20;

inline void put_be16(u8 *p, u16 v) {
  p[0] = static_cast<u8>(v >> 8);
  p[1] = static_cast<u8>(v);
}

inline void put_be32(u8 *p, u32 v) {
  put_be16(p, static_cast<u16>(v >> 16));
  put_be16(p + 2, static_cast<u16>(v));
}

// The screen keeps lines without their newlines; finished lines get theirs
// back, the line being filled is added as it stands.
inline std::string screen_text() {
  std::string out;
  for (int i = 0; i < screen_line_count && i < SCREEN_LINES; i++)
    out += std::string(screen_buffer[i]) + "\n";
  if (screen_line_count < SCREEN_LINES)
    out += screen_buffer[screen_line_count];
  return out;
}

struct listed {
  u32 order;
  u64 offset;
  u64 size;
  u32 type;
  bool operator==(const listed &other) const = default;
};

inline std::vector<partition_rec *> parts_of(const partition_node *list) {
  std::vector<partition_rec *> parts;
  for (const partition_node *node = list; node != nullptr; node = node->next)
    parts.push_back(node->part);
  return parts;
}

// Owns a partition list for one test.
struct list_ptr {
  partition_node *list = nullptr;
  explicit list_ptr(partition_node *l) : list(l) {}
  ~list_ptr() { part_list_free(list); }
  list_ptr(const list_ptr &) = delete;
  list_ptr &operator=(const list_ptr &) = delete;
};

// Makes a file system image with `mkfs` and copies it into `image` at
// `offset` bytes.
inline bool format_into(const ScratchDir &dir, const std::string &image, u64 offset, u64 size,
                        const std::string &mkfs) {
  const std::string part = dir.file("part.img");
  return run_quiet("rm -f '" + part + "' && truncate -s " + std::to_string(size) + " '" + part + "'") &&
         run_quiet(mkfs + " '" + part + "'") &&
         run_quiet("dd if='" + part + "' of='" + image + "' bs=1M seek=" + std::to_string(offset / MIB) +
                   " conv=notrunc status=none");
}

}  // namespace read_only_schemes
