// SQL Server master database files: the first page's header, told apart from
// a log data file (same signature) by its page type at 22.
#include "carver/formats/recognisers.h"

static const u8 mdf_magic[4] = {0x01, 0x0F, 0x00, 0x00};

void register_mdf(kind_stats *stats) { sig_check_register(0, mdf_magic, sizeof(mdf_magic), header_check_mdf, stats); }

int header_check_mdf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  return sql_file_header(buffer, buffer_size, 0x01, file_kind_mdf, found);
}

const file_kind file_kind_mdf = {
    "mdf", "Microsoft SQL Server Master Database File", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_mdf,
};
