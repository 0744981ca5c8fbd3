// The result list of a deep scan.
#include "carver/results.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/common/string_pool.h"
#include "engine/common/support.h"

namespace {

// unformat_file::name_form values.
enum : u8 {
  NAME_NONE = 0,   // no name
  NAME_MADE = 1,   // text is the folder base; the name is made from the parts
  NAME_WHOLE = 2,  // text is the whole name
};

// The texts of every list's names, shared while any node is alive: the
// pool goes with the last node, so that a new scan starts with none.
std::mutex pool_lock;
string_pool *name_pool = nullptr;
size_t live_nodes = 0;

string_pool *pool_take() {
  std::lock_guard<std::mutex> hold(pool_lock);
  if (name_pool == nullptr)
    name_pool = string_pool_new();
  live_nodes++;
  return name_pool;
}

void pool_release(size_t nodes) {
  std::lock_guard<std::mutex> hold(pool_lock);
  live_nodes -= nodes < live_nodes ? nodes : live_nodes;
  if (live_nodes == 0) {
    string_pool_free(name_pool);
    name_pool = nullptr;
  }
}

// Reads the decimal number of `digits` digits at `text`; false when it
// does not fit 32 bits.
bool read_number(const char *text, size_t digits, u32 *value) {
  u64 number = 0;
  for (size_t i = 0; i < digits; i++) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    number = number * 10 + static_cast<u64>(text[i] - '0');
    if (number > 0xFFFFFFFFu)
      return false;
  }
  *value = static_cast<u32>(number);
  return digits > 0;
}

// Writes the name of a made node into `out` (cut to `size`); its length.
size_t made_name(const unformat_file *node, char *out, size_t size) {
  int length;
  if (node->extension != nullptr)
    length = snprintf(out, size, "%s.%u/%c%07u.%s", node->text, node->folder, node->letter, node->sector,
                      node->extension);
  else
    length = snprintf(out, size, "%s.%u/%c%07u", node->text, node->folder, node->letter, node->sector);
  return length < 0 ? 0 : static_cast<size_t>(length);
}

// Keeps `name` in `node`: as its parts when it is of the carver's form and
// made again from them byte for byte, else whole in the pool.
void keep_name(unformat_file *node, string_pool *pool, const char *name) {
  const size_t length = strlen(name);
  node->name_form = NAME_WHOLE;
  node->extension = nullptr;
  const char *slash = strrchr(name, '/');
  const char *dot = slash != nullptr ? static_cast<const char *>(memrchr(name, '.', static_cast<size_t>(slash - name)))
                                     : nullptr;
  if (dot != nullptr && dot > name && slash[1] != '\0' && read_number(dot + 1, slash - dot - 1, &node->folder)) {
    const char *digits = slash + 2;
    const char *extension = strchr(digits, '.');
    const size_t count = extension != nullptr ? static_cast<size_t>(extension - digits) : strlen(digits);
    if (count >= 7 && read_number(digits, count, &node->sector) &&
        (extension == nullptr || extension[1] != '\0')) {
      node->letter = slash[1];
      node->text = string_pool_intern(pool, name, static_cast<size_t>(dot - name));
      if (extension != nullptr)
        node->extension = string_pool_intern(pool, extension + 1, strlen(extension + 1));
      node->name_form = NAME_MADE;
      // Leading zeros beyond seven digits or before a folder number: such
      // a name is not made again the same, so it is kept whole.
      char made[2 * sizeof(file_recovery::name)];
      if (length >= sizeof(made) || made_name(node, made, sizeof(made)) != length || memcmp(made, name, length) != 0)
        node->name_form = NAME_WHOLE;
    }
  }
  if (node->name_form == NAME_WHOLE) {
    node->extension = nullptr;
    node->text = string_pool_add(pool, name, length);
  }
}

// The last node appended, so that a long scan does not walk its whole
// result list for every file it keeps.
const unformat_file *append_head = nullptr;
unformat_file *append_tail = nullptr;

}  // namespace

unformat_file *unformat_list_new(void) {
  return static_cast<unformat_file *>(alloc_or_die(sizeof(unformat_file)));
}

