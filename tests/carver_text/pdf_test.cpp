// The PDF recogniser's decisions as tables: header checks (plain,
// linearized, Illustrator, refusals), the two end-of-file checks, the XMP
// creation date and the title rename.
#include <gtest/gtest.h>

#include <ctime>

#include "carver/formats/pdf.h"
#include "text_helpers.h"

using namespace text_test;

namespace {

// One header case: `start` opens a zeroed block, `later` is copied over it at `at`, and the
// remaining fields are the record the header check must fill in, with a null extension meaning the
// check must refuse the block.
struct header_row {
  const char *name;
  std::string start;
  size_t at;               // where `later` is put in the buffer
  std::string later;
  const char *extension;   // null: refused
  u64 calculated_size;
  file_check_fn file_check;
};

// Linearized start shared by several rows; each row appends the rest of the dictionary, so the /L
// value and the closing ">>" vary per row.
const std::string lin = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n4 0 obj\n<< /Linearized 1 ";

// Rows expect that /L is read only inside the linearization dictionary. Such a dictionary placed
// at 600 is not seen, and neither is an /L after its ">>", so both of those rows fall back to the
// footer check. A size too large for 64 bits saturates to UINT64_MAX.
const header_row header_rows[] = {
    {"plain", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>", 0, "", "pdf", 0, file_check_pdf},
    {"linearized", lin + "/L 1720 /H [ 578 118 ] /O 7 >>", 0, "", "pdf", 1720, file_check_pdf_linearized},
    {"blanks_before_size", lin + "/L \r\n\t 99 >>", 0, "", "pdf", 99, file_check_pdf_linearized},
    {"dictionary_ends_first", lin + ">> /L 1720", 0, "", "pdf", 0, file_check_pdf},
    {"linearized_past_512", "%PDF-1.4\n", 600, "<< /Linearized 1 /L 1720 >>", "pdf", 0, file_check_pdf},
    {"size_past_64_bits", lin + "/L 99999999999999999999999 >>", 0, "", "pdf", UINT64_MAX,
     file_check_pdf_linearized},
    {"illustrator", "%PDF-1.5\n", 60000, "<</Illustrator 14>>", "ai", 0, file_check_pdf},
    {"pdf_2", "%PDF-2.0\n", 0, "", nullptr, 0, nullptr},
    {"no_dash", "%PDF1.4\n", 0, "", nullptr, 0, nullptr},
    {"not_at_start", " %PDF-1.4\n", 0, "", nullptr, 0, nullptr},
};

// Each row writes its later text into the buffer before the check runs, so a row with empty
// `later` copies nothing.
TEST(PdfHeader, AcceptsAndRefusesByTable) {
  for (const header_row &row : header_rows) {
    bytes buffer = block_of(row.start);
    memcpy(buffer.data() + row.at, row.later.data(), row.later.size());
    current_file none;
    file_recovery found;
    const bool accepted = header_accepts(header_check_pdf, buffer, 0, none.rec, &found, row.name);
    EXPECT_EQ(accepted, row.extension != nullptr) << row.name;
    // Refused rows have no record to compare, so they stop after the acceptance check.
    if (!accepted || row.extension == nullptr) continue;
    EXPECT_STREQ(found.extension, row.extension) << row.name;
    EXPECT_EQ(found.calculated_file_size, row.calculated_size) << row.name;
    EXPECT_EQ(found.file_check, row.file_check) << row.name;
    // Only a linearized file gets a data check that counts toward the size from its /L value.
    EXPECT_EQ(found.data_check, row.file_check == file_check_pdf_linearized ? data_check_calc_size : nullptr)
        << row.name;
    // An Illustrator file keeps the carver's name.
    EXPECT_EQ(found.rename, strcmp(row.extension, "ai") == 0 ? nullptr : rename_pdf) << row.name;
  }
}

// Five bytes hold only "%PDF-" with no version, so the check has too little to accept.
TEST(PdfHeader, ShortBufferIsRefused) {
  current_file none;
  file_recovery found;
  EXPECT_FALSE(header_accepts(header_check_pdf, to_bytes("%PDF-"), 0, none.rec, &found, "short"));
}

// One end-of-file case: `content` is written out as the carved file, and `expected` is the file
// size the check leaves, with 0 meaning rejected.
struct end_row {
  const char *name;
  std::string content;
  u64 file_size;   // as carved
  u64 calculated;  // linearized size (0: footer search)
  u64 expected;
};

const std::string body = "%PDF-1.4\nsome objects\n";

// The footer search keeps the line break after the last "%%EOF". For example, "%%EOF\n" adds 6
// bytes and "%%EOF\r\n" adds 7. A linearized size is kept only when it fits the carved data and
// ends just after an "%%EOF" line.
const end_row end_rows[] = {
    {"eof_then_lf", body + "%%EOF\nGARBAGE", 0, 0, body.size() + 6},
    {"eof_then_cr_lf", body + "%%EOF\r\nGARBAGE", 0, 0, body.size() + 7},
    {"eof_then_lone_cr", body + "%%EOF\rGARBAGE", 0, 0, body.size() + 6},
    {"last_eof_wins", body + "%%EOF\n" + body + "%%EOF\n", 0, 0, 2 * body.size() + 12},
    {"no_eof", body + "trailer", 0, 0, 0},
    {"linearized_cut_to_size", body + "%%EOF\nmore data after", 0, body.size() + 6, body.size() + 6},
    {"linearized_longer_than_carved", body + "%%EOF\n", 0, 500, 0},
    {"linearized_without_eof_at_size", body + "%%EOF\n" + std::string(40, 'x'), 0, body.size() + 40, 0},
};

TEST(PdfEnd, FooterAndLinearizedSizeByTable) {
  for (const end_row &row : end_rows) {
    const bytes content = to_bytes(row.content);
    // A file_size of 0 in a row stands for the whole content length.
    carved_output out(content, row.file_size != 0 ? row.file_size : content.size());
    ASSERT_NE(out.rec.handle, nullptr);
    out.rec.calculated_file_size = row.calculated;
    // A nonzero calculated size picks the linearized check, and a zero one picks the footer
    // search.
    if (row.calculated != 0)
      file_check_pdf_linearized(&out.rec);
    else
      file_check_pdf(&out.rec);
    EXPECT_EQ(out.rec.file_size, row.expected) << row.name;
  }
}

struct date_row {
  const char *name;
  std::string before;  // text before the key
  std::string after;   // key and value
  bool dated;
};

// Only the "xap:CreateDate" key followed by "=" with a quote, or by ">", gives a date, and the
// value must hold a full date and time.
const date_row date_rows[] = {
    {"apostrophe", "%PDF-1.4\n", "xap:CreateDate='2010-05-04T03:02:01+02:00' ", true},
    {"double_quote", "%PDF-1.4\n", "xap:CreateDate=\"2010-05-04T03:02:01Z\"     ", true},
    {"element", "%PDF-1.4\n", "<xap:CreateDate>2010-05-04T03:02:01</xap:CreateDate>", true},
    {"key_across_pieces", std::string(4090, ' '), "xap:CreateDate='2010-05-04T03:02:01'   ", true},
    {"other_separator", "%PDF-1.4\n", "xap:CreateDate: 2010-05-04T03:02:01         ", false},
    {"value_cut_short", "%PDF-1.4\n", "xap:CreateDate='2010-05-04", false},
    // A broken match does not try its last byte again as a first byte.
    {"restart_after_near_match", "%PDF-1.4\n", "xap:Cxap:CreateDate='2010-05-04T03:02:01'   ", false},
    {"other_key", "%PDF-1.4\n", "xmp:CreateDate='2010-05-04T03:02:01'        ", false},
};

TEST(PdfDate, CreationDateFromXmpByTable) {
  // All dated rows expect the same local time, so a "+02:00" or "Z" suffix does not shift the
  // result.
  const time_t expected = local_time(2010, 5, 4, 3, 2, 1);
  for (const date_row &row : date_rows) {
    carved_output out(to_bytes(row.before + row.after + "\n%%EOF\n"));
    ASSERT_NE(out.rec.handle, nullptr);
    pdf_date(&out.rec);
    EXPECT_EQ(out.rec.time, row.dated ? expected : 0) << row.name;
  }
}

// The footer check also calls the date reader, so a carved file gets its creation time without a
// separate pass.
TEST(PdfDate, FooterCheckDatesTheFile) {
  carved_output out(to_bytes("%PDF-1.4\n<xap:CreateDate>2010-05-04T03:02:01</xap:CreateDate>\n%%EOF\n"));
  file_check_pdf(&out.rec);
  EXPECT_EQ(out.rec.time, local_time(2010, 5, 4, 3, 2, 1));
}

struct rename_row {
  const char *name;
  std::string info;
  const char *renamed;
};

// Titles are cut down to printable name parts: blanks and slashes become underscores, and an
// office suffix is dropped unless nothing would remain. UTF-16 keeps only its ASCII letters, the
// last literal /Title is used, and a reference or missing title leaves the name alone.
const rename_row rename_rows[] = {
    {"literal", "/Title (Report)", "f0000001_Report.pdf"},
    {"blanks_before", "/Title    (Report)", "f0000001_Report.pdf"},
    {"hex_office_name", "/Title <5265706F72742E646F63>", "f0000001_Report.pdf"},
    {"xlsx_suffix", "/Title (Budget.xlsx)", "f0000001_Budget.pdf"},
    {"short_doc_kept", "/Title (.doc)", "f0000001_.doc.pdf"},
    {"escaped_utf16", "/Title (\\376\\377\\000R\\000e\\000p\\000o\\000r\\000t)", "f0000001_Report.pdf"},
    {"raw_utf16", std::string("/Title (\xFE\xFF\0R\0e\0p", 16) + ")", "f0000001_Rep.pdf"},
    {"blanks_and_slashes", "/Title (Q1 sales/plan)", "f0000001_Q1_sales_plan.pdf"},
    {"mostly_unprintable", "/Title (\x01\x02\x03x)", "f0000001.pdf"},
    {"last_title_wins", "/Title (Old) /Title (New)", "f0000001_New.pdf"},
    {"not_a_string", "/Title 12 0 R", "f0000001.pdf"},
    {"no_title", "/Author (Someone)", "f0000001.pdf"},
};

TEST(PdfRename, TitleByTable) {
  for (const rename_row &row : rename_rows) {
    const bytes content = to_bytes("%PDF-1.4\n1 0 obj\n<< " + row.info + " >>\nendobj\n%%EOF\n");
    EXPECT_EQ(renamed(rename_pdf, "pdf", content), row.renamed) << row.name;
  }
}

// pdf_find_bytes gives the first match offset, -1 for none, and 0 for an empty pattern.
// pdf_hex_value takes digits in either case and gives -1 for anything else.
TEST(PdfHelpers, FindAndHexValues) {
  const bytes area = to_bytes("abcabc");
  EXPECT_EQ(pdf_find_bytes(area.data(), 6, reinterpret_cast<const u8 *>("ca"), 2), 2);
  EXPECT_EQ(pdf_find_bytes(area.data(), 6, reinterpret_cast<const u8 *>("x"), 1), -1);
  EXPECT_EQ(pdf_find_bytes(area.data(), 6, reinterpret_cast<const u8 *>(""), 0), 0);
  EXPECT_EQ(pdf_hex_value('0'), 0);
  EXPECT_EQ(pdf_hex_value('f'), 15);
  EXPECT_EQ(pdf_hex_value('C'), 12);
  EXPECT_EQ(pdf_hex_value('g'), -1);
  EXPECT_EQ(pdf_hex_value('>'), -1);
}

}  // namespace
