// Fuzz target for the Unix, Apple and volume-container recognisers: random
// or mutated superblocks, labels and headers are put at their family's place
// on a memory disk and in a buffer of exactly the size the recogniser reads,
// then tested, checked (also through the Linux chain and the file-system
// table) and recovered as the partition search would.
// Covers: engine/fs/befs.cpp engine/fs/bsd.cpp engine/fs/btrfs.cpp engine/fs/cramfs.cpp engine/fs/ext2.cpp
// Covers: engine/fs/gfs2.cpp engine/fs/hfs.cpp engine/fs/hfsp.cpp engine/fs/jfs.cpp engine/fs/linux_check.cpp
// Covers: engine/fs/luks.cpp engine/fs/lvm.cpp engine/fs/md.cpp engine/fs/reiserfs.cpp engine/fs/sun.cpp
// Covers: engine/fs/swap.cpp engine/fs/sysv.cpp engine/fs/ufs.cpp engine/fs/vmfs.cpp engine/fs/xfs.cpp
// Covers: engine/fs/zfs.cpp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/fs/befs.h"
#include "engine/fs/bsd.h"
#include "engine/fs/btrfs.h"
#include "engine/fs/cramfs.h"
#include "engine/fs/ext2.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/gfs2.h"
#include "engine/fs/hfs.h"
#include "engine/fs/hfsp.h"
#include "engine/fs/jfs.h"
#include "engine/fs/linux_check.h"
#include "engine/fs/luks.h"
#include "engine/fs/lvm.h"
#include "engine/fs/md.h"
#include "engine/fs/reiserfs.h"
#include "engine/fs/sun.h"
#include "engine/fs/swap.h"
#include "engine/fs/sysv.h"
#include "engine/fs/ufs.h"
#include "engine/fs/vmfs.h"
#include "engine/fs/xfs.h"
#include "engine/fs/zfs.h"
#include "fuzz/fuzz_input.h"
#include "tests/fs_unix/builders.h"
#include "tests/support/disk_doubles.cpp"

