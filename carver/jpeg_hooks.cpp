// Hooks the JPEG recogniser calls around saving and restoring its decoder
// state. Restoring is not supported: the hook always reports failure.
#include "carver/carver.h"

void jpg_save_state_hook(void) {}

int jpg_restore_state_hook(void) { return -1; }
