// Physical drives and volumes opened as disks through the Windows file and
// device calls: sector size, geometry, size and model from the device
// queries, byte-exact reads and writes at a moved file pointer, and the
// enumeration of drives 0 to 15 and volumes C: to Z:.
#include "engine/disk/win_disk.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <initializer_list>

#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/cache.h"
#include "engine/disk/disk.h"
#include "engine/disk/file_disk.h"
#include "platform/drive_map.h"
#include "platform/win_device.h"

namespace {

// Opens Windows physical drives and volumes as disk records whose operations read and write
// through a per-disk handle and mode kept in private_data. file_test_availability_win32 opens a
// path, falling back to read-only when writing is refused. It then queries sector size, geometry,
// size and model, and rejects a disk with no size. Each transfer first moves the file pointer, so
// earlier probes that moved it do no harm. win32_disk_set_writable swaps a listed disk's handle
// between read-only and read-write, and disk_enumerate probes the numbered drives and the lettered
// volumes, skipping duplicates and recording drives that fail to open.
enum { MODE_READ = 1, MODE_READ_WRITE = 3 };
// Room for the storage property reply; one byte of it is kept for the terminating NUL that
// disk_get_model_win32 writes.
constexpr DWORD PROPERTY_BUFFER_SIZE = 10240;
// Upper bound for a sector size reported by a device query; zero or anything above it sends
// disk_get_sector_size_win32 on to its next source.
constexpr DWORD MAX_SECTOR_SIZE = 0x1000000;

// Back-end state behind disk_handle::private_data: the open device handle and MODE_READ or
// MODE_READ_WRITE; bit 2 of mode is what marks the disk writable throughout the file.
struct win32_disk {
  HANDLE handle;
  int mode;
};

win32_disk *win32_of(const disk_handle *disk) {
  return static_cast<win32_disk *>(disk->private_data);
}

// Empty text for a writable disk, " (RO)" otherwise or when the state is already freed:
// MODE_READ_WRITE (3) has bit 2 set, MODE_READ (1) does not.
const char *read_only_mark(const disk_handle *disk) {
  const win32_disk *data = win32_of(disk);
  return data != nullptr && (data->mode & 2) ? "" : " (RO)";
}

// The volume letter of a path "\\.\X:", or 0 for any other path.
char volume_letter(const char *path) {
  // At least six characters are needed so path[5] exists: \\.\E: gives 'E', while
  // \\.\PhysicalDrive0 has 'h' at index 5 and gives 0.
  if (path != nullptr && strlen(path) >= 6 && path[0] == '\\' && path[1] == '\\' && path[2] == '.' &&
      path[3] == '\\' && path[5] == ':')
    return path[4];
  return 0;
}

// The system's text for the last error, copied into `out`.
void system_message(char *out, size_t size) {
  // Read first, before any other call can replace the last error.
  const DWORD code = GetLastError();
  char *text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates text itself, which is why LocalFree
  // follows; when no message exists the numeric code is printed instead.
  if (FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr) != 0 &&
      text != nullptr) {
    snprintf(out, size, "%s", text);
  } else {
    snprintf(out, size, "error %u", static_cast<unsigned>(code));
  }
  LocalFree(text);
}

// Logs "<operation>(handle,count,buffer,first(c/h/s))<tail>": the count in
// sectors and the first sector with its cylinder/head/sector.
void log_transfer(int level, const disk_handle *disk, const char *operation, u32 count, u64 offset,
                  const char *tail) {
  chs_position chs;
  offset_to_chs(disk, offset, &chs);
  // Example: with 512-byte sectors, count 4096 at offset 1048576 logs 8 sectors starting at sector
  // 2048, followed by that sector's CHS from offset_to_chs.
  log_message(level, "%s(%p,%u,buffer,%lu(%u/%u/%u))%s", operation, win32_of(disk)->handle, count / disk->sector_size,
              static_cast<unsigned long>(offset / disk->sector_size), chs.cylinder, chs.head, chs.sector, tail);
}

