#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "ostrivel/extract.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/redact.hpp"
#include "ostrivel/syntax.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

std::string stream(const std::string& dict_entries, const std::string& content) {
    return "<< " + dict_entries + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
           "\nendstream";
}

struct Rewrite {
    Document doc;
    Dictionary resources;
    RedactionReport report;
    std::string out;
    std::optional<PdfError> error;
};

// Rewrites `content` on a page whose resources are `resources`, with black areas.
Rewrite rewrite(const std::string& content, const std::vector<Rectangle>& rects, const std::string& resources = "<< >>",
            const std::vector<std::string>& extra = {}) {
    Rewrite run;
    auto doc = open_document(testing::to_bytes(testing::make_single_page_pdf(content, resources, extra)));
    EXPECT_TRUE(doc.ok());
    run.doc = std::move(*doc);
    run.resources = *list_pages(run.doc)->at(0).resources;
    std::vector<RedactionArea> areas;
    for (const Rectangle& r : rects) areas.push_back(RedactionArea{std::nullopt, 0, r, {0, 0, 0}});
    auto out = redact_content(run.doc, testing::to_bytes(content), run.resources, AffineMatrix{}, rects, areas,
                              run.report, 0);
    if (out.ok())
        run.out = testing::to_string(*out);
    else
        run.error = out.error();
    return run;
}

TEST(RedactContent, UntouchedContentKeepsItsOperations) {
    const std::string content =
        "q 0.000123 0 0 0.000123 10 20 cm BT /F1 12 Tf 1 0 0 1 5 5 Tm (Hi) Tj [(A) -20.5 (B)] TJ ET Q\n"
        "/P <</MCID 3 /ActualText (x) /Alt (y) /E (z)>> BDC EMC\n"
        "BI /W 1 /H 1 /BPC 8 /CS /G ID \x7f\nEI\n";
    Rewrite run = rewrite(content, {Rectangle{500, 500, 510, 510}});
    ASSERT_FALSE(run.error);
    EXPECT_EQ(run.out,
              "q\n0.000123 0 0 0.000123 10 20 cm\nBT\n/F1 12 Tf\n1 0 0 1 5 5 Tm\n(Hi) Tj\n[(A) -20.5 (B)] TJ\nET\nQ\n"
              "/P <</ActualText (x) /Alt (y) /E (z) /MCID 3 >> BDC\nEMC\n"
              "BI /BPC 8 /CS /G /H 1 /W 1 ID \x7f\nEI\n");
    EXPECT_EQ(run.report.glyphs_removed, 0u);
}

TEST(RedactContent, RemovedGlyphsBecomeMovesThatKeepTheRestInPlace) {
    // Without a font each byte is 556 wide (278 for a space): at size 10 from x = 100, B spans
    // 105.56 to 111.12.
    struct Case {
        std::string show, expected;
        uint64_t removed;
    } cases[] = {
        {"(ABC) Tj", "[(A) -556 (C)] TJ\n", 1},
        {"<414243> Tj", "[<41> -556 <43>] TJ\n", 1},
        {"[(A) -100 (BC)] TJ", "[(A) -656 (C)] TJ\n", 1},
        {"5.56 0 Td (B) Tj", "5.56 0 Td\n[-556] TJ\n", 1},
        {"(A) '", "(A) '\n", 0},
        {"0 0 (ABC) \"", "0 Tw 0 Tc T*\n[(A) -556 (C)] TJ\n", 1},
    };
    for (const auto& c : cases) {
        Rewrite run = rewrite("BT /Fx 10 Tf 1 0 0 1 100 100 Tm " + c.show + " ET", {Rectangle{106, 95, 110, 110}});
        ASSERT_FALSE(run.error);
        const std::string prefix = "BT\n/Fx 10 Tf\n1 0 0 1 100 100 Tm\n";
        ASSERT_EQ(run.out.substr(0, prefix.size()), prefix) << c.show;
        EXPECT_EQ(run.out.substr(prefix.size()), c.expected + "ET\n") << c.show;
        EXPECT_EQ(run.report.glyphs_removed, c.removed) << c.show;
    }
}

