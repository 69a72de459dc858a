// Pages that real files show and the text rules must read as a viewer shows them, compared word
// by word with pdftotext: narrow spaces, glyphs drawn twice, turned and mirrored text, fonts
// known only by their embedded program, ligature names; and two ruled tables on one page.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "ostrivel/extract.hpp"
#include "ostrivel/fonts.hpp"
#include "testing/testing.hpp"
#include "writer/builtin_font_data.hpp"

namespace ostrivel {
namespace {

const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
const std::string kCourier = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>";
const std::string kDingbats = "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>";
const std::string kHelveticaBold = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>";
const std::string kTimes = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>";

const auto& stream = testing::stream_object;

// A one-page file: the page dictionary's extra entries, its content, and its fonts F1... as
// objects 5 on, with any further objects after them.
std::string page_file(const std::string& page_entries, const std::string& content, const std::vector<std::string>& fonts,
                      const std::vector<std::string>& more = {}) {
    return testing::make_page_with_fonts("/MediaBox [0 0 612 792] " + page_entries, content, fonts, more);
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string our_text(const std::string& file) {
    auto document = open_document(as_bytes(file));
    EXPECT_TRUE(document.ok());
    auto page = extract_page_text(*document, 0);
    EXPECT_TRUE(page.ok()) << (page.ok() ? "" : format_error(page.error()));
    return page.ok() ? page->text : "";
}

// Our words beside those of pdftotext (or of mutool, where pdftotext cannot read the font), as
// sorted lists (the order of lines may differ), and our text beside the expected text. The tool
// exits with `status` (mutool's is 1 where it reports errors in content it read past).
void expect_read_as(const std::string& file, const std::string& expected, const std::string& name,
                    const std::string& tool = "pdftotext", int status = 0) {
    const std::string ours = our_text(file);
    EXPECT_EQ(ours, expected) << name;
    if (!testing::have_tool_or_skip(tool)) return;
    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"), file);
    const std::string in = "'" + dir.file("in.pdf") + "'";
    const auto run = testing::run_command(tool == "mutool" ? "mutool draw -q -F txt " + in + " 2>/dev/null"
                                                           : "pdftotext -q -enc UTF-8 " + in + " -");
    ASSERT_EQ(run.status, status) << name;
    auto a = words_of(ours), b = words_of(run.out);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << name;
}

TEST(TextAsShown, WordsSplitAsPrinted) {
    // 5-point print justified with narrow spaces (0.18 em: under a point) between words drawn
    // without space glyphs, a kerned word, and letters spaced apart by positioning alone.
    const std::string narrow = "BT /F1 5 Tf 72 700 Td [(Fine)-180(print)-180(stays)-180(apart)] TJ ET\n";
    const std::string kerned = "BT /F1 12 Tf 72 650 Td [(W)80(orld)-250(wide)] TJ ET\n";
    const std::string spaced = "BT /F1 10 Tf 72 600 Td [(S)-300(P)-300(A)-300(C)-300(E)-900(W)-300(I)-300(D)-300(E)] TJ ET\n";
    // A space drawn, however narrow its advance, ends a word.
    const std::string drawn = "BT /F1 10 Tf -2 Tw 72 550 Td (one two) Tj ET\n";
    // A quarter em between a word and a monospaced one (as manual pages set a file name): a
    // space of the first font, though half the second's.
    const std::string mixed = "BT /F1 10 Tf 72 500 Td [(option) -250 (in) -250] TJ /F2 10 Tf (ssh_config) Tj ET\n";
    expect_read_as(page_file("", narrow + kerned + spaced + drawn + mixed, {kHelvetica, kCourier}),
                   "Fine print stays apart\nWorld wide\nSPACE WIDE\none two\noption in ssh_config", "narrow spaces");
}

// A table of contents whose leaders are drawn in each of the usual ways: the dots stand apart
// from each other and from the words as printed, however many of them the line holds.
TEST(TextAsShown, DotLeadersStandApart) {
    std::string dots_by_tj = "[(Introduction) -300";
    for (int i = 0; i < 20; ++i) dots_by_tj += " (.) -400";
    std::string dots_by_tj_content = "BT /F1 12 Tf 72 680 Td " + dots_by_tj + " (5)] TJ ET\n";
    std::string dot_per_string = "BT /F1 12 Tf 72 640 Td (Results) Tj ET\n";
    for (int i = 0; i < 20; ++i)
        dot_per_string += "BT /F1 12 Tf " + std::to_string(124 + 8 * i) + " 640 Td (.) Tj ET\n";
    dot_per_string += "BT /F1 12 Tf 300 640 Td (11) Tj ET\n";
    const std::string content = "BT /F1 12 Tf 72 700 Td (Abstract . . . . . . . . . . . . . . 3) Tj ET\n" +
                                dots_by_tj_content +
                                "BT /F1 12 Tf 72 660 Td (Methods) Tj 4 Tc ( ..................) Tj 0 Tc (7) Tj ET\n" +
                                dot_per_string;
    auto leader = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += " .";
        return out;
    };
    const std::string expected = "Abstract" + leader(14) + " 3\nIntroduction" + leader(20) + " 5\nMethods" +
                                 leader(18) + " 7\nResults" + leader(20) + " 11";
    const std::string file = page_file("", content, {kHelvetica});
    for (const char* tool : {"pdftotext", "mutool"}) expect_read_as(file, expected, "leaders", tool);
}

// A report drawn column by column, some cells set a little higher or lower than their row (as a
// cell centred in a taller row is), with dates kerned in TJ arrays: each date reads whole, and
// the page reads the same as when the content draws it row by row.
TEST(TextAsShown, ColumnsDrawnOneByOneReadAsRows) {
    const char* dates[] = {"[(0)4(6)4(/2)6(2)4(/2)6(0)4(1)4(5)]", "[(0)4(3)4(/2)6(5)4(/2)6(0)4(1)4(6)]",
                           "[(1)4(1)4(/0)6(2)4(/2)6(0)4(1)4(7)]"};
    const double offsets[] = {0, -2.0, 1.3, 4.7, -5.2};
    auto cell = [&](int row, int column) {
        std::ostringstream out;
        out << "BT /F1 9 Tf 1 0 0 1 " << 72 + 90 * column << " " << 700 - 12 * row + offsets[column] << " Tm "
            << dates[(row + column) % 3] << " TJ ET\n";
        return out.str();
    };
    std::string by_columns, by_rows;
    for (int column = 0; column < 5; ++column)
        for (int row = 0; row < 3; ++row) by_columns += cell(row, column);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 5; ++column) by_rows += cell(row, column);
    const std::string rows_text = our_text(page_file("", by_rows, {kHelvetica}));
    expect_read_as(page_file("", by_columns, {kHelvetica}), rows_text, "columns");
    EXPECT_EQ(words_of(rows_text).size(), 15u);
}

// Text at (x, y) in font F<font> at the given size, as a text object of its own.
std::string text_at(double x, double y, const std::string& text, double size, int font = 1) {
    std::ostringstream out;
    out << "BT /F" << font << " " << size << " Tf 1 0 0 1 " << x << " " << y << " Tm (" << text << ") Tj ET\n";
    return out.str();
}

// A Type 3 font whose glyphs are boxes `width` units wide and `height` tall under the matrix,
// the letters named by themselves in /Differences, and a space half as wide; its glyph
// procedures (the space's first) become objects from `first_procedure` on, appended to
// `procedures`.
std::string box_type3_font(const std::string& letters, int width, int height, const std::string& matrix,
                           int first_procedure, std::vector<std::string>& procedures) {
    std::string procs = "/space " + std::to_string(first_procedure) + " 0 R ", differences = "32 /space ", widths;
    procedures.push_back(stream("", std::to_string(width / 2) + " 0 d0"));
    int last = 32;
    for (size_t i = 0; i < letters.size(); ++i) {
        procs += "/" + letters.substr(i, 1) + " " + std::to_string(first_procedure + 1 + int(i)) + " 0 R ";
        differences += std::to_string(int(letters[i])) + " /" + letters.substr(i, 1) + " ";
        procedures.push_back(stream("", std::to_string(width) + " 0 d0 0 0 " + std::to_string(width * 9 / 10) + " " +
                                            std::to_string(height) + " re f"));
        last = std::max(last, int(uint8_t(letters[i])));
    }
    for (int code = 32; code <= last; ++code) widths += std::to_string(code == 32 ? width / 2 : width) + " ";
    return "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 " + std::to_string(width) + " " + std::to_string(height) +
           "] /FontMatrix " + matrix + " /CharProcs << " + procs + ">> /Encoding << /Type /Encoding /Differences [" +
           differences + "] >> /FirstChar 32 /LastChar " + std::to_string(last) + " /Widths [" + widths + "] >>";
}

// A page drawn one way and the text the named readers take from it.
struct TextCase {
    const char* name;
    std::string content;
    const char* text;
    std::vector<const char*> tools;
};

// Lines read as printed, one per baseline, whatever stands beside them: a glyph far taller than
// its neighbours joins no line but the one on its own baseline, scripts stay with their text, a
// baseline that turns or waves is still one line, and a cell's hidden spaces or a change of font
// break words only where the print does.
TEST(TextAsShown, LinesKeptAsPrinted) {
    // A Type 3 font whose glyphs are plain boxes, read by their standard names.
    std::vector<std::string> glyph_procedures;
    const std::string type3 = box_type3_font("wavylinofghre", 500, 700, "[0.001 0 0 0.001 0 0]", 10, glyph_procedures);
    const std::vector<std::string> fonts{kHelvetica, kCourier, kDingbats, kHelveticaBold, type3};

    // A drop cap 44 points tall on the third line of its paragraph.
    std::string drop_cap = text_at(72, 640, "T", 44);
    const char* paragraph[] = {"he start of this paragraph is set", "beside a large initial letter that",
                               "spans three lines of the text and", "then the paragraph goes on below"};
    for (int i = 0; i < 4; ++i) drop_cap += text_at(i < 3 ? 104 : 72, 668 - 14 * i, paragraph[i], 11);
    // A band's name in 12 points beside two rows of 5-point times.
    const std::string timetable = text_at(50, 696, "Northern Lights", 12, 4) +
                                  text_at(160, 700, "12:35 Main Stage doors open", 5) +
                                  text_at(160, 694, "12:40 Side Stage sound check", 5);
    // 51-point bullets beside items of two lines.
    std::string bullets;
    for (int i = 0; i < 2; ++i) {
        const int y = 700 - 40 * i;
        bullets += text_at(60, y - 14, "\\225", 51) + text_at(100, y, i ? "Second item" : "First item", 10) +
                   text_at(100, y - 12, "and its second line", 10);
    }
    // Scripts in Courier (0.6 em a letter): a citation and a square raised, a subscript lowered,
    // drawn in one text object with their text and as text objects of their own.
    auto scripts = [](bool apart) {
        struct Part {
            const char* before;
            const char* script;
            const char* after;
            double rise;
        } parts[] = {{"As shown before", "[10]", ", it works.", 3.5}, {"Water is H", "2", "O here.", -2.5}};
        std::ostringstream out;
        double y = 600;
        for (const Part& p : parts) {
            const double x2 = 72 + 6.0 * std::string(p.before).size(), x3 = x2 + 4.2 * std::string(p.script).size();
            if (apart) {
                out << text_at(72, y, p.before, 10, 2) << text_at(x2, y + p.rise, p.script, 7, 2)
                    << text_at(x3, y, p.after, 10, 2);
            } else {
                out << "BT /F2 10 Tf 1 0 0 1 72 " << y << " Tm (" << p.before << ") Tj /F2 7 Tf 1 0 0 1 " << x2 << " "
                    << y + p.rise << " Tm (" << p.script << ") Tj /F2 10 Tf 1 0 0 1 " << x3 << " " << y << " Tm ("
                    << p.after << ") Tj ET\n";
            }
            y -= 12;
        }
        return out.str();
    };
    // Labels in 7 points, their values in 10 points drawn 1.7 to 3.5 points lower or higher.
    const std::string labels = text_at(72, 700, "Name:", 7) + text_at(140, 698.3, "Jane Roe", 10) +
                               text_at(72, 684, "Born:", 7) + text_at(140, 680.5, "12/03/1980", 10) +
                               text_at(72, 668, "Ref:", 7) + text_at(140, 671.5, "AB-77", 10);
    // A line turned by 10 degrees, drawn in one string.
    const std::string slanted = "BT /F1 12 Tf 0.98481 0.17365 -0.17365 0.98481 100 500 Tm (Lorem ipsum dolor sit amet) "
                                "Tj ET\n" + text_at(100, 450, "A level line below", 12);
    // Letters raised and lowered by up to half their size, glyph by glyph.
    std::string wavy = "BT /F5 10 Tf 72 600 Td ";
    const int rises[] = {-4, -2, 0, 2, 4, 5, 3, 1, -1, -3};
    const std::string wave = "wavy line of glyphs here";
    for (size_t i = 0; i < wave.size(); ++i)
        wavy += std::to_string(rises[i % 10]) + " Ts (" + wave.substr(i, 1) + ") Tj ";
    wavy += "ET\n" + text_at(72, 570, "plain line below", 10);
    // Cells whose texts end in spaces that their clip hides; the dates of the next column, drawn
    // later, lie under those spaces.
    std::string clipped;
    const char* cells[][2] = {{"Invoice total", "03/25/2016"}, {"Payment due", "04/10/2016"}};
    for (int i = 0; i < 2; ++i)
        clipped += "q 72 " + std::to_string(697 - 14 * i) + " 100 12 re W n " +
                   text_at(72, 700 - 14 * i, std::string(cells[i][0]) + std::string(30, ' '), 9) + "Q\n";
    for (int i = 0; i < 2; ++i) clipped += text_at(175, 700 - 14 * i, cells[i][1], 9);
    // A bold label and its value in the regular face, 1.15 points (a sixth of their size) apart;
    // the same change of font without a gap is one word.
    const std::string font_change = text_at(72, 700, "Ref:", 7, 4) + text_at(86.76, 700, "AB-1234", 7) +
                                    text_at(72, 680, "Total", 7, 4) + text_at(88.723, 680, "s", 7);

    const TextCase cases[] = {
        {"drop cap", drop_cap,
         "he start of this paragraph is set\nbeside a large initial letter that\nT spans three lines of the text "
         "and\nthen the paragraph goes on below",
         {"pdftotext", "mutool"}},
        {"tall name beside two rows", timetable,
         "12:35 Main Stage doors open\nNorthern Lights 12:40 Side Stage sound check", {"pdftotext", "mutool"}},
        {"large bullets", bullets,
         "First item\n\xE2\x80\xA2 and its second line\nSecond item\n\xE2\x80\xA2 and its second line",
         {"pdftotext", "mutool"}},
        {"scripts in their text objects", scripts(false), "As shown before[10], it works.\nWater is H2O here.",
         {"pdftotext", "mutool"}},
        {"scripts apart", scripts(true), "As shown before[10], it works.\nWater is H2O here.", {"pdftotext", "mutool"}},
        {"labels and values", labels, "Name: Jane Roe\nBorn: 12/03/1980\nRef: AB-77", {"pdftotext", "mutool"}},
        {"slanted line", slanted, "Lorem ipsum dolor sit amet\nA level line below", {"mutool"}},
        {"wavy line", wavy, "wavy line of glyphs here\nplain line below", {"mutool"}},
        {"clipped spaces over a later column", clipped, "Invoice total 03/25/2016\nPayment due 04/10/2016",
         {"pdftotext", "mutool"}},
        {"change of font", font_change, "Ref: AB-1234\nTotals", {"pdftotext", "mutool"}},
    };
    for (const TextCase& c : cases) {
        const std::string file = page_file("", c.content, fonts, glyph_procedures);
        for (const char* tool : c.tools) expect_read_as(file, c.text, c.name, tool);
    }
}

// Text written vertically (a Type 0 font of Identity-V, or of an embedded CMap of writing mode 1)
// reads column by column, each column a line, the columns right to left, as pdftotext and mutool
// read them: a TJ number or character spacing moves glyphs down or up their column, glyphs set
// apart by /DW2 or /W2 stand apart, and a horizontal line beside the columns reads as it is.
TEST(TextAsShown, VerticalWritingReadsColumnByColumn) {
    const std::string shown = "\xE3\x81\x93\xE3\x82\x8C\xE3\x81\xAF\xE7\xA7\x98\xE5\xAF\x86"
                              "\xE6\x83\x85\xE5\xA0\xB1\xE3\x81\xA7\xE3\x81\x99";  // これは秘密情報です
    auto page = [&](const std::string& columns, const std::string& encoding = "/Identity-V",
                    const std::string& cid_entries = "", const std::vector<std::string>& more = {}) {
        std::vector<std::string> font = testing::unicode_type0_font(6, shown, encoding, cid_entries);
        std::vector<std::string> objects = {font[1], font[2]};
        objects.insert(objects.end(), more.begin(), more.end());
        return page_file("", "BT /F2 12 Tf 400 700 Td " + columns + " ET BT /F1 10 Tf 72 500 Td (Valtemor closed) Tj ET",
                         {kHelvetica, font[0]}, objects);
    };
    const std::string first = testing::unicode_hex("\xE3\x81\x93\xE3\x82\x8C\xE3\x81\xAF\xE7\xA7\x98\xE5\xAF\x86");
    const std::string second = testing::unicode_hex("\xE6\x83\x85\xE5\xA0\xB1\xE3\x81\xA7\xE3\x81\x99");
    const std::string columns = first + " Tj -16 0 Td " + second + " Tj";
    const std::string cmap = "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 begincidrange <0000> <FFFF> 0 "
                             "endcidrange";
    struct Case {
        const char* name;
        std::string file;
        const char* text;
    } cases[] = {
        {"Identity-V", page(columns), "Valtemor closed\nこれは秘密\n情報です"},
        {"an embedded CMap, its dictionary's writing mode",
         page(columns, "9 0 R", "", {testing::stream_object("/Type /CMap /WMode 1", cmap)}),
         "Valtemor closed\nこれは秘密\n情報です"},
        {"an embedded CMap, its program's writing mode",
         page(columns, "9 0 R", "", {testing::stream_object("/Type /CMap", cmap + " /WMode 1 def")}),
         "Valtemor closed\nこれは秘密\n情報です"},
        {"a TJ number and character spacing",
         page("[" + testing::unicode_hex("\xE3\x81\x93\xE3\x82\x8C\xE3\x81\xAF") + " 1000 " +
              testing::unicode_hex("\xE7\xA7\x98\xE5\xAF\x86") + "] TJ -20 0 Td 6 Tc " + second + " Tj 0 Tc"),
         "Valtemor closed\nこれは 秘密\n情報です"},
        {"glyphs an em and a half apart", page(columns, "/Identity-V", "/DW2 [880 -1500]"),
         "Valtemor closed\nこ れ は 秘 密\n情 報 で す"},
        {"a glyph three ems tall", page(columns, "/Identity-V", "/W2 [31192 [-3000 500 880]]"),
         "Valtemor closed\nこれは秘 密\n情報です"},
    };
    for (const Case& c : cases)
        for (const char* tool : {"pdftotext", "mutool"}) expect_read_as(c.file, c.text, c.name, tool);
}

// Runs drawn over one another are lines of their own (also when one text object draws them),
// runs at an angle along one baseline are one line, a line of single letters set apart breaks
// where its gaps are wide, and the glyphs of a Type 3 font are measured at the size they stand
// at on the page.
TEST(TextAsShown, RunsOverOneAnotherSpacedLettersAndType3Sizes) {
    // A Type 3 font whose glyph space is the text space (an identity /FontMatrix): its boxes are
    // 37 units wide and 45 tall, drawn at a quarter of a point.
    std::vector<std::string> glyph_procedures;
    const std::string type3 = box_type3_font("PropetyInsuac", 37, 45, "[1 0 0 1 0 0]", 10, glyph_procedures);
    const std::vector<std::string> fonts{kHelvetica, kHelveticaBold, kTimes, kCourier, type3};

    // A timetable: times in 5.8-point rows 5.3 points apart, each band's name in 9.3 points beside
    // them, its baseline between the two rows.
    std::string timetable;
    const char* bands[] = {"Karma To Go", "The Obsessed", "Colour Haze"};
    for (int i = 0; i < 3; ++i) {
        const double y = 700 - 16 * i;
        timetable += text_at(40, y, "15:0" + std::to_string(i), 5.8) + text_at(40, y - 5.3, "15:1" + std::to_string(i), 5.8) +
                     text_at(62, y - 2.6, bands[i], 9.3, 2);
    }
    // "= x" and a superscript 2: 3.4 points after "=", 0.7 after the x.
    const std::string formula = text_at(72, 700, "=", 10) + text_at(81.24, 700, "x", 10, 3) + text_at(86.94, 704, "2", 7);
    // A form's values drawn over the rules of its fields.
    const std::string filled = text_at(72, 700, "Name: ______________________ Date: ________", 10) +
                               text_at(110, 700, "John Doe", 10, 4) + text_at(252, 700, "2024", 10, 4);
    // Every letter placed on its own, a third of a point after the one before.
    std::string type3_text = "BT /F5 0.24 Tf ";
    double x = 72;
    for (char c : std::string("Property Insurance")) {
        if (c == ' ') {
            x += 2.4;
            continue;
        }
        std::ostringstream out;
        out << "1 0 0 1 " << x << " 700 Tm (" << c << ") Tj ";
        type3_text += out.str();
        x += 37 * 0.24 + 0.3;
    }
    type3_text += "ET\n";

    // Accents drawn as glyphs of their own over their letters, as TeX draws them in its old
    // encoding (Times: u 5, diaeresis 3.33, acute 3.33 wide at size 10).
    const std::string accents = text_at(72, 700, "f", 10, 3) + text_at(75.33, 700, "u", 10, 3) +
                                text_at(76.17, 700, "\250", 10, 3) + text_at(80.33, 700, "r", 10, 3) +
                                text_at(72, 680, "caf", 10, 3) + text_at(84.5, 680, "\264", 10, 3) +
                                text_at(84.21, 680, "e", 10, 3);

    // A row of a glyph table drawn in one text object: a code, the glyph a size larger, and in the
    // next cell two names set 7.65 points apart, the upper one a little above the row's baseline.
    const std::string cells = "BT /F1 10 Tf 1 0 0 1 72 700 Tm (0218) Tj /F1 12 Tf 1 0 0 1 110 700 Tm (S) Tj "
                              "/F1 10 Tf 1 0 0 1 200 703.1 Tm (uni0218) Tj 1 0 0 1 200 695.45 Tm (Scommaaccent) Tj ET\n";

    // A word set at 15 degrees in two strings, as on an arc: "E" and "R" with a gap, "II" in it.
    const std::string arc = "BT /F1 20 Tf 0.9659 0.2588 -0.2588 0.9659 100 600 Tm [(E) -556 (R)] TJ ET\n"
                            "BT /F1 20 Tf 0.9659 0.2588 -0.2588 0.9659 112.885 603.453 Tm (II) Tj ET\n";

    const TextCase cases[] = {
        {"accents over their letters", accents, "fu\xCC\x88r\ncafe\xCC\x81", {"pdftotext"}},
        {"a word at an angle in two strings", arc, "EIIR", {"pdftotext"}},
        {"two names in one cell of a row", cells, "0218 S uni0218\nScommaaccent", {"pdftotext", "mutool"}},
        {"names beside two rows of times", timetable,
         "15:00 Karma To Go\n15:10\n15:01 The Obsessed\n15:11\n15:02 Colour Haze\n15:12", {"pdftotext", "mutool"}},
        {"a formula of single letters", formula, "= x2", {"pdftotext", "mutool"}},
        {"values over the rules of a form", filled, "Name: ______________________ Date: ________\nJohn Doe 2024",
         {"mutool"}},
        {"a Type 3 font at a quarter point", type3_text, "Property Insurance", {"pdftotext"}},
    };
    for (const TextCase& c : cases) {
        const std::string file = page_file("", c.content, fonts, glyph_procedures);
        for (const char* tool : c.tools) expect_read_as(file, c.text, c.name, tool);
    }
}

// Runs stacked over one another at any size are lines of their own, and only the pieces that
// stand over another leave their line: a matrix of small fractions, a sum beside fractions in
// text style, a label overprinting one of a row of smaller ones; a label that merely runs into a
// smaller one stays on its line.
TEST(TextAsShown, StackedRunsOfEverySize) {
    // A Type 3 font of two boxes named for the sum and pi signs.
    const std::string signs = "<< /Type /Font /Subtype /Type3 /FontBBox [0 -250 1000 750] /FontMatrix [0.001 0 0 "
                              "0.001 0 0] /CharProcs << /summation 9 0 R /pi 10 0 R >> /Encoding << /Type /Encoding "
                              "/Differences [1 /summation /pi] >> /FirstChar 1 /LastChar 2 /Widths [1056 570] >>";
    const std::vector<std::string> procedures{stream("", "1056 0 d0 50 -250 950 1000 re f"),
                                              stream("", "570 0 d0 30 0 500 450 re f")};
    const std::vector<std::string> fonts{kHelvetica, kCourier, kTimes, signs};

    // A Jacobian of fractions in 8 points beside a 10.9-point line, drawn as TeX draws a matrix:
    // the bracket and the first numerator in one text object, each denominator with the "(p)"
    // after it in the next.
    std::string matrix = "BT /F3 10.9 Tf 1 0 0 1 72 700 Tm (JF = \\() Tj ET\n";
    for (int column = 0; column < 2; ++column) {
        const double x = 98.5 + 27 * column;
        std::ostringstream out;
        out << "BT /F3 8 Tf 1 0 0 1 " << x << " 702.16 Tm (dy) Tj ET\nBT /F3 8 Tf 1 0 0 1 " << x << " 693.47 Tm ("
            << (column ? "dv" : "du") << ") Tj /F3 10.9 Tf 1 0 0 1 " << x + 9 << " 697.23 Tm (\\(p\\)) Tj ET\n";
        matrix += out.str();
    }
    matrix += "BT /F3 10.9 Tf 1 0 0 1 152.5 700 Tm (\\)) Tj ET\n" + text_at(72, 670, "and the rows below", 10.9, 3);

    // A title block: small labels drawn in one text object, larger ones between them; "SCALE:"
    // starts 3 points before "<Release Date>" ends.
    const std::string title_block =
        text_at(72, 120, "TITLE: Pump housing", 9.4) +
        "BT /F2 7 Tf 1 0 0 1 72 100 Tm (<Release Date>) Tj 1 0 0 1 200 100 Tm (<Scale>) Tj 1 0 0 1 330 100 Tm (1 OF "
        "1) Tj ET\n" +
        text_at(127.8, 100, "SCALE:", 9.4) + text_at(290, 100, "SHEET:", 9.4);
    // Such a row drawn labels first (6.5 points), then the values (10.3 points, Courier): each
    // label stands a little above its value's baseline, "SCALE:" starting within the wide ">"
    // that ends "<Release Date>".
    const std::string small_labels =
        text_at(72, 120, "TITLE: Pump housing", 9.4) + text_at(154.4, 100.45, "SCALE:", 6.5, 2) +
        text_at(240, 100.45, "SHEET:     OF", 6.5, 2) + text_at(72, 100, "<Release Date>", 10.3, 2) +
        text_at(184, 100, "<Scale>", 10.3, 2) + text_at(265, 100, "1", 10.3, 2) + text_at(300, 100, "1", 10.3, 2);
    // A name printed over the middle label of such a row.
    const std::string overprinted =
        text_at(72, 120, "DRAWING REGISTER", 9.4) +
        "BT /F2 7 Tf 1 0 0 1 72 100 Tm (<Drawn>) Tj 1 0 0 1 150 100 Tm (<Checked>) Tj 1 0 0 1 230 100 Tm "
        "(<Approved>) Tj ET\n" +
        text_at(150, 100, "J. SMITH", 9.4);

    // A sum, then 1/n^2 = pi^2/6 in text style: numerators and denominators 7 points tall,
    // 3.9 points above and 3.4 below the baseline.
    const std::string sum = text_at(72, 700, "\\001", 10, 4) + text_at(86, 703.9, "1", 7, 3) +
                            text_at(85.5, 696.6, "n", 7, 3) + text_at(89.2, 698.8, "2", 5, 3) +
                            text_at(95.3, 700, "=", 10, 3) + text_at(104.3, 703.9, "\\002", 7, 4) +
                            text_at(108.3, 706.4, "2", 5, 3) + text_at(104.9, 696.6, "6", 7, 3) +
                            text_at(72, 680, "is the value of the sum.", 10, 3);

    // A superscript and a subscript stacked on one base (Courier, 0.6 em a letter), as TeX
    // draws them: the superscript first, then the subscript back under it. The two stand over
    // one another, so they cannot share a line (pdftotext and mutool keep this small case on
    // one line, mutool parts them in TeX's own files).
    const std::string scripts = "BT /F2 10 Tf 1 0 0 1 72 700 Tm (x) Tj /F2 7 Tf 1 0 0 1 78 703.6 Tm (2) Tj 1 0 0 1 "
                                "78 698.5 Tm (i) Tj /F2 10 Tf 1 0 0 1 86 700 Tm (+ y) Tj /F2 7 Tf 1 0 0 1 104 703.6 "
                                "Tm (3) Tj 1 0 0 1 104 698.5 Tm (jk) Tj /F2 10 Tf 1 0 0 1 116 700 Tm (= 1) Tj ET\n";

    const TextCase cases[] = {
        {"small fractions in a matrix", matrix, "dy\nJF = ( dy (p) dv (p) )\ndu\nand the rows below", {"pdftotext"}},
        {"a label running into a smaller one", title_block,
         "TITLE: Pump housing\n<Release Date>SCALE: <Scale> SHEET: 1 OF 1", {"pdftotext"}},
        {"small labels beside larger values", small_labels,
         "TITLE: Pump housing\n<Release Date>SCALE: <Scale> SHEET: 1 OF 1", {"pdftotext"}},
        {"a label over one of a row of smaller ones", overprinted,
         "DRAWING REGISTER\n<Drawn> J. SMITH <Approved>\n<Checked>", {"pdftotext", "mutool"}},
        {"a sum beside fractions in text style", sum, "1 \xCF\x80" "2\n\xE2\x88\x91 n2 = 6\nis the value of the sum.",
         {"mutool"}},
        {"a superscript over a subscript", scripts, "x2 + y3 = 1\ni jk", {}},
    };
    for (const TextCase& c : cases) {
        const std::string file = page_file("", c.content, fonts, procedures);
        if (c.tools.empty()) {
            EXPECT_EQ(our_text(file), c.text) << c.name;
        }
        for (const char* tool : c.tools) expect_read_as(file, c.text, c.name, tool);
    }
}

// Where runs part, what is left reads as printed: a tall double bar drawn as one bar repeated up
// two columns is one sign, not runs stacked over one another (its middle pieces stay with the
// line's text, as pdftotext keeps them); a subscript that goes to a line of its own from under
// its superscript leaves no gap in the word; and a formula's spaces around its relations,
// operators and braces (a sixth to a third of an em) part its terms, though no letters stand
// close on the line to tell how far apart they stand. A row of other text drawn over a line
// leaves it whole, though some of its words stand over nothing there; a footnote mark over the
// comma after a name stands over no text of the line. A run drawn over another at its place
// never glues to it, though its next word starts within the other's last letter; a period
// raised over a line's first letter, a little smaller than the line, is no script of it.
TEST(TextAsShown, WhatStaysOnALineReadsAsPrinted) {
    std::string bar = "BT /F1 12 Tf 1 0 0 1 72 700 Tm (t) Tj ET\n";
    for (const char* x : {"80", "81.7"}) {
        bar += "BT /F1 10 Tf";
        for (const char* y : {"708.5", "703", "697.5", "692"})
            bar += std::string(" 1 0 0 1 ") + x + " " + y + " Tm (|) Tj";
        bar += " ET\n";
    }
    bar += "BT /F1 12 Tf 1 0 0 1 88 700 Tm (u) Tj ET\n";
    // "s" ends at 100; the superscript starts 0.4 after it (more than a script's gap), the
    // subscript right at its end.
    const std::string scripts = "BT /F1 12 Tf 1 0 0 1 72 700 Tm (Var s) Tj /F1 8 Tf 1 0 0 1 100.4 704.4 Tm (2) Tj 1 0 "
                                "0 1 100 697.8 Tm (x) Tj /F1 12 Tf 1 0 0 1 108 700 Tm (and more) Tj ET\n";
    const std::string formulas =
        "BT /F1 10 Tf 1 0 0 1 72 700 Tm [(Sets) -278 (\\173) -170 (0,) -170 (1) -170 (\\175) -280 (=) -280 (\\173) "
        "-170 (0,) -170 (2) -170 (\\175)] TJ 1 0 0 1 72 680 Tm [(a) -280 (=) -280 (b) -220 (+) -220 (c,) -170 (x) -280 "
        "(<) -280 (1)] TJ ET\n";
    const std::string next = "BT /F1 12 Tf 1 0 0 1 72 650 Tm (next line) Tj ET\n";
    // A row of smaller text drawn over a line (a picture of a page over the page): its "a" meets
    // the gap between "The" and "output", standing over neither.
    const std::string overlaid = "BT /F1 12 Tf 1 0 0 1 72 700 Tm (The output of the above source is given) Tj ET\n"
                                 "BT /F1 9 Tf 1 0 0 1 72.85 698.8 Tm (field a resonant gallery mode) Tj ET\n";
    // An author's footnote mark with the comma after the name drawn under it.
    const std::string mark = "BT /F1 12 Tf 1 0 0 1 72 700 Tm (Jakob Smith) Tj /F1 8 Tf 1 0 0 1 136.7 704.5 Tm (*) Tj "
                             "/F1 12 Tf 1 0 0 1 136.7 700 Tm (, Camil Staps) Tj ET\n";
    // A page drawn over another: "Page 3 - red" over "Potato", its "3" starting within the "o".
    const std::string overlay = "BT /F1 24 Tf 1 0 0 1 72 720 Tm (Potato) Tj ET\n"
                                "BT /F1 24 Tf 1 0 0 1 72 720 Tm (Page 3 - red) Tj ET\n" + next;
    // A period 8.8 points tall, 7.9 points above a 14.4-point line, over its first letter.
    const std::string period = "BT /F1 16 Tf 1 0 0 1 72 719 Tm (Questions about your bill?) Tj /F1 8.8 Tf 1 0 0 1 72 "
                               "707.9 Tm (.) Tj /F1 14.4 Tf 1 0 0 1 72 700 Tm (Monday-Friday 7 a.m.-9 p.m.) Tj ET\n";
    const TextCase cases[] = {
        {"a run drawn over another at its place", overlay, "Potato\nPage 3 - red\nnext line", {"mutool"}},
        {"a period raised over a line", period, "Questions about your bill?\n.\nMonday-Friday 7 a.m.-9 p.m.",
         {"pdftotext"}},
        {"a tall double bar of pieces", bar + next, "||\nt |||| u\n||\nnext line", {"pdftotext"}},
        {"a subscript gone from under its superscript", scripts + next, "Var s2 and more\nx\nnext line", {"mutool"}},
        {"spaces of formulas", formulas + next, "Sets { 0, 1 } = { 0, 2 }\na = b + c, x < 1\nnext line",
         {"pdftotext", "mutool"}},
        {"a row drawn over a line", overlaid,
         "The output of the above source is given\nfield a resonant gallery mode", {"mutool"}},
        {"a footnote mark over a comma", mark + next, "Jakob Smith*, Camil Staps\nnext line", {"pdftotext", "mutool"}},
    };
    for (const TextCase& c : cases)
        for (const char* tool : c.tools) expect_read_as(page_file("", c.content, {kHelvetica}), c.text, c.name, tool);
}

TEST(TextAsShown, GlyphsDrawnTwiceReadOnce) {
    std::string bold, shadow;
    for (const char* dx : {"0", "0.3", "0.6"})
        bold += std::string("BT /F1 12 Tf 1 0 0 1 ") + dx + " 700 Tm (BETTER 2012) Tj ET\n";
    shadow = "0.5 g BT /F1 12 Tf 1 0 0 1 73 649 Tm (Shadowed title) Tj ET 0 g BT /F1 12 Tf 1 0 0 1 72 650 Tm "
             "(Shadowed title) Tj ET\n";
    // Letters that repeat within a word stay: they stand a glyph's width apart.
    const std::string doubled = "BT /F1 12 Tf 72 600 Td (Balloon 1100) Tj ET\n";
    expect_read_as(page_file("", bold + shadow + doubled, {kHelvetica}),
                   "BETTER 2012\nShadowed title\nBalloon 1100", "fake bold");
}

TEST(TextAsShown, TurnedAndMirroredPagesReadUpright) {
    const std::string lines = "BT /F1 12 Tf 0 0 Td (first line here) Tj 0 -16 Td (second line there) Tj ET";
    const std::string expected = "first line here\nsecond line there";
    // A page shown half turned, its content drawn plainly or turned back by the matrix.
    expect_read_as(page_file("/Rotate 180", "1 0 0 1 72 700 cm " + lines, {kHelvetica}), expected, "rotate 180");
    expect_read_as(page_file("/Rotate 180", "-1 0 0 -1 540 92 cm " + lines, {kHelvetica}), expected,
                   "rotate 180, content turned");
    // Text flipped top to bottom: its lines follow each other upward on the page.
    const std::string flipped = page_file("", "1 0 0 -1 72 100 cm " + lines, {kHelvetica});
    expect_read_as(flipped, expected, "flipped");
}

// The built-in Liberation Sans subset: a TrueType program with a Unicode cmap and no glyph names.
std::string builtin_program() {
    return std::string(reinterpret_cast<const char*>(builtin_font::kData), sizeof builtin_font::kData);
}

uint16_t be16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1])); }
void put16(std::string& b, uint16_t v) { b += char(v >> 8), b += char(v & 0xFF); }
void put32(std::string& b, uint32_t v) { put16(b, uint16_t(v >> 16)), put16(b, uint16_t(v)); }

// Replaces (or adds) one table of a TrueType program: the new table goes at the end and the
// directory points at it.
std::string with_table(std::string font, const std::string& tag, const std::string& table) {
    const size_t tables = be16(font, 4);
    size_t record = 0;
    for (size_t i = 0; i < tables; ++i)
        if (font.compare(12 + 16 * i, 4, tag) == 0) record = 12 + 16 * i;
    while (font.size() % 4) font += '\0';
    const uint32_t offset = uint32_t(font.size()), length = uint32_t(table.size());
    font += table;
    for (int k = 0; k < 4; ++k) font[record + 8 + k] = char(offset >> (24 - 8 * k));
    for (int k = 0; k < 4; ++k) font[record + 12 + k] = char(length >> (24 - 8 * k));
    return font;
}

// The program as a symbolic subset font is made: a (3,0) map taking the one-byte codes (at
// U+F000 on) to glyphs, and a post table naming every glyph of the Unicode map "uniXXXX".
std::string symbolic_subset(const std::string& program, const TrueTypeFont& font,
                            const std::map<uint8_t, uint16_t>& codes) {
    std::string cmap;
    const size_t segments = codes.size() + 1;
    put16(cmap, 0), put16(cmap, 1), put16(cmap, 3), put16(cmap, 0), put32(cmap, 12);
    put16(cmap, 4), put16(cmap, uint16_t(16 + 8 * segments)), put16(cmap, 0), put16(cmap, uint16_t(2 * segments));
    put16(cmap, 0), put16(cmap, 0), put16(cmap, 0);
    for (auto [code, glyph] : codes) put16(cmap, uint16_t(0xF000 + code));
    put16(cmap, 0xFFFF), put16(cmap, 0);
    for (auto [code, glyph] : codes) put16(cmap, uint16_t(0xF000 + code));
    put16(cmap, 0xFFFF);
    for (auto [code, glyph] : codes) put16(cmap, uint16_t(glyph - (0xF000 + code)));
    put16(cmap, 1);
    for (size_t k = 0; k < segments; ++k) put16(cmap, 0);
    std::map<uint16_t, uint32_t> characters;
    for (auto [c, g] : font.cmap) characters.try_emplace(g, c);
    std::string post;
    put32(post, 0x00020000);
    for (int k = 0; k < 7; ++k) put32(post, 0);
    put16(post, font.num_glyphs);
    std::string names;
    uint16_t next = 258;
    for (uint16_t g = 0; g < font.num_glyphs; ++g) {
        auto it = characters.find(g);
        if (g == 0 || it == characters.end()) {
            put16(post, 0);
            continue;
        }
        static const char* digits = "0123456789ABCDEF";
        std::string name = "uni";
        for (int shift : {12, 8, 4, 0}) name += digits[(it->second >> shift) & 0xF];
        names += char(name.size()) + name;
        put16(post, next++);
    }
    return with_table(with_table(program, "cmap", cmap), "post", post + names);
}