bool seek_to(disk_handle *disk, const char *operation, u32 count, u64 offset) {
  HANDLE handle = win32_of(disk)->handle;
  // SetFilePointer takes the 64-bit offset split in two: offset 0x100000200 gives high 1 and low
  // 0x200; both halves go through u32 so the cast to LONG keeps the bit pattern.
  LONG high = static_cast<LONG>(static_cast<u32>(offset >> 32));
  const DWORD low = SetFilePointer(handle, static_cast<LONG>(static_cast<u32>(offset)), &high, FILE_BEGIN);
  // INVALID_SET_FILE_POINTER can also be a valid low half of a position, so only a non-zero last
  // error makes it a failure.
  if (!(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR))
    return true;
  // On failure the system text is logged with the transfer's sector and CHS, and the caller
  // returns -1 without touching the device.
  char text[256];
  system_message(text, sizeof(text));
  char tail[300];
  snprintf(tail, sizeof(tail), " seek err %s\n", text);
  log_transfer(LVL_ERROR, disk, operation, count, offset, tail);
  return false;
}

int file_win32_pread(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  if (!seek_to(disk, "file_win32_pread", count, offset))
    return -1;
  DWORD done = 0;
  // ReadFile's success flag is kept only to tell a failed read from one that stopped short.
  const BOOL read = ReadFile(win32_of(disk)->handle, buffer, count, &done, nullptr);
  if (done == count)
    return static_cast<int>(count);
  // A read that failed before delivering anything is an error, not the end
  // of the disk: the cache remembers the sector and the scans count it.
  if (!read && done == 0) {
    log_transfer(LVL_ERROR, disk, "file_win32_pread", count, offset, " read err: read failed\n");
    memset(buffer, 0, count);
    return -1;
  }
  // A zero-byte read at or past disk_size is the plain end of the disk and goes unlogged; a
  // partial read, or nothing read before the end, is logged.
  if (done > 0 || offset < disk->disk_size)
    log_transfer(LVL_ERROR, disk, "file_win32_pread", count, offset,
                 done > 0 ? " read err: Partial read\n" : " read err: read after end of file\n");
  // Short reads are padded with zeros: count 4096 with done 1024 clears bytes 1024 to 4095 and
  // returns 1024.
  if (done > 0)
    memset(static_cast<unsigned char *>(buffer) + done, 0, count - done);
  return static_cast<int>(done);
}

int file_win32_pwrite(disk_handle *disk, const void *buffer, u32 count, u64 offset) {
  if (!seek_to(disk, "file_win32_pwrite", count, offset))
    return -1;
  DWORD done = 0;
  // A failed WriteFile counts as nothing written, whatever done holds.
  if (!WriteFile(win32_of(disk)->handle, buffer, count, &done, nullptr))
    done = 0;
  // Set even when the write fails, so the disk counts as written to once any write is attempted.
  disk->write_used = 1;
  if (done != count)
    log_transfer(LVL_ERROR, disk, "file_win32_pwrite", count, offset, " write err\n");
  return static_cast<int>(done);
}

int file_win32_pread_aligned(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  // disk->pread points here rather than at file_win32_pread, so every read goes through
  // aligned_pread with the raw read.
  return aligned_pread(file_win32_pread, disk, buffer, count, offset);
}

int file_win32_pwrite_aligned(disk_handle *disk, const void *buffer, u32 count, u64 offset) {
  // aligned_pwrite is given the raw read as well as the raw write.
  return aligned_pwrite(file_win32_pread, file_win32_pwrite, disk, buffer, count, offset);
}

// Installed as pwrite on read-only disks: every write is logged as refused and fails with -1,
// leaving the device untouched.
int file_win32_nopwrite(disk_handle *disk, const void *, u32 count, u64 offset) {
  log_transfer(LVL_WARNING, disk, "file_win32_nopwrite", count, offset, " write refused\n");
  return -1;
}

const void *file_win32_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  // Returns the caller's buffer only when every byte came; a short, zero-padded read gives null.
  if (file_win32_pread_aligned(disk, buffer, count, offset) == static_cast<int>(count))
    return buffer;
  return nullptr;
}

int file_win32_flush(disk_handle *disk) {
  // The system's result is mapped to errno: 0 with errno 0, or -1 with EINVAL.
  if (FlushFileBuffers(win32_of(disk)->handle)) {
    errno = 0;
    return 0;
  }
  errno = EINVAL;
  return -1;
}

int file_win32_close(disk_handle *disk) {
  win32_disk *data = win32_of(disk);
  // Tolerates a record whose state is already gone; private_data is cleared so
  // win32_disk_set_writable refuses a closed disk and a repeated close skips the handle and state.
  if (data != nullptr) {
    CloseHandle(data->handle);
    free(data);
  }
  disk->private_data = nullptr;
  image_disk_free_bounces(disk);
  return 0;
}

// Drives read as image disks do ("Disk <path> - ..."); volumes are named
// by their letter.
const char *file_win32_description(disk_handle *disk) {
  const char letter = volume_letter(disk->device_path);
  // Physical drives have no letter and keep the image-disk wording; a volume reads as "Drive E: -
  // <size> - CHS c h s", with (RO) when not writable.
  if (letter == 0)
    return image_disk_description(disk);
  char size_text[32];
  size_to_text(disk->disk_size, size_text);
  snprintf(disk->description_text, sizeof(disk->description_text), "Drive %c: - %s - CHS %lu %u %u%s", letter,
           size_text, static_cast<unsigned long>(disk->geom.cylinders), disk->geom.heads_per_cylinder,
           disk->geom.sectors_per_head, read_only_mark(disk));
  return disk->description_text;
}

const char *file_win32_short_description(disk_handle *disk) {
  const char letter = volume_letter(disk->device_path);
  if (letter == 0)
    return image_disk_short_description(disk);
  char size_text[32];
  size_to_text(disk->disk_size, size_text);
  // The model appears only when the device query found one.
  if (disk->model != nullptr)
    snprintf(disk->short_description_text, sizeof(disk->short_description_text), "Drive %c: - %s%s - %s", letter,
             size_text, read_only_mark(disk), disk->model);
  else
    snprintf(disk->short_description_text, sizeof(disk->short_description_text), "Drive %c: - %s%s", letter,
             size_text, read_only_mark(disk));
  return disk->short_description_text;
}

bool sector_size_plausible(DWORD bytes) {
  return bytes >= 1 && bytes <= MAX_SECTOR_SIZE;
}

// Sources in order: extended geometry, plain geometry, then probe reads; a query reporting a size
// that fails sector_size_plausible is passed over.
u32 disk_get_sector_size_win32(HANDLE handle, const char *, int) {
  DISK_GEOMETRY_EX geometry_ex;
  DWORD returned = 0;
  if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry_ex, sizeof(geometry_ex),
                      &returned, nullptr) &&
      sector_size_plausible(geometry_ex.Geometry.BytesPerSector))
    return geometry_ex.Geometry.BytesPerSector;
  DISK_GEOMETRY geometry;
  if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry), &returned,
                      nullptr) &&
      sector_size_plausible(geometry.BytesPerSector))
    return geometry.BytesPerSector;
  // Probe reads of 512, 1024, 2048 and 4096 bytes are tried in turn and the first fully delivered
  // wins: a device that refuses 512 and 1024 but gives 2048 reports 2048. When none succeeds, 512
  // is assumed.
  unsigned char *probe = static_cast<unsigned char *>(alloc_or_die(4096));
  u32 found = 512;
  for (DWORD size = 512; size <= 4096; size *= 2) {
    DWORD done = 0;
    if (ReadFile(handle, probe, size, &done, nullptr) && done == size) {
      found = size;
      break;
    }
  }
  free(probe);
  return found;
}

