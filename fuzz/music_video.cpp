// Fuzz target for the recognisers of music and video (Guitar Pro 5,
// Impulse Tracker, iTunes, DVD video manager and title sets) through the
// family driver (fuzz/header_driver.h).
// Covers: carver/formats/gp5.cpp carver/formats/it.cpp carver/formats/itu.cpp carver/formats/ifo.cpp
#include <cstdint>

#include "fuzz/header_driver.h"

namespace {

const checked_kind kinds[] = {
    {&file_kind_gp5, header_check_gp5},
    {&file_kind_it, header_check_it},
    {&file_kind_itu, header_check_itu},
    {&file_kind_ifo, header_check_ifo},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzz_header_checks(kinds, sizeof(kinds) / sizeof(kinds[0]), fuzz_output_path("fuzz-music_video"), data, size);
}
