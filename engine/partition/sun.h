// The Sun disk-label scheme: reading the eight slices of the label in the
// first sector, the file-system test per tag, tag names and the entry
// numbering that puts the whole-disk slice back in place 2. Read-only.
#pragma once

#include "engine/common/types.h"

struct sun_type_row {
  unsigned int type;
  const char *name;
};
// Names of the slice tags, ended by a row with a null name.
extern const sun_type_row sun_type_name[];

partition_node *read_table_sun(disk_handle *disk, int verbose);
int write_table_sun(disk_handle *disk, const partition_node *list, int read_only, int verbose,
                    table_write_report *report = nullptr);
partition_node *init_part_order_sun(const disk_handle *disk, partition_node *list);
int get_geometry_from_sunmbr(const unsigned char *sector, int verbose, chs_geometry *geom);
int check_part_sun(disk_handle *disk, int verbose, partition_rec *partition);
unsigned int get_type_sun(const partition_rec *partition);
int set_type_sun(partition_rec *partition, unsigned int code);
const char *type_name_sun(const partition_rec *partition);
int type_is_known_sun(const partition_rec *partition);
