#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "ostrivel/filters.hpp"
#include "ostrivel/syntax.hpp"
#include "testing/archives.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

// The term in ASCII lower case, as the readers' texts are searched.
std::string ascii_lower(std::string text) {
    for (char& ch : text) ch = char(std::tolower(uint8_t(ch)));
    return text;
}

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

// A document titled "Notes" with `data` attached as the embedded file `name`, Flate-compressed.
std::string attached(const std::string& name, const std::string& data) {
    return document("Notes",
                    {"<< /Type /Filespec /F (" + name + ") /UF (" + name + ") /EF << /F 8 0 R >> >>",
                     stream(testing::to_string(flate_encode(testing::to_bytes(data))),
                            "/Type /EmbeddedFile /Filter /FlateDecode")},
                    "/Names << /EmbeddedFiles << /Names [(" + name + ") 7 0 R] >> >>");
}

std::string text_of(const std::string& path) {
    return testing::tool_output("pdftotext '" + path + "' -");
}

// Words that damaged content shows, or shows after its damage, redact as pdftotext reads them:
// the command succeeds, pdftotext shows the other words but none of them, and what it wrote
// passes qpdf's check.
TEST(CliRedact, WordsReadPastContentDamageRedact) {
    for (const char* tool : {"pdftotext", "qpdf"})
        if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    for (const testing::ContentDamage& damage : testing::content_damage()) {
        for (const bool middle : {false, true}) {
            SCOPED_TRACE(std::string(damage.name) + (middle ? " in the middle" : " before the text"));
            testing::TempDir dir;
            testing::write_file(dir.file("in.pdf"), testing::damaged_page(damage, middle));
            // The word right after the damage, and the last word the damage shows itself.
            std::vector<std::string> terms{middle ? "Valtemor" : "Quendrix"};
            const std::string shown = damage.shown;
            if (!shown.empty()) terms.push_back(shown.substr(shown.rfind(' ') + 1));
            const std::string kept = middle ? "Quendrix" : "Valtemor";
            const std::string before = text_of(dir.file("in.pdf"));
            for (const std::string& term : terms) ASSERT_NE(before.find(term), std::string::npos) << before;
            std::string arguments = "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf");
            for (const std::string& term : terms) arguments += " " + term;
            CliRun r = cli(dir, arguments);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string after = text_of(dir.file("out.pdf"));
            for (const std::string& term : terms) EXPECT_EQ(after.find(term), std::string::npos) << after;
            EXPECT_NE(after.find(kept), std::string::npos) << after;
            const auto check = testing::run_command("qpdf --check '" + dir.file("out.pdf") + "' 2>&1");
            EXPECT_EQ(check.status, 0) << check.out;
        }
    }
}

// A word in a font read through its own encoding redacts as pdftotext shows it: the command
// succeeds and pdftotext shows it no more, but the other line; a word only tables not at hand
// could read makes the audit refuse.
TEST(CliRedact, WordsOfEveryEncodingRedactAsShown) {
    if (!testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    for (const testing::EncodedText& encoded : testing::encoded_texts()) {
        SCOPED_TRACE(encoded.name);
        testing::TempDir dir;
        testing::write_file(dir.file("in.pdf"), testing::encoded_page(encoded));
        const std::string before = text_of(dir.file("in.pdf"));
        const std::string term = encoded.unread.empty() ? encoded.text.substr(encoded.text.rfind(' ') + 1) : encoded.unread;
        ASSERT_NE(before.find(term), std::string::npos) << before;
        CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " '" + term + "'");
        if (!encoded.unread.empty()) {
            EXPECT_NE(r.status, 0);
            EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string after = text_of(dir.file("out.pdf"));
        EXPECT_EQ(after.find(term), std::string::npos) << after;
        EXPECT_NE(after.find("Valtemor"), std::string::npos) << after;
    }
}

// A name whose first letter a typewriter struck over with another, turned a few degrees, redacts
// as pdftotext reads it ("Meet W" / "Vornhelm today"): the command succeeds only with the name
// gone from what pdftotext shows, and the other lines stay.
TEST(CliRedact, StruckOverLettersRedactAsShown) {
    if (!testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    for (const bool jittered : {false, true}) {
        SCOPED_TRACE(jittered ? "jittered" : "plain");
        testing::TempDir dir;
        testing::write_file(dir.file("in.pdf"), testing::struck_over_page(jittered));
        ASSERT_NE(text_of(dir.file("in.pdf")).find("Vornhelm"), std::string::npos);
        CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " Vornhelm");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string after = text_of(dir.file("out.pdf"));
        EXPECT_EQ(after.find("Vornhelm"), std::string::npos) << after;
        EXPECT_NE(after.find("Meet"), std::string::npos) << after;
        EXPECT_NE(after.find("Valtemor closed"), std::string::npos) << after;
    }
}

// Where a typewriter's look draws every letter twice and two different letters are struck at
// one place, pdftotext reads one of them with the text before the place and the other with the
// text after ("Meet V" / "Wornhelm today"), each way round: a word it shows with either letter
// there is redacted clean or refused, never left readable by a command that succeeds.
TEST(CliRedact, LettersStruckOverOneAnotherRedactWithEither) {
    if (!testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    struct Case {
        size_t at;
        char over;
        const char* words[2];  // with the letter typed there, with the one struck over it
    } cases[] = {
        {5, 'V', {"Wornhelm", "Vornhelm"}},
        {8, 'm', {"Wornhelm", "Wormhelm"}},
        {12, 't', {"Wornhelm", "Wornhelt"}},
    };
    size_t shown = 0;
    for (const Case& c : cases) {
        for (const bool upright : {false, true}) {
            SCOPED_TRACE(std::to_string(c.at) + c.over + (upright ? " upright" : " turned"));
            testing::TempDir dir;
            testing::write_file(dir.file("in.pdf"), testing::struck_pair_page(c.at, c.over, upright));
            const std::string before = text_of(dir.file("in.pdf"));
            for (const char* word : c.words) {
                if (before.find(word) == std::string::npos) continue;
                ++shown;
                CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " " + word);
                if (r.status != 0) continue;
                const std::string after = text_of(dir.file("out.pdf"));
                EXPECT_EQ(after.find(word), std::string::npos) << word << ": " << after;
                EXPECT_NE(after.find("Valtemor closed"), std::string::npos) << after;
            }
        }
    }
    EXPECT_GT(shown, 0u);
}

TEST(CliRedact, RemovesTheSecretsAndWritesAfterTheAudit) {
    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"), document("Secret report"));
    // The empty secret takes no part; the title is stripped with the information dictionary.
    CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " Secret ''");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    if (testing::have_tool_or_skip("pdftotext")) {
        const std::string text = text_of(dir.file("out.pdf"));
        EXPECT_EQ(text.find("Secret"), std::string::npos);
        EXPECT_NE(text.find("Public words and"), std::string::npos);
    }
    // The output path may name the input.
    r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("in.pdf") + " Public");
    EXPECT_EQ(r.status, 0) << r.err;
    if (testing::have_tool_or_skip("pdftotext")) {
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
    if (testing::have_tool_or_skip("pdftotext")) {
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
    std::string qdf = testing::tool_output("qpdf --qdf --object-streams=disable '" + dir.file("out.pdf") + "' -");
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
    if (!testing::have_tool_or_skip("qpdf")) return;
    const std::string qdf = testing::tool_output("qpdf --qdf --object-streams=disable '" + dir.file("out.pdf") + "' -");
    EXPECT_NE(qdf.find("/Title (Basics of Machine )"), std::string::npos);
    std::string lowered = qdf;
    for (char& c : lowered) c = char(std::tolower(uint8_t(c)));
    EXPECT_EQ(lowered.find("learning"), std::string::npos);
}

// Words pdftotext reads on page 1, each with its box.
std::vector<std::string> placed_words(const std::string& path) {
    const std::string out = testing::tool_output("pdftotext -bbox '" + path + "' -");
    std::vector<std::string> words;
    for (size_t at = out.find("<word "); at != std::string::npos; at = out.find("<word ", at + 1))
        words.push_back(out.substr(at, out.find("</word>", at) - at));
    return words;
}

// Where the page text once read wrong, the command found nothing to mark and the audit nothing
// to stop, and it reported success with the term still shown: a term drawn twice at one place
// (fake bold), a term in a two-byte font whose ToUnicode map declares one-byte codes, and a term
// whose string runs on from one content stream into the next. They now go, every copy, and the
// words around them keep their places. A page whose TJ array holds a lone sign, once read as
// empty and failing the command, is rewritten (the sign written as 0).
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
        std::vector<std::string> extra = {};
        std::string contents = "4 0 R";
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
        {"string across content streams", "BT /F1 12 Tf 72 700 Td (Public Pot",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", "Potato", "Public words",
         {stream("ato words) Tj ET")}, "[4 0 R 7 0 R]"},
        {"lone sign in a TJ array",
         "BT /F1 12 Tf 72 700 Td [(e)-4(x)12(t)-(e)-4(n)3(s)-(i)(v)-(e)-4(l)3(y)] TJ 0 -14 Td (Secret words) Tj ET",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", "Secret",
         "extensively words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
            "/Contents " + c.contents + " >>",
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
        if (testing::have_tool_or_skip("qpdf")) testing::tool_output("qpdf --check '" + dir.file("out.pdf") + "'");
        if (!testing::have_tool_or_skip("pdftotext")) continue;
        EXPECT_NE(text_of(dir.file("in.pdf")).find(c.term), std::string::npos);
        EXPECT_EQ(text_of(dir.file("out.pdf")).find(c.term), std::string::npos);
        // The other words, each at its place.
        std::vector<std::string> before = placed_words(dir.file("in.pdf")), after = placed_words(dir.file("out.pdf"));
        std::erase_if(before, [&](const std::string& w) { return w.find(c.term) != std::string::npos; });
        EXPECT_EQ(after, before);
        EXPECT_EQ(before.size(), size_t(std::count(c.kept.begin(), c.kept.end(), ' ') + 1));
    }
}

// What the peers read of a file, lower-cased, each run of white-space one space (the lines
// joined): pdftotext's and mutool's text of its pages, and every file pdfdetach saves from it (a
// PDF file's text by pdftotext, any other file's bytes without their zero bytes, so that UTF-16
// text reads as ASCII).
std::string peers_read(const testing::TempDir& dir, const std::string& path) {
    std::string all;
    auto run = [&](const std::string& command) {
        const auto r = testing::run_command(command);
        EXPECT_EQ(r.status, 0) << command;
        all += r.out + "\n";
    };
    run("pdftotext '" + path + "' - 2>/dev/null");
    run("mutool draw -q -F txt -o - '" + path + "' 2>/dev/null");
    const std::string saved = dir.file("saved");
    std::filesystem::remove_all(saved);
    std::filesystem::create_directory(saved);
    run("pdfdetach -saveall -o '" + saved + "' '" + path + "'");
    for (const auto& file : std::filesystem::directory_iterator(saved)) {
        std::string bytes = testing::read_file(file.path().string());
        if (bytes.starts_with("%PDF-")) {
            run("pdftotext '" + file.path().string() + "' - 2>/dev/null");
        } else {
            std::erase(bytes, '\0');
            all += bytes + "\n";
        }
    }
    std::string joined;
    for (char c : all) {
        if (std::isspace(uint8_t(c))) {
            if (!joined.ends_with(' ')) joined += ' ';
        } else {
            joined += char(std::tolower(uint8_t(c)));
        }
    }
    return joined;
}

// Files where a term stays readable after its marked occurrences go (in an appearance, under a
// replacement text, as a ligature, broken across lines, in an attachment): the command either
// fails, naming where the term remains, and writes nothing, or no peer reads any letter case of
// the term in the output or its attachments, and the peers still read the words given as kept
// (mutool draws the appearances). An appearance loses the glyphs of the term and keeps the rest;
// one shared by two notes is cleaned for both; one the rewriter cannot read (a property list
// holding a stray ']', which viewers pass over) goes with its note. A plain page with the term succeeds.
TEST(CliRedact, NothingReadableIsReportedAsRedacted) {
    for (const char* tool : {"pdftotext", "mutool", "pdfdetach"})
        if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    auto page = [](const std::string& content, const std::vector<std::string>& extra = {},
                   const std::string& page_extra = "", const std::string& catalog_extra = "",
                   const std::string& font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
                                             "/WinAnsiEncoding >>") {
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
            "/Contents 4 0 R " + page_extra + " >>",
            stream(content),
            font,
        };
        objects.insert(objects.end(), extra.begin(), extra.end());
        return testing::make_pdf(objects);
    };
    auto flate = [](const std::string& data) { return testing::to_string(flate_encode(testing::to_bytes(data))); };
    const std::string plain = "BT /F1 12 Tf 72 700 Td (Plain words here) Tj ET";
    const std::string free_text = "<< /Type /Annot /Subtype /FreeText /Rect [300 100 500 130] /DA (/F1 12 Tf) "
                                  "/AP << /N 7 0 R >> >>";
    auto appearance = [](const std::string& data, const std::string& entries = "") {
        return stream(data, "/Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /F1 5 0 R >> >> " +
                                entries);
    };
    std::string rest;
    for (int i = 0; i < 60; ++i) rest += "\n0 0 1 rg " + std::to_string(i * 7919 % 1000) + " 1 5 5 re f";
    const std::string cut = flate("BT /F1 12 Tf 2 10 Td (John Doe) Tj ET" + rest);
    const std::string ligature_map =
        "1 begincodespacerange <00> <FF> endcodespacerange 4 beginbfchar <01> <006F> <02> <FB03> <03> <0063> <04> "
        "<0065> endbfchar";
    const std::string attached =
        testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                           "/Contents 4 0 R >>",
                           stream(flate("BT /F1 12 Tf 72 700 Td (John Doe) Tj ET"), "/Filter /FlateDecode"),
                           "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("Notes about John Doe\n")) utf16 += std::string{c, '\0'};
    const std::string second_note = "<< /Type /Annot /Subtype /FreeText /Rect [300 200 500 230] /DA (/F1 12 Tf) "
                                    "/AP << /N 7 0 R >> >>";
    struct Case {
        const char* name;
        std::string file, term, place, kept = "";
    } cases[] = {
        {"hexadecimal appearance",
         page(plain, {free_text, appearance("BT /F1 12 Tf 2 10 Td <4A6F686E20446F6520736179732068656C6C6F> Tj ET")},
              "/Annots [6 0 R]"),
         "John Doe", "", "says hello"},
        {"escaped appearance",
         page(plain, {free_text, appearance("BT /F1 12 Tf 2 10 Td (J\\157hn Doe writes) Tj ET")}, "/Annots [6 0 R]"),
         "John Doe", "", "writes"},
        {"cut-short appearance",
         page(plain, {free_text, appearance(cut.substr(0, cut.size() / 2), "/Filter /FlateDecode")}, "/Annots [6 0 R]"),
         "John Doe", ""},
        {"appearance shared by two notes",
         page(plain, {free_text, appearance("BT /F1 12 Tf 2 10 Td (Dear John Doe) Tj ET"), second_note},
              "/Annots [6 0 R 8 0 R]"),
         "John Doe", "", "dear"},
        {"replacement text over the term in an appearance",
         page(plain,
              {free_text, appearance("BT /F1 12 Tf 2 10 Td /Span << /ActualText (Name) >> BDC <4A6F686E20446F65> Tj EMC "
                                     "( and more) Tj ET")},
              "/Annots [6 0 R]"),
         "John Doe", "", "and more"},
        {"ligature of an expert font in an appearance",
         page(plain,
              {free_text,
               stream("BT /F1 12 Tf 2 10 Td (Gri) Tj /F2 12 Tf (\\126) Tj /F1 12 Tf (ith) Tj ET",
                      "/Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /F1 5 0 R /F2 8 0 R "
                      ">> >>"),
               "<< /Type /Font /Subtype /Type1 /BaseFont /GaramondExpert /Encoding /MacExpertEncoding /FirstChar 86 "
               "/LastChar 86 /Widths [556] >>"},
              "/Annots [6 0 R]"),
         "Griffith", "", "plain words here"},
        {"appearance the rewriter cannot read",
         page(plain, {free_text, appearance("BT /F1 12 Tf 2 10 Td (John Doe) Tj ET /P << /A ] >> BDC EMC")},
              "/Annots [6 0 R]"),
         "John Doe", "", "plain words here"},
        {"replacement text over the term",
         page("BT /F1 12 Tf 72 700 Td /Span << /ActualText (Name) >> BDC <4A6F686E20446F65> Tj EMC ET"), "John Doe",
         ""},
        {"the term as replacement text",
         page("BT /F1 12 Tf 72 700 Td /Span << /ActualText (John Doe) >> BDC (Name) Tj EMC ET"), "John Doe", ""},
        {"ligature", page("BT /F1 12 Tf 72 700 Td <01020304> Tj ET", {stream(ligature_map)}, "", "",
                          "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>"),
         "office", ""},
        {"broken across lines", page("BT /F1 12 Tf 72 700 Td (Report by John) Tj 0 -14 Td (Doe and others) Tj ET"),
         "John Doe", ""},
        {"PDF attachment",
         page(plain,
              {"<< /Type /Filespec /F (inner.pdf) /UF (inner.pdf) /EF << /F 7 0 R >> >>",
               stream(flate(attached), "/Type /EmbeddedFile /Filter /FlateDecode")},
              "", "/Names << /EmbeddedFiles << /Names [(inner.pdf) 6 0 R] >> >>"),
         "John Doe", "attachment 'inner.pdf'"},
        {"UTF-16 attachment",
         page(plain,
              {"<< /Type /Annot /Subtype /FileAttachment /Rect [300 100 320 120] /FS 7 0 R >>",
               "<< /Type /Filespec /F (note.txt) /UF (note.txt) /EF << /F 8 0 R >> >>",
               stream(flate(utf16), "/Type /EmbeddedFile /Filter /FlateDecode")},
              "/Annots [6 0 R]"),
         "John Doe", "attachment 'note.txt'"},
        {"plain page", page("BT /F1 12 Tf 72 700 Td (Report by John Doe) Tj ET"), "John Doe", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::write_file(dir.file("in.pdf"), c.file);
        const std::string term = ascii_lower(c.term);
        const std::string before = peers_read(dir, dir.file("in.pdf"));
        ASSERT_NE(before.find(term), std::string::npos);
        ASSERT_NE(before.find(c.kept), std::string::npos);
        CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " '" + c.term + "'");
        if (r.status == 0) {
            const std::string after = peers_read(dir, dir.file("out.pdf"));
            EXPECT_EQ(after.find(term), std::string::npos) << after;
            EXPECT_NE(after.find(c.kept), std::string::npos) << after;
            EXPECT_EQ(c.place, "") << "succeeded";
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.err.starts_with("ostrivel-cli error: Forensic redaction audit failed: Secret token '" + c.term +
                                          "' leaked in " + c.place))
                << r.err;
            EXPECT_NE(c.place, "") << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
        }
    }
}

// Whether qpdf's decompressed form of the file holds any letter case of the term as ASCII, as
// UTF-16 of either byte order, or as the hexadecimal digits of its ASCII bytes.
bool decompressed_holds(const std::string& path, const std::string& term) {
    std::string qdf = testing::tool_output("qpdf --qdf --object-streams=disable '" + path + "' -", {0, 3});
    for (char& c : qdf) c = char(std::tolower(uint8_t(c)));
    std::string lower = term, be, le, hex;
    for (char& c : lower) c = char(std::tolower(uint8_t(c)));
    static constexpr char kDigits[] = "0123456789abcdef";
    for (char c : lower) {
        be += std::string{'\0', c};
        le += std::string{c, '\0'};
        hex += std::string{kDigits[uint8_t(c) >> 4], kDigits[uint8_t(c) & 15]};
    }
    for (const std::string& form : {lower, be, le, hex})
        if (qdf.find(form) != std::string::npos) return true;
    return false;
}

// Terms that readers read although the page text groups the glyphs otherwise, or reads them
// through resources the form lacks, or cannot read at all, in a font whose codes hold no letters:
// the command either fails, naming where the term may remain, and writes nothing, or no reader
// and no decompressed search finds any letter case of the term. What the glyphs read in drawing
// order show goes (a narrow gap, a zero-width space); what cannot be read fails. Readers read each term before
// (a zero-width space inside it aside, which a search that skips format characters reads).
TEST(CliRedact, TermsReadersReadAcrossGroupingsFailOrGo) {
    for (const char* tool : {"pdftotext", "mutool", "pdfdetach", "qpdf"})
        if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    const auto& coded = testing::coded_hex;
    auto page = [](const std::string& content, const std::string& resources = "",
                   const std::vector<std::string>& extra = {}, double space_width = 278) {
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> " + resources +
                " >> /Contents 4 0 R >>",
            stream(content),
        };
        for (const std::string& font : testing::coded_type0_font(5, space_width)) objects.push_back(font);
        objects.insert(objects.end(), extra.begin(), extra.end());
        return testing::make_pdf(objects);
    };
    auto form = [](const std::string& content, const std::string& entries) {
        return stream(content, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + entries);
    };
    auto shown = [](const std::string& strings) { return "BT /F1 12 Tf 72 700 Td " + strings + " ET"; };
    std::vector<std::string> chain;
    for (int d = 1; d <= 17; ++d)
        chain.push_back(d < 17 ? form("/X Do", "/Resources << /XObject << /X " + std::to_string(8 + d) + " 0 R >> >>")
                               : form(shown(coded("A Term here") + " Tj"), "/Resources << /Font << /F1 5 0 R >> >>"));
    const std::string japanese = testing::make_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        stream(shown("<00350049004A00540001004A005400010036004F004A0044005000450046> Tj")),  // "This is Unicode"
        "<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPr6N-Regular /Encoding /Identity-H "
        "/DescendantFonts [6 0 R] >>",
        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPr6N-Regular /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (Japan1) /Supplement 6 >> /FontDescriptor 7 0 R /DW 500 >>",
        "<< /Type /FontDescriptor /FontName /KozMinPr6N-Regular /Flags 4 /FontBBox [0 -120 1000 880] /ItalicAngle 0 "
        "/Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>",
    });
    const std::string cannot = "page 0 cannot be read whole, so no secret in it can be ruled out: ";
    struct Case {
        const char* name;
        std::string file, term, place;
        bool peers_read = true;
    } cases[] = {
        {"a form past the depth bound", page("/X Do", "/XObject << /X 8 0 R >>", chain), "Term",
         cannot + "form XObject 24 0 R, nested more than 16 forms deep"},
        // The font's space is a tenth of an em: a gap of 0.08 em splits the word for our lines, but
        // marking reads the glyphs in drawing order as the audit does, and marks them.
        {"a narrow gap", page(shown("[" + coded("A Te") + " -80 " + coded("rm here") + "] TJ"), "", {}, 100), "Term",
         ""},
        // Raised and lowered letters stay on their line, where marking finds them.
        {"raised and lowered letters",
         page(shown(coded("A Te") + " Tj 4 Ts " + coded("r") + " Tj -4 Ts " + coded("m") + " Tj 0 Ts " +
                    coded(" here") + " Tj")),
         "Term", ""},
        {"a zero-width space", page(shown(coded("A Te\xE2\x80\x8Brm here") + " Tj")), "Term", "", false},
        {"text at an angle", page("BT /F1 12 Tf 0.866 0.5 -0.5 0.866 200 300 Tm " + coded("A Term here") + " Tj ET"),
         "Term", ""},
        {"two text objects", page(shown(coded("A Te") + " Tj") + " BT /F1 12 Tf 97.344 700 Td " + coded("rm here") +
                                  " Tj ET"),
         "Term", ""},
        {"a form without the font",
         page("/X Do", "/XObject << /X 8 0 R >>", {form(shown(coded("A Term here") + " Tj"), "/Resources << >>")}),
         "Term", ""},
        {"a character collection without ToUnicode", japanese, "Unicode",
         cannot + "text shown in font /F1 (KozMinPr6N-Regular) as CIDs of the character collection Adobe-Japan1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::write_file(dir.file("in.pdf"), c.file);
        const std::string term = ascii_lower(c.term);
        if (c.peers_read) {
            ASSERT_NE(peers_read(dir, dir.file("in.pdf")).find(term), std::string::npos);
        }
        CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " '" + c.term + "'");
        if (r.status == 0) {
            const std::string after = peers_read(dir, dir.file("out.pdf"));
            EXPECT_EQ(after.find(term), std::string::npos) << after;
            EXPECT_NE(after.find("here"), std::string::npos) << after;
            EXPECT_FALSE(decompressed_holds(dir.file("out.pdf"), c.term));
            EXPECT_EQ(c.place, "") << "succeeded";
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.err.starts_with("ostrivel-cli error: Forensic redaction audit failed: ")) << r.err;
            EXPECT_NE(r.err.find(c.place), std::string::npos) << r.err;
            EXPECT_NE(c.place, "") << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
        }
    }
}

// What pdftotext and mutool read of a file's pages, as a search that ignores how text is written
// reads it: in compatibility normal form and any letter case, without format characters (the
// direction marks pdftotext writes), a line that ends in a hyphen joined to the next without it,
// white space one space. Given a term, prints "found" where either reads it, as typed or (a word
// of a right-to-left script, as mutool shows it) reversed, character by character or letter by
// letter with its marks, else "none", then the texts read.
constexpr const char* kReadersSearch = R"PY(
import re, subprocess, sys, unicodedata
def norm(text):
    text = unicodedata.normalize("NFKC", text)
    text = "".join(c for c in text if unicodedata.category(c) != "Cf")
    text = re.sub(r"[-\u00ad][ \t]*\n\s*", "", text).casefold()
    return re.sub(r"\s+", " ", text)
path, term = sys.argv[1], norm(sys.argv[2]).strip()
texts = [norm(subprocess.run(c, capture_output=True, text=True, check=True).stdout)
         for c in (["pdftotext", path, "-"], ["mutool", "draw", "-q", "-F", "txt", "-o", "-", path])]
clusters = []  # letters with their marks, reversed as a reader of the script reverses them
for c in term:
    if clusters and unicodedata.combining(c):
        clusters[-1] += c
    else:
        clusters.append(c)
found = any(t in text for t in (term, term[::-1], "".join(reversed(clusters))) for text in texts)
print("found" if found else "none", "|", " || ".join(texts))
)PY";

// What pdftotext and mutool read of `term` in the file at `path`, by kReadersSearch (kept in `dir`).
std::string readers_search(const testing::TempDir& dir, const std::string& path, const std::string& term) {
    const std::string script = dir.file("search.py");
    if (!std::filesystem::exists(script)) testing::write_file(script, kReadersSearch);
    const auto r = testing::run_command(std::string(testing::kPython) + " '" + script + "' '" + path + "' '" + term + "'");
    EXPECT_EQ(r.status, 0);
    return r.out;
}

// A page of lines in Helvetica (/F1) and of glyphs in a Type 0 font (/U) whose codes 1, 2, ...
// show the texts of `shown` in turn (as its ToUnicode map says), each half an em wide.
std::string unicode_page(const std::string& content, const std::vector<std::string>& shown) {
    std::string map;
    for (size_t k = 0; k < shown.size(); ++k) {
        const std::string utf16 = encode_text_string_utf16(shown[k]).substr(2);
        std::string digits;
        static constexpr char kDigits[] = "0123456789ABCDEF";
        for (char c : utf16) digits += std::string{kDigits[uint8_t(c) >> 4], kDigits[uint8_t(c) & 15]};
        const size_t code = k + 1;  // fewer than 256
        map += std::string("<00") + kDigits[code >> 4] + kDigits[code & 15] + "> <" + digits + ">\n";
    }
    return testing::make_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R /U 6 0 R >> >> "
        "/Contents 4 0 R >>",
        stream(content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /U /Encoding /Identity-H /DescendantFonts [7 0 R] /ToUnicode 8 0 R >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /U /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
        "/Supplement 0 >> /FontDescriptor 9 0 R /DW 500 /CIDToGIDMap /Identity >>",
        stream(testing::cmap_program(std::to_string(shown.size()) + " beginbfchar\n" + map + "endbfchar")),
        "<< /Type /FontDescriptor /FontName /U /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 "
        "/Descent -200 /CapHeight 700 /StemV 80 >>",
    });
}