void disk_get_geometry_win32(chs_geometry *geom, HANDLE handle, const char *path, int verbose) {
  // A geometry already set (nonzero sectors_per_head) is kept, so this only fills an empty one.
  if (geom->sectors_per_head != 0)
    return;
  DISK_GEOMETRY_EX geometry_ex;
  DWORD returned = 0;
  // A reply with zero heads or sectors is ignored like a failed query; the cylinder count is cut
  // to 32 bits.
  if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry_ex, sizeof(geometry_ex),
                      &returned, nullptr) &&
      geometry_ex.Geometry.TracksPerCylinder != 0 && geometry_ex.Geometry.SectorsPerTrack != 0) {
    geom->cylinders = static_cast<u32>(geometry_ex.Geometry.Cylinders.QuadPart);
    geom->heads_per_cylinder = geometry_ex.Geometry.TracksPerCylinder;
    geom->sectors_per_head = geometry_ex.Geometry.SectorsPerTrack;
    if (verbose > 1)
      log_message(LVL_VERBOSE, "IOCTL_DISK_GET_DRIVE_GEOMETRY_EX %s Ok (%lu, %u, %u)\n", path,
                  static_cast<unsigned long>(geom->cylinders), geom->heads_per_cylinder, geom->sectors_per_head);
    return;
  }
  DISK_GEOMETRY geometry;
  if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry), &returned,
                      nullptr) &&
      geometry.TracksPerCylinder != 0 && geometry.SectorsPerTrack != 0) {
    geom->cylinders = static_cast<u32>(geometry.Cylinders.QuadPart);
    geom->heads_per_cylinder = geometry.TracksPerCylinder;
    geom->sectors_per_head = geometry.SectorsPerTrack;
    if (verbose > 1)
      log_message(LVL_VERBOSE, "IOCTL_DISK_GET_DRIVE_GEOMETRY %s Ok (%lu, %u, %u)\n", path,
                  static_cast<unsigned long>(geom->cylinders), geom->heads_per_cylinder, geom->sectors_per_head);
    return;
  }
  // No usable geometry: 0 cylinders, 1 head, 1 sector per head. Since sectors_per_head is now
  // nonzero, a second call returns at once.
  geom->cylinders = 0;
  geom->heads_per_cylinder = 1;
  geom->sectors_per_head = 1;
}

u64 filewin32_getfilesize(HANDLE handle, const char *path) {
  DWORD high = 0;
  // INVALID_FILE_SIZE can also be a valid low half, so the last error decides; failure reports 0,
  // which disk_get_size_win32 takes as unknown.
  const DWORD low = GetFileSize(handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
    char text[256];
    system_message(text, sizeof(text));
    log_message(LVL_ERROR, "filewin32_getfilesize(%s) GetFileSize err %s\n", path, text);
    return 0;
  }
  const u64 size = static_cast<u64>(high) << 32 | low;
  log_message(LVL_VERBOSE, "filewin32_getfilesize(%s)=%llu\n", path, static_cast<unsigned long long>(size));
  return size;
}

u64 filewin32_setfilepointer(HANDLE handle, const char *path) {
  LONG high = 0;
  // Seeking 0 from the end returns the end position, which is the size; the pointer stays there,
  // which is harmless because each transfer seeks first.
  const DWORD low = SetFilePointer(handle, 0, &high, FILE_END);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
    char text[256];
    system_message(text, sizeof(text));
    log_message(LVL_ERROR, "filewin32_setfilepointer(%s) SetFilePointer err %s\n", path, text);
    return 0;
  }
  const u64 size = static_cast<u64>(static_cast<u32>(high)) << 32 | low;
  log_message(LVL_VERBOSE, "filewin32_setfilepointer(%s)=%llu\n", path, static_cast<unsigned long long>(size));
  return size;
}