namespace {

using bytes = std::vector<u8>;
// The memory disk is 16 MiB, which is 32768 sectors of 512 bytes or 4096 of 4096. Every family's
// place, from a partition start of 0 to 7680, lies inside it.
constexpr u64 DISK_SIZE = 16 << 20;

// Gathers everything a family's run function passes to its recogniser's calls, so the table below
// can hold a single function pointer per family.
struct call_args {
  disk_handle *disk;
  const u8 *data;
  partition_rec *part;
  int verbose;
  int dump;
};

// Describes one recogniser: make builds a valid template, at is where it goes on the disk relative
// to part_offset, and run drives the calls.
struct family {
  u64 at;    // place of the structure from the partition's start
  u32 size;  // bytes the recogniser reads
  bytes (*make)();
  void (*run)(const call_args &a);
};

// The test comes first and works on the buffer alone. Recovery is then called with and without the
// disk and partition record. The check goes last and reads the structure back from the disk.
void run_ext2(const call_args &a) {
  test_EXT2(a.data, a.part);
  recover_EXT2(a.disk, a.data, a.part, a.verbose, a.dump);
  recover_EXT2(nullptr, a.data, nullptr, a.verbose, a.dump);
  check_EXT2(a.disk, a.part, a.verbose);
}
void run_btrfs(const call_args &a) {
  // When dump is set the disk is withheld, so recovery then sees only the buffer.
  recover_btrfs(a.dump ? nullptr : a.disk, a.data, a.part, a.verbose, a.dump);
  check_btrfs(a.disk, a.part, a.verbose);
}
void run_xfs(const call_args &a) {
  recover_xfs(a.disk, a.data, a.part, a.verbose, a.dump);
  check_xfs(a.disk, a.part, a.verbose);
}
void run_rfs(const call_args &a) {
  recover_rfs(a.disk, a.data, a.part, a.verbose, a.dump);
  check_rfs(a.disk, a.part, a.verbose);
}
void run_jfs(const call_args &a) {
  recover_JFS(a.disk, a.data, a.part, a.verbose, a.dump);
  check_JFS(a.disk, a.part);
}
void run_cramfs(const call_args &a) {
  recover_cramfs(a.disk, a.data, a.part, a.verbose, a.dump);
  check_cramfs(a.disk, a.part, a.verbose);
}
void run_gfs2(const call_args &a) {
  recover_gfs2(a.disk, a.data, a.part, a.dump);
  check_gfs2(a.disk, a.part);
}
void run_swap(const call_args &a) {
  recover_swap(a.data, a.part);
  check_swap(a.disk, a.part);
}
void run_luks(const call_args &a) {
  recover_LUKS(a.disk, a.data, a.part, a.verbose, a.dump);
  recover_LUKS(a.disk, a.data, nullptr, a.verbose, a.dump);
  check_LUKS(a.disk, a.part);
}
void run_lvm(const call_args &a) {
  recover_LVM(a.disk, a.data, a.part, a.verbose, a.dump);
  check_LVM(a.disk, a.part, a.verbose);
}
void run_lvm2(const call_args &a) {
  recover_LVM2(a.disk, a.data, a.part, a.verbose, a.dump);
  check_LVM2(a.disk, a.part, a.verbose);
}
void run_hfs(const call_args &a) {
  // The last argument is 1 only for verbose levels 1 and 3.
  recover_HFS(a.disk, a.data, a.part, a.verbose, a.dump, a.verbose & 1);
  check_HFS(a.disk, a.part, a.verbose);
}
void run_hfsp(const call_args &a) {
  recover_HFSP(a.disk, a.data, a.part, a.verbose, a.dump, a.verbose & 1);
  check_HFSP(a.disk, a.part, a.verbose);
}
void run_befs(const call_args &a) {
  recover_BeFS(a.disk, a.data, a.part, a.dump);
  check_BeFS(a.disk, a.part);
}
void run_ufs(const call_args &a) {
  recover_ufs(a.disk, a.data, a.part, a.verbose, a.dump);
  check_ufs(a.disk, a.part, a.verbose);
}
void run_bsd(const call_args &a) {
  recover_BSD(a.disk, a.data, a.part, a.verbose, a.dump);
  // check_BSD is run once with 8 and once with 16 as its last argument, over the same disk and
  // record.
  check_BSD(a.disk, a.part, a.verbose, 8);
  check_BSD(a.disk, a.part, a.verbose, 16);
}
void run_sun(const call_args &a) {
  recover_sun(a.disk, a.data, a.part, a.verbose, a.dump);
  check_sun_label(a.disk, a.part, a.verbose);
}
void run_sysv4(const call_args &a) {
  recover_sysv4(a.disk, a.data, a.part, a.verbose, a.dump);
  check_sysv4(a.disk, a.part, a.verbose);
}
void run_vmfs(const call_args &a) {
  recover_vmfs(a.disk, a.data, a.part, a.verbose, a.dump);
  check_vmfs(a.disk, a.part);
}
void run_zfs(const call_args &a) {
  recover_ZFS(a.disk, a.data, a.part, a.verbose, a.dump);
  check_ZFS(a.disk, a.part);
}
void run_md(const call_args &a) {
  recover_MD(a.disk, a.data, a.part, a.verbose, a.dump);
  check_MD(a.disk, a.part, a.verbose);
  // Both the ordinary MD check and the check at the partition's end are run, so the md families
  // placed near the partition's end are reached by the second.
  check_MD_at_end(a.disk, a.part, a.verbose);
}

using namespace fs_build;

// The first input byte picks an entry modulo the table's 28 entries. Since 256 = 9 * 28 + 4, the
// first four entries get 10 byte values each and the others 9.
const family families[] = {
    {1024, 1024, [] { return ext2_superblock(); }, run_ext2},
    {65536, 4096, [] { return btrfs_superblock(65536, 8 << 20); }, run_btrfs},
    {0, 512, [] { return xfs_superblock(0xB4A5, 4096, 2048); }, run_xfs},
    {65536, 4608, [] { return rfs3_superblock("ReIsEr3Fs", 2048, 2, 2); }, run_rfs},
    {65536, 4608, [] { return rfs4_superblock(4096, 2048); }, run_rfs},
    {32768, 512, [] { return jfs_superblock(1, 2048, 256, 52); }, run_jfs},
    {512, 512, [] { return cramfs_superblock(4096); }, run_cramfs},
    {65536, 512, [] { return gfs2_superblock(); }, run_gfs2},
    {0, 4096, [] { return swap_v1_page(10, 0x07); }, run_swap},
    {0, 4096, [] { return swap_v2_page(255); }, run_swap},
    {0, 512, [] { return luks_header(1, 4096); }, run_luks},
    {0, 512, [] { return luks_header(2, 0x4000); }, run_luks},
    {0, 1024, [] { return lvm1_header(16384, 0x2000); }, run_lvm},
    {512, 512, [] { return lvm2_label(32, 8 << 20); }, run_lvm2},
    {1024, 512, [] { return hfs_mdb(100, 4096, 4, 10, "fuzz"); }, run_hfs},
    {1024, 512, [] { return hfsp_header("H+", 4, 4096, 100, 10); }, run_hfsp},
    {512, 512, [] { return befs_superblock(10, 1024); }, run_befs},
    {8192, 1376, [] { return ufs_superblock(2, true, 1000, 2048, "/usr"); }, run_ufs},
    {8192, 1376, [] { return ufs_superblock(1, false, 1000, 1024, "/"); }, run_ufs},
    {512, 512,
     [] {
       return bsd_label({{1000, 63, 7}, {10, 2000, 1}}, 9);
     },
     run_bsd},
    {512, 512,
     [] {
       return sun_label(512, {{0, 2, 16, 1000}, {2, 5, 0, 4096}});
     },
     run_sun},
    {512, 512, [] { return sysv4_superblock(true, 1000, 2); }, run_sysv4},
    {1 << 20, 1024, [] { return vmfs_block(5, 1 << 30); }, run_vmfs},
    {8192, 512, [] { return zfs_header(5000, 1 << 20); }, run_zfs},
    {0, 4096,
     [] {
       return md1_superblock(false, 0, 2000, "fuzz", {0, 1, 0xFFFE, 0xFFFF});
     },
     run_md},
    {4096, 4096,
     [] {
       return md1_superblock(true, 8, 2000, "fuzz", {0, 1});
     },
     run_md},
    {(8 << 20) - 65536, 4096,
     [] {
       // The offset is 8323072, which is 64 KiB below 8 MiB, the partition size when the size byte
       // is zero and flag 0x20 is clear.
       return md090_superblock(false, 8128, {{0, 8, 1}, {1, 8, 17}}, {1, 8, 17});
     },
     run_md},
    {16368 * 512, 4096,
     [] {
       // The offset is 16368 * 512 = 8380416, which is 8 KiB below that same 8 MiB partition size.
       return md1_superblock(false, 16368, 16000, "end", {0, 1});
     },
     run_md},
};

// One kind of each of these families' descriptors in the file-system table.
const u32 TABLE_KINDS[] = {UP_JFS,     UP_RFS,     UP_EXT2, UP_CRAMFS, UP_XFS,  UP_LUKS, UP_BTRFS, UP_GFS2,
                           UP_LINSWAP, UP_LVM,     UP_LVM2, UP_MD,     UP_HFS,  UP_HFSP, UP_BEOS,  UP_UFS,
                           UP_FREEBSD, UP_OPENBSD, UP_SUN,  UP_SYSV4,  UP_VMFS, UP_ZFS};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Mask 0x3ff makes the log format every line of those levels, so each message's arguments are
  // exercised even though the output is discarded.
  fuzz_log_to_null(0x3ff);

