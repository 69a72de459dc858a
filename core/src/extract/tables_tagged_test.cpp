#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrivel/extract.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

// Font 3 0 R: every code 500 units wide.
const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /MyFont /FirstChar 0 /LastChar 255 /Widths [" + [] {
    std::string w;
    for (int i = 0; i < 256; ++i) w += "500 ";
    return w;
}() + "] >>";

// Text shown at (x, y) in size 10 inside a marked-content sequence with the MCID.
std::string marked(int mcid, double x, double y, const std::string& text) {
    return "/TD <</MCID " + std::to_string(mcid) + ">> BDC BT /F1 10 Tf 1 0 0 1 " + std::to_string(x) + " " +
           std::to_string(y) + " Tm (" + text + ") Tj ET EMC\n";
}

// A ruled grid of 2 x 2 cells: a lattice table when no tagged table is found.
const std::string kGrid = "100 700 m 300 700 l 100 680 m 300 680 l 100 660 m 300 660 l "
                          "100 660 m 100 700 l 200 660 m 200 700 l 300 660 m 300 700 l S\n";

// A document whose page i (from 0) is object 4 + 2i with content 5 + 2i, and whose structure
// objects follow: the first of them, object 4 + 2 x pages, is the structure tree root (none
// when `structure` is empty).
std::string tagged_pdf(const std::vector<std::string>& contents, const std::vector<std::string>& structure) {
    const size_t first = 4 + 2 * contents.size();
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R" +
                                            (structure.empty() ? "" : " /StructTreeRoot " + std::to_string(first) + " 0 R") +
                                            " >>",
                                        "", kFont};
    std::string kids;
    for (size_t i = 0; i < contents.size(); ++i) {
        kids += std::to_string(4 + 2 * i) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" + contents[i] +
                          "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>";
    objects.insert(objects.end(), structure.begin(), structure.end());
    return testing::make_pdf(objects);
}

Result<std::vector<ExtractedTable>> detect(const std::string& file) {
    auto document = open_document(as_bytes(file));
    if (!document.ok()) return document.error();
    return detect_tables(*document);
}

std::vector<std::string> texts(const ExtractedTable& table) {
    std::vector<std::string> out;
    for (const TableCell& c : table.cells) out.push_back(c.text);
    return out;
}

// One page, object 4; the structure root is object 6 and holds the table directly.
std::string one_table(const std::string& table, const std::vector<std::string>& more = {},
                      const std::string& content = "") {
    std::vector<std::string> structure = {"<< /Type /StructTreeRoot /K " + table + " >>"};
    structure.insert(structure.end(), more.begin(), more.end());
    return tagged_pdf({content}, structure);
}

TEST(TaggedTables, HeaderCellsSpansAndTexts) {
    const std::string content = marked(0, 100, 700, "Name") + marked(1, 200, 700, "Qty") +
                                marked(2, 100, 680, "apple") + marked(2, 150, 680, "green") +
                                marked(3, 100, 660, "a") + marked(3, 150, 660, "b") +
                                marked(4, 100, 640, "hidden") + marked(6, 100, 620, "c");
    const std::string table =
        "<< /S /Table /K [<< /S /THead /K << /S /TR /K [<< /S /TH /K 0 >> << /S /TH /A << /ColSpan 2 >> /K 1 >>] >> >>"
        " << /S /TBody /K [<< /S /TR /K [<< /S /TD /A << /O /Table /RowSpan 2 >> /K << /Type /MCR /MCID 2 >> >>"
        "   << /S /TD /ActualText <FEFF00E9> /K 4 >> << /S /TD /K [3 5] >>] >>"
        "  << /S /TR /K << /S /TD /K [6] >> >>] >>] >>";
    auto tables = detect(one_table(table, {}, content + kGrid));
    ASSERT_TRUE(tables.ok()) << format_error(tables.error());
    ASSERT_EQ(tables->size(), 1u);  // the grid on the page is not looked at
    const ExtractedTable& t = (*tables)[0];
    EXPECT_EQ(texts(t), (std::vector<std::string>{"Name", "Qty", "apple green", "\xC3\xA9", "a b", "c"}));
    EXPECT_EQ(table_to_json(t),
              R"({"page_index":0,"mode":"tagged_pdf","row_count":3,"col_count":3,"confidence":1.000,"cells":[)"
              R"({"row":0,"col":0,"row_span":1,"col_span":1,"is_header":true,"text":"Name"},)"
              R"({"row":0,"col":1,"row_span":1,"col_span":2,"is_header":true,"text":"Qty"},)"
              R"({"row":1,"col":0,"row_span":2,"col_span":1,"is_header":false,"text":"apple green"},)"
              R"({"row":1,"col":1,"row_span":1,"col_span":1,"is_header":false,"text":"é"},)"
              R"({"row":1,"col":2,"row_span":1,"col_span":1,"is_header":false,"text":"a b"},)"
              R"({"row":2,"col":1,"row_span":1,"col_span":1,"is_header":false,"text":"c"}]})");
    for (const TableCell& c : t.cells) EXPECT_FALSE(c.bbox);
}

