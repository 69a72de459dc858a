/*
 * Runs the generate command through the shell and checks the file it writes. It checks the exact
 * objects and how they are packed into an object stream, the content stream for assorted input
 * text, byte-identical reruns, and how missing arguments and unwritable paths are reported.
 * `quoted` and `generate` build and run the command line, and `serialized` prints one loaded
 * object for exact comparison. qpdf and pdftotext are used only where they are installed.
 */
#include <sstream>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ostrivel/document.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::TempDir;

struct CliRun {
    int status;
    std::string out, err;
};

// Arguments are passed through the shell single-quoted, so any text reaches the program as is.
std::string quoted(const std::string& text) {
    std::string q = "'";
    // Each single quote becomes '\'' (close the quote, an escaped quote, reopen), e.g. it's
    // becomes 'it'\''s'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

CliRun generate(const std::vector<std::string>& arguments) {
    TempDir dir;
    std::string command = std::string(OSTRIVEL_CLI) + " generate";
    for (const auto& argument : arguments) command += " " + quoted(argument);
    auto r = testing::run_command(command + " 2>" + dir.file("err"));
    // Stderr goes to a file in a temporary directory and is read back as err.
    return {r.status, r.out, testing::read_file(dir.file("err"))};
}

std::string serialized(const Document& doc, uint32_t number) {
    Bytes out;
    // Takes the object with generation 0; at() throws when the number is absent.
    serialize_object(doc.object_table.at(ObjectId{number, 0}), out);
    return testing::to_string(out);
}

TEST(Generate, WritesTheFiveObjectsPackedAroundTheContentStream) {
    TempDir dir;
    const std::string path = dir.file("out.pdf");
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xE2\x82\xAC";  // Grüße — €
    CliRun r = generate({path, text});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    const std::string bytes = testing::read_file(path);
    EXPECT_EQ(bytes.substr(0, 9), "%PDF-2.0\n");
    auto doc = load_document(testing::to_bytes(bytes), Limits{}, false);
    ASSERT_TRUE(doc.ok()) << format_error(doc.error());
    EXPECT_EQ(serialized(*doc, 1), "<</Pages 2 0 R /Type /Catalog >>");
    EXPECT_EQ(serialized(*doc, 2), "<</Count 1 /Kids [5 0 R] /Type /Pages >>");
    EXPECT_EQ(serialized(*doc, 3), "<</BaseFont /Helvetica /Encoding /WinAnsiEncoding /Subtype /Type1 /Type /Font >>");
    EXPECT_EQ(serialized(*doc, 5), "<</Contents 4 0 R /MediaBox [0 0 595.28 841.89] /Parent 2 0 R /Resources "
                                   "<</Font <</F1 3 0 R >> >> /Type /Page >>");
    const PdfStream* content = doc->object_table.at(ObjectId{4, 0}).as_stream();
    ASSERT_NE(content, nullptr);
    // The content stream is Flate-compressed, so only the start of its dictionary is compared;
    // /Length depends on the compressed size.
    EXPECT_EQ(serialized(*doc, 4).substr(0, 30), "<</Filter /FlateDecode /Length");
    auto decoded = decode_stream_data(*content, Limits{});
    ASSERT_TRUE(decoded.ok());
    // Size and coordinates are printed with two decimals, the position is set with Tm, and each
    // non-ASCII character appears as an octal escape of its one-byte code.
    EXPECT_EQ(testing::to_string(*decoded), "BT /F1 12.00 Tf 1 0 0 1 50.00 750.00 Tm (Gr\\374\\337e \\227 \\200) Tj ET\n");
    // Objects 1, 2, 3 and 5 sit in object stream 6; the cross-reference stream is 7; no /Info.
    const PdfStream* packed = doc->object_table.at(ObjectId{6, 0}).as_stream();
    ASSERT_NE(packed, nullptr);
    const PdfObject* packed_type = packed->dict.get("Type");
    EXPECT_TRUE(packed_type && packed_type->is_name("ObjStm"));
    auto packed_data = decode_stream_data(*packed, Limits{});
    ASSERT_TRUE(packed_data.ok());
    std::istringstream header(testing::to_string(*packed_data));
    std::vector<uint32_t> numbers;
    // The decoded object stream begins with pairs of object number and offset; the first four
    // numbers are collected.
    for (uint32_t number = 0, offset = 0; numbers.size() < 4 && header >> number >> offset;) numbers.push_back(number);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 5}));
    // None of the packed objects also appear as a top-level object in the file.
    for (const char* top_level : {"\n1 0 obj", "\n2 0 obj", "\n3 0 obj", "\n5 0 obj"})
        EXPECT_EQ(bytes.find(top_level), std::string::npos) << top_level;
    EXPECT_EQ(doc->object_table.size(), 7u);
    const PdfObject* xref_type = dict_get(doc->object_table.at(ObjectId{7, 0}), "Type");
    EXPECT_TRUE(xref_type && xref_type->is_name("XRef"));
    EXPECT_FALSE(doc->trailer.contains("Info"));

    if (testing::have_tool_or_skip("qpdf")) {
        EXPECT_EQ(testing::run_command("qpdf --check " + path + " >/dev/null").status, 0);
    }
    if (testing::have_tool_or_skip("pdftotext")) {
        // pdftotext prints the text, a blank line and a form feed for the page end.
        EXPECT_EQ(testing::tool_output("pdftotext " + path + " -"), text + "\n\n\f");
    }

    // The same text gives the same bytes; an existing file is replaced.
    ASSERT_EQ(generate({path, text}).status, 0);
    EXPECT_EQ(testing::read_file(path), bytes);
    ASSERT_EQ(generate({path, "other"}).status, 0);
    EXPECT_NE(testing::read_file(path), bytes);
}

