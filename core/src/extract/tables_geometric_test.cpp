#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrivel/extract.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

TextWord word(std::string text, double x0, double y0, double x1, double y1) {
    return TextWord{std::nullopt, std::move(text), x0, y0, x1, y1};
}

// A word of width w whose box runs from y - 2 to y + 8.
TextWord word_at(std::string text, double x, double y, double w = 10) { return word(std::move(text), x, y - 2, x + w, y + 8); }

// The page's words also in one line per distinct y, as page text has them.
PageText page_of_words(std::vector<TextWord> words) {
    PageText page;
    for (const TextWord& w : words) {
        if (page.lines.empty() || page.lines.back().words.back().y0 != w.y0) page.lines.emplace_back();
        page.lines.back().words.push_back(w);
    }
    page.words = std::move(words);
    return page;
}

// Rulings of a grid: horizontal lines at the ys from x_lo to x_hi, vertical lines at the xs.
std::vector<RulingSegment> grid(const std::vector<double>& xs, const std::vector<double>& ys) {
    std::vector<RulingSegment> rulings;
    for (double y : ys) rulings.push_back({xs.front(), y, xs.back(), y});
    for (double x : xs) rulings.push_back({x, ys.front(), x, ys.back()});
    return rulings;
}

std::vector<std::string> texts(const ExtractedTable& table) {
    std::vector<std::string> out;
    for (const TableCell& c : table.cells) out.push_back(c.text);
    return out;
}

TEST(ClusterCoordinates, MeansOfRunsWithinTolerance) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> values;
        double tolerance;
        std::vector<double> means;
    } cases[] = {
        {{}, 2.5, {}},
        {{5, 1, 3}, 2.5, {2, 5}},           // 3 joins 1; 5 is 3 from the mean 2
        {{500, 502}, 2.5, {501}},
        {{500, 503}, 2.5, {500, 503}},
        {{100, 110, 125}, 22, {335.0 / 3}},  // the mean moves: 100, 105, then 111.67
        {{1, nan, 2}, 2.5, {1.5, nan}},      // NaN after the rest, a cluster of its own
    };
    for (const auto& c : cases) {
        std::vector<double> values = c.values;
        std::vector<double> means = cluster_coordinates(values, c.tolerance);
        ASSERT_EQ(means.size(), c.means.size());
        for (size_t i = 0; i < means.size(); ++i) {
            if (std::isnan(c.means[i]))
                EXPECT_TRUE(std::isnan(means[i]));
            else
                EXPECT_DOUBLE_EQ(means[i], c.means[i]);
        }
    }
    std::vector<double> values = {5, 1, 3};
    (void)cluster_coordinates(values, 2.5);
    EXPECT_EQ(values, (std::vector<double>{1, 3, 5}));  // sorted in place
}

TEST(LatticeTable, GridCellsHoldTheWordsAroundThem) {
    PageText page = page_of_words({
        word_at("Name", 110, 687),
        word_at("Qty", 210, 687),
        // A line below another in one cell: the words interleave by x0.
        word("W1", 110, 672, 115, 676), word("W2", 130, 672, 135, 676),
        word("W3", 105, 664, 108, 668), word("W4", 120, 664, 125, 668),
        // Centre exactly 1.0 right of the shared line at x 200: in both cells of the row.
        word("edge", 199, 664, 203, 668),
        word_at("outside", 400, 687),
    });
    page.page_index = 4;
    page.rulings = grid({100, 200, 300}, {700, 680, 660});
    auto table = detect_lattice_table(page);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->page_index, 4u);
    EXPECT_EQ(table->row_count, 2u);
    EXPECT_EQ(table->col_count, 2u);
    EXPECT_EQ(table->confidence, 0.95);
    EXPECT_EQ(table->mode, TableMode::GeometricLattice);
    EXPECT_EQ(texts(*table), (std::vector<std::string>{"Name", "Qty", "W3 W1 W4 W2 edge", "edge"}));
    ASSERT_EQ(table->cells.size(), 4u);
    EXPECT_EQ(table->cells[0].bbox, (Rectangle{100, 680, 200, 700}));
    EXPECT_EQ(table->cells[3].bbox, (Rectangle{200, 660, 300, 680}));
    for (const TableCell& c : table->cells) {
        EXPECT_EQ(c.is_header, c.row == 0);
        EXPECT_EQ(c.row_span, 1u);
        EXPECT_EQ(c.col_span, 1u);
    }
    EXPECT_EQ(table->cells[3].row, 1u);
    EXPECT_EQ(table->cells[3].col, 1u);
}

TEST(LatticeTable, WhichRulingsMakeGridLines) {
    const std::vector<RulingSegment> three_rows = {{100, 700, 300, 700}, {100, 680, 300, 680}, {300, 660, 100, 660}};
    struct Case {
        const char* name;
        std::vector<RulingSegment> extra;
        bool table;
    } cases[] = {
        {"three verticals", {{100, 660, 100, 700}, {200, 660, 200, 700}, {300, 700, 300, 660}}, true},
        {"a vertical 12 long counts", {{100, 660, 100, 672}, {200, 660, 200, 700}, {300, 660, 300, 700}}, true},
        {"dx 2 and dy 20 is no line", {{100, 660, 102, 680}, {200, 660, 200, 700}, {300, 660, 300, 700}}, false},
        {"verticals 2 apart are one", {{100, 660, 100, 700}, {102, 660, 102, 700}, {300, 660, 300, 700}}, false},
        {"verticals 3 apart are two", {{100, 660, 100, 700}, {103, 660, 103, 700}, {300, 660, 300, 700}}, true},
    };
    for (const auto& c : cases) {
        PageText page;
        page.rulings = three_rows;
        page.rulings.insert(page.rulings.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(detect_lattice_table(page).has_value(), c.table) << c.name;
    }
    // A horizontal stroke 12 long is no line (15 needed): two rows lines are too few.
    PageText page;
    page.rulings = {{100, 700, 300, 700}, {100, 680, 300, 680}, {100, 660, 112, 660},
                    {100, 660, 100, 700}, {200, 660, 200, 700}, {300, 660, 300, 700}};
    EXPECT_FALSE(detect_lattice_table(page));
}

// A grid of 600 x 600 lines would make 358,801 cells from 1,200 segments.
TEST(LatticeTable, HugeGridIsNoTable) {
    std::vector<double> lines;
    for (int i = 0; i < 600; ++i) lines.push_back(10.0 * i);
    PageText page;
    page.rulings = grid(lines, lines);
    EXPECT_FALSE(detect_lattice_table(page));
    lines.resize(500);  // 249,001 cells are still a table
    page.rulings = grid(lines, lines);
    auto table = detect_lattice_table(page);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->cells.size(), 499u * 499u);
}

// Lines at infinite coordinates do not cluster: each one is a grid line of its own, and a word
// centred there would fall in every cell between them.
TEST(LatticeTable, WordsInCountlessCellsAreNoTable) {
    const double huge = 1e308;  // (huge + huge) * 0.5 is infinite
    PageText page;
    page.rulings = grid({0, 100, 200}, {0, 100, 200});
    // Two lines reaching out to them make one grid of all.
    page.rulings.push_back({0, 0, INFINITY, 0});
    page.rulings.push_back({0, 0, 0, INFINITY});
    for (int i = 0; i < 300; ++i) {
        page.rulings.push_back({huge, 0, huge, 200});
        page.rulings.push_back({0, huge, 200, huge});
    }
    for (int i = 0; i < 10; ++i) page.words.push_back(word("x", huge, huge, huge, huge));
    EXPECT_FALSE(detect_lattice_table(page));
    page.words.clear();
    EXPECT_TRUE(detect_lattice_table(page));
}

