// Texts kept once for result lists that live as long as a session: each
// text is copied into large blocks that never move, so that a result keeps
// a pointer instead of a name buffer of its own. Texts met again and again
// (a scan's folder base, extensions) can be interned: one copy for all.
#pragma once

#include <cstddef>

struct string_pool;

string_pool *string_pool_new(void);
// Frees the pool and every text in it; null is allowed.
void string_pool_free(string_pool *pool);
// Drops every text of the pool but keeps one block for the texts to come,
// so that a list emptied and filled again, folder after folder, does not
// return its memory to the system and ask for it again each time.
void string_pool_reset(string_pool *pool);
// A copy of the `length` bytes at `text`, ended by a NUL, that stays where
// it is until the pool is freed. Safe to call from several threads.
const char *string_pool_add(string_pool *pool, const char *text, size_t length);
// The same, but a text already interned in the pool is returned again.
const char *string_pool_intern(string_pool *pool, const char *text, size_t length);
// Bytes the pool holds, its blocks and its index together.
size_t string_pool_bytes(const string_pool *pool);
