// Fuzz target for the recognisers of applications' own data files (Zope
// databases, Games Factory and Game Maker projects, fuel-injection maps,
// OpenPGP, HDF4, genealogy trees, Incredimail, InDesign) through the family
// driver (fuzz/header_driver.h).
// Covers: carver/formats/fs.cpp carver/formats/gam.cpp carver/formats/gm6.cpp carver/formats/gct.cpp
// Covers: carver/formats/gpg.cpp carver/formats/hdf.cpp carver/formats/hr9.cpp carver/formats/imb.cpp
// Covers: carver/formats/indd.cpp
#include <cstdint>

#include "fuzz/header_driver.h"

namespace {

const checked_kind kinds[] = {
    {&file_kind_fs, header_check_fs},   {&file_kind_gam, header_check_gam}, {&file_kind_gm6, header_check_gm6},
    {&file_kind_gct, header_check_gct}, {&file_kind_gpg, header_check_gpg}, {&file_kind_hdf, header_check_hdf},
    {&file_kind_hr9, header_check_hr9}, {&file_kind_imb, header_check_imb}, {&file_kind_indd, header_check_indd},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzz_header_checks(kinds, sizeof(kinds) / sizeof(kinds[0]), fuzz_output_path("fuzz-app_data"), data, size);
}
