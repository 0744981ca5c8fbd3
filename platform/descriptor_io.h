// Reads and writes of a file descriptor at an offset: the one transfer loop
// of the disk back ends (the Windows stand-ins' ReadFile and WriteFile, and
// the image-file back end).
#pragma once

#include <cstdint>

// Moves `count` bytes at byte `offset` of `fd`, into `to` for a read or from
// `from` for a write (the other one null), going on after interrupted calls.
// Returns the bytes moved; `*err` is the error number of the call that
// stopped the loop, 0 when none failed. A write goes on after a short
// count. A read stops at one: a block device that meets a bad sector
// delivers the sectors before it, and asking again at once from there would
// only send the bad sector to the disk a second time to learn the error; a
// file delivers short only at its end. The caller sees the short count and
// judges it (the read cache retries what lies past it, a sector at a time).
uint32_t descriptor_transfer(int fd, unsigned char *to, const unsigned char *from, uint32_t count, uint64_t offset,
                             int *err);
