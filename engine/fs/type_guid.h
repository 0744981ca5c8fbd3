// Partition-type GUIDs that the file-system recognisers give the partitions
// they fill, in the byte order partition_rec keeps (first three fields
// little-endian, the last eight bytes as written).
#pragma once

#include "engine/common/types.h"

// "MS Data" EBD0A0A2-B9E5-4433-87C0-68B6B72699C7
inline constexpr u8 GUID_MS_DATA[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                        0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
// "EFI System" C12A7328-F81F-11D2-BA4B-00A0C93EC93B
inline constexpr u8 GUID_EFI_SYSTEM[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                           0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