// Each source is tried only when the one before failed or gave 0: length information, GetFileSize,
// the volume total from GetDiskFreeSpaceEx, the extended geometry's DiskSize, then the end-of-file
// position. Zero means no source worked.
u64 disk_get_size_win32(HANDLE handle, const char *path, int verbose) {
  GET_LENGTH_INFORMATION length;
  DWORD returned = 0;
  if (DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length), &returned, nullptr)) {
    log_message(LVL_INFO, "disk_get_size_win32 IOCTL_DISK_GET_LENGTH_INFO(%s)=%llu\n", path,
                static_cast<unsigned long long>(length.Length.QuadPart));
    return static_cast<u64>(length.Length.QuadPart);
  }
  u64 size = filewin32_getfilesize(handle, path);
  if (size != 0)
    return size;
  if (strlen(path) >= 5) {
    ULARGE_INTEGER available, total, free_bytes;
    if (GetDiskFreeSpaceExA(path + 4, &available, &total, &free_bytes)) {
      if (verbose > 1)
        log_message(LVL_INFO, "disk_get_size_win32 GetDiskFreeSpaceEx %s: %llu\n", path,
                    static_cast<unsigned long long>(total.QuadPart));
      return total.QuadPart;
    }
  }
  DISK_GEOMETRY_EX geometry_ex;
  if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry_ex, sizeof(geometry_ex),
                      &returned, nullptr)) {
    size = static_cast<u64>(geometry_ex.DiskSize.QuadPart);
    if (verbose > 1)
      log_message(LVL_INFO, "disk_get_size_win32 IOCTL_DISK_GET_DRIVE_GEOMETRY_EX %s: %llu\n", path,
                  static_cast<unsigned long long>(size));
    if (size != 0)
      return size;
  }
  return filewin32_setfilepointer(handle, path);
}

// The NUL-terminated text at `offset` of the returned bytes, or "" when the
// offset lies outside them.
const char *descriptor_text(const char *bytes, DWORD returned, DWORD offset) {
  // Offset 0 means the field is absent; the caller has written a NUL at index returned, so any
  // text found here ends inside the buffer.
  return offset != 0 && offset < returned ? bytes + offset : "";
}

void disk_get_model_win32(HANDLE handle, disk_handle *disk, int verbose) {
  STORAGE_PROPERTY_QUERY query;
  memset(&query, 0, sizeof(query));
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  char *bytes = static_cast<char *>(alloc_or_die(PROPERTY_BUFFER_SIZE));
  DWORD returned = 0;
  if (!DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), bytes, PROPERTY_BUFFER_SIZE,
                       &returned, nullptr)) {
    free(bytes);
    return;
  }
  // One byte is kept free so the NUL written below stays inside the buffer, even for a full reply.
  if (returned > PROPERTY_BUFFER_SIZE - 1)
    returned = PROPERTY_BUFFER_SIZE - 1;
  if (verbose > 1) {
    log_message(LVL_INFO, "IOCTL_STORAGE_QUERY_PROPERTY:\n");
    dump_hex(bytes, returned);
  }
  bytes[returned] = '\0';
  // A reply too short for the fixed header carries no offsets to read, and gives no model, serial
  // or revision.
  if (returned < offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties)) {
    free(bytes);
    return;
  }
  STORAGE_DEVICE_DESCRIPTOR descriptor;
  // Only the fixed header is copied; the texts themselves are read from bytes by offset.
  memcpy(&descriptor, bytes, offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties));
  // An offset of all ones is skipped like 0; trim_dup leaves null for a serial or revision that is
  // only white space.
  if (descriptor.SerialNumberOffset != 0 && descriptor.SerialNumberOffset != 0xFFFFFFFFu)
    disk->serial_no = trim_dup(descriptor_text(bytes, returned, descriptor.SerialNumberOffset));
  if (descriptor.ProductRevisionOffset != 0)
    disk->firmware_rev = trim_dup(descriptor_text(bytes, returned, descriptor.ProductRevisionOffset));

  const char *vendor = descriptor_text(bytes, returned, descriptor.VendorIdOffset);
  const char *product = descriptor_text(bytes, returned, descriptor.ProductIdOffset);
  // Vendor and product are joined by one space, with vendor's trailing spaces removed first and
  // the result's trailing spaces after: "VEND    " and "DISK X  " give "VEND DISK X". The
  // allocation covers both texts, the space and the NUL.
  if (vendor[0] != '\0' || product[0] != '\0') {
    size_t vendor_length = strlen(vendor);
    while (vendor_length > 0 && vendor[vendor_length - 1] == ' ')
      vendor_length--;
    const size_t product_length = strlen(product);
    char *model = static_cast<char *>(alloc_or_die(vendor_length + 1 + product_length + 1));
    size_t used = 0;
    if (vendor_length > 0) {
      memcpy(model, vendor, vendor_length);
      used = vendor_length;
      model[used++] = ' ';
    }
    memcpy(model + used, product, product_length);
    used += product_length;
    while (used > 0 && model[used - 1] == ' ')
      used--;
    model[used] = '\0';
    // A result empty after trimming is freed, leaving model null.
    if (used > 0)
      disk->model = model;
    else
      free(model);
  }
  free(bytes);
}

