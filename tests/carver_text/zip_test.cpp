// The ZIP recogniser's decisions as tables over archives built record by
// record: header checks (document kinds, spanned archives, refusals), the
// record walk of the file check (data descriptors with and without their
// signature, stored members of descriptors, ZIP64 records, cut and broken
// archives), the data check's hold on the header search through members
// whose sizes follow in descriptors, and the rename by kind or first entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carver/formats/zip.h"
#include "text_helpers.h"

using namespace text_test;

namespace {

// Options for one member; the defaults give a stored member whose sizes sit in its local header.
// Fields combine: zip64 with descriptor writes zeros in the ZIP64 field and 8-byte sizes in the
// descriptor.
struct entry_options {
  u16 flags = 0;
  u16 method = 0;
  std::string extra;
  bool zip64 = false;        // sizes in a ZIP64 extra field
  bool descriptor = false;   // sizes in a data descriptor after the data
  // With a delta of 1, a descriptor after "alpha alpha" claims 12 compressed bytes where 11 were
  // written, so no descriptor matches the data before it.
  s64 descriptor_delta = 0;  // added to the descriptor's compressed size
  bool stored = false;       // a descriptor member left stored (else it is marked deflated)
  bool unsigned_descriptor = false;  // the descriptor without its signature
  bool sizes_too = false;    // the local header states the sizes as well
};

// An archive written record by record.
class zip_builder {
 public:
  // Appends one local header, name, extra field, data and optional descriptor, and remembers the
  // name and header offset for directory(). The offset is taken before anything is written, so it
  // points at the member's signature.
  zip_builder &entry(const std::string &name, const std::string &data, entry_options options = {}) {
    const u32 offset = static_cast<u32>(out.size());
    const bool descriptor = options.descriptor;
    if (descriptor) {
      // Flag bit 8 marks sizes in a descriptor; method 8 only labels the member deflated, because
      // the data is still written as given, uncompressed.
      options.flags |= 8;
      if (options.method == 0 && !options.stored) options.method = 8;
    }
    std::string extra = options.extra;
    // ZIP64 extra field: id 1, length 16, then two 8-byte sizes, which are zero when a descriptor
    // carries the sizes.
    if (options.zip64) {
      std::vector<unsigned char> field;
      put(field, 1, 2);
      put(field, 16, 2);
      put(field, descriptor ? 0 : data.size(), 8);
      put(field, descriptor ? 0 : data.size(), 8);
      extra.append(field.begin(), field.end());
    }
    // The fixed part of the local header is 30 bytes with CRC, time and date left zero, which is
    // why the tests place data at 30 plus the name's length.
    text("PK\x03\x04");
    put(out, 20, 2);
    put(out, options.flags, 2);
    put(out, options.method, 2);
    put(out, 0, 4);  // time and date
    put(out, 0, 4);  // CRC-32
    // 0xFFFFFFFF sends a reader to the ZIP64 field; a descriptor member states 0 unless sizes_too
    // is set; otherwise the data's length, 5 for "alpha".
    const u32 size32 = options.zip64                             ? 0xFFFFFFFF
                       : descriptor && !options.sizes_too ? 0
                                                          : static_cast<u32>(data.size());
    put(out, size32, 4);
    put(out, size32, 4);
    put(out, name.size(), 2);
    put(out, extra.size(), 2);
    text(name);
    text(extra);
    text(data);
    // A signed 32-bit descriptor is 16 bytes (signature, CRC, two sizes); without its signature it
    // is 12, and with ZIP64 sizes 24 or 20.
    if (descriptor) {
      if (!options.unsigned_descriptor) text("PK\x07\x08");
      put(out, 0, 4);
      // The delta is added in signed arithmetic before the result is turned back into a u64.
      const u64 compressed = static_cast<u64>(static_cast<s64>(data.size()) + options.descriptor_delta);
      put(out, compressed, options.zip64 ? 8 : 4);
      put(out, data.size(), options.zip64 ? 8 : 4);
    }
    central_.push_back({name, offset});
    return *this;
  }

