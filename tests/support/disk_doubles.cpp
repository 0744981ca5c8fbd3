// Disk doubles for tests: the memory disk over a sparse byte store and the
// fault wrapper. Free of the test framework, so that fuzz targets can build
// this file in.
#include "disk_doubles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "engine/common/support.h"
#include "engine/disk/cache.h"
#include "engine/disk/disk.h"
#include "engine/disk/file_disk.h"
#include "engine/disk/redirect.h"
#include "engine/disk/wrapper.h"

namespace {

// Bytes of a disk in 64 KiB chunks; chunks never written read as zero.
class sparse_bytes {
 public:
  // Chunk size of the store. mem_disk_load also aligns its reads to it.
  static constexpr u64 CHUNK = 65536;

  explicit sparse_bytes(u64 size) : size_(size) {}
  u64 size() const { return size_; }

  // Copies the bytes of [offset, offset + count) that lie inside the disk;
  // returns how many that were.
  u64 read(u64 offset, u8 *dst, u64 count) const {
    // Bytes past the end of the disk are not touched. Each piece stops at a chunk boundary: offset
    // 65530 with count 10 reads 6 bytes from chunk 0, then 4 from chunk 1. A chunk that was never
    // stored reads as zeros.
    const u64 n = inside(offset, count);
    for (u64 done = 0; done < n;) {
      const u64 pos = offset + done;
      const u64 in_chunk = CHUNK - pos % CHUNK;
      const u64 piece = n - done < in_chunk ? n - done : in_chunk;
      auto it = chunks_.find(pos / CHUNK);
      if (it == chunks_.end())
        memset(dst + done, 0, piece);
      else
        memcpy(dst + done, it->second.data() + pos % CHUNK, piece);
      done += piece;
    }
    return n;
  }

  // A chunk is created zero-filled on its first write, so a partial write into it leaves its other
  // bytes at zero. Bytes past the end of the disk are dropped, and the count actually stored is
  // returned.
  u64 write(u64 offset, const u8 *src, u64 count) {
    const u64 n = inside(offset, count);
    for (u64 done = 0; done < n;) {
      const u64 pos = offset + done;
      const u64 in_chunk = CHUNK - pos % CHUNK;
      const u64 piece = n - done < in_chunk ? n - done : in_chunk;
      std::vector<u8> &chunk = chunks_[pos / CHUNK];
      if (chunk.empty())
        chunk.assign(CHUNK, 0);
      memcpy(chunk.data() + pos % CHUNK, src + done, piece);
      done += piece;
    }
    return n;
  }

  // Passes each stored chunk with its start offset. The last chunk is always CHUNK bytes and may
  // run past size(), so callers must trim it.
  template <typename F>
  void for_each_chunk(F f) const {
    for (const auto &[index, chunk] : chunks_)
      f(index * CHUNK, chunk);
  }

 private:
  // Clamps count to the disk. The test offset >= size_ comes first, so size_ - offset cannot wrap.
  u64 inside(u64 offset, u64 count) const {
    if (offset >= size_)
      return 0;
    return count < size_ - offset ? count : size_ - offset;
  }