TEST(Generate, TextBecomesOneWinAnsiLiteralString) {
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"", "()"},
        {"a (b) c\\d", "(a \\(b\\) c\\\\d)"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "(caf\\351 \\200)"},
        {"\xCE\xB1\xCE\xB2 \xD0\x96 \xE4\xB8\xAD \xF0\x9F\x98\x80", "(?? ? ? ?)"},  // Greek, Cyrillic, CJK, emoji
        {"one\ntwo\tthree", "(one?two?three)"},
        {")(", "(\\)\\()"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.file("t.pdf");
        CliRun r = generate({path, c.text});
        ASSERT_EQ(r.status, 0) << c.text << ": " << r.err;
        auto doc = load_document(testing::to_bytes(testing::read_file(path)), Limits{}, false);
        ASSERT_TRUE(doc.ok());
        // Object 5 is the page, as the serialized objects above show.
        auto content = page_content(*doc, ObjectId{5, 0});
        ASSERT_TRUE(content.ok());
        EXPECT_EQ(testing::to_string(*content), "BT /F1 12.00 Tf 1 0 0 1 50.00 750.00 Tm " + c.shown + " Tj ET\n")
            << c.text;
    }
}

TEST(Generate, ArgumentsAndFailures) {
    TempDir dir;
    // Words after the text are ignored.
    CliRun extra = generate({dir.file("a.pdf"), "first", "second"});
    ASSERT_EQ(extra.status, 0);
    auto doc = load_document(testing::to_bytes(testing::read_file(dir.file("a.pdf"))), Limits{}, false);
    ASSERT_TRUE(doc.ok());
    auto content = page_content(*doc, ObjectId{5, 0});
    ASSERT_TRUE(content.ok());
    EXPECT_NE(testing::to_string(*content).find("(first)"), std::string::npos);
    EXPECT_EQ(testing::to_string(*content).find("second"), std::string::npos);

    // Without a text the command is not run: usage, nothing written.
    CliRun missing = generate({dir.file("b.pdf")});
    // Status 2 with usage text on stdout, starting with the program name and version; stat failing
    // shows no file was created.
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out.rfind("Ostrivel CLI 1.0.0", 0), 0u);
    struct stat st {};
    EXPECT_NE(::stat(dir.file("b.pdf").c_str(), &st), 0);

    // An output in a missing folder: the system's error text, status 1.
    CliRun unwritable = generate({dir.file("no/such/dir/out.pdf"), "x"});
    // The system's error text for the missing folder, status 1 and no stdout.
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err, "ostrivel-cli error: No such file or directory (os error 2)\n");
    EXPECT_EQ(unwritable.out, "");
}

}  // namespace
}  // namespace ostrivel
