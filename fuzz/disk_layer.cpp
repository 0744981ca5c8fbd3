// Fuzz target for the disk layer: the input is a sequence of operations
// (reads, read_fast, writes, read cache, read redirections, injected device
// faults) on a memory disk, checked against a model of the disk's bytes and
// of the sectors that faults may make unreadable: every other sector must
// read whole after any fault, and after each planned fault and at the end
// every sector of the disk is read on its own.
// Covers: engine/disk/cache.cpp engine/disk/redirect.cpp engine/disk/disk.cpp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/disk/cache.h"
#include "engine/disk/redirect.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/disk_doubles.cpp"

namespace {

struct model_redir {
  u64 org;
  u32 size;
  u64 new_offset;
  const std::vector<u8> *memory;
};

// A byte range [start, end).
struct span {
  u64 start, end;
  bool holds(u64 p) const { return p >= start && p < end; }
};

struct model {
  std::vector<u8> device;
  u32 ss = 512;
  std::vector<model_redir> redirs;
  std::vector<std::unique_ptr<std::vector<u8>>> blocks;
  bool cached = false;
  // The whole sectors of the read and write faults planned now, and those of
  // every read fault planned while the cache was there: the cache may go on
  // answering them as unreadable once the fault is gone. A read of any other
  // sector must deliver it.
  std::vector<span> read_faults, write_faults, remembered;

  static bool in(const std::vector<span> &spans, u64 p) {
    for (const span &s : spans)
      if (s.holds(p))
        return true;
    return false;
  }
  bool suspect(u64 p) const { return in(read_faults, p) || (cached && in(remembered, p)); }

  span sectors_of(u64 offset, u64 length) const {
    const u64 end = offset + length;
    return {offset / ss * ss, (end + ss - 1) / ss * ss};
  }
  void plan_read_fault(u64 offset, u64 length) {
    read_faults.push_back(sectors_of(offset, length));
    if (cached)
      remembered.push_back(read_faults.back());
  }
  void add_cache() {
    cached = true;
    remembered.insert(remembered.end(), read_faults.begin(), read_faults.end());
  }

  // Where byte `p` of the top disk comes from: a device offset, or null
  // `device_byte` when a redirection serves it from memory (into `value`).
  bool map(u64 p, u64 *device_byte, u8 *value) const {
    const model_redir *hit = nullptr;
    for (const model_redir &r : redirs)
      if (p >= r.org && p - r.org < r.size)
        hit = &r;
    if (hit != nullptr && hit->memory != nullptr) {
      *value = (*hit->memory)[p - hit->org];
      return false;
    }
    *device_byte = hit != nullptr ? hit->new_offset + (p - hit->org) : p;
    return true;
  }

  // Expected bytes of a read and how many of them can be read at all.
  u32 expect(u64 offset, u32 count, std::vector<u8> &out) const {
    out.assign(count, 0);
    for (u32 i = 0; i < count; i++) {
      u64 p = 0;
      if (!map(offset + i, &p, &out[i]))
        continue;
      if (p >= device.size())
        return i;
      out[i] = device[p];
    }
    return count;
  }

  // How a read of [offset, offset + count) may go wrong: `clean` when no
  // byte of it lies in a suspect sector (it must then go as without
  // faults), and the bytes before the first suspect sector or the disk's
  // end, which a cached disk must deliver whatever follows.
  void reach(u64 offset, u32 count, bool *clean, u32 *prefix) const {
    *clean = true;
    *prefix = count;
    bool ended = false;
    for (u32 i = 0; i < count; i++) {
      u64 p = 0;
      u8 ignored;
      if (!map(offset + i, &p, &ignored))
        continue;
      if (!ended && (p >= device.size() || suspect(p))) {
        ended = true;
        *prefix = i;
      }
      if (suspect(p)) {
        *clean = false;
        return;
      }
    }
  }

  // Whether a write of [offset, offset + count) may fail: it touches a
  // write fault, or a sector its read-modify-write must read.
  bool write_at_risk(u64 offset, u32 count) const {
    const span whole = sectors_of(offset, count);
    for (u64 p = whole.start; p < whole.end; p += ss)
      if (in(write_faults, p) || suspect(p))
        return true;
    return false;
  }

