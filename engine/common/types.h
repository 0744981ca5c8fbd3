// The engine's shared records: geometry, partitions, partition schemes, disks
// and the intrusive list link. Every engine module includes this header; the
// functions that work on these records are declared beside their modules.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int64_t s64;

// Levels of the diagnostic log, one bit per message.
enum {
  LVL_DEBUG = 1,
  LVL_TRACE = 2,
  LVL_INFO = 8,
  LVL_VERBOSE = 16,
  LVL_WARNING = 64,
  LVL_ERROR = 128,
  LVL_CRITICAL = 512,
};

// Intrusive link of the engine's circular lists with a head element.
struct list_link {
  list_link *next;
  list_link *prev;
};

// Address of the struct that embeds `link` as member `member`.
#define list_entry(link, type, member) \
  (reinterpret_cast<type *>(reinterpret_cast<char *>(link) - offsetof(type, member)))

struct chs_geometry {
  u32 cylinders;
  u32 heads_per_cylinder;
  u32 sectors_per_head;
  u32 sector_size_hint;  // bytes per sector read from a boot record, 0 when none
};

struct chs_position {
  u32 cylinder;
  u32 head;
  u32 sector;  // from 1
};

// File-system kinds kept in partition_rec::upart_type.
enum fs_kind : u32 {
  UP_UNK = 0,
  UP_BEOS = 1,
  UP_BTRFS = 2,
  UP_CRAMFS = 3,
  UP_EXFAT = 4,
  UP_EXT2 = 5,
  UP_EXT3 = 6,
  UP_EXT4 = 7,
  UP_EXTENDED = 8,
  UP_FAT12 = 9,
  UP_FAT16 = 10,
  UP_FAT32 = 11,
  UP_FATX = 12,
  UP_FREEBSD = 13,
  UP_GFS2 = 14,
  UP_HFS = 15,
  UP_HFSP = 16,
  UP_HFSX = 17,
  UP_HPFS = 18,
  UP_ISO = 19,
  UP_JFS = 20,
  UP_LINSWAP = 21,
  UP_LINSWAP2 = 22,
  UP_LUKS = 23,
  UP_LVM = 24,
  UP_LVM2 = 25,
  UP_MD = 26,
  UP_MD1 = 27,
  UP_NETWARE = 28,
  UP_NTFS = 29,
  UP_OPENBSD = 30,
  UP_OS2MB = 31,
  UP_RFS = 32,
  UP_RFS2 = 33,
  UP_RFS3 = 34,
  UP_RFS4 = 35,
  UP_SUN = 36,
  UP_SYSV4 = 37,
  UP_UFS = 38,
  UP_UFS2 = 39,
  UP_VMFS = 40,
  UP_XFS = 41,
  UP_XFS2 = 42,
  UP_XFS3 = 43,
  UP_XFS4 = 44,
  UP_ZFS = 45,
};

// Partition status values.
enum {
  STATUS_DELETED = 0,
  STATUS_PRIM = 1,
  STATUS_PRIM_BOOT = 2,
  STATUS_LOG = 3,
  STATUS_EXT = 4,
  STATUS_EXT_IN_EXT = 5,
};

struct scheme_desc;
struct disk_handle;
struct table_write_report;

struct partition_rec {
  char volume_name[80];
  // A GPT entry name: 36 UTF-16 units take at most 108 bytes of UTF-8.
  char partition_name[112];
  char info_text[80];
  u64 part_offset;
  u64 part_size;
  u64 boot_origin;
  u64 boot_offset;
  u32 boot_size;
  u32 blocksize;
  u8 unique_guid[16];
  u8 type_guid[16];
  u32 humax_type;
  u32 mbr_type;
  u32 mac_type;
  u32 sun_type;
  u32 xbox_type;
  u32 upart_type;  // an fs_kind code
  u32 status;
  u32 order;  // 255 when none
  u32 error_code;
  const scheme_desc *scheme;
  // Intel: where the partition search met an extended boot record that
  // names this partition as a logical one; 0 when it met none.
  u64 ebr_offset;
};

// Node of a partition list: linear, sorted by part_offset then part_size.
struct partition_node {
  partition_rec *part;
  partition_node *prev;
  partition_node *next;
  int to_be_removed;
};

// Node of the disk list, in insertion order.
struct disk_node {
  disk_handle *disk;
  disk_node *prev;
  disk_node *next;
};

// A partition scheme: one constant instance per scheme. Empty slots are null.
struct scheme_desc {
  const char *name;
  const char *option_name;
  const char *help_text;
  partition_node *(*read_table)(disk_handle *disk, int verbose);
  // `report` (may be null) receives what the write found and changed
  // (engine/partition/table_write.h).
  int (*write_table)(disk_handle *disk, const partition_node *list, int read_only, int verbose,
                     table_write_report *report);
  partition_node *(*init_order)(const disk_handle *disk, partition_node *list);
  int (*geometry_from_boot)(const unsigned char *sector, int verbose, chs_geometry *geom);
  int (*check_part)(disk_handle *disk, int verbose, partition_rec *partition);
  int (*write_boot_code)(disk_handle *disk);
  void (*status_prev)(const disk_handle *disk, partition_rec *partition);
  void (*status_next)(const disk_handle *disk, partition_rec *partition);
  int (*test_structure)(const partition_node *list);
  unsigned int (*get_type)(const partition_rec *partition);
  int (*set_type)(partition_rec *partition, unsigned int code);
  void (*init_structure)(const disk_handle *disk, partition_node *list, int verbose);
  int (*erase_table)(disk_handle *disk);
  const char *(*type_name)(const partition_rec *partition);
  int (*type_is_known)(const partition_rec *partition);
  // 1 when write_table writes the table to the disk; 0 when the scheme is
  // only read (its write_table answers dry runs alone) or has no writer.
  int writes_table;
};

// access_mode bits
enum {
  DISK_RW = 2,
  DISK_CACHE_8K = 4,
  DISK_CACHE_32K = 8,
  DISK_KEEP_DUP = 0x10,
  DISK_NEED_ALIGN = 0x4000,
};

// One opened disk or image. The engine reads and writes disks only through
// the seven operations, so a wrapper (read cache, read redirection) can stand
// in for a disk by copying the record and replacing operations.
struct disk_handle {
  char description_text[128];
  char short_description_text[128];
  chs_geometry geom;
  u64 disk_size;
  char *device_path;
  char *model;
  char *serial_no;
  char *firmware_rev;
  const char *(*description)(disk_handle *disk);
  const char *(*short_description)(disk_handle *disk);
  const void *(*read_fast)(disk_handle *disk, void *buffer, u32 count, u64 offset);
  int (*pread)(disk_handle *disk, void *buffer, u32 count, u64 offset);
  int (*pwrite)(disk_handle *disk, const void *buffer, u32 count, u64 offset);
  int (*flush)(disk_handle *disk);
  int (*close)(disk_handle *disk);
  const scheme_desc *scheme;
  void *private_data;
  u64 real_size;
  u64 image_offset;
  unsigned char *read_bounce;
  unsigned char *write_bounce;
  u32 read_bounce_size;
  u32 write_bounce_size;
  int write_used;
  int boot_geometry;
  int access_mode;
  int unit;  // 1 sectors, 2 cylinder/head/sector
  u32 sector_size;
};

enum { UNIT_SECTOR = 1, UNIT_CHS = 2 };