TEST(StreamTable, SegmentsAtWideGapsLineUpInColumns) {
    PageText page = page_of_words({
        word_at("Item", 100, 700, 20), word_at("Price", 200, 700, 20),
        word_at("tea", 100, 680, 20), word_at("cake", 150, 680, 20), word_at("3", 205, 680, 5),
        word_at("single", 100, 660, 20),  // one segment: not a row
        word_at("a", 100, 640, 10), word_at("b", 128, 640, 10),    // a gap of 18 splits
        word_at("c", 100, 620, 10), word_at("d", 127.9, 620, 10),  // a gap of 17.9 does not
        word_at("x", 300, 620, 10),
    });
    page.page_index = 2;
    auto table = detect_stream_table(page);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->mode, TableMode::GeometricStream);
    EXPECT_EQ(table->confidence, 0.8);
    EXPECT_EQ(table->page_index, 2u);
    // Left edges 100 100 100 100 | 128 150 | 200 205 | 300: anchors 100, 139, 202.5 and 300.
    EXPECT_EQ(table->row_count, 4u);
    ASSERT_EQ(table->col_count, 4u);
    EXPECT_EQ(texts(*table), (std::vector<std::string>{
                                 "Item", "", "Price", "",  //
                                 "tea", "cake", "3", "",   //
                                 "a", "b", "", "",         //
                                 "c d", "", "", "x",       //
                             }));
    for (const TableCell& c : table->cells) {
        EXPECT_EQ(c.is_header, c.row == 0);
        EXPECT_FALSE(c.bbox);
        EXPECT_EQ(c.row_span, 1u);
        EXPECT_EQ(c.col_span, 1u);
    }
}

TEST(StreamTable, NeedsTwoRowsAndTwoColumns) {
    // One row of two segments.
    EXPECT_FALSE(detect_stream_table(page_of_words({word_at("a", 100, 700), word_at("b", 200, 700)})));
    // Two rows whose segments start at 100, 125, 110 and 131: one anchor.
    EXPECT_FALSE(detect_stream_table(page_of_words({word_at("a", 100, 700, 1), word_at("b", 125, 700, 1),
                                                    word_at("c", 110, 680, 1), word_at("d", 131, 680, 1)})));
    // Left edges 100 100 100 120 | 195 200: the segments at 100 and 120 of one row share the
    // cell of the anchor 105.
    auto table = detect_stream_table(page_of_words({word_at("a", 100, 700), word_at("b", 200, 700),
                                                    word_at("c", 100, 680, 1), word_at("d", 120, 680),
                                                    word_at("e", 100, 660), word_at("f", 195, 660)}));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->col_count, 2u);
    EXPECT_EQ(texts(*table), (std::vector<std::string>{"a", "b", "c d", "", "e", "f"}));
}

// 600 rows of two segments, each row with its own columns: 1,200 anchors, 720,000 cells.
TEST(StreamTable, HugeRowsTimesColumnsIsNoTable) {
    std::vector<TextWord> words;
    for (int r = 0; r < 600; ++r) {
        words.push_back(word_at("a", 100.0 * r, 10000 - 20.0 * r));
        words.push_back(word_at("b", 100.0 * r + 50, 10000 - 20.0 * r));
    }
    EXPECT_FALSE(detect_stream_table(page_of_words(words)));
    words.resize(2 * 300);  // 300 x 600 = 180,000 cells are still a table
    EXPECT_TRUE(detect_stream_table(page_of_words(words)));
}

// The rules exactly as stated, without the shortcuts: every cell scans the whole page, every
// segment scans every anchor.
std::optional<ExtractedTable> literal_lattice(const PageText& page, const std::vector<RulingSegment>& rulings) {
    std::vector<double> columns, rows;
    for (const RulingSegment& s : rulings) {
        const double dx = std::fabs(s.x1 - s.x0), dy = std::fabs(s.y1 - s.y0);
        if (dx >= 15 && dy <= 1.5)
            rows.push_back((s.y0 + s.y1) * 0.5);
        else if (dx <= 1.5 && dy >= 10)
            columns.push_back((s.x0 + s.x1) * 0.5);
    }
    std::vector<double> xs = cluster_coordinates(columns, 2.5), ys = cluster_coordinates(rows, 2.5);
    std::reverse(ys.begin(), ys.end());
    if (xs.size() < 3 || ys.size() < 3) return std::nullopt;
    ExtractedTable table{{}, page.page_index, ys.size() - 1, xs.size() - 1, 0.95, TableMode::GeometricLattice};
    for (size_t r = 0; r + 1 < ys.size(); ++r) {
        for (size_t c = 0; c + 1 < xs.size(); ++c) {
            const double left = xs[c], right = xs[c + 1], top = ys[r], bottom = ys[r + 1];
            std::vector<TextWord> in;
            for (const TextWord& w : page.words) {
                const double cx = (w.x0 + w.x1) * 0.5, cy = (w.y0 + w.y1) * 0.5;
                if (left - 1 <= cx && cx <= right + 1 && bottom - 1 <= cy && cy <= top + 1) in.push_back(w);
            }
            std::stable_sort(in.begin(), in.end(), word_x_order);
            TableCell cell{Rectangle{left, bottom, right, top}, "", r, c, 1, 1, r == 0};
            for (size_t i = 0; i < in.size(); ++i) cell.text += (i ? " " : "") + in[i].text;
            table.cells.push_back(cell);
        }
    }
    return table;
}

// Grid lines touch or cross within 2.5; groups of touching lines, grown until nothing more
// touches them, are separate tables, top down by their highest line.
std::vector<ExtractedTable> literal_lattices(const PageText& page) {
    struct Line {
        RulingSegment s;
        bool horizontal;
        double at, from, to;
    };
    std::vector<Line> lines;
    for (const RulingSegment& s : page.rulings) {
        const double dx = std::fabs(s.x1 - s.x0), dy = std::fabs(s.y1 - s.y0);
        if (dx >= 15 && dy <= 1.5)
            lines.push_back({s, true, (s.y0 + s.y1) * 0.5, std::min(s.x0, s.x1), std::max(s.x0, s.x1)});
        else if (dx <= 1.5 && dy >= 10)
            lines.push_back({s, false, (s.x0 + s.x1) * 0.5, std::min(s.y0, s.y1), std::max(s.y0, s.y1)});
    }
    auto touch = [](const Line& a, const Line& b) {
        if (a.horizontal == b.horizontal)
            return std::fabs(a.at - b.at) <= 2.5 && a.from <= b.to + 2.5 && b.from <= a.to + 2.5;
        return a.from - 2.5 <= b.at && b.at <= a.to + 2.5 && b.from - 2.5 <= a.at && a.at <= b.to + 2.5;
    };
    std::vector<int> group(lines.size(), -1);
    std::vector<std::pair<double, std::vector<RulingSegment>>> groups;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (group[i] >= 0) continue;
        const int g = int(groups.size());
        group[i] = g;
        for (bool grew = true; grew;) {
            grew = false;
            for (size_t a = 0; a < lines.size(); ++a)
                for (size_t b = 0; b < lines.size(); ++b)
                    if (group[a] == g && group[b] < 0 && touch(lines[a], lines[b])) group[b] = g, grew = true;
        }
        groups.emplace_back(-INFINITY, std::vector<RulingSegment>{});
        for (size_t k = 0; k < lines.size(); ++k) {
            if (group[k] != g) continue;
            groups.back().first = std::max(groups.back().first, lines[k].horizontal ? lines[k].at : lines[k].to);
            groups.back().second.push_back(lines[k].s);
        }
    }
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<ExtractedTable> tables;
    for (const auto& [top, rulings] : groups)
        if (auto table = literal_lattice(page, rulings)) tables.push_back(std::move(*table));
    return tables;
}

