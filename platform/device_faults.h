// For tests: reads and writes of image files and devices that fail as a
// failing drive fails them. While a hook is set, every ReadFile of a file
// descriptor whose range it names fails whole with ERROR_READ_FAULT, as a
// read that met EIO does, and every WriteFile it names (it is shown the
// bytes to be written) fails whole with ERROR_WRITE_FAULT, writing
// nothing; null restores plain reading or writing.
#pragma once

#include <cstdint>

using device_read_fault = bool (*)(uint64_t offset, uint32_t count);
void win_device_set_test_read_fault(device_read_fault fails);

using device_write_fault = bool (*)(uint64_t offset, uint32_t count, const void *bytes);
void win_device_set_test_write_fault(device_write_fault fails);
