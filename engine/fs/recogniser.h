// Pieces shared by the file-system recognisers: the Linux type marking, the
// partition-type GUIDs they give, the marker line with the CHS position of a
// candidate, checked arithmetic, the bounded read of a check and the
// sectors-per-cluster rule of the FAT and NTFS boot sectors.
#pragma once

#include "engine/common/types.h"
#include "engine/fs/type_guid.h"

// "Linux Data" 0FC63DAF-8483-4772-8E79-3D69D8477DE4, the type Linux
// partitioning tools give a partition holding a Linux file system.
inline constexpr u8 GUID_LINUX_DATA[16] = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                           0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};
// "Linux Swap" 0657FD6D-A4AB-43C4-84E5-0933C84B4F4F
inline constexpr u8 GUID_LINUX_SWAP[16] = {0x6D, 0xFD, 0x57, 0x06, 0xAB, 0xA4, 0xC4, 0x43,
                                           0x84, 0xE5, 0x09, 0x33, 0xC8, 0x4B, 0x4F, 0x4F};
// "Linux LVM" E6D6D379-F507-44C2-A23C-238F2A3DF928
inline constexpr u8 GUID_LINUX_LVM[16] = {0x79, 0xD3, 0xD6, 0xE6, 0x07, 0xF5, 0xC2, 0x44,
                                          0xA2, 0x3C, 0x23, 0x8F, 0x2A, 0x3D, 0xF9, 0x28};
// "Linux Raid" A19D880F-05FC-4D3B-A006-743F0F84911E
inline constexpr u8 GUID_LINUX_RAID[16] = {0x0F, 0x88, 0x9D, 0xA1, 0xFC, 0x05, 0x3B, 0x4D,
                                           0xA0, 0x06, 0x74, 0x3F, 0x0F, 0x84, 0x91, 0x1E};
// "Mac HFS" 48465300-0000-11AA-AA11-00306543ECAC
inline constexpr u8 GUID_MAC_HFS[16] = {0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11,
                                        0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};
// "Solaris /" 6A85CF4D-1DD2-11B2-99A6-080020736631
inline constexpr u8 GUID_SOLARIS_ROOT[16] = {0x4D, 0xCF, 0x85, 0x6A, 0xD2, 0x1D, 0xB2, 0x11,
                                             0x99, 0xA6, 0x08, 0x00, 0x20, 0x73, 0x66, 0x31};
// "Solaris /usr" 6A898CC3-1DD2-11B2-99A6-080020736631
inline constexpr u8 GUID_SOLARIS_USR[16] = {0xC3, 0x8C, 0x89, 0x6A, 0xD2, 0x1D, 0xB2, 0x11,
                                            0x99, 0xA6, 0x08, 0x00, 0x20, 0x73, 0x66, 0x31};
// "Solaris /var" 6A8EF2E9-1DD2-11B2-99A6-080020736631
inline constexpr u8 GUID_SOLARIS_VAR[16] = {0xE9, 0xF2, 0x8E, 0x6A, 0xD2, 0x1D, 0xB2, 0x11,
                                            0x99, 0xA6, 0x08, 0x00, 0x20, 0x73, 0x66, 0x31};
// "Solaris /home" 6A90BA39-1DD2-11B2-99A6-080020736631
inline constexpr u8 GUID_SOLARIS_HOME[16] = {0x39, 0xBA, 0x90, 0x6A, 0xD2, 0x1D, 0xB2, 0x11,
                                             0x99, 0xA6, 0x08, 0x00, 0x20, 0x73, 0x66, 0x31};

// mbr_type, mac_type and sun_type 0x83 and the "Linux Data" type GUID.
void set_linux_marking(partition_rec *partition);

// Logs at LVL_INFO `format` with the cylinder, head and sector of
// part_offset (three %u). Nothing without a disk, a partition or a geometry.
void log_marker(const disk_handle *disk, const partition_rec *partition, const char *format);

// A size in the disk's sectors for the log; 512-byte units without a disk.
unsigned long size_in_sectors(const disk_handle *disk, u64 size);

// a * b into *out; false (and *out untouched) when it does not fit 64 bits.
bool mul_u64(u64 a, u64 b, u64 *out);
// a + b into *out; false (and *out untouched) when it does not fit 64 bits.
bool add_u64(u64 a, u64 b, u64 *out);

// A sectors-per-cluster value a FAT or NTFS boot sector can hold: a power of
// two from 1 to 128.
bool is_cluster_sectors(u64 value);

// `count` bytes at part_offset + `offset` read with partition_read_at into a
// buffer from alloc_or_die (freed by the caller with free()); null when the
// request is refused or fewer bytes came back.
u8 *read_part_block(disk_handle *disk, const partition_rec *partition, u64 offset, u32 count);

// The check of a listed partition: reads `count` bytes at part_offset +
// `offset` and hands them to `accept` (which tests them and, accepting, fills
// the texts). 0 when accepted; 1 on a short read or a refusal.
int check_block(disk_handle *disk, partition_rec *partition, u64 offset, u32 count, int verbose,
                int (*accept)(disk_handle *disk, const u8 *block, partition_rec *partition, int verbose));

// The NUL-terminated text of a fixed field of `n` bytes copied into a text of
// at most 79 characters and its terminator.
void copy_name_field(char *dst80, const u8 *src, unsigned int n);
