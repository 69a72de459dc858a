// Redaction of page content: one content stream rewritten without what is drawn under the
// areas, Form XObjects rewritten alike into copies, images burned or removed.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_set>

#include "ostrivel/extract.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/writer.hpp"
#include "redact/internal.hpp"

namespace ostrivel {

namespace redact_detail {

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
    h = (h ^ v) * 0x100000001B3ULL;
    return h ^ (h >> 29);
}

uint64_t hash_bytes(uint64_t h, ByteView bytes) {
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        h = mix(h, word);
    }
    for (size_t i = bytes.size() & ~size_t(7); i < bytes.size(); ++i) h = mix(h, bytes[i]);
    return mix(h, bytes.size());
}

}  // namespace

size_t PageJob::BurnKeyHash::operator()(const BurnKey& k) const noexcept {
    uint64_t h = mix(0xCBF29CE484222325ULL, uint64_t(std::get<0>(k).number) << 16 | std::get<0>(k).generation);
    for (const auto* runs : {&std::get<1>(k), &std::get<2>(k)})
        for (const PaintRun& r : *runs) h = mix(mix(mix(h, r.row), r.first), r.last);
    return size_t(hash_bytes(h, std::get<3>(k)));
}

size_t PageJob::FormKeyHash::operator()(const FormKey& k) const noexcept {
    return size_t(hash_bytes(mix(0xCBF29CE484222325ULL, uint64_t(k.first.number) << 16 | k.first.generation), k.second));
}

namespace {

using Op = ContentOp;

double number(const PdfObject& o, double fallback = 0) { return o.as_number().value_or(fallback); }

struct Point {
    double x, y;
};

Point apply(const AffineMatrix& m, double x, double y) { return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f}; }

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void write_operation(const ContentOperation& operation, Bytes& out) {
    if (operation.op == "BI") {
        // An inline image: its dictionary entries, then its data between ID and EI.
        const PdfStream* image = operation.operands.empty() ? nullptr : operation.operands[0].as_stream();
        if (!image) return;
        append(out, "BI");
        for (const DictEntry& entry : image->dict) {
            out.push_back(' ');
            write_name(entry.key, out);
            out.push_back(' ');
            serialize_object(entry.value, out);
        }
        append(out, " ID ");
        const ByteView data = image->data.view();
        out.insert(out.end(), data.begin(), data.end());
        append(out, "\nEI\n");
        return;
    }
    for (const PdfObject& operand : operation.operands) {
        serialize_object(operand, out);
        out.push_back(' ');
    }
    append(out, operation.op);
    out.push_back('\n');
}

// One element of a rewritten TJ array: kept glyph bytes, or a move in thousandths of text space.
struct Piece {
    bool is_move = false;
    double move = 0;
    std::string bytes;
};

// What q saves.
struct Saved {
    TextState text;
    double line_width;
};

class Rewriter {
public:
    // A page's rewrite changes the caller's resources in place.
    Rewriter(PageJob& job, Dictionary& resources, const AffineMatrix& ctm, uint32_t depth)
        : Rewriter(job, static_cast<const Dictionary&>(resources), ctm, depth) {
        write_ = &resources;
    }
    // A form's rewrite reads `resources` and copies them on the first change.
    Rewriter(PageJob& job, const Dictionary& resources, const AffineMatrix& ctm, uint32_t depth)
        : job_(job), doc_(job.document), read_(&resources), original_(&resources), depth_(depth) {
        text_.state.ctm = ctm;
    }
    Rewriter(const Rewriter&) = delete;
    Rewriter& operator=(const Rewriter&) = delete;
    // What the content leaves open no longer counts once it has been rewritten.
    ~Rewriter() { job_.open -= saved_.size() + marked_.size(); }

    // Where the fonts come from, when not loaded from the resources alone: the stored object
    // holding them (a form's own resources), or the fonts of the content drawing the form (whose
    // resources it inherits).
    void set_font_source(std::optional<ObjectId> holder, const Rewriter* inherited) {
        fonts_holder_ = holder;
        inherited_fonts_ = inherited;
    }

    // A form's rewrite: the rewrite of the content that draws it, whose fonts and XObjects stand
    // in for those the form's own resources lack, as readers look them up.
    void set_outer(Rewriter& outer, const PdfStream& form) {
        outer_ = &outer;
        form_ = &form;
    }

    // Whether this rewrite, or one that draws it, rewrites the form: a form drawing itself.
    bool drawing(const PdfStream& form) const {
        for (const Rewriter* rewrite = this; rewrite; rewrite = rewrite->outer_)
            if (rewrite->form_ == &form) return true;
        return false;
    }

    // The resources as the rewrite left them.
    const Dictionary& resources() const { return *read_; }

    // Whether the rewritten content still draws the XObject of this name as it was.
    bool still_draws(std::string_view name) const { return still_used_.contains(std::string(name)); }

    // A page's content, run a batch of operations at a time as it is parsed. After a failure the
    // rest is only parsed, so that a syntax error anywhere is still the content's error.
    Result<RewrittenContent> run(ByteView content) {
        if (depth_ > kMaxFormDepth) return RewrittenContent{};  // too deep: draws nothing
        load_fonts();
        out_.reserve(content.size() + content.size() / 8);
        ContentStreamReader reader(content, doc_.limits);
        std::vector<ContentOperation> batch;
        Status outcome;
        for (;;) {
            batch.clear();
            const bool more = OSTRIVEL_TRY(reader.read(batch, size_t(1) << 14));
            if (outcome.ok()) outcome = execute_all(batch);
            if (!more) break;
        }
        OSTRIVEL_CHECK(outcome);
        return finish();
    }

    // A form's content, parsed before.
    Result<RewrittenContent> run(const std::vector<ContentOperation>& operations) {
        if (depth_ > kMaxFormDepth) return RewrittenContent{};
        load_fonts();
        OSTRIVEL_CHECK(execute_all(operations));
        return finish();
    }

private:
    static PdfError work_error() { return budget_error("work", kMaxContentWork); }
    // The largest move of a TJ array written, in thousandths of an em: ten thousand ems.
    static constexpr double kMaxTextMove = 1e7;
    static constexpr uint64_t kFormUseWork = 32;

    Status execute_all(const std::vector<ContentOperation>& operations) {
        for (const ContentOperation& operation : operations) {
            if (++job_.work > kMaxContentWork) return work_error();
            OSTRIVEL_CHECK(execute(operation));
            if (job_.work > kMaxContentWork) return work_error();
            if (job_.open > kMaxContentNesting) return budget_error("nesting", kMaxContentNesting);
        }
        return {};
    }

    RewrittenContent finish() {
        while (!marked_.empty()) {  // sequences the content leaves open
            close_marked(marked_.back());
            marked_.pop_back();
            --job_.open;
        }
        finish_names();
        RewrittenContent result;
        result.content = std::move(out_);
        result.open_saves = saved_.size();
        result.open_text = in_text_;
        return result;
    }

    void load_fonts() {
        if (inherited_fonts_) {
            fonts_ = inherited_fonts_->fonts_;
            return;
        }
        const PdfObject* entry_value = read_->get("Font");
        const PdfObject* fonts = resolve_or_null(doc_, entry_value);
        const Dictionary* dict = fonts ? fonts->as_dict() : nullptr;
        if (!dict) return;
        std::optional<ObjectId> holder = fonts_holder_;
        if (const ObjectId* ref = entry_value->as_reference()) holder = *ref;
        for (const DictEntry& entry : *dict) {
            const CutFont* font = nullptr;
            if (const ObjectId* ref = entry.value.as_reference()) {
                auto& slot = job_.fonts.by_id[*ref];
                if (!slot) slot = make_font(entry.value);
                font = slot.get();
            } else if (holder) {
                auto& slot = job_.fonts.direct[std::make_pair(*holder, entry.key)];
                if (!slot) slot = make_font(entry.value);
                font = slot.get();
            } else {
                own_fonts_.push_back(make_font(entry.value));
                font = own_fonts_.back().get();
            }
            fonts_.emplace(entry.key, font);
        }
    }

    std::unique_ptr<CutFont> make_font(const PdfObject& value) { return load_font(doc_, value); }

    Status execute(const ContentOperation& operation) {
        const auto& o = operation.operands;
        const size_t count = o.size();
        const Op op = classify_operator(operation.op);
        switch (op) {
        case Op::q:
            saved_.push_back(Saved{text_.state, line_width_});
            ++job_.open;
            break;
        case Op::Q:
            if (saved_.empty()) {
                // Nothing to restore. On a page it is not written: it would undo the q that the
                // rewritten content is wrapped in, and the boxes drawn after it would inherit the
                // content's graphics state.
                if (depth_ == 0) return {};
            } else {
                text_.state = std::move(saved_.back().text);
                line_width_ = saved_.back().line_width;
                saved_.pop_back();
                --job_.open;
            }
            break;
        case Op::BT:
            apply_text_operator(text_, op, o);
            in_text_ = true;
            break;
        case Op::ET:
            in_text_ = false;
            break;
        case Op::cm:
        case Op::Tf:
        case Op::Tc:
        case Op::Tw:
        case Op::TL:
        case Op::Ts:
        case Op::Tz:
        case Op::Td:
        case Op::TD:
        case Op::Tm:
        case Op::TStar:
            apply_text_operator(text_, op, o);
            break;
        case Op::Tj:
        case Op::Quote:
        case Op::DoubleQuote:
            show(operation);
            return {};
        case Op::TJ:
            show_array(operation);
            return {};
        case Op::m:
        case Op::l:
            if (count >= 2) add_point(number(o[0]), number(o[1]));
            return hold(operation);
        case Op::c:
            if (count >= 6)
                for (size_t k = 0; k < 6; k += 2) add_point(number(o[k]), number(o[k + 1]));
            return hold(operation);
        case Op::v:
        case Op::y:
            // The control point and the end point (the other control point is the current point,
            // already in the box).
            if (count >= 4)
                for (size_t k = 0; k < 4; k += 2) add_point(number(o[k]), number(o[k + 1]));
            return hold(operation);
        case Op::h:
            return hold(operation);
        case Op::re:
            if (count >= 4) {
                const double x = number(o[0]), y = number(o[1]), w = number(o[2]), h = number(o[3]);
                add_point(x, y);
                add_point(x + w, y);
                add_point(x, y + h);
                add_point(x + w, y + h);
            }
            return hold(operation);
        case Op::Clip:
            // Clipping is never tested: the path stays pending until it is painted or ended.
            pending_clip_ = true;
            return hold(operation);
        case Op::Stroke:
        case Op::Fill:
            paint(operation);
            return {};
        case Op::n:
            flush_pending();
            write_operation(operation, out_);
            return {};
        case Op::BMC:
            marked_.push_back(Marked{});
            ++job_.open;
            break;
        case Op::BDC:
            open_marked(operation);
            return {};
        case Op::EMC:
            if (!marked_.empty()) {
                close_marked(marked_.back());
                marked_.pop_back();
                --job_.open;
            }
            break;
        case Op::Do:
            return invoke(operation);
        case Op::BI:
            inline_image(operation);
            return {};
        case Op::w:
            if (count >= 1) line_width_ = number(o[0], 1);
            break;
        case Op::Other:
            break;
        }
        write_operation(operation, out_);
        return {};
    }

    // ---- text -----------------------------------------------------------------------------

    const CutFont* current_font() const {
        for (const Rewriter* rewrite = this; rewrite; rewrite = rewrite->outer_) {
            auto it = rewrite->fonts_.find(text_.state.font_name);
            if (it != rewrite->fonts_.end()) return it->second;
        }
        return nullptr;
    }

    // One kept run of glyphs with the text matrix it starts at.
    struct Run {
        AffineMatrix start;
        std::string bytes;
    };

    // Cuts one shown string. `pieces` get the kept bytes and, in place of each run of removed
    // glyphs, a move by exactly their advance, so that every kept glyph stays where it was;
    // `runs` get the kept runs with their text matrices. The glyphs are decoded and placed as
    // text extraction places them, so that an area drawn around extracted words meets exactly
    // their glyphs. Advances the text matrix. Returns whether a glyph was removed.
    bool cut(const PdfString& string, std::vector<Piece>& pieces, std::vector<Run>& runs) {
        const std::string& bytes = string.bytes;
        const CutFont* font = current_font();
        text_.vertical = font && font->font.vertical;
        decode_for_placing(font, as_bytes(bytes), decoded_);
        job_.work += decoded_.size();
        AffineMatrix at = text_.tm;  // where each glyph starts, stepped as place_glyphs steps
        place_glyphs(decoded_, text_, boxes_, font ? font->font.em_scale : 1);
        bool removed_any = false, run_open = false;
        for (size_t i = 0; i < decoded_.size(); ++i) {
            const DecodedGlyph& glyph = decoded_[i];
            const GlyphBox& b = boxes_[i];
            const std::string_view code(bytes.data() + glyph.offset, glyph.length);
            if (covers_glyph_any(Rectangle{b.x0, b.y0, b.x1, b.y1}, job_.rects)) {
                removed_any = true;
                run_open = false;
                ++job_.report.glyphs_removed;
                ++job_.changes;
                add_move(pieces, -removed_width(glyph));
            } else {
                if (pieces.empty() || pieces.back().is_move) pieces.push_back(Piece{});
                pieces.back().bytes.append(code);
                if (!run_open) runs.push_back(Run{at, {}});
                runs.back().bytes.append(code);
                run_open = true;
            }
            at.e += b.advance * (text_.vertical ? at.c : at.a);
            at.f += b.advance * (text_.vertical ? at.d : at.b);
        }
        return removed_any;
    }

    // The advance of a removed glyph in thousandths of text space, as a TJ move: its width (in
    // vertical writing its vertical advance) with the character and word spacing scaled by the
    // size as shown.
    double removed_width(const DecodedGlyph& glyph) const {
        const TextState& ts = text_.state;
        const double spacing = ts.char_spacing + (glyph.length == 1 && glyph.code == 32 ? ts.word_spacing : 0.0);
        return (text_.vertical ? glyph.vertical_advance : glyph.width) + spacing * 1000 / ts.font_size;
    }

    static void add_move(std::vector<Piece>& pieces, double move) {
        if (!pieces.empty() && pieces.back().is_move)
            pieces.back().move += move;
        else
            pieces.push_back(Piece{true, move, {}});
    }

    // Whether the moves of a TJ array can stand for the removed glyphs. Text of size 0 is not
    // moved by them whatever their numbers, and near it the numbers would have to be far larger
    // than any reader takes (the character spacing divided by the size).
    bool moves_can_be_written(const std::vector<Piece>& pieces) const {
        const double size = text_.state.font_size;
        if (size == 0 || !std::isfinite(size)) return false;
        for (const Piece& piece : pieces)
            if (piece.is_move && !(std::fabs(piece.move) <= kMaxTextMove)) return false;
        return true;
    }

    // Writes what is left of a cut text-showing operator: one TJ array whose moves stand for
    // the removed glyphs. Where such moves cannot be written, each kept run is written at its
    // own text matrix instead ("a b c d e f Tm (run) Tj").
    void write_cut(const std::vector<Piece>& pieces, const std::vector<Run>& runs, bool hex) {
        if (moves_can_be_written(pieces)) {
            if (pieces.empty()) return;
            out_.push_back('[');
            for (size_t i = 0; i < pieces.size(); ++i) {
                if (i) out_.push_back(' ');
                if (pieces[i].is_move)
                    write_real(pieces[i].move, out_);
                else
                    write_string(PdfString{pieces[i].bytes, hex}, out_);
            }
            append(out_, "] TJ\n");
            return;
        }
        for (const Run& run : runs) {
            for (double v : {run.start.a, run.start.b, run.start.c, run.start.d, run.start.e, run.start.f}) {
                write_fixed(v, 4, out_);
                out_.push_back(' ');
            }
            append(out_, "Tm ");
            write_string(PdfString{run.bytes, hex}, out_);
            append(out_, " Tj\n");
        }
    }

    // Tj, ' and ".
    void show(const ContentOperation& operation) {
        const auto& o = operation.operands;
        const Op op = classify_operator(operation.op);
        const bool spacing = op == Op::DoubleQuote && o.size() >= 3;
        apply_text_operator(text_, op, o);
        auto write_line_moves = [&] {
            if (op == Op::Quote) append(out_, "T*\n");
            if (!spacing) return;
            write_real(text_.state.word_spacing, out_);
            append(out_, " Tw ");
            write_real(text_.state.char_spacing, out_);
            append(out_, " Tc T*\n");
        };
        const PdfString* string = o.empty() ? nullptr : o.back().as_string();
        if (!string) {
            write_line_moves();  // nothing a viewer would show; the line moves stay
            return;
        }
        std::vector<Piece> pieces;
        std::vector<Run> runs;
        if (!cut(*string, pieces, runs)) {
            write_operation(operation, out_);
            return;
        }
        write_line_moves();
        write_cut(pieces, runs, string->is_hex);
    }

    void show_array(const ContentOperation& operation) {
        const Array* array = operation.operands.empty() ? nullptr : operation.operands[0].as_array();
        if (!array) return;
        std::vector<Piece> pieces;
        std::vector<Run> runs;
        bool removed = false, hex = false;
        const CutFont* font = current_font();
        text_.vertical = font && font->font.vertical;  // its numbers move down a column written vertically
        for (const PdfObject& element : *array) {
            if (const PdfString* s = element.as_string()) {
                hex = hex || s->is_hex;
                removed = cut(*s, pieces, runs) || removed;
            } else if (auto n = element.as_number()) {
                add_move(pieces, *n);
                apply_tj_adjustment(text_, *n);
            }
        }
        if (!removed) {
            write_operation(operation, out_);
            return;
        }
        write_cut(pieces, runs, hex);
    }

    // ---- paths ----------------------------------------------------------------------------

    void add_point(double x, double y) {
        const Point p = apply(text_.state.ctm, x, y);
        if (!pending_box_) {
            pending_box_ = Rectangle{p.x, p.y, p.x, p.y};
            return;
        }
        Rectangle& b = *pending_box_;
        b.x0 = std::fmin(b.x0, p.x);
        b.y0 = std::fmin(b.y0, p.y);
        b.x1 = std::fmax(b.x1, p.x);
        b.y1 = std::fmax(b.y1, p.y);
    }

    Status hold(const ContentOperation& operation) {
        pending_.push_back(operation);
        return {};
    }

    void clear_pending() {
        pending_.clear();
        pending_box_.reset();
        pending_clip_ = false;
    }

    void flush_pending() {
        for (const ContentOperation& held : pending_) write_operation(held, out_);
        clear_pending();
    }

    void paint(const ContentOperation& operation) {
        if (pending_box_ && !job_.glyphs_only && overlaps_any(*pending_box_, job_.rects)) {
            if (!pending_clip_ && stroke_outside_areas(operation)) return;
            ++job_.report.paths_removed;
            ++job_.changes;
            if (pending_clip_) {
                // The clipping stays; only the painting goes.
                flush_pending();
                append(out_, "n\n");
            } else if (!fill_outside_areas(operation)) {
                clear_pending();
            }
            return;
        }
        flush_pending();
        write_operation(operation, out_);
    }

