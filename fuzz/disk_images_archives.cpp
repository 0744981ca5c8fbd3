// Fuzz target for the recognisers of disk images and archives (Ghost,
// Parallels, ISO 9660, gzip) through the family driver
// (fuzz/header_driver.h).
// Covers: carver/formats/gho.cpp carver/formats/hds.cpp carver/formats/iso.cpp carver/formats/gz.cpp
#include <cstdint>

#include "fuzz/header_driver.h"

namespace {

const checked_kind kinds[] = {
    {&file_kind_gho, header_check_gho},
    {&file_kind_hds, header_check_hds},
    {&file_kind_iso, header_check_iso},
    {&file_kind_gz, header_check_gz},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzz_header_checks(kinds, sizeof(kinds) / sizeof(kinds[0]), fuzz_output_path("fuzz-disk_images_archives"),
                            data, size);
}
