// The Humax scheme: a four-entry table in the first sector whose 32-bit
// words are stored byte-reversed. Read-only; no file-system test per type.
#pragma once

#include "engine/common/types.h"

partition_node *read_table_humax(disk_handle *disk, int verbose);
int write_table_humax(disk_handle *disk, const partition_node *list, int read_only, int verbose,
                      table_write_report *report = nullptr);
partition_node *init_part_order_humax(const disk_handle *disk, partition_node *list);
int test_structure_humax(const partition_node *list);
unsigned int get_type_humax(const partition_rec *partition);
const char *type_name_humax(const partition_rec *partition);
