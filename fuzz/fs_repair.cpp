// Fuzz target for the FAT and NTFS repair tools: small FAT12/16/32 and NTFS
// images made once by mkfs.fat, mmd/mcopy and mkntfs in a private scratch
// folder, mutated by the input (bytes, runs, wiped sectors) and laid on a
// memory disk, then run through the boot-sector screens, the FAT location
// vote, the layout probes, the FAT and MFT checks and the boot-sector
// rebuilds, whose writes go to the memory disk and must stay inside the
// partition.
// Covers: engine/fs/boot_check.cpp engine/fs/fat_boot_rebuild.cpp engine/fs/fat_locate.cpp engine/fs/fat_probe.cpp
// Covers: engine/fs/fat_repair.cpp engine/fs/ntfs_repair.cpp
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/fs/boot_check.h"
#include "engine/fs/fat_boot_rebuild.h"
#include "engine/fs/fat_locate.h"
#include "engine/fs/fat_probe.h"
#include "engine/fs/fat_repair.h"
#include "engine/fs/ntfs_repair.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/disk_doubles.cpp"

namespace {

struct image_template {
  u32 kind;
  u32 ss;
  std::vector<u8> bytes;
  std::vector<u64> chunks;  // offsets of the 64 KiB pieces that hold any byte
};

std::vector<image_template> templates;

bool run_quiet(const std::string &command) {
  return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool load_file(const std::string &path, std::vector<u8> &out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    return false;
  fseek(f, 0, SEEK_END);
  const long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  out.assign(size > 0 ? static_cast<size_t>(size) : 0, 0);
  const bool ok = size > 0 && fread(out.data(), 1, out.size(), f) == out.size();
  fclose(f);
  return ok;
}

void add_template(u32 kind, u32 ss, std::vector<u8> bytes) {
  image_template t;
  t.kind = kind;
  t.ss = ss;
  t.bytes = std::move(bytes);
  for (u64 at = 0; at < t.bytes.size(); at += 65536) {
    const u64 n = t.bytes.size() - at < 65536 ? t.bytes.size() - at : 65536;
    for (u64 i = 0; i < n; i++)
      if (t.bytes[at + i] != 0) {
        t.chunks.push_back(at);
        break;
      }
  }
  templates.push_back(std::move(t));
}

void make_templates() {
  char dir_name[] = "/tmp/fuzz_fs_repair.XXXXXX";
  if (mkdtemp(dir_name) == nullptr)
    abort();
  const std::string dir = dir_name;
  struct spec {
    u32 kind;
    u32 ss;
    const char *name;
    const char *size;
    const char *mkfs;
  };
  const spec specs[] = {
      {UP_FAT12, 512, "f12", "1M", "mkfs.fat -F 12 -i 12345678 --invariant"},
      {UP_FAT16, 512, "f16", "8M", "mkfs.fat -F 16 -s 2 -i 12345678 --invariant"},
      {UP_FAT32, 512, "f32", "8M", "mkfs.fat -F 32 -s 1 -i 12345678 --invariant"},
      {UP_NTFS, 512, "ntfs", "4M", "mkntfs -F -q -Q -s 512 -c 512"},
      {UP_FAT12, 4096, "f12k", "4M", "mkfs.fat -F 12 -S 4096 -s 1 -i 12345678 --invariant"},
      {UP_FAT32, 4096, "f32k", "8M", "mkfs.fat -F 32 -S 4096 -s 1 -i 12345678 --invariant"},
      {UP_NTFS, 4096, "ntfsk", "8M", "mkntfs -F -q -Q -s 4096 -c 4096"},
  };
  for (const spec &s : specs) {
    const std::string path = dir + "/" + s.name + ".img";
    std::vector<u8> bytes;
    if (!run_quiet(std::string("truncate -s ") + s.size + " " + path) || !run_quiet(std::string(s.mkfs) + " " + path))
      continue;
    if (s.kind != UP_NTFS) {
      // Directories give the cluster-size vote its "." and ".." entries.
      const std::string m = "MTOOLS_SKIP_CHECK=1 ";
      run_quiet(m + "mmd -i " + path + " ::/A ::/A/B ::/C");
      run_quiet("echo hello | " + m + "mcopy -i " + path + " - ::/A/x.txt");
    }
    if (load_file(path, bytes))
      add_template(s.kind, s.ss, std::move(bytes));
    unlink(path.c_str());
  }
  rmdir(dir.c_str());
  if (templates.empty())
    abort();
}

// The input's mutations: single bytes, runs of input bytes, wiped or copied
// sectors, most of them near the start where the file systems keep their
// tables.
void mutate(std::vector<u8> &img, fuzz_input &in, std::vector<u64> &touched) {
  const u32 count = in.byte() % 24;
  for (u32 i = 0; i < count && !in.empty(); i++) {
    const u32 how = in.byte();
    const u64 span = (how & 0x80) ? img.size() : (how & 0x40) ? 65536 : 8192;
    const u64 at = in.u32v() % (span < img.size() ? span : img.size());
    touched.push_back(at / 65536 * 65536);
    if (at % 65536 + 512 > 65536)
      touched.push_back(at / 65536 * 65536 + 65536);
    switch (how % 4) {
      case 0:
        img[at] = static_cast<u8>(in.byte());
        break;
      case 1: {
        const u32 n = 1 + in.byte() % 16;
        for (u32 k = 0; k < n && at + k < img.size(); k++)
          img[at + k] = static_cast<u8>(in.byte());
        break;
      }
      case 2: {
        const u64 sector = at / 512 * 512;
        memset(&img[sector], in.byte() & 1 ? 0xFF : 0, 512 < img.size() - sector ? 512 : img.size() - sector);
        break;
      }
      case 3: {
        const u64 from = (in.u32v() % img.size()) / 512 * 512;
        const u64 to = at / 512 * 512;
        if (from + 512 <= img.size() && to + 512 <= img.size())
          memmove(&img[to], &img[from], 512);
        break;
      }
    }
  }
}

const u8 GUARD = 0x5A;

}  // namespace

// The NTFS library keeps the MFT run list it decoded when a mount of a
// damaged volume fails; that leak is the library's, not ours. Its frames
// cannot be unwound quickly, so the whole library is named.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libntfs-3g.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    fuzz_log_to_null();
    make_templates();
    ready = true;
  }
  screen_clear();
  fuzz_input in(data, size);
  const u32 setup = in.byte();
  const u32 calls = in.byte() | in.byte() << 8;
  const image_template &t = templates[in.byte() % templates.size()];
  const int verbose = setup & 1;
  const int expert = (setup >> 1) & 1;
  const int dump = (setup >> 2) & 1;
  const bool faulty = (setup & 8) != 0;

  // The partition starts at 0 or 1 MiB, and may claim less or more than the
  // image, or only a few sectors; guard bytes lie on either side of it.
  const u64 base = (setup & 0x10) ? 1 << 20 : 0;
  u64 part_size = t.bytes.size();
  if (setup & 0x40)
    part_size = (1 + in.byte() % 64) * static_cast<u64>(t.ss);
  else if (setup & 0x20)
    part_size = (part_size / 2 + (in.u32v() % part_size)) / t.ss * t.ss;
  const u64 disk_size = base + part_size + (1 << 20);
  disk_handle *mem = mem_disk_new(disk_size, t.ss);
  // The template's bytes are mutated in a copy kept between runs, put back
  // where the mutations reached at the end.
  static std::vector<std::vector<u8>> copies(templates.size());
  std::vector<u8> &img = copies[&t - templates.data()];
  if (img.empty())
    img = t.bytes;
  std::vector<u64> touched = t.chunks;
  mutate(img, in, touched);
  // The template's pieces and those the mutations reached.
  for (u64 at : touched) {
    if (at >= img.size())
      continue;
    const u64 n = img.size() - at < 65536 ? img.size() - at : 65536;
    mem_disk_poke(mem, base + at, &img[at], n);
  }
  const std::vector<u8> guard(4096, GUARD);
  if (base != 0)
    mem_disk_poke(mem, base - guard.size(), guard);
  mem_disk_poke(mem, base + part_size, guard);

  disk_handle *disk = faulty ? fault_disk_wrap(mem) : mem;
  if (faulty)
    disk_double_faults(disk).fail_reads(base + (in.u16v() % (part_size / 512)) * 512, 512 * (1 + in.byte() % 8));

  partition_rec p;
  memset(&p, 0, sizeof(p));
  p.part_offset = base;
  p.part_size = part_size;
  p.order = 255;
  p.upart_type = (calls & 0x8000) ? UP_FAT12 + in.byte() % 3 : t.kind;
  const bool fat = t.kind != UP_NTFS;

  // The status halves, with no command and with a null command text.
  char *none = nullptr;
  char **cursor = (calls & 1) ? &none : nullptr;
  if (fat || (calls & 2))
    fat32_boot_sector(disk, &p, verbose, dump, expert, cursor);
  if (!fat || (calls & 2))
    ntfs_boot_sector(disk, &p, verbose, expert, cursor);
  if (calls & 4)
    HFS_HFSP_boot_sector(disk, &p, verbose, cursor);

  if (fat) {
    u32 reserved = in.byte();
    u32 fat_length = 0;
    const u64 max_offset = (32ULL << (in.byte() % 6)) * 512;
    const u32 widths = in.byte();
    fat_find_info(disk, &reserved, &fat_length, &p, max_offset, (widths & 1) || widths == 0, (widths & 2) != 0,
                  (widths & 4) != 0, verbose, dump, 0);
    u32 spc = 0;
    u64 cluster2 = 0;
    if (calls & 0x10)
      find_sectors_per_cluster(disk, &p, verbose, dump, 0, &spc, &cluster2);
    if (calls & 0x20) {
      // Layout values from the image's own boot sector, or from the input.
      const u8 *b = img.data();
      u32 s = b[13], r = get_le16(b + 14), f = b[16], fl = get_le32(b + 36);
      if (calls & 0x40) {
        s = 1U << (in.byte() % 9);
        r = in.u16v();
        f = in.byte() % 4;
        fl = in.u32v() % 0x10000;
      }
      const u64 clusters = (calls & 0x80) ? in.u32v() : (s ? part_size / t.ss / s : 0);
      fat32_find_root_cluster(disk, &p, s, clusters, r, fl, 0, verbose, static_cast<u32>(expert), 0, f);
    }
    if (calls & 0x100)
      repair_FAT_table(disk, &p, verbose);
    if (calls & 0x200)
      FAT_init_rootdir(disk, &p, verbose);
    if (calls & 0x400) {
      char text[] = "noconfirm,write";
      char *cmd = text;
      rebuild_FAT_BS(disk, &p, verbose, dump, 1, expert, &cmd);
    }
  } else {
    if (calls & 0x100)
      repair_MFT(disk, &p, verbose, expert);
    if (calls & 0x400) {
      char text[] = "noconfirm,write";
      char *cmd = text;
      rebuild_NTFS_BS(disk, &p, verbose, 1, expert, &cmd);
    }
  }

  // Writes stay inside the partition, and the guard bytes around it are whole.
  for (const io_call &w : disk_double_io(disk).writes) {
    FUZZ_CHECK(w.offset >= base);
    FUZZ_CHECK(w.count <= part_size && w.offset - base <= part_size - w.count);
  }
  if (base != 0)
    FUZZ_CHECK(mem_disk_peek(mem, base - guard.size(), guard.size()) == guard);
  FUZZ_CHECK(mem_disk_peek(mem, base + part_size, guard.size()) == guard);

  disk_double_free(disk);
  for (size_t i = t.chunks.size(); i < touched.size(); i++) {
    const u64 at = touched[i];
    if (at < img.size())
      memcpy(&img[at], &t.bytes[at], img.size() - at < 65536 ? img.size() - at : 65536);
  }
  return 0;
}
