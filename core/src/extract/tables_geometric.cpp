// Tables found by geometry alone: a grid of ruling lines (lattice), or text lines broken at
// wide gaps whose pieces line up in columns (stream).
#include <algorithm>
#include <cmath>

#include "extract/interpreter_internal.hpp"
#include "ostrivel/extract.hpp"

namespace ostrivel {
namespace {

constexpr double kClusterTolerance = 2.5;     // ruling lines closer than this are one line
constexpr double kHorizontalMinLength = 15;   // shorter horizontal strokes are not grid lines
constexpr double kVerticalMinLength = 10;
constexpr double kMaxThickness = 1.5;         // across a line's direction
constexpr double kCellMargin = 1.0;           // a cell takes words whose centre is this near it
constexpr double kColumnGap = 18;             // a gap this wide splits a line into segments
constexpr double kAnchorTolerance = 22;       // segment left edges this near share a column

// rows x columns within kMaxGeometricCells, without overflowing.
bool fits_cell_bound(uint64_t rows, uint64_t columns) {
    return rows == 0 || columns <= kMaxGeometricCells / rows;
}

// The cells [first, last) whose bounds, grown by the margin, hold v, for grid lines ascending
// (xs: cell i from lines[i] to lines[i + 1]) or descending (ys: cell i from lines[i] down to
// lines[i + 1]). The tests are those of a single cell, written the same way; rounding keeps
// line - 1 and line + 1 monotone along the lines, so one test holds on a prefix of the cells and
// the other on a suffix, and binary search finds both ends.
std::pair<size_t, size_t> cells_holding(const std::vector<double>& lines, double v, bool descending) {
    auto first = lines.begin(), last_start = lines.end() - 1;
    size_t prefix, suffix;
    if (!descending) {
        // left - 1 <= v on a prefix; v <= right + 1 on a suffix.
        prefix = size_t(std::partition_point(first, last_start, [&](double x) { return x - kCellMargin <= v; }) -
                        first);
        suffix = size_t(std::partition_point(first + 1, lines.end(),
                                             [&](double x) { return !(v <= x + kCellMargin); }) -
                        (first + 1));
    } else {
        // v <= top + 1 on a prefix; bottom - 1 <= v on a suffix.
        prefix = size_t(std::partition_point(first, last_start, [&](double y) { return v <= y + kCellMargin; }) -
                        first);
        suffix = size_t(std::partition_point(first + 1, lines.end(),
                                             [&](double y) { return !(y - kCellMargin <= v); }) -
                        (first + 1));
    }
    return suffix < prefix ? std::pair{suffix, prefix} : std::pair<size_t, size_t>{0, 0};
}

// The index of the anchor nearest to x: the first of the nearest ones, and anchor 0 when the
// distance to it is NaN, as a scan from anchor 0 that moves only to a strictly nearer anchor
// would find. Anchors are ascending with the NaN ones (which are never nearer) at the end.
size_t nearest_anchor(const std::vector<double>& anchors, size_t finite, double x) {
    const double d0 = std::fabs(anchors[0] - x);
    // NaN x, or an infinite x, is as far from every anchor as from anchor 0 (or the distance is
    // NaN): the scan never moves.
    if (d0 != d0 || !std::isfinite(x)) return 0;
    auto dist = [&](size_t i) { return std::fabs(anchors[i] - x); };
    // Below x the distances do not increase, from x on they do not decrease (rounding keeps
    // a - x monotone in a), so the nearest is at the step, and equal ones extend to the left.
    const size_t step = size_t(std::lower_bound(anchors.begin(), anchors.begin() + ptrdiff_t(finite), x) -
                               anchors.begin());
    double best = step < finite ? dist(step) : dist(step - 1);
    if (step > 0 && step < finite) best = std::min(best, dist(step - 1));
    // First i below the step whose distance is already the best.
    size_t lo = 0, hi = step;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (dist(mid) > best)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < step ? lo : step;
}

struct Segment {
    double x0 = 0;
    std::string text;
};

}  // namespace

bool word_x_order(const TextWord& a, const TextWord& b) { return a.x0 < b.x0; }

std::vector<double> cluster_coordinates(std::vector<double>& values, double tolerance) {
    // NaN has no place in an ordering by <; keeping those values at the end leaves the others
    // sorted exactly as a stable sort by < would.
    auto nan_begin = std::stable_partition(values.begin(), values.end(), [](double v) { return v == v; });
    std::stable_sort(values.begin(), nan_begin, [](double a, double b) { return a < b; });

    std::vector<double> means;
    double sum = 0;
    uint64_t count = 0;
    for (double v : values) {
        if (count > 0 && tolerance >= std::fabs(v - sum / double(count))) {
            sum += v;
            ++count;
            continue;
        }
        if (count > 0) means.push_back(sum / double(count));
        sum = v;
        count = 1;
    }
    if (count > 0) means.push_back(sum / double(count));
    return means;
}

namespace {

// A grid line: horizontal ones at `at` = y from `from` to `to` along x, vertical ones at x along y.
struct GridLine {
    bool horizontal;
    double at, from, to;
};

std::vector<GridLine> grid_lines(const PageText& page) {
    std::vector<GridLine> lines;
    for (const RulingSegment& s : page.rulings) {
        const double dx = std::fabs(s.x1 - s.x0), dy = std::fabs(s.y1 - s.y0);
        if (dx >= kHorizontalMinLength && dy <= kMaxThickness)
            lines.push_back({true, (s.y0 + s.y1) * 0.5, std::min(s.x0, s.x1), std::max(s.x0, s.x1)});
        else if (dx <= kMaxThickness && dy >= kVerticalMinLength)
            lines.push_back({false, (s.x0 + s.x1) * 0.5, std::min(s.y0, s.y1), std::max(s.y0, s.y1)});
    }
    return lines;
}

// Whether two grid lines touch or cross, within the clustering tolerance.
bool touch(const GridLine& a, const GridLine& b) {
    constexpr double t = kClusterTolerance;
    if (a.horizontal == b.horizontal)
        return std::fabs(a.at - b.at) <= t && a.from <= b.to + t && b.from <= a.to + t;
    return a.from - t <= b.at && b.at <= a.to + t && b.from - t <= a.at && a.at <= b.to + t;
}

// Pairs of lines compared when grouping a page's lines into separate grids; a page of more
// lines than this allows is taken as one grid, as if all its lines met.
constexpr uint64_t kMaxLinePairs = uint64_t(1) << 24;

// The page's grid lines in groups of lines that touch or cross one another (directly or through
// other lines of the group), the groups ordered top down by their highest line.
std::vector<std::vector<GridLine>> line_groups(std::vector<GridLine> lines) {
    std::vector<std::vector<GridLine>> groups;
    if (lines.empty()) return groups;
    if (uint64_t(lines.size()) * lines.size() > kMaxLinePairs) {
        groups.push_back(std::move(lines));
        return groups;
    }
    std::vector<size_t> parent(lines.size());
    for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    auto root = [&](size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (size_t i = 0; i < lines.size(); ++i)
        for (size_t j = i + 1; j < lines.size(); ++j)
            if (touch(lines[i], lines[j])) parent[root(i)] = root(j);
    std::vector<size_t> group_of(lines.size(), SIZE_MAX);
    for (size_t i = 0; i < lines.size(); ++i) {
        size_t& g = group_of[root(i)];
        if (g == SIZE_MAX) {
            g = groups.size();
            groups.emplace_back();
        }
        groups[g].push_back(lines[i]);
    }
    auto top = [](const std::vector<GridLine>& group) {
        double y = -INFINITY;
        for (const GridLine& l : group) y = std::max(y, l.horizontal ? l.at : l.to);
        return y;
    };
    std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) { return top(a) > top(b); });
    return groups;
}

// The lattice table of one group of grid lines.
std::optional<ExtractedTable> lattice_table(const PageText& page, const std::vector<GridLine>& lines) {
    std::vector<double> columns, rows;
    for (const GridLine& l : lines) (l.horizontal ? rows : columns).push_back(l.at);
    const std::vector<double> xs = cluster_coordinates(columns, kClusterTolerance);
    std::vector<double> ys = cluster_coordinates(rows, kClusterTolerance);
    std::reverse(ys.begin(), ys.end());  // top of the page first
    if (xs.size() < 3 || ys.size() < 3) return std::nullopt;
    const size_t nx = xs.size() - 1, ny = ys.size() - 1;
    if (!fits_cell_bound(ny, nx)) return std::nullopt;

    // Words of each cell in page order: each word goes to the cells around its centre, rather
    // than every cell scanning the whole page. Grid lines at ordinary coordinates lie more than
    // 2.5 apart, so a word falls in at most four cells; only lines at huge or infinite
    // coordinates, which round together, could put one word in many, and such a grid is not
    // taken as a table.
    struct Span {
        size_t r0, r1, c0, c1;
    };
    std::vector<Span> spans(page.words.size());
    uint64_t memberships = 0;
    for (size_t i = 0; i < page.words.size(); ++i) {
        const TextWord& w = page.words[i];
        auto [c0, c1] = cells_holding(xs, (w.x0 + w.x1) * 0.5, false);
        auto [r0, r1] = cells_holding(ys, (w.y0 + w.y1) * 0.5, true);
        spans[i] = {r0, r1, c0, c1};
        memberships += uint64_t(r1 - r0) * uint64_t(c1 - c0);
        if (memberships > kMaxGeometricCells + 4 * uint64_t(page.words.size())) return std::nullopt;
    }
    std::vector<std::vector<const TextWord*>> words(nx * ny);
    for (size_t i = 0; i < page.words.size(); ++i)
        for (size_t r = spans[i].r0; r < spans[i].r1; ++r)
            for (size_t c = spans[i].c0; c < spans[i].c1; ++c) words[r * nx + c].push_back(&page.words[i]);

    ExtractedTable table;
    table.page_index = page.page_index;
    table.row_count = ny;
    table.col_count = nx;
    table.confidence = 0.95;
    table.mode = TableMode::GeometricLattice;
    table.cells.reserve(nx * ny);
    for (size_t r = 0; r < ny; ++r) {
        for (size_t c = 0; c < nx; ++c) {
            auto& in_cell = words[r * nx + c];
            std::stable_sort(in_cell.begin(), in_cell.end(),
                             [](const TextWord* a, const TextWord* b) { return word_x_order(*a, *b); });
            TableCell cell;
            cell.bbox = Rectangle{xs[c], ys[r + 1], xs[c + 1], ys[r]};
            for (size_t i = 0; i < in_cell.size(); ++i) {
                if (i) cell.text += ' ';
                cell.text += in_cell[i]->text;
            }
            cell.row = r;
            cell.col = c;
            cell.is_header = r == 0;
            table.cells.push_back(std::move(cell));
        }
    }
    return table;
}

}  // namespace

