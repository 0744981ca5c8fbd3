// Windows of zeros for the header look-up.
#include "carver/zero_windows.h"

#include <cstring>

#include "carver/carver.h"

namespace {

// Position of the first byte in [from, size) of `bytes` that is not zero,
// or `size`.
u32 first_other(const u8 *bytes, u32 from, u32 size) {
  // Free space is mostly zeros: whole pages of them are compared with a page
  // of zeros, which the C library does with the widest loads the processor
  // has.
  static const u8 zero_page[4096] = {};
  u32 i = from;
  while (i <= size && size - i >= sizeof zero_page && memcmp(bytes + i, zero_page, sizeof zero_page) == 0)
    i += sizeof zero_page;
  for (; i < size && (i & 7) != 0; i++)
    if (bytes[i] != 0)
      return i;
  for (; i + 32 <= size; i += 32) {
    u64 w[4];
    memcpy(w, bytes + i, sizeof(w));
    if ((w[0] | w[1] | w[2] | w[3]) != 0)
      break;
  }
  for (; i < size; i++)
    if (bytes[i] != 0)
      return i;
  return size;
}

// Whether the disk bytes [offset, offset + size), at `bytes`, are zeros;
// each byte is looked at once while the windows move on.
bool window_is_zero(zero_windows *z, const u8 *bytes, u64 offset, u32 size) {
  const u64 end = offset + size;
  if (z->other >= offset && z->other < end)
    return false;
  if (z->zero_start <= offset && end <= z->zero_end)
    return true;
  u64 from = offset;
  if (z->zero_start <= offset && offset <= z->zero_end)
    from = z->zero_end;
  else
    z->zero_start = offset;
  const u32 at = first_other(bytes, static_cast<u32>(from - offset), size);
  z->zero_end = offset + at;
  if (at < size) {
    z->other = offset + at;
    return false;
  }
  return true;
}

}  // namespace

bool zero_windows_skip(zero_windows *z, const u8 *block, u64 offset, u32 size, const file_recovery *current) {
  // A file in progress takes part in the look-up; zeros past the end of
  // the disk's offsets are not worth a special case.
  z->window_zero = current->stats == nullptr && !z->found_some && offset <= ~0ULL - size &&
                   window_is_zero(z, block, offset, size);
  return z->window_zero && z->found_nothing;
}

void zero_windows_looked(zero_windows *z, const kind_stats *found) {
  if (!z->window_zero)
    return;
  if (found == nullptr)
    z->found_nothing = true;
  else
    z->found_some = true;
}