  u64 size_;
  std::map<u64, std::vector<u8>> chunks_;
};

// Owned by its disk handle through private_data, and deleted in mem_close.
struct mem_state {
  explicit mem_state(u64 size) : bytes(size) {}
  sparse_bytes bytes;
  io_counters io;
  fault_plan faults;
};

// A write held by a fault wrapper with cached_writes until the flush.
struct held_write {
  u64 offset;
  std::vector<u8> bytes;
};

// The wrapper owns `inner`: fault_close closes it and frees it. `held` keeps writes in arrival
// order until fault_flush.
struct fault_state {
  disk_handle *inner;
  io_counters io;
  fault_plan faults;
  std::vector<held_write> held;
};

// Numbers unnamed memory disks memdisk0, memdisk1, …, across all disks of the process.
int mem_disk_count = 0;

mem_state *mem_of(disk_handle *disk) { return static_cast<mem_state *>(disk->private_data); }

fault_state *fault_of(disk_handle *disk) { return static_cast<fault_state *>(disk->private_data); }

// Allocated with alloc_or_die, so disk_double_free releases it with free.
char *text_copy(const char *text) {
  const size_t n = strlen(text) + 1;
  char *copy = static_cast<char *>(alloc_or_die(n));
  memcpy(copy, text, n);
  return copy;
}

// Overlap test written with differences only, so offset + count is never computed and cannot
// overflow. For example, a range of 24 bytes at 1000 touches a read at 1020 (20 < 24), and a range
// at 1100 does not touch 80 bytes at 1020 (80 is not < 80).
bool touches(const fault_range &range, u64 offset, u32 count) {
  if (count == 0 || range.length == 0)
    return false;
  if (range.start <= offset)
    return offset - range.start < range.length;
  return range.start - offset < count;
}

// A read under a fault plan: `transfer`(out, n) reads the first n bytes
// and returns its result; what was not transferred gets the filler.
template <typename F>
int planned_read(const fault_plan &faults, void *buffer, u32 count, u64 offset, F transfer) {
  // The hook sees every call, including those the plan refuses. Example: 4096 bytes whose plan
  // cuts 1024 bytes in transfers 1024 bytes, fills 3072 with the filler and returns 1024. A
  // refused call transfers nothing, fills the whole buffer and returns -1.
  if (faults.before_read)
    faults.before_read(offset, count);
  u8 *out = static_cast<u8 *>(buffer);
  const long long limit = fault_limit(faults.reads, offset, count);
  int r = -1;
  if (limit > 0)
    r = transfer(out, static_cast<u32>(limit));
  else if (limit == 0)
    r = 0;
  const u32 got = r > 0 ? static_cast<u32>(r) : 0;
  memset(out + got, faults.filler, count - got);
  // EIO is set only when the plan refused the call. A short or failed transfer keeps the errno it
  // left.
  if (limit < 0)
    errno = EIO;
  return r;
}

// A write under a fault plan: `transfer`(n) writes the first n bytes.
template <typename F>
int planned_write(const fault_plan &faults, const void *buffer, u32 count, u64 offset, F transfer) {
  // Refusal by the ranges comes first, then the write_fails hook, which sees the bytes. When the
  // hook fires, cut_prefix bytes (at most count) are still written and returned as a short write
  // with EIO set, or -1 when none were written. Otherwise the range limit may also shorten the
  // write, down to 0.
  const long long limit = fault_limit(faults.writes, offset, count);
  if (limit < 0) {
    errno = EIO;
    return -1;
  }
  if (faults.write_fails && faults.write_fails(offset, count, static_cast<const u8 *>(buffer))) {
    const u32 cut = faults.cut_prefix < count ? faults.cut_prefix : count;
    const int put = cut > 0 ? transfer(cut) : -1;
    errno = EIO;
    return put > 0 ? put : -1;
  }
  return limit > 0 ? transfer(static_cast<u32>(limit)) : 0;
}

/* Memory disk */

// The byte-exact device access: whole sectors only, like a raw device, and
// sector-aligned buffers when the disk was opened for unbuffered access.
bool device_accepts(disk_handle *disk, mem_state *mem, const void *buffer, u32 count, u64 offset) {
  // The offset and count must be whole sectors. With DISK_NEED_ALIGN, the buffer address must also
  // be sector-aligned. A refusal is counted and sets EINVAL.
  const u32 ss = disk->sector_size;
  bool ok = offset % ss == 0 && count % ss == 0;
  if ((disk->access_mode & DISK_NEED_ALIGN) && reinterpret_cast<uintptr_t>(buffer) % ss != 0)
    ok = false;
  if (!ok) {
    mem->io.count(&io_counters::refused_calls);
    errno = EINVAL;
  }
  return ok;
}

// Every call is logged, including ones device_accepts refuses.
int mem_byte_read(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  mem_state *mem = mem_of(disk);
  mem->io.log_read({offset, count});
  if (!device_accepts(disk, mem, buffer, count, offset))
    return -1;
  return planned_read(mem->faults, buffer, count, offset,
                      [&](u8 *out, u32 n) { return static_cast<int>(mem->bytes.read(offset, out, n)); });
}

int mem_byte_write(disk_handle *disk, const void *buffer, u32 count, u64 offset) {
  mem_state *mem = mem_of(disk);
  mem->io.log_write({offset, count});
  // write_used is set even for refused calls.
  disk->write_used = 1;
  if (!device_accepts(disk, mem, buffer, count, offset))
    return -1;
  return planned_write(mem->faults, buffer, count, offset, [&](u32 n) {
    return static_cast<int>(mem->bytes.write(offset, static_cast<const u8 *>(buffer), n));
  });
}

int mem_pread(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  mem_of(disk)->io.count(&io_counters::pread_calls);
  return aligned_pread(mem_byte_read, disk, buffer, count, offset);
}

// Returns the buffer only when every byte was read, and null otherwise.
const void *mem_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  mem_of(disk)->io.count(&io_counters::read_fast_calls);
  if (aligned_pread(mem_byte_read, disk, buffer, count, offset) == static_cast<int>(count))
    return buffer;
  return nullptr;
}