// Closes a disk that is not kept and frees its texts and record.
void discard_disk(disk_handle *disk) {
  // close goes first, releasing the handle, state and bounce buffers, before the texts and the
  // record itself.
  disk->close(disk);
  free(disk->device_path);
  free(disk->model);
  free(disk->serial_no);
  free(disk->firmware_rev);
  free(disk);
}

HANDLE open_device(const char *path, DWORD access) {
  // Shared read and write so handles already open on the device do not block this one;
  // OPEN_EXISTING never creates a file at path.
  return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Why drive n could not be opened, by the error its opening left.
drive_failure drive_failure_of(unsigned n, DWORD error) {
  drive_failure failure;
  drive_map_text(n, &failure.name);
  // A bad map entry wins over any error code; ERROR_HANDLE_EOF is the code
  // file_test_availability_win32 leaves for a disk with no size.
  if (!drive_map_entry(n, nullptr, nullptr))
    failure.reason = DRIVE_BAD_ENTRY;
  else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
    failure.reason = DRIVE_NOT_FOUND;
  else if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT)
    failure.reason = DRIVE_DENIED;
  else if (error == ERROR_HANDLE_EOF)
    failure.reason = DRIVE_EMPTY;
  else
    failure.reason = DRIVE_UNREADABLE;
  return failure;
}

}  // namespace

char *trim_dup(const char *text) {
  if (text == nullptr)
    return nullptr;
  // Characters are cast to unsigned char because isspace needs a non-negative value; "  ABC \n"
  // gives ABC, and text that is all white space gives null.
  while (*text != '\0' && isspace(static_cast<unsigned char>(*text)))
    text++;
  size_t length = strlen(text);
  while (length > 0 && isspace(static_cast<unsigned char>(text[length - 1])))
    length--;
  if (length == 0)
    return nullptr;
  char *copy = static_cast<char *>(alloc_or_die(length + 1));
  memcpy(copy, text, length);
  return copy;
}

