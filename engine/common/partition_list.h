// Geometry arithmetic, partition records, partition and disk lists, and the
// names of the file-system kinds.
#pragma once

#include "engine/common/types.h"

const char *fs_kind_name(unsigned int code);

u32 chs_to_sector(const disk_handle *disk, u32 cylinder, u32 head, u32 sector);
u64 chs_to_offset(const disk_handle *disk, const chs_position *chs);
u32 offset_sector(const disk_handle *disk, u64 offset);
u32 offset_head(const disk_handle *disk, u64 offset);
u64 offset_cylinder(const disk_handle *disk, u64 offset);
void offset_to_chs(const disk_handle *disk, u64 offset, chs_position *chs);

partition_rec *partition_new(const scheme_desc *scheme);
void partition_reset(partition_rec *partition, const scheme_desc *scheme);
void partition_copy(partition_rec *dst, const partition_rec *src);
void guid_copy(u8 *dst, const u8 *src);

partition_node *part_node_new(partition_rec *partition);
partition_node *part_list_insert_sorted(partition_node *list, partition_rec *partition,
                                        int by_boot_offset, int *already);
// Inserts `partition` as part_list_insert_sorted does (by offset); when the
// list already holds the same partition, `partition` is freed instead.
partition_node *part_list_insert_or_free(partition_node *list, partition_rec *partition);
partition_node *part_list_sort(partition_node *list);
partition_node *part_list_copy_undeleted(const partition_node *list);
void part_list_free(partition_node *list);
void part_list_free_nodes(partition_node *list);
int part_list_overlaps(const partition_node *list);

disk_node *disk_list_insert(disk_node *list, disk_handle *disk);
int disk_list_free(disk_node *list);

unsigned int get_geometry_from_list_part(const disk_handle *disk, const partition_node *list, int verbose);
unsigned int get_geometry_from_list_part_aux(const disk_handle *disk, const partition_node *list, int verbose);