  // Writes one 46-byte central header plus name per entry, in the order the entries were added,
  // and records where the directory starts for end(). Call it after every entry() and before
  // end(); otherwise end() states a start of 0.
  zip_builder &directory() {
    central_start_ = out.size();
    for (const auto &[name, offset] : central_) {
      text("PK\x01\x02");
      put(out, 20, 2);
      put(out, 20, 2);
      for (int i = 0; i < 12; i++) out.push_back(0);
      put(out, 0, 8);  // sizes
      put(out, name.size(), 2);
      put(out, 0, 2);  // extra
      put(out, 0, 2);  // comment
      put(out, 0, 8);  // disk, attributes
      put(out, offset, 4);
      text(name);
    }
    return *this;
  }

  // record_size is written as given, so 44 (the fixed part after the signature and size field)
  // matches no extensible data, and 48 matches "EXTR". The locator after it is its signature and
  // 16 zero bytes.
  zip_builder &end64(u64 record_size, const std::string &extensible = "") {
    text("PK\x06\x06");
    put(out, record_size, 8);
    for (int i = 0; i < 44; i++) out.push_back(0);
    text(extensible);
    text("PK\x06\x07");
    for (int i = 0; i < 16; i++) out.push_back(0);
    return *this;
  }

  // The end record is 22 bytes before the comment. The default length 0xFFFF means the comment's
  // real length; any other value is stated as is, so end("", 40) claims 40 comment bytes that are
  // never written.
  zip_builder &end(const std::string &comment = "", u16 comment_length = 0xFFFF) {
    text("PK\x05\x06");
    for (int i = 0; i < 6; i++) out.push_back(0);
    put(out, central_.size(), 2);
    put(out, 0, 4);
    put(out, central_start_, 4);
    put(out, comment_length == 0xFFFF ? comment.size() : comment_length, 2);
    text(comment);
    return *this;
  }

  // Appends bytes with no framing, to put stray data or unknown records between records.
  zip_builder &raw(const std::string &bytes) {
    text(bytes);
    return *this;
  }

  std::vector<unsigned char> out;

