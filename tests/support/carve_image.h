// Test helper for recognisers: lays real files out in a disk image with
// filler between them, carves the image with chosen file kinds through the
// main pass, and saves every result back, so a test compares what was found
// with what was laid out.
#pragma once

#include <string>
#include <vector>

#include "carver/carver.h"

namespace carve_test {

// One file to place: its bytes, and the filler bytes put before it.
struct placed_file {
  std::vector<unsigned char> bytes;
  u64 gap_before = 0;         // bytes of filler before the file (rounded up to the alignment)
  unsigned char filler = 0;   // filler byte value
};

// Writes the files one after the other into `image`, each starting on a
// multiple of `align` bytes, and returns their byte offsets. A last gap of
// `align` bytes of filler follows the last file.
std::vector<u64> layout_image(const std::string &image, const std::vector<placed_file> &files, u32 align = 512);

struct carved_file {
  std::string extension;             // extension of the result's name
  std::string name;                  // the result's name below the carving folder, e.g. "f0000002.png"
  u64 offset = 0;                    // disk offset of its first byte
  std::vector<unsigned char> bytes;  // what saving the result wrote
  bool saved = false;
};

// Carves the whole image (512-byte sectors) with only `kinds` enabled, at
// `block`-byte blocks, and saves every result into a scratch folder. The
// custom signature file is not read. `check_level` is the pass's paranoid
// level (1 as the application runs it).
std::vector<carved_file> carve_image(const std::string &image, const std::vector<const file_kind *> &kinds,
                                     u32 block = 512, int check_level = 1);

// The result found at `offset`, or null.
const carved_file *found_at(const std::vector<carved_file> &found, u64 offset);

// A kind set for a job with only the kind of `extension` enabled.
kind_set kinds_of_extension(const char *extension);

}  // namespace carve_test