TEST(TaggedTables, SpansFromAttributes) {
    struct Case {
        std::string attributes;
        uint64_t row_span, col_span;
    } cases[] = {
        {"<< /RowSpan 0 /ColSpan 1 >>", 1, 1},
        {"<< /RowSpan -3 >>", 1, 1},
        {"<< /RowSpan 2.0 /ColSpan 3 >>", 1, 3},  // a Real is no span
        {"[<< /RowSpan 2 >> << /RowSpan 3 /ColSpan 2 >>]", 3, 2},
        {"[<< /ColSpan 5 >> 7 7 0 R << /RowSpan 0 >>]", 1, 5},  // the last dictionary's value counts
        {"7 0 R", 4, 1},                                         // object 7: << /RowSpan 4 >>
        {"99 0 R", 1, 1},                                        // a missing object
        {"<< /RowSpan 7 0 R >>", 1, 1},                          // an indirect value is not taken
        // Spans have a cap no real table reaches.
        {"<< /RowSpan 9223372036854775807 /ColSpan 1001 >>", kMaxTableSpan, kMaxTableSpan},
    };
    for (const auto& c : cases) {
        auto tables = detect(one_table("<< /S /Table /K << /S /TR /K << /S /TD /A " + c.attributes + " >> >> >>",
                                       {"<< /RowSpan 4 >>"}));
        ASSERT_TRUE(tables.ok()) << c.attributes;
        ASSERT_EQ(tables->size(), 1u) << c.attributes;
        const ExtractedTable& t = (*tables)[0];
        ASSERT_EQ(t.cells.size(), 1u);
        EXPECT_EQ(t.cells[0].row_span, c.row_span) << c.attributes;
        EXPECT_EQ(t.cells[0].col_span, c.col_span) << c.attributes;
        EXPECT_EQ(t.col_count, c.col_span) << c.attributes;
        EXPECT_EQ(t.row_count, 1u);
    }
}

// Cells skip the positions that cells of the rows above span into, however wide those are.
TEST(TaggedTables, PlacementAroundSpans) {
    auto cell = [](const std::string& a) { return "<< /S /TD /A << " + a + " >> >>"; };
    const std::string rows = "[<< /S /TR /K [" + cell("/RowSpan 2") + cell("") + cell("/RowSpan 3 /ColSpan 900") +
                             cell("") + "] >>" + " << /S /TR /K [" + cell("") + cell("") + cell("") + "] >>" +
                             " << /S /TR /K [" + cell("") + cell("") + "] >> << /S /TR >>]";
    auto tables = detect(one_table("<< /S /Table /K " + rows + " >>"));
    ASSERT_TRUE(tables.ok());
    ASSERT_EQ(tables->size(), 1u);
    const ExtractedTable& t = (*tables)[0];
    std::vector<std::pair<uint64_t, uint64_t>> positions;
    for (const TableCell& c : t.cells) positions.emplace_back(c.row, c.col);
    EXPECT_EQ(positions, (std::vector<std::pair<uint64_t, uint64_t>>{
                             {0, 0}, {0, 1}, {0, 2}, {0, 902},  // A, B, the wide C, D
                             {1, 1}, {1, 902}, {1, 903},        // (1,0) is A's, 2..901 C's
                             {2, 0}, {2, 1},                    // C reaches down to row 2 only from column 2
                         }));
    EXPECT_EQ(t.row_count, 4u);  // a row without cells still counts
    EXPECT_EQ(t.col_count, 904u);
}