std::string hex4(uint16_t v) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (int shift : {12, 8, 4, 0}) out += digits[(v >> shift) & 0xF];
    return out;
}

TEST(TextAsShown, FontsReadFromTheirPrograms) {
    const std::string program = builtin_program();
    auto font = parse_truetype(as_bytes(program));
    ASSERT_TRUE(font.ok());
    auto glyph = [&](char c) { return font->cmap.at(uint32_t(uint8_t(c))); };
    const std::string text = "Subset fonts say little";

    // A composite font without ToUnicode: its two-byte codes are glyph ids (Identity), which the
    // program's Unicode map names (pdftotext cannot read it: it has no glyph names).
    std::string hex;
    for (char c : text) hex += hex4(glyph(c));
    const std::string descriptor = "<< /Type /FontDescriptor /FontName /ABCDEF+LiberationSans /Flags 32 /FontBBox [0 "
                                   "0 1000 1000] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 "
                                   "/FontFile2 7 0 R >>";
    const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+LiberationSans /Encoding /Identity-H "
                              "/DescendantFonts [8 0 R] >>";
    const std::string cid = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+LiberationSans /CIDSystemInfo "
                            "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 6 0 R "
                            "/CIDToGIDMap /Identity /DW 500 >>";
    EXPECT_EQ(our_text(page_file("", "BT /F1 12 Tf 72 700 Td <" + hex + "> Tj ET", {type0},
                                 {descriptor, stream("/Length1 " + std::to_string(program.size()), program), cid})),
              text);

    // A symbolic subset font without encoding or ToUnicode: codes 1, 2, 3... in the order the
    // letters first appear stand for glyphs through the program's (3,0) map, and the glyphs'
    // names tell their characters (mutool reads them so; pdftotext gives nothing).
    std::map<uint8_t, uint16_t> codes;
    std::map<char, uint8_t> code_of;
    std::string shown;
    for (char c : text) {
        auto [it, fresh] = code_of.try_emplace(c, uint8_t(code_of.size() + 1));
        if (fresh) codes[it->second] = glyph(c);
        shown += "<" + hex4(it->second).substr(2) + ">";
    }
    const std::string subset = symbolic_subset(program, *font, codes);
    const std::string simple = "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+LiberationSans /FirstChar 1 "
                               "/LastChar 20 /Widths [" + [&] {
                                   std::string w;
                                   for (int k = 1; k <= 20; ++k) {
                                       auto it = codes.find(uint8_t(k));
                                       const uint16_t g = it == codes.end() ? 0 : it->second;
                                       w += std::to_string(g < font->advance_widths.size()
                                                               ? font->advance_widths[g] * 1000 / font->units_per_em
                                                               : 0) + " ";
                                   }
                                   return w;
                               }() + "] /FontDescriptor 6 0 R >>";
    const std::string symbolic = "<< /Type /FontDescriptor /FontName /ABCDEF+LiberationSans /Flags 4 /FontBBox [0 0 "
                                 "1000 1000] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 "
                                 "/FontFile2 7 0 R >>";
    std::string content = "BT /F1 12 Tf 72 700 Td [";
    for (size_t k = 0; k < shown.size(); k += 4) content += shown.substr(k, 4);
    content += "] TJ ET";
    expect_read_as(page_file("", content, {simple},
                             {symbolic, stream("/Length1 " + std::to_string(subset.size()), subset)}),
                   text, "symbolic TrueType without ToUnicode", "mutool");
}