std::optional<ExtractedTable> literal_stream(const PageText& page) {
    std::vector<std::vector<std::pair<double, std::string>>> rows;
    for (const TextLine& line : page.lines) {
        if (line.words.empty()) continue;
        std::vector<std::pair<double, std::string>> segments;
        std::pair<double, std::string> running{line.words[0].x0, line.words[0].text};
        for (size_t i = 1; i < line.words.size(); ++i) {
            const TextWord &w = line.words[i], &p = line.words[i - 1];
            if (w.x0 - p.x1 >= 18) {
                if (!running.second.empty()) segments.push_back(running);
                running = {0, ""};
            }
            if (running.second.empty())
                running.first = w.x0;
            else
                running.second += ' ';
            running.second += w.text;
        }
        if (!running.second.empty()) segments.push_back(running);
        if (segments.size() >= 2) rows.push_back(segments);
    }
    if (rows.size() < 2) return std::nullopt;
    std::vector<double> lefts;
    for (const auto& row : rows)
        for (const auto& s : row) lefts.push_back(s.first);
    const std::vector<double> anchors = cluster_coordinates(lefts, 22);
    if (anchors.size() < 2) return std::nullopt;
    ExtractedTable table{{}, page.page_index, rows.size(), anchors.size(), 0.8, TableMode::GeometricStream};
    for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<std::string> texts(anchors.size());
        for (const auto& s : rows[r]) {
            size_t best = 0;
            for (size_t i = 1; i < anchors.size(); ++i)
                if (std::fabs(anchors[i] - s.first) < std::fabs(anchors[best] - s.first)) best = i;
            if (!texts[best].empty()) texts[best] += ' ';
            texts[best] += s.second;
        }
        for (size_t c = 0; c < anchors.size(); ++c)
            table.cells.push_back(TableCell{std::nullopt, texts[c], r, c, 1, 1, r == 0});
    }
    return table;
}

struct Random {
    uint64_t state;
    uint64_t below(uint64_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % n;
    }
    double half_steps(uint64_t n) { return 0.5 * double(below(n)); }
};

// Random pages on a half-point raster, so that words sit exactly on cell margins and segments
// exactly between anchors now and then: the detection gives what the plain rules give.
TEST(GeometricTables, SameAsThePlainRules) {
    Random random{12345};
    int lattices = 0, streams = 0;
    for (int trial = 0; trial < 400; ++trial) {
        PageText page;
        page.page_index = uint64_t(trial);
        const int lines = 2 + int(random.below(8));
        for (int l = 0; l < lines; ++l) {
            TextLine line;
            const double y = 100 + 4.0 * double(random.below(60));
            double x = random.half_steps(100);
            const int words = 1 + int(random.below(6));
            for (int i = 0; i < words; ++i) {
                const double w = 1 + random.half_steps(40);
                line.words.push_back(word(std::string(1, char('a' + random.below(26))), x, y, x + w,
                                          y + 1 + random.half_steps(20)));
                x += w + random.half_steps(80) - 4;  // sometimes overlapping, sometimes 18 apart
                // Every other page on a few columns 24 apart, with words half-way between them.
                if (trial % 2) x = 100 + 24.0 * double(random.below(8)) + (random.below(3) == 0 ? 12 : 0);
            }
            page.words.insert(page.words.end(), line.words.begin(), line.words.end());
            page.lines.push_back(std::move(line));
        }
        const int segments = int(random.below(14));
        for (int i = 0; i < segments; ++i) {
            const double a = 80 + random.half_steps(400), b = a + random.half_steps(4);
            const double from = random.half_steps(200), to = from + random.half_steps(400);
            if (random.below(2))
                page.rulings.push_back({from, a, to, b});
            else
                page.rulings.push_back({a, from, b, to});
        }
        // Words centred exactly 1.0 beyond a vertical ruling.
        for (const RulingSegment& s : page.rulings)
            if (random.below(3) == 0) page.words.push_back(word("m", s.x0 - 2, s.y0, s.x0 + 4, s.y0 + 6));
        SCOPED_TRACE(trial);
        auto lattices_found = detect_lattice_tables(page);
        EXPECT_EQ(lattices_found, literal_lattices(page));
        auto stream = detect_stream_table(page);
        EXPECT_EQ(stream, literal_stream(page));
        lattices += !lattices_found.empty();
        streams += stream.has_value();
    }
    // The raster is dense enough for both kinds to be found often.
    EXPECT_GT(lattices, 20);
    EXPECT_GT(streams, 100);
}

