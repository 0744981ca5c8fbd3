// The Intel scheme (PC master boot record and its chain of extended boot
// records): reading and checking the table, the file-system test per type
// byte, type names, statuses, entry numbering and the structural test.
#pragma once

#include "engine/common/types.h"
#include "engine/partition/table_write.h"

// Layout of an MBR or EBR sector.
enum {
  MBR_ENTRIES_OFFSET = 446,
  MBR_ENTRY_SIZE = 16,
  MBR_ENTRY_COUNT = 4,
  MBR_END_MARK_OFFSET = 510,
};

// True when the sector (at least 512 bytes) ends in the 0x55 0xAA mark of an
// MBR, an EBR or a boot sector.
inline bool has_end_mark(const unsigned char *sector) {
  return sector[MBR_END_MARK_OFFSET] == 0x55 && sector[MBR_END_MARK_OFFSET + 1] == 0xAA;
}

// Fields of a 16-byte partition entry.
enum {
  ENTRY_BOOT_FLAG = 0,
  ENTRY_START_HEAD = 1,
  ENTRY_START_SECTOR = 2,
  ENTRY_START_CYLINDER = 3,
  ENTRY_TYPE = 4,
  ENTRY_END_HEAD = 5,
  ENTRY_END_SECTOR = 6,
  ENTRY_END_CYLINDER = 7,
  ENTRY_START_LBA = 8,
  ENTRY_SECTOR_COUNT = 12,
};

struct mbr_type_row {
  unsigned int type;
  const char *name;
};
// Names of the type bytes, ended by a row with a null name.
extern const mbr_type_row mbr_type_name[];

// Scheme operations.
partition_node *read_table_i386(disk_handle *disk, int verbose);

// How far a read of the disk's own MBR and extended chain went.
struct i386_table_read {
  bool mbr_unreadable = false;  // the first sector could not be read (a read error)
  bool ebr_unreadable = false;  // an EBR the chain leads to could not be read (a read error)
  // The MBR holds a table, and its chain, when it has one, was read to its
  // end: every EBR read and marked, every link one that can be followed.
  bool whole = false;
};
// read_table_i386, telling in `state` how far the table could be read.
partition_node *read_table_i386_state(disk_handle *disk, int verbose, i386_table_read *state);
int get_geometry_from_i386mbr(const unsigned char *sector, int verbose, chs_geometry *geom);
int check_part_i386(disk_handle *disk, int verbose, partition_rec *partition);
void status_prev_i386(const disk_handle *disk, partition_rec *partition);
void status_next_i386(const disk_handle *disk, partition_rec *partition);
int test_structure_i386(const partition_node *list);
unsigned int get_type_i386(const partition_rec *partition);
int set_type_i386(partition_rec *partition, unsigned int code);
const char *type_name_i386(const partition_rec *partition);
int type_is_known_i386(const partition_rec *partition);
partition_node *init_part_order_i386(const disk_handle *disk, partition_node *list);

// Fills `partition` from one 16-byte entry whose start sector counts from
// byte `base`; sets error_code from the CHS/LBA checks and runs the
// partition's check_part. Returns 0.
int i386_entry_to_partition(disk_handle *disk, u64 base, partition_rec *partition, const unsigned char *entry,
                            int status, int order, int verbose);
const char *errmsg_i386_entry2partition(unsigned int code);
int is_extended_type(unsigned int type);
// 0 when the partition starts where no EBR can sit on the track before it.
int can_be_logical(const disk_handle *disk, const partition_rec *partition);
void test_MBR_data(const partition_node *list);
// Follows the extended chain of the list's extended partition and adds the
// logical partitions and the links to the list. A link that cannot be what
// it says (outside the extended partition or the disk, back to an EBR read
// already, or to the first sector of a logical partition) makes no row and
// is not followed; another link of the same EBR still leads on.
partition_node *test_logical(disk_handle *disk, partition_node *list, int verbose);
// Takes the logical partition of an EBR found at the partition's
// part_offset (`buffer` holds its 512 bytes); 0 when taken, else 1.
int recover_i386_logical(disk_handle *disk, const unsigned char *buffer, partition_rec *partition);
// Logs one entry at LVL_INFO: type name, CHS bounds, start and size.
void log_i386_entry(const unsigned char *entry);

// Writing. Each writer first builds every sector it will write and refuses
// the whole table, writing nothing, when a start or size does not fit an
// entry's 32 bits, when a primary or extended partition's order is above 4,
// or when an EBR would land on a partition's last sector or, for an extended
// partition starting in sector 0, on the MBR. An old MBR or EBR
// that cannot be read is built from zeros (the MBR with the built-in boot
// program): what it held is lost already. Results: 0 done, else the number
// of failed or refused parts.
// write_table_i386 writes the MBR, then the EBRs, through table_plan_write:
// a sector that cannot be written is met before anything changes, the
// write stops at the first piece that fails, and `report` (may be null)
// says what was read, written and failed; with `read_only` and a report,
// the sectors that would be written are read to find those that cannot be.
int write_table_i386(disk_handle *disk, const partition_node *list, int read_only, int verbose,
                     table_write_report *report = nullptr);
// The pieces write_table_i386 writes, added to `plan`, the MBR's as part
// `mbr_part`; 0, or the refusals as write_table_i386 counts them.
int plan_table_i386(disk_handle *disk, const partition_node *list, int read_only, int verbose, u32 mbr_part,
                    table_plan *plan);
// Encodes one entry whose start sector counts from byte `base`; 0, or 1 when
// the start lies before `base` or a sector number does not fit 32 bits (the
// entry then holds 0xFFFFFFFF there).
int partition_to_i386_entry(const disk_handle *disk, u64 base, const partition_rec *partition, unsigned char *entry);
int write_boot_code_i386(disk_handle *disk);
int erase_table_i386(disk_handle *disk);
void init_structure_i386(const disk_handle *disk, partition_node *list, int verbose);
// Where a sector of the disk's own table cannot be read (the MBR, or an EBR
// its chain leads to), what was lost with it is no evidence: the found
// partitions take the statuses the readable sectors show. A partition the
// MBR lists keeps its status, boot flag and type; one an EBR names (as the
// chain reads it, or as the partition search met it, `ebr_offset`), or one
// inside the MBR's extended partition, is logical, with the EBR's type; any
// other is primary, and none is bootable. When those statuses make no
// valid table, init_structure_i386 chooses them, but no boot flag stays
// that the MBR does not show. 0 when every sector of the table was read
// (nothing is changed: the caller chooses as init_structure_i386 does);
// else 1.
int init_structure_unreadable_i386(disk_handle *disk, partition_node *list);
// The built-in boot program for bytes 0 to 439 of the MBR.
enum { MBR_BOOT_CODE_SIZE = 440 };
extern const unsigned char mbr_boot_code[MBR_BOOT_CODE_SIZE];
