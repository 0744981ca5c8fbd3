// Torrent files: recognised by the bencoded "announce" key that opens them;
// no size of their own.
#include "carver/formats/recognisers.h"

static const u8 torrent_magic[11] = {'d', '8', ':', 'a', 'n', 'n', 'o', 'u', 'n', 'c', 'e'};

void register_torrent(kind_stats *stats) {
  sig_check_register(0, torrent_magic, sizeof(torrent_magic), header_check_torrent, stats);
}

int header_check_torrent(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, torrent_magic, sizeof(torrent_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_torrent.extension;
  return 1;
}

const file_kind file_kind_torrent = {
    "torrent", "Torrent", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_torrent,
};
