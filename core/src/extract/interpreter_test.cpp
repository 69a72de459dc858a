#include <gtest/gtest.h>

#include "ostrivel/extract.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

struct Outcome {
    Status status;
    std::vector<TextGlyph> glyphs;
    std::vector<RulingSegment> rulings;

    std::string text() const {
        std::string out;
        for (const auto& g : glyphs) out += g.text;
        return out;
    }
};

// Interprets `content` as the content of a one-page document with the given resources; extra
// objects are numbered from 5.
Outcome run(const std::string& content, const std::string& resources = "<< >>",
        const std::vector<std::string>& extra = {}) {
    std::string file = testing::make_single_page_pdf(content, resources, extra);
    auto document = open_document(as_bytes(file));
    EXPECT_TRUE(document.ok());
    auto pages = list_pages(*document);
    EXPECT_TRUE(pages.ok() && pages->size() == 1);
    Outcome r;
    r.status = interpret_content_stream(*document, as_bytes(content), (*pages)[0].resources.get(), AffineMatrix{},
                                        r.glyphs, r.rulings, 0);
    return r;
}

std::string stream(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string form(const std::string& content, const std::string& dict = "") {
    return stream("/Type /XObject /Subtype /Form /BBox [0 0 1000 1000] " + dict, content);
}

TEST(Interpreter, MatrixHelpers) {
    AffineMatrix scale{2, 0, 0, 3, 0, 0}, shift{1, 0, 0, 1, 10, 20};
    EXPECT_EQ(multiply_matrix(scale, shift), (AffineMatrix{2, 0, 0, 3, 10, 20}));
    EXPECT_EQ(multiply_matrix(shift, scale), (AffineMatrix{2, 0, 0, 3, 20, 60}));
    Array elements = {PdfObject(2), PdfObject::name("x"), PdfObject(0.5), PdfObject(), PdfObject(7), PdfObject(8.25),
                      PdfObject(99)};
    EXPECT_EQ(read_matrix_array(elements), (AffineMatrix{2, 0, 0.5, 1, 7, 8.25}));
}

TEST(Interpreter, GlyphBoxesWithoutAFont) {
    Outcome r = run("BT (Hi) Tj ET");
    ASSERT_TRUE(r.status.ok());
    ASSERT_EQ(r.glyphs.size(), 2u);
    const TextGlyph& h = r.glyphs[0];
    EXPECT_EQ(h.text, "H");
    EXPECT_EQ(h.font, "");
    EXPECT_EQ(h.size, 12.0);
    EXPECT_FALSE(h.mcid);
    EXPECT_DOUBLE_EQ(h.x0, 0);
    EXPECT_DOUBLE_EQ(h.y0, -2.4);
    EXPECT_DOUBLE_EQ(h.x1, 6.672);
    EXPECT_DOUBLE_EQ(h.y1, 10.8);
    EXPECT_DOUBLE_EQ(r.glyphs[1].x0, 6.672);
    // Undefined WinAnsi bytes show the bullet, control codes nothing.
    EXPECT_EQ(run("BT (\x80\x81\x02 ) Tj ET").text(), "\xE2\x82\xAC\xE2\x80\xA2 ");
}

// x0 of every glyph (or y0 with `vertical`), for the text operator cases below.
std::vector<double> positions(const Outcome& r, bool vertical = false) {
    std::vector<double> out;
    for (const auto& g : r.glyphs) out.push_back(vertical ? g.y0 : g.x0);
    return out;
}

TEST(Interpreter, TextOperators) {
    struct Case {
        const char* content;
        std::string text;
        std::vector<double> x0;
        std::vector<double> y0;
    } cases[] = {
        // A: 5.56 wide at size 10; -1000 in TJ moves 10 to the right, +1000 to the left.
        {"BT /F1 10 Tf [(A) -1000 (B)] TJ ET", "AB", {0, 15.56}, {-2, -2}},
        {"BT /F1 10 Tf [(A) 1000 (B)] TJ ET", "AB", {0, 5.56 - 10}, {-2, -2}},
        {"BT /F1 10 Tf 50 Tz [(A) -1000 (B)] TJ ET", "AB", {0, 2.78 + 5}, {-2, -2}},
        {"BT /F1 10 Tf 3 Ts (A) Tj ET", "A", {0}, {1}},
        {"BT /F1 10 Tf 1 Tc 2 Tw (A B) Tj ET", "A B", {0, 6.56, 6.56 + 2.78 + 3}, {-2, -2, -2}},
        {"BT /F1 10 Tf 1 Tc 2 Tw <41204220> Tj ET", "A B ", {0, 6.56, 12.34, 18.9}, {-2, -2, -2, -2}},
        {"BT /F1 10 Tf 100 200 Td (A) Tj 5 5 Td (B) Tj ET", "AB", {100, 105}, {198, 203}},
        {"BT /F1 10 Tf 0 -14 TD (A) Tj T* (B) Tj ET", "AB", {0, 0}, {-16, -30}},
        {"BT /F1 10 Tf 12 TL (A) ' (B) ' ET", "AB", {0, 0}, {-14, -26}},
        {"BT /F1 10 Tf 12 TL 1 2 (A) \" ET", "A", {0}, {-14}},
        {"BT /F1 10 Tf 12 TL 2 (A) \" ET", "A", {0}, {-2}},
        {"BT /F1 10 Tf (A) (B) Tj ET", "B", {0}, {-2}},
        {"BT /F1 10 Tf 2 0 0 2 50 60 Tm (A) Tj ET", "A", {50}, {56}},
        {"BT /F1 10 Tf 50 60 Td BT (A) Tj ET", "A", {0}, {-2}},
        {"2 0 0 2 10 10 cm BT /F1 10 Tf (A) Tj ET", "A", {10}, {6}},
        {"q 2 0 0 2 10 10 cm Q Q BT /F1 10 Tf (A) Tj ET", "A", {0}, {-2}},
        {"BT /F1 10 Tf q /F1 20 Tf Q (A) Tj ET", "A", {0}, {-2}},
        {"BT (A) Tj ET BT (B) Tj ET", "AB", {0, 0}, {-2.4, -2.4}},
        {"BT /F1 10 Tf [] TJ (A) TJ 1 Tj ET", "", {}, {}},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.content);
        ASSERT_TRUE(r.status.ok()) << c.content;
        EXPECT_EQ(r.text(), c.text) << c.content;
        auto x = positions(r), y = positions(r, true);
        ASSERT_EQ(x.size(), c.x0.size()) << c.content;
        for (size_t i = 0; i < x.size(); ++i) {
            EXPECT_NEAR(x[i], c.x0[i], 1e-9) << c.content << " glyph " << i;
            EXPECT_NEAR(y[i], c.y0[i], 1e-9) << c.content << " glyph " << i;
        }
    }
}

