// One partition of an engine disk presented to the NTFS library as a block
// device, the reader's private state over the mounted volume, and the small
// record-level helpers the NTFS scans share.
#pragma once

#include "engine/fs/cluster_owner.h"
#include "engine/fs/dir.h"
#include "engine/fs/ntfs3g.h"

// The pieces of the volume's $Bitmap read so far (ntfs_dir.cpp).
struct ntfs_cluster_bitmap;

struct ntfs_device_private {
  disk_handle *disk;
  const partition_rec *partition;
  u64 position;  // relative to the partition's start
  // Set once a read of the disk delivered less than asked: a volume that
  // then fails to mount was not readable, rather than not NTFS.
  bool read_failed;
  // $Bitmap as far as it was needed, each piece read once for the reader's
  // life (the scan and the copies after it); null until the first is
  // needed. Freed when the reader closes.
  ntfs_cluster_bitmap *bitmap;
  // The MFT's first records and their copy in $MFTMirr, as the boot sector
  // places them (bytes from the partition's start): a read of those records
  // that fails is served from the copy, record by record. mirror_bytes is 0
  // when the boot sector gives no usable places.
  u64 mft_offset;
  u64 mirror_offset;
  u64 mirror_bytes;
  u32 record_bytes;
};

extern struct ntfs_device_operations ntfs_device_dorvikon_io_ops;

// Reads the partition's boot sector and sets the places of the MFT's first
// records and of their copy in `priv` (none when it cannot be read or
// its values do not fit the partition).
void ntfs_device_find_mirror(ntfs_device_private *priv);

int ntfs_device_dorvikon_io_open(struct ntfs_device *device, int flags);
int ntfs_device_dorvikon_io_close(struct ntfs_device *device);
s64 ntfs_device_dorvikon_io_seek(struct ntfs_device *device, s64 offset, int whence);
s64 ntfs_device_dorvikon_io_read(struct ntfs_device *device, void *buffer, s64 count);
s64 ntfs_device_dorvikon_io_write(struct ntfs_device *device, const void *buffer, s64 count);
s64 ntfs_device_dorvikon_io_pread(struct ntfs_device *device, void *buffer, s64 count, s64 offset);
s64 ntfs_device_dorvikon_io_pwrite(struct ntfs_device *device, const void *buffer, s64 count, s64 offset);
int ntfs_device_dorvikon_io_sync(struct ntfs_device *device);
int ntfs_device_dorvikon_io_stat(struct ntfs_device *device, struct stat *buf);
int ntfs_device_dorvikon_io_ioctl(struct ntfs_device *device, unsigned long request, void *argp);

// fs_private of an open NTFS reader.
struct ntfs_reader_state {
  file_entry *first;
  file_entry *last;
  ntfs_volume *volume;
  ntfs_device_private *device_private;
  // What a layer above learnt of the volume once for the reader's life (the
  // copy after a format: the clusters of the old records in use); freed
  // through `kept_free` when the reader closes.
  void *kept;
  void (*kept_free)(void *kept);
};

// The volume of an open NTFS reader, or null.
ntfs_volume *ntfs_reader_volume(const dir_data *reader);
// What was kept with an open NTFS reader (ntfs_reader_keep), or null.
void *ntfs_reader_kept(const dir_data *reader);
// Keeps `kept` with an open NTFS reader, which frees it through `kept_free`
// when it closes; what was kept before is freed now. False, and `kept`
// left to the caller, when the reader is no open NTFS reader.
bool ntfs_reader_keep(dir_data *reader, void *kept, void (*kept_free)(void *kept));

// The record's first attribute of `type` (any name), or null.
ATTR_RECORD *record_find_attr(ATTR_TYPES type, MFT_RECORD *record);
ATTR_RECORD *ctx_find_attr(ATTR_TYPES type, ntfs_attr_search_ctx *ctx);
// Clusters of the volume that the partition holds: the boot sector's count,
// cut to the partition's size when the volume is read through our device.
u64 ntfs_clusters_held(const ntfs_volume *volume);
// Whose clusters a census is asked about. $Bitmap takes its clusters when
// the volume is made and keeps them (it grows only with the volume), so a
// file of the volume's own MFT, written after, never had them: where only
// $Bitmap's own record cannot be read, what the other records in use leave
// is free for such a file. A file of an older volume, found after a format,
// may lie where the format put $Bitmap, as may what a deep scan carves.
enum class census_files {
  this_volume,  // deleted records of the volume's MFT
  any,          // anything else
};

// What $Bitmap says of the clusters [first, first + count): free, in use,
// or not known (clusters the partition does not hold, and bits of $Bitmap
// that could not be read and that the MFT records in use cannot tell, for
// the files asked about). Over our device the bits are read through the
// disk's read cache, each piece of $Bitmap once while the reader is open.
cluster_census ntfs_cluster_census(ntfs_volume *volume, u64 first, u64 count,
                                   census_files files = census_files::any);
// Whether the clusters ntfs_cluster_census could not tell on this reader
// may hold files: not when the only records that may be in use and could
// not be read are the volume's own below record 16 ($LogFile, $Bitmap and
// the like), so that the clusters no source tells are free or hold the
// volume's own data.
bool ntfs_unknown_may_hold_files(ntfs_volume *volume);
// Clusters of [first, first + count) that $Bitmap marks free. Clusters the
// partition does not hold, and bits that cannot be read, count as in use.
u64 ntfs_free_clusters(ntfs_volume *volume, u64 first, u64 count);