// The columns of a table have a cap: the cell that reaches past it is shortened, later ones are
// dropped. 20 cells spanning 1,000 columns each would otherwise make 20,000 columns.
TEST(TaggedTables, ColumnCap) {
    std::string cells;
    for (int i = 0; i < 20; ++i) cells += "<< /S /TD /A << /ColSpan 1000 >> >> ";
    auto tables = detect(one_table("<< /S /Table /K << /S /TR /K [" + cells + "] >> >>"));
    ASSERT_TRUE(tables.ok());
    const ExtractedTable& t = (*tables)[0];
    ASSERT_EQ(t.cells.size(), 17u);
    EXPECT_EQ(t.cells[16].col, 16000u);
    EXPECT_EQ(t.cells[16].col_span, kMaxTableColumns - 16000);
    EXPECT_EQ(t.col_count, kMaxTableColumns);
}

// How the walks find tables, rows and cells, and when the geometric path runs instead.
TEST(TaggedTables, StructureWalks) {
    // A chain of n elements below the root's /K, the last holding the table: the table is at
    // depth n (each step into an element's /K adds one).
    auto nested = [](int n, const std::string& table) {
        std::string k = table;
        for (int i = 0; i < n; ++i) k = "<< /S /Div /K " + k + " >>";
        return k;
    };
    const std::string two_rows = "<< /S /Table /K [<< /S /TR >> << /S /TR /K << /S /Span >> >>] >>";
    struct Case {
        const char* name;
        std::string file;
        const char* mode;  // of the single table found, "" for none
        uint64_t rows, cols;
    } cases[] = {
        {"no structure tree", tagged_pdf({kGrid}, {}), "geometric_lattice", 2, 2},
        {"root without /K", tagged_pdf({kGrid}, {"<< /Type /StructTreeRoot >>"}), "geometric_lattice", 2, 2},
        {"root that is no dictionary", tagged_pdf({kGrid}, {"[1 2]"}), "geometric_lattice", 2, 2},
        {"no /Table", one_table("<< /S /Document /K [<< /S /P /K 0 >>] >>", {}, kGrid), "geometric_lattice", 2, 2},
        {"table without rows", one_table("<< /S /Table /K << /S /TD >> >>", {}, kGrid), "geometric_lattice", 2, 2},
        {"rows without cells", one_table(two_rows, {}, kGrid), "tagged_pdf", 2, 0},
        {"a cell wrapped in another element is not found",
         one_table("<< /S /Table /K << /S /TR /K [<< /S /Div /K << /S /TD >> >> << /S /TD >>] >> >>"), "tagged_pdf", 1, 1},
        {"rows under THead and TBody, a TR in a TR is no row",
         one_table("<< /S /Table /K [<< /S /THead /K << /S /TR /K [<< /S /TH >> << /S /TR /K << /S /TD >> >>] >> >>"
                   " << /S /TBody /K [<< /S /TR /K [<< /S /TD >> << /S /TD >>] >>] >>] >>"),
         "tagged_pdf", 2, 2},
        {"table at depth 32", one_table(nested(32, two_rows)), "tagged_pdf", 2, 0},
        {"table at depth 33", one_table(nested(33, two_rows)), "", 0, 0},
        {"nothing below a table is another table",
         one_table("<< /S /Table /K [<< /S /TR >> << /S /Table /K << /S /TR >> >>] >>"), "tagged_pdf", 2, 0},
        {"a stream element is nothing",
         one_table("[7 0 R " + two_rows + "]", {"<< /S /Table /K << /S /TR >> /Length 0 >>\nstream\n\nendstream"}),
         "tagged_pdf", 2, 0},
        {"loop inside a cell's content is ignored",
         one_table("<< /S /Table /K << /S /TR /K << /S /TD /K 7 0 R >> >> >>", {"8 0 R", "7 0 R"}), "tagged_pdf", 1, 1},
    };
    for (const auto& c : cases) {
        auto tables = detect(c.file);
        ASSERT_TRUE(tables.ok()) << c.name << ": " << format_error(tables.error());
        if (!*c.mode) {
            EXPECT_TRUE(tables->empty()) << c.name;
            continue;
        }
        ASSERT_EQ(tables->size(), 1u) << c.name;
        EXPECT_NE(table_to_json((*tables)[0]).find(std::string("\"mode\":\"") + c.mode + "\""), std::string::npos)
            << c.name;
        EXPECT_EQ((*tables)[0].row_count, c.rows) << c.name;
        EXPECT_EQ((*tables)[0].col_count, c.cols) << c.name;
    }
}