TEST(Interpreter, FontSizeAndName) {
    struct Case {
        const char* content;
        double size;
        std::string font;
    } cases[] = {
        {"BT /F1 -12 Tf (x) Tj ET", 12, "F1"},
        {"BT /F1 0 Tf (x) Tj ET", 0, "F1"},
        {"BT /F1 9 Tf /F2 (big) Tf (x) Tj ET", 9, "F2"},
        {"BT /F1 9 Tf 5 8 Tf (x) Tj ET", 8, "F1"},
        {"BT /F1 9 Tf /F3 Tf (x) Tj ET", 9, "F1"},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.content);
        ASSERT_EQ(r.glyphs.size(), 1u) << c.content;
        EXPECT_EQ(r.glyphs[0].size, c.size) << c.content;
        EXPECT_EQ(r.glyphs[0].font, c.font) << c.content;
    }
}

TEST(Interpreter, FontsFromResources) {
    const std::string resources = "<< /Font << /F1 5 0 R /F2 6 0 R /F3 7 >> >>";
    const std::vector<std::string> fonts = {
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /FirstChar 65 /Widths [0] /Encoding "
        "<< /Differences [66 /fi] >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
    };
    // A zero-width glyph still gets a box 0.5 wide, and the text matrix stays.
    Outcome zero = run("BT /F1 10 Tf (AB) Tj ET", resources, fonts);
    ASSERT_EQ(zero.glyphs.size(), 2u);
    EXPECT_DOUBLE_EQ(zero.glyphs[0].x1, 0.5);
    EXPECT_EQ(zero.glyphs[1].text, "fi");
    EXPECT_DOUBLE_EQ(zero.glyphs[1].x0, 0);
    EXPECT_DOUBLE_EQ(zero.glyphs[1].x1, 5.56);  // measured as the ligature's glyph in Times

    Outcome courier = run("BT /F2 10 Tf (iW) Tj ET", resources, fonts);
    ASSERT_EQ(courier.glyphs.size(), 2u);
    EXPECT_DOUBLE_EQ(courier.glyphs[1].x0, 6);
    // A font entry that is no dictionary loads the defaults: still a font of the table.
    Outcome odd = run("BT /F3 10 Tf (\x80) Tj ET", resources, fonts);
    EXPECT_EQ(odd.text(), "\xE2\x82\xAC");
    EXPECT_DOUBLE_EQ(odd.glyphs[0].x1, 5.56);
    // /Font that is not a dictionary: every font falls back to bytes.
    EXPECT_EQ(run("BT /F1 10 Tf (A) Tj ET", "<< /Font 5 0 R >>", {"[1 2]"}).text(), "A");
}