int mem_pwrite(disk_handle *disk, const void *buffer, u32 count, u64 offset) {
  mem_of(disk)->io.count(&io_counters::pwrite_calls);
  // aligned_pwrite is handed both the raw reader and the raw writer of the memory disk.
  return aligned_pwrite(mem_byte_read, mem_byte_write, disk, buffer, count, offset);
}

// Used when the disk is not opened with DISK_RW. The call is counted and marked as a write before
// image_disk_nopwrite handles it.
int mem_nopwrite(disk_handle *disk, const void *buffer, u32 count, u64 offset) {
  mem_of(disk)->io.count(&io_counters::pwrite_calls);
  disk->write_used = 1;
  return image_disk_nopwrite(disk, buffer, count, offset);
}

int mem_flush(disk_handle *disk) {
  mem_of(disk)->io.count(&io_counters::flush_calls);
  return 0;
}

// private_data is nulled after the state is deleted. The handle itself is freed by
// disk_double_free.
int mem_close(disk_handle *disk) {
  delete mem_of(disk);
  disk->private_data = nullptr;
  image_disk_free_bounces(disk);
  return 0;
}

// The disk takes ownership of `mem`. pwrite is chosen from DISK_RW, and sector size 0 means 512.
// The geometry of 255 heads and 63 sectors is set before disk_fix_geometry.
disk_handle *mem_disk_make(mem_state *mem, const char *path, u32 sector_size, int access_mode) {
  disk_handle *disk = static_cast<disk_handle *>(alloc_or_die(sizeof(disk_handle)));
  disk_reset(disk);
  if (path != nullptr) {
    disk->device_path = text_copy(path);
  } else {
    char name[32];
    snprintf(name, sizeof(name), "memdisk%d", mem_disk_count++);
    disk->device_path = text_copy(name);
  }
  disk->private_data = mem;
  disk->description = image_disk_description;
  disk->short_description = image_disk_short_description;
  disk->read_fast = mem_read_fast;
  disk->pread = mem_pread;
  disk->pwrite = (access_mode & DISK_RW) ? mem_pwrite : mem_nopwrite;
  disk->flush = mem_flush;
  disk->close = mem_close;
  disk->access_mode = access_mode;
  disk->sector_size = sector_size != 0 ? sector_size : 512;
  disk->geom.heads_per_cylinder = 255;
  disk->geom.sectors_per_head = 63;
  disk->real_size = mem->bytes.size();
  disk_fix_geometry(disk);
  return disk;
}

/* Fault wrapper */

int fault_read(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  // Reads through the plan from the inner disk, then lays held writes over what was delivered.
  // Example: a 4096-byte read at 4096 and a held write of 1000 bytes at 6000 copy held bytes 0 to
  // 999 to buffer offset 1904.
  fault_state *state = fault_of(disk);
  state->io.log_read({offset, count});
  const int r = planned_read(state->faults, buffer, count, offset,
                             [&](u8 *out, u32 n) { return state->inner->pread(state->inner, out, n, offset); });
  // The bytes delivered are those of the cache where it holds a write.
  const u64 delivered = r > 0 ? static_cast<u64>(r) : 0;
  for (const held_write &w : state->held) {
    const u64 from = w.offset > offset ? w.offset : offset;
    // The overlay stops at the delivered length, so bytes after a short read keep the filler.
    const u64 to = w.offset + w.bytes.size() < offset + delivered ? w.offset + w.bytes.size() : offset + delivered;
    if (from < to)
      memcpy(static_cast<u8 *>(buffer) + (from - offset), w.bytes.data() + (from - w.offset), to - from);
  }
  return r;
}

