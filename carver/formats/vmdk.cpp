// VMware disks: recognised by the magic of the old ("COWD") or the sparse
// extent ("KDMV") format; no size of their own.
#include "carver/formats/recognisers.h"

static const u8 vmdk_magic_1[4] = {'C', 'O', 'W', 'D'};
static const u8 vmdk_magic_2[4] = {'K', 'D', 'M', 'V'};

void register_vmdk(kind_stats *stats) {
  sig_check_register(0, vmdk_magic_1, sizeof(vmdk_magic_1), header_check_vmdk, stats);
  sig_check_register(0, vmdk_magic_2, sizeof(vmdk_magic_2), header_check_vmdk, stats);
}

int header_check_vmdk(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, vmdk_magic_1, sizeof(vmdk_magic_1)) &&
      !magic_at(buffer, buffer_size, 0, vmdk_magic_2, sizeof(vmdk_magic_2)))
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_vmdk.extension;
  return 1;
}

const file_kind file_kind_vmdk = {"vmdk", "VMWare", 0, 2199023255552ULL, 1, 1, register_vmdk};