 private:
  // Writes the low `size` bytes of value, least significant first; higher bytes are dropped.
  static void put(std::vector<unsigned char> &to, u64 value, int size) {
    for (int i = 0; i < size; i++) to.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
  void text(const std::string &bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

  // Each entry's name and local header offset, in order, read only by directory().
  std::vector<std::pair<std::string, u32>> central_;
  size_t central_start_ = 0;
};

const std::string odt_mime = "application/vnd.oasis.opendocument.text";

// One header-check case: `start` begins the buffer and `later` is copied `at` bytes in; `renamed`
// tells whether rename_zip is expected as the rename hook.
struct header_row {
  const char *name;
  std::vector<unsigned char> start;
  size_t at;  // where `later` is put in the buffer
  std::string later;
  const char *extension;  // null: refused
  bool renamed;
};

// The table expects the office kind to come from a folder name found after [Content_Types].xml:
// word/ at 40000 and ppt/ at 30000 are found, but xl/ counts at 1500 and not at 2500, where the
// archive falls back to docx.
std::vector<header_row> header_rows() {
  const auto one = [](const std::string &name, const std::string &data) {
    return zip_builder().entry(name, data).out;
  };
  const std::vector<unsigned char> types = one("[Content_Types].xml", "<Types/>");
  return {
      {"odt_by_mime_type", one("mimetype", odt_mime), 0, "", "odt", false},
      {"spreadsheet", one("mimetype", "application/vnd.oasis.opendocument.spreadsheet"), 0, "", "ods", false},
      {"old_calc", one("mimetype", "application/vnd.sun.xml.calc"), 0, "", "sxc", false},
      {"unknown_mime_type", one("mimetype", odt_mime + "x"), 0, "", "sxw", false},
      {"word", types, 40000, "word/document.xml", "docx", true},
      {"excel", types, 1500, "xl/workbook.xml", "xlsx", true},
      {"excel_name_too_far", types, 2500, "xl/workbook.xml", "docx", true},
      {"powerpoint", types, 30000, "ppt/slides/slide1.xml", "pptx", true},
      {"office_without_folder", types, 0, "", "docx", true},
      {"renoise_song", one("Song.xml", "<RenoiseSong/>"), 0, "", "xrns", false},
      {"home_plan", one("Home", "plan"), 0, "", "sh3d", false},
      {"plain", one("readme.txt", "hello"), 0, "", "zip", true},
      {"spanned", to_bytes(std::string("PK00PK\x03\x04", 8)), 0, "", "zip", false},
      {"central_directory", to_bytes("PK\x01\x02 not a start"), 0, "", nullptr, false},
      {"spanned_marker_alone", to_bytes("PK00PK\x05\x06"), 0, "", nullptr, false},
  };
}

// Each row is checked against a header check made with no current file; for an accepted row, the
// extension, the file check, the rename hook and a minimum size of 21 (0 for a spanned archive)
// are compared.
TEST(ZipHeader, DocumentKindsByTable) {
  for (const header_row &row : header_rows()) {
    bytes buffer = block_of(row.start);
    // Rows with an empty `later` copy nothing.
    memcpy(buffer.data() + row.at, row.later.data(), row.later.size());
    current_file none;
    file_recovery found;
    const bool accepted = header_accepts(header_check_zip, buffer, 0, none.rec, &found, row.name);
    EXPECT_EQ(accepted, row.extension != nullptr) << row.name;
    if (!accepted || row.extension == nullptr) continue;
    EXPECT_STREQ(found.extension, row.extension) << row.name;
    EXPECT_EQ(found.file_check, file_check_zip) << row.name;
    EXPECT_EQ(found.rename, row.renamed ? rename_zip : nullptr) << row.name;
    EXPECT_EQ(found.min_filesize, strcmp(row.name, "spanned") == 0 ? 0u : 21u) << row.name;
  }
}

// The same one-member archive is refused while a "doc" or "psmodel" file is being recovered, and
// is accepted while an "xls" file is or when none is.
TEST(ZipHeader, MacroLogInsideOfficeDocumentIsNoNewFile) {
  const bytes buffer = block_of(zip_builder().entry("macrolog_1.mac", "log").out);
  struct {
    const char *extension;
    int accepted;
  } rows[] = {{"doc", 0}, {"psmodel", 0}, {"xls", 1}};
  for (const auto &row : rows) {
    current_file doc(&file_kind_doc, row.extension, "f1.doc");
    file_recovery found;
    EXPECT_EQ(header_check_zip(buffer.data(), static_cast<u32>(buffer.size()), 0, &doc.rec, &found), row.accepted)
        << row.extension;
  }
  current_file none;
  file_recovery found;
  EXPECT_EQ(header_check_zip(buffer.data(), static_cast<u32>(buffer.size()), 0, &none.rec, &found), 1);
}

// One archive for the record walk; an expected size of 0 means rejected, except for the rows the
// test treats as whole.
struct walk_row {
  const char *name;
  std::vector<unsigned char> archive;
  std::string after;      // bytes carved after the archive
  u64 expected;           // 0: rejected
  u64 offset_error;       // when rejected
};

// Each option set copies an earlier one and changes one field, so later sets combine the earlier
// ones, such as unsigned_zip64 being a ZIP64, unsigned descriptor member.
std::vector<walk_row> walk_rows() {
  entry_options descriptor;
  descriptor.descriptor = true;
  entry_options wrong_descriptor = descriptor;
  wrong_descriptor.descriptor_delta = 1;
  entry_options zip64;
  zip64.zip64 = true;
  entry_options zip64_descriptor = descriptor;
  zip64_descriptor.zip64 = true;
  entry_options stored_descriptor = descriptor;
  stored_descriptor.stored = true;
  entry_options unsigned_descriptor = descriptor;
  unsigned_descriptor.unsigned_descriptor = true;
  entry_options unsigned_stored = stored_descriptor;
  unsigned_stored.unsigned_descriptor = true;
  entry_options unsigned_zip64 = zip64_descriptor;
  unsigned_zip64.unsigned_descriptor = true;
  entry_options stated_and_described = stored_descriptor;
  stated_and_described.sizes_too = true;
  entry_options stated_unsigned = stated_and_described;
  stated_unsigned.unsigned_descriptor = true;
  // An archive of descriptors stored as a member of descriptors: its own
  // descriptors do not state the outer member's length.
  const std::vector<unsigned char> inner =
      zip_builder().entry("x.txt", "xx", stored_descriptor).entry("y.txt", "yyy", descriptor).directory().end().out;
  const std::string inner_text(inner.begin(), inner.end());
  // A stored descriptor member followed by bytes that start no record: the expected error is at
  // 35, the member's data, after a 30-byte header and the 5-byte name.
  const std::vector<unsigned char> no_record_after =
      zip_builder().entry("a.txt", "alpha alpha", stored_descriptor).raw("not a record").directory().end().out;

  const std::vector<unsigned char> good = zip_builder().entry("a.txt", "alpha").entry("b.txt", "beta").directory().end().out;
  // Dropping the last 22 bytes removes exactly the end record, which has no comment here.
  const std::vector<unsigned char> cut(good.begin(), good.end() - 22);
  // 30-byte header, 5-byte name and 5 data bytes: the unknown signature starts at 40, and the
  // expected error offset is 44, just past it.
  const size_t first_entry = 30 + 5 + 5;
  std::vector<unsigned char> unknown = zip_builder().entry("a.txt", "alpha").raw("PK\x09\x09").out;
  return {
      {"plain", good, "filler after the archive", good.size(), 0},
      {"with_comment", zip_builder().entry("a.txt", "alpha").directory().end("a comment").out, "x", 0, 0},
      {"descriptors", zip_builder().entry("a.txt", "alpha alpha", descriptor).entry("b", "b", descriptor).directory().end().out,
       "", 0, 0},
      // No descriptor states the length of the data before it: the walk
      // stops at the member's data.
      {"descriptor_size_differs", zip_builder().entry("a.txt", "alpha alpha", wrong_descriptor).directory().end().out,
       "", 0, 30 + 5},
      {"stored_descriptors",
       zip_builder().entry("a.txt", "alpha alpha", stored_descriptor).entry("e", "", stored_descriptor)
           .entry("b", "beta", stored_descriptor).directory().end().out,
       "", 0, 0},
      {"stored_archive_of_descriptors",
       zip_builder().entry("inner.zip", inner_text, stored_descriptor).entry("z", "zz", descriptor).directory().end().out,
       "", 0, 0},
      {"unsigned_descriptors",
       zip_builder().entry("a.txt", "alpha alpha", unsigned_descriptor).entry("b", "beta", unsigned_stored)
           .directory().end().out,
       "", 0, 0},
      {"unsigned_zip64_descriptor", zip_builder().entry("a.txt", "alpha", unsigned_zip64).directory().end64(44).end().out,
       "", 0, 0},
      // Sizes in the local header and a descriptor after the data, as zip
      // writes stored members to a pipe.
      {"sizes_and_descriptor",
       zip_builder().entry("a.txt", "alpha", stated_and_described).entry("b", "beta", stated_unsigned).directory().end().out,
       "", 0, 0},
      {"descriptor_without_record_after", no_record_after, "", 0, 30 + 5},
      {"zip64_sizes", zip_builder().entry("a.txt", "alpha", zip64).directory().end64(44).end().out, "", 0, 0},
      {"zip64_descriptor", zip_builder().entry("a.txt", "alpha", zip64_descriptor).directory().end64(44).end().out, "",
       0, 0},
      {"zip64_extensible_data", zip_builder().entry("a.txt", "alpha").directory().end64(48, "EXTR").end().out, "", 0,
       0},
      {"cut_before_end", cut, "", 0, good.size() - 22},
      {"unknown_record", unknown, "", 0, first_entry + 4},
      {"comment_past_file_end", zip_builder().entry("a.txt", "alpha").directory().end("", 40).out, "", 0, 0},
      {"spanned", zip_builder().raw("PK00").entry("a.txt", "alpha").directory().end().out, "", 0, 0},
  };
}

// Rows with neither a size nor an error offset are expected to end with the archive, so for
// "plain" the filler after it must be left out of file_size. comment_past_file_end is kept
// rejected because its stated comment runs past the carved bytes.
TEST(ZipFileCheck, RecordWalkByTable) {
  for (walk_row row : walk_rows()) {
    // Rows without an expected size end with the archive.
    const bool whole = row.expected == 0 && row.offset_error == 0 && strcmp(row.name, "comment_past_file_end") != 0;
    if (whole) row.expected = row.archive.size();
    bytes content = row.archive;
    content.insert(content.end(), row.after.begin(), row.after.end());
    carved_output out(content);
    file_check_zip(&out.rec);
    EXPECT_EQ(out.rec.file_size, row.expected) << row.name;
    // The error offset is compared only for rejected rows that state one.
    if (row.expected == 0 && row.offset_error != 0) {
      EXPECT_EQ(out.rec.offset_error, row.offset_error) << row.name;
    }
  }
}

// Two members and no directory: the first takes 40 bytes and the second 39 (30 + 5 + 4), so the
// error offset is 79, the archive's end.
TEST(ZipFileCheck, BrokenArchiveRecordsWhereItWasSound) {
  const std::vector<unsigned char> archive = zip_builder().entry("a.txt", "alpha").entry("b.txt", "beta").out;
  carved_output out(archive);
  file_check_zip(&out.rec);
  EXPECT_EQ(out.rec.file_size, 0u);
  // The second local header's signature was the last sound record start.
  EXPECT_EQ(out.rec.offset_ok, 30u + 5 + 5 + 4);
  EXPECT_EQ(out.rec.offset_error, archive.size());
}

struct rename_row {
  const char *name;
  std::vector<unsigned char> archive;
  const char *extension;  // of the carved file
  std::string renamed;
};

// Expected names: the first entry's name or its top folder, cut to 32 characters for a
// 40-character name; .jar for a manifest under META-INF in either case; and an archive carved as
// docx becomes xlsx when xl/workbook.xml is among its entries.
std::vector<rename_row> rename_rows() {
  const auto plain = [](const std::string &first) {
    return zip_builder().entry(first, "x").entry("second.txt", "y").directory().end().out;
  };
  return {
      {"first_entry_name", plain("readme.txt"), "zip", "f0000001_readme.zip"},
      {"folder_of_first_entry", plain("docs/readme.txt"), "zip", "f0000001_docs.zip"},
      {"long_first_name", plain(std::string(40, 'n') + ".txt"), "zip", "f0000001_" + std::string(32, 'n') + ".zip"},
      {"jar", zip_builder().entry("META-INF/", "").entry("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n").directory().end().out,
       "zip", "f0000001.jar"},
      {"jar_lower_case", zip_builder().entry("meta-inf/manifest.mf", "x").directory().end().out, "zip", "f0000001.jar"},
      {"browser_extension", zip_builder().entry("chrome.manifest", "x").directory().end().out, "zip", "f0000001.xpi"},
      {"word", zip_builder().entry("[Content_Types].xml", "t").entry("_rels/.rels", "r").entry("word/document.xml", "d").out,
       "docx", "f0000001.docx"},
      {"excel_named_docx", zip_builder().entry("[Content_Types].xml", "t").entry("_rels/.rels", "r").entry("xl/workbook.xml", "d").out,
       "docx", "f0000001.xlsx"},
      {"home_plan", zip_builder().entry("Home", "h").entry("0", "z").out, "zip", "f0000001.sh3d"},
      {"odt", zip_builder().entry("mimetype", odt_mime).entry("content.xml", "c").out, "zip", "f0000001.odt"},
      {"broken", zip_builder().entry("readme.txt", "x").raw("garbage").out, "zip", "f0000001.zip"},
  };
}

TEST(ZipRename, KindOrFirstEntryByTable) {
  for (const rename_row &row : rename_rows())
    EXPECT_EQ(renamed(rename_zip, row.extension, row.archive), row.renamed) << row.name;
}

// The signature at 4094 spans bytes 4094 to 4097, across a 4096-byte boundary. A search from 100
// gives the distance 3994 and leaves the handle at the signature, and a missing signature gives
// -1.
TEST(ZipHelpers, SignatureSearchAcrossPieces) {
  bytes content(10000, 'x');
  memcpy(content.data() + 4094, "PK\x07\x08", 4);
  carved_output out(content);
  ASSERT_EQ(fseeko(out.rec.handle, 100, SEEK_SET), 0);
  EXPECT_EQ(zip_find_signature(out.rec.handle, reinterpret_cast<const u8 *>("PK\x07\x08"), 4), 3994);
  EXPECT_EQ(ftello(out.rec.handle), 4094);
  EXPECT_EQ(zip_find_signature(out.rec.handle, reinterpret_cast<const u8 *>("PK\x05\x06"), 4), -1);

  const bytes area = to_bytes("abcword/x");
  // The "word/" match starts at 3, inside a length of 5 but not of 3: with 5 the end of the match,
  // 8, is given, and with 3 the result is 0.
  EXPECT_EQ(zip_find_end(area.data(), 5, reinterpret_cast<const u8 *>("word/"), 5), 8u);
  EXPECT_EQ(zip_find_end(area.data(), 3, reinterpret_cast<const u8 *>("word/"), 5), 0u);
}

}  // namespace