std::vector<ExtractedTable> detect_lattice_tables(const PageText& page) {
    std::vector<ExtractedTable> tables;
    for (const std::vector<GridLine>& group : line_groups(grid_lines(page)))
        if (auto table = lattice_table(page, group)) tables.push_back(std::move(*table));
    return tables;
}

std::optional<ExtractedTable> detect_lattice_table(const PageText& page) {
    std::vector<ExtractedTable> tables = detect_lattice_tables(page);
    if (tables.empty()) return std::nullopt;
    return std::move(tables.front());
}

std::optional<ExtractedTable> detect_stream_table(const PageText& page) {
    std::vector<std::vector<Segment>> rows;
    for (const TextLine& line : page.lines) {
        // Lines of other rotations run across the page's columns, not along its rows.
        if (line.words.empty() || line.rotation != 0) continue;
        std::vector<Segment> segments;
        Segment running{line.words[0].x0, line.words[0].text};
        for (size_t i = 1; i < line.words.size(); ++i) {
            const TextWord& w = line.words[i];
            const TextWord& p = line.words[i - 1];
            if (w.x0 - p.x1 >= kColumnGap) {
                if (!running.text.empty()) segments.push_back(std::move(running));
                running = Segment{};
            }
            if (running.text.empty())
                running.x0 = w.x0;
            else
                running.text += ' ';
            running.text += w.text;
        }
        if (!running.text.empty()) segments.push_back(std::move(running));
        if (segments.size() >= 2) rows.push_back(std::move(segments));
    }
    if (rows.size() < 2) return std::nullopt;

    std::vector<double> lefts;
    for (const auto& row : rows)
        for (const Segment& s : row) lefts.push_back(s.x0);
    const std::vector<double> anchors = cluster_coordinates(lefts, kAnchorTolerance);
    if (anchors.size() < 2) return std::nullopt;
    if (!fits_cell_bound(rows.size(), anchors.size())) return std::nullopt;
    // NaN anchors, if any, come last.
    const size_t finite = size_t(std::find_if(anchors.begin(), anchors.end(), [](double a) { return a != a; }) -
                                 anchors.begin());

    ExtractedTable table;
    table.page_index = page.page_index;
    table.row_count = rows.size();
    table.col_count = anchors.size();
    table.confidence = 0.8;
    table.mode = TableMode::GeometricStream;
    table.cells.reserve(rows.size() * anchors.size());
    std::vector<std::string> texts(anchors.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        for (const Segment& s : rows[r]) {
            std::string& text = texts[finite ? nearest_anchor(anchors, finite, s.x0) : 0];
            if (!text.empty()) text += ' ';
            text += s.text;
        }
        for (size_t c = 0; c < anchors.size(); ++c) {
            TableCell cell;
            cell.text = std::move(texts[c]);
            texts[c].clear();
            cell.row = r;
            cell.col = c;
            cell.is_header = r == 0;
            table.cells.push_back(std::move(cell));
        }
    }
    return table;
}

