// OpenPGP data (keys and encrypted messages): the header check parses the
// first packets and accepts the openings that gpg writes; the data check
// follows the packets to the end of the data.
#include <cstring>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

// Each opening byte is registered alone, and header_check_gpg parses the packets before it
// accepts. Traced through gpg_packet_tag and gpg_packet_length, 0x95 gives tag 5 with a three-byte
// header, 0x8C gives tag 3 with a two-byte header, and 0x85 gives tag 1 with a three-byte header.
static const u8 gpg_seckey_magic[1] = {0x95};
static const u8 gpg_symkey_magic[1] = {0x8C};
static const u8 gpg_pubkey_session_magic[1] = {0x85};
// A whole packet: 0xA8 gives tag 10 with a two-byte header, and the body length is 3, so the next
// packet starts at byte 5.
static const u8 gpg_marker_magic[5] = {0xA8, 0x03, 'P', 'G', 'P'};

enum : u32 {
  GPG_TAG_PUBKEY_SESSION = 1,
  GPG_TAG_SYMKEY_SESSION = 3,
  GPG_TAG_ENCRYPTED = 9,
  GPG_TAG_USER_ID = 13,
  GPG_TAG_ENCRYPTED_MDC = 18,
  // header_check_gpg records at most this many tags.
  GPG_MAX_PACKETS = 5,
  // The longest header read is six bytes (a new-format header with a five-byte length), which
  // these bytes cover.
  GPG_WINDOW_LOOKAHEAD = 8,
  // The openings tested read up to byte 12 (the session key's algorithm).
  GPG_MIN_BUFFER = 13,
};

void register_gpg(kind_stats *stats) {
  sig_check_register(0, gpg_seckey_magic, sizeof(gpg_seckey_magic), header_check_gpg, stats);
  sig_check_register(0, gpg_symkey_magic, sizeof(gpg_symkey_magic), header_check_gpg, stats);
  sig_check_register(0, gpg_pubkey_session_magic, sizeof(gpg_pubkey_session_magic), header_check_gpg, stats);
  sig_check_register(0, gpg_marker_magic, sizeof(gpg_marker_magic), header_check_gpg, stats);
}

// A clear bit 7 means no packet. The new format (bit 6 set) keeps the tag in the low six bits, so
// 0xD2 gives 18; the old format keeps it in bits 2 to 5, so 0x8C gives 3.
u32 gpg_packet_tag(u8 byte) {
  if ((byte & 0x80) == 0)
    return 0;
  if ((byte & 0x40) != 0)
    return byte & 0x3F;
  return (byte >> 2) & 0x0F;
}

// A new-format length at `p`: its bytes in *length_bytes.
static u64 gpg_new_length(const u8 *p, u32 *length_bytes, int *partial) {
  const u8 o = p[0];
  *partial = 0;
  // A first byte under 192 is the length itself, in one byte.
  if (o < 192) {
    *length_bytes = 1;
    return o;
  }
  if (o < 224) {
    *length_bytes = 2;
    // Bytes 200 then 10 give (8 << 8) + 10 + 192 = 2250.
    return (static_cast<u64>(o - 192) << 8) + p[1] + 192;
  }
  if (o == 255) {
    *length_bytes = 5;
    // Byte 255 is followed by a four-byte big-endian length.
    return get_be32(p + 1);
  }
  *length_bytes = 1;
  *partial = 1;
  // Bytes 224 to 254 are a partial length of two to the power of the low five bits; 229 gives 32.
  return 1ULL << (o & 31);
}

u64 gpg_packet_length(const u8 *header, u32 *header_length, int *partial) {
  const u8 first = header[0];
  *partial = 0;
  *header_length = 0;
  if ((first & 0x80) == 0)
    return 0;
  // In the new format the length follows the tag byte, so the header is one byte plus the length's
  // bytes.
  if ((first & 0x40) != 0) {
    u32 length_bytes;
    const u64 length = gpg_new_length(header + 1, &length_bytes, partial);
    *header_length = 1 + length_bytes;
    return length;
  }
  // In the old format the low two bits pick a one-, two- or four-byte big-endian length after the
  // tag byte.
  switch (first & 3) {
    case 0:
      *header_length = 2;
      return header[1];
    case 1:
      *header_length = 3;
      return get_be16(header + 1);
    case 2:
      *header_length = 5;
      return get_be32(header + 1);
    // Length type 3 gives a one-byte header and a body length of 0.
    default:
      *header_length = 1;
      return 0;
  }
}

int gpg_pubkey_algo_ok(u8 algo) {
  return (algo >= 1 && algo <= 3) || (algo >= 16 && algo <= 21) || (algo >= 100 && algo <= 110);
}

