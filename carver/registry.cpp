// The header-check registry: signatures registered by the enabled kinds,
// sorted, then filed into an index keyed by block offset and the byte found
// there, and looked up at every block start.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "carver/carver.h"
#include "engine/common/support.h"

list_link sig_check_list = {&sig_check_list, &sig_check_list};
list_link sig_index = {&sig_index, &sig_index};

static sig_check *sig_of(list_link *link) { return list_entry(link, sig_check, list); }
static sig_index_block *block_of(list_link *link) { return list_entry(link, sig_index_block, list); }

void list_insert_sorted(list_link *item, list_link *head,
                        int (*compare)(const list_link *a, const list_link *b)) {
  list_link *pos = head->next;
  while (pos != head && compare(item, pos) >= 0) pos = pos->next;
  list_add_tail(item, pos);
}

int sig_check_compare(const sig_check *a, const sig_check *b) {
  if (a->length == 0 && b->length != 0) return -1;
  if (a->length != 0 && b->length == 0) return 1;
  if (a->offset != b->offset) return a->offset < b->offset ? -1 : 1;
  const u32 common = a->length < b->length ? a->length : b->length;
  if (common > 0) {
    const int by_bytes = memcmp(a->bytes, b->bytes, common);
    if (by_bytes != 0) return by_bytes;
  }
  if (a->length == b->length) return 0;
  return a->length > b->length ? -1 : 1;
}

static const sig_check *const_sig_of(const list_link *link) {
  return reinterpret_cast<const sig_check *>(reinterpret_cast<const char *>(link) - offsetof(sig_check, list));
}

static int sig_link_compare(const list_link *a, const list_link *b) {
  return sig_check_compare(const_sig_of(a), const_sig_of(b));
}

void sig_check_register(u32 offset, const u8 *bytes, u32 length, header_check_fn header_check,
                        kind_stats *stats) {
  sig_check *sig = static_cast<sig_check *>(alloc_or_die(sizeof(sig_check)));
  sig->bytes = bytes;
  sig->length = length;
  sig->offset = offset;
  sig->header_check = header_check;
  sig->stats = stats;
  list_insert_sorted(&sig->list, &sig_check_list, sig_link_compare);
}

static void mark_filled(sig_index_block *block, u8 byte) { block->filled[byte >> 6] |= 1ULL << (byte & 63); }

static bool bucket_filled(const sig_index_block *block, u8 byte) {
  return (block->filled[byte >> 6] >> (byte & 63) & 1) != 0;
}

static sig_index_block *new_index_block(u32 offset, sig_check *sig) {
  sig_index_block *block = static_cast<sig_index_block *>(alloc_or_die(sizeof(sig_index_block)));
  block->offset = offset;
  for (list_link &bucket : block->buckets) list_init(&bucket);
  const u8 byte = sig->length > 0 ? sig->bytes[0] : 0;
  list_add_tail(&sig->list, &block->buckets[byte]);
  mark_filled(block, byte);
  return block;
}

static void sig_index_insert(sig_check *sig) {
  for (list_link *pos = sig_index.next; pos != &sig_index; pos = pos->next) {
    sig_index_block *block = block_of(pos);
    // A signature without bytes has no byte to be filed under: it always
    // gets a block of its own.
    if (sig->length == 0) continue;
    if (block->offset >= sig->offset && block->offset - sig->offset < sig->length) {
      const u8 byte = sig->bytes[block->offset - sig->offset];
      list_insert_sorted(&sig->list, &block->buckets[byte], sig_link_compare);
      mark_filled(block, byte);
      return;
    }
    if (block->offset > sig->offset) {
      list_add_tail(&new_index_block(sig->offset, sig)->list, pos);
      return;
    }
  }
  list_add_tail(&new_index_block(sig->offset, sig)->list, &sig_index);
}

