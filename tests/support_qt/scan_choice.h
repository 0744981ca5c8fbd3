// Forgetting the user's choices between interface tests.
#pragma once

// Forgets the chosen disk, partition and recovery mode.
void releaseScanChoice();
