// A read-only EWF image set (.E01, .E02, ...) opened through libewf, as a
// flat run of media bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ewf_image;

// True when the file starts with an EWF segment signature.
bool ewf_file_signature(const char *path);

// True for a regular file that is opened as an EWF set: one named as a
// set's first segment (".E01", in any case), whatever its first bytes hold
// or whether they can be read, or one that starts with the signature.
bool ewf_image_path(const char *path);

// Opens the set whose first segment is `path`, finding the other segments by
// their names. Null on failure, with the reason in `error` when given; a set
// with a missing or truncated segment is refused.
ewf_image *ewf_image_open(const char *path, std::string *error);

uint64_t ewf_image_media_size(const ewf_image *image);
uint32_t ewf_image_bytes_per_sector(const ewf_image *image);

// Reads up to `count` media bytes at `offset`: the number read (fewer at the
// end of the media), or -1 when the data cannot be read or fails its
// checksum (reason in `error` when given).
long ewf_image_read(ewf_image *image, void *buffer, size_t count, uint64_t offset, std::string *error);

void ewf_image_close(ewf_image *image);

// Version text of the EWF library the program runs with.
const char *ewf_image_library_version(void);
