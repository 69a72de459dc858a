#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>

#include "ostrivel/filters.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

struct CliRun {
    int status;
    std::string out, err;
};

CliRun cli(const testing::TempDir& dir, const std::string& arguments) {
    auto r = testing::run_command(std::string(OSTRIVEL_CLI) + " " + arguments + " 2>" + dir.file("err"));
    return {r.status, r.out, testing::read_file(dir.file("err"))};
}

std::string stream(const std::string& data, const std::string& entries = "") {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A page showing `text`, with an information dictionary and `extra` objects from 7 0 on.
std::string document(const std::string& title, const std::vector<std::string>& extra = {},
                     const std::string& catalog_extra = "", const std::string& text = "Public words and Secret words") {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        stream("BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Title (" + title + ") >>",
    };
    objects.insert(objects.end(), extra.begin(), extra.end());
    return testing::make_pdf(objects, "/Info 6 0 R");
}

std::string text_of(const std::string& path) {
    return testing::run_command("pdftotext '" + path + "' -").out;
}

TEST(CliRedact, RemovesTheSecretsAndWritesAfterTheAudit) {
    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"), document("Secret report"));
    // The empty secret takes no part; the title is stripped with the information dictionary.
    CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " Secret ''");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    if (testing::have_tool("pdftotext")) {
        const std::string text = text_of(dir.file("out.pdf"));
        EXPECT_EQ(text.find("Secret"), std::string::npos);
        EXPECT_NE(text.find("Public words and"), std::string::npos);
    }
    // The output path may name the input.
    r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("in.pdf") + " Public");
    EXPECT_EQ(r.status, 0) << r.err;
    if (testing::have_tool("pdftotext")) {
        EXPECT_EQ(text_of(dir.file("in.pdf")).find("Public"), std::string::npos);
    }
}

TEST(CliRedact, TheAuditStopsEveryLeakAndNothingIsWritten) {
    testing::TempDir dir;
    const std::string compressed = testing::to_string(flate_encode(testing::to_bytes("the Secret attachment")));
    struct Case {
        std::string file, secrets, error;
    } cases[] = {
        // Marking is case-sensitive, the audit is not.
        {document("x"), "SECRET", "Secret token 'SECRET' leaked in raw serialized PDF bytes!"},
        // A check box state of the producer's choosing is content, unlike the names of the standard.
        {document("x", {"<< /FT /Btn /V /JaneDoe >>"}, "/Kept 7 0 R"), "nowhere JaneDoe",
         "Secret token 'JaneDoe' leaked in raw serialized PDF bytes!"},
        {document("x", {stream(compressed, "/Type /EmbeddedFile /Filter /FlateDecode")}, "/Kept 7 0 R"),
         "Secret", "Secret token 'Secret' leaked in attachment (stream 5 0 R)"},  // numbered as written
    };
    for (const auto& c : cases) {
        testing::write_file(dir.file("in.pdf"), c.file);
        std::filesystem::remove(dir.file("out.pdf"));
        CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " " + c.secrets);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ostrivel-cli error: Forensic redaction audit failed: " + c.error + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf"))) << c.secrets;
    }
    CliRun missing = cli(dir, "redact /nonexistent/in.pdf " + dir.file("out.pdf") + " x");
    EXPECT_EQ(missing.err, "ostrivel-cli error: No such file or directory (os error 2)\n");
    EXPECT_EQ(missing.status, 1);
}

// Words that the file's own syntax also holds (/Font, /Resources, the digits of an offset in the
// cross-reference table) redact like any other once every letter case on the page is given.
TEST(CliRedact, WordsOfTheFilesSyntaxRedact) {
    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"), document("x", {}, "", "Font sources: the font of all Sources 1234"));
    const std::string words = "font Font sources Sources 1234";
    CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " " + words);
    ASSERT_EQ(r.status, 0) << r.err;
    // A number among the offsets the output's cross-reference table holds; the page does not
    // show it, so the output stays the same. (Not one that the hexadecimal digits of the file
    // identifier happen to hold as well: those are a string's.)
    const std::string out = testing::read_file(dir.file("out.pdf"));
    const std::string trailer = out.substr(out.rfind("trailer"));
    std::string number;
    for (size_t entry = out.rfind(" 00000 n"); entry != std::string::npos && number.empty();
         entry = out.rfind(" 00000 n", entry - 1)) {
        const std::string offset = std::to_string(std::stoull(out.substr(entry - 10, 10)));
        if (offset.size() >= 3 && trailer.find(offset) == std::string::npos) number = offset;
    }
    ASSERT_FALSE(number.empty());
    r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out2.pdf") + " " + words + " " + number);
    ASSERT_EQ(r.status, 0) << number << ": " << r.err;
    EXPECT_EQ(testing::read_file(dir.file("out2.pdf")), out);
    if (testing::have_tool("pdftotext")) {
        std::string text = text_of(dir.file("out2.pdf"));
        std::erase_if(text, [](char c) { return c == '\n' || c == '\f'; });
        EXPECT_EQ(text, "theof all");
    }
}

// Common words that an embedded font program, a CMap's comments and the numbers of the page
// content hold as well redact; qpdf's decompressed form of the output holds them only there and in
// names and numbers, and pdftotext shows none of them.
TEST(CliRedact, WordsInFontProgramsCMapsAndContentNumbersRedact) {
    if (!testing::have_tool("qpdf") || !testing::have_tool("pdftotext")) GTEST_SKIP() << "no qpdf or pdftotext";
    testing::TempDir dir;
    const std::string program = "%!PS-AdobeFont-1.0: Sans 001.000\n/FontName /Sans def /Notice (font 4711) def\n"
                                "FontDirectory /Sans known {/Sans findfont} if\n";
    const std::string compressed = testing::to_string(flate_encode(testing::to_bytes(program)));
    const std::string cmap = "%!PS-Adobe-3.0 Resource-CMap\n%%DocumentNeededResources: ProcSet (CIDInit)\n"
                             "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                             "1 begincodespacerange <00> <FF> endcodespacerange\n"
                             "1 beginbfrange <20> <7E> <0020> endbfrange\nendcmap end end\n";
    std::string widths;
    for (int code = 32; code <= 126; ++code) widths += " 500";
    const std::string bytes = testing::make_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        stream("q 0.4711 g 0 0 10 10 re f Q BT /F1 12 Tf 72 700 Td (Font sources: FONT, Sources, font 4711) Tj ET "
               "BT /F1 12 Tf 72 600 Td (Public words) Tj ET"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Sans /FirstChar 32 /LastChar 126 /Widths [" + widths +
            "] /FontDescriptor 6 0 R /ToUnicode 8 0 R >>",
        "<< /Type /FontDescriptor /FontName /Sans /Flags 32 /FontBBox [0 0 500 700] /ItalicAngle 0 /Ascent 700 "
        "/Descent 0 /CapHeight 700 /StemV 80 /FontFile 7 0 R >>",
        stream(compressed, "/Filter /FlateDecode /Length1 " + std::to_string(program.size()) + " /Length2 0 /Length3 0"),
        stream(cmap),
    });
    testing::write_file(dir.file("in.pdf"), bytes);
    CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " font Font FONT sources Sources 4711");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = text_of(dir.file("out.pdf"));
    EXPECT_NE(text.find("Public words"), std::string::npos);
    std::string qdf = testing::run_command("qpdf --qdf --object-streams=disable '" + dir.file("out.pdf") + "' -").out;
    // The font program and the CMap come out whole; without them every trace is a name or a number.
    for (const std::string& kept : {program, cmap}) {
        const size_t at = qdf.find(kept);
        ASSERT_NE(at, std::string::npos) << kept;
        qdf.erase(at, kept.size());
    }
    for (std::string* haystack : {&text, &qdf})
        for (char& c : *haystack) c = char(std::tolower(uint8_t(c)));
    for (const std::string term : {"font", "sources", "4711"}) {
        EXPECT_EQ(text.find(term), std::string::npos) << term;
        for (size_t at = qdf.find(term); at != std::string::npos; at = qdf.find(term, at + 1)) {
            size_t begin = at, end = at + term.size();
            auto regular = [](char c) { return !std::isspace(uint8_t(c)) && !std::strchr("()<>[]{}/%", c); };
            while (begin > 0 && regular(qdf[begin - 1])) --begin;
            while (end < qdf.size() && regular(qdf[end])) ++end;
            const std::string token = qdf.substr(begin, end - begin);
            const bool name = begin > 0 && qdf[begin - 1] == '/';
            const bool number = token.find_first_not_of("0123456789.-") == std::string::npos;
            EXPECT_TRUE(name || number) << term << " in " << qdf.substr(begin - std::min<size_t>(begin, 20), 60);
        }
    }
}

// Secrets outside the page content: an outline title, a note and application data go with the
// page text, and the audit passes.
TEST(CliRedact, SecretsOutsideThePageContentGo) {
    testing::TempDir dir;
    testing::write_file(
        dir.file("in.pdf"),
        document("x",
                 {"<< /Type /Outlines /First 8 0 R /Last 8 0 R /Count 1 >>",
                  "<< /Title (Basics of Machine Learning) /Parent 7 0 R /Dest [3 0 R /Fit] >>",
                  "<< /Learning << /Private (Learning by heart) >> >>"},
                 "/Outlines 7 0 R /PieceInfo 9 0 R", "Basics of Machine Learning"));
    CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " Learning");
    ASSERT_EQ(r.status, 0) << r.err;
    if (!testing::have_tool("qpdf")) return;
    const std::string qdf = testing::run_command("qpdf --qdf --object-streams=disable '" + dir.file("out.pdf") + "' -").out;
    EXPECT_NE(qdf.find("/Title (Basics of Machine )"), std::string::npos);
    std::string lowered = qdf;
    for (char& c : lowered) c = char(std::tolower(uint8_t(c)));
    EXPECT_EQ(lowered.find("learning"), std::string::npos);
}

