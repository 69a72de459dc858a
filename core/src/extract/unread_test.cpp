// What a page's text leaves out or can only guess, noted for readers that must have read
// everything; text found through the resources of the content drawing a form; text along a
// baseline at any angle; and Type 0 codes read as pdftotext reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "ostrivel/extract.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

const auto& stream = testing::stream_object;

std::string form(const std::string& content, const std::string& entries = "") {
    return stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + entries, content);
}

const auto& coded = testing::coded_hex;

// A page drawing `content` with font F1 (objects 5 to 7, testing::coded_type0_font) and `resources`
// besides; further objects from 8 on.
std::string coded_page(const std::string& content, const std::string& resources = "",
                       const std::vector<std::string>& extra = {}) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> " + resources +
            " >> /Contents 4 0 R >>",
        stream("", content),
    };
    for (const std::string& font : testing::coded_type0_font(5)) objects.push_back(font);
    objects.insert(objects.end(), extra.begin(), extra.end());
    return testing::make_pdf(objects);
}

PageText text_of(const std::string& file, const TextExtractionOptions& options = {}) {
    auto document = open_document(as_bytes(file));
    EXPECT_TRUE(document.ok());
    auto extraction = start_text_extraction(*document, options);
    EXPECT_TRUE(extraction.ok());
    auto page = extract_page_text(*extraction, 0);
    EXPECT_TRUE(page.ok()) << (page.ok() ? "" : format_error(page.error()));
    return page.ok() ? *page : PageText{};
}

// A chain of `depth` forms (objects 8 on), each drawing the next; the last shows the text.
std::vector<std::string> form_chain(int depth, const std::string& shown) {
    std::vector<std::string> forms;
    for (int d = 1; d <= depth; ++d) {
        const int number = 8 + d - 1;
        if (d < depth)
            forms.push_back(form("/X Do", "/Resources << /XObject << /X " + std::to_string(number + 1) + " 0 R >> >>"));
        else
            forms.push_back(form(shown, "/Resources << /Font << /F1 5 0 R >> >>"));
    }
    return forms;
}

TEST(PageTextUnread, FormsPastTheDepthBoundAreNoted) {
    const std::string shown = "BT /F1 12 Tf 72 650 Td " + coded("Deep text") + " Tj ET";
    PageText within = text_of(coded_page("/X Do", "/XObject << /X 8 0 R >>", form_chain(int(kMaxFormDepth), shown)));
    EXPECT_EQ(within.text, "Deep text");
    EXPECT_EQ(within.unread, "");
    // Plain text extraction goes on without the form; the note names it and the bound.
    PageText past = text_of(coded_page("/X Do", "/XObject << /X 8 0 R >>", form_chain(int(kMaxFormDepth) + 1, shown)));
    EXPECT_EQ(past.text, "");
    EXPECT_EQ(past.unread, "form XObject " + std::to_string(8 + kMaxFormDepth) +
                               " 0 R, nested more than 16 forms deep (the form nesting bound)");
    // A form drawing itself draws nothing there, as viewers draw it: its text is read once.
    PageText self = text_of(coded_page("/X Do", "/XObject << /X 8 0 R >>",
                                       {form("BT /F1 12 Tf 72 650 Td " + coded("a") + " Tj ET /X Do",
                                             "/Resources << /Font << /F1 5 0 R >> /XObject << /X 8 0 R >> >>")}));
    EXPECT_EQ(self.glyphs.size(), 1u);
    EXPECT_EQ(self.unread, "");
}

