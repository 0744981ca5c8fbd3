// The header-check registry: signatures registered by the enabled kinds,
// sorted, then filed into an index keyed by block offset and the byte found
// there, and looked up at every block start.
#include <cstdlib>
#include <algorithm>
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
// The index laid out flat for the look-up, which runs at every block and,
// between the points of a grid, at every sector. A level per index block:
// a byte per possible value saying whether its bucket holds signatures,
// and where they lie in one array of signatures, in the bucket's order.
// Each signature keeps its first bytes (up to eight) as one word, compared
// at once.
struct flat_sig {
  u32 offset;
  u32 length;
  u64 head;  // the signature's first min(length, 8) bytes, as read from a block
  u64 mask;  // which bits of the word read from the block `head` covers
  const sig_check *sig;
};
struct index_level {
  u32 offset;
  u8 filled[256];
  u32 first[257];  // the bucket of byte b: flat_sigs[first[b]] .. flat_sigs[first[b + 1]]
};
std::vector<index_level> index_levels;
std::vector<flat_sig> flat_sigs;
// Whether the levels' offsets ascend, so that the first past the readable
// window ends the look-up (a signature without bytes gets a level of its
// own at the end, whatever its offset).
bool levels_ascend = true;
// A window at least this long holds every level's byte and every
// signature's bytes, and eight bytes from each signature's offset: its
// look-up need not check a bound.
u64 window_holds_all = 0;
// The levels' offsets, one per line of the processor's cache, for the
// prefetch ahead of a look-up.
std::vector<u32> prefetch_offsets;

u64 read_word(const u8 *at) {
  u64 word;
  memcpy(&word, at, sizeof word);
  return word;
}

void index_levels_make() {
  index_levels.clear();
  flat_sigs.clear();
  levels_ascend = true;
  window_holds_all = 0;
  for (list_link *pos = sig_index.next; pos != &sig_index; pos = pos->next) {
    const sig_index_block *block = block_of(pos);
    if (!index_levels.empty() && block->offset < index_levels.back().offset) levels_ascend = false;
    index_level &level = index_levels.emplace_back();
    level.offset = block->offset;
    window_holds_all = std::max<u64>(window_holds_all, u64{block->offset} + 1);
    for (u32 byte = 0; byte < 256; byte++) {
      level.filled[byte] = bucket_filled(block, static_cast<u8>(byte)) ? 1 : 0;
      level.first[byte] = static_cast<u32>(flat_sigs.size());
      const list_link *bucket = &block->buckets[byte];
      for (const list_link *s = bucket->next; s != bucket; s = s->next) {
        const sig_check *sig = const_sig_of(s);
        flat_sig &flat = flat_sigs.emplace_back();
        flat.offset = sig->offset;
        flat.length = sig->length;
        flat.sig = sig;
        u8 head[8] = {};
        u8 mask[8] = {};
        for (u32 i = 0; i < sig->length && i < 8; i++) {
          head[i] = sig->bytes[i];
          mask[i] = 0xFF;
        }
        flat.head = read_word(head);
        flat.mask = read_word(mask);
        window_holds_all = std::max<u64>(window_holds_all, u64{sig->offset} + std::max<u32>(sig->length, 8));
      }
    }
    level.first[256] = static_cast<u32>(flat_sigs.size());
  }
  prefetch_offsets.clear();
  for (const index_level &level : index_levels) {
    const bool line_met = std::any_of(prefetch_offsets.begin(), prefetch_offsets.end(),
                                      [&level](u32 offset) { return offset / 64 == level.offset / 64; });
    if (!line_met) prefetch_offsets.push_back(level.offset);
  }
}

// Whether the block holds the signature's bytes; `bounded` when the window
// may end before them.
template <bool bounded>
bool sig_bytes_match(const flat_sig &flat, const u8 *block, u32 buffer_size) {
  const u8 *at = block + flat.offset;
  if (bounded) {
    if (flat.length == 0) return true;
    if (flat.offset > buffer_size || flat.length > buffer_size - flat.offset) return false;
    // Too near the window's end for a word: byte by byte.
    if (buffer_size - flat.offset < 8) return memcmp(at, flat.sig->bytes, flat.length) == 0;
  }
  // A signature without bytes has an empty mask: it matches.
  if (((read_word(at) ^ flat.head) & flat.mask) != 0) return false;
  return flat.length <= 8 || memcmp(at + 8, flat.sig->bytes + 8, flat.length - 8) == 0;
}

template <bool bounded>
kind_stats *lookup_levels(const u8 *block, u32 buffer_size, u32 safe_only, const file_recovery *current,
                          file_recovery *found) {
  for (const index_level &level : index_levels) {
    // Signatures placed beyond the readable window cannot match here.
    if (bounded && level.offset >= buffer_size) {
      if (levels_ascend) break;
      continue;
    }
    const u8 byte = block[level.offset];
    if (level.filled[byte] == 0) continue;
    const flat_sig *end = flat_sigs.data() + level.first[byte + 1];
    for (const flat_sig *flat = flat_sigs.data() + level.first[byte]; flat != end; flat++) {
      if (!sig_bytes_match<bounded>(*flat, block, buffer_size)) continue;
      const sig_check *sig = flat->sig;
      if (sig->header_check(block, buffer_size, safe_only, current, found) != 0) return sig->stats;
    }
  }
  return nullptr;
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
  if (buffer_size >= window_holds_all) return lookup_levels<false>(block, buffer_size, safe_only, current, found);
  return lookup_levels<true>(block, buffer_size, safe_only, current, found);
}

void sig_index_prefetch(const u8 *block, u32 buffer_size) {
  for (const u32 offset : prefetch_offsets)
    if (offset < buffer_size) __builtin_prefetch(block + offset);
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
  flat_sigs.clear();
  prefetch_offsets.clear();
  window_holds_all = 0;
  while (!list_is_empty(&sig_index)) {
    sig_index_block *block = block_of(sig_index.next);
    list_unlink(&block->list);
    for (list_link &bucket : block->buckets) free_signatures(&bucket);
    free(block);
  }
  free_signatures(&sig_check_list);
}