TEST(TextAsShown, TwoByteCodesWhateverTheToUnicodeCodeSpace) {
    // The ToUnicode map declares one-byte codes; the font's Identity encoding still shows two.
    const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange "
                             "<00> <FF> endcodespacerange 3 beginbfchar <43> <0043> <61> <0061> <6E> <006E> endbfchar "
                             "endcmap end end";
    const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H "
                              "/DescendantFonts [6 0 R] /ToUnicode 7 0 R >>";
    const std::string cid = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica /CIDSystemInfo << /Registry "
                            "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 600 >>";
    const std::string file = page_file("", "BT /F1 12 Tf 72 700 Td <00430061006E> Tj ET", {type0}, {cid, stream("", cmap)});
    EXPECT_EQ(our_text(file), "Can");
}

TEST(TextAsShown, LigatureNamesGiveTheirLetters) {
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding "
                             "/WinAnsiEncoding /Differences [1 /fi /fl /ffi /ff /ffl /uni0066006C /f_f_i /u0066] >> >>";
    expect_read_as(page_file("", "BT /F1 12 Tf 72 700 Td (\\001nancial \\002ow o\\003ce e\\004ort ba\\005e "
                                 "\\006y su\\007x \\010ine) Tj ET",
                             {font}),
                   "financial flow office effort baffle fly suffix fine", "ligatures");
}

