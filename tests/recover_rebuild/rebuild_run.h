// The reconstruction tests' run over a whole-image volume: the disk, the
// directory reader opened for the volume's kind, the result list and the
// copy-out of every result.
#pragma once

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/disk/cache.h"
#include "engine/fs/dir.h"
#include "output/copy_out.h"
#include "engine/fs/fat_results.h"
#include "partition_records.h"
#include "scratch_dir.h"

// One reconstruction over an image, with the reader, the result list and
// the copy-out of every result; the volume fills the image, or runs from
// sector `start` (512-byte sectors) to its end. With `bad_length`, every
// request that touches the `bad_length` bytes at `bad_offset` fails, as a
// disk's bad sectors do, below the read cache the application reads
// through.
struct rebuild_run {
  disk_ptr disk;
  partition_rec partition;
  dir_data reader;
  fat_result_list results;
  ScratchDir temp;
  ScratchDir out;
  bool open = false;

  rebuild_run(const std::string &image, u32 kind, u64 start = 0, u64 bad_offset = 0, u32 bad_length = 0)
      : disk(mem_disk_load(image)) {
    memset(&reader, 0, sizeof(reader));
    if (disk != nullptr && bad_length != 0) {
      disk_handle *faulty = fault_disk_wrap(disk.release());
      disk_double_faults(faulty).fail_reads(bad_offset, bad_length);
      disk.reset(disk_cache_wrap(faulty, DISK_CACHE_8K));
    }
    if (disk == nullptr || disk->disk_size / 512 <= start)
      return;
    partition = partition_at(start * 512, disk->disk_size - start * 512);
    partition.upart_type = kind;
    open = dir_partition_init(disk.get(), &partition, &reader, 0) == 0;
  }
  ~rebuild_run() {
    if (open)
      reader.close(&reader);
  }
  std::map<std::string, fat_result *> names() {
    std::map<std::string, fat_result *> out_names;
    for (fat_result &r : results.items)
      out_names[fat_result_path(&r)] = &r;
    return out_names;
  }
  // Copies every result below the output folder; the number copied.
  int copy_all() {
    for (fat_result &r : results.items)
      fat_result_select(&r, true);
    return copy_selected_files(disk.get(), &partition, &reader, &results, out.path().c_str());
  }
  std::vector<u8> copied(const std::string &path) { return read_file(out.path() + path); }
};

// Bytes no content check knows, the same for one seed.
inline std::vector<u8> random_bytes(unsigned seed, size_t size) {
  std::mt19937 gen(seed);
  std::vector<u8> out(size);
  for (u8 &b : out)
    b = static_cast<u8>(gen());
  return out;
}

inline std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }
