// Turbo Tax returns: recognised by their magic; no size of their own.
#include "carver/formats/recognisers.h"

static const u8 tax_magic[6] = {'T', 'T', 'F', 'N', 0x01, 0x01};

void register_tax(kind_stats *stats) {
  sig_check_register(0, tax_magic, sizeof(tax_magic), header_check_tax, stats);
}

int header_check_tax(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, tax_magic, sizeof(tax_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_tax.extension;
  return 1;
}

const file_kind file_kind_tax = {"tax", "Turbo Tax", 0, 104857600ULL, 1, 1, register_tax};