// Terms the peers read where this reading once read otherwise, or reads one of two ways: Japanese
// drawn a character at a time in a font whose /W range gives its width to CIDs far past 4,097
// (read without spaces), and a word drawn by a font program's own encoding under a font that
// names StandardEncoding, which pdftotext reads by the program's encoding and mutool by the named
// one. Each redacts clean: no peer reads the term afterwards, and the other line stays.
TEST(CliRedact, TermsOfWideWidthRangesAndOwnEncodingsGo) {
    for (const char* tool : {"pdftotext", "mutool", "pdfdetach"})
        if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    struct Case {
        const char* name;
        std::string file, term;
    } cases[] = {
        {"a /W range past 4,097 CIDs", testing::web_print_page(),
         "\xE9\x9B\x86\xE3\x82\x81\xE3\x81\xA6\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99"},  // 集めています
        {"the program's encoding under /Encoding", testing::own_encoding_page(false), "Wexfordian"},
        {"the named encoding under /Encoding", testing::own_encoding_page(false), "ABCDEFGHIJ"},
        {"the program's encoding under /BaseEncoding", testing::own_encoding_page(true), "Wexfordian"},
        {"the named encoding under /BaseEncoding", testing::own_encoding_page(true), "ABCDEFGHIJ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::write_file(dir.file("in.pdf"), c.file);
        const std::string term = ascii_lower(c.term);
        ASSERT_NE(peers_read(dir, dir.file("in.pdf")).find(term), std::string::npos);
        CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " '" + c.term + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string after = peers_read(dir, dir.file("out.pdf"));
        EXPECT_EQ(after.find(term), std::string::npos) << after;
        EXPECT_NE(after.find("valtemor closed"), std::string::npos) << after;
    }
}

// Terms that pdftotext reads joined or reordered where the page's lines read otherwise: a word
// broken by a hyphen at the end of a line (terms of one and of two words, chains of broken lines,
// lines of two columns), capitals set in small capitals letter-spaced, words of a right-to-left
// script drawn in the order they are seen (typed in logical order; in presentation forms; with
// points), and letters set apart. Either no reader reads any letter case of the term in the output
// (after joining line-end hyphens) and the words given as kept are still read, or the command
// fails naming where the term remains and writes nothing. Readers read each term before.
TEST(CliRedact, TermsReadJoinedReorderedOrSpacedGoOrFail) {
    for (const char* tool : {"pdftotext", "mutool"})
        if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    if (!testing::have_python_modules("unicodedata")) GTEST_SKIP() << "python missing";
    auto lines = [](const std::vector<std::string>& texts, double x = 72, double y = 700) {
        std::string content = "BT /F1 11 Tf 13.5 TL " + std::to_string(x) + " " + std::to_string(y) + " Td";
        for (size_t k = 0; k < texts.size(); ++k) content += (k ? " T* (" : " (") + texts[k] + ") Tj";
        return content + " ET ";
    };
    const std::string heading = "BT 1 0 0 1 72 720 Tm 0.5 Tc /F1 10 Tf (M) Tj /F1 8 Tf (ACHINE) Tj /F1 10 Tf ( L) Tj "
                                "/F1 8 Tf (EARNING) Tj 0 Tc ET ";
    // Right-to-left text drawn left to right as it is seen: "כלבל השום" (logical order) drawn as
    // ם ו ש ה, a space, ל ב ל כ.
    const std::vector<std::string> hebrew = {"\xD7\x9B", "\xD7\x9C", "\xD7\x91", " ", "\xD7\xA9", "\xD7\x95",
                                             "\xD7\x9D", "\xD7\x94"};  // כ ל ב, space, ש ו ם ה
    const std::string hebrew_drawn = "BT /U 12 Tf 300 650 Td <000700060005000800040002000300020001> Tj ET ";
    // "כָלב" with its point (code 9) drawn after its letter: ב ל כ ָ. pdftotext reverses every
    // character alone and shows the point before its letter.
    std::vector<std::string> pointed = hebrew;
    pointed.push_back("\xD6\xB8");
    const std::string pointed_drawn = "BT /U 12 Tf 300 650 Td <0003000200010009> Tj ET ";
    // Arabic in presentation forms, "سلام" seen as meem, lam-alef ligature, seen.
    const std::vector<std::string> arabic = {"\xEF\xBB\xA2", "\xEF\xBB\xBC", "\xEF\xBA\xB3"};
    const std::string arabic_drawn = "BT /U 12 Tf 300 650 Td <000100020003> Tj ET ";
    // Letters an em apart on a line with a running head beside them.
    std::string spaced = "BT /F1 12 Tf";
    for (int k = 0; k < 5; ++k) spaced += " 1 0 0 1 " + std::to_string(72 + 12 * k) + " 720 Tm (" + "ANEXO"[k] + ") Tj";
    spaced += " ET BT /F1 9 Tf 300 720 Td (Page 3 of 7) Tj ET ";
    const std::string hyphenated = "leaked in extracted text of page 0, read as pdftotext reads it";
    const std::string body = lines({"The committee met on Tuesday to review the annual", "budget and the plans."}, 72, 600);
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> shown;  // the texts of the codes of /U
        std::string term;
        std::vector<std::string> kept;
        std::string place = "";  // where the command fails; empty: it succeeds
    } cases[] = {
        {"one word broken", lines({"A letter from Zelin-", "ski arrived later."}) + body, {}, "Zelinski", {"letter", "arrived"}},
        {"two words broken in the first", lines({"It was signed by Jo-", "hn Doe and witnesses."}) + body, {}, "John Doe",
         {"signed", "witnesses"}},
        {"two words broken in the second", lines({"It was signed by John Do-", "e and witnesses."}) + body, {},
         "John Doe", {"signed", "witnesses"}},
        {"a chain of broken lines", lines({"a narrow Jo-", "h-", "n Doe wrote"}) + body, {}, "John Doe",
         {"narrow", "wrote"}},
        {"broken lines in two columns",
         lines({"Left column text", "ends with Wash-", "ington here"}) + lines({"Right column", "is about Lon-", "don Bridge"}, 320),
         {}, "London", {"Washington", "Bridge"}},
        {"broken in both letter cases", lines({"She said hel-", "lo and then hel-", "Lo again."}) + body, {}, "hello", {},
         hyphenated},
        {"small capitals", heading + body, {}, "MACHINE", {"learning", "committee"}},
        {"small capitals in another case", heading + body, {}, "machine", {},
         "leaked in glyphs of page 0, read in the order they are drawn"},
        {"right to left, typed in logical order", hebrew_drawn + body, hebrew, "\xD7\x9B\xD7\x9C\xD7\x91\xD7\x9C",
         {"committee"}},
        {"right to left, two words", hebrew_drawn + body, hebrew,
         "\xD7\x9B\xD7\x9C\xD7\x91\xD7\x9C \xD7\x94\xD7\xA9\xD7\x95\xD7\x9D", {"committee"}},
        {"right to left, presentation forms", arabic_drawn + body, arabic, "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
         {"committee"}},
        {"right to left with a point, typed", pointed_drawn + body, pointed, "\xD7\x9B\xD6\xB8\xD7\x9C\xD7\x91",
         {"committee"}},
        {"right to left with a point, as pdftotext shows it", pointed_drawn + body, pointed,
         "\xD6\xB8\xD7\x9B\xD7\x9C\xD7\x91", {"committee"}},
        {"letters set apart", spaced + body, {}, "ANEXO", {"page 3 of 7", "committee"}},
        {"letters set apart in another case", spaced + body, {}, "Anexo", {}, hyphenated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::write_file(dir.file("in.pdf"), unicode_page(c.content, c.shown));
        auto readers = [&](const std::string& path) { return readers_search(dir, path, c.term); };
        ASSERT_TRUE(readers(dir.file("in.pdf")).starts_with("found")) << readers(dir.file("in.pdf"));
        CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " '" + c.term + "'");
        if (r.status == 0) {
            const std::string after = readers(dir.file("out.pdf"));
            EXPECT_TRUE(after.starts_with("none")) << after;
            for (const std::string& word : c.kept) EXPECT_NE(after.find(ascii_lower(word)), std::string::npos) << word;
            EXPECT_EQ(c.place, "") << "succeeded";
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.err.starts_with("ostrivel-cli error: Forensic redaction audit failed: ")) << r.err;
            EXPECT_NE(c.place, "") << r.err;
            EXPECT_NE(r.err.find(c.place), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
        }
    }
}

// What pdftotext and mutool read of a file's pages, in ASCII lower case: `spaced`, each run of
// white space one space; `joined`, the lines joined by nothing (as a reader of a script written
// without spaces reads on across a line break).
struct SpacedAndJoined {
    std::string spaced, joined;
};
SpacedAndJoined read_spaced_and_joined(const std::string& path) {
    SpacedAndJoined read;
    for (const std::string& command : {"pdftotext '" + path + "' -", "mutool draw -q -F txt -o - '" + path + "'"}) {
        const std::string text = ascii_lower(testing::tool_output(command + " 2>/dev/null"));
        for (size_t i = 0; i < text.size();) {
            if (!std::isspace(uint8_t(text[i]))) {
                read.spaced += text[i];
                read.joined += text[i++];
                continue;
            }
            bool line_break = false;
            for (; i < text.size() && std::isspace(uint8_t(text[i])); ++i) line_break = line_break || text[i] == '\n';
            read.spaced += ' ';
            if (!line_break) read.joined += ' ';
        }
        read.spaced += '\n';
        read.joined += '\n';
    }
    return read;
}

// A term that a line break parts inside a word of a script written without spaces (Chinese,
// Japanese, Thai; Korean breaks a line inside a word too) or inside an address (at a dot, at an
// at sign) reads whole to the readers of the script, who read on across the break: it goes, there
// and where it stands whole, and the words around it stay. A word of a script written with spaces
// broken without a hyphen stays two words: the term made of both goes only where it stands whole.
TEST(CliRedact, TermsBrokenInsideAWordAtALineEndGo) {
    for (const char* tool : {"pdftotext", "mutool"})
        if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // 14 points apart, /F2 but where `latin`
        std::string term;
        std::vector<std::string> kept = {};
        bool latin = false;  // in /F1, Helvetica
        bool one_word = true;  // the parts the break parts are one word
        bool vertical = false;  // in columns 16 points apart, right to left, of a font of Identity-V
    } cases[] = {
        {"Chinese",
         {"本公司东北电气发展股份有限公司于二零二三年", "召开会议，原告起诉东北电气", "发展股份有限公司的事宜已经结束。"},
         "东北电气发展股份有限公司"},
        {"Japanese", {"株式会社ミライ技研は本日、新製品を発表しました。", "また、株式会社ミライ技", "研の社長は記者会見で説明した。"},
         "株式会社ミライ技研"},
        {"Thai", {"บริษัทสยามเทคโนโลยีจำกัด ประกาศ", "วันนี้ บริษัทสยามเทค", "โนโลยีจำกัด ได้รับรางวัล"}, "สยามเทคโนโลยี",
         {"ประกาศ", "วันนี้", "ได้รับรางวัล"}},
        {"Korean", {"삼성전자주식회사는 오늘 삼성전자", "주식회사의 실적을 발표했다."}, "삼성전자주식회사", {"오늘", "실적을"}},
        {"an address broken before a dot", {"See www.mozilla.org for news. Visit www.mozilla", ".org today."},
         "www.mozilla.org", {"for news. visit", "today."}, true},
        {"an address broken after a dot", {"See www.mozilla.org for news. Visit www.mozilla.", "org today."},
         "www.mozilla.org", {"for news. visit", "today."}, true},
        {"an address broken at its at sign", {"Write to jane.roe@example.com or to jane.roe@", "example.com today."},
         "jane.roe@example.com", {"write to", "or to", "today."}, true},
        {"a word broken without a hyphen", {"The foobar unit and the foo", "bar stool stay."}, "foobar",
         {"unit and the foo bar stool"}, true, false},
        // Written vertically, a column going on in the next one to its left.
        {"Japanese in columns", {"これは秘密", "情報です"}, "秘密情報", {}, false, true, true},
        {"Japanese in columns, a name", {"株式会社ミライ技研は本日、新製品を発表しました。", "また、株式会社ミライ技", "研の社長は記者会見で説明した。"},
         "株式会社ミライ技研", {}, false, true, true},
        {"Chinese in columns",
         {"本公司东北电气发展股份有限公司于二零二三年", "召开会议，原告起诉东北电气", "发展股份有限公司的事宜已经结束。"},
         "东北电气发展股份有限公司", {}, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string shown;
        for (const std::string& line : c.lines) shown += line;
        const std::vector<std::string> unicode =
            testing::unicode_type0_font(6, shown, c.vertical ? "/Identity-V" : "/Identity-H");
        std::string content = "BT /F" + std::string(c.latin ? "1" : "2") + " 12 Tf 14 TL " +
                              (c.vertical ? "480" : "72") + " 700 Td";
        for (const std::string& line : c.lines)
            content += " " + (c.latin ? "(" + line + ")" : testing::unicode_hex(line)) + (c.vertical ? " Tj -16 0 Td" : " Tj T*");
        content += " ET BT /F1 12 Tf 72 400 Td (Annual report) Tj ET";
        testing::TempDir dir;
        testing::write_file(dir.file("in.pdf"),
                            testing::make_page_with_fonts("/MediaBox [0 0 612 792]", content,
                                                          {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                                           "/Encoding /WinAnsiEncoding >>",
                                                           unicode[0]},
                                                          {unicode[1], unicode[2]}));
        const std::string term = ascii_lower(c.term);
        ASSERT_NE(read_spaced_and_joined(dir.file("in.pdf")).joined.find(term), std::string::npos);
        CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " '" + c.term + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const SpacedAndJoined after = read_spaced_and_joined(dir.file("out.pdf"));
        EXPECT_EQ(after.spaced.find(term), std::string::npos) << after.spaced;
        // Where the line break parts two words, the lines joined by nothing read a term that is none.
        if (c.one_word) {
            EXPECT_EQ(after.joined.find(term), std::string::npos) << after.joined;
        }
        for (const std::string& word : c.kept) EXPECT_NE(after.spaced.find(word), std::string::npos) << word;
        EXPECT_NE(after.spaced.find("annual report"), std::string::npos) << after.spaced;
    }
}

