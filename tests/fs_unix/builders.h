// Hand-made superblocks, labels and headers of the Unix recognisers, built
// from the on-disk field tables, for tests and the fuzz target. Each builder
// gives a structure that its recogniser accepts; tests change fields of it.
#pragma once

#include <string>
#include <vector>

#include "engine/common/types.h"

namespace fs_build {

using bytes = std::vector<u8>;

inline void put_le(bytes &b, size_t off, u64 v, int n) {
  for (int i = 0; i < n; i++)
    b.at(off + i) = static_cast<u8>(v >> (8 * i));
}
inline void put_be(bytes &b, size_t off, u64 v, int n) {
  for (int i = 0; i < n; i++)
    b.at(off + i) = static_cast<u8>(v >> (8 * (n - 1 - i)));
}
inline void put_text(bytes &b, size_t off, const std::string &s) {
  for (size_t i = 0; i < s.size(); i++)
    b.at(off + i) = static_cast<u8>(s[i]);
}
// Writes n bytes in the chosen byte order.
inline void put(bytes &b, size_t off, u64 v, int n, bool big_endian) {
  if (big_endian)
    put_be(b, off, v, n);
  else
    put_le(b, off, v, n);
}
inline void put_uuid(bytes &b, size_t off, u8 seed) {
  for (int i = 0; i < 16; i++)
    b.at(off + i) = static_cast<u8>(seed + 17 * i);
}

// ext2 superblock (1024 bytes): 8192 blocks of 1 KiB, first data block 1.
inline bytes ext2_superblock() {
  bytes sb(1024, 0);
  put_le(sb, 0, 2048, 4);   // inodes
  put_le(sb, 4, 8192, 4);   // blocks
  put_le(sb, 12, 1000, 4);  // free blocks
  put_le(sb, 16, 2000, 4);  // free inodes
  put_le(sb, 20, 1, 4);     // first data block
  put_le(sb, 24, 0, 4);     // log block size
  put_le(sb, 32, 8192, 4);  // blocks per group
  put_le(sb, 40, 2048, 4);  // inodes per group
  put_le(sb, 56, 0xEF53, 2);
  put_le(sb, 58, 1, 2);  // state clean
  put_le(sb, 60, 1, 2);  // errors: continue
  put_uuid(sb, 104, 0x10);
  put_text(sb, 120, "vesk-ext");
  return sb;
}

// btrfs superblock (4096 bytes) whose own position is `bytenr`.
inline bytes btrfs_superblock(u64 bytenr, u64 total_bytes) {
  bytes sb(4096, 0);
  put_uuid(sb, 32, 0x20);
  put_le(sb, 48, bytenr, 8);
  put_text(sb, 64, "_BHRfS_M");
  put_le(sb, 209, total_bytes, 8);
  put_le(sb, 233, 4096, 4);
  put_text(sb, 299, "vesk-btrfs");
  return sb;
}

inline bytes xfs_superblock(u16 version, u32 block_size, u64 data_blocks) {
  bytes sb(512, 0);
  put_text(sb, 0, "XFSB");
  put_be(sb, 4, block_size, 4);
  put_be(sb, 8, data_blocks, 8);
  put_uuid(sb, 32, 0x30);
  put_be(sb, 100, version, 2);
  put_text(sb, 108, "vesk-xfs");
  return sb;
}

// ReiserFS 3 superblock in the 4608 bytes check_rfs reads.
inline bytes rfs3_superblock(const char *magic, u32 blocks, u16 state, u16 journal_version) {
  bytes sb(4608, 0);
  put_le(sb, 0, blocks, 4);
  put_le(sb, 4, blocks / 2, 4);
  put_le(sb, 44, 4096, 2);
  put_le(sb, 46, 972, 2);  // object-id maximum size
  put_le(sb, 48, 2, 2);    // object-id current size
  put_le(sb, 50, state, 2);
  put_text(sb, 52, magic);
  put_le(sb, 72, journal_version, 2);
  put_uuid(sb, 84, 0x40);
  put_text(sb, 100, "vesk-rfs");
  return sb;
}

// Reiser4 master superblock and the format superblock one block later.
inline bytes rfs4_superblock(u16 block_size, u64 blocks) {
  bytes sb(4608, 0);
  put_text(sb, 0, "ReIsEr4");
  put_le(sb, 18, block_size, 2);
  put_uuid(sb, 20, 0x48);
  put_le(sb, 4096, blocks, 8);
  return sb;
}

inline bytes jfs_superblock(u32 version, u64 size, u32 log_len, u32 fsck_len) {
  bytes sb(512, 0);
  put_text(sb, 0, "JFS1");
  put_le(sb, 4, version, 4);
  put_le(sb, 8, size, 8);
  put_le(sb, 16, 4096, 4);
  put_le(sb, 24, 512, 4);
  put_le(sb, 72, log_len, 4);
  put_le(sb, 80, fsck_len, 4);
  put_text(sb, 101, "vesk-jfs");
  put_uuid(sb, 136, 0x50);
  return sb;
}

inline bytes cramfs_superblock(u32 size) {
  bytes sb(512, 0);
  put_le(sb, 0, 0x28CD3D45, 4);
  put_le(sb, 4, size, 4);
  put_text(sb, 16, "Compressed ROMFS");
  put_text(sb, 48, "vesk-cramfs");
  return sb;
}

inline bytes gfs2_superblock() {
  bytes sb(512, 0);
  put_be(sb, 0, 0x01161970, 4);
  put_be(sb, 4, 1, 4);  // metadata type: superblock
  put_be(sb, 16, 100, 4);
  put_be(sb, 24, 1801, 4);  // file-system format
  put_be(sb, 28, 1900, 4);  // multihost format
  put_be(sb, 36, 4096, 4);  // block size
  put_be(sb, 40, 12, 4);    // block size shift
  return sb;
}

// Version-1 swap page: bitmap byte `last_byte` holds `value` and every byte
// before it is full.
inline bytes swap_v1_page(int last_byte, u8 value) {
  bytes page(4096, 0);
  for (int i = 0; i < last_byte; i++)
    page[i] = 0xFF;
  if (last_byte > 0)
    page[0] = 0xFE;  // the header page itself is not usable
  if (last_byte >= 0)
    page[last_byte] = value;
  put_text(page, 4086, "SWAP-SPACE");
  return page;
}

inline bytes swap_v2_page(u32 last_page) {
  bytes page(4096, 0);
  put_le(page, 1024, 1, 4);
  put_le(page, 1028, last_page, 4);
  put_text(page, 4086, "SWAPSPACE2");
  return page;
}

// LUKS header: version 1 with a payload offset in sectors, or version 2 with
// the size of one header copy.
inline bytes luks_header(u16 version, u64 area) {
  bytes h(4096, 0);
  put_text(h, 0, "LUKS\xBA\xBE");
  put_be(h, 6, version, 2);
  if (version == 2) {
    put_be(h, 8, area, 8);
    put_text(h, 72, "sha256");
  } else {
    put_text(h, 8, "aes");
    put_text(h, 40, "xts-plain64");
    put_text(h, 72, "sha256");
    put_be(h, 104, area, 4);
    put_be(h, 108, 64, 4);
  }
  put_text(h, 168, "0e7f1c7a-5b1d-4f0e-9c61-2f3d4a5b6c7d");
  return h;
}

// First-generation LVM physical-volume header.
inline bytes lvm1_header(u32 pv_sectors, u32 extent_size) {
  bytes h(1024, 0);
  put_text(h, 0, "HM");
  put_le(h, 2, 1, 2);
  put_le(h, 4, 0, 4);      // pv_on_disk base
  put_le(h, 8, 4096, 4);   // pv_on_disk size
  put_le(h, 36, 8192, 4);  // pe_on_disk base
  put_le(h, 40, 4096, 4);  // pe_on_disk size
  put_text(h, 44, "VeskPVuuid0123456789abcdefghijkl");
  put_text(h, 172, "vg_vesk");
  put_le(h, 436, 1, 4);  // status
  put_le(h, 440, 2, 4);  // allocatable
  put_le(h, 444, pv_sectors, 4);
  put_le(h, 448, 1, 4);  // logical volumes
  put_le(h, 452, extent_size, 4);
  put_le(h, 456, 100, 4);  // total extents
  put_le(h, 460, 10, 4);   // allocated extents
  return h;
}

// LVM2 label sector ("LABELONE") with the PV header at `pv_offset`.
inline bytes lvm2_label(u32 pv_offset, u64 device_size) {
  bytes s(512, 0);
  put_text(s, 0, "LABELONE");
  put_le(s, 8, 1, 8);  // sector of the label
  put_le(s, 20, pv_offset, 4);
  put_text(s, 24, "LVM2 001");
  if (pv_offset <= 400) {
    put_text(s, pv_offset, "VeskPVuuid0123456789abcdefghijkl");
    put_le(s, pv_offset + 32, device_size, 8);
  }
  // The label's CRC-32 over bytes 20 to 511, started at 0xF597A6CF, no
  // final inversion.
  u32 crc = 0xF597A6CF;
  for (size_t i = 20; i < 512; i++) {
    crc ^= s[i];
    for (int k = 0; k < 8; k++)
      crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  put_le(s, 16, crc, 4);
  return s;
}

// HFS master directory block.
inline bytes hfs_mdb(u16 blocks, u32 block_size, u16 first_block, u16 free_blocks, const std::string &name) {
  bytes h(512, 0);
  put_text(h, 0, "BD");
  put_be(h, 18, blocks, 2);
  put_be(h, 20, block_size, 4);
  put_be(h, 28, first_block, 2);
  put_be(h, 34, free_blocks, 2);
  h[36] = static_cast<u8>(name.size());
  for (size_t i = 0; i < name.size() && i < 27; i++)
    h[37 + i] = static_cast<u8>(name[i]);
  return h;
}

// HFS+ ("H+", version 4) or HFSX ("HX", version 5) volume header.
inline bytes hfsp_header(const char *signature, u16 version, u32 block_size, u32 total, u32 free_blocks) {
  bytes h(512, 0);
  put_text(h, 0, signature);
  put_be(h, 2, version, 2);
  put_text(h, 8, "10.0");
  put_be(h, 40, block_size, 4);
  put_be(h, 44, total, 4);
  put_be(h, 48, free_blocks, 4);
  return h;
}

inline bytes befs_superblock(u32 block_shift, u64 blocks) {
  bytes sb(512, 0);
  put_text(sb, 0, "vesk-befs");
  put_le(sb, 32, 0x42465331, 4);
  put_le(sb, 36, 0x42494745, 4);  // byte order marker
  put_le(sb, 40, block_shift < 32 ? 1U << block_shift : 0, 4);
  put_le(sb, 44, block_shift, 4);
  put_le(sb, 48, blocks, 8);
  put_le(sb, 68, 0xDD121031, 4);
  put_le(sb, 112, 0x15B6830E, 4);
  return sb;
}

// UFS superblock (2048 bytes) of version 1 or 2 in either byte order.
inline bytes ufs_superblock(int version, bool big_endian, u64 size, u32 fsize, const std::string &mount) {
  bytes sb(2048, 0);
  put(sb, 8, 16, 4, big_endian);  // fs_sblkno
  put(sb, 48, fsize * 8, 4, big_endian);
  put(sb, 52, fsize, 4, big_endian);
  put_text(sb, 212, mount);
  if (version == 2) {
    put(sb, 1000, 65536, 8, big_endian);
    put(sb, 1080, size, 8, big_endian);
    put(sb, 1372, 0x19540119, 4, big_endian);
  } else {
    put(sb, 36, size, 4, big_endian);
    put(sb, 1372, 0x00011954, 4, big_endian);
  }
  return sb;
}

struct bsd_slot {
  u32 size;
  u32 offset;
  u8 fstype;
};

// BSD disklabel with `count` slots and a valid XOR checksum.
inline bytes bsd_label(const std::vector<bsd_slot> &slots, u16 count) {
  bytes l(512, 0);
  put_le(l, 0, 0x82564557, 4);
  put_le(l, 4, 5, 2);  // type: SCSI
  put_text(l, 24, "vesk-pack");
  put_le(l, 40, 512, 4);
  put_le(l, 44, 63, 4);
  put_le(l, 48, 255, 4);
  put_le(l, 52, 100, 4);
  put_le(l, 132, 0x82564557, 4);
  put_le(l, 138, count, 2);
  put_le(l, 140, 8192, 4);
  for (size_t i = 0; i < slots.size(); i++) {
    put_le(l, 148 + 16 * i, slots[i].size, 4);
    put_le(l, 152 + 16 * i, slots[i].offset, 4);
    put_le(l, 156 + 16 * i, 2048, 4);
    l.at(160 + 16 * i) = slots[i].fstype;
  }
  u16 crc = 0;
  for (size_t pos = 0; pos < 148 + 16 * static_cast<size_t>(count); pos += 2)
    crc ^= static_cast<u16>(l[pos] | l[pos + 1] << 8);
  put_le(l, 136, crc, 2);
  return l;
}

struct sun_slice {
  int number;
  u16 tag;
  u32 start;
  u32 size;
};

// Solaris x86 label (VTOC in the partition's second sector).
inline bytes sun_label(u16 sector_size, const std::vector<sun_slice> &slices) {
  bytes l(512, 0);
  put_le(l, 12, 0x600DDEEE, 4);
  put_le(l, 16, 1, 4);  // version
  put_text(l, 20, "vesk");
  put_le(l, 28, sector_size, 2);
  put_le(l, 30, 16, 2);  // slice count
  for (const sun_slice &s : slices) {
    put_le(l, 72 + 12 * s.number, s.tag, 2);
    put_le(l, 76 + 12 * s.number, s.start, 4);
    put_le(l, 80 + 12 * s.number, s.size, 4);
  }
  put_le(l, 508, 0xDABE, 2);
  u16 sum = 0;
  for (size_t pos = 0; pos < 510; pos += 2)
    sum ^= static_cast<u16>(l[pos] | l[pos + 1] << 8);
  put_le(l, 510, sum, 2);
  return l;
}

inline bytes sysv4_superblock(bool big_endian, u32 blocks, u32 type) {
  bytes sb(512, 0);
  put(sb, 0, 100, 2, big_endian);  // inode-list blocks
  put(sb, 4, blocks, 4, big_endian);
  put_text(sb, 432, "vesk");
  put_text(sb, 438, "pack01");
  put(sb, 504, 0xFD187E20, 4, big_endian);
  put(sb, 508, type, 4, big_endian);
  return sb;
}

inline bytes vmfs_block(u32 version, u64 size) {
  bytes b(1024, 0);
  put_le(b, 0, 0xC001D00D, 4);
  put_le(b, 4, version, 4);
  put_le(b, 512, size, 8);
  return b;
}

inline bytes zfs_header(u64 version, u64 size) {
  bytes h(512, 0);
  put_le(h, 0, 0x000002F5B007B10CULL, 8);
  put_le(h, 8, version, 8);
  put_le(h, 16, size, 8);
  return h;
}

// md 0.90 superblock: device size in KiB, md minor, RAID level; member
// descriptors (number, major, minor) and this device's descriptor.
struct md_disk {
  u32 number;
  u32 major;
  u32 minor;
};

inline bytes md090_superblock(bool big_endian, u32 size_kib, const std::vector<md_disk> &disks, md_disk self) {
  bytes sb(4096, 0);
  put(sb, 0, 0xA92B4EFC, 4, big_endian);
  put(sb, 4, 0, 4, big_endian);
  put(sb, 8, 90, 4, big_endian);
  put(sb, 12, 0, 4, big_endian);
  put(sb, 16, 0, 4, big_endian);  // gvalid words
  put(sb, 20, 0x11223344, 4, big_endian);
  put(sb, 24, 0, 4, big_endian);  // creation time
  put(sb, 28, 1, 4, big_endian);  // RAID 1
  put(sb, 32, size_kib, 4, big_endian);
  put(sb, 36, static_cast<u32>(disks.size()), 4, big_endian);  // nr_disks
  put(sb, 40, static_cast<u32>(disks.size()), 4, big_endian);  // raid_disks
  put(sb, 44, 3, 4, big_endian);                                 // md minor
  put(sb, 52, 0x55667788, 4, big_endian);
  put(sb, 56, 0x99AABBCC, 4, big_endian);
  put(sb, 60, 0xDDEEFF00, 4, big_endian);
  put(sb, 260, 65536, 4, big_endian);  // chunk size
  for (size_t i = 0; i < disks.size(); i++) {
    put(sb, 512 + 128 * i, disks[i].number, 4, big_endian);
    put(sb, 516 + 128 * i, disks[i].major, 4, big_endian);
    put(sb, 520 + 128 * i, disks[i].minor, 4, big_endian);
    put(sb, 524 + 128 * i, disks[i].number, 4, big_endian);  // raid disk
    put(sb, 528 + 128 * i, 6, 4, big_endian);                // active, in sync
  }
  put(sb, 3968, self.number, 4, big_endian);
  put(sb, 3972, self.major, 4, big_endian);
  put(sb, 3976, self.minor, 4, big_endian);
  put(sb, 3980, self.number, 4, big_endian);
  put(sb, 3984, 6, 4, big_endian);
  // Checksum: the 32-bit sum of all 1024 words with the checksum word at 0.
  u64 sum = 0;
  for (size_t pos = 0; pos < 4096; pos += 4)
    sum += big_endian ? (static_cast<u32>(sb[pos]) << 24 | sb[pos + 1] << 16 | sb[pos + 2] << 8 | sb[pos + 3])
                      : (static_cast<u32>(sb[pos + 3]) << 24 | sb[pos + 2] << 16 | sb[pos + 1] << 8 | sb[pos]);
  put(sb, 152, static_cast<u32>(sum), 4, big_endian);
  return sb;
}

// md 1.x superblock with its own sector offset, used size in sectors, name
// and role slots.
inline bytes md1_superblock(bool big_endian, u64 super_offset, u64 data_size, const std::string &name,
                            const std::vector<u16> &roles, u32 dev_number = 0) {
  bytes sb(4096, 0);
  put(sb, 0, 0xA92B4EFC, 4, big_endian);
  put(sb, 4, 1, 4, big_endian);
  put_uuid(sb, 16, 0x60);
  put_text(sb, 32, name);
  put(sb, 72, 1, 4, big_endian);  // RAID 1
  put(sb, 76, 0, 4, big_endian);  // layout
  put(sb, 80, data_size, 8, big_endian);
  put(sb, 88, 0, 4, big_endian);  // chunk size
  put(sb, 92, 2, 4, big_endian);  // raid disks
  put(sb, 128, super_offset == 0 ? 2048 : super_offset == 8 ? 2048 : 0, 8, big_endian);  // data offset
  put(sb, 136, data_size, 8, big_endian);                                                  // data size
  put(sb, 144, super_offset, 8, big_endian);
  put(sb, 160, dev_number, 4, big_endian);
  put_uuid(sb, 168, 0x70);  // device uuid
  put(sb, 220, static_cast<u32>(roles.size()), 4, big_endian);
  for (size_t i = 0; i < roles.size() && 256 + 2 * i + 1 < sb.size(); i++)
    put(sb, 256 + 2 * i, roles[i], 2, big_endian);
  // Checksum over the 256-byte header and the role slots, checksum word at 0.
  const size_t length = 256 + 2 * (roles.size() < 1920 ? roles.size() : 1920);
  u64 sum = 0;
  for (size_t pos = 0; pos + 4 <= length; pos += 4)
    sum += big_endian ? (static_cast<u32>(sb[pos]) << 24 | sb[pos + 1] << 16 | sb[pos + 2] << 8 | sb[pos + 3])
                      : (static_cast<u32>(sb[pos + 3]) << 24 | sb[pos + 2] << 16 | sb[pos + 1] << 8 | sb[pos]);
  if (length % 4 == 2)
    sum += big_endian ? (sb[length - 2] << 8 | sb[length - 1]) : (sb[length - 1] << 8 | sb[length - 2]);
  const u32 csum = static_cast<u32>((sum & 0xFFFFFFFFULL) + (sum >> 32));
  put(sb, 216, csum, 4, big_endian);
  return sb;
}

}  // namespace fs_build