// A form whose data cannot be decoded is noted; damaged Flate data are read as far as viewers
// read them.
TEST(PageTextUnread, FormsThatCannotBeDecodedAreNoted) {
    std::string filler;
    for (int i = 0; i < 40; ++i) filler += "\n0 0 1 rg " + std::to_string(i * 7919 % 1000) + " 1 5 5 re f";
    const std::string data = testing::to_string(
        flate_encode(testing::to_bytes("BT /F1 12 Tf 72 650 Td " + coded("Damaged") + " Tj ET" + filler)));
    PageText damaged = text_of(coded_page("/X Do", "/XObject << /X 8 0 R >>",
                                          {form(data.substr(0, data.size() / 2), "/Filter /FlateDecode")}));
    EXPECT_EQ(damaged.text, "Damaged");
    EXPECT_EQ(damaged.unread, "");
    PageText unknown = text_of(coded_page("/X Do BT /F1 12 Tf 72 700 Td " + coded("Page") + " Tj ET",
                                          "/XObject << /X 8 0 R >>", {form("x", "/Filter /NoSuchDecode")}));
    EXPECT_EQ(unknown.text, "Page");
    EXPECT_EQ(unknown.unread,
              "form XObject 8 0 R, whose data cannot be decoded: Unsupported stream filter /NoSuchDecode");
}

