// Signature ordering, index building and look-up, checked against a table of
// cases and against a naive matcher that compares every signature with every
// block.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "carver/carver.h"
#include "engine/common/support.h"
#include "registry_helpers.h"

using registry_test::RegistryGuard;

namespace {

constexpr int kMaxSigs = 64;

// Which numbered header checks ran, in order, and which of them accept.
std::vector<int> g_calls;
std::array<bool, kMaxSigs> g_accepts;

template <int N>
int numbered_check(const u8 *, u32, u32, const file_recovery *, file_recovery *found) {
  g_calls.push_back(N);
  if (!g_accepts[N]) return 0;
  file_recovery_reset(found);
  found->extension = "hit";
  return 1;
}

template <int... N>
constexpr std::array<header_check_fn, sizeof...(N)> make_checks(std::integer_sequence<int, N...>) {
  return {numbered_check<N>...};
}
const std::array<header_check_fn, kMaxSigs> kChecks = make_checks(std::make_integer_sequence<int, kMaxSigs>{});

struct Sig {
  u32 offset;
  std::vector<u8> bytes;
};

// Registers signature i with check i and stats[i].
struct Registered {
  std::vector<Sig> sigs;
  std::vector<kind_stats> stats;
  explicit Registered(const std::vector<Sig> &list) : sigs(list), stats(list.size()) {
    for (size_t i = 0; i < sigs.size(); i++)
      sig_check_register(sigs[i].offset, sigs[i].bytes.data(), static_cast<u32>(sigs[i].bytes.size()),
                         kChecks[i], &stats[i]);
  }
};

std::vector<int> lookup_calls(const u8 *block, u32 size, kind_stats **result) {
  g_calls.clear();
  file_recovery current, found;
  file_recovery_reset(&current);
  kind_stats *stats = sig_index_lookup(block, size, 0, &current, &found);
  if (result != nullptr) *result = stats;
  return g_calls;
}

sig_check make_sig(u32 offset, const char *bytes, u32 length) {
  sig_check sig = {};
  sig.offset = offset;
  sig.bytes = reinterpret_cast<const u8 *>(bytes);
  sig.length = length;
  return sig;
}

int sign(int v) { return (v > 0) - (v < 0); }

TEST(RegistrySignatureOrder, CompareTable) {
  struct Case {
    sig_check a, b;
    int expected;
  } cases[] = {
      {make_sig(5, "", 0), make_sig(0, "a", 1), -1},     // no bytes goes first
      {make_sig(0, "a", 1), make_sig(5, "", 0), 1},
      {make_sig(3, "", 0), make_sig(1, "", 0), 1},       // both without bytes: by offset
      {make_sig(0, "zz", 2), make_sig(4, "aa", 2), -1},  // lower offset first
      {make_sig(2, "ab", 2), make_sig(2, "ac", 2), -1},  // then by bytes
      {make_sig(2, "\xff", 1), make_sig(2, "\x01", 1), 1},
      {make_sig(0, "abc", 3), make_sig(0, "ab", 2), -1},  // common prefix: longer first
      {make_sig(0, "ab", 2), make_sig(0, "abc", 3), 1},
      {make_sig(7, "same", 4), make_sig(7, "same", 4), 0},
  };
  for (const Case &c : cases) EXPECT_EQ(sign(sig_check_compare(&c.a, &c.b)), c.expected);
}

TEST(RegistrySignatureOrder, OneBlockWhenALaterOffsetLiesInsideALongerSignature) {
  RegistryGuard guard;
  g_accepts.fill(false);
  Registered reg({{2, {'X'}}, {0, {'a', 'b', 'X', 'd'}}});
  EXPECT_EQ(sig_index_build(), 2u);
  EXPECT_TRUE(list_is_empty(&sig_check_list));
  ASSERT_FALSE(list_is_empty(&sig_index));
  ASSERT_EQ(sig_index.next->next, &sig_index) << "a single index block";
  sig_index_block *block = list_entry(sig_index.next, sig_index_block, list);
  EXPECT_EQ(block->offset, 2u);
  int in_bucket = 0;
  for (list_link *s = block->buckets['X'].next; s != &block->buckets['X']; s = s->next) in_bucket++;
  EXPECT_EQ(in_bucket, 2);
  const u8 data[8] = {'a', 'b', 'X', 'd'};
  EXPECT_EQ(lookup_calls(data, sizeof(data), nullptr), (std::vector<int>{1, 0}));
}

TEST(RegistrySignatureOrder, SameBytesOfTwoKindsTryTheLaterOneFirst) {
  RegistryGuard guard;
  g_accepts.fill(true);
  Registered reg({{0, {'P', 'K'}}, {0, {'P', 'K'}}});
  sig_index_build();
  const u8 data[4] = {'P', 'K', 3, 4};
  kind_stats *result = nullptr;
  EXPECT_EQ(lookup_calls(data, sizeof(data), &result), (std::vector<int>{1}));
  EXPECT_EQ(result, &reg.stats[1]);
}

TEST(RegistrySignatureOrder, LongerSignatureWithCommonPrefixIsTriedFirst) {
  RegistryGuard guard;
  g_accepts.fill(false);
  Registered reg({{0, {'a'}}, {0, {'a', 'b', 'c'}}, {0, {'a', 'b'}}});
  sig_index_build();
  const u8 data[4] = {'a', 'b', 'c', 0};
  EXPECT_EQ(lookup_calls(data, sizeof(data), nullptr), (std::vector<int>{1, 2, 0}));
}

TEST(RegistrySignatureOrder, SignatureWithoutBytesIsReachedOnlyOverAZeroByte) {
  RegistryGuard guard;
  g_accepts.fill(false);
  Registered reg({{3, {}}, {0, {'a'}}});
  sig_index_build();
  const u8 zero_at_3[6] = {'a', 1, 1, 0, 1, 1};
  const u8 one_at_3[6] = {'a', 1, 1, 1, 1, 1};
  EXPECT_EQ(lookup_calls(zero_at_3, sizeof(zero_at_3), nullptr), (std::vector<int>{1, 0}));
  EXPECT_EQ(lookup_calls(one_at_3, sizeof(one_at_3), nullptr), (std::vector<int>{1}));
}

TEST(RegistrySignatureOrder, SignaturesBeyondTheWindowAreNotRead) {
  RegistryGuard guard;
  g_accepts.fill(true);
  Registered reg({{30, {'z'}}, {6, {'q', 'r', 's'}}});
  sig_index_build();
  // Exactly eight readable bytes: a read past them is caught by the sanitizer.
  std::vector<u8> *heap = new std::vector<u8>{'q', 'r', 's', 't', 'u', 'v', 'q', 'r'};
  EXPECT_TRUE(lookup_calls(heap->data(), 8, nullptr).empty());
  delete heap;
}

TEST(RegistrySignatureOrder, FreeEmptiesIndexAndWaitingSignatures) {
  RegistryGuard guard;
  Registered reg({{0, {'a'}}, {1, {'b'}}});
  sig_index_build();
  Registered waiting(std::vector<Sig>{{0, {'c'}}});
  sig_index_free();
  EXPECT_TRUE(list_is_empty(&sig_index));
  EXPECT_TRUE(list_is_empty(&sig_check_list));
}

// Random signatures over a three-letter alphabet, so that many share bytes,
// prefixes and offsets; random blocks over the same alphabet. The look-up
// compares up to eight bytes of a signature at once and the rest apart, and
// reads no bound where the window holds every signature: the shapes give
// short and long signatures, and windows that hold them all or end before
// some (each window a heap block of its own size, so that a read past it is
// caught by the sanitizer).
TEST(RegistrySignatureLookup, AgreesWithNaiveMatcher) {
  struct Shape {
    const char *name;
    u32 offsets;      // signatures start at 0 .. offsets - 1
    u32 max_length;   // 1 .. max_length bytes (one in eight has none)
    u32 block;        // bytes of each block
    bool cut_window;  // windows of 1 .. block bytes
  };
  const Shape shapes[] = {
      {"short_signatures", 6, 4, 16, false},
      {"longer_than_a_word", 12, 20, 64, false},
      {"windows_cut_short", 12, 20, 40, true},
  };
  std::mt19937 rng(20240611);
  for (const Shape &shape : shapes) {
    SCOPED_TRACE(shape.name);
    for (int round = 0; round < 40; round++) {
      RegistryGuard guard;
      std::vector<Sig> sigs;
      const int count = 1 + static_cast<int>(rng() % kMaxSigs);
      for (int i = 0; i < count; i++) {
        Sig s;
        s.offset = rng() % shape.offsets;
        const u32 length = rng() % 8 == 0 ? 0 : 1 + rng() % shape.max_length;
        for (u32 k = 0; k < length; k++) s.bytes.push_back(static_cast<u8>(rng() % 3));
        sigs.push_back(s);
      }
      Registered reg(sigs);
      ASSERT_EQ(sig_index_build(), static_cast<u32>(count));
      for (int b = 0; b < 60; b++) {
        const u32 window = shape.cut_window ? 1 + rng() % shape.block : shape.block;
        std::vector<u8> block(window);
        for (u8 &byte : block) byte = static_cast<u8>(rng() % 3);
        std::vector<int> expected;
        for (int i = 0; i < count; i++) {
          const Sig &s = sigs[i];
          const bool match = s.bytes.empty() ? s.offset < window && block[s.offset] == 0
                                             : s.offset + s.bytes.size() <= window &&
                                                   memcmp(block.data() + s.offset, s.bytes.data(), s.bytes.size()) == 0;
          if (match) expected.push_back(i);
        }
        // With every check refusing, each matching signature is tried exactly once.
        g_accepts.fill(false);
        kind_stats *result = nullptr;
        std::vector<int> order = lookup_calls(block.data(), window, &result);
        EXPECT_EQ(result, nullptr);
        std::vector<int> tried = order;
        std::sort(tried.begin(), tried.end());
        ASSERT_EQ(tried, expected) << "round " << round << " block " << b << " window " << window;
        // With some accepting, the first acceptor in that order wins and ends the search.
        int winner = -1;
        for (int i = 0; i < count; i++) g_accepts[i] = rng() % 3 == 0;
        for (int i : order)
          if (g_accepts[i]) {
            winner = i;
            break;
          }
        std::vector<int> calls = lookup_calls(block.data(), window, &result);
        if (winner < 0) {
          EXPECT_EQ(result, nullptr);
          EXPECT_EQ(calls, order);
        } else {
          EXPECT_EQ(result, &reg.stats[winner]);
          EXPECT_EQ(calls.back(), winner);
          EXPECT_TRUE(std::equal(calls.begin(), calls.end(), order.begin()));
        }
      }
    }
  }
}

// At one offset the naive order is the comparison order, later registration
// first among equals.
TEST(RegistrySignatureLookup, OrderAtOneOffsetFollowsTheComparison) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; round++) {
    RegistryGuard guard;
    std::vector<Sig> sigs;
    const int count = 2 + static_cast<int>(rng() % 30);
    for (int i = 0; i < count; i++) {
      Sig s{0, {}};
      const u32 length = 1 + rng() % 4;
      for (u32 k = 0; k < length; k++) s.bytes.push_back(static_cast<u8>(rng() % 2));
      sigs.push_back(s);
    }
    Registered reg(sigs);
    sig_index_build();
    g_accepts.fill(false);
    u8 block[8];
    for (u8 &byte : block) byte = static_cast<u8>(rng() % 2);
    std::vector<int> expected;
    for (int i = 0; i < count; i++)
      if (memcmp(block, sigs[i].bytes.data(), sigs[i].bytes.size()) == 0) expected.push_back(i);
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
      const sig_check sa = make_sig(0, reinterpret_cast<const char *>(sigs[a].bytes.data()),
                                    static_cast<u32>(sigs[a].bytes.size()));
      const sig_check sb = make_sig(0, reinterpret_cast<const char *>(sigs[b].bytes.data()),
                                    static_cast<u32>(sigs[b].bytes.size()));
      const int c = sig_check_compare(&sa, &sb);
      return c != 0 ? c < 0 : a > b;
    });
    EXPECT_EQ(lookup_calls(block, sizeof(block), nullptr), expected) << "round " << round;
  }
}

}  // namespace