// The glyphs the content shows, by text, as text extraction places them.
std::map<std::string, TextGlyph> placed(const Rewrite& run, const std::string& content) {
    std::vector<TextGlyph> glyphs;
    std::vector<RulingSegment> rulings;
    EXPECT_TRUE(interpret_content_stream(run.doc, testing::to_bytes(content), &run.resources, AffineMatrix{}, glyphs,
                                         rulings, 0)
                    .ok());
    std::map<std::string, TextGlyph> out;
    for (const TextGlyph& g : glyphs) out[g.text] = g;
    return out;
}

// Removed glyphs leave A and C where they were, and B nowhere.
void expect_b_cut_and_the_rest_in_place(const Rewrite& run, const std::string& content) {
    ASSERT_FALSE(run.error);
    EXPECT_EQ(run.out.find("nan"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("inf"), std::string::npos) << run.out;
    ASSERT_TRUE(parse_content_operations(testing::to_bytes(run.out), Limits{}).ok()) << run.out;
    auto before = placed(run, content), after = placed(run, run.out);
    EXPECT_FALSE(after.contains("B")) << run.out;
    for (const char* kept : {"A", "C"}) {
        ASSERT_TRUE(after.contains(kept)) << run.out;
        EXPECT_NEAR(after[kept].x0, before[kept].x0, 1e-3) << kept << " in " << run.out;
        EXPECT_NEAR(after[kept].y0, before[kept].y0, 1e-3) << kept << " in " << run.out;
    }
    EXPECT_EQ(run.report.glyphs_removed, 1u) << content;
}

// Text drawn with a negative size runs leftward, each glyph turned by half a turn: at -10 from
// x = 100, B spans 88.88 to 94.44 (89.88 to 95.44 with a character spacing of 1). The moves that
// stand for it are in thousandths of the signed size, as TJ numbers are.
TEST(RedactContent, NegativeSizesCutWhereTheGlyphsAre) {
    struct Case {
        std::string content, expected;
    } cases[] = {
        {"BT /Fx -10 Tf 1 0 0 1 100 100 Tm (ABC) Tj ET", "[(A) -556 (C)] TJ\n"},
        {"BT /Fx -10 Tf 1 Tc 1 0 0 1 100 100 Tm (ABC) Tj ET", "[(A) -456 (C)] TJ\n"},
        {"BT /Fx -10 Tf 1 0 0 1 100 100 Tm [(A) -50 (BC)] TJ ET", "[(A) -606 (C)] TJ\n"},
    };
    for (const Case& c : cases) {
        Rewrite run = rewrite(c.content, {Rectangle{90, 92, 94, 101}});
        expect_b_cut_and_the_rest_in_place(run, c.content);
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
    }
}

// TJ numbers do not move text of size 0, and near it the numbers standing for a character
// spacing would be beyond any reader: there the kept runs are placed by their own text matrices.
TEST(RedactContent, SizesAtOrNearZeroWriteNoUnboundedMoves) {
    for (const char* size : {"0", "0.0000000001", "-0.0000000001"}) {
        for (const char* show : {"(ABC) Tj", "[(A) (B) -20 (C)] TJ"}) {
            const std::string content = std::string("BT /Fx ") + size + " Tf 2 Tc 1 0 0 1 100 100 Tm " + show + " ET";
            // B stands at 102 whatever the size.
            Rewrite run = rewrite(content, {Rectangle{101.5, 99, 102.5, 101}});
            expect_b_cut_and_the_rest_in_place(run, content);
            EXPECT_EQ(run.out.find("TJ"), std::string::npos) << run.out;
        }
    }
}

TEST(RedactContent, MarkedContentLosesItsAlternativeTextsWhereSomethingInsideGoes) {
    Rewrite run = rewrite("/Span <</ActualText (AB) /MCID 1>> BDC BT /Fx 10 Tf 1 0 0 1 100 100 Tm (AB) Tj ET EMC "
                          "/Span <</ActualText (CD) /MCID 2>> BDC BT 1 0 0 1 300 100 Tm (CD) Tj ET EMC "
                          "/Span <</Alt (open)>> BDC 0 0 m 1 1 2 2 5 5 c S",
                          {Rectangle{106, 95, 110, 110}, Rectangle{1, 1, 2, 2}});
    EXPECT_EQ(run.out,
              "/Span <</MCID 1 >> BDC\nBT\n/Fx 10 Tf\n1 0 0 1 100 100 Tm\n[(A) -556] TJ\nET\nEMC\n"
              "/Span <</ActualText (CD) /MCID 2 >> BDC\nBT\n1 0 0 1 300 100 Tm\n(CD) Tj\nET\nEMC\n"
              "/Span <<>> BDC\n");
}

TEST(RedactContent, FilledRectanglesKeepTheirPartsOutsideTheAreas) {
    struct Case {
        std::string path, expected;
    } cases[] = {
        {"0 0 20 10 re f", "0 0 5 10 re\n15 0 5 10 re\n5 0 10 2 re\n5 8 10 2 re\nf\n"},
        {"2 0 0 2 0 0 cm 0 0 10 5 re f*", "2 0 0 2 0 0 cm\n0 0 2.5 5 re\n7.5 0 2.5 5 re\n2.5 0 5 1 re\n2.5 4 5 1 re\nf*\n"},
        {"6 3 2 2 re f", ""},                   // wholly inside: nothing is left
        {"0 0 m 20 0 20 10 0 10 c f", ""},      // a curve goes whole
        {"0 0 20 10 re 30 0 5 5 re f", ""},     // so does a path of several parts
    };
    for (const auto& c : cases) {
        Rewrite run = rewrite(c.path, {Rectangle{5, 2, 15, 8}});
        EXPECT_EQ(run.out, c.expected) << c.path;
        EXPECT_EQ(run.report.paths_removed, 1u) << c.path;
    }
}

TEST(RedactContent, StrokedLinesLoseOnlyWhatTheyDrawInsideTheAreas) {
    struct Case {
        std::string path, expected;
        uint64_t removed;
    } cases[] = {
        // An underline crossing the area is cut at the area, grown by half the line width.
        {"2 w 0 0 m 20 0 l S", "2 w\n0 0 m\n4 0 l\n16 0 m\n20 0 l\nS\n", 1},
        // A cell border around the area keeps every line, and its joins.
        {"-5 -5 30 20 re S", "-5 -5 30 20 re\nS\n", 0},
        // A closed outline cut in two edges: two lines, each starting after a cut, corners kept.
        {"0 0 20 6 re S", "15.5 0 m\n20 0 l\n20 6 l\n15.5 6 l\n4.5 6 m\n0 6 l\n0 0 l\n4.5 0 l\nS\n", 1},
        // A line wholly inside is dropped, and the stroke with it.
        {"6 1 m 14 1 l S", "", 1},
    };
    for (const auto& c : cases) {
        Rewrite run = rewrite(c.path, {Rectangle{5, -1, 15, 8}});
        EXPECT_EQ(run.out, c.expected) << c.path;
        EXPECT_EQ(run.report.paths_removed, c.removed) << c.path;
    }
}

TEST(RedactContent, LineMovesOfQuoteOperatorsStayWhenTheyAreCut) {
    Rewrite run = rewrite("BT /Fx 10 Tf 12 TL 1 0 0 1 100 112 Tm (ABC) ' 2 0.5 (ABC) \" ET",
                      {Rectangle{106, 99, 110, 110}, Rectangle{107, 83, 110, 98}});
    ASSERT_FALSE(run.error);
    // The character spacing of 0.5 at size 10 widens the removed glyph's move by 50 thousandths.
    EXPECT_EQ(run.out, "BT\n/Fx 10 Tf\n12 TL\n1 0 0 1 100 112 Tm\nT*\n[(A) -556 (C)] TJ\n2 Tw 0.5 Tc T*\n"
                       "[(A) -606 (C)] TJ\nET\n");
}

TEST(RedactContent, Type3WidthsAreScaledByTheFontMatrix) {
    const std::string font = "<< /Type /Font /Subtype /Type3 /FontMatrix [0.0005 0 0 0.0005 0 0] /FirstChar 65 "
                             "/LastChar 67 /Widths [2000 2000 2000] /Encoding << /Differences [65 /A /B /C] >> >>";
    // Each glyph is 2000 x 0.0005 = 1 em wide: at size 10 from x = 100, B spans 110 to 120.
    Rewrite run = rewrite("BT /T 10 Tf 1 0 0 1 100 100 Tm (ABC) Tj ET", {Rectangle{111, 95, 119, 110}},
                          "<< /Font << /T 5 0 R >> >>", {font});
    EXPECT_NE(run.out.find("[(A) -1000 (C)] TJ\n"), std::string::npos) << run.out;
}

// Word spacing moves what follows the one-byte code 32 only, as a viewer applies it: not a
// two-byte code of that value.
TEST(RedactContent, WordSpacingFollowsTheOneByteSpace) {
    // Without a font: A spans 100 to 105.56, the space advances 2.78 + 10, B starts at 118.34.
    Rewrite run = rewrite("BT /Fx 10 Tf 10 Tw 1 0 0 1 100 100 Tm (A B) Tj ET", {Rectangle{119, 95, 123, 110}});
    EXPECT_NE(run.out.find("[(A ) -556] TJ\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.report.glyphs_removed, 1u);
    // The space removed: its move holds the word spacing.
    run = rewrite("BT /Fx 10 Tf 10 Tw 1 0 0 1 100 100 Tm (A B) Tj ET", {Rectangle{106, 95, 108, 110}});
    EXPECT_NE(run.out.find("[(A) -1278 (B)] TJ\n"), std::string::npos) << run.out;
    // Two-byte codes an em wide: B spans 120 to 130 whatever the word spacing.
    const std::string font =
        "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [6 0 R] >>";
    const std::string cid = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /DW 1000 >>";
    run = rewrite("BT /T 10 Tf 10 Tw 1 0 0 1 100 100 Tm <004100200042> Tj ET", {Rectangle{121, 95, 129, 110}},
                  "<< /Font << /T 5 0 R >> >>", {font, cid});
    EXPECT_NE(run.out.find("[<00410020> -1000] TJ\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.report.glyphs_removed, 1u);
}

TEST(RedactContent, TwoByteFontsCutWholeCodes) {
    const std::string font =
        "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [6 0 R] >>";
    const std::string cid = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /DW 1000 /W [2 [500]] >>";
    // Codes 1, 2, 3 at size 10 from x = 100: code 2 spans 110 to 115.
    Rewrite run = rewrite("BT /T 10 Tf 1 0 0 1 100 100 Tm <000100020003> Tj ET", {Rectangle{111, 95, 114, 110}},
                      "<< /Font << /T 5 0 R >> >>", {font, cid});
    ASSERT_FALSE(run.error);
    EXPECT_NE(run.out.find("[<0001> -500 <0003>] TJ\n"), std::string::npos) << run.out;
    // An odd-length string is cut byte by byte.
    run = rewrite("BT /T 10 Tf 1 0 0 1 100 100 Tm (\x01\x02\x03) Tj ET", {Rectangle{101, 95, 104, 110}},
                  "<< /Font << /T 5 0 R >> >>", {font, cid});
    EXPECT_EQ(run.report.glyphs_removed, 1u);
}

TEST(RedactContent, PaintedPathsUnderAnAreaGo) {
    struct Case {
        std::string path, expected;
        uint64_t removed;
    } cases[] = {
        {"0 0 m 10 0 10 10 0 10 c S", "", 1},
        {"0 0 10 10 re f", "0 0 2 10 re\n2 0 8 0.5 re\n2 8 8 2 re\nf\n", 1},  // its parts outside stay
        {"10 0 5 5 re f", "10 0 5 5 re\nf\n", 0},     // touches along the edge only
        {"20 20 m 30 30 l S", "20 20 m\n30 30 l\nS\n", 0},
        {"0 0 10 10 re W n", "0 0 10 10 re\nW\nn\n", 0},  // clipping is never tested
        {"0 0 10 10 re W f", "0 0 10 10 re\nW\nn\n", 1},  // the clip stays, the fill goes
        {"20 0 m 20 1 5 1 v S", "", 1},                  // v adds its points
        {"20 0 m 5 1 30 1 y S", "", 1},
        {"0 0 10 10 re", "", 0},                           // never painted
        {"20 20 m q 30 30 l S Q", "q\n20 20 m\n30 30 l\nS\nQ\n", 0},
    };
    for (const auto& c : cases) {
        Rewrite run = rewrite(c.path, {Rectangle{2, 0.5, 10, 8}});
        ASSERT_FALSE(run.error);
        EXPECT_EQ(run.out, c.expected) << c.path;
        EXPECT_EQ(run.report.paths_removed, c.removed) << c.path;
    }
}

TEST(RedactContent, RotatedRectanglesAreBoxedByAllFourCorners) {
    // Rotated by 45 degrees, the corners (0, 0) and (10, 10) map onto one vertical line; the other
    // two corners reach out to x = -7.07 and 7.07.
    Rewrite run = rewrite("0.7071 0.7071 -0.7071 0.7071 0 0 cm 0 0 10 10 re f", {Rectangle{4, 6, 6, 8}});
    EXPECT_EQ(run.report.paths_removed, 1u);
}

TEST(RedactContent, SavedStatesRestoreTheMatrixAndLoneRestoresAreDropped) {
    Rewrite run = rewrite("q 1 0 0 1 100 0 cm Q Q 0 0 m 10 0 10 10 0 10 c S", {Rectangle{2, 2, 8, 8}});
    EXPECT_EQ(run.out, "q\n1 0 0 1 100 0 cm\nQ\n");
    EXPECT_EQ(run.report.paths_removed, 1u);
}

TEST(RedactContent, InlineImagesUnderAnAreaGo) {
    Rewrite run = rewrite("q 10 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x7f\nEI Q", {Rectangle{2, 2, 8, 8}});
    EXPECT_EQ(run.out, "q\n10 0 0 10 0 0 cm\nQ\n");
    EXPECT_EQ(run.report.images_removed, 1u);
}

const std::string kImage = stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8",
                                  "\x10\x20");

TEST(RedactContent, ImagesAreBurnedOnceAndEveryUseRenamed) {
    const std::string resources = "<< /XObject << /Im 5 0 R >> >>";
    // Two uses at one placement share one copy; the old name goes.
    Rewrite run = rewrite("q 10 0 0 10 0 0 cm /Im Do /Im Do Q", {Rectangle{0, 0, 4, 10}}, resources, {kImage});
    ASSERT_FALSE(run.error) << format_error(*run.error);
    EXPECT_EQ(run.out, "q\n10 0 0 10 0 0 cm\n/Im_burned_6 Do\n/Im_burned_6 Do\nQ\n");
    EXPECT_EQ(run.report.images_redacted, 2u);
    const Dictionary& xobjects = *run.resources.get("XObject")->as_dict();
    EXPECT_FALSE(xobjects.contains("Im"));
    EXPECT_EQ(*xobjects.get("Im_burned_6")->as_reference(), (ObjectId{6, 0}));
    auto pixels = decode_stream_data(*run.doc.object_table.at({6, 0}).as_stream(), Limits{});
    EXPECT_EQ(testing::to_string(*pixels), std::string("\x00\x20", 2));

    // A use away from the areas keeps the old name and its entry.
    run = rewrite("q 10 0 0 10 0 0 cm /Im Do Q q 10 0 0 10 100 0 cm /Im Do Q", {Rectangle{0, 0, 4, 10}}, resources,
                  {kImage});
    EXPECT_EQ(run.out, "q\n10 0 0 10 0 0 cm\n/Im_burned_6 Do\nQ\nq\n10 0 0 10 100 0 cm\n/Im Do\nQ\n");
    EXPECT_TRUE(run.resources.get("XObject")->as_dict()->contains("Im"));
}

TEST(RedactContent, ImagesThatCannotBeBurnedAreRemoved) {
    const std::string jpeg = stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                    "/BitsPerComponent 8 /Filter /DCTDecode",
                                    "\xff\xd8\xff\xd9");
    Rewrite run = rewrite("q 10 0 0 10 0 0 cm /Im Do Q", {Rectangle{2, 2, 4, 4}}, "<< /XObject << /Im 5 0 R >> >>", {jpeg});
    ASSERT_FALSE(run.error);
    EXPECT_EQ(run.out, "q\n10 0 0 10 0 0 cm\nQ\n");
    EXPECT_EQ(run.report.images_removed, 1u);
    EXPECT_FALSE(run.resources.get("XObject")->as_dict()->contains("Im"));
}

TEST(RedactContent, FormsAreCopiedOnlyWhereAnAreaTouchesWhatTheyDraw) {
    const std::string form = stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 m 10 0 10 10 0 10 c S 50 50 10 10 re f");
    const std::string resources = "<< /XObject << /Fm 5 0 R >> >>";
    // Away from the area: no copy.
    Rewrite run = rewrite("/Fm Do", {Rectangle{200, 200, 300, 300}}, resources, {form});
    EXPECT_EQ(run.out, "/Fm Do\n");
    EXPECT_EQ(run.doc.object_table.size(), 5u);
    // Over it: one rewritten copy, shared by the uses at the same placement.
    run = rewrite("/Fm Do /Fm Do q 1 0 0 1 300 300 cm /Fm Do Q", {Rectangle{2, 2, 8, 8}}, resources, {form});
    ASSERT_FALSE(run.error);
    EXPECT_EQ(run.out, "/Fm_redacted_6 Do\n/Fm_redacted_6 Do\nq\n1 0 0 1 300 300 cm\n/Fm Do\nQ\n");
    const PdfStream& copy = *run.doc.object_table.at({6, 0}).as_stream();
    EXPECT_EQ(testing::to_string(*decode_stream_data(copy, Limits{})), "50 50 10 10 re\nf\n");
    EXPECT_TRUE(copy.dict.get("Resources")->as_dict());
    EXPECT_TRUE(copy.dict.get("BBox"));
    EXPECT_EQ(run.report.paths_removed, 2u);  // once per use
}

// Forms from object 5 on, each drawing the next `draws` times (each time moved by `step`) after
// its own `content`; the last draws only its content. Form k is object 5 + 2k, its resources
// object 6 + 2k.
std::vector<std::string> form_chain(int count, const std::string& content, int draws = 1, double step = 0) {
    std::vector<std::string> objects;
    for (int k = 0; k < count; ++k) {
        std::string body = content;
        if (k + 1 < count)
            for (int d = 0; d < draws; ++d)
                body += " q 0.5 0 0 0.5 " + std::to_string(d * step) + " 0 cm /Fm Do Q";
        objects.push_back(stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources " +
                                     std::to_string(6 + 2 * k) + " 0 R",
                                 body));
        objects.push_back(k + 1 < count ? "<< /XObject << /Fm " + std::to_string(7 + 2 * k) + " 0 R >> >>" : "<< >>");
    }
    return objects;
}

// Forms nested past the nesting bound draw nothing there; a form drawing itself draws nothing
// where it would draw itself again, as viewers stop there: its copy draws its content once.
TEST(RedactContent, NestedFormsStopAtTheDepthBoundAndWhereTheyDrawThemselves) {
    const std::string path = "0 0 m 10 0 10 10 0 10 c S";
    Rewrite run = rewrite("/Fm Do", {Rectangle{0, 0, 8, 8}}, "<< /XObject << /Fm 5 0 R >> >>",
                          form_chain(int(kMaxFormDepth) + 1, path));
    ASSERT_FALSE(run.error) << format_error(*run.error);
    EXPECT_EQ(run.report.paths_removed, uint64_t(kMaxFormDepth));

    const std::string self = stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources 6 0 R", path + " /Fm Do");
    run = rewrite("/Fm Do", {Rectangle{2, 2, 8, 8}}, "<< /XObject << /Fm 5 0 R >> >>",
                  {self, "<< /XObject << /Fm 5 0 R >> >>"});
    ASSERT_FALSE(run.error) << format_error(*run.error);
    EXPECT_EQ(run.report.paths_removed, 1u);
    ASSERT_EQ(run.out, "/Fm_redacted_7 Do\n");
    const PdfStream& copy = *run.doc.object_table.at({7, 0}).as_stream();
    EXPECT_EQ(testing::to_string(*decode_stream_data(copy, Limits{})), "");
    // The copy no longer names the form it drew itself with: the original can leave the file.
    const Dictionary* resources = copy.dict.get("Resources") ? copy.dict.get("Resources")->as_dict() : nullptr;
    ASSERT_TRUE(resources);
    const PdfObject* xobjects = resources->get("XObject");
    EXPECT_FALSE(xobjects && xobjects->as_dict() && xobjects->as_dict()->contains("Fm"));
}

// Each form draws the next twice: 2^15 placements within the nesting bound, all under the area.
// Copies with the same content are shared: one per form.
TEST(RedactContentBombs, FormsDrawnOverAndOverShareTheirCopies) {
    const std::string box = "0 0 10 10 re f";
    Rewrite run = rewrite("/Fm Do", {Rectangle{0, 0, 100, 100}}, "<< /XObject << /Fm 5 0 R >> >>",
                          form_chain(int(kMaxFormDepth), box, 2, 1));
    ASSERT_FALSE(run.error) << format_error(*run.error);
    EXPECT_EQ(run.doc.object_table.size(), 4u + 3 * kMaxFormDepth);
    // Drawn four times over, the walks alone pass the work bound.
    run = rewrite("/Fm Do", {Rectangle{0, 0, 100, 100}}, "<< /XObject << /Fm 5 0 R >> >>",
                  form_chain(int(kMaxFormDepth), box, 4, 0.37));
    ASSERT_TRUE(run.error);
    EXPECT_EQ(format_error(*run.error), "Security limit exceeded: Redaction work limit exceeded: more than 10000000");
}

// Content that saves states and opens sequences without closing them stops at the nesting bound;
// what a form's run leaves open stops counting when the run ends.
TEST(RedactContentBombs, UnclosedStatesAndSequencesStopAtTheNestingBound) {
    auto repeat = [](const std::string& s, uint64_t n) {
        std::string out;
        for (uint64_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const uint64_t half = kMaxContentNesting / 2;
    Rewrite run = rewrite(repeat("q ", half) + repeat("/P BMC ", half) + "q", {Rectangle{0, 0, 10, 10}});
    ASSERT_TRUE(run.error);
    EXPECT_EQ(format_error(*run.error), "Security limit exceeded: Redaction nesting limit exceeded: more than 65536");
    run = rewrite(repeat("q /P BMC EMC Q ", 2 * half), {Rectangle{0, 0, 10, 10}});
    EXPECT_FALSE(run.error);
    const std::string form = stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]",
                                    repeat("q /P BMC ", half - 8) + "0 0 10 10 re f");
    run = rewrite("/Fm Do /Fm Do /Fm Do", {Rectangle{0, 0, 100, 100}}, "<< /XObject << /Fm 5 0 R >> >>", {form});
    ASSERT_FALSE(run.error) << format_error(*run.error);
    EXPECT_EQ(run.report.paths_removed, 3u);
}

// A million uses of a 1x1 image at a million placements (a form drawing it a thousand times,
// drawn a thousand times) burn the same pixel: one copy of each.
TEST(RedactContentBombs, AnImageDrawnAMillionTimesIsBurnedOnce) {
    std::string form, page;
    for (int i = 0; i < 1000; ++i) {
        form += "1 0 0 1 1 0 cm /Im Do\n";
        page += "1 0 0 1 0 1 cm /Fm Do\n";
    }
    Rewrite run = rewrite(page, {Rectangle{0, 0, 1e9, 1e9}}, "<< /XObject << /Fm 5 0 R >> >>",
                          {stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources 6 0 R", form),
                           "<< /XObject << /Im 7 0 R >> >>", kImage});
    ASSERT_FALSE(run.error) << format_error(*run.error);
    EXPECT_EQ(run.report.images_redacted, 1000000u);
    EXPECT_EQ(run.doc.object_table.size(), 9u);
}

// A form whose font is written into its own resources, with a large CMap, drawn thousands of
// times: the font is loaded once, not once per use.
TEST(RedactContentBombs, FontsOfAFormDrawnThousandsOfTimesAreLoadedOnce) {
    std::string cmap = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    for (int block = 0; block < 300; ++block) {
        cmap += "100 beginbfrange\n";
        for (int k = 0; k < 100; ++k) {
            char line[40];
            const int code = block * 100 + k;
            std::snprintf(line, sizeof line, "<%04X> <%04X> <%04X>\n", code, code, code);
            cmap += line;
        }
        cmap += "endbfrange\n";
    }
    std::string page;
    for (int i = 0; i < 2000; ++i) page += "/Fm Do\n";
    const std::string form = stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 "
                                    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >> >> >>",
                                    "BT /F1 12 Tf 0 0 Td (ab) Tj ET");
    Rewrite run = rewrite(page, {Rectangle{0, 0, 5, 100}}, "<< /XObject << /Fm 5 0 R >> >>", {form, stream("", cmap)});
    ASSERT_FALSE(run.error) << format_error(*run.error);
    EXPECT_EQ(run.report.glyphs_removed, 2000u);
    EXPECT_EQ(run.doc.object_table.size(), 7u);  // one copy of the form

    // A form without resources of its own uses the fonts of the content drawing it (the width of
    // "i" is Helvetica's, not that of an unknown font).
    run = rewrite(page, {Rectangle{0, 0, 2, 100}},
                  "<< /XObject << /Fm 5 0 R >> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                  "/ToUnicode 6 0 R >> >> >>",
                  {stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "BT /F1 12 Tf 0 0 Td (ib) Tj ET"),
                   stream("", cmap)});
    ASSERT_FALSE(run.error) << format_error(*run.error);
    EXPECT_EQ(run.report.glyphs_removed, 2000u);
    const PdfStream& copy = *run.doc.object_table.at({7, 0}).as_stream();
    EXPECT_EQ(testing::to_string(*decode_stream_data(copy, Limits{})), "BT\n/F1 12 Tf\n0 0 Td\n[-222 (b)] TJ\nET\n");
}

// Distinct burns of one image are bounded.
TEST(RedactContentBombs, DistinctBurnsAreBounded) {
    const std::string wide = stream("/Type /XObject /Subtype /Image /Width 12000 /Height 1 /ColorSpace /DeviceGray "
                                    "/BitsPerComponent 8 /Filter /FlateDecode",
                                    testing::to_string(flate_encode(Bytes(12000, 7))));
    std::string content;
    for (int i = 0; i < 12000; ++i) content += "q 12000 0 0 1 " + std::to_string(-i) + " 0 cm /Im Do Q\n";
    Rewrite run = rewrite(content, {Rectangle{0, 0, 0.5, 1}}, "<< /XObject << /Im 5 0 R >> >>", {wide});
    ASSERT_TRUE(run.error);
    EXPECT_EQ(format_error(*run.error), "Security limit exceeded: Redaction copy limit exceeded: more than 10000");
}

}  // namespace
}  // namespace ostrivel