TEST(TextAsShown, TwoRuledTablesOnOnePage) {
    // Two 2 x 2 grids apart from each other, each with a word in every cell.
    auto grid = [](int top) {
        std::ostringstream out;
        for (int y : {top, top - 20, top - 40}) out << "100 " << y << " m 300 " << y << " l ";
        for (int x : {100, 200, 300}) out << x << " " << top - 40 << " m " << x << " " << top << " l ";
        out << "S\n";
        return out.str();
    };
    auto cells = [](int top, const char* a, const char* b, const char* c, const char* d) {
        std::ostringstream out;
        out << "BT /F1 10 Tf 1 0 0 1 110 " << top - 15 << " Tm (" << a << ") Tj 1 0 0 1 210 " << top - 15 << " Tm ("
            << b << ") Tj 1 0 0 1 110 " << top - 35 << " Tm (" << c << ") Tj 1 0 0 1 210 " << top - 35 << " Tm ("
            << d << ") Tj ET\n";
        return out.str();
    };
    const std::string content = grid(700) + cells(700, "Name", "Qty", "pear", "3") + grid(500) +
                                cells(500, "City", "Code", "Oslo", "NO");
    auto document = open_document(as_bytes(page_file("", content, {kHelvetica})));
    ASSERT_TRUE(document.ok());
    auto tables = detect_tables(*document);
    ASSERT_TRUE(tables.ok());
    ASSERT_EQ(tables->size(), 2u);
    auto texts = [](const ExtractedTable& t) {
        std::vector<std::string> out;
        for (const TableCell& c : t.cells) out.push_back(c.text);
        return out;
    };
    EXPECT_EQ(texts((*tables)[0]), (std::vector<std::string>{"Name", "Qty", "pear", "3"}));
    EXPECT_EQ(texts((*tables)[1]), (std::vector<std::string>{"City", "Code", "Oslo", "NO"}));
}

