// The partition-scheme table, scheme detection, the display unit, the
// operations of the single-level schemes, and the file-system checks keyed
// by a type code with their common failure path.
#include "engine/partition/scheme.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "engine/common/partition_list.h"
#include "engine/common/support.h"

const scheme_desc *const scheme_table[] = {
    &scheme_none, &scheme_i386, &scheme_sun, &scheme_mac, &scheme_gpt, &scheme_xbox, &scheme_humax, nullptr,
};

namespace {

// Order in which detection tries the schemes after None: a GPT disk is
// taken as GPT before its protective MBR is read as an Intel table.
const scheme_desc *const detection_order[] = {
    &scheme_xbox, &scheme_gpt, &scheme_humax, &scheme_i386, &scheme_sun, &scheme_mac,
};

bool holds_protective_entry(const partition_node *list) {
  for (const partition_node *node = list; node != nullptr; node = node->next)
    if (node->part->mbr_type == 0xEE)
      return true;
  return false;
}

// The row of `plan` that lists `type`, or null.
const fs_check_row *fs_check_row_for(const fs_check_plan &plan, u32 type) {
  for (size_t i = 0; i < plan.row_count; i++)
    for (u32 listed : plan.rows[i].types) {
      if (listed == 0)
        break;
      if (listed == type)
        return &plan.rows[i];
    }
  return nullptr;
}

}  // namespace

void scheme_autodetect(disk_handle *disk) {
  const scheme_desc *previous = disk->scheme;
  const int previous_mask = log_set_mask(0);
  partition_node *list = nullptr;
  disk->scheme = &scheme_none;
  list = scheme_none.read_table(disk, 0);
  if (list != nullptr && list->part->upart_type == UP_UNK) {
    part_list_free(list);
    list = nullptr;
  }
  for (const scheme_desc *scheme : detection_order) {
    if (list != nullptr)
      break;
    if (scheme->read_table == nullptr)
      continue;
    disk->scheme = scheme;
    list = scheme->read_table(disk, 0);
  }
  if (list == nullptr)
    disk->scheme = previous;
  else if (disk->scheme == &scheme_i386 && holds_protective_entry(list))
    // A protective MBR whose GUID partition tables were both lost: the disk
    // is still a GPT disk, and its partitions are searched and written so.
    disk->scheme = &scheme_gpt;
  part_list_free(list);
  log_set_mask(previous_mask);
  log_message(LVL_INFO, "Partition table type (auto): %s\n",
              disk->scheme != nullptr && disk->scheme->name != nullptr ? disk->scheme->name : "");
}

bool scheme_writes_table(const scheme_desc *scheme) {
  return scheme != nullptr && scheme->writes_table != 0 && scheme->write_table != nullptr;
}

void set_disk_unit(disk_handle *disk) {
  if (disk == nullptr)
    return;
  const scheme_desc *scheme = disk->scheme;
  if (scheme == &scheme_mac || scheme == &scheme_gpt || scheme == &scheme_humax ||
      (disk->geom.heads_per_cylinder == 1 && disk->geom.sectors_per_head == 1))
    disk->unit = UNIT_SECTOR;
  else
    disk->unit = UNIT_CHS;
}

void single_level_status_toggle(const disk_handle *, partition_rec *partition) {
  partition->status = partition->status == STATUS_DELETED ? STATUS_PRIM : STATUS_DELETED;
}

int single_level_test_structure(const partition_node *list) {
  partition_node *undeleted = part_list_copy_undeleted(list);
  const int overlaps = part_list_overlaps(undeleted);
  part_list_free_nodes(undeleted);
  return overlaps;
}

void single_level_init_structure(const disk_handle *disk, partition_node *list, int) {
  for (partition_node *node = list; node != nullptr; node = node->next)
    node->to_be_removed = 0;
  for (partition_node *a = list; a != nullptr; a = a->next) {
    const partition_rec *pa = a->part;
    // A partition of size 0 ends before it starts and overlaps nothing.
    if (pa->part_size == 0)
      continue;
    const u64 last = pa->part_offset + pa->part_size - 1;
    for (partition_node *b = a->next; b != nullptr; b = b->next) {
      if (last >= b->part->part_offset) {
        a->to_be_removed = 1;
        b->to_be_removed = 1;
      }
    }
  }
  partition_node *kept = nullptr;
  for (partition_node *node = list; node != nullptr; node = node->next) {
    if (node->to_be_removed)
      continue;
    int already;
    kept = part_list_insert_sorted(kept, node->part, 0, &already);
  }
  for (partition_node *node = kept; node != nullptr; node = node->next)
    node->part->status = STATUS_PRIM;
  if (disk->scheme != nullptr && disk->scheme->test_structure != nullptr && disk->scheme->test_structure(kept) != 0) {
    for (partition_node *node = kept; node != nullptr; node = node->next)
      node->part->status = STATUS_DELETED;
  }
  part_list_free_nodes(kept);
}

int check_part_failed(const disk_handle *disk, const partition_rec *partition, int result) {
  screen_part_line(3, disk, partition);
  return result;
}

int check_part_by_type(disk_handle *disk, int verbose, partition_rec *partition, u32 type, const fs_check_plan &plan) {
  const fs_check_row *row = fs_check_row_for(plan, type);
  if (row == nullptr) {
    if (verbose > 0)
      log_message(plan.no_test_level, "%s %u type %02X: no test\n", plan.name, partition->order, type);
    return 0;
  }
  const int result = fs_check_first(row->tests, std::size(row->tests), disk, partition, verbose);
  if (result == 0)
    return 0;
  if (row->failure_line != nullptr)
    screen_printf("%s", row->failure_line);
  log_message(LVL_ERROR, "%s failed for partition type %02X\n", plan.name, type);
  return check_part_failed(disk, partition, result);
}