namespace {
// The index's first level laid out flat for the look-up, which runs at every
// block and, between the points of a grid, at every sector: a byte per
// possible value says whether its bucket holds any signature.
struct index_level {
  u32 offset;
  const sig_index_block *block;
  u8 filled[256];
};
std::vector<index_level> index_levels;
// Whether the levels' offsets ascend, so that the first past the readable
// window ends the look-up (a signature without bytes gets a level of its
// own at the end, whatever its offset).
bool levels_ascend = true;

void index_levels_make() {
  index_levels.clear();
  levels_ascend = true;
  for (list_link *pos = sig_index.next; pos != &sig_index; pos = pos->next) {
    const sig_index_block *block = block_of(pos);
    if (!index_levels.empty() && block->offset < index_levels.back().offset) levels_ascend = false;
    index_level &level = index_levels.emplace_back();
    level.offset = block->offset;
    level.block = block;
    for (u32 byte = 0; byte < 256; byte++) level.filled[byte] = bucket_filled(block, static_cast<u8>(byte)) ? 1 : 0;
  }
}
}  // namespace

u32 sig_index_build(void) {
  u32 moved = 0;
  // From the tail, so that the signatures arrive in descending order.
  while (!list_is_empty(&sig_check_list)) {
    sig_check *sig = sig_of(sig_check_list.prev);
    list_unlink(&sig->list);
    sig_index_insert(sig);
    moved++;
  }
  index_levels_make();
  return moved;
}

kind_stats *kind_stats_build(file_kind_entry *list) {
  u32 enabled = 0;
  for (const file_kind_entry *e = list; e->kind != nullptr; e++)
    if (e->enable != 0) enabled++;
  kind_stats *stats = static_cast<kind_stats *>(alloc_or_die((enabled + 1) * sizeof(kind_stats)));
  kind_stats *next = stats;
  for (const file_kind_entry *e = list; e->kind != nullptr; e++) {
    if (e->enable == 0) continue;
    next->kind = e->kind;
    if (e->kind->register_checks != nullptr) e->kind->register_checks(next);
    next++;
  }
  next->kind = nullptr;
  log_message(LVL_INFO, "%u first-level signatures enabled\n", sig_index_build());
  return stats;
}

kind_stats *sig_index_lookup(const u8 *block, u32 buffer_size, u32 safe_only,
                             const file_recovery *current, file_recovery *found) {
  for (const index_level &level : index_levels) {
    // Signatures placed beyond the readable window cannot match here.
    if (level.offset >= buffer_size) {
      if (levels_ascend) break;
      continue;
    }
    const u8 byte = block[level.offset];
    if (level.filled[byte] == 0) continue;
    const list_link *bucket = &level.block->buckets[byte];
    for (list_link *s = bucket->next; s != bucket; s = s->next) {
      const sig_check *sig = sig_of(s);
      if (sig->length != 0) {
        if (sig->offset > buffer_size || sig->length > buffer_size - sig->offset) continue;
        // Most signatures differ from the block in their last byte already:
        // that byte costs less than a call.
        const u8 *at = block + sig->offset;
        if (at[sig->length - 1] != sig->bytes[sig->length - 1]) continue;
        if (sig->length > 1 && memcmp(at, sig->bytes, sig->length - 1) != 0) continue;
      }
      if (sig->header_check(block, buffer_size, safe_only, current, found) != 0) return sig->stats;
    }
  }
  return nullptr;
}

void sig_index_prefetch(const u8 *block, u32 buffer_size) {
  for (list_link *pos = sig_index.next; pos != &sig_index; pos = pos->next) {
    const u32 offset = block_of(pos)->offset;
    if (offset < buffer_size) __builtin_prefetch(block + offset);
  }
}

static void free_signatures(list_link *head) {
  while (!list_is_empty(head)) {
    list_link *s = head->next;
    list_unlink(s);
    free(sig_of(s));
  }
}

void sig_index_free(void) {
  index_levels.clear();
  while (!list_is_empty(&sig_index)) {
    sig_index_block *block = block_of(sig_index.next);
    list_unlink(&block->list);
    for (list_link &bucket : block->buckets) free_signatures(&bucket);
    free(block);
  }
  free_signatures(&sig_check_list);
}