unformat_file *new_unformat_file(const file_recovery *rec, bool runs_in_list) {
  auto *node = static_cast<unformat_file *>(alloc_or_die(sizeof(unformat_file)));
  node->file_size = rec->file_size;
  node->time = rec->time;
  u32 count = 0;
  const list_link *head = &rec->location.list;
  for (const list_link *link = head->next; link != head; link = link->next)
    count++;
  const list_link *link = head->next;
  if (runs_in_list && count > 0) {
    const file_run *run = file_run_of(const_cast<list_link *>(link));
    node->first = {run->start, run->end, run->data};
    link = link->next;
    count--;
  } else {
    node->first = {rec->location.start, rec->location.end, rec->location.data};
  }
  if (count > 0) {
    node->more = static_cast<carved_run *>(alloc_or_die(count * sizeof(carved_run)));
    for (u32 i = 0; i < count; i++, link = link->next) {
      const file_run *run = file_run_of(const_cast<list_link *>(link));
      node->more[i] = {run->start, run->end, run->data};
    }
    node->more_count = count;
  }
  const size_t name_length = strnlen(rec->name, sizeof(rec->name));
  if (name_length > 0) {
    char name[sizeof(rec->name) + 1];
    memcpy(name, rec->name, name_length);
    name[name_length] = '\0';
    keep_name(node, pool_take(), name);
  }
  return node;
}

std::string unformat_file_name(const unformat_file *node) {
  std::string name(unformat_file_name(node, nullptr, 0), '\0');
  unformat_file_name(node, name.data(), name.size() + 1);
  return name;
}

size_t unformat_file_name(const unformat_file *node, char *out, size_t size) {
  if (node->name_form == NAME_MADE)
    return made_name(node, out, size);
  const char *text = node->name_form == NAME_WHOLE ? node->text : "";
  const size_t length = strlen(text);
  if (size > 0) {
    const size_t copied = length < size ? length : size - 1;
    memcpy(out, text, copied);
    out[copied] = '\0';
  }
  return length;
}

void unformat_file_set_name(unformat_file *node, const char *name) {
  if (node->name_form == NAME_NONE) {
    if (name[0] == '\0')
      return;
    pool_take();
  }
  std::lock_guard<std::mutex> hold(pool_lock);
  keep_name(node, name_pool, name);
}

void unformat_list_strip_prefix(unformat_file *head, const char *prefix) {
  const size_t length = strlen(prefix);
  if (head == nullptr || length == 0)
    return;
  for (unformat_file *node = head->next; node != nullptr; node = node->next) {
    const std::string name = unformat_file_name(node);
    if (name.compare(0, length, prefix) == 0)
      unformat_file_set_name(node, name.c_str() + length);
  }
}

void list_append_tail(unformat_file *head, unformat_file *node) {
  unformat_file *last = head;
  if (append_head == head && append_tail != nullptr && append_tail->next == nullptr)
    last = append_tail;
  while (last->next != nullptr)
    last = last->next;
  last->next = node;
  node->prev = last;
  node->next = nullptr;
  append_head = head;
  append_tail = node;
}

int unformat_list_count(const unformat_file *head) {
  int count = 0;
  if (head == nullptr)
    return 0;
  for (const unformat_file *node = head->next; node != nullptr; node = node->next)
    count++;
  return count;
}

int unformat_list_count_selected(const unformat_file *head) {
  int count = 0;
  if (head == nullptr)
    return 0;
  for (const unformat_file *node = head->next; node != nullptr; node = node->next)
    if (unformat_file_selected(node))
      count++;
  return count;
}

void unformat_file_free(unformat_file *node) {
  if (node == nullptr)
    return;
  const bool named = node->name_form != NAME_NONE;
  free(node->more);
  free(node);
  if (named)
    pool_release(1);
}

int unformat_list_free(unformat_file *head) {
  if (head == nullptr)
    return 0;
  size_t named = 0;
  unformat_file *node = head->next;
  while (node != nullptr) {
    unformat_file *next = node->next;
    named += node->name_form != NAME_NONE;
    free(node->more);
    free(node);
    node = next;
  }
  free(head);
  pool_release(named);
  append_head = nullptr;
  append_tail = nullptr;
  return 0;
}
