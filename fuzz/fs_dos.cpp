// Fuzz target for the DOS-world file-system recognisers (FAT12/16/32 with
// the FAT readers, OS/2 Multiboot, NTFS with its MFT-record walk, exFAT,
// FATX, HPFS, NetWare, ISO9660): random bytes, or a well-formed boot sector
// of one kind with input-driven mutations, laid on a memory disk (sometimes
// behind a wrapper that fails reads) and run through every check, test,
// recover and reader. The memory disk comes from the test doubles' source.
// Covers: engine/fs/fat.cpp engine/fs/exfat.cpp engine/fs/ntfs.cpp engine/fs/fatx.cpp engine/fs/hpfs.cpp
// Covers: engine/fs/netware.cpp engine/fs/iso9660.cpp engine/fs/os2mb.cpp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/charset.h"
#include "engine/common/support.h"
#include "engine/fs/exfat.h"
#include "engine/fs/fat.h"
#include "engine/fs/fatx.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/hpfs.h"
#include "engine/fs/iso9660.h"
#include "engine/fs/netware.h"
#include "engine/fs/ntfs.h"
#include "engine/fs/os2mb.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/disk_doubles.cpp"


namespace {


enum family { F_FAT12, F_FAT16, F_FAT32, F_NTFS, F_EXFAT, F_FATX, F_HPFS, F_NETWARE, F_ISO, F_COUNT };

void put16(std::vector<u8> &b, size_t at, u32 v) { put_le16(&b[at], static_cast<u16>(v)); }
void put32(std::vector<u8> &b, size_t at, u32 v) { put_le32(&b[at], v); }
void put64(std::vector<u8> &b, size_t at, u64 v) {
  put32(b, at, static_cast<u32>(v));
  put32(b, at + 4, static_cast<u32>(v >> 32));
}

// A well-formed FAT boot sector of `kind`, with a label entry in the FAT32
// root directory and the FAT copies laid out on the image.
void make_fat(std::vector<u8> &img, u32 ss, int kind) {
  u8 *b = img.data();
  b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
  memcpy(b + 3, "mkfs.fat", 8);
  put16(img, 11, ss);
  b[13] = 1;
  b[16] = 2;
  b[21] = 0xF8;
  put16(img, 24, 63);
  put16(img, 26, 255);
  b[510] = 0x55, b[511] = 0xAA;
  if (kind == F_FAT32) {
    put16(img, 14, 32);
    put32(img, 32, 70000);
    put32(img, 36, 70000 * 4 / ss + 1);
    put32(img, 44, 2);
    put16(img, 48, 1);
    put16(img, 50, 6);
    memcpy(b + 71, "FUZZ LABEL ", 11);
    memcpy(b + 82, "FAT32   ", 8);
  } else {
    const u32 n = kind == F_FAT12 ? 2000 : 20000;
    const u32 fat_len = kind == F_FAT12 ? (n * 3 / 2) / ss + 1 : (n * 2) / ss + 1;
    put16(img, 14, 1);
    put16(img, 17, 512);
    put16(img, 19, n + 1 + 2 * fat_len + 512 * 32 / ss);
    put16(img, 22, fat_len);
    b[38] = 0x29;
    memcpy(b + 43, "\xca\xfd\xbe\xdd LABEL", 11);
    memcpy(b + 54, kind == F_FAT12 ? "FAT12   " : "FAT16   ", 8);
  }
}

// An NTFS boot sector whose MFT (cluster 4) holds four records, the last a
// $Volume-like record with a name, data, index-root and file-name attributes.
void make_ntfs(std::vector<u8> &img, u32 ss) {
  u8 *b = img.data();
  b[0] = 0xEB, b[1] = 0x52, b[2] = 0x90;
  memcpy(b + 3, "NTFS    ", 8);
  put16(img, 11, ss);
  b[13] = 1;
  put16(img, 24, 63);
  put16(img, 26, 255);
  put64(img, 40, img.size() / ss - 1);
  put64(img, 48, 4);
  put64(img, 56, 8);
  b[64] = 0xF6;  // 1024-byte records
  b[68] = 1;
  b[510] = 0x55, b[511] = 0xAA;
  const size_t mft = 4 * ss;
  for (size_t r = 0; r < 4 && mft + (r + 1) * 1024 <= img.size(); r++) {
    const size_t rec = mft + r * 1024;
    memcpy(&img[rec], "FILE", 4);
    put16(img, rec + 20, 56);
    put32(img, rec + 28, 1024);
    size_t a = rec + 56;
    // $FILE_NAME
    put32(img, a, 0x30);
    put32(img, a + 4, 24 + 66 + 8 + 6);
    put32(img, a + 16, 66 + 8);
    put16(img, a + 20, 24);
    img[a + 24 + 64] = 4;
    for (int i = 0; i < 4; i++)
      put16(img, a + 24 + 66 + 2 * i, "$MFT"[i]);
    a += 24 + 66 + 8 + 6;
    // $VOLUME_NAME
    put32(img, a, 0x60);
    put32(img, a + 4, 40);
    put32(img, a + 16, 8);
    put16(img, a + 20, 24);
    put16(img, a + 24, 0x6570);
    put16(img, a + 26, 'V');
    put16(img, a + 28, 0x0436);
    a += 40;
    // $INDEX_ROOT
    put32(img, a, 0x90);
    put32(img, a + 4, 40);
    put32(img, a + 16, 16);
    put16(img, a + 20, 24);
    put32(img, a + 24 + 8, 4096);
    a += 40;
    // non-resident $DATA with one run
    put32(img, a, 0x80);
    put32(img, a + 4, 72);
    img[a + 8] = 1;
    put16(img, a + 32, 64);
    img[a + 64] = 0x21;
    img[a + 65] = 8;
    put16(img, a + 66, 0x1234);
    a += 72;
    put32(img, a, 0xFFFFFFFF);
  }
}

void make_exfat(std::vector<u8> &img, u32 ss, bool backup) {
  const size_t at = backup ? 12 * ss : 0;
  u8 *b = img.data() + at;
  b[0] = 0xEB, b[1] = 0x76, b[2] = 0x90;
  memcpy(b + 3, "EXFAT   ", 8);
  put64(img, at + 64, 0);
  put64(img, at + 72, img.size() / ss);
  put32(img, at + 80, 24);
  put32(img, at + 84, 8);
  put32(img, at + 88, 32);
  put32(img, at + 92, 1000);
  put32(img, at + 96, 4);
  b[108] = ss == 4096 ? 12 : 9;
  b[109] = 3;
  b[510] = 0x55, b[511] = 0xAA;
}

void make_template(std::vector<u8> &img, u32 ss, int fam, u32 variant) {
  switch (fam) {
    case F_FAT12:
    case F_FAT16:
    case F_FAT32:
      make_fat(img, ss, fam);
      if (fam == F_FAT32 && 7 * ss <= img.size())
        memcpy(&img[6 * ss], &img[0], ss);  // the backup boot sector
      break;
    case F_NTFS:
      make_ntfs(img, ss);
      break;
    case F_EXFAT:
      make_exfat(img, ss, (variant & 1) != 0);
      break;
    case F_FATX:
      memcpy(&img[0], "FATX", 4);
      put32(img, 8, 32);
      break;
    case F_HPFS:
      memcpy(&img[3], "IBM 10.2", 8);
      put16(img, 11, ss);
      put16(img, 19, 2000);
      img[510] = 0x55, img[511] = 0xAA;
      break;
    case F_NETWARE:
      memcpy(&img[1], "Nw_PaRtItIoN", 12);
      put32(img, 20, 4000);
      break;
    case F_ISO:
      if (img.size() >= ISO9660_PVD_OFFSET + ISO9660_PVD_SIZE) {
        u8 *d = &img[ISO9660_PVD_OFFSET];
        memcpy(d, "\x01" "CD001\x01", 7);
        memcpy(d + 40, "FUZZ_VOLUME                     ", 32);
        put_le32(d + 80, 400);
        d[84] = 0, d[85] = 0, d[86] = 0x01, d[87] = 0x90;
        put_le16(d + 128, 2048);
        d[130] = 0x08, d[131] = 0x00;
      }
      break;
  }
}

void check_texts(const partition_rec &p) {
  // Every text the recognisers write is terminated and valid UTF-8.
  FUZZ_CHECK(memchr(p.volume_name, 0, sizeof(p.volume_name)) != nullptr);
  FUZZ_CHECK(memchr(p.info_text, 0, sizeof(p.info_text)) != nullptr);
  char copy[80];
  FUZZ_CHECK(text_from_utf8(copy, sizeof(copy), p.volume_name, sizeof(p.volume_name)) == 0);
  FUZZ_CHECK(strcmp(copy, p.volume_name) == 0);
}

void fresh(partition_rec &p, u64 offset, u64 size) {
  memset(&p, 0, sizeof(p));
  p.part_offset = offset;
  p.part_size = size;
  p.order = 255;
}

void run_fat_readers(disk_handle *disk, const partition_rec &p, fuzz_input &in) {
  for (int i = 0; i < 4; i++) {
    const u32 kind = UP_FAT12 + in.byte() % 4;  // includes an unknown kind
    const u32 fat_start = in.u16v();
    u32 cluster = in.u32v();
    for (int step = 0; step < 16 && cluster >= 2; step++)
      cluster = get_next_cluster(disk, &p, kind, fat_start, cluster);
  }
  const u32 count = in.u16v() % 3000;
  fat32_get_prev_cluster(disk, &p, in.byte(), in.u32v(), count);
  u32 next_free, free_count;
  fat32_free_info(disk, &p, in.byte(), count, &next_free, &free_count);
  comp_FAT(disk, &p, in.u16v() % 40, in.byte(), disk->sector_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_log_to_null();
  screen_clear();
  fuzz_input in(data, size);
  const u32 setup = in.byte();
  const u32 ss = (setup & 1) ? 4096 : 512;
  const int fam = static_cast<int>(in.byte() % F_COUNT);
  const bool templated = (setup & 2) != 0;
  const bool faulty = (setup & 4) != 0;
  const int verbose = (setup >> 3) & 3;
  const int dump = (setup >> 5) & 1;

  // The volume image: 64 KiB (40 KiB more for ISO), from a template with
  // (offset, byte) mutations, or the input's bytes as they come.
  std::vector<u8> img(fam == F_ISO ? 40960 + 65536 : 65536, 0);
  if (templated) {
    make_template(img, ss, fam, in.byte());
    const u32 mutations = in.byte() % 16;
    for (u32 i = 0; i < mutations; i++) {
      const u32 at = in.u16v() % img.size();
      img[at] = static_cast<u8>(in.byte());
    }
  } else {
    const size_t start = fam == F_ISO ? ISO9660_PVD_OFFSET : 0;
    const size_t n = in.left() < img.size() - start ? in.left() : img.size() - start;
    memcpy(&img[start], in.rest(), n);
  }

  // The volume sits at `base` on a larger sparse disk.
  const u64 base = static_cast<u64>(setup >> 6) * 8 * ss;
  disk_handle *mem = mem_disk_new(1ULL << 31, ss);
  mem_disk_poke(mem, base, img);
  if (templated && fam == F_FAT32) {
    // A label entry in the root cluster that the boot sector names, which
    // lies past the image.
    const u64 root = (get_le16(&img[14]) + img[16] * static_cast<u64>(get_le32(&img[36])) +
                      (get_le32(&img[44]) - 2ULL) * img[13]) * ss;
    if (root < (1ULL << 30)) {
      u8 entry[32] = {};
      memcpy(entry, in.byte() & 1 ? "\xca\xfd\xbe\xdd       " : "ROOT LABEL ", 11);
      entry[11] = static_cast<u8>(in.byte());
      mem_disk_poke(mem, base + root, entry, sizeof(entry));
    }
  }
  disk_handle *disk = faulty ? fault_disk_wrap(mem) : mem;
  if (faulty)
    disk_double_faults(disk).fail_reads(base + (setup >> 6) * 4096 + 1024 * (fam + 1), 512);

  partition_rec p;
  const u8 *boot = img.data();

  // Table checks at the volume's start, with and without a partition size.
  for (const fs_descriptor *const *d = fs_table; *d != nullptr; d++) {
    fresh(p, base, (setup & 0x40) ? img.size() : 0);
    (*d)->check(disk, &p, verbose);
    check_texts(p);
  }
  fresh(p, base, 0);
  check_NTFS(disk, &p, verbose, dump);
  check_texts(p);

  // Recoverers as the partition search calls them, also as backups.
  for (int backup = 0; backup < 2; backup++) {
    fresh(p, base + (backup ? 3072 : 0), 0);
    recover_FAT(disk, boot, &p, verbose, dump, backup);
    check_texts(p);
    fresh(p, base + (backup ? img.size() - ss : 0), 0);
    recover_NTFS(disk, boot, &p, verbose, dump, backup);
    check_texts(p);
    fresh(p, base + (backup ? 12 * ss : 0), 0);
    recover_exFAT(disk, backup ? img.data() + 12 * ss : boot, &p);
    check_texts(p);
  }
  fresh(p, base, 0);
  recover_HPFS(disk, boot, &p, verbose);
  fresh(p, base, 0);
  recover_OS2MB(disk, boot, &p, verbose, dump);
  fresh(p, base, 0);
  recover_netware(disk, boot, &p);
  fresh(p, base, 0);
  recover_FATX(boot, &p);
  fresh(p, base, 0);
  if (img.size() >= ISO9660_PVD_OFFSET + ISO9660_PVD_SIZE) {
    recover_ISO9660(disk, img.data() + ISO9660_PVD_OFFSET, &p, verbose, dump);
    check_texts(p);
  }

  // The readers behind the recognisers.
  fresh(p, base, 0);
  run_fat_readers(disk, p, in);
  dump_fat_boot(boot, UP_FAT12 + in.byte() % 4, ss);
  dump_fat_boot_compare(boot, img.data() + 6 * ss, UP_FAT12 + in.byte() % 4, ss);
  dump_ntfs_boot(boot);
  for (u32 type : {0x30u, 0x60u, 0x80u, 0x90u}) {
    fresh(p, base, 0);
    const size_t at = (in.u16v() % (img.size() / 8)) * 8;
    const size_t len = in.u16v() % (img.size() - at + 1);
    const std::vector<u8> record(img.begin() + at, img.begin() + at + len);
    ntfs_check_mft_record(record.data(), type, &p, record.data() + record.size(), verbose, (type == 0x30) ? "$MFT" : nullptr);
    ntfs_get_attr(record.data(), type, &p, record.data() + record.size(), verbose, nullptr);
    check_texts(p);
  }
  fresh(p, base, 0);
  for (int i = 0; i < 4; i++) {
    const u32 cluster = in.u32v();
    const u64 offset = exfat_cluster_offset(boot, cluster);
    if (offset == EXFAT_BAD_OFFSET)
      continue;
    const u32 bytes = 1U << (boot[108] + boot[109]);
    if (bytes > (1U << 20))
      continue;
    std::vector<u8> cluster_buffer(bytes);
    exfat_read_cluster(disk, &p, boot, cluster_buffer.data(), cluster);
  }

  // Text decoders on raw input.
  char out[97];
  text_from_cp936(out, 1 + in.byte() % sizeof(out), boot, 64);
  text_from_utf16le(out, 1 + in.byte() % sizeof(out), boot + 64, 32);
  text_from_utf8(out, 1 + in.byte() % sizeof(out), boot + 128, 64);
  is_valid_volume_name(reinterpret_cast<const char *>(boot + 43), 11);

  disk_double_free(disk);
  return 0;
}
