// Cool Edit and Audition sessions: recognised by "COOLNESS"; no size of
// their own.
#include "carver/formats/recognisers.h"

static const u8 ses_magic[8] = {'C', 'O', 'O', 'L', 'N', 'E', 'S', 'S'};

void register_ses(kind_stats *stats) {
  sig_check_register(0, ses_magic, sizeof(ses_magic), header_check_ses, stats);
}

int header_check_ses(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, ses_magic, sizeof(ses_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_ses.extension;
  return 1;
}

const file_kind file_kind_ses = {
    "ses", "Cool Edit/Adobe Audition session", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_ses,
};