    // Straight lines stroked under an upright matrix, such as underlines, rules and the borders of
    // table cells: only what their ink draws inside an area goes. A path whose lines stay outside
    // every area is kept as it was (its box alone may hold an area: a border around a cell). Cut
    // lines keep their joins away from the cuts. Returns whether the path was handled so.
    bool stroke_outside_areas(const ContentOperation& stroke) {
        const AffineMatrix& m = text_.state.ctm;
        if (stroke.op != "S" && stroke.op != "s") return false;
        if (m.b != 0 || m.c != 0 || m.a == 0 || m.d == 0 || !std::isfinite(m.a) || !std::isfinite(m.d)) return false;
        // The subpaths as chains of points in default user space.
        struct Subpath {
            std::vector<Point> points;
            bool closed = false;
        };
        std::vector<Subpath> subpaths;
        for (const ContentOperation& op : pending_) {
            const auto& o = op.operands;
            if (op.op == "m" && o.size() >= 2) {
                subpaths.push_back({{apply(m, number(o[0]), number(o[1]))}, false});
            } else if (op.op == "l" && o.size() >= 2 && !subpaths.empty() && !subpaths.back().closed) {
                subpaths.back().points.push_back(apply(m, number(o[0]), number(o[1])));
            } else if (op.op == "h" && !subpaths.empty()) {
                subpaths.back().closed = true;
            } else if (op.op == "re" && o.size() >= 4) {
                const double x = number(o[0]), y = number(o[1]), w = number(o[2]), h = number(o[3]);
                subpaths.push_back(
                    {{apply(m, x, y), apply(m, x + w, y), apply(m, x + w, y + h), apply(m, x, y + h)}, true});
            } else {
                return false;  // curves, or lines without a start
            }
        }
        if (stroke.op == "s" && !subpaths.empty()) subpaths.back().closed = true;
        const double reach = std::fabs(line_width_) / 2 * std::fmax(std::fabs(m.a), std::fabs(m.d));

        // Each segment keeps the parts of itself (parameter ranges) whose ink lies outside the
        // areas, grown by half the line width.
        struct Piece {
            size_t segment;
            double t0, t1;
        };
        bool touched = false;
        std::vector<std::vector<Piece>> kept(subpaths.size());
        for (size_t k = 0; k < subpaths.size(); ++k) {
            const auto& pts = subpaths[k].points;
            const size_t n = subpaths[k].closed ? pts.size() : pts.size() - 1;
            for (size_t i = 0; i < n && pts.size() >= 2; ++i) {
                const Point a = pts[i], b = pts[(i + 1) % pts.size()];
                std::vector<std::pair<double, double>> parts{{0.0, 1.0}};
                for (const Rectangle& area : job_.rects) {
                    auto inside = inside_range(a, b, Rectangle{area.x0 - reach, area.y0 - reach, area.x1 + reach,
                                                               area.y1 + reach});
                    if (!inside) continue;
                    touched = true;
                    std::vector<std::pair<double, double>> rest;
                    for (auto [t0, t1] : parts) {
                        if (inside->first > t0) rest.emplace_back(t0, std::fmin(t1, inside->first));
                        if (inside->second < t1) rest.emplace_back(std::fmax(t0, inside->second), t1);
                    }
                    parts.clear();
                    for (auto part : rest)
                        if (part.second > part.first) parts.push_back(part);
                }
                for (auto [t0, t1] : parts) kept[k].push_back(Piece{i, t0, t1});
            }
        }
        if (!touched) {
            flush_pending();
            write_operation(stroke, out_);
            return true;
        }
        ++job_.report.paths_removed;
        ++job_.changes;
        clear_pending();
        auto back = [&](Point p) {
            write_real((p.x - m.e) / m.a, out_);
            out_.push_back(' ');
            write_real((p.y - m.f) / m.d, out_);
        };
        auto at = [](Point a, Point b, double t) {
            return t == 0 ? a : t == 1 ? b : Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
        };
        bool any = false;
        for (size_t k = 0; k < subpaths.size(); ++k) {
            const auto& pts = subpaths[k].points;
            const auto& pieces = kept[k];
            if (pieces.empty()) continue;
            const size_t segments = subpaths[k].closed ? pts.size() : pts.size() - 1;
            // A piece continues the one before when that one ends where it starts.
            const bool closed = subpaths[k].closed;
            auto continues = [&](const Piece& before, const Piece& after) {
                return before.t1 == 1 && after.t0 == 0 &&
                       (before.segment + 1 == after.segment || (closed && (before.segment + 1) % segments == after.segment));
            };
            // Start after a cut, so that a closed outline's joins are kept around its start.
            size_t first = 0;
            while (first < pieces.size() && continues(pieces[(first + pieces.size() - 1) % pieces.size()], pieces[first]))
                ++first;
            if (first == pieces.size()) first = 0;
            for (size_t j = 0; j < pieces.size(); ++j) {
                const Piece& piece = pieces[(first + j) % pieces.size()];
                const Point a = pts[piece.segment], b = pts[(piece.segment + 1) % pts.size()];
                if (j == 0 || !continues(pieces[(first + j - 1) % pieces.size()], piece)) {
                    back(at(a, b, piece.t0));
                    append(out_, " m\n");
                }
                back(at(a, b, piece.t1));
                append(out_, " l\n");
                any = true;
            }
        }
        if (any) append(out_, "S\n");
        return true;
    }

    // The parameter range of segment a-b lying strictly inside the rectangle, if any.
    static std::optional<std::pair<double, double>> inside_range(Point a, Point b, const Rectangle& r) {
        double t0 = 0, t1 = 1;
        const double d[2] = {b.x - a.x, b.y - a.y}, start[2] = {a.x, a.y};
        const double lo[2] = {r.x0, r.y0}, hi[2] = {r.x1, r.y1};
        for (int k = 0; k < 2; ++k) {
            if (d[k] == 0) {
                if (!(start[k] > lo[k] && start[k] < hi[k])) return std::nullopt;
                continue;
            }
            double u = (lo[k] - start[k]) / d[k], v = (hi[k] - start[k]) / d[k];
            if (u > v) std::swap(u, v);
            t0 = std::fmax(t0, u);
            t1 = std::fmin(t1, v);
        }
        if (!(t0 < t1)) return std::nullopt;
        return std::make_pair(t0, t1);
    }

    // A filled rectangle, the usual background, shading or highlight, shows nothing but its
    // colour: under an upright matrix its parts outside the areas are kept, so that the page
    // around them looks as before. Returns whether the path was written so.
    bool fill_outside_areas(const ContentOperation& fill) {
        const AffineMatrix& m = text_.state.ctm;
        if (pending_.size() != 1 || pending_[0].op != "re" || pending_[0].operands.size() < 4) return false;
        if (fill.op != "f" && fill.op != "F" && fill.op != "f*") return false;
        if (m.b != 0 || m.c != 0 || m.a == 0 || m.d == 0 || !std::isfinite(m.a) || !std::isfinite(m.d)) return false;
        const auto& o = pending_[0].operands;
        const double x = number(o[0]), y = number(o[1]), w = number(o[2]), h = number(o[3]);
        const Point p = apply(m, x, y), q = apply(m, x + w, y + h);
        std::vector<Rectangle> pieces{
            Rectangle{std::fmin(p.x, q.x), std::fmin(p.y, q.y), std::fmax(p.x, q.x), std::fmax(p.y, q.y)}};
        for (const Rectangle& area : job_.rects) {
            std::vector<Rectangle> kept;
            for (const Rectangle& r : pieces) {
                if (!overlaps(r, area)) {
                    kept.push_back(r);
                    continue;
                }
                // The strips left, right, below and above the area.
                if (r.x0 < area.x0) kept.push_back(Rectangle{r.x0, r.y0, area.x0, r.y1});
                if (r.x1 > area.x1) kept.push_back(Rectangle{area.x1, r.y0, r.x1, r.y1});
                const double x0 = std::fmax(r.x0, area.x0), x1 = std::fmin(r.x1, area.x1);
                if (r.y0 < area.y0) kept.push_back(Rectangle{x0, r.y0, x1, area.y0});
                if (r.y1 > area.y1) kept.push_back(Rectangle{x0, area.y1, x1, r.y1});
            }
            pieces = std::move(kept);
            if (pieces.size() > 4 * job_.rects.size() + 4) return false;  // no longer worth keeping
        }
        clear_pending();
        if (pieces.empty()) return true;
        for (const Rectangle& r : pieces) {
            // Back into the space of the current matrix.
            for (double v : {(r.x0 - m.e) / m.a, (r.y0 - m.f) / m.d, (r.x1 - r.x0) / m.a, (r.y1 - r.y0) / m.d}) {
                write_real(v, out_);
                out_.push_back(' ');
            }
            append(out_, "re\n");
        }
        write_operation(fill, out_);
        return true;
    }

