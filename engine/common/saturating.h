// Sums and products of sizes read from disk that stop at the largest value
// instead of wrapping: a damaged run list can state any length.
#pragma once

#include <cstdint>

#include "engine/common/types.h"

inline u64 saturated_add(u64 a, u64 b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

inline u64 saturated_mul(u64 a, u64 b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }
