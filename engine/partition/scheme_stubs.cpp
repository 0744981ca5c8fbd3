// Descriptors of the schemes whose readers and writers are not built yet:
// names and legends only, every operation slot empty. Scheme detection skips
// a scheme without read_table. Each is replaced by its own source.
#include "engine/partition/scheme.h"

namespace {

constexpr scheme_desc placeholder(const char *name, const char *option_name) {
  scheme_desc desc{};
  desc.name = name;
  desc.option_name = option_name;
  desc.help_text = "                P=Primary  D=Deleted";
  return desc;
}

}  // namespace

const scheme_desc scheme_sun = placeholder("Sun", "partition_sun");
const scheme_desc scheme_mac = placeholder("Mac", "partition_mac");
const scheme_desc scheme_gpt = placeholder("EFI GPT", "partition_gpt");
const scheme_desc scheme_xbox = placeholder("XBox", "partition_xbox");
const scheme_desc scheme_humax = placeholder("Humax", "partition_humax");