TEST(TextAsShown, GlyphsOutsideTheCropBox) {
    // Margin line numbers outside the crop box are no part of the page's text; an extraction
    // that keeps them (as redaction does) still sees them.
    const std::string file = page_file("/CropBox [50 50 562 742]",
                                       "BT /F1 8 Tf 20 700 Td (17) Tj ET BT /F1 10 Tf 72 700 Td (Body text) Tj ET",
                                       {kHelvetica});
    EXPECT_EQ(our_text(file), "Body text");
    auto document = open_document(as_bytes(file));
    ASSERT_TRUE(document.ok());
    auto extraction = start_text_extraction(*document, {.keep_outside_crop_box = true});
    ASSERT_TRUE(extraction.ok());
    auto page = extract_page_text(*extraction, 0);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->text, "17 Body text");
}

// Damaged content read past as other readers read past it, whether the damage comes before the
// page's text or in the middle of it.
TEST(TextAsShown, ContentDamageSteppedOver) {
    for (const testing::ContentDamage& damage : testing::content_damage()) {
        for (const bool middle : {false, true}) {
            const std::string name = std::string(damage.name) + (middle ? " in the middle" : " before the text");
            const std::string shown = *damage.shown ? std::string("\n") + damage.shown : "";
            const std::string file = testing::damaged_page(damage, middle);
            const std::string expected = "Quendrix opened\nValtemor closed" + shown;
            expect_read_as(file, expected, name);
            if (damage.mutool) expect_read_as(file, expected, name, "mutool", damage.mutool_status);
        }
    }
}

