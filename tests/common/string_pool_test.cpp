// The shared text pool: texts stay put and readable, interned texts are kept
// once, and a pool emptied for reuse holds one block, not its old texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/common/string_pool.h"

namespace {

TEST(StringPool, ResetKeepsOneBlockAndStartsAfresh) {
  string_pool *pool = string_pool_new();
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    std::vector<std::pair<const char *, std::string>> kept;
    // Enough short texts to fill several blocks, and one long text with a
    // block of its own.
    for (int i = 0; i < 40000; i++) {
      const std::string text = "/folder_" + std::to_string(i % 97) + "/file_" + std::to_string(i) + ".txt";
      kept.emplace_back(string_pool_add(pool, text.data(), text.size()), text);
    }
    const std::string long_text(200000, 'x');
    kept.emplace_back(string_pool_add(pool, long_text.data(), long_text.size()), long_text);
    const char *folder = string_pool_intern(pool, "/folder_1/", 10);
    EXPECT_EQ(string_pool_intern(pool, "/folder_1/", 10), folder);
    for (const auto &[at, text] : kept)
      ASSERT_EQ(std::string(at), text);
    EXPECT_GT(string_pool_bytes(pool), 1000000u);

    string_pool_reset(pool);
    EXPECT_LT(string_pool_bytes(pool), 300000u) << "one block kept for reuse, the rest given back";
    const char *again = string_pool_intern(pool, "/folder_1/", 10);
    EXPECT_STREQ(again, "/folder_1/");
    EXPECT_EQ(string_pool_intern(pool, "/folder_1/", 10), again);
    string_pool_reset(pool);
  }
  string_pool_free(pool);
}

}  // namespace
