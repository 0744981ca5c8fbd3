// Packet captures in the native byte order of little-endian machines.
#include "carver/formats/recognisers.h"

static const u8 pcap_magic[4] = {0xD4, 0xC3, 0xB2, 0xA1};

void register_pcap(kind_stats *stats) {
  // Only this one byte sequence is registered, so a capture whose magic bytes are in the reverse
  // order is never offered to the check.
  sig_check_register(0, pcap_magic, sizeof(pcap_magic), header_check_pcap, stats);
}

int header_check_pcap(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Only the four-byte magic at offset 0 is tested. After the reset the record gets just its
  // extension, so no size is set.
  if (!magic_at(buffer, buffer_size, 0, pcap_magic, sizeof(pcap_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_pcap.extension;
  return 1;
}

const file_kind file_kind_pcap = {"pcap", "tcpdump capture file", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_pcap};