    // ---- marked content and inline images -------------------------------------------------

    // A marked-content sequence whose property list carries alternative texts: where it was
    // written and what it was before. Once anything inside the sequence is removed, the texts
    // are removed from it, since they describe what was drawn; otherwise they stay.
    struct Marked {
        size_t start = 0, end = 0;
        std::optional<ContentOperation> operation;
        uint64_t changes_before = 0;
    };

    static bool has_alternative_text(const Dictionary& properties) {
        return properties.contains("ActualText") || properties.contains("Alt") || properties.contains("E");
    }

    void open_marked(const ContentOperation& operation) {
        Marked marked;
        if (operation.operands.size() >= 2 && operation.operands[1].as_dict() &&
            has_alternative_text(*operation.operands[1].as_dict())) {
            marked.start = out_.size();
            marked.operation = operation;
            marked.changes_before = job_.changes;
        }
        write_operation(operation, out_);
        marked.end = out_.size();
        marked_.push_back(std::move(marked));
        ++job_.open;
    }

    void close_marked(Marked& marked) {
        if (!marked.operation || job_.changes == marked.changes_before) return;
        Dictionary& properties = *marked.operation->operands[1].as_dict();
        properties.remove("ActualText");
        properties.remove("Alt");
        properties.remove("E");
        Bytes stripped;
        write_operation(*marked.operation, stripped);
        out_.erase(out_.begin() + ptrdiff_t(marked.start), out_.begin() + ptrdiff_t(marked.end));
        out_.insert(out_.begin() + ptrdiff_t(marked.start), stripped.begin(), stripped.end());
    }

    void inline_image(const ContentOperation& operation) {
        if (!job_.glyphs_only && overlaps_any(unit_square_box(text_.state.ctm), job_.rects)) {
            ++job_.report.images_removed;
            ++job_.changes;
            return;
        }
        write_operation(operation, out_);
    }

    // ---- XObjects -------------------------------------------------------------------------

    Status invoke(const ContentOperation& operation) {
        const auto& o = operation.operands;
        if (o.empty()) {
            write_operation(operation, out_);
            return {};
        }
        const std::string name = o[0].as_name() ? o[0].as_name()->bytes : std::string();
        const PdfObject* entry = nullptr;
        for (const Rewriter* rewrite = this; rewrite && !entry; rewrite = rewrite->outer_)
            entry = xobject_entry(*rewrite, name);
        // The rewrite whose resources name the XObject, where a form's own resources lack it: what
        // becomes of the name there is told to it, so that a name no longer drawn leaves them.
        Rewriter* holder = this;
        for (Rewriter* rewrite = this; rewrite; rewrite = rewrite->outer_) {
            if (rewrite->inherited_fonts_) continue;  // resources taken from the content drawing it
            if (xobject_entry(*rewrite, name)) {
                holder = rewrite;
                break;
            }
        }
        auto write_unchanged = [&] {
            write_name(name, out_);
            append(out_, " Do\n");
            still_used_.insert(name);
            holder->still_used_.insert(name);
        };
        const ObjectId* ref = entry ? entry->as_reference() : nullptr;
        const PdfObject* target = ref ? resolve_or_null(doc_, entry) : nullptr;
        const PdfStream* stream = target ? target->as_stream() : nullptr;
        const PdfObject* subtype = stream ? stream->dict.get("Subtype") : nullptr;
        if (!subtype || !subtype->as_name()) {
            write_unchanged();
            return {};
        }
        const AffineMatrix& ctm = text_.state.ctm;
        Replacement result;
        if (subtype->is_name("Form")) {
            // Past the nesting bound a form draws nothing; so does a form already being drawn
            // further up (drawing itself, directly or through other forms), as viewers (and text
            // extraction) stop there. The name no longer draws it here.
            if (depth_ + 1 > kMaxFormDepth || drawing(*stream)) {
                holder->replaced_.insert(name);
                replaced_.insert(name);
                return {};
            }
            result = OSTRIVEL_TRY(form_use(*ref, *stream, ctm));
        } else if (subtype->is_name("Image")) {
            const RedactionArea* area =
                job_.glyphs_only ? nullptr : find_overlapping_area(job_.areas, unit_square_box(ctm));
            if (!area) {
                write_unchanged();
                return {};
            }
            result = OSTRIVEL_TRY(image_use(*ref, ctm, *area));
            if (result.kind == Replacement::Replaced) ++job_.report.images_redacted;
            if (result.kind == Replacement::Removed) ++job_.report.images_removed;
            if (result.kind != Replacement::Unchanged) ++job_.changes;
        } else {
            write_unchanged();
            return {};
        }
        if (result.kind != Replacement::Unchanged) holder->replaced_.insert(name);
        switch (result.kind) {
        case Replacement::Unchanged: write_unchanged(); break;
        case Replacement::Removed: replaced_.insert(name); break;
        case Replacement::Replaced: {
            const bool form = subtype->is_name("Form");
            write_name(replacement_name(name, result.copy, form), out_);
            append(out_, " Do\n");
            break;
        }
        }
        return {};
    }