// A typewriter's look: each letter drawn twice at its place, once turned a few degrees either way
// and once upright on a baseline jittered by a fraction of a point, in one text object each (a
// letter of the heading three times turned). The copies read as one letter, as pdftotext reads
// them, not as slanted runs scattered over lines of their own.
TEST(TextAsShown, JitteredOverprintReadsOnce) {
    const std::string words = "Quendrix opened the valve";
    std::string content;
    double x = 72;
    for (size_t i = 0; i < words.size(); ++i, x += 7.2) {
        if (words[i] == ' ') continue;
        const std::string letter(1, words[i]);
        const char* turn = i % 2 ? "0.996195 0.087156 -0.087156 0.996195" : "0.998630 -0.052336 0.052336 0.998630";
        const int copies = i < 8 ? 3 : 1;  // the first word drawn bold
        for (int c = 0; c < copies; ++c)
            content += "q " + std::string(turn) + " " + std::to_string(x + 0.2 * c) + " 700 cm BT /F1 12 Tf 0 0 Td (" +
                       letter + ") Tj ET Q\n";
        content += "BT /F1 12 Tf " + std::to_string(x) + " " + (i % 3 ? "700.2" : "699.85") + " Td (" + letter +
                   ") Tj ET\n";
    }
    content += "BT /F1 12 Tf 72 680 Td (Valtemor closed) Tj ET\n";
    expect_read_as(page_file("", content, {kCourier}), "Quendrix opened the valve\nValtemor closed", "jittered overprint");
}

