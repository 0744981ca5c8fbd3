// What a file's first cluster begins as, for the FAT and exFAT ownership
// decision: the carver's signatures of the kind a file's name gives it, and
// of the other kinds it knows.
#include "recover/content_owner.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carver/carver.h"
#include "carver/session.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/fs/cluster_owner.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/fat_results.h"

namespace {

// The bytes of a cluster looked at: every signature of the kinds below
// lies in them.
constexpr u32 LOOK_BYTES = 4096;
// The leading bytes of a kind's signature that its variants share (a JPEG
// begins FF D8 FF, a PDF "%PD", a ZIP "PK" and 3 or 7); a signature shorter
// than that says too little.
constexpr u32 SIGNATURE_STEM = 3;
// The bytes of another kind's signature that tell a cluster begins as a
// file of that kind; shorter ones meet random bytes too often, and so do
// ones of one byte repeated (a cluster of zeros).
constexpr u32 OTHER_KIND_BYTES = 4;

// Name endings of kinds whose every file begins with the stem of one of the
// carver's signatures of that kind, and the kind's own ending in the
// carver's table.
struct named_kind {
  const char *ending;
  const char *kind;
};
constexpr named_kind NAMED_KINDS[] = {
    {"jpg", "jpg"},  {"jpeg", "jpg"}, {"jpe", "jpg"},  {"jfif", "jpg"}, {"pdf", "pdf"}, {"png", "png"},
    {"gif", "gif"},  {"zip", "zip"},  {"docx", "zip"}, {"xlsx", "zip"}, {"pptx", "zip"}, {"odt", "zip"},
    {"ods", "zip"},  {"odp", "zip"},  {"doc", "doc"},  {"xls", "doc"},  {"ppt", "doc"},
};

struct signature {
  const file_kind *kind;
  u32 offset;
  const u8 *bytes;  // the recogniser's own
  u32 length;
};

struct content_context {
  disk_handle *disk;
  const partition_rec *partition;
  bool signatures_taken;
  std::vector<signature> signatures;  // of the kinds of NAMED_KINDS
  std::vector<signature> telling;     // of every kind, those that tell it (tells_a_kind)
};

bool is_named(const file_kind *kind) {
  for (const named_kind &n : NAMED_KINDS)
    if (kind != nullptr && kind->extension != nullptr && strcmp(kind->extension, n.kind) == 0)
      return true;
  return false;
}

// The bytes of text a cluster begins with that tell it begins as a text
// file (a web page, a table or plain text); random or compressed bytes
// never run so long in printable characters.
constexpr u32 TEXT_BYTES = 64;
// A shorter text, its file ended by zeros, tells as much from this length on.
constexpr u32 SHORT_TEXT_BYTES = 16;

// Whether the cluster begins as text: printable ASCII, tabs, line ends and
// whole UTF-8 sequences, TEXT_BYTES long or ended by a zero past
// SHORT_TEXT_BYTES.
bool begins_as_text(const u8 *bytes, u32 length) {
  const u32 wanted = length < TEXT_BYTES ? length : TEXT_BYTES;
  u32 at = 0;
  while (at < wanted) {
    const u8 b = bytes[at];
    if (b == 0)
      return at >= SHORT_TEXT_BYTES;
    if (b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7F)) {
      at++;
      continue;
    }
    // The bytes that follow a UTF-8 lead byte.
    u32 follow = 0;
    if (b >= 0xC2 && b <= 0xDF)
      follow = 1;
    else if (b >= 0xE0 && b <= 0xEF)
      follow = 2;
    else if (b >= 0xF0 && b <= 0xF4)
      follow = 3;
    if (follow == 0 || follow >= length - at)
      return false;
    for (u32 k = 1; k <= follow; k++)
      if ((bytes[at + k] & 0xC0) != 0x80)
        return false;
    at += follow + 1;
  }
  return wanted == TEXT_BYTES;
}

// Whether a cluster that begins with the signature tells it begins as a
// file of the signature's kind (OTHER_KIND_BYTES).
bool tells_a_kind(const signature &s) {
  if (s.length < OTHER_KIND_BYTES)
    return false;
  for (u32 i = 1; i < s.length; i++)
    if (s.bytes[i] != s.bytes[0])
      return true;
  return false;
}

// The signatures of every kind the carver knows, taken from their
// registrations as a carving run takes them, without the run's index. The
// registration list is the process's (carver/session.h) and is held as a
// run holds it: while a carving run holds it, nothing is taken, and the
// content tells nothing (a tie stays unconfirmed, never decided on a guess).
void take_signatures(content_context *c) {
  c->signatures_taken = true;
  const carve_state_claim claim;
  // A list not empty holds what another user left registered: nothing is
  // taken.
  if (!claim.held() || !list_is_empty(&sig_check_list))
    return;
  std::vector<kind_stats> stats;
  for (const file_kind_entry *e = file_kind_list; e->kind != nullptr; e++)
    if (e->kind->register_checks != nullptr)
      stats.push_back({0, 0, e->kind});
  for (kind_stats &s : stats)
    s.kind->register_checks(&s);
  while (!list_is_empty(&sig_check_list)) {
    list_link *link = sig_check_list.next;
    list_unlink(link);
    sig_check *sig = list_entry(link, sig_check, list);
    if (sig->length >= SIGNATURE_STEM && sig->offset < LOOK_BYTES && sig->length <= LOOK_BYTES - sig->offset) {
      const signature taken = {sig->stats->kind, sig->offset, sig->bytes, sig->length};
      if (is_named(taken.kind))
        c->signatures.push_back(taken);
      if (tells_a_kind(taken))
        c->telling.push_back(taken);
    }
    free(sig);
  }
}