// A form whose own resources lack a font or an XObject it uses takes it from the resources of
// the content drawing it, as pdftotext reads it.
TEST(PageTextUnread, FormsTakeWhatTheirResourcesLackFromTheContentDrawingThem) {
    const std::string shown = "BT /F1 12 Tf 72 650 Td " + coded("Form text") + " Tj ET";
    struct Case {
        const char* name;
        std::string file, text;
    } cases[] = {
        {"no font", coded_page("/X Do", "/XObject << /X 8 0 R >>", {form(shown, "/Resources << /ProcSet [/PDF] >>")}),
         "Form text"},
        {"another font",
         coded_page("/X Do", "/XObject << /X 8 0 R >>",
                    {form(shown, "/Resources << /Font << /F2 9 0 R >> >>"),
                     "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}),
         "Form text"},
        {"no XObject",
         coded_page("/X Do", "/XObject << /X 8 0 R /Y 9 0 R >>",
                    {form("/Y Do", "/Resources << /ProcSet [/PDF] >>"), form(shown)}),
         "Form text"},
        {"two levels down",
         coded_page("/X Do", "/XObject << /X 8 0 R >>",
                    {form("/Y Do", "/Resources << /XObject << /Y 9 0 R >> >>"),
                     form(shown, "/Resources << /ProcSet [/PDF] >>")}),
         "Form text"},
    };
    testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(c.file).text, c.text);
        if (!testing::have_tool("pdftotext")) continue;
        testing::write_file(dir.file("in.pdf"), c.file);
        std::string peer = testing::tool_output("pdftotext -enc UTF-8 '" + dir.file("in.pdf") + "' -");
        std::erase_if(peer, [](char ch) { return ch == '\n' || ch == '\f'; });
        EXPECT_EQ(peer, c.text);
    }
    if (!testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
}

// Text in a Type 0 font whose CIDs belong to a registered character collection is noted where
// the font gives a code no ToUnicode entry: readers read such codes through the collection's
// tables, which this reading does not have.
TEST(PageTextUnread, CharacterCollectionsWithoutToUnicodeAreNoted) {
    auto file = [](const std::string& registry, const std::string& ordering, const std::string& encoding,
                   const std::string& to_unicode, const std::string& string) {
        const std::string cid_font =
            "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPr6N-Regular "
            "/CIDSystemInfo << /Registry (" +
            registry + ") /Ordering (" + ordering + ") /Supplement 6 >> /DW 500 >>";
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
            "/Contents 4 0 R >>",
            stream("", "BT /F1 12 Tf 72 700 Td " + string + " Tj ET"),
            "<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPr6N-Regular /Encoding /" + encoding +
                " /DescendantFonts [6 0 R]" + (to_unicode.empty() ? "" : " /ToUnicode 7 0 R") + " >>",
            cid_font,
        };
        if (!to_unicode.empty())
            objects.push_back(stream(
                "", testing::cmap_program("1 begincodespacerange <0000> <FFFF> endcodespacerange\n" + to_unicode)));
        return testing::make_pdf(objects);
    };
    // "Unicode" as CIDs of the collections' ASCII block (a character's value less 31).
    const std::string cids = "<0036004F004A0044005000450046>";
    const std::string note = "text shown in font /F1 (KozMinPr6N-Regular) as CIDs of the character collection Adobe-";
    const std::string rest = " without ToUnicode entries, which readers read through the collection's tables";
    struct Case {
        std::string file, unread;
    } cases[] = {
        {file("Adobe", "Japan1", "Identity-H", "", cids), note + "Japan1" + rest},
        {file("Adobe", "GB1", "Identity-H", "", cids), note + "GB1" + rest},
        {file("Adobe", "CNS1", "Identity-V", "", cids), note + "CNS1" + rest},
        {file("Adobe", "Korea1", "Identity-H", "", cids), note + "Korea1" + rest},
        // Codes of a predefined CJK CMap select CIDs of the collection too.
        {file("Adobe", "Japan1", "90ms-RKSJ-H", "", "(Unicode)"), note + "Japan1" + rest},
        // A code the ToUnicode map leaves out.
        {file("Adobe", "Japan1", "Identity-H", "1 beginbfrange <0036> <0045> <0055> endbfrange", cids),
         note + "Japan1" + rest},
        // Read whole: every code has a ToUnicode entry; the codes of a Unicode CMap are characters;
        // an unregistered collection has no tables of its own.
        {file("Adobe", "Japan1", "Identity-H", "1 beginbfrange <0036> <0050> <0055> endbfrange", cids), ""},
        {file("Adobe", "Japan1", "UniJIS-UCS2-H", "", "<0055006E00690063006F00640065>"), ""},
        {file("Adobe", "Identity", "Identity-H", "", cids), ""},
        {file("Other", "Japan1", "Identity-H", "", cids), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(c.file).unread, c.unread);
}

// A font whose CMap holds more than the bounds keep reads some codes as a guess.
TEST(PageTextUnread, CMapsPastTheirBoundsAreNoted) {
    // Each of 65,536 codes of a range with a two-byte destination costs 18: four such ranges spend
    // the budget (2^22) before the range that maps the letters.
    const std::string map =
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n5 beginbfrange\n"
        "<0000> <FFFF> <0041>\n<0000> <FFFF> <0041>\n<0000> <FFFF> <0041>\n<0000> <FFFF> <0041>\n"
        "<0120> <017E> <0020>\nendbfrange";
    ToUnicodeMap parsed = parse_tounicode_cmap(testing::to_bytes(testing::cmap_program(map)));
    EXPECT_TRUE(parsed.bounded);
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R "
        ">>",
        stream("", "BT /F1 12 Tf 72 700 Td " + coded("Term") + " Tj ET"),
        "<< /Type /Font /Subtype /Type0 /BaseFont /Coded /Encoding /Identity-H /DescendantFonts [6 0 R] "
        "/ToUnicode 7 0 R >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Coded /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> >>",
        stream("", testing::cmap_program(map)),
    };
    EXPECT_EQ(text_of(testing::make_pdf(objects)).unread,
              "text shown in font /F1 (Coded), whose CMaps hold more entries than are read");
    EXPECT_FALSE(
        parse_tounicode_cmap(testing::to_bytes(testing::cmap_program("1 beginbfrange <0120> <017E> <0020> endbfrange")))
            .bounded);
}