int fault_pread(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  fault_of(disk)->io.count(&io_counters::pread_calls);
  return fault_read(disk, buffer, count, offset);
}

const void *fault_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  fault_of(disk)->io.count(&io_counters::read_fast_calls);
  if (fault_read(disk, buffer, count, offset) == static_cast<int>(count))
    return buffer;
  return nullptr;
}

// The page of a cache that holds writes until the flush.
constexpr u64 CACHE_PAGE = 4096;

// Whether one write the cache holds covers the page at `page` whole.
bool page_held(const fault_state *state, u64 page) {
  // Only a single held write covering [page, page + 4096) counts, not several that together cover
  // it. CACHE_PAGE <= size is tested first so that size - CACHE_PAGE cannot wrap.
  for (const held_write &w : state->held)
    if (w.offset <= page && CACHE_PAGE <= w.bytes.size() && page - w.offset <= w.bytes.size() - CACHE_PAGE)
      return true;
  return false;
}

// With cached_writes, the write is only held, and its full count is returned. First, each partly
// covered end page that no held write covers whole is read through the plan, as a page cache fills
// a page. A failed read fails the write with EIO. Example: 100 bytes at 5000 read page 4096, while
// 8192 bytes at 4096 cover both pages and read nothing.
int fault_pwrite(disk_handle *disk, const void *buffer, u32 count, u64 offset) {
  fault_state *state = fault_of(disk);
  state->io.count(&io_counters::pwrite_calls);
  state->io.log_write({offset, count});
  disk->write_used = 1;
  if (state->faults.cached_writes && count > 0) {
    // The first and the last page, where the write may cover only part.
    for (const u64 page : {offset / CACHE_PAGE * CACHE_PAGE, (offset + count - 1) / CACHE_PAGE * CACHE_PAGE}) {
      if ((page >= offset && page + CACHE_PAGE <= offset + count) || page_held(state, page))
        continue;
      std::vector<u8> scratch(CACHE_PAGE);
      // Shortened at the end of the disk: with real_size 10000, page 8192 reads 1808 bytes. A page
      // at or past real_size is not read.
      const u32 n = page < disk->real_size && disk->real_size - page < CACHE_PAGE
                        ? static_cast<u32>(disk->real_size - page)
                        : static_cast<u32>(CACHE_PAGE);
      if (page < disk->real_size && planned_read(state->faults, scratch.data(), n, page, [&](u8 *out, u32 k) {
            return state->inner->pread(state->inner, out, k, page);
          }) != static_cast<int>(n)) {
        errno = EIO;
        return -1;
      }
    }
    const u8 *bytes = static_cast<const u8 *>(buffer);
    state->held.push_back({offset, std::vector<u8>(bytes, bytes + count)});
    return static_cast<int>(count);
  }
  // Without caching, or for an empty write, the call goes straight to the inner disk under the
  // plan.
  return planned_write(state->faults, buffer, count, offset,
                       [&](u32 n) { return state->inner->pwrite(state->inner, buffer, n, offset); });
}

// Writes the held writes to the inner disk in order. A failed one does not stop the others. All
// are dropped afterwards, failed ones too, and the inner flush runs only when none failed.
int fault_flush(disk_handle *disk) {
  fault_state *state = fault_of(disk);
  state->io.count(&io_counters::flush_calls);
  bool failed = false;
  for (const held_write &w : state->held) {
    const u32 count = static_cast<u32>(w.bytes.size());
    const int put = planned_write(state->faults, w.bytes.data(), count, w.offset, [&](u32 n) {
      return state->inner->pwrite(state->inner, w.bytes.data(), n, w.offset);
    });
    if (put != static_cast<int>(count)) {
      failed = true;
      continue;
    }
    // After a successful write, read faults lying wholly inside it are removed, so rewritten
    // sectors read back. The test uses differences to avoid overflow.
    std::erase_if(state->faults.reads, [&](const fault_range &r) {
      return r.start >= w.offset && r.length <= count && r.start - w.offset <= count - r.length;
    });
  }
  state->held.clear();
  if (failed) {
    errno = EIO;
    return -1;
  }
  return state->inner->flush != nullptr ? state->inner->flush(state->inner) : 0;
}