TEST(Interpreter, Rulings) {
    using S = RulingSegment;
    struct Case {
        const char* content;
        std::vector<RulingSegment> rulings;
    } cases[] = {
        {"0 0 m 100 0 l S", {S{0, 0, 100, 0}}},
        {"0 0 m 100 0 l 100 20 100 40 100 50 c 0 50 l S", {S{0, 0, 100, 0}, S{100, 0, 0, 50}}},
        {"0 0 m 100 0 l n", {}},
        {"0 0 m 100 0 l f", {S{0, 0, 100, 0}}},
        {"0 0 m 100 0 l h S", {S{0, 0, 100, 0}}},
        {"0 0 m 10 0 l S 20 0 l S", {S{0, 0, 10, 0}}},
        {"0 0 m 100 0 l", {}},
        {"100 0 l S", {}},
        {"10 10 2 50 re f", {S{11, 10, 11, 60}}},
        {"10 10 50 5 re f", {}},
        {"10 10 50 4 re f", {S{10, 12, 60, 12}}},
        {"10 10 4 8 re F", {S{12, 10, 12, 18}}},
        {"10 10 5 20 re f*", {}},
        {"10 10 50 50 re S", {S{10, 10, 60, 10}, S{10, 60, 60, 60}, S{10, 10, 10, 60}, S{60, 10, 60, 60}}},
        {"10 10 -5 -5 re b*", {S{5, 5, 10, 5}, S{5, 10, 10, 10}, S{5, 5, 5, 10}, S{10, 5, 10, 10}}},
        {"2 0 0 2 0 0 cm 0 0 m 10 0 l 1 1 m 1 (x) l S", {S{0, 0, 20, 0}, S{2, 2, 2, 0}}},
        {"0 0 m 10 0 l 2 0 0 2 0 0 cm 20 0 l s", {S{0, 0, 10, 0}, S{20, 0, 40, 0}}},
        {"0 0 m 5 5 l 0 0 10 2 re B", {S{0, 0, 5, 5}, S{0, 0, 10, 0}, S{0, 2, 10, 2}, S{0, 0, 0, 2}, S{10, 0, 10, 2}}},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.content);
        ASSERT_TRUE(r.status.ok());
        EXPECT_EQ(r.rulings, c.rulings) << c.content;
    }
}

TEST(Interpreter, FormXObjects) {
    // Form content runs at the place of its Do, under its /Matrix and the CTM.
    Outcome placed = run("BT (a) Tj ET 1 0 0 1 0 50 cm /X1 Do BT (c) Tj ET", "<< /XObject << /X1 5 0 R >> >>",
                     {form("BT (b) Tj ET 0 0 m 10 0 l S", "/Matrix [1 0 0 1 100 0]")});
    ASSERT_TRUE(placed.status.ok());
    EXPECT_EQ(placed.text(), "abc");
    EXPECT_DOUBLE_EQ(placed.glyphs[1].x0, 100);
    EXPECT_DOUBLE_EQ(placed.glyphs[1].y0, 50 - 2.4);
    EXPECT_EQ(placed.rulings, (std::vector<RulingSegment>{{100, 50, 110, 50}}));

    // A form uses its own resources when it has them, otherwise the caller's.
    Outcome own = run("/X1 Do", "<< /XObject << /X1 5 0 R >> /Font << /F1 7 0 R >> >>",
                  {form("BT /F1 10 Tf (A) Tj ET", "/Resources 6 0 R"), "<< /Font << /F1 8 0 R >> >>",
                   "<< /BaseFont /Courier >>", "<< /BaseFont /Times-Roman >>"});
    ASSERT_EQ(own.glyphs.size(), 1u);
    EXPECT_DOUBLE_EQ(own.glyphs[0].x1, 7.22);
    Outcome inherited = run("/X1 Do", "<< /XObject << /X1 5 0 R >> /Font << /F1 6 0 R >> >>",
                        {form("BT /F1 10 Tf (A) Tj ET"), "<< /BaseFont /Courier >>"});
    ASSERT_EQ(inherited.glyphs.size(), 1u);
    EXPECT_DOUBLE_EQ(inherited.glyphs[0].x1, 6);

    // A form starts with a fresh text state: no font, size 12, no pending path of the caller.
    Outcome fresh = run("BT /F1 30 Tf 0 0 m 10 0 l /X1 Do S ET", "<< /XObject << /X1 5 0 R >> >>",
                    {form("BT (z) Tj ET S")});
    ASSERT_EQ(fresh.glyphs.size(), 1u);
    EXPECT_EQ(fresh.glyphs[0].size, 12);
    EXPECT_EQ(fresh.glyphs[0].font, "");
    EXPECT_EQ(fresh.rulings, (std::vector<RulingSegment>{{0, 0, 10, 0}}));
}

TEST(Interpreter, FormsThatDoNothingOrFail) {
    const std::string resources = "<< /XObject << /Im 5 0 R /Bad 6 0 R /Broken 7 0 R /Missing 99 0 R >> >>";
    const std::vector<std::string> objects = {
        stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray",
               "\xff"),
        stream("/Subtype /Form /Filter /NoSuchFilter", "BT (x) Tj ET"),
        form("BT (x) Tj ET <zz Tj"),
    };
    Outcome quiet = run("/Im Do /Bad Do /Missing Do /Nothing Do 5 Do BT (ok) Tj ET", resources, objects);
    ASSERT_TRUE(quiet.status.ok());
    EXPECT_EQ(quiet.text(), "ok");
    // A syntax error ends the stream it is in, page or form, keeping what came before it; the
    // page goes on after a broken form.
    Outcome broken_form = run("0 0 m 20 0 l S /Broken Do BT (y) Tj ET", resources, objects);
    ASSERT_TRUE(broken_form.status.ok());
    EXPECT_EQ(broken_form.text(), "xy");
    Outcome broken_page = run("0 0 m 20 0 l S BT (x) Tj ET ( 0 0 m 0 20 l S", resources, objects);
    ASSERT_TRUE(broken_page.status.ok());
    EXPECT_EQ(broken_page.text(), "x");
    EXPECT_EQ(broken_page.rulings, (std::vector<RulingSegment>{{0, 0, 20, 0}}));
}

