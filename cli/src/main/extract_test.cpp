/*
 * Tests the extract-text and extract-tables commands. Each case builds a small PDF from object
 * strings, writes it to a temporary directory and runs the CLI through `cli`, then compares
 * stdout, stderr and exit status. `stream` and `document_of_pages` put page trees together, and
 * `tagged_table_document` builds a structure tree holding one table. The cases cover page headers,
 * a page that fails partway through, the form nesting bound, encrypted input, the three table
 * output forms and empty tables. A last case checks the command against the library over the
 * sample corpus.
 */
#include <gtest/gtest.h>

#include "cli_test_support.hpp"
#include "ostrivel/crypto.hpp"
#include "ostrivel/extract.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel {
namespace {

using testing::cli;
using testing::CliRun;

// Wraps data as stream object text whose /Length is the byte count of data, so exactly those bytes
// are read as the stream; dict goes before /Length, e.g. stream("", "ab") gives "<<  /Length 2
// >>\nstream\nab\nendstream".
std::string stream(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Pages with the given contents (null: a content stream that cannot be decoded), all in Helvetica.
std::string document_of_pages(const std::vector<const char*>& contents) {
    std::string kids;
    // Objects 1 to 3 are the catalog, the page tree and the font, so page i is object 4 + 2i and
    // its content is 5 + 2i; for three pages the kids are "4 0 R 6 0 R 8 0 R ".
    for (size_t i = 0; i < contents.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    // The font sits in the Pages node's /Resources, so every page inherits /F1 without resources
    // of its own.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) +
            " /Resources << /Font << /F1 3 0 R >> >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
    for (size_t i = 0; i < contents.size(); ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
        // A null entry gets a stream naming a filter that does not exist, so decoding that page's
        // content fails; its two bytes of data are never read as content.
        objects.push_back(contents[i] ? stream("", contents[i]) : stream("/Filter /NoSuchFilter", "xx"));
    }
    return testing::make_pdf(objects);
}

TEST(ExtractText, PagesUnderHeaders) {
    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"), document_of_pages({"BT /F1 12 Tf 72 700 Td (Hello world) Tj "
                                                               "0 -20 Td (second line) Tj ET",
                                                               "", "BT /F1 12 Tf 72 700 Td (last) Tj ET"}));
    // The word after the input has no effect, as the expected output shows.
    CliRun r = cli("extract-text " + dir.file("in.pdf") + " ignored");
    // Each page gets a "--- Page N ---" header, with N counted from 1, followed by its text and a
    // newline, so the empty second page gives an empty line; the Td 20 points lower starts a new
    // line of text.
    EXPECT_EQ(r.out, "--- Page 1 ---\nHello world\nsecond line\n--- Page 2 ---\n\n--- Page 3 ---\nlast\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // No pages: nothing at all.
    testing::write_file(dir.file("empty.pdf"), document_of_pages({}));
    // A document with zero pages prints nothing, not even a header, and still succeeds.
    r = cli("extract-text " + dir.file("empty.pdf"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
}

// Pages are written as they are made: a page that fails ends the output after the pages before
// it, and the command fails. Failures before the first page write nothing.
TEST(ExtractText, Failures) {
    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"),
                        document_of_pages({"BT /F1 12 Tf 72 700 Td (fine) Tj ET", nullptr, "BT (fine) Tj ET"}));
    // Page 1 decodes and page 2 hits the unknown filter, so output stops after page 1; page 3 is
    // never printed, though it would decode.
    CliRun r = cli("extract-text " + dir.file("in.pdf"));
    EXPECT_EQ(r.out, "--- Page 1 ---\nfine\n");
    EXPECT_EQ(r.err, "ostrivel-cli error: Unsupported or invalid filter: Unsupported stream filter /NoSuchFilter\n");
    EXPECT_EQ(r.status, 1);

    // Both commands fail the same way on a missing input: no stdout, the OS error text with error
    // number 2, and status 1.
    for (const char* command : {"extract-text", "extract-tables"}) {
        r = cli(std::string(command) + " " + dir.file("missing.pdf"));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ostrivel-cli error: No such file or directory (os error 2)\n") << command;
        EXPECT_EQ(r.status, 1);
    }
}

// A page read only up to a bound is not shown cut short: the command fails there, naming the
// bound, after the pages before it.
TEST(ExtractText, PagePastABoundFails) {
    // Page 1 carries its own font; page 2 draws form XObject 7, where a chain of forms begins.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
        "/Helvetica >> >> >> /Contents 4 0 R >>",
        stream("", "BT /F1 12 Tf 72 700 Td (fine) Tj ET"),
        "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /X 7 0 R >> >> /Contents 6 0 R >>",
        stream("", "/X Do"),
    };
    // The forms start at object 7, the one page 2 draws, and go one level past kMaxFormDepth, so
    // the expected message names object 7 + kMaxFormDepth as the form that crosses the bound.
    for (const std::string& form : testing::fan_out_forms(7, int(kMaxFormDepth) + 1, "", 1)) objects.push_back(form);
    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"), testing::make_pdf(objects));
    CliRun r = cli("extract-text " + dir.file("in.pdf"));
    EXPECT_EQ(r.out, "--- Page 1 ---\nfine\n");
    // The message names the page, counted from 1, and the bound; page 1's text has already been
    // printed before it.
    EXPECT_EQ(r.err, "ostrivel-cli error: Security limit exceeded: page 2: form XObject " +
                         std::to_string(7 + kMaxFormDepth) + " 0 R, nested more than 16 forms deep (the form nesting "
                         "bound)\n");
    EXPECT_EQ(r.status, 1);
}

// An encrypted input is read decrypted when the empty user password opens it, and refused
// otherwise: no text decoded from ciphertext is ever printed.
TEST(ExtractText, EncryptedInput) {
    testing::TempDir dir;
    // The document is encrypted twice: the empty user password lets the CLI open it with no
    // password given, "secret" does not.
    for (const char* user : {"", "secret"}) {
        auto document = open_document(as_bytes(document_of_pages({"BT /F1 12 Tf 72 700 Td (Confidential) Tj ET"})));
        ASSERT_TRUE(document.ok());
        EncryptOptions options;
        options.user_password = user;
        options.owner_password = "owner";
        options.seed = std::array<uint8_t, 32>{7};
        ASSERT_TRUE(encrypt_document(*document, options).ok());
        auto bytes = write_document(*document, WriteOptions{});
        ASSERT_TRUE(bytes.ok());
        testing::write_file(dir.file("enc.pdf"), testing::to_string(*bytes));
        CliRun text = cli("extract-text " + dir.file("enc.pdf"));
        CliRun tables = cli("extract-tables " + dir.file("enc.pdf"));
        // *user == 0 picks out the empty string.
        if (*user == 0) {
            EXPECT_EQ(text.out, "--- Page 1 ---\nConfidential\n");
            EXPECT_EQ(text.status, 0);
            // The document has no structure tree, so extract-tables finds no table and prints an
            // empty JSON array.
            EXPECT_EQ(tables.out, "[]\n");
            EXPECT_EQ(tables.status, 0);
        } else {
            // With a nonempty user password, both commands fail before printing anything, and the
            // message names the R6 handler the encryption used.
            for (const CliRun& r : {text, tables}) {
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err,
                          "ostrivel-cli error: Encryption error: Invalid user or owner password for PDF 2.0 R6\n");
                EXPECT_EQ(r.status, 1);
            }
        }
    }
}

// A tagged table whose cells hold the characters each output form must escape.
std::string tagged_table_document() {
    // Object 5 is the structure root, 6 the Table, 7 and 8 its rows, and 9 to 13 the cells. The
    // page content is empty, so cell text comes only from /ActualText. Row one holds three header
    // cells; row two holds a cell spanning two columns and one more cell, so both rows cover three
    // columns. In the PDF strings, "\\\\" gives one backslash and "\\n" and "\\r" give a line feed
    // and a carriage return.
    return testing::make_pdf({
        "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
        stream("", ""),
        "<< /Type /StructTreeRoot /K 6 0 R >>",
        "<< /S /Table /K [7 0 R 8 0 R] >>",
        "<< /S /TR /K [9 0 R 10 0 R 11 0 R] >>",
        "<< /S /TR /K [12 0 R 13 0 R] >>",
        "<< /S /TH /ActualText (a,b) >>",
        "<< /S /TH /ActualText (say \"hi\") >>",
        "<< /S /TH /ActualText (back\\\\|bar) >>",
        "<< /S /TD /ActualText (line1\\nline2) /A << /ColSpan 2 >> >>",
        "<< /S /TD /ActualText (cr\\r) >>",
    });
}

TEST(ExtractTables, FormsOfOneTable) {
    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"), tagged_table_document());
    // In JSON, quotes, the backslash, the line feed and the carriage return are escaped;
    // confidence is printed with three decimals; the spanning cell sits at col 0 with col_span 2,
    // and the next cell at col 2.
    const std::string json =
        "[{\"page_index\":0,\"mode\":\"tagged_pdf\",\"row_count\":2,\"col_count\":3,\"confidence\":1.000,\"cells\":["
        "{\"row\":0,\"col\":0,\"row_span\":1,\"col_span\":1,\"is_header\":true,\"text\":\"a,b\"},"
        "{\"row\":0,\"col\":1,\"row_span\":1,\"col_span\":1,\"is_header\":true,\"text\":\"say \\\"hi\\\"\"},"
        "{\"row\":0,\"col\":2,\"row_span\":1,\"col_span\":1,\"is_header\":true,\"text\":\"back\\\\|bar\"},"
        "{\"row\":1,\"col\":0,\"row_span\":1,\"col_span\":2,\"is_header\":false,\"text\":\"line1\\nline2\"},"
        "{\"row\":1,\"col\":2,\"row_span\":1,\"col_span\":1,\"is_header\":false,\"text\":\"cr\\r\"}]}]\n";
    // In CSV, fields holding a comma, a quote, a line feed or a carriage return are quoted, with
    // inner quotes doubled; the backslash field stays bare; the column covered by the span is an
    // empty field; a blank line follows the table.
    const std::string csv = "\"a,b\",\"say \"\"hi\"\"\",back\\|bar\n\"line1\nline2\",,\"cr\r\"\n\n";
    // In Markdown, the first row becomes the header above a "---" separator; a backslash and a
    // pipe are each escaped with a backslash; a line feed becomes a space while a carriage return
    // stays; the spanned column is an empty cell; the table ends with extra newlines.
    const std::string markdown =
        "| a,b | say \"hi\" | back\\\\\\|bar |\n| --- | --- | --- |\n| line1 line2 |  | cr\r |\n\n\n";
    // Format words match with case: only "csv", "md" and "markdown" choose another form, and every
    // other word falls back to JSON, including none and the explicit empty argument that the shell
    // makes of ''.
    struct Case {
        std::string word, out;
    } cases[] = {
        {"", json}, {"json", json}, {"JSON", json}, {"Csv", json}, {"MD", json}, {"txt", json}, {"''", json},
        {"csv", csv}, {"md", markdown}, {"markdown", markdown},
    };
    for (const auto& c : cases) {
        CliRun r = cli("extract-tables " + dir.file("in.pdf") + " " + c.word + " ignored");
        EXPECT_EQ(r.out, c.out) << c.word;
        EXPECT_EQ(r.status, 0);
    }

    // RFC 4180 readers get the cells back as the JSON has them.
    if (!testing::have_tool("/usr/bin/python3")) GTEST_SKIP() << "no python3";
    testing::write_file(dir.file("t.csv"), csv);
    testing::write_file(dir.file("t.json"), json);
    // The script reads the CSV with Python's csv module and rebuilds the grid from the JSON cells
    // by row and col; the spanned cell stays empty, and the blank line after the table reads as
    // one empty row, hence grid + [[]].
    testing::write_file(dir.file("check.py"),
                        "import csv, json, sys\n"
                        "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
                        "table = json.load(open(sys.argv[2]))[0]\n"
                        "grid = [[''] * table['col_count'] for _ in range(table['row_count'])]\n"
                        "for c in table['cells']: grid[c['row']][c['col']] = c['text']\n"
                        "assert rows == grid + [[]], (rows, grid)\n"
                        "print('same')\n");
    auto check = testing::run_command("/usr/bin/python3 " + dir.file("check.py") + " " + dir.file("t.csv") + " " +
                                      dir.file("t.json"));
    EXPECT_EQ(check.out, "same\n");
    EXPECT_EQ(check.status, 0);
}