  bool add_refused(u64 org, u32 size) const {
    for (const model_redir &r : redirs)
      if (r.org + r.size > org && (r.org <= org || r.org - org < size))
        return true;
    return false;
  }
};

bool same_bytes(const void *a, const void *b, size_t n) {
  return n == 0 || memcmp(a, b, n) == 0;
}

void check_read(const model &m, const std::vector<u8> &got, int r, u64 offset, u32 count) {
  std::vector<u8> expected;
  const u32 readable = m.expect(offset, count, expected);
  bool clean;
  u32 prefix;
  m.reach(offset, count, &clean, &prefix);
  FUZZ_CHECK(r <= static_cast<int>(readable));
  if (clean)
    FUZZ_CHECK(r == static_cast<int>(readable));
  else if (m.cached && prefix > 0)
    FUZZ_CHECK(r >= static_cast<int>(prefix));
  const u32 good = r > 0 ? static_cast<u32>(r) : 0;
  FUZZ_CHECK(same_bytes(got.data(), expected.data(), good));
  for (u32 i = good; i < count; i++)
    FUZZ_CHECK(got[i] == 0);
}

// Reads every sector of the disk on its own: each one that no fault
// touches must come whole, whatever failed before.
void check_every_sector(const model &m, disk_handle *top, u64 disk_bytes) {
  std::vector<u8> sector(m.ss);
  for (u64 offset = 0; offset < disk_bytes; offset += m.ss) {
    const int r = top->pread(top, sector.data(), m.ss, offset);
    check_read(m, sector, r, offset, m.ss);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input in(data, size);
  const u32 setup = in.byte();
  const u32 ss = (setup & 1) ? 4096 : 512;
  const int mode = DISK_RW | ((setup & 2) ? DISK_NEED_ALIGN : 0);
  const u64 disk_bytes = static_cast<u64>(1 + in.byte() % 64) * ss;

  model m;
  m.ss = ss;
  m.device = pattern_bytes(setup, disk_bytes);
  disk_handle *mem = mem_disk_new(m.device, ss, mode);
  disk_handle *top = mem;
  std::vector<u8> buffer;

  for (int ops = 0; ops < 256 && !in.empty(); ops++) {
    const u32 op = in.byte() % 10;
    const u64 offset = in.u32v() % (disk_bytes + 2 * ss);
    const u32 count = in.u32v() % 140000;
    const u32 skew = in.byte() % 8;
    buffer.assign(count + 8, 0x77);
    u8 *at = buffer.data() + skew;
    switch (op) {
      case 0: {  // pread
        const int r = top->pread(top, at, count, offset);
        check_read(m, std::vector<u8>(at, at + count), r, offset, count);
        break;
      }
      case 1: {  // read_fast
        const u8 *p = static_cast<const u8 *>(top->read_fast(top, at, count, offset));
        std::vector<u8> expected;
        const u32 readable = m.expect(offset, count, expected);
        bool clean;
        u32 prefix;
        m.reach(offset, count, &clean, &prefix);
        if (p != nullptr) {
          FUZZ_CHECK(readable == count);
          FUZZ_CHECK(same_bytes(p, expected.data(), count));
        } else {
          FUZZ_CHECK(!clean || readable < count);
        }
        break;
      }
      case 2: {  // pwrite
        const std::vector<u8> bytes = pattern_bytes(offset * 31 + count, count);
        if (count != 0)
          memcpy(at, bytes.data(), count);
        const int r = top->pwrite(top, at, count, offset);
        FUZZ_CHECK(r <= static_cast<int>(count));
        if (!m.write_at_risk(offset, count) && offset + count <= disk_bytes)
          FUZZ_CHECK(r == static_cast<int>(count));
        if (r > 0)
          memcpy(m.device.data() + offset, bytes.data(), static_cast<u32>(r));
        const u64 lo = offset > ss ? offset - ss : 0;
        const u64 hi = offset + count + ss < disk_bytes ? offset + count + ss : disk_bytes;
        if (lo < hi)
          FUZZ_CHECK(mem_disk_peek(mem, lo, hi - lo) ==
                std::vector<u8>(m.device.begin() + static_cast<long>(lo), m.device.begin() + static_cast<long>(hi)));
        break;
      }
      case 3:  // read cache
        if (!m.cached && m.redirs.empty()) {
          static const int flags[] = {DISK_CACHE_8K, DISK_CACHE_32K, 0};
          top = disk_cache_wrap(top, flags[count % 3]);
          m.add_cache();
        }
        break;
      case 4: {  // add a redirection
        const u32 length = 1 + count % 9000;
        const bool from_memory = skew & 1;
        const std::vector<u8> *block = nullptr;
        if (from_memory) {
          m.blocks.push_back(std::make_unique<std::vector<u8>>(pattern_bytes(count * 7 + 3, length)));
          block = m.blocks.back().get();
        }
        const u64 new_offset = (static_cast<u64>(count) * 13) % (disk_bytes + ss);
        const bool refused = m.add_refused(offset, length);
        const int r = io_redir_add_redir(top, offset, length, new_offset, block ? block->data() : nullptr);
        FUZZ_CHECK(r == (refused ? 1 : 0));
        if (r == 0)
          m.redirs.push_back({offset, length, new_offset, block});
        break;
      }
      case 5: {  // remove a redirection
        u64 org = offset;
        if (!m.redirs.empty() && (skew & 1))
          org = m.redirs[count % m.redirs.size()].org;
        size_t found = m.redirs.size();
        for (size_t i = 0; i < m.redirs.size(); i++)
          if (m.redirs[i].org == org)
            found = i;
        const int r = io_redir_del_redir(top, org);
        FUZZ_CHECK(r == (found < m.redirs.size() ? 0 : 1));
        if (r == 0)
          m.redirs.erase(m.redirs.begin() + static_cast<long>(found));
        if (m.redirs.empty())
          FUZZ_CHECK(top->pread != redir_pread);
        break;
      }
      case 6: {  // a bad place on the device
        fault_plan &faults = disk_double_faults(mem);
        const u64 length = 1 + count % 4096;
        switch (skew % 4) {
          case 0: faults.fail_reads(offset, length); break;
          case 1: faults.shorten_reads(offset, length); break;
          case 2: faults.fail_writes(offset, length); break;
          default: faults.shorten_writes(offset, length); break;
        }
        if (skew % 4 < 2)
          m.plan_read_fault(offset, length);
        else
          m.write_faults.push_back(m.sectors_of(offset, length));
        check_every_sector(m, top, disk_bytes);
        break;
      }
      case 7:
        disk_double_faults(mem).clear();
        m.read_faults.clear();
        m.write_faults.clear();
        break;
      case 8:
        FUZZ_CHECK(top->flush(top) == 0);
        break;
      default:
        FUZZ_CHECK(top->description(top) != nullptr);
        FUZZ_CHECK(top->short_description(top) != nullptr);
        break;
    }
  }
  check_every_sector(m, top, disk_bytes);
  FUZZ_CHECK(disk_double_io(mem).refused_calls == 0);
  disk_double_free(top);
  return 0;
}
