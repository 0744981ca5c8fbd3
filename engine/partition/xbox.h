// The XBox scheme: the console disk's fixed layout of five partitions,
// found by the signature of its first 2 KiB. Read-only.
#pragma once

#include "engine/common/types.h"

partition_node *read_table_xbox(disk_handle *disk, int verbose);
int write_table_xbox(disk_handle *disk, const partition_node *list, int read_only, int verbose,
                     table_write_report *report = nullptr);
partition_node *init_order_xbox(const disk_handle *disk, partition_node *list);
int check_part_xbox(disk_handle *disk, int verbose, partition_rec *partition);
unsigned int get_type_xbox(const partition_rec *partition);
int set_type_xbox(partition_rec *partition, unsigned int code);
const char *type_name_xbox(const partition_rec *partition);
int type_is_known_xbox(const partition_rec *partition);
