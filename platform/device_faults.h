// For tests: reads of image files and devices that fail as a failing drive
// fails them. While a hook is set, every ReadFile of a file descriptor
// whose range it names fails whole with ERROR_READ_FAULT, as a read that
// met EIO does; null restores plain reading.
#pragma once

#include <cstdint>

using device_read_fault = bool (*)(uint64_t offset, uint32_t count);
void win_device_set_test_read_fault(device_read_fault fails);
