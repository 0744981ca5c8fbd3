// EWF image sets through libewf: globbing the segments, read-only opening,
// media size and reads, with the library's error texts handed back.
#include "platform/ewf_image.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <libewf.h>

struct ewf_image {
  libewf_handle_t *handle;
  uint64_t media_size;
  uint32_t bytes_per_sector;
};

namespace {

// The first line of the library's backtrace names the innermost cause,
// which says more than the outermost message.
std::string take_error_text(libewf_error_t **error) {
  std::string text;
  if (error && *error) {
    char buffer[2048];
    if (libewf_error_backtrace_sprint(*error, buffer, sizeof(buffer)) > 0 ||
        libewf_error_sprint(*error, buffer, sizeof(buffer)) > 0) {
      buffer[sizeof(buffer) - 1] = '\0';
      text = buffer;
      size_t newline = text.find('\n');
      if (newline != std::string::npos)
        text.erase(newline);
    }
    libewf_error_free(error);
  }
  return text.empty() ? "unknown EWF library error" : text;
}

void report(std::string *error, const std::string &text) {
  if (error)
    *error = text;
}

void free_handle(libewf_handle_t **handle) {
  libewf_error_t *ignored = nullptr;
  libewf_handle_close(*handle, &ignored);
  libewf_error_free(&ignored);
  libewf_handle_free(handle, &ignored);
  libewf_error_free(&ignored);
}

// Whether the library recorded a checksum error in the sectors that hold
// [offset, offset + count).
bool read_hits_checksum_error(ewf_image *image, uint64_t offset, uint64_t count) {
  libewf_error_t *lib_error = nullptr;
  uint32_t errors = 0;
  if (libewf_handle_get_number_of_checksum_errors(image->handle, &errors, &lib_error) != 1) {
    libewf_error_free(&lib_error);
    return false;
  }
  uint64_t bps = image->bytes_per_sector ? image->bytes_per_sector : 1;
  uint64_t first = offset / bps;
  uint64_t last = (offset + count - 1) / bps;
  for (uint32_t i = 0; i < errors; i++) {
    uint64_t start = 0, sectors = 0;
    if (libewf_handle_get_checksum_error(image->handle, i, &start, &sectors, &lib_error) != 1) {
      libewf_error_free(&lib_error);
      continue;
    }
    if (sectors != 0 && start <= last && (start > first || first - start < sectors))
      return true;
  }
  return false;
}

}  // namespace

bool ewf_file_signature(const char *path) {
  libewf_error_t *error = nullptr;
  int r = libewf_check_file_signature(path, &error);
  libewf_error_free(&error);
  return r == 1;
}

bool ewf_image_path(const char *path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  const size_t n = strlen(path);
  return (n >= 4 && strcasecmp(path + n - 4, ".E01") == 0) || ewf_file_signature(path);
}

ewf_image *ewf_image_open(const char *path, std::string *error) {
  const std::string what = std::string("cannot open EWF image ") + (path ? path : "(null)") + ": ";
  struct stat st;
  if (!path || stat(path, &st) != 0) {
    report(error, what + strerror(path ? errno : EINVAL));
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    report(error, what + "not a regular file");
    return nullptr;
  }

  libewf_error_t *lib_error = nullptr;
  char **names = nullptr;
  int name_count = 0;
  // The segment names follow from the first one's extension; a set whose
  // first file has another name is opened as that one file.
  char *single[1] = {const_cast<char *>(path)};
  char *const *segments = single;
  int segment_count = 1;
  if (libewf_glob(path, strlen(path), LIBEWF_FORMAT_UNKNOWN, &names, &name_count, &lib_error) == 1 &&
      name_count > 0) {
    segments = names;
    segment_count = name_count;
  }
  libewf_error_free(&lib_error);

  libewf_handle_t *handle = nullptr;
  bool ok = libewf_handle_initialize(&handle, &lib_error) == 1;
  if (!ok)
    report(error, what + take_error_text(&lib_error));
  if (ok && libewf_handle_open(handle, segments, segment_count, LIBEWF_OPEN_READ, &lib_error) != 1) {
    report(error, what + take_error_text(&lib_error));
    libewf_handle_free(&handle, &lib_error);
    libewf_error_free(&lib_error);
    ok = false;
  }
  if (names)
    libewf_glob_free(names, name_count, &lib_error);
  libewf_error_free(&lib_error);
  if (!ok)
    return nullptr;

  // The library opens a set with a missing or cut segment and then serves
  // zeros for the lost chunks; such a set is refused instead.
  int corrupted = libewf_handle_segment_files_corrupted(handle, &lib_error);
  if (corrupted != 0) {
    report(error, what + (corrupted == 1 ? std::string("a segment file is missing or truncated")
                                         : take_error_text(&lib_error)));
    libewf_error_free(&lib_error);
    free_handle(&handle);
    return nullptr;
  }

  size64_t media_size = 0;
  uint32_t bytes_per_sector = 0;
  if (libewf_handle_get_media_size(handle, &media_size, &lib_error) != 1 ||
      libewf_handle_get_bytes_per_sector(handle, &bytes_per_sector, &lib_error) != 1) {
    report(error, what + take_error_text(&lib_error));
    free_handle(&handle);
    return nullptr;
  }
  if (media_size > static_cast<size64_t>(INT64_MAX)) {
    report(error, what + "media size out of range");
    free_handle(&handle);
    return nullptr;
  }
  ewf_image *image = new ewf_image;
  image->handle = handle;
  image->media_size = media_size;
  image->bytes_per_sector = bytes_per_sector;
  return image;
}

uint64_t ewf_image_media_size(const ewf_image *image) {
  return image ? image->media_size : 0;
}

uint32_t ewf_image_bytes_per_sector(const ewf_image *image) {
  return image ? image->bytes_per_sector : 0;
}

long ewf_image_read(ewf_image *image, void *buffer, size_t count, uint64_t offset, std::string *error) {
  if (!image || !buffer) {
    report(error, "EWF read: no image");
    return -1;
  }
  if (offset >= image->media_size || count == 0)
    return 0;
  if (count > image->media_size - offset)
    count = static_cast<size_t>(image->media_size - offset);
  if (count > LONG_MAX)
    count = LONG_MAX;
  libewf_error_t *lib_error = nullptr;
  ssize_t r = libewf_handle_read_random(image->handle, buffer, count, static_cast<off64_t>(offset), &lib_error);
  if (r < 0) {
    report(error, "EWF read at " + std::to_string(offset) + ": " + take_error_text(&lib_error));
    return -1;
  }
  libewf_error_free(&lib_error);
  // A chunk that fails its checksum comes back as zeros or damaged bytes,
  // which must not pass for the image's data.
  if (r > 0 && read_hits_checksum_error(image, offset, static_cast<uint64_t>(r))) {
    report(error, "EWF read at " + std::to_string(offset) + ": checksum error in the image data");
    return -1;
  }
  return static_cast<long>(r);
}

void ewf_image_close(ewf_image *image) {
  if (!image)
    return;
  free_handle(&image->handle);
  delete image;
}

const char *ewf_image_library_version(void) {
  return libewf_get_version();
}
