// Forgetting the user's choices between interface tests.
#include "scan_choice.h"

#include "gui/gui_state.h"

void releaseScanChoice() {
  gSelectedPartition = VeskPartitionRow();
  gSelectedDisk = nullptr;
  gRecoveryMode = recovery_mode::deleted_files;
}
