// For tests: reads and writes of image files and devices that fail as a
// failing drive fails them. While a hook is set, every ReadFile of a file
// descriptor whose range it names fails whole with ERROR_READ_FAULT, as a
// read that met EIO does, and every WriteFile it names (it is shown the
// bytes to be written) fails whole with ERROR_WRITE_FAULT, writing
// nothing; null restores plain reading or writing.
//
// A read limit stands one level lower, for a device that answers each read
// call as a block device does: every read call the transfer loop of the
// disk back ends makes (platform/descriptor_io.h: each call of a ReadFile,
// and of the image-file back end) is first shown its range, and the limit
// returns how many of its first bytes the call delivers (fewer than asked:
// a short count, as a device delivers the sectors before a bad one), or -1
// to fail the call with EIO (a call that starts in a bad sector).
#pragma once

#include <cstdint>

using device_read_fault = bool (*)(uint64_t offset, uint32_t count);
void win_device_set_test_read_fault(device_read_fault fails);

using device_write_fault = bool (*)(uint64_t offset, uint32_t count, const void *bytes);
void win_device_set_test_write_fault(device_write_fault fails);

using device_read_limit = int64_t (*)(uint64_t offset, uint32_t count);
void device_set_test_read_limit(device_read_limit limit);