    const PdfObject* xobject_entry(const Rewriter& rewrite, std::string_view name) const {
        const PdfObject* xobjects = resolve_or_null(doc_, rewrite.read_->get("XObject"));
        return xobjects ? dict_get(*xobjects, name) : nullptr;
    }

    Status charge_copy(uint64_t bytes) {
        if (++job_.copies > kMaxRedactionCopies) return budget_error("copy", kMaxRedactionCopies);
        return charge_bytes(bytes);
    }

    Status charge_bytes(uint64_t bytes) {
        job_.copy_bytes += bytes;
        if (job_.copy_bytes > kMaxRedactionCopyBytes) return budget_error("copied bytes", kMaxRedactionCopyBytes);
        return {};
    }

    // An image drawn under an area: a burned copy, shared by every use that burns the same pixels
    // with the same colour; removed when it cannot be burned.
    Result<Replacement> image_use(ObjectId id, const AffineMatrix& ctm, const RedactionArea& area) {
        auto [slot, fresh_image] = job_.images.try_emplace(id);
        if (fresh_image) {
            auto read = OSTRIVEL_TRY(read_burnable_image(doc_, id));
            if (read) {
                OSTRIVEL_CHECK(charge_bytes(read->image.data.size() + (read->mask ? read->mask->data.size() : 0)));
                slot->second = std::make_shared<const BurnableImage>(std::move(*read));
            }
        }
        const BurnableImage* image = slot->second.get();
        if (!image) return Replacement{Replacement::Removed, {}};
        // Finding the pixels costs a test per row and area.
        job_.work += (image->image.height + (image->mask ? image->mask->height : 0)) * job_.rects.size();
        if (job_.work > kMaxContentWork) return work_error();
        PageJob::BurnKey burn{id, paint_runs(image->image.width, image->image.height, ctm, job_.rects), {},
                              burn_value(area.color, image->image.components)};
        if (image->mask) std::get<2>(burn) = paint_runs(image->mask->width, image->mask->height, ctm, job_.rects);
        auto [it, fresh] = job_.burned.try_emplace(std::move(burn));
        if (fresh) {
            OSTRIVEL_CHECK(charge_copy(image->image.data.size() + (image->mask ? image->mask->data.size() : 0)));
            it->second =
                store_burned(doc_, *image, std::get<1>(it->first), std::get<2>(it->first), std::get<3>(it->first));
        }
        return Replacement{Replacement::Replaced, it->second};
    }

    // A form drawn at this placement: rewritten, and copied when an area touched what it draws.
    // Uses whose rewrites come out the same share one copy.
    Result<Replacement> form_use(ObjectId id, const PdfStream& form, const AffineMatrix& ctm) {
        const PdfObject* own = resolve_or_null(doc_, form.dict.get("Resources"));
        const Dictionary* own_resources = own ? own->dict() : nullptr;

        auto& parsed = job_.forms[id];
        if (!parsed) {
            const Bytes data = OSTRIVEL_TRY(decode_stream_data(form, doc_.limits));
            bool truncated = false;
            auto operations = OSTRIVEL_TRY(
                parse_content_operations_bounded(data, doc_.limits, kMaxFormOperations, kMaxFormValues, truncated));
            if (truncated) return work_error();
            parsed = std::make_shared<const ParsedForm>(ParsedForm{std::move(operations), data.size()});
        }
        AffineMatrix matrix;
        if (const PdfObject* m = form.dict.get("Matrix"); m && m->as_array() && m->as_array()->size() >= 6)
            matrix = read_matrix_array(*m->as_array());
        // Setting up a walk and comparing its result with the earlier copies costs more than a
        // dozen operators do: charged up front, so that forms drawing each other over and over
        // reach the work bound no later than a page of plain operators would.
        job_.work += kFormUseWork;
        if (job_.work > kMaxContentWork) return work_error();
        const uint64_t changes_before = job_.changes;
        Rewriter nested(job_, own_resources ? *own_resources : *original_, multiply_matrix(matrix, ctm), depth_ + 1);
        nested.set_outer(*this, form);
        if (!own_resources) {
            nested.set_font_source(std::nullopt, this);
        } else {
            const ObjectId* indirect = form.dict.get("Resources")->as_reference();
            nested.set_font_source(indirect ? *indirect : id, nullptr);
        }
        RewrittenContent rewritten = OSTRIVEL_TRY(nested.run(parsed->operations));
        Replacement result;
        if (job_.changes != changes_before) {
            Dictionary resources = nested.resources();
            if (!own_resources) drop_entries_of(resources, id, nested);
            // Copies with the same content and resources are one object.
            auto [entry, fresh] = job_.rewritten_forms.try_emplace(std::make_pair(id, std::move(rewritten.content)));
            auto& same = entry->second;
            auto found = std::find_if(same.begin(), same.end(), [&](const auto& s) { return s.first == resources; });
            if (found == same.end()) {
                OSTRIVEL_CHECK(charge_copy(parsed->decoded_size));
                PdfStream copy = form;
                Bytes compressed = flate_encode(entry->first.second);
                copy.dict.set("Resources", resources);
                copy.dict.set("Filter", PdfObject::name("FlateDecode"));
                copy.dict.remove("DecodeParms");
                copy.dict.set("Length", int64_t(compressed.size()));
                copy.data = SharedBytes(std::move(compressed));
                same.emplace_back(std::move(resources), ObjectId{add_object(doc_, std::move(copy)), 0});
                found = same.end() - 1;
            }
            result = Replacement{Replacement::Replaced, found->second};
        }
        return result;
    }