TEST(ExtractTables, EmptyTablesAndNoTables) {
    testing::TempDir dir;
    // Three rows without cells: a table of no columns.
    testing::write_file(dir.file("rows.pdf"), testing::make_pdf({
                                                  "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>",
                                                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                  "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                                                  stream("", ""),
                                                  "<< /Type /StructTreeRoot /K << /S /Table /K [6 0 R 6 0 R 6 0 R] >> >>",
                                                  "<< /S /TR >>",
                                              }));
    // Structure root's Table lists object 6, a TR without cells, three times; CSV writes one empty
    // line per row plus the blank line that ends a table, four newlines in all.
    EXPECT_EQ(cli("extract-tables " + dir.file("rows.pdf") + " csv").out, "\n\n\n\n");
    // Markdown writes no row for a table with no columns, only the two newlines that end a table.
    EXPECT_EQ(cli("extract-tables " + dir.file("rows.pdf") + " md").out, "\n\n");

    testing::write_file(dir.file("none.pdf"), document_of_pages({}));
    for (const char* word : {"", "csv", "md"}) {
        CliRun r = cli("extract-tables " + dir.file("none.pdf") + " " + word);
        // With no table, JSON prints "[]" while CSV and Markdown print nothing at all.
        EXPECT_EQ(r.out, *word ? "" : "[]\n") << word;
        EXPECT_EQ(r.status, 0);
    }
}

// Every sample file: the command prints what the library extracts, or fails as opening does.
TEST(ExtractText, EverySample) {
    auto files = testing::corpus_files();
    // Skipped where no corpus is available.
    if (files.empty()) GTEST_SKIP();
    for (const auto& [path, pages] : files) {
        CliRun r = cli("extract-text " + path);
        // Opened with empty options, as the command does without a password; a file the library
        // cannot open must fail in the CLI with the same formatted error and status 1.
        auto document = open_decrypted(as_bytes(testing::read_file(path)), {});
        if (!document.ok()) {
            EXPECT_EQ(r.out, "") << path;
            EXPECT_EQ(r.err, "ostrivel-cli error: " + format_error(document.error()) + "\n") << path;
            EXPECT_EQ(r.status, 1) << path;
            continue;
        }
        auto text = extract_document_text(*document);
        ASSERT_TRUE(text.ok()) << path;
        std::string expected;
        // The expected text is rebuilt from the library's pages with the same header format, so
        // any difference lies in the command itself.
        for (const PageText& page : *text)
            expected += "--- Page " + std::to_string(page.page_index + 1) + " ---\n" + page.text + "\n";
        EXPECT_EQ(r.out, expected) << path;
        EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    }
}

}  // namespace
}  // namespace ostrivel
