// The names no list shows: the recycle bin's index records (by their form
// and their place), recycle-bin folders and zone streams; every other name
// is listed, "$I" inside it or not.
#include <gtest/gtest.h>

#include "recover/result_names.h"

namespace {

TEST(ResultNames, OnlyRecycleRecordsAndZoneStreamsAreHidden) {
  const struct {
    const char *path;
    bool hidden;
  } cases[] = {
      // Index records in a recycle bin, as each list names them.
      {"/$Recycle.Bin/S-1-5-21-1004336348-1177238915-682003330-1001/$IABC123.txt", true},
      {"./$Recycle.Bin/S-1-5-21/$I0Z9Q1K", true},
      {"$recycle.bin/S-1-5-21/$IABC123.docx", true},
      {"/Old/$RECYCLE.BIN/S-1/$IAB12CD.JPG", true},
      {"D:\\$Recycle.Bin\\S-1-5-21\\$IABC123.txt", true},
      // Whatever lies in an upper-case recycle-bin folder.
      {"/$RECYCLE.BIN/S-1-5-21/$RAB12CD.bin", true},
      {"$RECYCLE.BIN/desktop.ini", true},
      // Zone streams.
      {"./ads.txt:Zone.Identifier", true},
      {"Docs/report.pdf:Zone.Identifier", true},
      // Files whose names hold "$I".
      {"Docs/Q3$Income.txt", false},
      {"/Docs/Q3$Income.txt", false},
      {"Backup$Images/a.jpg", false},
      {"/Backup$Images/2014/b.jpg", false},
      {"./$Income.txt", false},
      // The form alone is no index record: outside a recycle bin it is a
      // user's file.
      {"Docs/$Invoice.txt", false},
      {"$IABC123.txt", false},
      {"/$Recycle.Bin.old/S-1/$IABC123.txt", false},
      // In a recycle bin, names not of the form.
      {"/$Recycle.Bin/S-1-5-21/$IABC12.txt", false},
      {"/$Recycle.Bin/S-1-5-21/$IABC1234.txt", false},
      {"/$Recycle.Bin/S-1-5-21/$IAB_123.txt", false},
      {"/$Recycle.Bin/S-1-5-21/$iABC123.txt", false},
      // A recycled file whose record was lost is a file.
      {"/$Recycle.Bin/S-1-5-21/$RABC123.txt", false},
      // Files put back from the recycle bin, at their former place.
      {"/Users/me/Desktop/Old/a.txt", false},
      {"Users/me/报告.bin", false},
      {"ads.txt:big", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(result_name_hidden(c.path), c.hidden) << c.path;
}

}  // namespace