int gpg_symkey_algo_ok(u8 algo) { return (algo >= 1 && algo <= 4) || (algo >= 7 && algo <= 10); }

// resume_state is 1 while a packet's body comes in partial lengths: the next
// bytes are a bare length, not a packet header.
int data_check_gpg(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  // buffer[0] lies at file offset file_size - half, which is where the buffer index of
  // calculated_file_size comes from.
  const u64 half = buffer_size / 2;
  // The loop parses only while a header starts inside the window with its lookahead bytes also
  // inside. Otherwise it returns 1, keeping calculated_file_size and resume_state for the next
  // window.
  while (rec->calculated_file_size + half >= rec->file_size &&
         rec->calculated_file_size + GPG_WINDOW_LOOKAHEAD < rec->file_size + half) {
    const u8 *p = buffer + (rec->calculated_file_size + half - rec->file_size);
    int partial;
    u32 header_length;
    u64 length;
    if (rec->resume_state == 1) {
      length = gpg_new_length(p, &header_length, &partial);
    } else {
      length = gpg_packet_length(p, &header_length, &partial);
      // Stops with 2 at a byte that is no packet header, leaving calculated_file_size at that
      // byte's offset.
      if (gpg_packet_tag(p[0]) == 0 || header_length == 0)
        return 2;
    }
    // Skips the header and the body. For example, 0x8C 0x0D gives header_length 2 and length 13,
    // so the size grows by 15.
    rec->calculated_file_size += header_length + length;
    // When the chunk's length is not partial, the next bytes are again a packet header.
    rec->resume_state = partial;
  }
  return 1;
}

int header_check_gpg(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // GPG_MIN_BUFFER covers buffer[12], the furthest fixed byte tested below.
  if (buffer_size < GPG_MIN_BUFFER)
    return 0;
  u32 tags[GPG_MAX_PACKETS];
  u32 packets = 0;
  // The bound at < buffer_size - 5 keeps the six bytes gpg_packet_length may read inside the
  // buffer. For example, the marker packet followed by 0x8C 0x0D records tags 10 and 3 and moves
  // at to 20.
  for (u64 at = 0; packets < GPG_MAX_PACKETS && at < buffer_size - 5;) {
    u32 header_length;
    int partial;
    const u32 tag = gpg_packet_tag(buffer[at]);
    const u64 length = gpg_packet_length(buffer + at, &header_length, &partial);
    if (tag == 0 || header_length == 0)
      break;
    tags[packets++] = tag;
    at += header_length + length;
  }
  // tags[1] is read below, so at least two packets are required.
  if (packets < 2)
    return 0;
  const char *extension = nullptr;
  if (memcmp(buffer, gpg_marker_magic, sizeof(gpg_marker_magic)) == 0) {
    if (tags[1] == GPG_TAG_SYMKEY_SESSION)
      extension = "pgp";
  } else if (buffer[0] == 0x85 && buffer[3] == 3 && gpg_pubkey_algo_ok(buffer[12])) {
    // Session keys for each recipient, then the encrypted data.
    for (u32 i = 1; i < packets && extension == nullptr; i++) {
      // Every tag from the second on must be 1 until an 18 appears. Tags 1, 1, 18 give gpg; tags
      // 1, 9 are rejected; tags 1, 1, 1 leave extension null.
      if (tags[i] == GPG_TAG_ENCRYPTED_MDC)
        extension = file_kind_gpg.extension;
      else if (tags[i] != GPG_TAG_PUBKEY_SESSION)
        return 0;
    }
  } else if (buffer[0] == 0x95 && buffer[3] == 4 && gpg_pubkey_algo_ok(buffer[8])) {
    // For 0x95, buffer[3] is the first byte after the three-byte header and buffer[8] must be an
    // accepted public-key algorithm; the second packet must then be a user ID.
    if (tags[1] == GPG_TAG_USER_ID)
      extension = file_kind_gpg.extension;
  } else if (buffer[0] == 0x8C && buffer[2] == 4 && gpg_symkey_algo_ok(buffer[3])) {
    // Current gpg follows the session key with integrity-protected data,
    // older versions with plain encrypted data.
    if (tags[1] == GPG_TAG_ENCRYPTED || tags[1] == GPG_TAG_ENCRYPTED_MDC)
      extension = file_kind_gpg.extension;
  }
  // An opening that meets none of the rules above leaves extension null.
  if (extension == nullptr)
    return 0;
  file_recovery_reset(found);
  found->extension = extension;
  // data_check_gpg advances calculated_file_size packet by packet, and file_check_calc_size is
  // paired with it.
  found->data_check = data_check_gpg;
  found->file_check = file_check_calc_size;
  return 1;
}

const file_kind file_kind_gpg = {
    "gpg", "OpenPGP/GPG (Partial support)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_gpg,
};
