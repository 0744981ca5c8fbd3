// Definitions of the user's choices.
#include "jobs/shared_state.h"

int gRecoveryMode = 0;
bool gIdle = true;
disk_handle *gSelectedDisk = nullptr;

partition_node *gFoundPartitions = nullptr;
int gPartitionAlignment = 0;
