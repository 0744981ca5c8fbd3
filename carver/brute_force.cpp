// Brute-force pass (placeholder until the fragment search lands).
#include "carver/main_pass.h"

int carve_bf_pass(carve_params *, const carve_options *, search_range *) { return 0; }
