// Arlington models: the TSV reader, the directory loader and the per-row checks, on small
// fixtures and on the published model set.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "ostrivel/validate.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

// Eight columns, though the reader keeps only the first seven and skips this line anyway.
const std::string kHeader =
    "Key\tType\tSinceVersion\tDeprecatedIn\tRequired\tIndirectReference\tInheritable\tDefaultValue\n";

// A model file: the header, then one line per row "key type deprecated required indirect
// inheritable" (space-separated here for brevity; "_" stands for an empty column, "~" for a space
// inside a column).
std::string model_text(const std::vector<std::string>& rows) {
    // Each shorthand row is split at every space; because the loop runs while start is at most the
    // row's length, a trailing space gives a final empty column. "A integer _ TRUE FALSE FALSE"
    // becomes A, integer, empty, TRUE, FALSE, FALSE, written with SinceVersion 1.0 and an empty
    // DefaultValue.
    std::string out = kHeader;
    for (const std::string& row : rows) {
        std::vector<std::string> cols;
        size_t start = 0;
        while (start <= row.size()) {
            size_t space = row.find(' ', start);
            if (space == std::string::npos) space = row.size();
            std::string col = row.substr(start, space - start);
            std::replace(col.begin(), col.end(), '~', ' ');
            cols.push_back(col == "_" ? "" : col);
            start = space + 1;
        }
        // A row of the wrong width is reported with its text.
        EXPECT_EQ(cols.size(), 6u) << row;
        out += cols[0] + "\t" + cols[1] + "\t1.0\t" + cols[2] + "\t" + cols[3] + "\t" + cols[4] + "\t" + cols[5] +
               "\t\n";
    }
    return out;
}

// Loads the rows as one model under `model` but always checks against "M", so any other name
// checks a model the set lacks. Object 1 of the file built from `objects` is the dictionary under
// test, and each finding comes back as "severity code: message".
std::vector<std::string> check(const std::vector<std::string>& rows, const std::vector<std::string>& objects,
                               bool is_pdf2, const std::string& model = "M") {
    auto parsed = parse_arlington_tsv(model_text(rows));
    EXPECT_TRUE(parsed.ok());
    ArlingtonModelSet models{{model, *parsed}};
    auto doc = open_document(as_bytes(testing::make_pdf(objects)));
    EXPECT_TRUE(doc.ok());
    std::vector<Finding> findings;
    // make_pdf numbers the first body as object 1 generation 0.
    check_arlington(*doc, "M", {1, 0}, *doc->object_table.at({1, 0}).dict(), is_pdf2, models, findings);
    std::vector<std::string> out;
    for (const Finding& f : findings) {
        // Every finding must name the dictionary checked.
        EXPECT_EQ(f.obj_ref, (ObjectId{1, 0}));
        out.push_back(std::string(f.severity == Severity::Error ? "error " : "warning ") + f.code + ": " + f.message);
    }
    return out;
}

