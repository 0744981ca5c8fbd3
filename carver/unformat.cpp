// FAT unformat pass (placeholder until the pass lands).
#include "carver/main_pass.h"

int fat_unformat(carve_params *, const carve_options *, search_range *) { return 0; }