namespace {

using extract_detail::FrameBox;
using extract_detail::from_frame;
using extract_detail::to_frame;

// The rotation most of the page's words are written in; upright on a tie.
uint16_t main_rotation(const PageText& page) {
    uint64_t words[4] = {};
    for (const TextLine& line : page.lines) words[line.rotation / 90 % 4] += line.words.size();
    size_t best = 0;
    for (size_t i = 1; i < 4; ++i)
        if (words[i] > words[best]) best = i;
    return uint16_t(best * 90);
}

TextWord word_in_frame(const TextWord& word, uint16_t rotation) {
    TextWord out = word;
    const FrameBox b = to_frame(rotation, {word.x0, word.y0, word.x1, word.y1});
    out.x0 = b.x0;
    out.y0 = b.y0;
    out.x1 = b.x1;
    out.y1 = b.y1;
    return out;
}

// The page as text of the given rotation sees it: words and rulings turned back by the rotation,
// and only the lines of that rotation, which now read upright.
PageText page_in_frame(const PageText& page, uint16_t rotation) {
    PageText out;
    out.page_index = page.page_index;
    out.words.reserve(page.words.size());
    for (const TextWord& word : page.words) out.words.push_back(word_in_frame(word, rotation));
    for (const TextLine& line : page.lines) {
        if (line.rotation != rotation) continue;
        TextLine turned;
        turned.text = line.text;
        for (const TextWord& word : line.words) turned.words.push_back(word_in_frame(word, rotation));
        const FrameBox b = to_frame(rotation, {line.x0, line.y0, line.x1, line.y1});
        turned.x0 = b.x0;
        turned.y0 = b.y0;
        turned.x1 = b.x1;
        turned.y1 = b.y1;
        out.lines.push_back(std::move(turned));
    }
    out.rulings.reserve(page.rulings.size());
    for (const RulingSegment& s : page.rulings) {
        // Each end point alone: a degenerate box is the point itself.
        const FrameBox a = to_frame(rotation, {s.x0, s.y0, s.x0, s.y0});
        const FrameBox b = to_frame(rotation, {s.x1, s.y1, s.x1, s.y1});
        out.rulings.push_back(RulingSegment{a.x0, a.y0, b.x0, b.y0});
    }
    return out;
}

}  // namespace