  fuzz_input in(data, size);
  const family &fam = families[in.byte() % (sizeof(families) / sizeof(families[0]))];
  // Flag bits: 0 selects 4096-byte sectors, 1-2 give verbose 0 to 3, 3 gives dump, 4 patches the
  // template, 5 takes a raw 64-bit size, and 6 takes a raw 64-bit offset.
  const u32 flags = in.byte();
  const u32 sector_size = (flags & 1) ? 4096 : 512;
  const int verbose = static_cast<int>((flags >> 1) & 3);
  const int dump = static_cast<int>((flags >> 3) & 1);
  const bool mutate_template = (flags & 0x10) != 0;
  // Mostly a partition placed and sized like a real one; sometimes any
  // offset and size, so that positions past the end of addresses are met.
  u64 part_offset = (in.byte() % 16) * 512ULL;
  // By default the size is 8 MiB plus the byte times 4096. For example, a byte of 3 gives 8388608
  // + 12288 = 8400896.
  u64 part_size = (flags & 0x20) ? in.word64() : (8ULL << 20) + (in.byte() << 12);
  if (flags & 0x40)
    part_offset = in.word64();

  bytes structure(fam.size, 0);
  if (mutate_template) {
    structure = fam.make();
    // resize makes the template exactly fam.size bytes, padding it with zeros or cutting it, so
    // every patch offset lands inside it.
    structure.resize(fam.size, 0);
    // Triples of (offset, offset, value) patch the valid structure.
    while (in.left() >= 3) {
      // Two bytes form the offset and a third gives the value. Taking the offset modulo fam.size
      // keeps it in range; for ext2, 1296 becomes 272. The loop stops when fewer than three bytes
      // remain.
      const u32 offset = (in.byte() | in.byte() << 8) % fam.size;
      structure[offset] = static_cast<u8>(in.byte());
    }
  } else {
    // Without a template, the rest of the input is the structure itself. When the input is shorter
    // than the read size, zeros fill the remainder.
    const size_t n = in.left() < fam.size ? in.left() : fam.size;
    memcpy(structure.data(), in.rest(), n);
  }

