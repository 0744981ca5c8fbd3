// The Apple partition-map scheme: reading the map entries that follow the
// driver descriptor block, the file-system test per type and type names.
// Read-only.
#pragma once

#include "engine/common/types.h"

struct mac_type_row {
  unsigned int type;
  const char *name;
};
// Names of the type codes, ended by a row with a null name.
extern const mac_type_row mac_type_name[];

partition_node *read_part_mac(disk_handle *disk, int verbose);
int write_table_mac(disk_handle *disk, const partition_node *list, int read_only, int verbose,
                    table_write_report *report = nullptr);
partition_node *init_order_mac(const disk_handle *disk, partition_node *list);
int check_part_mac(disk_handle *disk, int verbose, partition_rec *partition);
unsigned int get_type_mac(const partition_rec *partition);
int set_type_mac(partition_rec *partition, unsigned int code);
const char *type_name_mac(const partition_rec *partition);
int type_is_known_mac(const partition_rec *partition);