// Forms nested past the depth bound draw nothing; a form drawing itself draws nothing there, as
// viewers draw it.
TEST(Interpreter, FormsStopAtTheDepthBoundAndWhereTheyDrawThemselves) {
    Outcome self = run("/X1 Do", "<< /XObject << /X1 5 0 R >> >>", {form("BT (a) Tj ET /X1 Do")});
    ASSERT_TRUE(self.status.ok());
    EXPECT_EQ(self.glyphs.size(), 1u);
    Outcome nested = run("/X Do", "<< /XObject << /X 5 0 R >> >>",
                         testing::fan_out_forms(5, int(kMaxFormDepth) + 1, "BT (a) Tj ET", 1));
    ASSERT_TRUE(nested.status.ok());
    EXPECT_EQ(nested.glyphs.size(), kMaxFormDepth);
}

// Forms each drawing the next four times would run 4^16 times within the depth bound; the work
// bound stops them.
TEST(Interpreter, FormBombHitsTheWorkLimit) {
    Outcome r = run("/X Do", "<< /XObject << /X 5 0 R >> >>", testing::fan_out_forms(5, int(kMaxFormDepth), "", 4));
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().kind, ErrorKind::SecurityLimit);
    EXPECT_NE(r.status.error().detail.find(std::to_string(kMaxContentWork)), std::string::npos);
}

// One code mapped to a long text, shown many times over: the glyph texts would be thousands
// of times the size of the content; the text bound stops them.
TEST(Interpreter, LongGlyphTextsHitTheTextLimit) {
    std::string destination;
    for (int i = 0; i < 2000; ++i) destination += "0041";
    const std::string cmap = "1 beginbfchar <01> <" + destination + "> endbfchar";
    const std::string content = "BT /F1 10 Tf (" + std::string(100000, '\x01') + ") Tj ET";
    Outcome r = run(content, "<< /Font << /F1 5 0 R >> >>",
                    {"<< /Type /Font /Subtype /Type1 /BaseFont /X /ToUnicode 6 0 R >>", stream("", cmap)});
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().kind, ErrorKind::SecurityLimit);
    EXPECT_NE(r.status.error().detail.find(std::to_string(kMaxContentTextBytes)), std::string::npos);
    // The same map on an ordinary string is fine.
    Outcome small = run("BT /F1 10 Tf (\x01) Tj ET", "<< /Font << /F1 5 0 R >> >>",
                        {"<< /Type /Font /Subtype /Type1 /BaseFont /X /ToUnicode 6 0 R >>", stream("", cmap)});
    ASSERT_TRUE(small.status.ok());
    EXPECT_EQ(small.text(), std::string(2000, 'A'));
}

TEST(Interpreter, MarkedContent) {
    const std::string resources = "<< /Properties << /P1 5 0 R /P2 6 0 R >> /XObject << /X1 7 0 R >> >>";
    const std::vector<std::string> objects = {"<< /MCID 7 >>", stream("/MCID 8", ""), form("BT (f) Tj ET")};
    struct Case {
        const char* content;
        std::vector<std::optional<int64_t>> mcids;
    } cases[] = {
        {"/P <</MCID 3>> BDC BT (a) Tj ET EMC BT (b) Tj ET", {3, std::nullopt}},
        {"/P /P1 BDC (a) Tj EMC /P /P2 BDC (b) Tj EMC /P /P3 BDC (c) Tj EMC", {7, 8, std::nullopt}},
        {"/P <</MCID 3>> BDC /Q BMC /R <</MCID 4>> BDC (a) Tj EMC (b) Tj EMC EMC EMC (c) Tj", {4, 3, std::nullopt}},
        {"/P <</MCID 3.0>> BDC (a) Tj /P BDC (b) Tj EMC EMC", {std::nullopt, std::nullopt}},
        {"/P <</MCID 3>> BDC /X1 Do (b) Tj EMC", {std::nullopt, 3}},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.content, resources, objects);
        ASSERT_TRUE(r.status.ok());
        std::vector<std::optional<int64_t>> mcids;
        for (const auto& g : r.glyphs) mcids.push_back(g.mcid);
        EXPECT_EQ(mcids, c.mcids) << c.content;
    }
}

// Replacement text is emitted once per marked sequence; the strings after the first one keep
// their boxes with empty text.
TEST(Interpreter, ActualTextOncePerSequence) {
    Outcome tj = run("/Span <</ActualText (Hello)>> BDC BT /F1 10 Tf [(Hel) -20 (lo)] TJ ET EMC BT (!) Tj ET");
    ASSERT_EQ(tj.glyphs.size(), 3u);
    EXPECT_EQ(tj.glyphs[0].text, "Hello");
    EXPECT_EQ(tj.glyphs[1].text, "");
    EXPECT_EQ(tj.glyphs[2].text, "!");
    // The first box spans "Hel" from the baseline to the size; the second starts past the gap.
    EXPECT_DOUBLE_EQ(tj.glyphs[0].x0, 0);
    EXPECT_DOUBLE_EQ(tj.glyphs[0].y0, 0);
    EXPECT_DOUBLE_EQ(tj.glyphs[0].y1, 10);
    EXPECT_NEAR(tj.glyphs[0].x1, 5.56 * 3, 1e-9);
    EXPECT_NEAR(tj.glyphs[1].x0, 5.56 * 3 + 0.2, 1e-9);
    EXPECT_NEAR(tj.glyphs[1].x1, 5.56 * 5 + 0.2, 1e-9);

    // Two Tj inside one span, a UTF-16 replacement, and an empty string that still carries it
    // when nothing else is shown in its span.
    Outcome two = run("/Span <</ActualText <FEFF00660069>>> BDC BT (f) Tj (i) Tj ET EMC "
                  "/Span <</ActualText (x)>> BDC BT () Tj ET EMC");
    ASSERT_EQ(two.glyphs.size(), 3u);
    EXPECT_EQ(two.glyphs[0].text, "fi");
    EXPECT_EQ(two.glyphs[1].text, "");
    EXPECT_EQ(two.glyphs[2].text, "x");
    EXPECT_EQ(two.glyphs[2].x0, two.glyphs[2].x1);

    // An empty string before the glyph of the span, as ligatures are written with their letters
    // (a move between them): the text stands at the glyph.
    Outcome ligature = run("BT /F1 10 Tf (with) Tj /Span <</ActualText (fi)>> BDC [() -278 (\x01)] TJ EMC (ne) Tj ET");
    ASSERT_EQ(ligature.glyphs.size(), 7u);
    EXPECT_EQ(ligature.glyphs[4].text, "fi");
    EXPECT_NEAR(ligature.glyphs[4].x0, 5.56 * 4 + 2.78, 1e-9);
    // The same through a nested sequence without a text of its own; an inner empty-only sequence
    // keeps its own text.
    Outcome inner = run("/A <</ActualText (outer)>> BDC () Tj /B <<>> BDC (b) Tj EMC "
                        "/C <</ActualText (c)>> BDC () Tj EMC EMC");
    ASSERT_EQ(inner.glyphs.size(), 2u);
    EXPECT_EQ(inner.glyphs[0].text, "outer");
    EXPECT_EQ(inner.glyphs[1].text, "c");

    // A nested sequence with its own replacement carries its own; the outer one goes on after it.
    Outcome nested = run("/A <</ActualText (outer)>> BDC (a) Tj /B <</ActualText (inner)>> BDC (b) Tj EMC EMC");
    ASSERT_EQ(nested.glyphs.size(), 2u);
    EXPECT_EQ(nested.glyphs[0].text, "outer");
    EXPECT_EQ(nested.glyphs[1].text, "inner");
}

TEST(Interpreter, InlineImageDataIsSkipped) {
    Outcome r = run("BI /W 4 /H 1 /BPC 8 /CS /G ID \x01) Tj (\xff\nEI BT (ok) Tj ET");
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(r.text(), "ok");
}

}  // namespace
}  // namespace ostrivel
