// Texts kept once for long-lived result lists.
#include "engine/common/string_pool.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/common/support.h"

namespace {
// Most texts are short paths; a block holds thousands of them.
constexpr size_t POOL_BLOCK = 256 * 1024;
}  // namespace

struct string_pool {
  std::mutex lock;
  std::vector<char *> blocks;
  size_t used = POOL_BLOCK;  // bytes taken in the last block
  size_t bytes = 0;
  char *current = nullptr;  // the block short texts go to
  char *spare = nullptr;    // a block kept by string_pool_reset for reuse
  std::unordered_set<std::string_view> interned;
};

string_pool *string_pool_new(void) { return new string_pool; }

void string_pool_free(string_pool *pool) {
  if (pool == nullptr)
    return;
  for (char *block : pool->blocks)
    free(block);
  free(pool->spare);
  delete pool;
}

namespace {

const char *pool_copy(string_pool *pool, const char *text, size_t length) {
  char *at;
  if (length >= POOL_BLOCK / 4) {
    // A long text gets a block of its own, kept before the current one so
    // that the current block's free room stays in use.
    at = static_cast<char *>(alloc_or_die(length + 1));
    pool->blocks.insert(pool->blocks.end() - (pool->blocks.empty() ? 0 : 1), at);
    pool->bytes += length + 1;
  } else {
    if (length + 1 > POOL_BLOCK - pool->used) {
      if (pool->spare != nullptr) {
        pool->current = pool->spare;
        pool->spare = nullptr;
      } else {
        pool->current = static_cast<char *>(alloc_or_die(POOL_BLOCK));
        pool->bytes += POOL_BLOCK;
      }
      pool->blocks.push_back(pool->current);
      pool->used = 0;
    }
    at = pool->blocks.back() + pool->used;
    pool->used += length + 1;
  }
  if (length > 0)
    memcpy(at, text, length);
  at[length] = '\0';
  return at;
}

}  // namespace

void string_pool_reset(string_pool *pool) {
  std::lock_guard<std::mutex> hold(pool->lock);
  for (char *block : pool->blocks) {
    if (block == pool->current && pool->spare == nullptr)
      pool->spare = block;
    else
      free(block);
  }
  pool->blocks.clear();
  pool->current = nullptr;
  pool->used = POOL_BLOCK;
  pool->bytes = pool->spare != nullptr ? POOL_BLOCK : 0;
  pool->interned.clear();
}

const char *string_pool_add(string_pool *pool, const char *text, size_t length) {
  std::lock_guard<std::mutex> hold(pool->lock);
  return pool_copy(pool, text, length);
}

const char *string_pool_intern(string_pool *pool, const char *text, size_t length) {
  std::lock_guard<std::mutex> hold(pool->lock);
  const auto found = pool->interned.find(std::string_view(text, length));
  if (found != pool->interned.end())
    return found->data();
  const char *copy = pool_copy(pool, text, length);
  pool->interned.insert(std::string_view(copy, length));
  return copy;
}

size_t string_pool_bytes(const string_pool *pool) {
  if (pool == nullptr)
    return 0;
  std::lock_guard<std::mutex> hold(const_cast<string_pool *>(pool)->lock);
  return pool->bytes + pool->blocks.capacity() * sizeof(char *) +
         pool->interned.size() * (sizeof(std::string_view) + 2 * sizeof(void *));
}