disk_handle *file_test_availability_win32(const char *path, int verbose, const scheme_desc *scheme, int access) {
  HANDLE handle;
  int mode;
  // When writing is asked, a refusal by access or write protection retries read-only and clears
  // DISK_RW from access, so access_mode matches the handle; any other error returns null.
  if (access & DISK_RW) {
    handle = open_device(path, FILE_READ_DATA | FILE_WRITE_DATA);
    mode = MODE_READ_WRITE;
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD refusal = GetLastError();
      if (verbose > 1)
        log_message(LVL_ERROR, "file_test_availability_win32 RW failed %s\n", path);
      // A write-protected medium or a read-only image is still worth
      // reading; it is opened read-only and its writes are refused.
      if (refusal != ERROR_ACCESS_DENIED && refusal != ERROR_WRITE_PROTECT)
        return nullptr;
      handle = open_device(path, FILE_READ_DATA);
      mode = MODE_READ;
      if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
      access &= ~DISK_RW;
    }
  } else {
    handle = open_device(path, FILE_READ_DATA);
    mode = MODE_READ;
    if (handle == INVALID_HANDLE_VALUE) {
      if (verbose > 1)
        log_message(LVL_ERROR, "file_test_availability_win32 RO %s error\n", path);
      return nullptr;
    }
  }

  disk_handle *disk = static_cast<disk_handle *>(alloc_or_die(sizeof(disk_handle)));
  disk_reset(disk);
  disk->scheme = scheme;
  const size_t path_length = strlen(path);
  disk->device_path = static_cast<char *>(alloc_or_die(path_length + 1));
  memcpy(disk->device_path, path, path_length);
  win32_disk *data = static_cast<win32_disk *>(alloc_or_die(sizeof(win32_disk)));
  data->handle = handle;
  data->mode = mode;
  disk->private_data = data;
  disk->description = file_win32_description;
  disk->short_description = file_win32_short_description;
  disk->read_fast = file_win32_read_fast;
  disk->pread = file_win32_pread_aligned;
  // pwrite follows the mode actually obtained, not the access asked for.
  disk->pwrite = (mode & 2) ? file_win32_pwrite_aligned : file_win32_nopwrite;
  disk->flush = file_win32_flush;
  disk->close = file_win32_close;
  disk->access_mode = access;

  // The queries run in this order, and the geometry call after them comes last, once sector size,
  // geometry and size are all set.
  disk->sector_size = disk_get_sector_size_win32(handle, path, verbose);
  disk_get_geometry_win32(&disk->geom, handle, path, verbose);
  disk->real_size = disk_get_size_win32(handle, path, verbose);
  disk_get_model_win32(handle, disk, verbose);
  disk_fix_geometry(disk);
  // A disk whose size no source could give is discarded; ERROR_HANDLE_EOF is set after the discard
  // so the close calls cannot replace it, and drive_failure_of turns it into DRIVE_EMPTY.
  if (disk->real_size == 0) {
    log_message(LVL_WARNING, "Warning: can't get size for %s\n", path);
    discard_disk(disk);
    SetLastError(ERROR_HANDLE_EOF);
    return nullptr;
  }
  return disk;
}

