// The transfer loop of the disk back ends, with the tests' read limit
// (platform/device_faults.h) in front of every read call.
#include "platform/descriptor_io.h"

#include <unistd.h>

#include <cerrno>

#include "platform/device_faults.h"

namespace {

device_read_limit test_read_limit = nullptr;

// One read call, as the device would answer it under the tests' limit.
ssize_t read_call(int fd, unsigned char *to, uint32_t count, uint64_t offset) {
  if (test_read_limit != nullptr) {
    const int64_t limit = test_read_limit(offset, count);
    if (limit < 0) {
      errno = EIO;
      return -1;
    }
    if (static_cast<uint64_t>(limit) < count)
      count = static_cast<uint32_t>(limit);
    if (count == 0)
      return 0;
  }
  return pread(fd, to, count, static_cast<off_t>(offset));
}

}  // namespace

void device_set_test_read_limit(device_read_limit limit) { test_read_limit = limit; }

uint32_t descriptor_transfer(int fd, unsigned char *to, const unsigned char *from, uint32_t count, uint64_t offset,
                             int *err) {
  *err = 0;
  uint32_t done = 0;
  while (done < count) {
    const ssize_t r = to != nullptr ? read_call(fd, to + done, count - done, offset + done)
                                    : pwrite(fd, from + done, count - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      *err = errno;
    if (r <= 0)
      break;
    done += static_cast<uint32_t>(r);
    if (to != nullptr && done < count)
      break;
  }
  return done;
}
