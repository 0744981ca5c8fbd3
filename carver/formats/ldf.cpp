// SQL Server log data files: the first page's header, told apart from a
// master database file (same signature) by its page type at 22.
#include "carver/formats/recognisers.h"

static const u8 ldf_magic[4] = {0x01, 0x0F, 0x00, 0x00};

void register_ldf(kind_stats *stats) { sig_check_register(0, ldf_magic, sizeof(ldf_magic), header_check_ldf, stats); }

int header_check_ldf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  return sql_file_header(buffer, buffer_size, 0x02, file_kind_ldf, found);
}

const file_kind file_kind_ldf = {
    "ldf", "Microsoft SQL Server Log Data File", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_ldf,
};