bool win32_disk_set_writable(disk_handle *disk, bool writable) {
  if (disk == nullptr)
    return false;
  disk_handle *inner = disk;
  // One read-cache layer is looked through: the cache's inner record is the one holding the
  // handle.
  if (disk->close == cache_close)
    inner = static_cast<disk_cache *>(disk->private_data)->inner;
  // Refuses records of other back ends and closed ones, whose private_data is null.
  if (inner->close != file_win32_close || inner->private_data == nullptr) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  win32_disk *data = win32_of(inner);
  // Already in the asked mode: nothing is reopened.
  if (((data->mode & 2) != 0) == writable)
    return true;
  // Pending writes are flushed through the old handle before it is given up.
  if (!writable)
    FlushFileBuffers(data->handle);
  HANDLE handle = open_device(inner->device_path, writable ? FILE_READ_DATA | FILE_WRITE_DATA : FILE_READ_DATA);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  // The drive map may have changed since the disk was listed: a write must
  // never reach another device than the one the user chose.
  if (disk_get_size_win32(handle, inner->device_path, 0) != inner->real_size) {
    CloseHandle(handle);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  // Only now is the old handle closed and replaced; every failure above leaves the disk as it was.
  CloseHandle(data->handle);
  data->handle = handle;
  data->mode = writable ? MODE_READ_WRITE : MODE_READ;
  // Only the inner record's pwrite changes; a cache over it keeps its own.
  inner->pwrite = writable ? file_win32_pwrite_aligned : file_win32_nopwrite;
  // access_mode is kept on both records; when disk is inner the same record is updated twice, to
  // the same result.
  for (disk_handle *record : {inner, disk}) {
    if (writable)
      record->access_mode |= DISK_RW;
    else
      record->access_mode &= ~DISK_RW;
  }
  return true;
}

disk_node *disk_list_insert_unique(disk_node *list, disk_handle *disk, const char *path, int verbose) {
  if (disk == nullptr)
    return list;
  // Only disks with 512-byte sectors are compared, and only with listed disks of the same sector
  // size.
  if (disk->sector_size == 512) {
    for (const disk_node *node = list; node != nullptr; node = node->next) {
      const disk_handle *listed = node->disk;
      if (listed->sector_size != disk->sector_size)
        continue;
      // Same device means equal models, or neither has a model and the sizes match; a drive with a
      // model and a volume without one are never matched.
      const bool same = (listed->model == nullptr && disk->model == nullptr && listed->disk_size == disk->disk_size) ||
                        (listed->model != nullptr && disk->model != nullptr && strcmp(listed->model, disk->model) == 0);
      if (!same)
        continue;
      if (verbose > 1)
        log_message(LVL_VERBOSE, "%s is available but reject it to avoid duplicate disk.\n", path);
      discard_disk(disk);
      return list;
    }
  }
  return disk_list_insert(list, disk);
}

disk_node *disk_enumerate(disk_node *list, int verbose, const scheme_desc *scheme, int flags,
                          std::vector<drive_failure> *failures) {
  // Taken once before the loops: drives found while filling an initially empty list are all
  // inserted without the duplicate check, while volumes get it unless DISK_KEEP_DUP is set.
  const bool was_empty = list == nullptr;
  // Drives may have come or gone since the last enumeration.
  drive_map_refresh();
  const unsigned mapped = static_cast<unsigned>(drive_map_count());
  char path[32];
  // An entry that does not open takes no place among the disks opened: the
  // limit counts disks, not entries of the map.
  unsigned opened = 0;
  // At least DISKS_OPENED_MAX numbers are probed, more when the map is longer. Example: with 20
  // mapped entries and the first 16 opening, numbers 16 to 19 are not opened and each gets
  // DRIVE_TOO_MANY.
  for (unsigned n = 0; n < std::max(mapped, DISKS_OPENED_MAX); n++) {
    if (opened == DISKS_OPENED_MAX) {
      if (failures != nullptr && n < mapped) {
        drive_failure failure;
        drive_map_text(n, &failure.name);
        failure.reason = DRIVE_TOO_MANY;
        failures->push_back(failure);
      }
      continue;
    }
    snprintf(path, sizeof(path), "\\\\.\\PhysicalDrive%u", n);
    disk_handle *disk = file_test_availability_win32(path, verbose, scheme, flags);
    if (disk != nullptr)
      opened++;
    else if (failures != nullptr && n < mapped)
      failures->push_back(drive_failure_of(n, GetLastError()));
    if (was_empty || (flags & DISK_KEEP_DUP))
      list = disk_list_insert(list, disk);
    else
      list = disk_list_insert_unique(list, disk, path, verbose);
  }
  // Volumes C: to Z: are not counted against DISKS_OPENED_MAX and record no failures.
  for (char letter = 'C'; letter <= 'Z'; letter++) {
    snprintf(path, sizeof(path), "\\\\.\\%c:", letter);
    disk_handle *disk = file_test_availability_win32(path, verbose, scheme, flags);
    if (flags & DISK_KEEP_DUP)
      list = disk_list_insert(list, disk);
    else
      list = disk_list_insert_unique(list, disk, path, verbose);
  }
  return list;
}
