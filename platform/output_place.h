// Where an output folder lies with respect to the disk being recovered, so
// that a recovery never writes onto what it recovers.
//
// The disk is a block device, or an image file that may be attached as one
// or more loop devices (each with its offset and size limit, each with its
// own partitions). The folder's file system is found through its device
// number, the mount table (for file systems whose device number is not a
// block device's, as FUSE mounts have), the files and devices a FUSE
// driver holds open or names on its command line (its mount source may
// name nothing, as "fusefat" does) and, below that, the devices it is built
// from (device-mapper slaves, the backing files of loop devices).
//
//   std::string why;
//   switch (output_folder_place(disk_path, part_offset, part_size, folder, &why)) {
//     case OUTPUT_SAME_PARTITION:  refuse;
//     case OUTPUT_OTHER_PARTITION: ask the user;
//     case OUTPUT_UNTRACED:        ask the user;
//     case OUTPUT_ELSEWHERE:       go on;
//   }
#pragma once

#include <cstdint>
#include <string>

enum output_place {
  OUTPUT_ELSEWHERE = 0,        // not on the disk at all
  OUTPUT_OTHER_PARTITION = 1,  // on the disk, outside the part being recovered
  OUTPUT_SAME_PARTITION = 2,   // on the very bytes being recovered
  OUTPUT_UNTRACED = 3,         // on a FUSE mount whose backing cannot be found
};

// The place of `folder` with respect to the bytes
// [part_offset, part_offset + part_size) of the disk `disk_path`; a
// part_size of 0 means the whole disk. `disk_path` is a file or device path,
// or a drive name "\\.\PhysicalDriveN" or "\\.\X:" of the drive map.
// A folder that does not exist yet is judged by its nearest existing parent.
// `detail` (may be null) receives the device or file that decided it, or
// for OUTPUT_UNTRACED the mount point of the untraced mount.
output_place output_folder_place(const char *disk_path, uint64_t part_offset, uint64_t part_size, const char *folder,
                                 std::string *detail);