// A null state makes a second close a no-op.
int fault_close(disk_handle *disk) {
  fault_state *state = fault_of(disk);
  if (state == nullptr)
    return 0;
  if (state->inner->close != nullptr)
    state->inner->close(state->inner);
  free(state->inner);
  delete state;
  disk->private_data = nullptr;
  return 0;
}

const char *fault_description(disk_handle *disk) { return wrapper_text(disk, fault_of(disk)->inner, false); }

const char *fault_short_description(disk_handle *disk) { return wrapper_text(disk, fault_of(disk)->inner, true); }

// The mem disk or fault wrapper under any cache and redirection wrappers.
disk_handle *double_under(disk_handle *disk) {
  // Walks down through cache and redirection wrappers, at most 16 levels. Anything else, or a
  // deeper stack, aborts.
  for (int depth = 0; disk != nullptr && depth < 16; depth++) {
    if (disk->pread == mem_pread || disk->pread == fault_pread)
      return disk;
    if (disk->pread == cache_pread)
      disk = static_cast<disk_cache *>(disk->private_data)->inner;
    else if (disk->pread == redir_pread)
      disk = static_cast<redir_state *>(disk->private_data)->inner;
    else
      break;
  }
  fprintf(stderr, "disk_doubles: not a test double\n");
  abort();
}

mem_state *mem_under(disk_handle *disk) {
  disk_handle *found = double_under(disk);
  // Aborts when the double found is a fault wrapper.
  if (found->pread != mem_pread) {
    fprintf(stderr, "disk_doubles: not a mem disk\n");
    abort();
  }
  return mem_of(found);
}

}  // namespace

long long fault_limit(const std::vector<fault_range> &ranges, u64 offset, u32 count) {
  long long limit = count;
  for (const fault_range &range : ranges) {
    if (!touches(range, offset, count))
      continue;
    if (range.kind == fault_kind::fail)
      return -1;
    const long long before = range.start > offset ? static_cast<long long>(range.start - offset) : 0;
    if (before == 0 && range.kind == fault_kind::cut)
      return -1;
    if (before < limit)
      limit = before;
  }
  return limit;
}

// Nothing is stored, so the whole disk reads as zeros.
disk_handle *mem_disk_new(u64 size, u32 sector_size, int access_mode) {
  return mem_disk_make(new mem_state(size), nullptr, sector_size, access_mode);
}

// Every byte is written, zeros included, so each chunk of the disk is stored.
disk_handle *mem_disk_new(const std::vector<u8> &bytes, u32 sector_size, int access_mode) {
  mem_state *mem = new mem_state(bytes.size());
  mem->bytes.write(0, bytes.data(), bytes.size());
  return mem_disk_make(mem, nullptr, sector_size, access_mode);
}

static bool all_zero(const u8 *bytes, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (bytes[i] != 0)
      return false;
  return true;
}

// Only regular files load. Reads go in 64 KiB pieces aligned to chunks, holes are skipped, and
// all-zero pieces are not stored. A file that ends before its stat size, or a read error, fails
// the whole load.
disk_handle *mem_disk_load(const std::string &path, u32 sector_size, int access_mode) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  const u64 size = static_cast<u64>(st.st_size);
  mem_state *mem = new mem_state(size);
  std::vector<u8> chunk(sparse_bytes::CHUNK);
  bool ok = true;
  u64 pos = 0;
  while (ok && pos < size) {
    // Skip holes where the file system can tell them; otherwise read on.
    const off_t data = lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
    // ENXIO means no data after pos, so the rest reads as zero. Any other lseek failure just reads
    // on from pos.
    if (data < 0 && errno == ENXIO)
      break;
    // Aligned down to a chunk: data at 200000 gives pos 196608, so each store write fills whole
    // chunks.
    if (data >= 0)
      pos = static_cast<u64>(data) / sparse_bytes::CHUNK * sparse_bytes::CHUNK;
    // The last piece is shorter when the size is not a multiple of the chunk size.
    const u64 want = size - pos < sparse_bytes::CHUNK ? size - pos : sparse_bytes::CHUNK;
    u64 got = 0;
    while (got < want) {
      const ssize_t r = pread(fd, chunk.data() + got, want - got, static_cast<off_t>(pos + got));
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0) {
        ok = false;
        break;
      }
      got += static_cast<u64>(r);
    }
    if (ok && !all_zero(chunk.data(), want))
      mem->bytes.write(pos, chunk.data(), want);
    pos += want;
  }
  close(fd);
  if (!ok) {
    delete mem;
    return nullptr;
  }
  return mem_disk_make(mem, path.c_str(), sector_size, access_mode);
}