// Words pdftotext reads on page 1, each with its box.
std::vector<std::string> placed_words(const std::string& path) {
    const std::string out = testing::run_command("pdftotext -bbox '" + path + "' -").out;
    std::vector<std::string> words;
    for (size_t at = out.find("<word "); at != std::string::npos; at = out.find("<word ", at + 1))
        words.push_back(out.substr(at, out.find("</word>", at) - at));
    return words;
}

// Where the page text once read wrong, the command found nothing to mark and the audit nothing
// to stop, and it reported success with the term still shown: a term drawn twice at one place
// (fake bold), and a term in a two-byte font whose ToUnicode map declares one-byte codes. Both
// now go, every copy, and the words around them keep their places.
TEST(CliRedact, TermsThePageTextOnceMissedGo) {
    const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange "
                             "<00> <FF> endcodespacerange 2 beginbfrange <20> <20> <0020> <41> <7A> <0041> "
                             "endbfrange endcmap end end";
    auto two_byte = [](const std::string& text) {
        static const char* digits = "0123456789ABCDEF";
        std::string hex = "<";
        for (char c : text) hex += std::string("00") + digits[uint8_t(c) >> 4] + digits[uint8_t(c) & 15];
        return hex + ">";
    };
    struct Case {
        const char* name;
        std::string content, font, term, kept;
        std::vector<std::string> extra;
    } cases[] = {
        {"fake bold",
         "BT /F1 12 Tf 1 0 0 1 72 700 Tm (Savoir traiter) Tj ET BT /F1 12 Tf 1 0 0 1 72.5 700 Tm (Savoir traiter) Tj "
         "ET BT /F1 12 Tf 72 686 Td (Plus bas) Tj ET",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", "Savoir",
         "traiter Plus bas"},
        {"two-byte font, one-byte ToUnicode codes", "BT /F1 12 Tf 72 700 Td " + two_byte("The Canadian border") + " Tj ET",
         "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H /DescendantFonts [7 0 R] "
         "/ToUnicode 8 0 R >>",
         "Canadian", "The border",
         {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica /CIDSystemInfo << /Registry (Adobe) /Ordering "
          "(Identity) /Supplement 0 >> /DW 600 >>",
          stream(cmap)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
            "/Contents 4 0 R >>",
            stream(c.content),
            c.font,
            "<< /Producer (test) >>",
        };
        objects.insert(objects.end(), c.extra.begin(), c.extra.end());
        testing::write_file(dir.file("in.pdf"), testing::make_pdf(objects));
        CliRun r = cli(dir, "extract-text " + dir.file("in.pdf"));
        EXPECT_NE(r.out.find(c.term), std::string::npos) << r.out;
        r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " " + c.term);
        ASSERT_EQ(r.status, 0) << r.err;
        r = cli(dir, "extract-text " + dir.file("out.pdf"));
        EXPECT_EQ(r.out.find(c.term), std::string::npos) << r.out;
        if (!testing::have_tool("pdftotext")) continue;
        EXPECT_NE(text_of(dir.file("in.pdf")).find(c.term), std::string::npos);
        EXPECT_EQ(text_of(dir.file("out.pdf")).find(c.term), std::string::npos);
        // The other words, each at its place.
        std::vector<std::string> before = placed_words(dir.file("in.pdf")), after = placed_words(dir.file("out.pdf"));
        std::erase_if(before, [&](const std::string& w) { return w.find(c.term) != std::string::npos; });
        EXPECT_EQ(after, before);
        EXPECT_EQ(before.size(), size_t(std::count(c.kept.begin(), c.kept.end(), ' ') + 1));
    }
}

// Encrypted input opens with the empty user password and comes out as a whole plaintext file;
// any other password is an Encryption error and nothing is written.
TEST(CliRedact, EncryptedInput) {
    testing::TempDir dir;
    for (std::string user : {"", "secret"}) {
        testing::write_file(dir.file("enc.pdf"), testing::encrypted_pdf(document("x"), user, "owner"));
        std::filesystem::remove(dir.file("out.pdf"));
        CliRun r = cli(dir, "redact " + dir.file("enc.pdf") + " " + dir.file("out.pdf") + " Secret");
        if (user.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            const std::string out = testing::read_file(dir.file("out.pdf"));
            EXPECT_EQ(out.find("/Encrypt"), std::string::npos);
            if (testing::have_tool("pdftotext")) {
                const std::string text = text_of(dir.file("out.pdf"));
                EXPECT_EQ(text.find("Secret"), std::string::npos);
                EXPECT_NE(text.find("Public words and"), std::string::npos);
            }
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.err.starts_with("ostrivel-cli error: Encryption error: ")) << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
        }
    }
}

}  // namespace
}  // namespace ostrivel
