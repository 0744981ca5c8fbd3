// Windows file and device calls of the disk back end, answered on Linux from
// descriptors, EWF image sets, block-device ioctls and sysfs.
#include "platform/win_device.h"
#include "platform/descriptor_io.h"
#include "platform/device_faults.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>

#include "platform/drive_map.h"
#include "platform/ewf_image.h"

namespace {

// When set, ReadFile and WriteFile ask these hooks before a descriptor transfer of a nonzero
// count, and a true answer fails the call with a read or write fault without touching the device;
// reads from EWF sets never consult them.
device_read_fault test_read_fault = nullptr;
device_write_fault test_write_fault = nullptr;

// object_of accepts a handle only when the object's magic field holds this value, and CloseHandle
// clears it before freeing the object.
constexpr uint32_t handle_magic = 0x56444556;  // "VEDV"

// Each HANDLE given out points to one of these; a descriptor object uses only fd and an EWF object
// only ewf, and CloseHandle releases whichever is set.
struct device_object {
  uint32_t magic;
  int fd;            // -1 for an EWF set
  ewf_image *ewf;    // null for a descriptor
  bool writable;
  bool block_device;
  // Byte offset of the next transfer, moved by SetFilePointer and advanced by the bytes each read
  // or write actually moved; it may lie past size.
  uint64_t position;
  uint64_t size;
  // 512 unless a block device reports a valid logical size, or the drive map gives one for a file
  // or EWF set.
  uint32_t sector_size;
  uint32_t heads;    // 0 when Linux gives no geometry
  uint32_t sectors;
  std::string sysfs_dir;  // the device's sysfs folder, "" when unknown
};

// One error per thread, as GetLastError expects; every call that succeeds resets it to NO_ERROR
// itself.
thread_local DWORD last_error = NO_ERROR;

// Guards both root strings, since win_device_set_test_roots may change them while other threads
// open devices.
std::mutex roots_mutex;
std::string test_dev_dir;
std::string test_sysfs_dir;

// Any errno not listed becomes ERROR_IO_DEVICE; ReadFile and WriteFile map EIO themselves to a
// read or write fault before falling back here.
DWORD error_from_errno(int err) {
  switch (err) {
    case 0: return NO_ERROR;
    case ENOENT:
    case ENXIO:
    case ENODEV: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case ENOSPC: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EINVAL:
    case EOVERFLOW: return ERROR_INVALID_PARAMETER;
    case ENOTTY:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case ENOMEDIUM: return ERROR_NOT_READY;
    default: return ERROR_IO_DEVICE;
  }
}

// Records the code and returns FALSE, so a failing BOOL path can simply return it; calls that
// return a HANDLE or DWORD call it and then return their own invalid value.
BOOL fail(DWORD code) {
  last_error = code;
  return FALSE;
}

// Null and INVALID_HANDLE_VALUE are turned away before any read; any other value is read as a
// device_object and kept only if its magic matches.
device_object *object_of(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    return nullptr;
  device_object *object = static_cast<device_object *>(handle);
  return object->magic == handle_magic ? object : nullptr;
}

std::string roots_dev_dir() {
  std::lock_guard<std::mutex> lock(roots_mutex);
  return test_dev_dir;
}

std::string roots_sysfs_dir() {
  std::lock_guard<std::mutex> lock(roots_mutex);
  // The real "/sys/block" when no other root is set.
  return test_sysfs_dir.empty() ? std::string("/sys/block") : test_sysfs_dir;
}

// "/dev/NAME" in the test device folder when one is set; `stand_in` tells
// that the node stands for a block device whatever its file type.
std::string device_node(const std::string &path, bool *stand_in) {
  const std::string dev_dir = roots_dev_dir();
  *stand_in = !dev_dir.empty() && path.compare(0, 5, "/dev/") == 0;
  if (*stand_in)
    return dev_dir + "/" + path.substr(5);
  return path;
}

bool is_directory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The sysfs folder of a whole disk, or of the disk that holds a partition
// (the partition's folder sits inside its disk's folder).
std::string find_sysfs_dir(const std::string &node) {
  // The name is the last path component; for "/dev/sda1" it first tries root/sda1 as a whole disk,
  // then looks in each disk folder for a subfolder sda1 and returns that disk's folder, such as
  // "/sys/block/sda". An empty name, "." or ".." is refused so the result never climbs out of the
  // root.
  size_t slash = node.rfind('/');
  const std::string name = slash == std::string::npos ? node : node.substr(slash + 1);
  if (name.empty() || name == "." || name == "..")
    return "";
  const std::string root = roots_sysfs_dir();
  if (is_directory(root + "/" + name))
    return root + "/" + name;
  DIR *dir = opendir(root.c_str());
  if (dir == nullptr)
    return "";
  std::string found;
  // The first disk folder holding the name wins; entries beginning with '.' are skipped.
  while (struct dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.')
      continue;
    const std::string candidate = root + "/" + entry->d_name;
    if (is_directory(candidate + "/" + name)) {
      found = candidate;
      break;
    }
  }
  closedir(dir);
  return found;
}

// A small sysfs attribute without its line end; "" when absent.
std::string read_attribute(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "";
  // A single read of at most 255 bytes, so a longer attribute is cut short; trailing newlines and
  // NULs are then stripped.
  char text[256];
  ssize_t n;
  do {
    n = read(fd, text, sizeof(text) - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0)
    return "";
  std::string value(text, static_cast<size_t>(n));
  while (!value.empty() && (value.back() == '\n' || value.back() == '\0'))
    value.pop_back();
  return value;
}

// Unit serial number from the SCSI inquiry page 0x80 that sysfs keeps:
// four header bytes, the length in byte 3, then the text.
std::string serial_from_vpd80(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "";
  unsigned char page[260];
  ssize_t n;
  do {
    n = read(fd, page, sizeof(page));
  } while (n < 0 && errno == EINTR);
  close(fd);
  // Fewer than four bytes, or a page code other than 0x80 in byte 1, gives no serial.
  if (n < 4 || page[1] != 0x80)
    return "";
  // The length byte is clamped to what was read: 10 bytes read with a length of 20 gives 6 bytes
  // of text, which is then cut at its first NUL.
  size_t length = page[3];
  if (length > static_cast<size_t>(n) - 4)
    length = static_cast<size_t>(n) - 4;
  std::string text(reinterpret_cast<const char *>(page + 4), length);
  size_t nul = text.find('\0');
  if (nul != std::string::npos)
    text.resize(nul);
  return text;
}

// Tries the names in order and returns the first non-empty value, so {"model", "name"} reads model
// and falls back to name.
std::string first_attribute(const std::string &dir, std::initializer_list<const char *> names) {
  for (const char *name : names) {
    std::string value = read_attribute(dir + "/" + name);
    if (!value.empty())
      return value;
  }
  return "";
}

// Retries an open interrupted by a signal, and always adds O_CLOEXEC so the descriptor is not
// inherited by child processes.
int open_retrying(const char *path, int flags) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Sizes and geometry of a descriptor opened on a block device or a file.
bool describe_descriptor(device_object *object, unsigned map_sector_size) {
  // Anything that is neither a block device nor a regular file fails with ERROR_INVALID_FUNCTION;
  // for a block device the kernel's sector size is used and the map's is ignored, for a file the
  // map's is used.
  struct stat st;
  if (fstat(object->fd, &st) != 0)
    return fail(error_from_errno(errno));
  if (S_ISBLK(st.st_mode)) {
    object->block_device = true;
    uint64_t size = 0;
    if (ioctl(object->fd, BLKGETSIZE64, &size) != 0)
      return fail(error_from_errno(errno));
    object->size = size;
    // Linux opens a read-only device for writing and refuses each write;
    // the device is refused at opening, as a write-protected medium is.
    int read_only = 0;
    if (object->writable && ioctl(object->fd, BLKROGET, &read_only) == 0 && read_only != 0)
      return fail(ERROR_WRITE_PROTECT);
    // Accepted only as a power of two from 512 to 65536: 4096 is taken, while 520 fails because
    // 520 & 519 is not zero, leaving the 512 set by open_node.
    int logical = 0;
    if (ioctl(object->fd, BLKSSZGET, &logical) == 0 && logical >= 512 && logical <= 65536 &&
        (logical & (logical - 1)) == 0)
      object->sector_size = static_cast<uint32_t>(logical);
    struct hd_geometry geo;
    memset(&geo, 0, sizeof(geo));
    // Kept only when both heads and sectors are nonzero; otherwise the fields stay 0 and heads_of
    // and sectors_of give 255 and 63.
    if (ioctl(object->fd, HDIO_GETGEO, &geo) == 0 && geo.heads != 0 && geo.sectors != 0) {
      object->heads = geo.heads;
      object->sectors = geo.sectors;
    }
    return TRUE;
  }
  if (S_ISREG(st.st_mode)) {
    object->size = static_cast<uint64_t>(st.st_size);
    if (map_sector_size != 0)
      object->sector_size = map_sector_size;
    return TRUE;
  }
  return fail(ERROR_INVALID_FUNCTION);
}

// Every failure frees the object and returns INVALID_HANDLE_VALUE with last_error set; success
// returns the object with NO_ERROR. The stat comes first so a missing node reports the system's
// error before any EWF probe.
HANDLE open_node(const std::string &node, bool stand_in, unsigned map_sector_size, bool want_write) {
  device_object *object = new device_object();
  object->magic = handle_magic;
  object->fd = -1;
  object->sector_size = 512;
  struct stat st;
  if (stat(node.c_str(), &st) != 0) {
    delete object;
    fail(error_from_errno(errno));
    return INVALID_HANDLE_VALUE;
  }
  // A set's first segment whose first bytes cannot be read is still the
  // set: it is refused as unreadable, never read as a raw disk of the
  // container's size.
  if (ewf_image_path(node.c_str())) {
    // EWF sets are opened for reading only: asking for write access fails as a write-protected
    // medium.
    if (want_write) {
      delete object;
      fail(ERROR_WRITE_PROTECT);
      return INVALID_HANDLE_VALUE;
    }
    object->ewf = ewf_image_open(node.c_str(), nullptr);
    if (object->ewf == nullptr) {
      // The system's own refusal (a missing file, no rights) tells why;
      // a file that opens but does not read as a set is unreadable.
      const int fd = open_retrying(node.c_str(), O_RDONLY);
      const DWORD err = fd < 0 ? error_from_errno(errno) : ERROR_READ_FAULT;
      if (fd >= 0)
        close(fd);
      delete object;
      fail(err);
      return INVALID_HANDLE_VALUE;
    }
    // The size reported is the media size the set describes, not the size of its segment files.
    object->size = ewf_image_media_size(object->ewf);
    if (map_sector_size != 0)
      object->sector_size = map_sector_size;
  } else {
    object->fd = open_retrying(node.c_str(), want_write ? O_RDWR : O_RDONLY);
    if (object->fd < 0) {
      const int err = errno;
      delete object;
      fail(error_from_errno(err));
      return INVALID_HANDLE_VALUE;
    }
    // Recorded before describe_descriptor, whose read-only check on block devices applies only to
    // writable objects.
    object->writable = want_write;
    if (!describe_descriptor(object, map_sector_size)) {
      const DWORD err = last_error;
      close(object->fd);
      delete object;
      fail(err);
      return INVALID_HANDLE_VALUE;
    }
  }
  // Mapped nodes are looked up by their own name; real block devices through their resolved path;
  // regular files keep an empty folder, so storage property queries on them fail.
  if (stand_in) {
    object->sysfs_dir = find_sysfs_dir(node);
  } else if (object->block_device) {
    // "/dev/mapper/x" and "/dev/disk/by-id/..." are links to the kernel's
    // own name, which is the name sysfs knows.
    char *real = realpath(node.c_str(), nullptr);
    object->sysfs_dir = find_sysfs_dir(real != nullptr ? real : node);
    free(real);
  }
  last_error = NO_ERROR;
  return object;
}

// 255 heads when the kernel gave no geometry.
uint32_t heads_of(const device_object *object) {
  return object->heads != 0 ? object->heads : 255;
}

// 63 sectors per track when the kernel gave no geometry.
uint32_t sectors_of(const device_object *object) {
  return object->sectors != 0 ? object->sectors : 63;
}

void fill_geometry(const device_object *object, DISK_GEOMETRY *geometry) {
  memset(geometry, 0, sizeof(*geometry));
  // With the defaults and 512-byte sectors a cylinder is 255 × 63 × 512 = 8,225,280 bytes, so a
  // 1,000,204,886,016-byte disk gives 121,601 cylinders; the partial cylinder at the end is
  // dropped by the division. The product is never zero, as sector_size is at least 512.
  const uint64_t per_cylinder = static_cast<uint64_t>(heads_of(object)) * sectors_of(object) * object->sector_size;
  geometry->Cylinders.QuadPart = static_cast<LONGLONG>(object->size / per_cylinder);
  geometry->MediaType = FixedMedia;
  geometry->TracksPerCylinder = heads_of(object);
  geometry->SectorsPerTrack = sectors_of(object);
  geometry->BytesPerSector = object->sector_size;
}

// The storage descriptor with vendor, product, revision and serial texts
// from sysfs; a device without them (image, loop device) has none.
BOOL query_storage_property(const device_object *object, const void *in, DWORD in_size, void *out,
                            DWORD out_size, LPDWORD returned) {
  // Checks run in order: missing or short input is an invalid parameter, any other property or
  // query type is not supported, and no sysfs folder or no texts at all is an invalid function.
  if (in == nullptr || in_size < sizeof(STORAGE_PROPERTY_QUERY))
    return fail(ERROR_INVALID_PARAMETER);
  STORAGE_PROPERTY_QUERY query;
  memcpy(&query, in, sizeof(query));
  if (query.PropertyId != StorageDeviceProperty || query.QueryType != PropertyStandardQuery)
    return fail(ERROR_NOT_SUPPORTED);
  if (object->sysfs_dir.empty())
    return fail(ERROR_INVALID_FUNCTION);
  const std::string device = object->sysfs_dir + "/device";
  const std::string vendor = read_attribute(device + "/vendor");
  const std::string product = first_attribute(device, {"model", "name"});
  const std::string revision = first_attribute(device, {"rev", "firmware_rev", "fwrev"});
  std::string serial = read_attribute(device + "/serial");
  if (serial.empty())
    serial = serial_from_vpd80(device + "/vpd_pg80");
  if (vendor.empty() && product.empty() && revision.empty() && serial.empty())
    return fail(ERROR_INVALID_FUNCTION);

  // The block starts as a zeroed header up to RawDeviceProperties; each non-empty text is appended
  // with its NUL and its offset recorded, while an empty text gets offset 0, marking it absent.
  // With header size h, a vendor "ATA" lands at h and the product at h + 4.
  std::string block(offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties), '\0');
  STORAGE_DEVICE_DESCRIPTOR descriptor;
  memset(&descriptor, 0, sizeof(descriptor));
  descriptor.Version = sizeof(descriptor);
  descriptor.RemovableMedia = read_attribute(object->sysfs_dir + "/removable") == "1";
  auto append = [&block](const std::string &text) -> DWORD {
    if (text.empty())
      return 0;
    const DWORD at = static_cast<DWORD>(block.size());
    block += text;
    block += '\0';
    return at;
  };
  descriptor.VendorIdOffset = append(vendor);
  descriptor.ProductIdOffset = append(product);
  descriptor.ProductRevisionOffset = append(revision);
  descriptor.SerialNumberOffset = append(serial);
  descriptor.Size = static_cast<DWORD>(block.size());
  // The header is copied in only now, once every offset and the total Size are known.
  memcpy(block.data(), &descriptor, offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties));
  // The buffer is checked only after building, since the length needed depends on the texts; a
  // short buffer gets nothing and ERROR_INSUFFICIENT_BUFFER.
  if (out == nullptr || out_size < block.size())
    return fail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(out, block.data(), block.size());
  *returned = static_cast<DWORD>(block.size());
  return TRUE;
}

