// MPEG transport streams: plain 188-byte packets, and the 192-byte packets
// (a time stamp before each packet) of Blu-ray discs and camcorders; every
// packet of the first buffer must carry its sync byte, and the stream is
// followed packet by packet to the first packet without it.
#include "carver/formats/m2ts.h"

#include <algorithm>
#include <cstring>

static const u8 m2ts_sig_hdmv[4] = {'H', 'D', 'M', 'V'};
static const u8 m2ts_sig_sdvs[4] = {'S', 'D', 'V', 'S'};
static const u8 m2ts_sig_tshv[4] = {'T', 'S', 'H', 'V'};
static const u8 ts_sig_sync[1] = {0x47};

enum {
  TS_SYNC = 0x47,
  TS_PACKET = 188,
  M2TS_PACKET = 192,
  M2TS_SYNC_AT = 4,
  M2TS_MARK_AT = 215,
  M2TS_MARK2_AT = 232,
  TS_MARK_AT = 395,
};

void register_m2ts(kind_stats *stats) {
  sig_check_register(M2TS_MARK_AT, m2ts_sig_hdmv, sizeof(m2ts_sig_hdmv), header_check_m2ts, stats);
  sig_check_register(M2TS_MARK_AT, m2ts_sig_sdvs, sizeof(m2ts_sig_sdvs), header_check_m2ts, stats);
  sig_check_register(TS_MARK_AT, m2ts_sig_tshv, sizeof(m2ts_sig_tshv), header_check_ts, stats);
}

void register_ts(kind_stats *stats) {
  sig_check_register(0, ts_sig_sync, sizeof(ts_sig_sync), header_check_ts, stats);
  sig_check_register(M2TS_SYNC_AT, ts_sig_sync, sizeof(ts_sig_sync), header_check_m2ts, stats);
}

static bool m2ts_marks(const u8 *buffer, u32 buffer_size, const u8 *mark) {
  return buffer_size >= M2TS_MARK2_AT + 4 && memcmp(buffer + M2TS_MARK_AT, mark, 4) == 0 &&
         memcmp(buffer + M2TS_MARK2_AT, mark, 4) == 0;
}

// Every packet that starts in the buffer carries its sync byte.
static bool ts_all_synced(const u8 *buffer, u32 buffer_size, u32 first, u32 step) {
  if (first >= buffer_size) return false;
  for (u32 pos = first; pos < buffer_size; pos += step)
    if (buffer[pos] != TS_SYNC) return false;
  return true;
}

int header_check_m2ts(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current, file_recovery *found) {
  // Within a 192-byte-packet stream every packet would match.
  if (current->stats != nullptr && current->data_check == data_check_m2ts) return 0;
  if (!ts_all_synced(buffer, buffer_size, M2TS_SYNC_AT, M2TS_PACKET)) return 0;
  const char *extension = "ts";
  if (m2ts_marks(buffer, buffer_size, m2ts_sig_hdmv))
    extension = "m2ts";
  else if (m2ts_marks(buffer, buffer_size, m2ts_sig_sdvs))
    extension = "tod";
  file_recovery_reset(found);
  found->extension = extension;
  found->min_filesize = M2TS_PACKET;
  found->data_check = data_check_m2ts;
  found->file_check = file_check_cap_size;
  return 1;
}

int header_check_ts(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current, file_recovery *found) {
  // The stream's own packets are no new stream: the next one, and those
  // after it where the look between a grid's points meets them.
  if (current->stats != nullptr && current->data_check == data_check_ts &&
      current->file_size >= current->calculated_file_size &&
      (current->file_size - current->calculated_file_size) % TS_PACKET == 0)
    return 0;
  if (!ts_all_synced(buffer, buffer_size, 0, TS_PACKET)) return 0;
  const bool tshv = buffer_size >= TS_MARK_AT + 4 && memcmp(buffer + TS_MARK_AT, m2ts_sig_tshv, 4) == 0;
  file_recovery_reset(found);
  found->extension = tshv ? "m2t" : "ts";
  found->min_filesize = TS_PACKET;
  found->data_check = data_check_ts;
  found->file_check = file_check_cap_size;
  return 1;
}

bool ts_packets_go_on(const u8 *buffer, u32 buffer_size, const file_recovery *current) {
  if (current->stats == nullptr) return false;
  u32 step;
  u32 sync;
  if (current->data_check == data_check_ts) {
    step = TS_PACKET;
    sync = 0;
  } else if (current->data_check == data_check_m2ts) {
    step = M2TS_PACKET;
    sync = M2TS_SYNC_AT;
  } else {
    return false;
  }
  // The data check has followed the packets up to a block before this one
  // (to the previous block, where the pass looks at a block's start): the
  // stream's packets go on every `step` bytes from the next one.
  const u64 next = current->calculated_file_size;
  const u64 size = current->file_size;
  const u64 first = next >= size ? next - size : (step - (size - next) % step) % step;
  if (first >= buffer_size) return false;
  // The packets that start in the block, and two at least.
  const u64 end = std::max<u64>(current->blocksize, first + 2 * step);
  if (end + sync > buffer_size) return false;
  for (u64 pos = first; pos < end; pos += step)
    if (buffer[pos + sync] != TS_SYNC) return false;
  return true;
}

int data_check_m2ts(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  while (rec->calculated_file_size + half >= rec->file_size &&
         rec->calculated_file_size + M2TS_SYNC_AT + 1 < rec->file_size + half) {
    if (buffer[rec->calculated_file_size + M2TS_SYNC_AT + half - rec->file_size] != TS_SYNC) return 2;
    rec->calculated_file_size += M2TS_PACKET;
  }
  return 1;
}

int data_check_ts(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  while (rec->calculated_file_size + half >= rec->file_size && rec->calculated_file_size + 1 < rec->file_size + half) {
    if (buffer[rec->calculated_file_size + half - rec->file_size] != TS_SYNC) return 2;
    rec->calculated_file_size += TS_PACKET;
  }
  return 1;
}

const file_kind file_kind_m2ts = {
    "m2ts", "Blu-ray MPEG-2", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_m2ts,
};

const file_kind file_kind_ts = {
    "ts", "MPEG transport stream (TS)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 0, register_ts,
};