bool mem_disk_save(disk_handle *disk, const std::string &path) {
  const mem_state *mem = mem_under(disk);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  // Truncating to the disk size makes unstored chunks read as zeros in the file. Each stored chunk
  // is trimmed at the end of the disk.
  bool ok = ftruncate(fd, static_cast<off_t>(mem->bytes.size())) == 0;
  mem->bytes.for_each_chunk([&](u64 offset, const std::vector<u8> &chunk) {
    const u64 n = mem->bytes.size() - offset < chunk.size() ? mem->bytes.size() - offset : chunk.size();
    for (u64 done = 0; ok && done < n;) {
      const ssize_t r = pwrite(fd, chunk.data() + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0)
        ok = false;
      else
        done += static_cast<u64>(r);
    }
  });
  // A failing close also makes the save fail.
  if (close(fd) != 0)
    ok = false;
  return ok;
}

// Bytes past the end of the disk stay zero in the result.
std::vector<u8> mem_disk_peek(disk_handle *disk, u64 offset, u64 count) {
  std::vector<u8> out(count, 0);
  mem_under(disk)->bytes.read(offset, out.data(), count);
  return out;
}

std::vector<u8> mem_disk_contents(disk_handle *disk) { return mem_disk_peek(disk, 0, mem_under(disk)->bytes.size()); }

// Bypasses the counters and the fault plan. Bytes past the end of the disk are dropped.
void mem_disk_poke(disk_handle *disk, u64 offset, const void *bytes, size_t count) {
  mem_under(disk)->bytes.write(offset, static_cast<const u8 *>(bytes), count);
}

void mem_disk_poke(disk_handle *disk, u64 offset, const std::vector<u8> &bytes) {
  mem_disk_poke(disk, offset, bytes.data(), bytes.size());
}

disk_handle *fault_disk_wrap(disk_handle *inner) {
  fault_state *state = new fault_state();
  state->inner = inner;
  disk_handle *disk = static_cast<disk_handle *>(alloc_or_die(sizeof(disk_handle)));
  // One static table serves every fault wrapper.
  static const wrapper_ops ops = {.description = fault_description,
                                  .short_description = fault_short_description,
                                  .read_fast = fault_read_fast,
                                  .pread = fault_pread,
                                  .pwrite = fault_pwrite,
                                  .flush = fault_flush,
                                  .close = fault_close};
  wrapper_stand_in(disk, inner, state, ops);
  return disk;
}

// The counters of the nearest double under any wrappers, whether it is a memory disk or a fault
// wrapper.
io_counters &disk_double_io(disk_handle *disk) {
  disk_handle *found = double_under(disk);
  return found->pread == mem_pread ? mem_of(found)->io : fault_of(found)->io;
}

fault_plan &disk_double_faults(disk_handle *disk) {
  disk_handle *found = double_under(disk);
  return found->pread == mem_pread ? mem_of(found)->faults : fault_of(found)->faults;
}

// A null disk is ignored. After close, the path, the model and the handle are released with free.
void disk_double_free(disk_handle *disk) {
  if (disk == nullptr)
    return;
  if (disk->close != nullptr)
    disk->close(disk);
  free(disk->device_path);
  free(disk->model);
  free(disk);
}

// Each byte depends only on its absolute position. For example, pattern_bytes(100, 10) equals
// bytes 100 to 109 of pattern_bytes(0, 200).
std::vector<u8> pattern_bytes(u64 offset, u64 count) {
  std::vector<u8> out(count);
  for (u64 i = 0; i < count; i++) {
    u64 x = (offset + i + 1) * 0x9E3779B97F4A7C15ULL;
    x ^= x >> 29;
    out[i] = static_cast<u8>(x >> 24);
  }
  return out;
}