// The object behind a handle for a transfer of `count` bytes at its
// position, with `done` cleared; null, with the error set, when the call
// cannot go on.
device_object *transfer_object(HANDLE handle, const void *buffer, DWORD count, LPDWORD done) {
  // Cleared first, so every failure below reports zero bytes moved.
  if (done != nullptr)
    *done = 0;
  device_object *object = object_of(handle);
  if (object == nullptr) {
    fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A null buffer is allowed only for a zero count, and position plus count must stay within
  // INT64_MAX so the position never overflows after the transfer.
  if ((buffer == nullptr && count != 0) || object->position > static_cast<uint64_t>(INT64_MAX) - count) {
    fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return object;
}

struct message_row {
  DWORD code;
  const char *text;
};

// FormatMessageA looks codes up here; a code absent from the table has no message.
const message_row message_rows[] = {
    {NO_ERROR, "Done."},
    {ERROR_INVALID_FUNCTION, "The device does not support this request."},
    {ERROR_FILE_NOT_FOUND, "No such drive or file."},
    {ERROR_PATH_NOT_FOUND, "No such path."},
    {ERROR_ACCESS_DENIED, "Permission denied."},
    {ERROR_INVALID_HANDLE, "Not an open device."},
    {ERROR_NOT_ENOUGH_MEMORY, "Out of memory."},
    {ERROR_WRITE_PROTECT, "The medium is read-only."},
    {ERROR_NOT_READY, "No medium in the drive."},
    {ERROR_CRC, "Data error (checksum)."},
    {ERROR_SEEK, "Seek error."},
    {ERROR_WRITE_FAULT, "Write fault."},
    {ERROR_READ_FAULT, "Read fault."},
    {ERROR_SHARING_VIOLATION, "The device is busy."},
    {ERROR_HANDLE_EOF, "End of file reached."},
    {ERROR_NOT_SUPPORTED, "Request not supported."},
    {ERROR_INVALID_PARAMETER, "Invalid argument."},
    {ERROR_DISK_FULL, "No space left on the device."},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small."},
    {ERROR_NEGATIVE_SEEK, "Seek before the start of the device."},
    {ERROR_FILE_TOO_LARGE, "The position is beyond the largest file size."},
    {ERROR_IO_DEVICE, "Input/output error."},
};

}  // namespace

// A null argument clears that root: an empty device folder leaves "/dev/" paths unchanged and an
// empty sysfs root falls back to "/sys/block". Roots are read at each open, so only later opens
// see a change.
void win_device_set_test_roots(const char *dev_dir, const char *sysfs_block_dir) {
  std::lock_guard<std::mutex> lock(roots_mutex);
  test_dev_dir = dev_dir != nullptr ? dev_dir : "";
  test_sysfs_dir = sysfs_block_dir != nullptr ? sysfs_block_dir : "";
}

DWORD GetLastError(void) {
  return last_error;
}

void SetLastError(DWORD code) {
  last_error = code;
}

// Only OPEN_EXISTING is accepted; share mode, security, flags and template are ignored. The path
// must be a drive or volume name known to the drive map, and anything else is not found. Write
// access is wanted when FILE_WRITE_DATA or GENERIC_WRITE is asked for; only drive entries give a
// sector size, while volumes pass 0.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD, LPVOID, DWORD disposition, DWORD, HANDLE) {
  if (path == nullptr || disposition != OPEN_EXISTING) {
    fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool want_write = (access & (FILE_WRITE_DATA | GENERIC_WRITE)) != 0;
  unsigned n;
  char letter;
  std::string node;
  unsigned sector_size = 0;
  if (drive_path_index(path, &n)) {
    if (!drive_map_entry(n, &node, &sector_size)) {
      fail(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
  } else if (volume_path_letter(path, &letter)) {
    if (!volume_map(letter, nullptr, &node)) {
      fail(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
  } else {
    fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  bool stand_in;
  const std::string opened = device_node(node, &stand_in);
  return open_node(opened, stand_in, sector_size, want_write);
}

// The magic is cleared before the object is freed, and the descriptor or EWF set is released
// first.
BOOL CloseHandle(HANDLE handle) {
  device_object *object = object_of(handle);
  if (object == nullptr)
    return fail(ERROR_INVALID_HANDLE);
  if (object->fd >= 0)
    close(object->fd);
  if (object->ewf != nullptr)
    ewf_image_close(object->ewf);
  object->magic = 0;
  delete object;
  return TRUE;
}

void win_device_set_test_read_fault(device_read_fault fails) { test_read_fault = fails; }

void win_device_set_test_write_fault(device_write_fault fails) { test_write_fault = fails; }

// Fewer bytes than asked for with TRUE means the end of the disk was reached, as a read at end of
// file reports on Windows.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD done, LPVOID) {
  device_object *object = transfer_object(handle, buffer, count, done);
  if (object == nullptr)
    return FALSE;
  unsigned char *out = static_cast<unsigned char *>(buffer);
  uint32_t got = 0;
  if (object->ewf != nullptr) {
    // An EWF set is read in pieces until the count is filled or a piece returns 0 at the end of
    // the media; an error on the first piece fails with ERROR_CRC, while a later one keeps what
    // was already read.
    while (got < count) {
      long r = ewf_image_read(object->ewf, out + got, count - got, object->position + got, nullptr);
      if (r < 0) {
        if (got == 0)
          return fail(ERROR_CRC);
        break;
      }
      if (r == 0)
        break;
      got += static_cast<uint32_t>(r);
    }
  } else {
    if (test_read_fault != nullptr && count > 0 && test_read_fault(object->position, count))
      return fail(ERROR_READ_FAULT);
    int err;
    got = descriptor_transfer(object->fd, out, nullptr, count, object->position, &err);
    // What was read before an error is good data; an error at the first
    // byte fails the call as a device read error does.
    if (got == 0 && err != 0)
      return fail(err == EIO ? ERROR_READ_FAULT : error_from_errno(err));
  }
  // The position moves only by the bytes actually delivered.
  object->position += got;
  if (done != nullptr)
    *done = got;
  last_error = NO_ERROR;
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD done, LPVOID) {
  device_object *object = transfer_object(handle, buffer, count, done);
  if (object == nullptr)
    return FALSE;
  // EWF objects are never writable, so a write never reaches their descriptor of -1.
  if (!object->writable)
    return fail(ERROR_ACCESS_DENIED);
  if (test_write_fault != nullptr && count > 0 && object->ewf == nullptr &&
      test_write_fault(object->position, count, buffer))
    return fail(ERROR_WRITE_FAULT);
  int err;
  uint32_t put = descriptor_transfer(object->fd, nullptr, static_cast<const unsigned char *>(buffer), count,
                                     object->position, &err);
  object->position += put;
  if (done != nullptr)
    *done = put;
  // A short write with no errno is taken as a full disk and EIO as a write fault; either way the
  // position and done still count the bytes the device took.
  if (put < count)
    return fail(err == 0 ? ERROR_DISK_FULL : err == EIO ? ERROR_WRITE_FAULT : error_from_errno(err));
  last_error = NO_ERROR;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  device_object *object = object_of(handle);
  if (object == nullptr)
    return fail(ERROR_INVALID_HANDLE);
  // EWF handles have nothing to flush and succeed.
  if (object->fd >= 0 && fsync(object->fd) != 0) {
    const int err = errno;
    // What the device did not take stays in the system's cache, where the
    // next read of those sectors would find it as if the device held it:
    // the cache lets it go, and reads ask the device again.
    posix_fadvise(object->fd, 0, 0, POSIX_FADV_DONTNEED);
    return fail(error_from_errno(err));
  }
  last_error = NO_ERROR;
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG high, DWORD method) {
  device_object *object = object_of(handle);
  if (object == nullptr) {
    fail(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // With a high half the move is the 64-bit value high:low, so high 1 and distance 0 move
  // 4,294,967,296 bytes; without it the signed 32-bit distance is used.
  int64_t move = high != nullptr ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                                        static_cast<uint32_t>(distance))
                                 : static_cast<int64_t>(distance);
  int64_t base;
  switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = static_cast<int64_t>(object->position); break;
    case FILE_END: base = static_cast<int64_t>(object->size); break;
    default:
      fail(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }
  int64_t target;
  // A result below zero or overflowing int64 fails as a negative seek; a position past the end is
  // allowed.
  if (__builtin_add_overflow(base, move, &target) || target < 0) {
    fail(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  // Without the high half the position must fit 32 bits.
  if (high == nullptr && target > 0x7FFFFFFF) {
    fail(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  object->position = static_cast<uint64_t>(target);
  // The high half receives the upper 32 bits and the return value is the lower 32: position
  // 0x100000010 returns 0x10 with high set to 1.
  if (high != nullptr)
    *high = static_cast<LONG>(static_cast<uint32_t>(object->position >> 32));
  last_error = NO_ERROR;
  return static_cast<DWORD>(object->position);
}

DWORD GetFileSize(HANDLE handle, LPDWORD high) {
  device_object *object = object_of(handle);
  if (object == nullptr) {
    fail(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  // Without a place for the high half, a size over 4,294,967,295 bytes cannot be told and fails.
  if (high != nullptr)
    *high = static_cast<DWORD>(object->size >> 32);
  else if (object->size > 0xFFFFFFFFu) {
    fail(ERROR_FILE_TOO_LARGE);
    return INVALID_FILE_SIZE;
  }
  last_error = NO_ERROR;
  return static_cast<DWORD>(object->size);
}

BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                     LPDWORD returned, LPVOID) {
  if (returned != nullptr)
    *returned = 0;
  device_object *object = object_of(handle);
  if (object == nullptr)
    return fail(ERROR_INVALID_HANDLE);
  DWORD ignored = 0;
  if (returned == nullptr)
    returned = &ignored;
  switch (code) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
      if (out == nullptr || out_size < sizeof(DISK_GEOMETRY))
        return fail(ERROR_INSUFFICIENT_BUFFER);
      DISK_GEOMETRY geometry;
      fill_geometry(object, &geometry);
      memcpy(out, &geometry, sizeof(geometry));
      *returned = sizeof(geometry);
      break;
    }
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
      // Only the part before Data is filled and returned, so no partition or detection data
      // follows the disk size.
      const DWORD needed = offsetof(DISK_GEOMETRY_EX, Data);
      if (out == nullptr || out_size < needed)
        return fail(ERROR_INSUFFICIENT_BUFFER);
      DISK_GEOMETRY_EX geometry;
      memset(&geometry, 0, sizeof(geometry));
      fill_geometry(object, &geometry.Geometry);
      geometry.DiskSize.QuadPart = static_cast<LONGLONG>(object->size);
      memcpy(out, &geometry, needed);
      *returned = needed;
      break;
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
      if (out == nullptr || out_size < sizeof(GET_LENGTH_INFORMATION))
        return fail(ERROR_INSUFFICIENT_BUFFER);
      GET_LENGTH_INFORMATION length;
      length.Length.QuadPart = static_cast<LONGLONG>(object->size);
      memcpy(out, &length, sizeof(length));
      *returned = sizeof(length);
      break;
    }
    case IOCTL_STORAGE_QUERY_PROPERTY:
      if (!query_storage_property(object, in, in_size, out, out_size, returned))
        return FALSE;
      break;
    default:
      return fail(ERROR_INVALID_FUNCTION);
  }
  last_error = NO_ERROR;
  return TRUE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR root, ULARGE_INTEGER *free_to_caller, ULARGE_INTEGER *total,
                         ULARGE_INTEGER *total_free) {
  // Only "X:", "X:\" and "X:/" are accepted; the letter is then mapped to its mount point by
  // volume_map.
  if (root == nullptr || root[0] == '\0' || root[1] != ':' ||
      !(root[2] == '\0' || ((root[2] == '\\' || root[2] == '/') && root[3] == '\0')))
    return fail(ERROR_PATH_NOT_FOUND);
  std::string mount_point;
  if (!volume_map(root[0], &mount_point, nullptr))
    return fail(ERROR_PATH_NOT_FOUND);
  struct statvfs vfs;
  if (statvfs(mount_point.c_str(), &vfs) != 0)
    return fail(error_from_errno(errno));
  // Counts are in the fragment size when statvfs gives one, else in the block size; free_to_caller
  // uses f_bavail, the space an unprivileged caller may use.
  const uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  if (free_to_caller != nullptr)
    free_to_caller->QuadPart = static_cast<uint64_t>(vfs.f_bavail) * unit;
  if (total != nullptr)
    total->QuadPart = static_cast<uint64_t>(vfs.f_blocks) * unit;
  if (total_free != nullptr)
    total_free->QuadPart = static_cast<uint64_t>(vfs.f_bfree) * unit;
  last_error = NO_ERROR;
  return TRUE;
}

// Only system messages are served, and an unknown code fails with ERROR_FILE_NOT_FOUND. With
// ALLOCATE_BUFFER the buffer is taken as a place for a char pointer that receives a malloc copy,
// to be released with LocalFree; otherwise size must leave room for the NUL, so "Done." (5
// characters) needs at least 6.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD code, DWORD, LPSTR buffer, DWORD size, void *) {
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
    last_error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  const char *text = nullptr;
  for (const message_row &row : message_rows)
    if (row.code == code)
      text = row.text;
  if (text == nullptr) {
    last_error = ERROR_FILE_NOT_FOUND;
    return 0;
  }
  const size_t length = strlen(text);
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy == nullptr) {
      last_error = ERROR_NOT_ENOUGH_MEMORY;
      return 0;
    }
    memcpy(copy, text, length + 1);
    memcpy(buffer, &copy, sizeof(copy));
    return static_cast<DWORD>(length);
  }
  if (size <= length) {
    last_error = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  memcpy(buffer, text, length + 1);
  return static_cast<DWORD>(length);
}

// Releases memory from FormatMessageA's malloc copy with free and always returns null.
HLOCAL LocalFree(HLOCAL memory) {
  free(memory);
  return nullptr;
}