  disk_handle *disk = mem_disk_new(DISK_SIZE, sector_size);
  // The test is written as fam.at < DISK_SIZE - part_offset rather than as a sum, so a raw 64-bit
  // offset cannot wrap around and pass. When the start falls off the disk, nothing is written and
  // only the buffer holds the structure.
  if (part_offset < DISK_SIZE && fam.at < DISK_SIZE - part_offset)
    mem_disk_poke(disk, part_offset + fam.at, structure);

  // The recogniser's buffer holds exactly the bytes it may read.
  u8 *exact = static_cast<u8 *>(malloc(fam.size));
  memcpy(exact, structure.data(), fam.size);

  partition_rec part;
  // The record is zeroed so that every field the harness does not set starts at zero for the
  // recogniser.
  memset(&part, 0, sizeof(part));
  part.part_offset = part_offset;
  part.part_size = part_size;
  fam.run({disk, exact, &part, verbose, dump});

  partition_rec listed;
  // A fresh record is used here, so that whatever the family's run wrote into part does not affect
  // the Linux chain or the table checks.
  memset(&listed, 0, sizeof(listed));
  listed.part_offset = part_offset;
  listed.part_size = part_size;
  check_linux(disk, &listed, verbose);
  for (u32 kind : TABLE_KINDS) {
    // Each descriptor's check gets its own copy, so changes one check makes to the record are not
    // seen by the next.
    partition_rec p = listed;
    fs_descriptor_for_kind(kind)->check(disk, &p, verbose);
  }

  free(exact);
  // The memory disk is released through the test doubles' own free, after the last check that
  // reads it.
  disk_double_free(disk);
  return 0;
}
