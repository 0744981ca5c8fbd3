// Microsoft Dynamics NAV object exports: an object type at the start and
// the NAV version tag somewhere in the first block.
#include "carver/formats/recognisers.h"

// Each type name keeps its trailing space, so a word that only starts with the name does not
// match.
static const u8 fob_codeunit[] = {'C', 'o', 'd', 'e', 'u', 'n', 'i', 't', ' '};
static const u8 fob_dataport[] = {'D', 'a', 't', 'a', 'p', 'o', 'r', 't', ' '};
static const u8 fob_form[] = {'F', 'o', 'r', 'm', ' '};
static const u8 fob_menusuite[] = {'M', 'e', 'n', 'u', 'S', 'u', 'i', 't', 'e', ' '};
static const u8 fob_report[] = {'R', 'e', 'p', 'o', 'r', 't', ' '};
static const u8 fob_table[] = {'T', 'a', 'b', 'l', 'e', ' '};
static const u8 fob_xmlport[] = {'X', 'M', 'L', 'p', 'o', 'r', 't', ' '};

// A type name and its byte count, taken with sizeof, so no terminator is stored or compared.
struct fob_object {
  const u8 *text;
  u32 length;
};

// Both register_fob and header_check_fob walk this table. A new object type needs only an entry
// here.
static const fob_object fob_objects[] = {
    {fob_codeunit, sizeof(fob_codeunit)},   {fob_dataport, sizeof(fob_dataport)}, {fob_form, sizeof(fob_form)},
    {fob_menusuite, sizeof(fob_menusuite)}, {fob_report, sizeof(fob_report)},     {fob_table, sizeof(fob_table)},
    {fob_xmlport, sizeof(fob_xmlport)},
};

// Plain left-to-right search that tests the first byte before calling memcmp. The length <=
// buffer_size test keeps buffer_size - length from wrapping in u32: with buffer_size 3 and "NAVNL"
// (5 bytes), the loop never runs and the result is false.
static bool fob_contains(const u8 *buffer, u32 buffer_size, const char *text) {
  const u32 length = static_cast<u32>(strlen(text));
  for (u32 i = 0; length <= buffer_size && i <= buffer_size - length; i++) {
    if (buffer[i] == static_cast<u8>(text[0]) && memcmp(buffer + i, text, length) == 0)
      return true;
  }
  return false;
}

int header_check_fob(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  bool known = false;
  // known stays true once one type matches, and the || then skips the remaining magic_at calls.
  for (const fob_object &object : fob_objects)
    known = known || magic_at(buffer, buffer_size, 0, object.text, object.length);
  if (!known)
    return 0;
  // The tag may sit anywhere in the buffer, and either one is enough.
  if (!fob_contains(buffer, buffer_size, "NAVNL") && !fob_contains(buffer, buffer_size, "NAVW"))
    return 0;
  return sig_accept(found, file_kind_fob.extension);
}

void register_fob(kind_stats *stats) {
  // Every object type is its own signature at offset 0, and all of them lead to header_check_fob.
  for (const fob_object &object : fob_objects)
    sig_check_register(0, object.text, object.length, header_check_fob, stats);
}

const file_kind file_kind_fob = {
    "fob", "Microsoft Dynamics NAV (MS Navision)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_fob,
};