// Pages drawn with the page builder, read back and detected as a whole document.
TEST(GeometricTables, GeneratedDocument) {
    BuildContext context = builder_init();
    BuilderPage ruled{.width = 612, .height = 792};
    for (double y : {700.0, 680.0, 660.0, 640.0}) op_line(ruled, 72, y, 372, y);
    for (double x : {72.0, 172.0, 272.0, 372.0}) op_line(ruled, x, 640, x, 700);
    const char* cells[3][3] = {{"Fruit", "Colour", "Price"}, {"Apple", "red", "0.50"}, {"Banana", "yellow", "0.25"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) op_draw_text(ruled, StandardFont::Helvetica, cells[r][c], 10, 76 + 100 * c, 686 - 20 * r);
    ASSERT_TRUE(build_page(context, ruled).ok());

    BuilderPage plain{.width = 612, .height = 792};
    op_draw_text(plain, StandardFont::Helvetica, "Prose without columns.", 10, 72, 720);
    ASSERT_TRUE(build_page(context, plain).ok());

    BuilderPage spaced{.width = 612, .height = 792};
    const char* rows[3][3] = {{"Name", "Role", "Since"}, {"Ada Byron", "analyst", "1843"}, {"Alan Turing", "logician", "1936"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) op_draw_text(spaced, StandardFont::Helvetica, rows[r][c], 10, 72 + 150 * c, 700 - 14 * r);
    ASSERT_TRUE(build_page(context, spaced).ok());

    auto bytes = write_document(build_catalog(std::move(context)), WriteOptions{});
    ASSERT_TRUE(bytes.ok());
    auto document = open_document(*bytes);
    ASSERT_TRUE(document.ok());
    auto tables = detect_tables(*document);
    ASSERT_TRUE(tables.ok()) << format_error(tables.error());
    ASSERT_EQ(tables->size(), 2u);
    const ExtractedTable& lattice = (*tables)[0];
    EXPECT_EQ(lattice.page_index, 0u);
    EXPECT_EQ(lattice.mode, TableMode::GeometricLattice);
    EXPECT_EQ(texts(lattice), (std::vector<std::string>{"Fruit", "Colour", "Price", "Apple", "red", "0.50", "Banana",
                                                         "yellow", "0.25"}));
    const ExtractedTable& stream = (*tables)[1];
    EXPECT_EQ(stream.page_index, 2u);
    EXPECT_EQ(stream.mode, TableMode::GeometricStream);
    EXPECT_EQ(stream.col_count, 3u);
    EXPECT_EQ(texts(stream), (std::vector<std::string>{"Name", "Role", "Since", "Ada Byron", "analyst", "1843",
                                                        "Alan Turing", "logician", "1936"}));
}

// A landscape table on a page shown turned by /Rotate 90: the grid and the text are drawn a
// quarter turn round, and the table comes out with rows and columns as it reads.
TEST(GeometricTables, RotatedTable) {
    BuildContext context = builder_init();
    BuilderPage page{.width = 612, .height = 792};
    page.rotate = 90;
    // Upward text: its rows follow each other to the right (x), its columns upward (y).
    for (double x : {100.0, 130.0, 160.0}) op_line(page, x, 100, x, 300);
    for (double y : {100.0, 200.0, 300.0}) op_line(page, 100, y, 160, y);
    const std::string name = font_resource_name(page, StandardFont::Helvetica);
    const char* cells[2][2] = {{"Fruit name", "Price"}, {"Apple", "0.50"}};
    std::string text;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            text += "BT /" + name + " 10 Tf 0 1 -1 0 " + std::to_string(120 + 30 * r) + " " +
                    std::to_string(110 + 100 * c) + " Tm (" + cells[r][c] + ") Tj ET\n";
    page.content.insert(page.content.end(), text.begin(), text.end());
    ASSERT_TRUE(build_page(context, page).ok());

    auto bytes = write_document(build_catalog(std::move(context)), WriteOptions{});
    ASSERT_TRUE(bytes.ok());
    auto document = open_document(*bytes);
    ASSERT_TRUE(document.ok());
    auto page_text = extract_page_text(*document, 0);
    ASSERT_TRUE(page_text.ok());
    EXPECT_EQ(page_text->text, "Fruit name Price\nApple 0.50");
    auto tables = detect_tables(*document);
    ASSERT_TRUE(tables.ok()) << format_error(tables.error());
    ASSERT_EQ(tables->size(), 1u);
    const ExtractedTable& table = (*tables)[0];
    EXPECT_EQ(table.mode, TableMode::GeometricLattice);
    EXPECT_EQ(table.row_count, 2u);
    EXPECT_EQ(table.col_count, 2u);
    EXPECT_EQ(texts(table), (std::vector<std::string>{"Fruit name", "Price", "Apple", "0.50"}));
    EXPECT_TRUE(table.cells[0].is_header);
    EXPECT_FALSE(table.cells[2].is_header);
    // Cell boxes in page space: the first row lies between x 100 and 130, its first column
    // between y 100 and 200.
    EXPECT_EQ(table.cells[0].bbox, (Rectangle{100, 100, 130, 200}));
    EXPECT_EQ(table.cells[3].bbox, (Rectangle{130, 200, 160, 300}));
}

// A page whose text cannot be made has no table, and the other pages keep theirs.
TEST(GeometricTables, FailingPageFailsNoOtherPage) {
    const std::string table = "BT /F1 10 Tf 72 700 Td (Name) Tj 150 0 Td (Role) Tj ET "
                              "BT /F1 10 Tf 72 686 Td (Ada) Tj 150 0 Td (analyst) Tj ET";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources << /Font << /F1 7 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
        "<< /Length 4 /Filter /NoSuchFilter >>\nstream\nxxxx\nendstream",
        "<< /Length " + std::to_string(table.size()) + " >>\nstream\n" + table + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string file = testing::make_pdf(objects);
    auto document = open_document(as_bytes(file));
    ASSERT_TRUE(document.ok());
    EXPECT_FALSE(extract_document_text(*document).ok());
    auto tables = detect_tables(*document);
    ASSERT_TRUE(tables.ok()) << format_error(tables.error());
    ASSERT_EQ(tables->size(), 1u);
    EXPECT_EQ((*tables)[0].page_index, 1u);
    EXPECT_EQ(texts((*tables)[0]), (std::vector<std::string>{"Name", "Role", "Ada", "analyst"}));
}

}  // namespace
}  // namespace ostrivel

