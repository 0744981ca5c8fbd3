// Linux stand-ins for the Windows file and device calls of the disk back end:
// opening "\\.\PhysicalDriveN" and "\\.\X:", reading, writing, seeking,
// sizes, the disk device-control queries, volume space and error texts.
//
// A HANDLE points to an object of this layer that reads either a file
// descriptor (image file or block device) or an EWF image set. Drives and
// volumes come from the drive map (platform/drive_map.h). Geometry, sector
// size, length and the storage descriptor are answered from BLKGETSIZE64,
// BLKSSZGET, HDIO_GETGEO and the device's sysfs folder; a device without a
// Linux geometry (image file, loop device) reports 255 heads and 63 sectors
// per track, and an image's sector size is the one its drive-map entry gives.
#pragma once

#include <cstdint>

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint8_t BOOLEAN;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef void *HANDLE;
typedef void *HLOCAL;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef DWORD *LPDWORD;
typedef LONG *PLONG;

struct LARGE_INTEGER {
  LONGLONG QuadPart;
};
struct ULARGE_INTEGER {
  ULONGLONG QuadPart;
};

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// Access rights, sharing and disposition of CreateFileA.
enum : DWORD {
  FILE_READ_DATA = 0x0001,
  FILE_WRITE_DATA = 0x0002,
  GENERIC_READ = 0x80000000u,
  GENERIC_WRITE = 0x40000000u,
  FILE_SHARE_READ = 0x0001,
  FILE_SHARE_WRITE = 0x0002,
  OPEN_EXISTING = 3,
};

// Move methods of SetFilePointer.
enum : DWORD { FILE_BEGIN = 0, FILE_CURRENT = 1, FILE_END = 2 };

constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// Error codes this layer reports through GetLastError.
enum : DWORD {
  NO_ERROR = 0,
  ERROR_INVALID_FUNCTION = 1,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_WRITE_PROTECT = 19,
  ERROR_NOT_READY = 21,
  ERROR_CRC = 23,
  ERROR_SEEK = 25,
  ERROR_WRITE_FAULT = 29,
  ERROR_READ_FAULT = 30,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_HANDLE_EOF = 38,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_DISK_FULL = 112,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_NEGATIVE_SEEK = 131,
  ERROR_FILE_TOO_LARGE = 223,
  ERROR_IO_DEVICE = 1117,
};

// FormatMessageA flags and the user's default language.
enum : DWORD {
  FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x0100,
  FORMAT_MESSAGE_IGNORE_INSERTS = 0x0200,
  FORMAT_MESSAGE_FROM_SYSTEM = 0x1000,
  LANG_USER_DEFAULT = 0x0400,
};

// Device-control codes answered by DeviceIoControl.
enum : DWORD {
  IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000,
  IOCTL_DISK_GET_DRIVE_GEOMETRY_EX = 0x000700A0,
  IOCTL_DISK_GET_LENGTH_INFO = 0x0007405C,
  IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400,
};

enum MEDIA_TYPE : DWORD { FixedMedia = 12 };

struct DISK_GEOMETRY {
  LARGE_INTEGER Cylinders;
  MEDIA_TYPE MediaType;
  DWORD TracksPerCylinder;
  DWORD SectorsPerTrack;
  DWORD BytesPerSector;
};

struct DISK_GEOMETRY_EX {
  DISK_GEOMETRY Geometry;
  LARGE_INTEGER DiskSize;
  BYTE Data[1];
};

struct GET_LENGTH_INFORMATION {
  LARGE_INTEGER Length;
};

enum STORAGE_PROPERTY_ID : DWORD { StorageDeviceProperty = 0 };
enum STORAGE_QUERY_TYPE : DWORD { PropertyStandardQuery = 0 };

struct STORAGE_PROPERTY_QUERY {
  STORAGE_PROPERTY_ID PropertyId;
  STORAGE_QUERY_TYPE QueryType;
  BYTE AdditionalParameters[1];
};

// The device's texts follow the record; each offset counts from the
// record's first byte and 0 means the text is absent.
struct STORAGE_DEVICE_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BYTE DeviceType;
  BYTE DeviceTypeModifier;
  BOOLEAN RemovableMedia;
  BOOLEAN CommandQueueing;
  DWORD VendorIdOffset;
  DWORD ProductIdOffset;
  DWORD ProductRevisionOffset;
  DWORD SerialNumberOffset;
  DWORD BusType;
  DWORD RawPropertiesLength;
  BYTE RawDeviceProperties[1];
};

static_assert(sizeof(DISK_GEOMETRY) == 24);
static_assert(sizeof(DISK_GEOMETRY_EX) == 40);
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);

// Opens a drive "\\.\PhysicalDriveN" or a volume "\\.\X:"; other paths are
// not found. Asking for FILE_WRITE_DATA (or GENERIC_WRITE) opens for reading
// and writing and fails with ERROR_ACCESS_DENIED or ERROR_WRITE_PROTECT
// when the system refuses writing; EWF image sets are never writable.
// Sharing, security, flags and template are accepted and not used.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPVOID security, DWORD disposition, DWORD flags,
                   HANDLE template_file);
BOOL CloseHandle(HANDLE handle);

// Read and write at the handle's position and move it on; a read at the end
// succeeds with fewer bytes (0 past the end). Short counts and interrupted
// calls of the system are retried.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD done, LPVOID overlapped);
BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD done, LPVOID overlapped);
BOOL FlushFileBuffers(HANDLE handle);

// Moves the position; with `high` the distance is the 64-bit value of both
// halves. Returns the low half of the new position (the high half goes to
// `high`), or INVALID_SET_FILE_POINTER with an error set.
DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG high, DWORD method);
DWORD GetFileSize(HANDLE handle, LPDWORD high);

BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                     LPDWORD returned, LPVOID overlapped);

// Space of the volume whose root is "X:" (with or without a slash after
// it); any argument may be null.
BOOL GetDiskFreeSpaceExA(LPCSTR root, ULARGE_INTEGER *free_to_caller, ULARGE_INTEGER *total,
                         ULARGE_INTEGER *total_free);

DWORD GetLastError(void);
void SetLastError(DWORD code);

// With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is the address of a char
// pointer that receives a text to release with LocalFree; otherwise the text
// is copied into `buffer` of `size` characters. Returns the text's length,
// 0 when the code has no text or it does not fit.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD code, DWORD language, LPSTR buffer, DWORD size,
                     void *arguments);
HLOCAL LocalFree(HLOCAL memory);

// Tests only: device nodes "/dev/NAME" are looked for in `dev_dir` and the
// device's sysfs folder in `sysfs_block_dir` (in place of /sys/block); null
// restores the system's own.
void win_device_set_test_roots(const char *dev_dir, const char *sysfs_block_dir);