TEST(Arlington, RowChecks) {
    // Each case builds model M from shorthand rows and expects its findings in the order check
    // emits them, row by row.
    struct Case {
        const char* name;
        // In "indirect", /A written directly fails INDIRECT, /B 2 0 R passes, /C 9 0 R names no
        // object and so counts as absent, and /D 3 asks no indirection through "[FALSE];[TRUE]"
        // but, being an integer, fails its stream type.
        std::vector<std::string> rows;
        std::vector<std::string> objects;  // object 1 is the dictionary under test
        // Decides whether rows deprecated in "2.0" warn: the same row warns in the second case and
        // gives nothing in the third.
        bool is_pdf2;
        // In "inherited required keys" object 1 holds none of the four keys: MediaBox is found on
        // object 3 and Resources on object 2 through /Parent, Rotate is on object 2 but its row is
        // not inheritable, and CropBox is inheritable but no ancestor holds it, so only Rotate and
        // CropBox are reported.
        std::vector<std::string> expected;
    } cases[] = {
        {"required", {"A integer _ TRUE FALSE FALSE", "B integer _ FALSE FALSE FALSE",
                      "C integer _ fn:IsRequired(@A==1) FALSE FALSE", "D integer _ true FALSE FALSE"},
         {"<< >>"}, true, {"error ARLINGTON-M-REQUIRED: M missing required key /A"}},
        {"deprecated in 2.0", {"A integer 2.0 FALSE FALSE FALSE", "B integer 1.3 FALSE FALSE FALSE"},
         {"<< /A 1 /B 2 >>"}, true, {"warning ARLINGTON-M-DEPRECATED-2.0: M key /A is deprecated in PDF 2.0"}},
        {"deprecated before 2.0 documents", {"A integer 2.0 FALSE FALSE FALSE"}, {"<< /A 1 >>"}, false, {}},
        {"indirect", {"A dictionary _ FALSE TRUE FALSE", "B dictionary _ FALSE TRUE FALSE",
                      "C dictionary _ FALSE fn:MustBeDirect() FALSE", "D stream _ FALSE [FALSE];[TRUE] FALSE"},
         {"<< /A << >> /B 2 0 R /C 9 0 R /D 3 >>", "<< >>"}, false,
         {"error ARLINGTON-M-INDIRECT: M key /A must be an indirect reference",
          "error ARLINGTON-M-TYPE: M key /D has invalid type for Arlington spec 'stream'"}},
        {"null and references to missing objects are absent values",
         {"A integer _ TRUE TRUE FALSE", "B integer _ FALSE TRUE FALSE", "C integer 2.0 FALSE FALSE FALSE"},
         {"<< /A 7 0 R /B 8 0 R /C null >>"}, true, {"error ARLINGTON-M-REQUIRED: M missing required key /A"}},
        {"numbers", {"A number _ FALSE FALSE FALSE", "B integer _ FALSE FALSE FALSE", "C number _ FALSE FALSE FALSE",
                     "D bitmask _ FALSE FALSE FALSE"},
         {"<< /A 1 /B 1.5 /C 2.5 /D -4 >>"}, false,
         {"error ARLINGTON-M-TYPE: M key /B has invalid type for Arlington spec 'integer'"}},
        {"several type names", {"A array;dictionary _ FALSE FALSE FALSE", "B ~array~;~dictionary~ _ FALSE FALSE FALSE",
                                "C array;dictionary _ FALSE FALSE FALSE"},
         {"<< /A [1] /B << >> /C (s) >>"}, false,
         {"error ARLINGTON-M-TYPE: M key /C has invalid type for Arlington spec 'array;dictionary'"}},
        {"kinds", {"A boolean _ FALSE FALSE FALSE", "B date;string-text _ FALSE FALSE FALSE",
                   "C name _ FALSE FALSE FALSE", "D rectangle _ FALSE FALSE FALSE", "E name-tree _ FALSE FALSE FALSE",
                   "F stream _ FALSE FALSE FALSE", "G string-ascii _ FALSE FALSE FALSE", "H null _ FALSE FALSE FALSE",
                   "I string _ FALSE FALSE FALSE"},
         {"<< /A false /B (D:2020) /C /N /D [0 0 1 1] /E << >> /F 2 0 R /G <41> /H 1 /I null >>",
          "<< /Length 0 >>\nstream\n\nendstream"},
         false, {"error ARLINGTON-M-TYPE: M key /H has invalid type for Arlington spec 'null'"}},
        {"empty type and other letter cases", {"A _ _ FALSE FALSE FALSE", "B Array _ FALSE FALSE FALSE",
                                                "C STRING _ FALSE FALSE FALSE"},
         {"<< /A 1 /B [] /C (x) >>"}, false,
         {"error ARLINGTON-M-TYPE: M key /A has invalid type for Arlington spec ''",
          "error ARLINGTON-M-TYPE: M key /B has invalid type for Arlington spec 'Array'",
          "error ARLINGTON-M-TYPE: M key /C has invalid type for Arlington spec 'STRING'"}},
        {"version predicates name their type", {"A fn:SinceVersion(1.3,dictionary) _ FALSE FALSE FALSE",
                                               "B fn:SinceVersion(1.6,array);stream _ FALSE FALSE FALSE",
                                               "C fn:Deprecated(2.0,array) _ FALSE FALSE FALSE"},
         {"<< /A /N /B [1] /C 5 >>"}, false,
         {"error ARLINGTON-M-TYPE: M key /A has invalid type for Arlington spec 'fn:SinceVersion(1.3,dictionary)'"}},
        {"wildcards", {"* integer _ TRUE FALSE FALSE", "a*b integer _ TRUE FALSE FALSE"}, {"<< /x (s) >>"}, true, {}},
        {"one row's findings in order, every row of a key",
         {"A integer 2.0 FALSE TRUE FALSE", "A name _ FALSE FALSE FALSE"}, {"<< /A << >> >>"}, true,
         {"warning ARLINGTON-M-DEPRECATED-2.0: M key /A is deprecated in PDF 2.0",
          "error ARLINGTON-M-INDIRECT: M key /A must be an indirect reference",
          "error ARLINGTON-M-TYPE: M key /A has invalid type for Arlington spec 'integer'",
          "error ARLINGTON-M-TYPE: M key /A has invalid type for Arlington spec 'name'"}},
        {"inherited required keys",
         {"MediaBox rectangle _ TRUE FALSE TRUE", "Resources dictionary _ TRUE FALSE TRUE",
          "Rotate integer _ TRUE FALSE FALSE", "CropBox rectangle _ TRUE FALSE TRUE"},
         {"<< /Type /Page /Parent 2 0 R >>", "<< /Type /Pages /Parent 3 0 R /Resources << >> /Rotate 90 >>",
          "<< /Type /Pages /MediaBox [0 0 1 1] >>"},
         false,
         {"error ARLINGTON-M-REQUIRED: M missing required key /Rotate",
          "error ARLINGTON-M-REQUIRED: M missing required key /CropBox"}},
        {"a /Parent loop ends the search", {"MediaBox rectangle _ TRUE FALSE TRUE"},
         {"<< /Parent 2 0 R >>", "<< /Parent 3 0 R >>", "<< /Parent 2 0 R >>"}, false,
         {"error ARLINGTON-M-REQUIRED: M missing required key /MediaBox"}},
    };
    for (const auto& c : cases) {
        // Names the failing case in any failure message.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.rows, c.objects, c.is_pdf2), c.expected);
    }
    // A model the set does not hold gives nothing, whatever the dictionary.
    EXPECT_EQ(check({"A integer _ TRUE FALSE FALSE"}, {"<< /B 1 >>"}, true, "Other"), std::vector<std::string>{});
}

// A key is matched byte for byte, but messages are text: bytes that are not UTF-8 show as U+FFFD.
TEST(Arlington, MessagesAreUtf8WhateverTheKeyBytes) {
    // The first row's key is the bytes E9, t, E9, which the name /#E9t#E9 spells through #
    // escapes, so its string value fails the integer type; the second key, "A" then FF, is absent
    // and required. Each invalid byte becomes EF BF BD, the UTF-8 of U+FFFD, in the messages.
    auto found = check({"\xE9t\xE9 integer _ TRUE FALSE FALSE", "A\xFF integer _ TRUE FALSE FALSE"},
                       {"<< /#E9t#E9 (text) >>"}, false);
    EXPECT_EQ(found, (std::vector<std::string>{
                         "error ARLINGTON-M-TYPE: M key /\xEF\xBF\xBDt\xEF\xBF\xBD has invalid type for Arlington "
                         "spec 'integer'",
                         "error ARLINGTON-M-REQUIRED: M missing required key /A\xEF\xBF\xBD"}));
}

TEST(Arlington, ParsesModelText) {
    auto rows = parse_arlington_tsv(
        "Key\tType\tSince\tDep\tReq\tInd\tInh\n"
        "  Type \t name ;dictionary\t1.0\t\tTRUE\tFALSE\tFALSE\textra\tcolumns\r\n"
        "\r\n"
        "   \t  \n"
        "Six\tfields\tonly\there\tTRUE\tFALSE\n"
        "Last\tinteger\t1.2\t2.0\tFALSE\tTRUE\tTRUE\r");
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(*rows, (ArlingtonModel{{"Type", "name ;dictionary", "1.0", "", "TRUE", "FALSE", "FALSE"},
                                     {"Last", "integer", "1.2", "2.0", "FALSE", "TRUE", "TRUE"}}));
    // Line 1 is the header whatever it holds; Windows line ends read like Unix ones.
    auto first = parse_arlington_tsv("A\tb\tc\td\te\tf\tg\nB\tb\tc\td\te\tf\tg\n");
    auto crlf = parse_arlington_tsv("A\tb\tc\td\te\tf\tg\r\nB\tb\tc\td\te\tf\tg\r\n");
    ASSERT_TRUE(first.ok() && crlf.ok());
    // Only B is a row; A sat on the header line.
    EXPECT_EQ(first->size(), 1u);
    EXPECT_EQ(first->at(0).key, "B");
    EXPECT_EQ(*first, *crlf);
}

TEST(Arlington, RowBomb) {
    std::string text = kHeader;
    // Six tabs make seven fields, so each line is a row; the loop writes kMaxArlingtonRowsPerModel
    // + 1 of them, one past the limit.
    for (uint64_t i = 0; i <= kMaxArlingtonRowsPerModel; ++i) text += "K\t\t\t\t\t\t\n";
    auto rows = parse_arlington_tsv(text);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(format_error(rows.error()), "Security limit exceeded: Arlington model has more than 1024 rows");
}

// A directory of more model files than any model set holds is refused, not read into memory.
TEST(Arlington, ModelCountBomb) {
    testing::TempDir dir;
    // Empty files parse to no rows yet each still counts as a model; kMaxArlingtonModels + 1 of
    // them are written.
    for (uint64_t i = 0; i <= kMaxArlingtonModels; ++i) testing::write_file(dir.file(std::to_string(i) + ".tsv"), "");
    auto models = load_arlington_dir(dir.path());
    ASSERT_FALSE(models.ok());
    EXPECT_EQ(format_error(models.error()),
              "Security limit exceeded: Arlington model directory holds more than 4096 models");
}

TEST(Arlington, LoadsDirectory) {
    testing::TempDir dir;
    const std::string catalog = model_text({"Type name _ TRUE FALSE FALSE", "Pages dictionary _ TRUE TRUE FALSE"});
    testing::write_file(dir.file("Catalog.tsv"), catalog);
    std::string crlf;
    // Rewrites every line feed as CR LF, so the model must load the same as the LF one.
    for (char c : model_text({"Type name _ TRUE FALSE FALSE"})) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    testing::write_file(dir.file("PageObject.tsv"), crlf);
    // Each decoy starts with 0xFF, which is not UTF-8, so reading any of them would fail the load;
    // success shows the name filter skipped them.
    for (const char* ignored : {"Catalog.TSV", "Catalog.tsv.bak", ".tsv", "notes.txt", "tsv"})
        testing::write_file(dir.file(ignored), "\xFF not read\n");
    auto models = load_arlington_dir(dir.path());
    ASSERT_TRUE(models.ok()) << format_error(models.error());
    ASSERT_EQ(models->size(), 2u);
    // Catalog keeps both rows, the header line aside.
    EXPECT_EQ(models->at("Catalog").size(), 2u);
    EXPECT_EQ(models->at("PageObject"), (ArlingtonModel{{"Type", "name", "1.0", "", "TRUE", "FALSE", "FALSE"}}));

    // An empty directory gives an empty set.
    testing::TempDir empty;
    auto none = load_arlington_dir(empty.path());
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

TEST(Arlington, LoadFailures) {
    testing::TempDir dir;
    // A regular file, so listing it as a directory fails with ENOTDIR.
    testing::write_file(dir.file("plain"), "x");
    // A case with no `prepare` uses its path as it is; one with it gets a fresh directory filled
    // by it. The last three expect the file's own path in the message: bad UTF-8, a directory
    // whose name passes the .tsv filter, and a file one byte over the size limit.
    struct Case {
        std::string directory;
        std::function<void(const std::string&)> prepare;
        std::string expected;
    } cases[] = {
        {dir.file("missing"), nullptr,
         "I/O error: Failed reading Arlington TSV dir " + dir.file("missing") + ": No such file or directory (os error 2)"},
        {dir.file("plain"), nullptr,
         "I/O error: Failed reading Arlington TSV dir " + dir.file("plain") + ": Not a directory (os error 20)"},
        {dir.file("latin1"), [](const std::string& d) { testing::write_file(d + "/Bad.tsv", kHeader + "Caf\xE9\n"); },
         "I/O error: Failed reading " + dir.file("latin1") + "/Bad.tsv: stream did not contain valid UTF-8"},
        {dir.file("subdir"), [](const std::string& d) { std::filesystem::create_directory(d + "/Folder.tsv"); },
         "I/O error: Failed reading " + dir.file("subdir") + "/Folder.tsv: Is a directory (os error 21)"},
        {dir.file("big"),
         [](const std::string& d) { testing::write_file(d + "/Big.tsv", std::string(kMaxArlingtonFileBytes + 1, 'a')); },
         "Security limit exceeded: Arlington model file " + dir.file("big") + "/Big.tsv is larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        if (c.prepare) {
            std::filesystem::create_directory(c.directory);
            c.prepare(c.directory);
        }
        auto models = load_arlington_dir(c.directory);
        ASSERT_FALSE(models.ok()) << c.directory;
        EXPECT_EQ(format_error(models.error()), c.expected);
    }
}

// The published model set: every file loads, and the models the validator uses are there.
TEST(Arlington, PublishedModels) {
    // Empty when no model folder sits beside the source, which skips the test.
    const std::string dir = testing::arlington_dir();
    if (dir.empty()) GTEST_SKIP() << "no Arlington models beside this checkout";
    auto models = load_arlington_dir(dir);
    ASSERT_TRUE(models.ok()) << format_error(models.error());
    // Pins the number of model files in that folder.
    EXPECT_EQ(models->size(), 613u);
    ASSERT_TRUE(models->contains("Catalog") && models->contains("PageObject"));
    // Catalog's first row, read from the published file, must match this exact row with an empty
    // DeprecatedIn.
    EXPECT_EQ(models->at("Catalog").at(0), (ArlingtonKeyRow{"Type", "name", "1.0", "", "TRUE", "FALSE", "FALSE"}));
}

}  // namespace
}  // namespace ostrivel