namespace ostrivel {
namespace {

// Grids apart from each other are separate tables, top down; a page of more lines than the
// grouping compares in pairs is one grid, as if all its lines met.
TEST(LatticeTable, SeparateGridsAndManyLines) {
    auto grid_at = [](double x, double y) {
        std::vector<RulingSegment> out;
        for (double dy : {0.0, 20.0, 40.0}) out.push_back({x, y + dy, x + 100, y + dy});
        for (double dx : {0.0, 50.0, 100.0}) out.push_back({x + dx, y, x + dx, y + 40});
        return out;
    };
    PageText page;
    for (auto [x, y] : {std::pair{100.0, 100.0}, std::pair{100.0, 500.0}, std::pair{300.0, 300.0}})
        for (const RulingSegment& s : grid_at(x, y)) page.rulings.push_back(s);
    std::vector<ExtractedTable> tables = detect_lattice_tables(page);
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[0].cells[0].bbox->y1, 540);
    EXPECT_EQ(tables[1].cells[0].bbox->y1, 340);
    EXPECT_EQ(tables[2].cells[0].bbox->y1, 140);
    // Touching within 2.5 is touching: the grids drawn 2 apart make one table of 2 x 4 cells.
    page.rulings = grid_at(100, 100);
    for (const RulingSegment& s : grid_at(202, 100)) page.rulings.push_back(s);
    tables = detect_lattice_tables(page);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].col_count, 4u);

    page.rulings.clear();
    for (int i = 0; i < 4200; ++i) page.rulings.push_back({0, 30.0 * i, 20, 30.0 * i});
    for (int i = 0; i < 3; ++i) page.rulings.push_back({1000.0 + 30 * i, 0, 1000.0 + 30 * i, 20});
    tables = detect_lattice_tables(page);
    EXPECT_EQ(tables.size(), 1u);
}

}  // namespace
}  // namespace ostrivel