    // A form without resources of its own draws with those of the content drawing it, where its
    // own name stands for it: copied with them, the copy would keep the form it replaces in the
    // file. Such entries go from the copy's resources, unless the copy still draws them.
    void drop_entries_of(Dictionary& resources, ObjectId form, const Rewriter& nested) {
        const PdfObject* value = resolve_or_null(doc_, resources.get("XObject"));
        const Dictionary* xobjects = value ? value->dict() : nullptr;
        auto target = stored_id(doc_, form);
        if (!xobjects || !target.ok()) return;
        Dictionary kept;
        bool dropped = false;
        for (const DictEntry& entry : *xobjects) {
            const ObjectId* ref = entry.value.as_reference();
            auto stored = ref ? stored_id(doc_, *ref) : Result<ObjectId>(PdfError{});
            if (stored.ok() && *stored == *target && !nested.still_draws(entry.key)) {
                dropped = true;
                continue;
            }
            kept.set(entry.key, entry.value);
        }
        if (dropped) resources.set("XObject", std::move(kept));
    }

    // The resource name of a copy in these resources: one per copy, "<name>_redacted_<number>"
    // for forms and "<name>_burned_<number>" for images.
    const std::string& replacement_name(const std::string& name, ObjectId copy, bool form) {
        replaced_.insert(name);
        auto [it, fresh] = names_.try_emplace(std::make_pair(name, copy.number));
        if (fresh) {
            it->second = name + (form ? "_redacted_" : "_burned_") + std::to_string(copy.number);
            xobject_dictionary().set(it->second, copy);
        }
        return it->second;
    }

    // The resources to change: a form's are copied first; a page's are kept as they were for the
    // forms that inherit them.
    Dictionary& writable() {
        if (!write_) {
            owned_ = *read_;
            write_ = &*owned_;
            read_ = write_;
        } else if (original_ == write_) {
            snapshot_ = *write_;
            original_ = &*snapshot_;
        }
        return *write_;
    }

    // The resources' /XObject, made a direct dictionary of these resources on the first change.
    // Nothing else is added to the resources during the rewrite, so the entry stays in place.
    Dictionary& xobject_dictionary() {
        if (!xobjects_) {
            Dictionary copy;
            if (const PdfObject* value = resolve_or_null(doc_, read_->get("XObject")); value && value->dict())
                copy = *value->dict();
            xobjects_ = writable().set("XObject", std::move(copy)).as_dict();
        }
        return *xobjects_;
    }

    // Names whose every use was replaced or removed leave the resources.
    void finish_names() {
        for (const std::string& name : replaced_)
            if (!still_used_.count(name)) xobject_dictionary().remove(name);
    }

    PageJob& job_;
    Document& doc_;
    const Dictionary* read_;
    Dictionary* write_ = nullptr;
    std::optional<Dictionary> owned_;
    // The resources before this rewrite changed them, which forms without their own inherit.
    const Dictionary* original_;
    std::optional<Dictionary> snapshot_;
    const uint32_t depth_;

    std::map<std::string, const CutFont*, std::less<>> fonts_;
    std::vector<std::unique_ptr<CutFont>> own_fonts_;
    std::optional<ObjectId> fonts_holder_;
    const Rewriter* inherited_fonts_ = nullptr;
    Rewriter* outer_ = nullptr;
    const PdfStream* form_ = nullptr;  // the form rewritten; none for a page
    std::vector<DecodedGlyph> decoded_;
    std::vector<GlyphBox> boxes_;

    TextMachine text_;
    double line_width_ = 1;
    std::vector<Saved> saved_;
    bool in_text_ = false;

    std::vector<Marked> marked_;
    std::vector<ContentOperation> pending_;
    std::optional<Rectangle> pending_box_;
    bool pending_clip_ = false;

    Bytes out_;

    Dictionary* xobjects_ = nullptr;
    std::map<std::pair<std::string, uint32_t>, std::string> names_;
    std::set<std::string> replaced_;
    std::unordered_set<std::string> still_used_;
};

}  // namespace

Result<RewrittenContent> rewrite_content(PageJob& job, ByteView content, Dictionary& resources,
                                         const AffineMatrix& ctm, uint32_t depth) {
    Rewriter rewriter(job, resources, ctm, depth);
    return rewriter.run(content);
}

}  // namespace redact_detail

Result<Bytes> redact_content(Document& document, ByteView content, Dictionary& resources, const AffineMatrix& ctm,
                             std::span<const Rectangle> rects, std::span<const RedactionArea> areas,
                             RedactionReport& report, uint32_t depth) {
    std::vector<Rectangle> normalised(rects.size());
    std::transform(rects.begin(), rects.end(), normalised.begin(), redact_detail::normalized);
    redact_detail::FontCache fonts;
    redact_detail::PageJob job{document, normalised, areas, report, fonts};
    auto rewritten = OSTRIVEL_TRY(redact_detail::rewrite_content(job, content, resources, ctm, depth));
    return std::move(rewritten.content);
}

}  // namespace ostrivel