TEST(TaggedTables, LoopOutsideTablesFailsTheCall) {
    auto tables = detect(one_table("[7 0 R]", {"8 0 R", "7 0 R"}));
    ASSERT_FALSE(tables.ok());
    EXPECT_EQ(tables.error().kind, ErrorKind::CyclicReference);
}

// Pages 4 0 R and 6 0 R; the table is on the second page only, and a reference to marked
// content names its page itself.
TEST(TaggedTables, PagesOfCellsAndMarkedContent) {
    const std::string page1 = kGrid + marked(0, 100, 700, "first");
    const std::string page2 = marked(0, 100, 700, "second") + marked(1, 100, 680, "more");
    const std::string table =
        "<< /S /Table /K [<< /S /TR /K [<< /S /TD /Pg 6 0 R /K 0 >>"  // the table page becomes 1
        "  << /S /TD /K << /Pg 4 0 R /MCID 0 >> >>"                    // MCID 0 of page 0
        "  << /S /TD /K [0 << /Pg 99 0 R /MCID 1 >>] >>"               // page 1, unknown /Pg ignored
        "  << /S /TD /Pg 4 0 R /K 42 >>] >>] >>";                      // the last /Pg found wins
    auto tables = detect(tagged_pdf({page1, page2}, {"<< /Type /StructTreeRoot /K " + table + " >>"}));
    ASSERT_TRUE(tables.ok()) << format_error(tables.error());
    ASSERT_EQ(tables->size(), 1u);  // the ruled first page gets no table
    EXPECT_EQ(texts((*tables)[0]), (std::vector<std::string>{"second", "first", "second more", ""}));
    EXPECT_EQ((*tables)[0].page_index, 0u);
}

// A structure tree that shares its elements: 30 levels of [next next] reach 2^30 paths.
TEST(TaggedTables, SharedStructureIsBounded) {
    std::vector<std::string> chain;
    for (int i = 0; i < 30; ++i) chain.push_back("[" + std::to_string(8 + i) + " 0 R " + std::to_string(8 + i) + " 0 R]");
    chain.push_back("<< /S /P >>");
    auto tables = detect(one_table("7 0 R", chain));
    ASSERT_FALSE(tables.ok());
    EXPECT_EQ(tables.error().kind, ErrorKind::SecurityLimit);
    EXPECT_EQ(format_error(tables.error()),
              "Security limit exceeded: Structure tree walk exceeds " + std::to_string(kMaxStructureVisits) +
                  " objects");
}

// One cell naming a 4 KiB marked-content text 129 x 128 times: over 64 MiB of copies from a
// few KiB.
TEST(TaggedTables, RepeatedMarkedContentIsBounded) {
    std::string mcids = "[";
    for (int i = 0; i < 128; ++i) mcids += "0 ";
    // 64 lines of 64 letters, all on the page: the text is 64 words joined by spaces.
    std::string lines = "/TD <</MCID 0>> BDC BT /F1 10 Tf 12 TL 1 0 0 1 0 780 Tm ";
    for (int i = 0; i < 64; ++i) lines += "(" + std::string(64, 'w') + ") ' ";
    lines += "ET EMC\n";
    auto file = [&](int repeats) {
        std::string a = "[";
        for (int i = 0; i < repeats; ++i) a += "8 0 R ";
        return one_table("<< /S /Table /K << /S /TR /K << /S /TD /K 7 0 R >> >> >>", {a + "]", mcids + "]"}, lines);
    };
    auto tables = detect(file(129));
    ASSERT_FALSE(tables.ok());
    EXPECT_EQ(format_error(tables.error()),
              "Security limit exceeded: Tagged table text exceeds " + std::to_string(kMaxTaggedTextBytes) + " bytes");
    tables = detect(file(2));
    ASSERT_TRUE(tables.ok());
    EXPECT_EQ((*tables)[0].cells[0].text.size(), 256u * (64 * 65) - 1);
}

}  // namespace
}  // namespace ostrivel
