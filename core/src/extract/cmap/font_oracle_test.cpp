// Fonts as real files write them, read beside the peers: the text of each small page is the
// text pdftotext (or mutool, where poppler lacks the tables) reads from it.
#include <gtest/gtest.h>

#include <sstream>

#include "ostrivel/extract.hpp"
#include "ostrivel/fonts.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

const auto& stream = testing::stream_object;

// A one-page file with its content and its fonts F1... as objects 5 on, then `more`.
std::string page_file(const std::string& content, const std::vector<std::string>& fonts,
                      const std::vector<std::string>& more = {}, const std::string& media_box = "[0 0 612 792]") {
    return testing::make_page_with_fonts("/MediaBox " + media_box, content, fonts, more);
}

PageText our_page(const std::string& file) {
    auto document = open_document(as_bytes(file));
    EXPECT_TRUE(document.ok());
    if (!document.ok()) return {};
    auto page = extract_page_text(*document, 0);
    EXPECT_TRUE(page.ok()) << (page.ok() ? "" : format_error(page.error()));
    return page.ok() ? std::move(*page) : PageText{};
}

// Words separated by white-space, joined by single spaces.
std::string words(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    for (std::string w; in >> w;) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The page's text as a peer reads it (words joined by single spaces); a failing run fails the test.
std::string peer_text(const std::string& file, const std::string& tool) {
    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"), file);
    const std::string in = "'" + dir.file("in.pdf") + "'";
    const auto run = testing::run_command(tool == "mutool" ? "mutool draw -q -F txt " + in + " 2>/dev/null"
                                                           : "pdftotext -q -enc UTF-8 " + in + " -");
    EXPECT_EQ(run.status, 0) << tool;
    return words(run.out);
}

// A CMap stream's body around its sections.
const auto& cmap_body = testing::cmap_program;

// The bfchar entry giving code `code` (one byte) the text of character `c`.
std::string bfchar_entry(char code, char c) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "<%02X> <%04X> ", uint8_t(code), uint8_t(c));
    return entry;
}

using testing::two_byte_hex;

// The Helvetica widths of the codes 32 to 126, the one of code `indirect` written as a
// reference to object `object` (which holds it).
std::string helvetica_width_list(int indirect = -1, int object = 0) {
    std::string list = "[";
    for (int c = 32; c <= 126; ++c)
        list += (c == indirect ? std::to_string(object) + " 0 R"
                               : std::to_string(int(helvetica_char_width(char32_t(c))))) + " ";
    return list + "]";
}

// The objects of a Type 0 font without a program, the font first, as objects `first` on: the
// font with the given /Encoding, its descendant with the given /W, its descriptor, and a
// ToUnicode map of the codes 32 to 126 (of `code_bytes` bytes) to the ASCII characters.
std::vector<std::string> type0_font(int first, const std::string& encoding, const std::string& w,
                                    int code_bytes = 2) {
    auto at = [&](int k) { return std::to_string(first + k) + " 0 R"; };
    const std::string to_unicode =
        code_bytes == 2 ? "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                          "1 beginbfrange <0020> <007E> <0020> endbfrange"
                        : "1 begincodespacerange <00> <FF> endcodespacerange\n"
                          "1 beginbfrange <20> <7E> <0020> endbfrange";
    return {
        "<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding " + encoding + " /DescendantFonts [" + at(1) +
            "] /ToUnicode " + at(3) + " >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /FontDescriptor " + at(2) + " /DW 1000 /W " + w + " >>",
        "<< /Type /FontDescriptor /FontName /Arial /Flags 32 /FontBBox [-665 -325 2000 1006] /ItalicAngle 0 "
        "/Ascent 905 /Descent -212 /CapHeight 716 /StemV 80 >>",
        stream("", cmap_body(to_unicode)),
    };
}

// A ToUnicode map with a bad token or entry reads every other entry: "Ifmmp xpsme" shown with a
// map of each letter to the one before it reads "Hello world", as the peers read it.
TEST(FontsAsPeersRead, ToUnicodeWithBadTokens) {
    if (!testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    std::string head, tail;
    for (char c : std::string("Hel")) head += bfchar_entry(char(c + 1), c);
    for (char c : std::string("owrd")) tail += bfchar_entry(char(c + 1), c);
    tail += bfchar_entry(' ', ' ');
    const std::string entries = head + tail;
    struct Case {
        const char* name;
        std::string sections;
    } cases[] = {
        {"stray '>' before the section", "> 8 beginbfchar " + entries + "endbfchar"},
        {"bad digit in a source", "9 beginbfchar " + head + "<0G> <0041> " + tail + "endbfchar"},
        {"bad digit in a destination", "9 beginbfchar " + head + "<41> <00G1> " + tail + "endbfchar"},
    };
    for (const Case& c : cases) {
        const std::string file = page_file(
            "BT /F1 12 Tf 72 700 Td (Ifmmp xpsme) Tj ET",
            {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>"},
            {stream("", cmap_body("1 begincodespacerange <00> <FF> endcodespacerange\n" + c.sections))});
        EXPECT_EQ(our_page(file).text, "Hello world") << c.name;
        EXPECT_EQ(peer_text(file, "pdftotext"), "Hello world") << c.name;
    }
}

// A TrueType font that names /Identity-H and whose ToUnicode map declares two-byte codes but maps
// one-byte ones still shows one byte per code.
TEST(FontsAsPeersRead, SimpleFontNamingATwoByteCMap) {
    if (!testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    std::string entries;
    const std::string word = "Journal";
    for (size_t i = 0; i < word.size(); ++i) entries += bfchar_entry(char(i + 1), word[i]);
    const std::string file = page_file(
        "BT /F1 12 Tf 72 700 Td (\x01\x02\x03\x04\x05\x06\x07) Tj ET",
        {"<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding /Identity-H /FirstChar 1 /LastChar 7 "
         "/Widths [500 556 556 333 556 556 222] /ToUnicode 6 0 R >>"},
        {stream("", cmap_body("1 begincodespacerange <0000> <FFFF> endcodespacerange\n7 beginbfchar " + entries +
                              "endbfchar"))});
    EXPECT_EQ(our_page(file).text, "Journal");
    EXPECT_EQ(peer_text(file, "pdftotext"), "Journal");
}

// An embedded encoding CMap, using another, takes one-byte codes to the CIDs /W gives widths:
// at an em per code the title would run off the narrow page and be cut.
TEST(FontsAsPeersRead, WidthsByCidThroughAnEmbeddedCmap) {
    if (!testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    const std::string text = "Cina, il Grande";
    // The base CMap takes the printable ASCII codes to CIDs 1001 on; the font's own CMap takes
    // the letters of "Grande" to CIDs 2001 on and uses the base for the rest.
    std::string own_entries;
    const std::string letters = "Grande";
    for (size_t k = 0; k < letters.size(); ++k)
        own_entries += "<" + two_byte_hex(letters.substr(k, 1)).substr(3, 2) + "> " + std::to_string(2001 + k) + " ";
    std::string own_widths;
    for (char c : letters) own_widths += std::to_string(int(helvetica_char_width(char32_t(c)))) + " ";
    std::vector<std::string> objects =
        type0_font(5, "9 0 R", "[1001 " + helvetica_width_list() + " 2001 [" + own_widths + "]]", 1);
    objects.push_back(stream("/Type /CMap /CMapName /Own /UseCMap 10 0 R",
                             cmap_body("6 begincidchar " + own_entries + "endcidchar")));
    objects.push_back(stream("/Type /CMap /CMapName /Base",
                             cmap_body("1 begincodespacerange <00> <FF> endcodespacerange\n"
                                       "1 begincidrange <20> <7E> 1001 endcidrange")));
    const std::string file = page_file("BT /F1 12 Tf 10 20 Td (" + text + ") Tj ET", {objects[0]},
                                       {objects.begin() + 1, objects.end()}, "[0 0 100 50]");
    EXPECT_EQ(our_page(file).text, text);
    EXPECT_EQ(peer_text(file, "pdftotext"), text);
}

// A Type 0 font without ToUnicode whose encoding is a predefined Unicode CMap: its codes are
// the characters, in UTF-16 (a surrogate pair for a character past the BMP) or UCS-2. mutool has
// the CMaps (pdftotext lacks them here); its spaces between letters follow the substituted
// font's glyphs, so the characters are compared without white-space.
TEST(FontsAsPeersRead, PredefinedUnicodeCmaps) {
    if (!testing::have_tool("mutool")) GTEST_SKIP() << "mutool missing";
    auto without_spaces = [](std::string text) {
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
        return text;
    };
    struct Case {
        const char* encoding;
        std::string text;  // UTF-8
        std::string utf16;
    } cases[] = {
        {"UniJIS-UTF16-H", "Hello W\xC3\xB6rld \xE6\x97\xA5\xE6\x9C\xAC \xF0\xA0\xAE\x9F!",
         "00480065006C006C006F0020005700F60072006C00640020" "65E5672C0020" "D842DF9F0021"},
        {"UniJIS-UCS2-H", "Hello W\xC3\xB6rld \xE6\x97\xA5\xE6\x9C\xAC",
         "00480065006C006C006F0020005700F60072006C00640020" "65E5672C"},
    };
    for (const Case& c : cases) {
        const std::string file = page_file(
            "BT /F1 12 Tf 72 700 Td <" + c.utf16 + "> Tj ET",
            {std::string("<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPr6N-Regular /Encoding /") + c.encoding +
             " /DescendantFonts [6 0 R] >>"},
            {"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPr6N-Regular /CIDSystemInfo << /Registry (Adobe) "
             "/Ordering (Japan1) /Supplement 6 >> /FontDescriptor 7 0 R /DW 1000 >>",
             "<< /Type /FontDescriptor /FontName /KozMinPr6N-Regular /Flags 4 /FontBBox [0 -120 1000 880] "
             "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>"});
        EXPECT_EQ(our_page(file).text, c.text) << c.encoding;
        EXPECT_EQ(without_spaces(peer_text(file, "mutool")), without_spaces(c.text)) << c.encoding;
    }
}

// Values written as references inside /W count: a list of widths, and a width inside it. With an
// em for every code, the date would run off the narrow page and be cut.
TEST(FontsAsPeersRead, IndirectWidthsInsideW) {
    if (!testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    const std::string text = "Berlin, den 28.11.2016";
    std::vector<std::string> objects = type0_font(5, "/Identity-H", "[32 9 0 R]");
    objects.push_back(helvetica_width_list('2', 10));
    objects.push_back(std::to_string(int(helvetica_char_width('2'))));
    const std::string file = page_file("BT /F1 12 Tf 10 20 Td " + two_byte_hex(text) + " Tj ET", {objects[0]},
                                       {objects.begin() + 1, objects.end()}, "[0 0 160 50]");
    EXPECT_EQ(our_page(file).text, text);
    EXPECT_EQ(peer_text(file, "pdftotext"), text);
}

// A page printed from a web browser draws each character by itself, in a font whose /W gives
// every CID up to 14,581 an em and /DW 0: every character, however far past the first 4,097
// CIDs, is an em wide, so no space stands between them, as the peers read it.
TEST(FontsAsPeersRead, WidthRangesGiveEveryCodeTheirWidth) {
    const std::string file = testing::web_print_page();
    const std::string text = "\xE7\xA7\x81\xE3\x81\xAF\xE5\x86\xAC\xE3\x81\xAE\xE9\xA4\x8C\xE3\x82\x92\xE9\x9B\x86\xE3\x82\x81"
                             "\xE3\x81\xA6\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99";  // 私は冬の餌を集めています
    EXPECT_EQ(our_page(file).text, text + "\nValtemor closed");
    for (const char* tool : {"pdftotext", "mutool"}) {
        if (!testing::have_tool_or_skip(tool)) continue;
        EXPECT_EQ(peer_text(file, tool), text + " Valtemor closed") << tool;
    }
}

// An embedded CFF program whose own encoding draws "Wexfordian" from the codes of "ABCDEFGHIJ",
// under a font dictionary that names StandardEncoding (or names it as the /BaseEncoding under
// /Differences): mutool reads the named encoding, and so does this reading; pdftotext reads the
// program's, and so does the reading of own encodings. The page says that they differ.
TEST(FontsAsPeersRead, OwnEncodingUnderANamedStandardEncoding) {
    for (const bool differences : {false, true}) {
        SCOPED_TRACE(differences ? "/BaseEncoding under /Differences" : "/Encoding");
        const std::string file = testing::own_encoding_page(differences);
        auto document = open_document(as_bytes(file));
        ASSERT_TRUE(document.ok());
        PageText named = our_page(file);
        EXPECT_EQ(named.text, "ABCDEFGHIJ\nValtemor closed");
        EXPECT_TRUE(named.own_encoding_text);
        auto extraction = start_text_extraction(*document, {.own_encodings = true});
        ASSERT_TRUE(extraction.ok());
        auto own = extract_page_text(*extraction, 0);
        ASSERT_TRUE(own.ok());
        EXPECT_EQ(own->text, "Wexfordian\nValtemor closed");
        EXPECT_FALSE(own->own_encoding_text);
        if (testing::have_tool_or_skip("mutool")) {
            EXPECT_EQ(peer_text(file, "mutool"), "ABCDEFGHIJ Valtemor closed");
        }
        if (testing::have_tool_or_skip("pdftotext")) {
            EXPECT_EQ(peer_text(file, "pdftotext"), "Wexfordian Valtemor closed");
        }
    }
    // Codes the program's encoding gives no glyph of its own read as the named encoding has them,
    // in both readings; a page that shows none of the codes that differ says nothing.
    std::string file = testing::own_encoding_page(false);
    file.replace(file.find("(ABCDEFGHIJ)"), 12, "(KLMNOPQRST)");  // as long: the offsets hold
    PageText other = our_page(file);
    EXPECT_EQ(other.text, "KLMNOPQRST\nValtemor closed");
    EXPECT_FALSE(other.own_encoding_text);
    if (testing::have_tool_or_skip("pdftotext")) {
        EXPECT_EQ(peer_text(file, "pdftotext"), "KLMNOPQRST Valtemor closed");
    }
}

}  // namespace
}  // namespace ostrivel