// The carver's kind for a file's name; null when its ending names none of
// NAMED_KINDS, and for the "._" companion a Mac writes beside each file it
// copies to such a volume ("._IMG_0001.JPG"), which holds that file's
// attributes, not data of its kind.
const file_kind *kind_of_name(const char *name) {
  const char *slash = name != nullptr ? strrchr(name, '/') : nullptr;
  const char *base = slash != nullptr ? slash + 1 : name;
  if (base == nullptr || strncmp(base, "._", 2) == 0)
    return nullptr;
  const char *dot = strrchr(base, '.');
  if (dot == nullptr)
    return nullptr;
  std::string ending(dot + 1);
  for (char &ch : ending)
    if (ch >= 'A' && ch <= 'Z')
      ch = static_cast<char>(ch - 'A' + 'a');
  for (const named_kind &n : NAMED_KINDS) {
    if (ending != n.ending)
      continue;
    for (const file_kind_entry *e = file_kind_list; e->kind != nullptr; e++)
      if (e->kind->extension != nullptr && strcmp(e->kind->extension, n.kind) == 0)
        return e->kind;
  }
  return nullptr;
}

bool begins_with(const signature &s, const u8 *bytes, u32 length, u32 count) {
  return s.offset <= length && count <= length - s.offset && memcmp(bytes + s.offset, s.bytes, count) == 0;
}

// A cluster that begins with a whole signature of the kind begins as its
// files begin; one that begins with the stem of none of them (its first
// bytes, which every variant of the kind shares, the ones the carver has
// no signature for too) was written over. One that begins with a stem only
// is a variant the carver does not know: not told. A cluster written over
// that begins with a whole signature of another kind, or as text, is told
// apart: it holds the start of a file of another kind, the one that took
// it or a file saved under a name of the wrong kind.
owner_fit fit_of(const content_context *c, const file_kind *kind, const u8 *bytes, u32 length) {
  bool has_signature = false, stem = false;
  for (const signature &s : c->signatures)
    if (s.kind == kind) {
      has_signature = true;
      if (begins_with(s, bytes, length, s.length))
        return OWNER_FIT_BEGINS;
      stem = stem || begins_with(s, bytes, length, SIGNATURE_STEM);
    }
  if (!has_signature || stem)
    return OWNER_FIT_UNKNOWN;
  for (const signature &s : c->telling)
    if (s.kind != kind && begins_with(s, bytes, length, s.length))
      return OWNER_FIT_OTHER_KIND;
  return begins_as_text(bytes, length) ? OWNER_FIT_OTHER_KIND : OWNER_FIT_OTHER;
}

void check_content(void *context, u64 offset, u32 cluster_size, const fat_result *const *files, size_t count,
                   owner_fit *fits) {
  content_context *c = static_cast<content_context *>(context);
  std::vector<const file_kind *> kinds(count);
  bool any = false;
  for (size_t i = 0; i < count; i++) {
    fits[i] = OWNER_FIT_UNKNOWN;
    kinds[i] = kind_of_name(fat_result_name(files[i]));
    any = any || kinds[i] != nullptr;
  }
  // Only a FAT volume's folders begin with "." and ".." entries: on exFAT a
  // cluster is read for the kinds alone.
  const bool folders_tell = c->partition->upart_type != UP_EXFAT;
  if ((!any && !folders_tell) || offset == ~0ULL || cluster_size == 0 || offset < c->partition->part_offset)
    return;
  if (!c->signatures_taken)
    take_signatures(c);
  const u32 length = cluster_size < LOOK_BYTES ? cluster_size : LOOK_BYTES;
  std::vector<u8> bytes(length);
  if (partition_read_at(c->disk, c->partition, bytes.data(), length, offset - c->partition->part_offset) !=
      read_status::ok)
    return;
  if (folders_tell && fat_begins_as_folder(bytes.data(), length)) {
    for (size_t i = 0; i < count; i++)
      if ((files[i]->mode & FILE_MODE_TYPE) != FILE_MODE_DIR)
        fits[i] = OWNER_FIT_OTHER;
    return;
  }
  for (size_t i = 0; i < count; i++)
    if (kinds[i] != nullptr)
      fits[i] = fit_of(c, kinds[i], bytes.data(), length);
}

// Whether the cluster a listed FAT folder starts at still begins as a
// folder: only its first entries are read.
bool check_folder(void *context, u64 offset, u32 cluster_size) {
  constexpr u32 FOLDER_HEAD = 64;  // its "." and ".." entries
  content_context *c = static_cast<content_context *>(context);
  if (offset == ~0ULL || cluster_size < FOLDER_HEAD || offset < c->partition->part_offset)
    return false;
  u8 head[FOLDER_HEAD];
  return partition_read_at(c->disk, c->partition, head, FOLDER_HEAD, offset - c->partition->part_offset) ==
             read_status::ok &&
         fat_begins_as_folder(head, FOLDER_HEAD);
}

}  // namespace

bool claim_listing_by_content(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                              fat_result_list *results, const std::vector<u64> &folders) {
  if (results == nullptr || partition == nullptr)
    return fat_claim_listing(disk, partition, reader, results);
  content_context context = {disk, partition, false, {}, {}};
  // Only a FAT volume's folders begin with "." and ".." entries.
  const bool folders_tell = partition->upart_type != UP_EXFAT;
  results->content = {check_content, &context, folders_tell ? check_folder : nullptr, &folders};
  const bool claimed = fat_claim_listing(disk, partition, reader, results);
  results->content = {};
  return claimed;
}