// Where a term runs from the foot of one column written vertically into the head of the next,
// its words on either side of the break go and the words around them stay where they stood, as
// pdftotext places them (the removed glyphs' advance kept down the column). The same page without
// the term is written with nothing taken from it.
TEST(CliRedact, TermsAcrossColumnsWrittenVerticallyGoAndTheRestStays) {
    for (const char* tool : {"pdftotext", "mutool"})
        if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    auto page = [](const std::vector<std::string>& columns) {
        std::string shown, content = "BT /F2 12 Tf 400 700 Td";
        for (const std::string& column : columns) {
            shown += column;
            content += " " + testing::unicode_hex(column) + " Tj -16 0 Td";
        }
        content += " ET BT /F1 12 Tf 72 400 Td (Annual report) Tj ET";
        const std::vector<std::string> unicode = testing::unicode_type0_font(6, shown, "/Identity-V");
        return testing::make_page_with_fonts(
            "/MediaBox [0 0 612 792]", content,
            {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", unicode[0]},
            {unicode[1], unicode[2]});
    };
    auto words = [](const std::string& path) {
        std::map<std::string, std::vector<double>> placed;
        for (const testing::PlacedWord& w : testing::pdftotext_words(path)) placed[w.text] = {w.x0, w.y0, w.x1, w.y1};
        return placed;
    };
    const std::string term = "秘密情報";
    // Words set apart by ideographic spaces: "これは　秘密" / "情報　です".
    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"), page({"これは\xE3\x80\x80秘密", "情報\xE3\x80\x80です"}));
    ASSERT_NE(read_spaced_and_joined(dir.file("in.pdf")).joined.find(term), std::string::npos);
    CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " '" + term + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const SpacedAndJoined after = read_spaced_and_joined(dir.file("out.pdf"));
    for (const std::string& gone : {std::string("秘密"), std::string("情報")}) {
        EXPECT_EQ(after.spaced.find(gone), std::string::npos) << after.spaced;
    }
    EXPECT_NE(after.spaced.find("annual report"), std::string::npos) << after.spaced;
    auto before = words(dir.file("in.pdf")), kept = words(dir.file("out.pdf"));
    EXPECT_EQ(kept.size(), before.size() - 2);
    for (const std::string& word : {std::string("これは"), std::string("です"), std::string("Annual")}) {
        ASSERT_TRUE(kept.contains(word) && before.contains(word)) << word;
        for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(kept[word][k], before[word][k], 0.01) << word;
    }

    // Without the term, nothing goes.
    testing::write_file(dir.file("other.pdf"), page({"これは\xE3\x80\x80秘書", "情報\xE3\x80\x80です"}));
    r = cli(dir, "redact " + dir.file("other.pdf") + " " + dir.file("other-out.pdf") + " '" + term + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_spaced_and_joined(dir.file("other-out.pdf")).spaced,
              read_spaced_and_joined(dir.file("other.pdf")).spaced);
}

// Letters that one text-showing operator sets apart, by the numbers of a TJ array or by character
// spacing, read as one word to whatever reads the content's strings, however far apart (pdftotext
// reads "Bracke n f o l d", mutool "B r a c k e n f o l d"): the term goes, every letter of it,
// and the words around it stay; given in another letter case, as marking does not find it, the
// audit refuses it. Words that a TJ array sets apart by its numbers, their own letters close (a
// justified line, a table's columns), stay apart: a term made of two of them is read by no reader,
// and nothing goes.
TEST(CliRedact, LettersSetApartByOneOperatorGo) {
    for (const char* tool : {"pdftotext", "mutool"})
        if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    auto tracked = [](const std::vector<int>& numbers) {
        std::string array = "[";
        const std::string word = "Brackenfold";
        for (size_t k = 0; k < word.size(); ++k) {
            if (k > 0) array += " " + std::to_string(numbers[std::min(k - 1, numbers.size() - 1)]) + " ";
            array += "(" + word.substr(k, 1) + ")";
        }
        return "BT /F1 10 Tf 72 680 Td " + array + "] TJ ET ";
    };
    const std::string around = "BT /F1 12 Tf 72 700 Td (The code name is) Tj ET "
                               "BT /F1 12 Tf 72 650 Td [(Justified)-333(text)-333(set)-3000(with)-333(gaps)] TJ ET "
                               "BT /F1 12 Tf 72 620 Td [(Name)-6000(Value)] TJ ET";
    enum Outcome { kGone, kNothingGoes, kRefused };
    struct Case {
        const char* name;
        std::string content;
        std::string term;
        Outcome outcome = kGone;
    } cases[] = {
        {"400 between letters", tracked({-400}) + around, "Brackenfold"},
        {"1000 between letters", tracked({-1000}) + around, "Brackenfold"},
        {"2500 between letters", tracked({-2500}) + around, "Brackenfold"},
        {"in another letter case", tracked({-400}) + around, "brackenfold", kRefused},
        {"tracked and kerned", tracked({-400, -380, -420, -300, -400}) + around, "Brackenfold"},
        {"character spacing", "BT /F1 10 Tf 72 680 Td 8 Tc (Brackenfold) Tj 0 Tc ET " + around, "Brackenfold"},
        {"two words of a justified line", tracked({0}) + around, "textset", kNothingGoes},
        {"two columns of a table", tracked({0}) + around, "NameValue", kNothingGoes},
    };
    auto unspaced = [](const std::string& text) {
        std::string out;
        for (char ch : text)
            if (!std::isspace(uint8_t(ch))) out += ch;
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::write_file(dir.file("in.pdf"), testing::make_single_page_pdf(c.content, "<< /Font << /F1 5 0 R >> >>",
                                                                            {"<< /Type /Font /Subtype /Type1 /BaseFont "
                                                                             "/Helvetica /Encoding /WinAnsiEncoding >>"}));
        const SpacedAndJoined before = read_spaced_and_joined(dir.file("in.pdf"));
        const std::string term = ascii_lower(c.term);
        ASSERT_NE(unspaced(before.spaced).find(term), std::string::npos) << before.spaced;
        CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " '" + c.term + "'");
        if (c.outcome == kRefused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("read in the order they are drawn"), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        const SpacedAndJoined after = read_spaced_and_joined(dir.file("out.pdf"));
        if (c.outcome == kGone) {
            EXPECT_EQ(unspaced(after.spaced).find(term), std::string::npos) << after.spaced;
            for (const char* kept : {"the code name is", "justified text set", "with gaps", "name value"})
                EXPECT_NE(after.spaced.find(kept), std::string::npos) << kept << ": " << after.spaced;
        } else {
            EXPECT_EQ(after.spaced, before.spaced);
        }
    }
}

// Lines numbered in a column beside their text (lineno, legal pleadings, verse) read, to a reader
// who reads the numbers as a block of their own, as if the numbers were not there: a word broken
// at a hyphen goes on past the number, and a name runs on from one line into the next. Such a
// term goes, and the words around it stay. A line that merely begins with a number ("0045 was
// filed") still goes on from the hyphen before it as it stands.
TEST(CliRedact, TermsReadPastLineNumbersGo) {
    for (const char* tool : {"pdftotext", "mutool"})
        if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    if (!testing::have_python_modules("unicodedata")) GTEST_SKIP() << "python missing";
    enum Numbers { kNone, kLeft, kRight, kEveryFifth };
    // Lines of Helvetica 11 points, 13.5 apart; numbers 8 points before the text (their digits
    // 0.556 em wide), or at a column to the right of ragged lines.
    auto numbered = [](const std::vector<std::string>& lines, Numbers numbers) {
        std::string content = "BT /F1 11 Tf";
        for (size_t k = 0; k < lines.size(); ++k) {
            const std::string y = std::to_string(700 - 13.5 * double(k)), n = std::to_string(k + 1);
            content += " 1 0 0 1 72 " + y + " Tm (" + lines[k] + ") Tj";
            if (numbers == kLeft)
                content += " 1 0 0 1 " + std::to_string(64 - 6.116 * double(n.size())) + " " + y + " Tm (" + n + ") Tj";
            else if (numbers == kRight || (numbers == kEveryFifth && (k + 1) % 5 == 0))
                content += " 1 0 0 1 330 " + y + " Tm (" + n + ") Tj";
        }
        return content + " ET";
    };
    const std::vector<std::string> report = {"The report names the commissioner and", "his partner Vornhelm Quasten-",
                                             "berger, who signed it with Ottoline", "Fairweather at the manor house."};
    const std::vector<std::string> verse = {
        "Upon the hill the lanterns burn,", "the sparrows sing, the rivers turn,", "and every bell rings out",
        "across the valley and the town;", "the winter brought us Cornelius", "across the moor to Pemberton,",
        "his horses tired, his cloak in rags,", "to knock upon the old oak door.", "He met the master of the house;",
        "the servants of the Montgomerie", "estate received him with some wine."};
    struct Case {
        const char* name;
        std::string content, term;
        std::vector<std::string> kept;
    } cases[] = {
        {"a word broken past a number", numbered(report, kLeft), "Quastenberger", {"partner vornhelm", "manor"}},
        {"two words past a number", numbered(report, kLeft), "Ottoline Fairweather", {"signed it with", "at the manor"}},
        {"two words past a number at the right", numbered(report, kRight), "Ottoline Fairweather",
         {"signed it with", "at the manor"}},
        {"verse numbered every fifth line", numbered(verse, kEveryFifth), "Montgomerie estate",
         {"servants of the", "received him"}},
        {"a line that begins with a number",
         numbered({"The docket number QX-2023-", "0045 was filed by the clerk."}, kNone), "QX-20230045",
         {"docket number", "was filed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::write_file(dir.file("in.pdf"), unicode_page(c.content, {}));
        auto readers = [&](const std::string& path) { return readers_search(dir, path, c.term); };
        ASSERT_TRUE(readers(dir.file("in.pdf")).starts_with("found")) << readers(dir.file("in.pdf"));
        CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " '" + c.term + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string after = readers(dir.file("out.pdf"));
        EXPECT_TRUE(after.starts_with("none")) << after;
        for (const std::string& word : c.kept) EXPECT_NE(after.find(word), std::string::npos) << word;
    }
}

// Common words in names no reader is shown (a colour space's resource name and its use in
// content, a structure type of the role map, a font's name) redact.
TEST(CliRedact, WordsInStructureNamesRedact) {
    struct Case {
        std::string resources, content, term;
        std::vector<std::string> extra = {};
        std::string catalog_extra = {};
    } cases[] = {
        {"/ColorSpace << /squiggly /DeviceRGB >>", "/squiggly cs 0 0 1 sc BT /F1 12 Tf 72 700 Td (A squiggly line) Tj ET",
         "squiggly"},
        {"", "/P << /MCID 0 >> BDC BT /F1 12 Tf 72 700 Td (Open the Textbox) Tj ET EMC", "Textbox",
         {"<< /Type /StructTreeRoot /RoleMap << /Textbox /P >> /K 8 0 R >>",
          "<< /Type /StructElem /S /Textbox /P 7 0 R /Pg 3 0 R /K 0 >>"},
         "/StructTreeRoot 7 0 R /MarkInfo << /Marked true >>"},
        {"/Font << /F2 7 0 R >>", "BT /F2 12 Tf 72 700 Td (Signed by Garamond) Tj ET", "Garamond",
         {"<< /Type /Font /Subtype /Type1 /BaseFont /Garamond /FontDescriptor 8 0 R >>",
          "<< /Type /FontDescriptor /FontName /Garamond /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 "
          "/Descent -200 /CapHeight 700 /StemV 80 >>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        testing::TempDir dir;
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R " + c.catalog_extra + " >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> " + c.resources +
                " >> /Contents 4 0 R >>",
            stream(c.content),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
            "<< /Producer (test) >>",
        };
        objects.insert(objects.end(), c.extra.begin(), c.extra.end());
        testing::write_file(dir.file("in.pdf"), testing::make_pdf(objects));
        CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " " + c.term);
        ASSERT_EQ(r.status, 0) << r.err;
        if (!testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
        EXPECT_EQ(text_of(dir.file("out.pdf")).find(c.term), std::string::npos);
    }
}

// Words that stand only in glyph names redact, the fonts written as they were: the /Differences
// of a page's font, those of PDFDocEncoding that a form's default resources give its fonts, a
// /CharSet, the /CharProcs of a Type 3 font whose glyphs draw squares. The same word shown on the
// page or said in a note goes from there; a ligature's name reads the letters it spells, which
// go. pdftotext and mutool show none of the terms after, the file passes qpdf's check, and the
// output holds them nowhere but in the glyph names kept.
TEST(CliRedact, WordsInGlyphNamesRedact) {
    for (const char* tool : {"pdftotext", "mutool", "qpdf"})
        if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    const std::string differences = "[200 /Delta /Sigma /macron]";
    const std::string simple = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences " +
                               differences + " >> >>";
    const std::string pdf_doc = "[24 /breve /caron 128 /bullet /florin /perthousand 141 /Zcaron 163 /sterling 175 "
                                "/macron]";
    const std::string type3 = "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 "
                              "0] /CharProcs << /Delta 7 0 R /a 7 0 R >> /Encoding << /Differences [65 /Delta /a] >> "
                              "/FirstChar 65 /LastChar 66 /Widths [1000 1000] >>";
    const std::string page = "BT /F2 12 Tf 72 700 Td (Public words) Tj ET ";
    struct Case {
        std::string terms, content;
        std::vector<std::string> extra;  // from 6 0 R on; the page's /F2 is 6 0 R
        std::vector<std::string> kept;
        std::string page_extra = {}, catalog_extra = {};
        bool shown = false;  // pdftotext reads the term on the page before
    } cases[] = {
        {"Delta Sigma Macron", page, {simple}, {differences}},
        {"Caron Florin Perth Sterling Macron", page,
         {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding 7 0 R >>",
          "<< /Type /Encoding /Differences " + pdf_doc + " >>",
          "<< /Fields [9 0 R] /DR << /Encoding << /PDFDocEncoding 7 0 R >> /Font << /Helv 6 0 R >> >> /DA (/Helv 0 Tf "
          "0 g) >>",
          "<< /FT /Tx /T (name) /V (Public) /Type /Annot /Subtype /Widget /Rect [72 600 300 620] /P 3 0 R /DA (/Helv "
          "12 Tf 0 g) >>"},
         {pdf_doc},
         "/Annots [9 0 R]",
         "/AcroForm 8 0 R"},
        {"Delta Sigma", page,
         {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 7 0 R >>",
          "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent "
          "800 /Descent -200 /CapHeight 700 /StemV 80 /CharSet (/Delta/Sigma/P/u/b/l/i/c) >>"},
         {"(/Delta/Sigma/P/u/b/l/i/c)"}},
        {"Delta", "BT /F1 12 Tf 72 700 Td (Public words) Tj ET BT /F2 12 Tf 72 650 Td (AB) Tj ET",
         {type3, stream("1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f")},
         {"/CharProcs <</Delta ", "[65 /Delta /a]"}},
        {"Delta", "BT /F2 12 Tf 72 700 Td (Public Delta words) Tj ET", {simple}, {differences}, "", "", true},
        {"Delta", page,
         {simple, "<< /Type /Annot /Subtype /Text /Rect [72 600 90 620] /Contents (Ask Delta) /P 3 0 R >>"},
         {differences},
         "/Annots [7 0 R]"},
        {"The", "BT /F2 12 Tf 72 700 Td (Public \310 end) Tj ET",
         {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [200 /T_h_e] >> >>"},
         {"[200 /T_h_e]"}, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terms + " " + c.extra[0]);
        testing::TempDir dir;
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R " + c.catalog_extra + " >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> "
            "/Contents 4 0 R " + c.page_extra + " >>",
            stream(c.content),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        };
        objects.insert(objects.end(), c.extra.begin(), c.extra.end());
        testing::write_file(dir.file("in.pdf"), testing::make_pdf(objects));
        std::vector<std::string> terms;
        for (size_t at = 0; at < c.terms.size();) {
            const size_t end = std::min(c.terms.find(' ', at), c.terms.size());
            terms.push_back(ascii_lower(c.terms.substr(at, end - at)));
            at = end + 1;
        }
        const std::string before = ascii_lower(text_of(dir.file("in.pdf")));
        EXPECT_EQ(before.find(terms[0]) != std::string::npos, c.shown) << before;
        CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " " + c.terms);
        ASSERT_EQ(r.status, 0) << r.err;
        testing::tool_output("qpdf --check '" + dir.file("out.pdf") + "'");
        std::string shown_after = text_of(dir.file("out.pdf")) +
                                  testing::tool_output("mutool draw -q -F txt -o - '" + dir.file("out.pdf") + "'");
        EXPECT_NE(shown_after.find("Public"), std::string::npos) << shown_after;
        std::string out = testing::read_file(dir.file("out.pdf"));
        for (const std::string& kept : c.kept) {
            EXPECT_NE(out.find(kept), std::string::npos) << kept;
            for (size_t at = out.find(kept); at != std::string::npos; at = out.find(kept)) out.erase(at, kept.size());
        }
        shown_after = ascii_lower(shown_after);
        out = ascii_lower(out);
        for (const std::string& term : terms) {
            EXPECT_EQ(shown_after.find(term), std::string::npos) << term;
            EXPECT_EQ(out.find(term), std::string::npos) << term;
        }
    }
}

// Glyph names where no font reads them are traces like any other name (qpdf shows them in the
// file): the /Differences of a private dictionary typed /Encoding, the /CharSet of a descriptor no
// font names, /CharProcs in a Type 1 font, /Differences in a Type 0 font's encoding. The command
// fails naming the file's bytes and writes nothing, or writes a file that holds the name nowhere;
// the same files with another name are written.
TEST(CliRedact, GlyphNamesNoFontReadsAreTraces) {
    if (!testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf missing";
    struct Case {
        const char* what;
        std::string page_extra, font;  // font: the page's /F2, object 6
        std::vector<std::string> more;  // from 7 0 R on
    } cases[] = {
        {"a private dictionary typed /Encoding", "/VendorData << /Type /Encoding /Differences [1 /Zorbitane] >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>", {}},
        {"a descriptor no font names", "/VendorData 7 0 R", "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
         {"<< /Type /FontDescriptor /FontName /Courier /Flags 33 /CharSet (/Zorbitane/a) >>"}},
        {"/CharProcs in a Type 1 font", "",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding << /Differences [1 /a] >> /CharProcs << "
         "/Zorbitane 7 0 R >> >>",
         {stream("1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f")}},
        {"/Differences in a Type 0 font's encoding", "",
         "<< /Type /Font /Subtype /Type0 /BaseFont /Courier /Encoding << /Type /Encoding /Differences [1 /Zorbitane] "
         ">> /DescendantFonts [7 0 R] >>",
         {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Courier /CIDSystemInfo << /Registry (Adobe) /Ordering "
          "(Identity) /Supplement 0 >> /DW 600 >>"}},
    };
    auto replaced = [](std::string text, const std::string& name) {
        for (size_t at = text.find("Zorbitane"); at != std::string::npos; at = text.find("Zorbitane", at + name.size()))
            text.replace(at, 9, name);
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string name : {"Zorbitane", "Quillon"}) {
            testing::TempDir dir;
            std::vector<std::string> objects = {
                "<< /Type /Catalog /Pages 2 0 R >>",
                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> "
                "/Contents 4 0 R " + replaced(c.page_extra, name) + " >>",
                stream("BT /F1 12 Tf 72 700 Td (Public words) Tj ET"),
                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                replaced(c.font, name),
            };
            for (const std::string& object : c.more) objects.push_back(replaced(object, name));
            testing::write_file(dir.file("in.pdf"), testing::make_pdf(objects));
            const std::string before = testing::tool_output("qpdf --qdf '" + dir.file("in.pdf") + "' -");
            EXPECT_NE(before.find(name), std::string::npos);
            CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " Zorbitane");
            if (r.status != 0) {
                EXPECT_EQ(name, "Zorbitane") << r.err;
                EXPECT_EQ(r.status, 1);
                EXPECT_NE(r.err.find("'Zorbitane' leaked in raw serialized PDF bytes!"), std::string::npos) << r.err;
                EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
                continue;
            }
            const std::string after =
                ascii_lower(testing::tool_output("qpdf --qdf '" + dir.file("out.pdf") + "' -"));
            EXPECT_EQ(after.find("zorbitane"), std::string::npos);
            EXPECT_NE(text_of(dir.file("out.pdf")).find("Public words"), std::string::npos);
        }
    }
}

// Finds a term, in any letter case, in what pikepdf decodes of a file: every string (as bytes),
// every stream's decoded data (its stored bytes where it cannot be decoded) and the metadata
// segments of its JPEG images (as Pillow reads them), then in any further files named; each read
// as UTF-8, Windows-1252, Latin-1, UTF-16 of either order from either byte on, UTF-32 after its
// byte order mark, and as the hexadecimal digits of its bytes; text with markup also without its
// tags, references decoded, and the runs of each paragraph of a word processor's XML joined.
// Samples (of images and inline images, sampled functions, mesh shadings) and the character
// collection of a CIDSystemInfo are no text. What the programs a user opens a file with read is
// searched too: ZIP members as unzip and as zipfile read them, tar members, gzip, zlib, xz,
// bzip2, zstd and 7z data, PNG texts (as Pillow reads them), the parts and header fields of
// MIME messages (as Python's email reads them), an RTF document as unrtf shows it and the data of
// its objects, the streams of a compound file (as olefile reads them, wherever its signature
// stands), and a PDF file as pdftotext reads it. Prints where the term is found.
constexpr const char* kDecodedSearch = R"PY(
import bz2, email, email.policy, gzip, html, io, lzma, re, subprocess, sys, tarfile, tempfile, unicodedata, zipfile, zlib
import pikepdf
from PIL import Image, ImageCms

path, term = sys.argv[1], sys.argv[2].lower()
found = []
variants = {""}
for ch in term:
    variants = {v + c for v in variants for c in {ch, ch.upper()}}
hexes = [v.encode(e).hex() for v in variants for e in ("utf-8", "utf-16-be")]

def markup(text):
    tags = re.compile(r"<[^>]*>")
    texts = [html.unescape(tags.sub("", text)), html.unescape(tags.sub(" ", text))]
    for paragraph in re.findall(r"<(?:w|text):p[ >].*?</(?:w|text):p>", text, re.S):
        texts.append(html.unescape("".join(re.findall(r"<w:t(?: [^>]*)?>([^<]*)</w:t>", paragraph))))
        texts.append(html.unescape(tags.sub("", paragraph)))
    return [" ".join(t.split()) for t in texts]

def run_on(data, command, suffix):
    with tempfile.NamedTemporaryFile(suffix=suffix) as f:
        f.write(data)
        f.flush()
        try:
            return subprocess.run([f.name if a == "{}" else a for a in command], capture_output=True, timeout=60).stdout
        except Exception:
            return b""

def search(where, data, depth=0):
    texts = [data.decode(e, "replace") for e in ("utf-8", "cp1252", "latin-1")]
    for off in (0, 1):
        part = data[off:]
        part = part[: len(part) // 2 * 2]
        texts += [part.decode("utf-16-be", "replace"), part.decode("utf-16-le", "replace")]
    if data[:4] in (b"\xff\xfe\x00\x00", b"\x00\x00\xfe\xff"):
        texts.append(data[: len(data) // 4 * 4].decode("utf-32", "replace"))
    texts += [m for t in texts[:3] + texts[-1:] if "<" in t or "&" in t for m in markup(t)]
    # Format characters (soft hyphens, zero-width spaces) show nothing.
    texts = ["".join(c for c in t if unicodedata.category(c) != "Cf") for t in texts]
    digits = data.decode("latin-1").lower()
    if any(term in t.lower() for t in texts) or any(h in digits for h in hexes):
        found.append(where)
    # What a program opening the data as an archive reads.
    if depth > 4:
        return
    def attempt(label, read):
        try:
            search(where + " " + label, read(), depth + 1)
        except Exception:
            pass
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            for name in archive.namelist():
                attempt("member " + name, lambda: archive.read(name))
    except Exception:
        pass
    if b"PK\x03\x04" in data:
        attempt("unzip", lambda: run_on(data, ["unzip", "-p", "{}"], ".zip"))
    if data[:2] == b"\x1f\x8b":
        attempt("gzip", lambda: gzip.decompress(data))
    if len(data) > 2 and data[0] & 0x0F == 8 and (data[0] * 256 + data[1]) % 31 == 0:
        attempt("zlib", lambda: zlib.decompressobj().decompress(data))
    if data[:6] == b"\xfd7zXZ\x00":
        attempt("xz", lambda: lzma.decompress(data))
    if data[:3] == b"BZh":
        attempt("bzip2", lambda: bz2.decompress(data))
    if data[:4] == b"\x28\xb5\x2f\xfd":
        attempt("zstd", lambda: run_on(data, ["zstd", "-dcq", "{}"], ".zst"))
    if data[:6] == b"7z\xbc\xaf\x27\x1c":
        attempt("7z", lambda: run_on(data, ["7z", "x", "-so", "{}"], ".7z"))
    if len(data) >= 512:
        try:
            with tarfile.open(fileobj=io.BytesIO(data)) as archive:
                for member in archive.getmembers():
                    if member.isfile():
                        attempt("tar " + member.name, lambda: archive.extractfile(member).read())
        except Exception:
            pass
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        def png_texts():
            image = Image.open(io.BytesIO(data))
            image.load()
            return "\n".join(str(v) for v in image.text.values()).encode("utf-8")
        attempt("png text", png_texts)
    if re.match(rb"(From |[\w-]+:)", data) and re.search(rb"(?im)^(mime-version|content-type|content-transfer-encoding):", data[:65536]):
        try:
            message = email.message_from_bytes(data, policy=email.policy.default)
            for part in message.walk():
                attempt("mime header", lambda: "\n".join("%s: %s" % item for item in part.items()).encode("utf-8"))
                if not part.is_multipart():
                    attempt("mime part", lambda: part.get_payload(decode=True) or b"")
        except Exception:
            pass
    if data.lstrip()[:5] == b"{\\rtf":
        attempt("unrtf", lambda: run_on(data, ["unrtf", "--html", "{}"], ".rtf"))
        for m in re.finditer(rb"\\objdata\s*([0-9A-Fa-f\s]+)", data):
            digits = re.sub(rb"\s", b"", m.group(1))
            attempt("rtf object", lambda: bytes.fromhex(digits[: len(digits) // 2 * 2].decode()))
    compound = data.find(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1")
    if compound >= 0:
        try:
            import olefile
            ole = olefile.OleFileIO(io.BytesIO(data[compound:]))
            for stream in ole.listdir():
                attempt("olefile " + "/".join(stream), lambda: ole.openstream(stream).read())
        except Exception:
            pass
    if re.search(rb"\d+\s+\d+\s+obj", data):
        attempt("pdftotext", lambda: run_on(data, ["pdftotext", "-q", "-enc", "UTF-8", "{}", "-"], ".pdf"))

# Binary tables of a known part: a CIDToGIDMap's glyph numbers, which no reader shows, and ICC
# profiles, of which readers show the text tags (as Little CMS reads them).
tables, profiles = set(), set()
def note_tables(value):
    if isinstance(value, pikepdf.Array):
        if len(value) >= 2 and value[0] == "/ICCBased" and getattr(value[1], "is_indirect", False):
            profiles.add(value[1].objgen)
    elif isinstance(value, (pikepdf.Dictionary, pikepdf.Stream)):
        for key, group in (("/CIDToGIDMap", tables), ("/DestOutputProfile", profiles)):
            item = value.get(key)
            if item is not None and getattr(item, "is_indirect", False):
                group.add(item.objgen)

def profile_texts(data):
    profile = ImageCms.ImageCmsProfile(io.BytesIO(data))
    return "\n".join(f(profile) or "" for f in (ImageCms.getProfileDescription, ImageCms.getProfileCopyright,
                                               ImageCms.getProfileManufacturer, ImageCms.getProfileModel,
                                               ImageCms.getProfileInfo)).encode("utf-8")

def samples(d):
    shading = d.get("/ShadingType")
    return d.get("/Subtype") == "/Image" or d.get("/FunctionType") == 0 or (shading is not None and int(shading) >= 4)

def walk(value, where):
    if isinstance(value, pikepdf.String):
        search(where, bytes(value))
    elif isinstance(value, pikepdf.Array):
        for item in value:
            walk(item, where)
    elif isinstance(value, (pikepdf.Dictionary, pikepdf.Stream)):
        collection = all(k in value for k in ("/Registry", "/Ordering", "/Supplement"))
        for key in value.keys():
            item = value.get(key)
            if not (collection and key in ("/Registry", "/Ordering")) and not getattr(item, "is_indirect", False):
                walk(item, where)

def without_inline_images(stream):
    try:
        kept = [i for i in pikepdf.parse_content_stream(stream) if not isinstance(i, pikepdf.ContentStreamInlineImage)]
        return pikepdf.unparse_content_stream(kept)
    except Exception:
        return stream.read_bytes()

pdf = pikepdf.open(path)
walk(pdf.trailer, "trailer")
for obj in pdf.objects:
    stack = [obj]
    while stack:
        value = stack.pop()
        note_tables(value)
        if isinstance(value, pikepdf.Array):
            stack.extend(item for item in value if not getattr(item, "is_indirect", False))
        elif isinstance(value, (pikepdf.Dictionary, pikepdf.Stream)):
            stack.extend(value.get(k) for k in value.keys() if not getattr(value.get(k), "is_indirect", False))
content = set()
for page in pdf.pages:
    streams = page.obj.get("/Contents")
    for part in (streams if isinstance(streams, pikepdf.Array) else [streams] if streams is not None else []):
        content.add(part.objgen)
for obj in pdf.objects:
    where = "object %d" % obj.objgen[0]
    walk(obj, where)
    if not isinstance(obj, pikepdf.Stream):
        continue
    if obj.objgen in content or obj.get("/Subtype") == "/Form":
        search(where + " content", without_inline_images(obj))
        continue
    if samples(obj):
        if obj.get("/Filter") == "/DCTDecode":
            for marker, contents in Image.open(io.BytesIO(obj.read_raw_bytes())).applist:
                search(where + " " + marker, contents)
        continue
    if obj.objgen in tables:
        continue
    try:
        data = obj.read_bytes()
    except Exception:
        data = obj.read_raw_bytes()
    if obj.objgen in profiles:
        try:
            data = profile_texts(data)
        except Exception:
            pass
    search(where + " data", data)
for extra in sys.argv[3:]:
    search(extra, open(extra, "rb").read())
print(" ".join(found))
)PY";

// Where the readers find a term, in any letter case, in a file: the text pdftotext and mutool
// read on its pages, the outline mutool shows, what pdfinfo shows (its metadata and named
// destinations too), and the decoded search above over the file and every file pdfdetach saves
// from it. Empty when none does.
std::string readers_finding(const testing::TempDir& dir, const std::string& path, const std::string& term) {
    std::string shown;
    for (const std::string& command : {"pdftotext '" + path + "' -", "mutool draw -q -F txt -o - '" + path + "'",
                                      "mutool show '" + path + "' outline", "pdfinfo '" + path + "'",
                                      "pdfinfo -meta '" + path + "'", "pdfinfo -dests '" + path + "'"}) {
        const auto r = testing::run_command(command + " 2>/dev/null");
        EXPECT_EQ(r.status, 0) << command;
        shown += r.out + "\n";
    }
    std::string lowered_term = term, lowered = shown;
    for (std::string* text : {&lowered_term, &lowered})
        for (char& c : *text) c = char(std::tolower(uint8_t(c)));
    std::string where = lowered.find(lowered_term) != std::string::npos ? "a reader's text " : "";
    const std::string saved = dir.file("saved");
    std::filesystem::remove_all(saved);
    std::filesystem::create_directory(saved);
    EXPECT_EQ(testing::run_command("pdfdetach -saveall -o '" + saved + "' '" + path + "'").status, 0);
    std::string files;
    for (const auto& file : std::filesystem::directory_iterator(saved)) files += " '" + file.path().string() + "'";
    testing::write_file(dir.file("search.py"), kDecodedSearch);
    const auto r = testing::run_command(std::string(testing::kPython) + " '" + dir.file("search.py") + "' '" + path +
                                        "' '" + term + "'" + files);
    EXPECT_EQ(r.status, 0);
    where += r.out;
    while (!where.empty() && std::isspace(uint8_t(where.back()))) where.pop_back();
    return where;
}

// Redacts the term from `file`: where `error` is given the command fails naming it and writes
// nothing (and some reader found the term before, unless `found_before` is false); otherwise it
// succeeds, no reader finds the term in what it wrote, and pdftotext still reads `kept`.
void expect_redacted(const std::string& file, const std::string& term, const std::string& error,
                     const std::string& kept, bool found_before = true) {
    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"), file);
    const std::string before = readers_finding(dir, dir.file("in.pdf"), term);
    CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " '" + term + "'");
    if (found_before) {
        EXPECT_NE(before, "") << "no reader finds the term";
    }
    if (!error.empty()) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
        return;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return;
    EXPECT_EQ(readers_finding(dir, dir.file("out.pdf"), term), "");
    EXPECT_NE(testing::tool_output("pdftotext '" + dir.file("out.pdf") + "' -").find(kept), std::string::npos);
}

// The audit reads what readers read and stops there: where a term stays readable (a stream that
// cannot be decoded, JavaScript named as a font program too, text in UTF-16 or a single-byte
// code page, JPEG metadata, a named destination) the command fails, naming where, and writes
// nothing; where no reader reads it (image and inline image samples, encoded bytes, the
// collection of a CID font) the command succeeds, as it does where the term goes from an outline
// title in UTF-16LE, and no reader finds any letter case of the term in the output.
TEST(CliRedact, TheAuditReadsWhatReadersReadAndNothingElse) {
    for (const char* tool : {"pdftotext", "mutool", "pdfinfo", "pdfdetach"})
        if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    if (!testing::have_python_modules("pikepdf, PIL")) GTEST_SKIP() << "pikepdf or Pillow missing";
    auto page = [](const std::string& content, const std::vector<std::string>& extra = {},
                   const std::string& catalog_extra = "", const std::string& page_extra = "",
                   const std::string& resources_extra = "",
                   const std::string& font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>") {
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> " +
                resources_extra + " >> /Contents 4 0 R " + page_extra + " >>",
            stream(content),
            font,
        };
        objects.insert(objects.end(), extra.begin(), extra.end());
        return testing::make_pdf(objects);
    };
    auto flate = [](const std::string& data) { return testing::to_string(flate_encode(testing::to_bytes(data))); };
    auto utf16le = [](const std::string& ascii) {
        std::string out;
        for (char c : ascii) out += std::string{c, '\0'};
        return out;
    };
    const std::string plain = "BT /F1 12 Tf 72 700 Td (Plain words here) Tj ET";
    const std::string action = "<< /S /JavaScript /JS 7 0 R >>";
    const std::string script = stream(flate("app.alert('John Doe');"), "/Filter /FlateDecode");
    const std::string jose = "Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez", jose_1252 = "Jos\xE9 N\xFA\xF1" "ez";
    const std::string image = "/Type /XObject /Subtype /Image /Width 8 /Height 1 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8";
    const std::string drawn = "q 80 10 0 0 72 600 cm /Im0 Do Q " + plain;
    // An outline title in UTF-16LE after its byte order mark: each two-byte code reversed.
    std::string hex_title = "<FFFE";
    for (char c : std::string("Notes on John Doe"))
        hex_title += testing::two_byte_hex(std::string(1, c)).substr(3, 2) + "00";
    hex_title += ">";
    // Page content whose compressed bytes hold two letters that no reader reads in it.
    std::string numbers;
    for (int i = 0; i < 3000; ++i) numbers += std::to_string(i * 7919 % 10007) + " " + std::to_string(i % 97) + " m\n";
    const std::string compressed = flate(plain + "\n" + numbers + "S\n");
    std::string letters;
    for (size_t i = 0; i + 1 < compressed.size() && letters.empty(); ++i)
        if (std::isalpha(uint8_t(compressed[i])) && std::isalpha(uint8_t(compressed[i + 1])) &&
            std::string("plainwordshere").find(char(std::tolower(uint8_t(compressed[i])))) == std::string::npos)
            letters = compressed.substr(i, 2);
    ASSERT_FALSE(letters.empty());
    const std::string compressed_page = testing::make_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
         "/Contents 4 0 R >>",
         stream(compressed, "/Filter /FlateDecode"), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    struct Case {
        const char* name;
        std::string file, term, error;  // error: a part of the failure's text; empty: success
    } cases[] = {
        {"JavaScript named as a font program too",
         page(plain,
              {action, script,
               "<< /Type /Font /Subtype /TrueType /BaseFont /Sans /FirstChar 32 /LastChar 32 /Widths [500] "
               "/FontDescriptor 9 0 R >>",
               "<< /Type /FontDescriptor /FontName /Sans /Flags 32 /FontBBox [0 0 1 1] /ItalicAngle 0 /Ascent 1 "
               "/Descent 0 /CapHeight 1 /StemV 1 /FontFile2 7 0 R >>"},
              "/OpenAction 6 0 R", "", "/Font << /F1 5 0 R /F2 8 0 R >>"),
         "John Doe", "leaked in decompressed stream"},
        {"JavaScript that cannot be decoded",
         page(plain, {action, stream("app.alert('John Doe');", "/Filter /NoSuchDecode")}, "/OpenAction 6 0 R"),
         "John Doe", "cannot be read, so no secret in it can be ruled out: Unsupported stream filter /NoSuchDecode"},
        {"UTF-16LE JavaScript",
         page(plain, {action, stream(flate("app.alert('" + utf16le("John Doe") + "');"), "/Filter /FlateDecode")},
              "/OpenAction 6 0 R"),
         "John Doe", "leaked in decompressed stream"},
        {"Windows-1252 page metadata",
         page(plain, {stream("<dc:creator>" + jose_1252 + "</dc:creator>", "/Type /Metadata /Subtype /XML")}, "",
              "/Metadata 6 0 R"),
         jose, "leaked in decompressed stream"},
        {"Latin-1 attachment",
         page(plain,
              {"<< /Type /Annot /Subtype /FileAttachment /Rect [300 100 320 120] /FS 7 0 R >>",
               "<< /Type /Filespec /F (note.txt) /UF (note.txt) /EF << /F 8 0 R >> >>",
               stream(flate("Notes by " + jose_1252), "/Type /EmbeddedFile /Filter /FlateDecode")},
              "", "/Annots [6 0 R]"),
         jose, "leaked in attachment 'note.txt'"},
        {"JPEG comment",
         page(drawn, {stream(testing::small_jpeg(testing::jpeg_segment(0xFE, "Taken by John Doe")),
                             image + " /Filter /DCTDecode")},
              "", "", "/XObject << /Im0 6 0 R >>"),
         "John Doe", "leaked in metadata of image"},
        {"destination name that is a resource name too",
         page(plain, {}, "/Dests << /Doe [3 0 R /Fit] >>", "", "/ColorSpace << /Doe /DeviceRGB >>"), "Doe",
         "leaked in raw serialized PDF bytes!"},
        {"destination name in the name tree",
         page(plain, {}, "/Names << /Dests << /Names [(Doe) [3 0 R /Fit]] >> >>", "",
              "/ColorSpace << /Doe /DeviceRGB >>"),
         "Doe", "leaked in raw serialized PDF bytes!"},
        {"UTF-16LE outline title",
         page("BT /F1 12 Tf 72 700 Td (Plain words here by John Doe) Tj ET",
              {"<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
               "<< /Title " + hex_title + " /Parent 6 0 R /Dest [3 0 R /Fit] >>"},
              "/Outlines 6 0 R"),
         "John Doe", ""},
        {"image samples", page(drawn, {stream("John Doe", image)}, "", "", "/XObject << /Im0 6 0 R >>"), "John Doe",
         ""},
        {"inline image samples", page("q 80 0 0 10 72 600 cm BI /W 8 /H 1 /BPC 8 /CS /G ID John Doe EI Q " + plain),
         "John Doe", ""},
        {"JPEG samples", page(drawn, {stream(testing::small_jpeg(), image + " /Filter /DCTDecode")}, "", "",
                              "/XObject << /Im0 6 0 R >>"),
         "wxyz", ""},
        {"ASCII85 data", page(plain, {stream("Doe!!~>", "/Filter /ASCII85Decode")}, "/Kept 6 0 R"), "Doe", ""},
        {"compressed content", compressed_page, letters, ""},
        {"collection of a CID font",
         page("BT /F1 12 Tf 72 700 Td " + testing::two_byte_hex("Plain words here") + " Tj ET",
              {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica /CIDSystemInfo << /Registry (Adobe) "
               "/Ordering (Identity) /Supplement 0 >> /DW 600 >>",
               stream("1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfrange <0020> <007A> <0020> "
                      "endbfrange")},
              "", "", "",
              "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H /DescendantFonts [6 0 R] "
              "/ToUnicode 7 0 R >>"),
         "Identity", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_redacted(c.file, c.term, c.error, "Plain words", !c.error.empty());
    }
}

// Archives inside the file, the source document a hybrid file carries, what a ToUnicode map
// maps a glyph to, and binary tables. A term in the compressed members of an attachment (an
// office document, a .zip, a .gz, a ZIP inside a ZIP) fails the command, naming the attachment
// and the member, and nothing is written; a hybrid file's source document goes with its trailer
// entry, and a glyph's mapped text with the glyph; the glyph numbers of a CIDToGIDMap and the
// curves of an ICC profile are no text, its description is. After exit 0 no reader (pdftotext,
// mutool, pdfinfo, pdfdetach and Python's zipfile, gzip and Little CMS on what it saves, a search
// of the decoded file) finds any letter case of the term.
TEST(CliRedact, ArchivesMappedTextsAndBinaryTables) {
    for (const char* tool : {"pdftotext", "mutool", "pdfinfo", "pdfdetach"})
        if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    if (!testing::have_python_modules("pikepdf, PIL.ImageCms")) GTEST_SKIP() << "pikepdf or Pillow missing";
    const std::string plain = "BT /F1 12 Tf 72 700 Td (Plain words here) Tj ET";
    const std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // A page in font F1 (5 0 R) showing `content`, and `extra` objects from 6 0 R on.
    auto page = [&](const std::string& content, const std::vector<std::string>& extra = {},
                    const std::string& page_extra = "", const std::string& resources_extra = "",
                    const std::string& trailer_extra = "", const std::string& font = "",
                    const std::string& fonts_extra = "") {
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R " + fonts_extra +
                " >> " + resources_extra + " >> /Contents 4 0 R " + page_extra + " >>",
            stream(content),
            font.empty() ? helvetica : font,
        };
        objects.insert(objects.end(), extra.begin(), extra.end());
        return testing::make_pdf(objects, trailer_extra);
    };
    auto flate = [](const std::string& data) { return testing::to_string(flate_encode(testing::to_bytes(data))); };
    auto attached = [&](const std::string& name, const std::string& data) {
        return page(plain,
                    {"<< /Type /Annot /Subtype /FileAttachment /Rect [300 100 320 120] /FS 7 0 R >>",
                     "<< /Type /Filespec /F (" + name + ") /UF (" + name + ") /EF << /F 8 0 R >> >>",
                     stream(flate(data), "/Type /EmbeddedFile /Filter /FlateDecode")},
                    "/Annots [6 0 R]");
    };
    const std::string content_xml = "<office:document-content><text:p>Minutes taken by John Doe</text:p>"
                                     "</office:document-content>";
    const std::string odt = testing::zip_archive({{"mimetype", "application/vnd.oasis.opendocument.text", 0},
                                                  {"content.xml", content_xml},
                                                  {"META-INF/manifest.xml", "<manifest:manifest/>"}});
    // A Type 0 font whose CIDToGIDMap's glyph numbers (3, 68, 111, 101) spell "Doe" as UTF-16.
    const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /Sans /Encoding /Identity-H /DescendantFonts "
                              "[6 0 R] >>";
    const std::string cid_font = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Sans /CIDSystemInfo << /Registry "
                                 "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 500 /CIDToGIDMap 7 0 R >>";
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)}; };
    // An ICC profile: its red curve's entries spell "Doe" as UTF-16; its description is `description`.
    auto profile = [&](const std::string& description) {
        std::string text;
        for (char c : description) text += std::string{'\0', c};
        const std::string curve = "curv" + be32(0) + be32(3) + std::string("\0D\0o\0e\0\0", 8);
        const std::string desc = "mluc" + be32(0) + be32(1) + be32(12) + "enUS" + be32(uint32_t(text.size())) + be32(28) + text;
        const std::string xyz = "XYZ " + be32(0) + be32(0xF6D6) + be32(0x10000) + be32(0xD32D);
        std::vector<std::pair<std::string, std::string>> tags = {{"desc", desc}, {"wtpt", xyz}, {"rXYZ", xyz},
                                                                 {"gXYZ", xyz}, {"bXYZ", xyz}, {"rTRC", curve},
                                                                 {"gTRC", curve}, {"bTRC", curve}};
        std::string header(128, '\0'), table = be32(uint32_t(tags.size())), data;
        header.replace(8, 4, be32(0x02100000));
        header.replace(12, 12, "mntrRGB XYZ ");
        header.replace(36, 4, "acsp");
        header.replace(68, 12, be32(0xF6D6) + be32(0x10000) + be32(0xD32D));
        const size_t start = 132 + 12 * tags.size();
        for (const auto& [signature, contents] : tags) {
            table += signature + be32(uint32_t(start + data.size())) + be32(uint32_t(contents.size()));
            data += contents + std::string((4 - contents.size() % 4) % 4, '\0');
        }
        header.replace(0, 4, be32(uint32_t(start + data.size())));
        return header + table + data;
    };
    auto coloured = [&](const std::string& icc) {
        return page("/CS0 cs 1 0 0 sc " + plain + " BT /F1 12 Tf 72 680 Td (by Jane Doe) Tj ET",
                    {stream(flate(icc), "/N 3 /Filter /FlateDecode")}, "", "/ColorSpace << /CS0 [/ICCBased 6 0 R] >>");
    };
    const std::string john_doe = "<004A006F0068006E00200044006F0065>";
    const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                             "1 begincodespacerange <00> <FF> endcodespacerange\n"
                             "1 beginbfrange <20> <7E> <0020> endbfrange\n1 beginbfchar <09> " + john_doe +
                             " endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end";
    struct Case {
        const char* name;
        std::string file, term, error;  // error: a part of the failure's text; empty: success
    } cases[] = {
        {"office document", attached("minutes.odt", odt), "John Doe",
         "leaked in attachment 'minutes.odt' (stream 8 0 R), member 'content.xml'"},
        {"zip", attached("notes.zip", testing::zip_archive({{"notes/a.txt", "Notes on JOHN DOE", 8, 0, true}})),
         "John Doe", "leaked in attachment 'notes.zip' (stream 8 0 R), member 'notes/a.txt'"},
        {"gzip", attached("notes.txt.gz", testing::gzip_data("notes on john doe", "notes.txt")), "John Doe",
         "leaked in attachment 'notes.txt.gz' (stream 8 0 R), gzip member 'notes.txt'"},
        {"zip in a zip", attached("outer.zip", testing::zip_archive({{"inner.zip", odt}, {"readme.txt", "see inside"}})),
         "John Doe", "leaked in attachment 'outer.zip' (stream 8 0 R), member 'inner.zip', member 'content.xml'"},
        {"encrypted member", attached("locked.zip", testing::zip_archive({{"a.txt", "x", 8, 1}})), "John Doe",
         "attachment 'locked.zip' (stream 8 0 R), member 'a.txt' cannot be read, so no secret in it can be ruled out: "
         "it is encrypted"},
        {"hybrid file", page("BT /F1 12 Tf 72 700 Td (Plain words here by John Doe) Tj ET", {stream(odt)}, "", "",
                             "/AdditionalStreams [(Original Document) 6 0 R]"),
         "John Doe", ""},
        {"archive without the term", attached("notes.zip", testing::zip_archive({{"a.txt", "Notes on Jane Roe"}})),
         "Plain", ""},
        {"glyph mapped to the term",
         page("BT /F1 12 Tf 72 700 Td (Plain words here ) Tj <09> Tj ET", {stream(flate(cmap), "/Filter /FlateDecode")},
              "", "", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>"),
         "John Doe", ""},
        {"glyph mapped to the term, font selected by a graphics state",
         page("/GS0 gs BT 72 700 Td (Plain words here ) Tj <09> Tj ET", {stream(flate(cmap), "/Filter /FlateDecode")},
              "", "/ExtGState << /GS0 << /Font [5 0 R 12] >> >>", "",
              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>"),
         "John Doe", "leaked in text mapped by CMap"},
        {"CIDToGIDMap", page(plain + " BT /F1 12 Tf 72 680 Td (by Jane Doe) Tj ET",
                             {cid_font, stream(flate(std::string("\0\x03\0D\0o\0e", 8)), "/Filter /FlateDecode"),
                              type0},
                             "", "", "", "", "/F2 8 0 R"),
         "Doe", ""},
        {"ICC curve", coloured(profile("sRGB display")), "Doe", ""},
        {"ICC description", coloured(profile("Display of John Doe")), "John Doe", "leaked in text of ICC profile 6 0 R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What cannot be opened, no reader reads either: it fails for what it might hold.
        expect_redacted(c.file, c.term, c.error, "words here", c.error.find("cannot be read") == std::string::npos);
    }
}

// The bytes a program prints when given `input` on standard input ("" when it fails).
std::string piped(const testing::TempDir& dir, const std::string& input, const std::string& command) {
    testing::write_file(dir.file("piped.in"), input);
    const auto r = testing::run_command(command + " < '" + dir.file("piped.in") + "' 2>/dev/null");
    return r.status == 0 ? r.out : "";
}

// Attachments read as the programs a user opens them with read them. A term in a PDF file
// without its header (or after bytes that push it past the first kilobyte), in ZIP members
// whose local header and central directory differ, need a version the format does not have or
// carry a control character in their names, in a tar file's gzip member, in zlib data, a PNG
// text chunk, UTF-32 text, HTML character references, the split runs of a word processor's
// paragraph, the base64 or quoted-printable parts of an e-mail or a web archive, fails the
// command, naming where; so does data in a format the audit cannot open (xz, bzip2, zstd, 7z),
// which it cannot rule out. The same files without the term are written, and then no reader
// (pdftotext, mutool, pdfdetach with unzip, zipfile, tarfile, gzip, zlib, Pillow, email, and
// the tools of the formats) finds it.
TEST(CliRedact, AttachmentsAreReadAsTheirProgramsReadThem) {
    for (const char* tool : {"pdftotext", "mutool", "pdfinfo", "pdfdetach", "unzip"})
        if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    if (!testing::have_python_modules("pikepdf, PIL.ImageCms")) GTEST_SKIP() << "pikepdf or Pillow missing";
    testing::TempDir dir;
    auto pdf = [](const std::string& name) {
        const std::string content = "BT /F1 12 Tf 72 700 Td (Report by " + name + ") Tj ET";
        return testing::make_pdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 "
             "R >>",
             stream(testing::to_string(flate_encode(testing::to_bytes(content))), "/Filter /FlateDecode"),
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    };
    auto docx = [](const std::string& name) {
        return testing::zip_archive(
            {{"[Content_Types].xml", "<Types/>"},
             {"word/document.xml", "<w:document><w:body><w:p><w:r><w:t>Report by " + name.substr(0, 4) +
                                       "</w:t></w:r>\n<w:r><w:t xml:space=\"preserve\">" + name.substr(4, 2) +
                                       "</w:t></w:r><w:r><w:t>" + name.substr(6) +
                                       "</w:t></w:r></w:p></w:body></w:document>"}});
    };
    const std::string at = "leaked in attachment 'a.bin' (stream 7 0 R), ";
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> make;  // the attachment, holding the name given
        std::string error;  // for the term "John Doe"
    } cases[] = {
        {"PDF without its header", [&](const std::string& n) { const std::string p = pdf(n); return p.substr(p.find('\n') + 1); },
         "a.bin' (stream 7 0 R), read as a PDF file, decompressed stream 4 0 R"},
        {"PDF after 1500 bytes", [&](const std::string& n) { return std::string(1500, ' ') + "\n" + pdf(n); },
         "a.bin' (stream 7 0 R), read as a PDF file, decompressed stream 4 0 R"},
        {"ZIP member deflated as its local header says, stored as its directory says",
         [](const std::string& n) { return testing::zip_archive({{"a.txt", "Notes on " + n, 8, 0, false, false, 0}}); },
         at + "member 'a.txt' (deflated, as its local header says)"},
        {"ZIP member stored as its local header says, deflated as its directory says",
         [](const std::string& n) { return testing::zip_archive({{"a.txt", "Notes on " + n, 0, 0, false, false, 8}}); },
         at + "member 'a.txt' (stored, as its local header says)"},
        {"ZIP member of another method in its local header",
         [](const std::string& n) {
             return testing::zip_archive(
                 {{"a.txt", testing::deflated("Notes on " + n), 77, 0, false, false, 8, 20, "Notes on " + n}});
         },
         at + "member 'a.txt' (deflated, as the central directory says)"},
        {"ZIP member needing an unknown version",
         [](const std::string& n) {
             return testing::zip_archive({{"a.txt", "Notes on " + n, 8, 0, false, false, std::nullopt, 99}});
         },
         at + "member 'a.txt'"},
        {"ZIP member named with a control character",
         [](const std::string& n) { return testing::zip_archive({{"a\x01.txt", "Notes on " + n}}); },
         at + "member 'a\\x01.txt'"},
        {"tar file holding a gzip member",
         [](const std::string& n) { return testing::tar_archive({{"notes.txt.gz", testing::gzip_data("Notes on " + n)}}); },
         at + "tar member 'notes.txt.gz', gzip data"},
        {"zlib data", [](const std::string& n) { return testing::zlib_data("Notes on " + n); }, at + "zlib data"},
        {"PNG zTXt chunk",
         [](const std::string& n) {
             return testing::png_image({{"zTXt", std::string("Author\0\0", 8) + testing::zlib_data(n)}});
         },
         at + "PNG text 'Author'"},
        {"PNG iTXt chunk",
         [](const std::string& n) {
             return testing::png_image({{"iTXt", std::string("Author\0\x01\0en\0\0", 13) + testing::zlib_data(n)}});
         },
         at + "PNG text 'Author'"},
        {"UTF-32 text",
         [](const std::string& n) {
             std::string out("\xFF\xFE\0\0", 4);
             for (char c : "Notes on " + n) out += std::string{c, '\0', '\0', '\0'};
             return out;
         },
         "leaked in attachment 'a.bin' (stream 7 0 R), read as UTF-32"},
        {"HTML character reference", [](const std::string& n) { return "<html><p>&#74;" + n.substr(1) + "</p></html>"; },
         "leaked in attachment 'a.bin' (stream 7 0 R), read as markup"},
        {"DOCX runs splitting the term", docx, at + "member 'word/document.xml', read as markup"},
        {"e-mail with a base64 body",
         [](const std::string& n) {
             return "From: a@example.org\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n" + testing::base64_lines("Dear " + n + ", the notes.\r\n");
         },
         at + "MIME message"},
        {"web archive with a quoted-printable part",
         [](const std::string& n) {
             return "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b1\"\r\n\r\n--b1\r\n"
                    "Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n<p>Report by " +
                    n.substr(0, 3) + "=\r\n=6E" + n.substr(4) + "</p>\r\n--b1--\r\n";
         },
         at + "MIME part 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_redacted(attached("a.bin", c.make("John Doe")), "John Doe", c.error, "Public words");
        expect_redacted(attached("a.bin", c.make("Jane Roe")), "John Doe", "", "Public words", false);
    }
    // Formats the audit cannot open fail whatever they hold, made and read by their own tools.
    struct Unopened {
        const char* command;
        std::string format;
    } unopened[] = {{"xz -c", "xz data"}, {"bzip2 -c", "bzip2 data"}, {"zstd -q -c", "zstd data"}};
    for (const Unopened& u : unopened) {
        SCOPED_TRACE(u.command);
        const std::string data = piped(dir, "Notes on John Doe", u.command);
        if (data.empty()) continue;
        expect_redacted(attached("a.bin", data), "John Doe",
                        "attachment 'a.bin' (stream 7 0 R), " + u.format + " cannot be read", "Public words");
    }
}

// An RTF attachment reads as a word processor shows it (as LibreOffice Writer shows these), and the
// text of any attachment without its format characters, as browsers show it: a term written with
// a hex escape, a Unicode escape and its fallback, split by a group, accented in the document's
// code page (also after a group that set another), Cyrillic in a font's, split by \upr's
// alternatives or by a SYMBOL field's character, in an object's data, or with a soft hyphen or
// zero-width space inside it, fails the command, naming the attachment; the same files without
// the term are written. Text in a code page the audit has no table for fails whatever it holds.
TEST(CliRedact, RtfAndFormatCharactersInAttachments) {
    for (const char* tool : {"pdftotext", "mutool", "pdfinfo", "pdfdetach"})
        if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    if (!testing::have_python_modules("pikepdf, PIL.ImageCms")) GTEST_SKIP() << "pikepdf or Pillow missing";
    // A word written in RTF: ASCII as it is, Latin-1 letters as hex escapes of Windows-1252,
    // Cyrillic ones as hex escapes of Windows-1251.
    auto escaped = [](const std::string& word) {
        std::string out;
        for (size_t i = 0; i < word.size();) {
            const auto lead = uint8_t(word[i]);
            if (lead < 0x80) {
                out += word[i++];
                continue;
            }
            const uint32_t c = uint32_t(lead & 0x1F) << 6 | (uint8_t(word[i + 1]) & 0x3F);
            i += 2;
            const uint32_t byte = c >= 0x410 && c <= 0x44F ? c - 0x350 : c;
            static constexpr char digits[] = "0123456789abcdef";
            out += std::string("\\'") + digits[byte >> 4] + digits[byte & 15];
        }
        return out;
    };
    auto rtf = [](const std::string& body, const std::string& code_page = "1252") {
        return "{\\rtf1\\ansi\\ansicpg" + code_page +
               "\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\froman\\fcharset204 Times New Roman Cyr;}"
               "{\\f2\\fnil\\fcharset130 Batang;}}\n{\\info{\\title Notes}}\n\\pard\\plain\\f0\\fs20 Notes on " +
               body + " today.\\par\n}";
    };
    const std::string vornhelm = "Vornhelm", mueller = "M\xC3\xBCller",
                      cyrillic = "\xD0\x92\xD0\xBE\xD1\x80\xD0\xBD\xD1\x85\xD0\xB5\xD0\xBB\xD1\x8C\xD0\xBC";
    const std::string at = "leaked in attachment 'a.rtf' (stream 7 0 R)";
    const std::string shown = at + ", read as RTF (as a word processor shows it)";
    struct Case {
        const char* what;
        std::string name;
        std::function<std::string(const std::string&)> make;  // the attachment, holding the word given
        std::string term, error;
        bool clean_written = true;  // the file holding another word is written
    } cases[] = {
        {"RTF hex escape", "a.rtf",
         [&](const std::string& w) {
             char escape[8];
             std::snprintf(escape, sizeof escape, "\\'%02x", unsigned(uint8_t(w[4])));
             return rtf(w.substr(0, 4) + escape + w.substr(5));
         },
         vornhelm, shown},
        {"RTF Unicode escape and its fallback", "a.rtf",
         [&](const std::string& w) { return rtf("\\u" + std::to_string(int(w[0])) + "?" + w.substr(1)); }, vornhelm, shown},
        {"RTF group splitting the word", "a.rtf",
         [&](const std::string& w) { return rtf(w.substr(0, 4) + "{\\b " + w.substr(4) + "}"); }, vornhelm, shown},
        {"RTF accented letter in the document's code page", "a.rtf", [&](const std::string& w) { return rtf(escaped(w)); },
         mueller, shown},
        {"RTF Cyrillic in a font of the Russian character set", "a.rtf",
         [&](const std::string& w) { return rtf("{\\f1 " + escaped(w) + "}"); }, cyrillic, shown},
        {"RTF Cyrillic in a document of the Cyrillic code page", "a.rtf",
         [&](const std::string& w) { return rtf("{\\f3 " + escaped(w) + "}", "1251"); }, cyrillic, shown},
        {"RTF object data", "a.rtf",
         [&](const std::string& w) {
             std::string hex;
             for (char c : std::string("\x01\x05\0\0\x02\0\0\0Package\0", 16) + w)
                 hex += std::string{"0123456789abcdef"[uint8_t(c) >> 4], "0123456789abcdef"[uint8_t(c) & 15]};
             return rtf("{\\object\\objemb{\\*\\objclass Package}{\\*\\objdata " + hex + "}}");
         },
         vornhelm, at + ", RTF \\objdata data"},
        {"RTF code page ended with its group", "a.rtf",
         [&](const std::string& w) { return rtf("{\\ansicpg1251 x}" + escaped(w)); }, mueller, shown},
        {"RTF alternatives of \\upr", "a.rtf",
         [&](const std::string& w) {
             return rtf(w.substr(0, 3) + "{\\upr{" + w.substr(3, 3) + "}{\\*\\ud{" + w.substr(3, 3) + "}}}" + w.substr(6));
         },
         vornhelm, shown},
        {"RTF SYMBOL field", "a.rtf",
         [&](const std::string& w) {
             return rtf(w.substr(0, 1) + "{\\field{\\*\\fldinst SYMBOL " + std::to_string(int(w[1])) + "}{\\fldrslt}}" +
                        w.substr(2));
         },
         vornhelm, shown},
        {"RTF text in a code page without a table", "a.rtf",
         [&](const std::string& w) { return rtf("{\\f2 \\'b0\\'a1} \\u" + std::to_string(int(w[0])) + "?" + w.substr(1)); },
         vornhelm, "attachment 'a.rtf' (stream 7 0 R), read as RTF cannot be read", false},
        {"HTML soft hyphen reference", "a.html",
         [](const std::string& w) { return "<html><p>Notes on " + w.substr(0, 4) + "&shy;" + w.substr(4) + "</p></html>"; },
         vornhelm, "leaked in attachment 'a.html' (stream 7 0 R), read as markup"},
        {"HTML soft hyphen in UTF-8", "a.html",
         [](const std::string& w) { return "<html><p>Notes on " + w.substr(0, 4) + "\xC2\xAD" + w.substr(4) + "</p></html>"; },
         vornhelm, "leaked in attachment 'a.html' (stream 7 0 R)"},
        {"HTML soft hyphen in Windows-1252", "a.html",
         [](const std::string& w) { return "<html><p>Caf\xE9 notes on " + w.substr(0, 4) + "\xAD" + w.substr(4) + "</p></html>"; },
         vornhelm, "leaked in attachment 'a.html' (stream 7 0 R)"},
        {"XML zero-width space reference", "a.xml",
         [](const std::string& w) { return "<?xml version=\"1.0\"?><note>" + w.substr(0, 4) + "&#8203;" + w.substr(4) + "</note>"; },
         vornhelm, "leaked in attachment 'a.xml' (stream 7 0 R), read as markup"},
        {"plain text with a soft hyphen", "a.txt",
         [](const std::string& w) { return "Notes on " + w.substr(0, 4) + "\xC2\xAD" + w.substr(4) + ".\n"; }, vornhelm,
         "leaked in attachment 'a.txt' (stream 7 0 R)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No reader of the tests reads RTF: what a word processor shows there was read by hand.
        const bool rtf_file = c.name.ends_with(".rtf");
        expect_redacted(attached(c.name, c.make(c.term)), c.term, c.error, "Public words", !rtf_file);
        expect_redacted(attached(c.name, c.make("Oberwald")), c.term, c.clean_written ? "" : c.error, "Public words",
                        false);
    }
}

// A compound file whose stream holds a term across two of its sectors, stored out of order as an
// edited .doc stores them (olefile reads the term from the stream, no reader from the file's bytes
// in order), in the mini stream too, attached or as the native data of an RTF object: the command
// fails, naming the stream; the same files without the term are written.
TEST(CliRedact, CompoundFilesInAttachments) {
    for (const char* tool : {"pdftotext", "mutool", "pdfinfo", "pdfdetach"})
        if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    if (!testing::have_python_modules("pikepdf, PIL.ImageCms")) GTEST_SKIP() << "pikepdf or Pillow missing";
    if (!testing::have_python_modules_or_skip("olefile")) GTEST_SKIP() << "olefile missing";
    auto document = [](const std::string& term, size_t size, size_t at) {
        std::string stream(size, 'x');
        return testing::compound_file({{"\x05SummaryInformation", "Notes"}, {"WordDocument", stream.replace(at, term.size(), term)}});
    };
    auto in_rtf = [](const std::string& file) {
        std::string hex;
        for (const char b : testing::ole_object("Word.Document.8", file))
            hex += std::string{"0123456789abcdef"[uint8_t(b) >> 4], "0123456789abcdef"[uint8_t(b) & 15]};
        return "{\\rtf1\\ansi Notes {\\object\\objemb{\\*\\objclass Word.Document.8}{\\*\\objdata " + hex + "}}\\par}";
    };
    const std::string at = "leaked in attachment 'a.bin' (stream 7 0 R), ";
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> make;  // the attachment, holding the word given
        std::string error;
    } cases[] = {
        {"stream of sectors", [&](const std::string& w) { return document(w, 5000, 508); },
         at + "compound file stream 'WordDocument'"},
        {"stream of mini sectors", [&](const std::string& w) { return document(w, 300, 60); },
         at + "compound file stream 'WordDocument'"},
        {"RTF object", [&](const std::string& w) { return in_rtf(document(w, 5000, 508)); },
         at + "RTF \\objdata data, OLE object 'Word.Document.8', compound file stream 'WordDocument'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = c.make("Halvorsen");
        EXPECT_EQ(file.find("Halvorsen"), std::string::npos);
        expect_redacted(attached("a.bin", file), "Halvorsen", c.error, "Public words");
        expect_redacted(attached("a.bin", c.make("Oberwald")), "Halvorsen", "", "Public words", false);
    }
}

// A term with a format character inside it, which readers show inside the word and which shows
// nothing (pdftotext and mutool read "Marlow\u00ADvane"): on the page, where a ToUnicode map gives
// a code inside the word such a character, in a simple font (the code as wide as a third of an
// em, or of no width) and in a Type 0 font, the command succeeds and neither reader reads the term
// after, the rest of the page kept; in a note's text and an outline title the term is cut, and a
// field's value and an attachment's name holding it fail the command, naming the string. The
// same files without the term are written.
TEST(CliRedact, FormatCharactersInsideATermGoOrFail) {
    for (const char* tool : {"pdftotext", "mutool", "pdfinfo", "pdfdetach"})
        if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    if (!testing::have_python_modules("unicodedata, pikepdf, PIL.ImageCms")) GTEST_SKIP() << "pikepdf or Pillow missing";
    const std::string term = "Marlowvane";
    const std::vector<std::string> characters = {
        "\xC2\xAD",      // soft hyphen
        "\xE2\x80\x8B",  // zero-width space
        "\xE2\x80\x8C",  // zero-width non-joiner
        "\xE2\x80\x8D",  // zero-width joiner
        "\xE2\x81\xA0",  // word joiner
        "\xEF\xBB\xBF",  // zero-width no-break space (byte order mark)
        "\xE2\x80\x8E",  // left-to-right mark
        "\xE1\xA0\x8E",  // Mongolian vowel separator
    };
    struct Drawn {
        std::string character;
        bool type0;
        int width;
    };
    std::vector<Drawn> drawn;
    for (const std::string& c : characters) {
        drawn.push_back({c, false, 200});
        drawn.push_back({c, true, 600});
    }
    drawn.push_back({characters[0], false, 0});
    for (const Drawn& d : drawn) {
        SCOPED_TRACE(testing::unicode_hex(d.character) + (d.type0 ? " in a Type 0 font" : " in a simple font") +
                     ", " + std::to_string(d.width) + " wide");
        testing::TempDir dir;
        testing::write_file(dir.file("in.pdf"), testing::one_code_page("Marlow|vane", d.character, d.type0, d.width));
        ASSERT_TRUE(readers_search(dir, dir.file("in.pdf"), term).starts_with("found"));
        CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " " + term);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string after = readers_search(dir, dir.file("out.pdf"), term);
        EXPECT_TRUE(after.starts_with("none")) << after;
        EXPECT_NE(after.find("here"), std::string::npos) << after;
        EXPECT_NE(after.find("valtemor closed"), std::string::npos) << after;
        // Another word there: nothing goes.
        testing::write_file(dir.file("other.pdf"), testing::one_code_page("Marlow|vine", d.character, d.type0, d.width));
        r = cli(dir, "redact " + dir.file("other.pdf") + " " + dir.file("out.pdf") + " " + term);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(readers_search(dir, dir.file("out.pdf"), "Marlowvine").starts_with("found"));
    }
    // A text string in UTF-16 after its byte order mark, in hexadecimal digits.
    auto hex = [](const std::string& text) {
        std::string out = "<";
        for (char c : encode_text_string_utf16(text))
            out += std::string{"0123456789ABCDEF"[uint8_t(c) >> 4], "0123456789ABCDEF"[uint8_t(c) & 15]};
        return out + ">";
    };
    auto file = [&](const std::vector<std::string>& extra, const std::string& catalog_extra) {
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
            "/Contents 4 0 R /Annots [6 0 R] >>",
            stream("BT /F1 12 Tf 72 700 Td (Public words) Tj ET"),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        };
        objects.insert(objects.end(), extra.begin(), extra.end());
        return testing::make_pdf(objects);
    };
    auto note = [&](const std::string& text) {
        return "<< /Type /Annot /Subtype /Text /Rect [300 100 320 120] /Contents " + hex(text) + " /P 3 0 R >>";
    };
    const std::string plain_note = note("A note");
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> make;  // the file, holding the word given
        std::string error;                                    // empty: the command succeeds
    } cases[] = {
        {"a note's text", [&](const std::string& w) { return file({note("Ask " + w + " today")}, ""); }, ""},
        {"an outline title",
         [&](const std::string& w) {
             return file({plain_note, "<< /Type /Outlines /First 8 0 R /Last 8 0 R /Count 1 >>",
                          "<< /Title " + hex("On " + w) + " /Parent 7 0 R /Dest [3 0 R /Fit] >>"},
                         "/Outlines 7 0 R");
         },
         ""},
        {"a field's value",
         [&](const std::string& w) {
             return file({plain_note, "<< /FT /Tx /T (name) /V " + hex(w) + " >>"}, "/AcroForm << /Fields [7 0 R] >>");
         },
         "leaked in string inside object 7 0 R"},
        {"an attachment's name",
         [&](const std::string& w) {
             return file({plain_note,
                          "<< /Type /Filespec /F (a.txt) /UF " + hex(w + ".txt") + " /EF << /F 8 0 R >> >>",
                          stream("Notes", "/Type /EmbeddedFile")},
                         "/Names << /EmbeddedFiles << /Names [(a.txt) 7 0 R] >> >>");
         },
         "leaked in string inside object 7 0 R"},
    };
    for (const Case& c : cases) {
        for (const std::string& character : {characters[0], characters[1], characters[3]}) {
            SCOPED_TRACE(std::string(c.what) + " " + testing::unicode_hex(character));
            expect_redacted(c.make("Marlow" + character + "vane"), term, c.error, "Public words");
            expect_redacted(c.make("Marlow" + character + "vine"), term, "", "Public words", false);
        }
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
            if (testing::have_tool_or_skip("pdftotext")) {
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
