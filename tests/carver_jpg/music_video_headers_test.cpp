// Header checks of the music and video kinds (DVD video manager and title
// sets, iTunes): one good header per kind with mutations.
#include <gtest/gtest.h>

#include "carver/formats/recognisers.h"
#include "family_samples.h"
#include "header_rows.h"

namespace {

using family_samples::bytes_t;
using family_samples::text_bytes;

TEST(MusicVideoHeaders, OneGoodHeaderPerKindWithMutations) {
  const header_row rows[] = {
      {"ifo",
       header_check_ifo,
       [] {
         bytes_t b = text_bytes("DVDVIDEO-VMG", 12);
         b.resize(64, 0);
         b[31] = 9;
         return b;
       },
       {},
       1,
       "ifo",
       20480},
      {"itu",
       header_check_itu,
       [] {
         bytes_t b = text_bytes("mhbd\x68\0\0\0", 8);
         b.resize(104, 0);
         b[9] = 0x13;
         return b;
       },
       {},
       1,
       "itu",
       0x1300},
  };
  check_header_rows(rows);
}

}  // namespace