// A letter struck over another at its place, turned a few degrees (a typewriter's strike-over),
// reads as drawn right after the letter it is struck over: it goes on with the letters typed
// after it, a run drawn over that letter, and the words read as pdftotext reads them (only the
// same letter drawn again reads once). Where the typewriter jitters its baselines, the run whose
// baseline stands a fraction of a point higher keeps the line.
TEST(TextAsShown, StruckOverLetterReadsAfterItsLetter) {
    expect_read_as(testing::struck_over_page(false), "Meet W\nVornhelm today\nValtemor closed", "struck over a letter");
    expect_read_as(testing::struck_over_page(true), "W\nMeet Vornhelm today\nValtemor closed",
                   "struck over a jittered letter");
}

// Fonts that read through their own encodings or name their glyphs by numbers, and codes that
// show no character, read as pdftotext and mutool read them. A font whose text only tables that
// are not at hand tell shows none of it, and the page says so.
TEST(TextAsShown, FontsReadThroughTheirOwnEncodings) {
    for (const testing::EncodedText& encoded : testing::encoded_texts()) {
        const std::string file = testing::encoded_page(encoded);
        const std::string expected = encoded.text + "\nValtemor closed";
        if (encoded.unread.empty()) {
            expect_read_as(file, expected, encoded.name);
            if (encoded.mutool) expect_read_as(file, expected, encoded.name, "mutool");
            continue;
        }
        auto document = open_document(as_bytes(file));
        ASSERT_TRUE(document.ok());
        auto page = extract_page_text(*document, 0);
        ASSERT_TRUE(page.ok());
        EXPECT_EQ(page->text, expected) << encoded.name;
        EXPECT_NE(page->unread, "") << encoded.name;
        if (!testing::have_tool_or_skip("pdftotext")) continue;
        testing::TempDir dir;
        testing::write_file(dir.file("in.pdf"), file);
        const std::string theirs = testing::tool_output("pdftotext -q -enc UTF-8 '" + dir.file("in.pdf") + "' -");
        EXPECT_NE(theirs.find(encoded.unread), std::string::npos) << theirs;
    }
}

}  // namespace
}  // namespace ostrivel