std::vector<ExtractedTable> detect_geometric_tables(const PageText& page) {
    const uint16_t rotation = main_rotation(page);
    std::vector<ExtractedTable> tables;
    if (rotation == 0) {
        tables = detect_lattice_tables(page);
        if (tables.empty())
            if (auto stream = detect_stream_table(page)) tables.push_back(std::move(*stream));
        return tables;
    }
    // A page of turned text (a landscape table on an upright page, a turned page): the tables are
    // read as its text reads, their cells' boxes turned back onto the page.
    const PageText turned = page_in_frame(page, rotation);
    tables = detect_lattice_tables(turned);
    if (tables.empty())
        if (auto stream = detect_stream_table(turned)) tables.push_back(std::move(*stream));
    for (ExtractedTable& table : tables) {
        for (TableCell& cell : table.cells) {
            if (!cell.bbox) continue;
            const FrameBox b = from_frame(rotation, {cell.bbox->x0, cell.bbox->y0, cell.bbox->x1, cell.bbox->y1});
            cell.bbox = Rectangle{b.x0, b.y0, b.x1, b.y1};
        }
    }
    return tables;
}

std::optional<ExtractedTable> detect_geometric_table(const PageText& page) {
    std::vector<ExtractedTable> tables = detect_geometric_tables(page);
    if (tables.empty()) return std::nullopt;
    return std::move(tables.front());
}

}  // namespace ostrivel