// Past a bound, what the bound leaves out is unread, and the page names the bound it passed (text
// extraction fails there rather than show the page cut); what is unread for another reason (data
// no reader decodes, tables not at hand) passes no bound.
TEST(PageTextUnread, BoundsPassedAreNamed) {
    auto flate = [](const std::string& data) { return testing::to_string(flate_encode(testing::to_bytes(data))); };
    // Data that expand past the decoding bounds: twice compressed, each pass by a thousand.
    auto bomb = [&](const std::string& data) {
        return stream("/Filter [/FlateDecode /FlateDecode]", flate(flate(data + std::string(size_t(2) << 20, ' '))));
    };
    const std::string shown = "BT /F1 12 Tf 72 650 Td " + coded("Term") + " Tj ET";
    // A Type 0 font (object 5) of the given CID font entries and ToUnicode map (object 7).
    auto type0_page = [&](const std::string& cid_entries, const std::string& to_unicode,
                          const std::vector<std::string>& more = {}) {
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
            "/Contents 4 0 R >>",
            stream("", shown),
            "<< /Type /Font /Subtype /Type0 /BaseFont /Coded /Encoding /Identity-H /DescendantFonts [6 0 R] "
            "/ToUnicode 7 0 R >>",
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Coded /CIDSystemInfo << /Registry (Adobe) /Ordering "
            "(Identity) /Supplement 0 >> " + cid_entries + " >>",
            to_unicode,
        };
        objects.insert(objects.end(), more.begin(), more.end());
        return testing::make_pdf(objects);
    };
    const std::string letters = testing::cmap_program(
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n1 beginbfrange <0120> <017E> <0020> endbfrange");
    std::string list = "[", lists = "[";
    for (int i = 0; i < 20000; ++i) list += "500 ";
    for (int i = 0; i < 20; ++i) lists += std::to_string(i * 20000) + " 8 0 R ";
    const std::string font = "text shown in font /F1 (Coded), whose ";
    struct Case {
        const char* name;
        std::string file, past_bound;
        bool unread = true;
    } cases[] = {
        {"forms nested past the depth bound",
         coded_page("/X Do", "/XObject << /X 8 0 R >>", form_chain(int(kMaxFormDepth) + 1, shown)),
         "form XObject " + std::to_string(8 + kMaxFormDepth) + " 0 R, nested more than 16 forms deep (the form "
         "nesting bound)"},
        {"a form past the decoding bounds",
         coded_page("/X Do", "/XObject << /X 8 0 R >>",
                    {"<< /Type /XObject /Subtype /Form /BBox [0 0 612 792]" + bomb(shown).substr(2)}),
         "form XObject 8 0 R, whose data cannot be decoded: Decompression expansion ratio 1001 exceeds limit 1000"},
        {"a ToUnicode map past the decoding bounds", type0_page("", bomb(letters)),
         font + "CMaps hold more entries than are read"},
        {"a bfrange of more than 65,536 codes",
         type0_page("", stream("", testing::cmap_program("1 begincodespacerange <00000000> <FFFFFFFF> "
                                                         "endcodespacerange\n1 beginbfrange <00000000> <00010000> "
                                                         "<0041> endbfrange"))),
         font + "CMaps hold more entries than are read"},
        {"width lists past the bound", type0_page("/W " + lists + "]", stream("", letters), {list + "]"}),
         font + "/W holds more than 262144 width entries (the width entry bound)"},
        {"a program past the decoding bounds",
         testing::make_page_with_fonts(
             "/MediaBox [0 0 612 792]", "BT /F1 12 Tf 72 700 Td (Term) Tj ET",
             {"<< /Type /Font /Subtype /Type1 /BaseFont /Wexford /Encoding /StandardEncoding /FontDescriptor 6 0 R >>",
              "<< /Type /FontDescriptor /FontName /Wexford /Flags 4 /FontFile3 7 0 R >>"},
             {bomb("").insert(2, "/Subtype /Type1C ")}),
         "text shown in font /F1 (Wexford), whose program passes the decoding bounds"},
        // Not bounds: data no reader decodes, and a width list within the bound.
        {"a form no reader decodes",
         coded_page("/X Do", "/XObject << /X 8 0 R >>", {form("x", "/Filter /NoSuchDecode")}), ""},
        {"width lists within the bound", type0_page("/W [0 8 0 R 20000 8 0 R]", stream("", letters), {list + "]"}), "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PageText page = text_of(c.file);
        EXPECT_EQ(page.past_bound, c.past_bound);
        EXPECT_EQ(!page.unread.empty(), c.unread) << page.unread;
        if (!c.past_bound.empty()) {
            EXPECT_EQ(page.unread, c.past_bound);
        }
    }
}

// Text on a baseline at an angle other than a quarter turn is read along its baseline, as mutool
// reads it; its boxes stay in page space.
TEST(PageTextUnread, TextAtAnAngleReadsAlongItsBaseline) {
    testing::TempDir dir;
    for (double degrees : {10.0, 30.0, 45.0, 60.0, 135.0}) {
        SCOPED_TRACE(degrees);
        const double a = degrees * 3.141592653589793 / 180, c = std::cos(a), s = std::sin(a);
        std::ostringstream content;
        content << "BT /F1 12 Tf " << c << " " << s << " " << -s << " " << c << " 300 300 Tm "
                << coded("Secret Term here and more") << " Tj ET BT /F1 12 Tf 72 700 Td " << coded("Upright line")
                << " Tj ET";
        const std::string file = coded_page(content.str());
        PageText page = text_of(file);
        EXPECT_EQ(page.text, "Upright line\nSecret Term here and more");
        ASSERT_EQ(page.lines.size(), 2u);
        EXPECT_EQ(page.lines[1].words.size(), 5u);
        if (!testing::have_tool("mutool")) continue;
        testing::write_file(dir.file("in.pdf"), file);
        const std::string peer = testing::tool_output("mutool draw -q -F txt -o - '" + dir.file("in.pdf") + "'");
        EXPECT_NE(peer.find("Secret Term here and more"), std::string::npos) << peer;
    }
    if (!testing::have_tool("mutool")) GTEST_SKIP() << "mutool missing";
}

// A Type 0 font without ToUnicode whose TrueType program names its glyphs is read by the
// program; pdftotext shows the codes as characters instead, and so does an extraction that reads
// codes as text. A page with such text says so.
TEST(PageTextUnread, CodesReadAsPdftotextReadsThem) {
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no DejaVuSans";
    const std::string program = testing::read_file(path);
    auto parsed = parse_truetype(testing::to_bytes(program));
    ASSERT_TRUE(parsed.ok());
    std::string codes = "<";
    for (char c : std::string("Glyph text")) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "%04X", unsigned(parsed->cmap.at(uint32_t(uint8_t(c)))));
        codes += hex;
    }
    codes += ">";
    const std::string file = testing::identity_font_page("BT /F1 12 Tf 72 700 Td " + codes + " Tj ET", program);
    PageText drawn = text_of(file);
    EXPECT_EQ(drawn.text, "Glyph text");
    EXPECT_TRUE(drawn.program_text);
    // The space the program names stays a space (pdftotext shows its code, which no term holds).
    PageText as_codes = text_of(file, {.codes_as_text = true});
    EXPECT_FALSE(as_codes.program_text);
    std::string expected, space;
    for (size_t k = 1; k + 4 < codes.size(); k += 4) {
        const char32_t code = char32_t(std::stoul(codes.substr(k, 4), nullptr, 16));
        if (code == parsed->cmap.at(' ')) append_utf8(space, code);
        append_utf8(expected, code == parsed->cmap.at(' ') ? U' ' : code);
    }
    EXPECT_EQ(as_codes.text, expected);
    if (!testing::have_tool_or_skip("pdftotext")) return;
    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"), file);
    std::string peer = testing::tool_output("pdftotext -enc UTF-8 '" + dir.file("in.pdf") + "' -");
    std::erase_if(peer, [](char ch) { return ch == '\n' || ch == '\f'; });
    EXPECT_EQ(peer.replace(peer.find(space), space.size(), " "), expected);
}

}  // namespace
}  // namespace ostrivel
