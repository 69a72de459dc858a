// The content interpreter: runs page and form content, keeping the part of the graphics state
// that text position depends on, and turns shown strings into boxed glyphs and painted straight
// paths into ruling segments.
#include <algorithm>
#include <cmath>
#include <string>

#include "extract/cmap/font_internal.hpp"
#include "extract/interpreter_internal.hpp"
#include "ostrivel/filters.hpp"

namespace ostrivel {

AffineMatrix multiply_matrix(const AffineMatrix& m, const AffineMatrix& n) {
    return AffineMatrix{
        m.a * n.a + m.b * n.c,
        m.a * n.b + m.b * n.d,
        m.c * n.a + m.d * n.c,
        m.c * n.b + m.d * n.d,
        m.e * n.a + m.f * n.c + n.e,
        m.e * n.b + m.f * n.d + n.f,
    };
}

AffineMatrix read_matrix_array(std::span<const PdfObject> elements) {
    static constexpr double kIdentity[6] = {1, 0, 0, 1, 0, 0};
    double v[6];
    for (size_t i = 0; i < 6; ++i) v[i] = elements[i].as_number().value_or(kIdentity[i]);
    return AffineMatrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}


namespace {

using extract_detail::max_of;
using extract_detail::min_of;

struct Point {
    double x, y;
};

Point apply(const AffineMatrix& m, double x, double y) { return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f}; }

}  // namespace

namespace extract_detail {

namespace {

using Op = ContentOp;

double number(const PdfObject& o, double fallback = 0) { return o.as_number().value_or(fallback); }

struct PendingRect {
    double x0, y0, x1, y1;
};

const LoadedFont* cached_font(const Document& document, const PdfObject& value, ExtractionCache& cache) {
    const PdfObject* target = resolve_or_null(document, &value);
    if (!target) {
        if (!cache.unresolvable_font) {
            cache.unresolvable_font = std::make_unique<LoadedFont>();
            cache.unresolvable_font->metrics = font_metrics_class(cache.unresolvable_font->font);
        }
        return cache.unresolvable_font.get();
    }
    auto& slot = cache.fonts[target];
    if (!slot) {
        slot = load_font(document, *target);
        // Read as pdftotext reads it: a code's own value, but for the spaces the program names.
        if (cache.codes_as_text && slot->font.composite)
            std::erase_if(slot->font.program_text, [](const auto& entry) { return entry.second != " "; });
        // Read as pdftotext reads it: by the program's own encoding rather than the one named.
        if (cache.own_encodings && !slot->font.own_encoding_text.empty()) {
            read_by_own_encoding(slot->font);
            slot->codes = simple_code_table(slot->font, slot->metrics);
        }
    }
    return slot.get();
}

const FontRefs* font_table(const Document& document, const Dictionary* resources, ExtractionCache& cache) {
    static const FontRefs kEmpty;
    const PdfObject* fonts = resolve_or_null(document, resources->get("Font"));
    const Dictionary* dict = fonts ? fonts->as_dict() : nullptr;
    if (!dict) return &kEmpty;
    auto& slot = cache.font_tables[dict];
    if (!slot) {
        slot = std::make_unique<FontRefs>();
        for (const DictEntry& entry : *dict) (*slot)[entry.key] = cached_font(document, entry.value, cache);
    }
    return slot.get();
}

const ResourceInfo& resource_info(const Document& document, const Dictionary* resources, ExtractionCache& cache) {
    static const FontRefs kNoFonts;
    static const ResourceInfo kNone{&kNoFonts, nullptr, nullptr};
    if (!resources) return kNone;
    auto [it, fresh] = cache.resources.try_emplace(resources);
    if (fresh) {
        it->second.fonts = font_table(document, resources, cache);
        it->second.xobjects = resolve_or_null(document, resources->get("XObject"));
        it->second.properties = resolve_or_null(document, resources->get("Properties"));
    }
    return it->second;
}

// What a Do needs to know about an XObject stream, read on its first use.
FormInfo& form_info(const Document& document, const PdfStream& stream, ExtractionCache& cache) {
    auto& slot = cache.forms[&stream];
    if (!slot) {
        slot = std::make_unique<FormInfo>();
        const PdfObject* subtype = stream.dict.get("Subtype");
        slot->is_form = subtype && subtype->is_name("Form");
        if (slot->is_form) {
            if (const PdfObject* m = stream.dict.get("Matrix"); m && m->as_array() && m->as_array()->size() >= 6)
                slot->matrix = read_matrix_array(*m->as_array());
            if (const PdfObject* own = resolve_or_null(document, stream.dict.get("Resources")); own && own->dict())
                slot->own_resources = own->dict();
        }
    }
    return *slot;
}

PdfError work_limit_error() {
    return PdfError::security_limit("Content work limit exceeded: more than " + std::to_string(kMaxContentWork) +
                                    " operators and glyphs");
}

// The operations of a form's content, kept for the form's every run. A form too large to keep
// fails as the work bound would, without being held whole first: a small compressed stream can
// decode to hundreds of millions of operations. A syntax error ends the form's content where it
// stands, as it ends a page's: the operations before it are kept.
Result<std::vector<ContentOperation>> parse_form_content(ByteView content, const Limits& limits) {
    std::vector<ContentOperation> operations;
    ContentStreamReader reader(content, limits);
    for (;;) {
        auto more = reader.read(operations, size_t(1) << 16);
        if (operations.size() > kMaxFormOperations || reader.values_read() > kMaxFormValues)
            return work_limit_error();
        if (!more.ok()) {
            if (more.error().kind != ErrorKind::Syntax) return std::move(more).error();
            return operations;
        }
        if (!*more) return operations;
    }
}

// The form's content, decoded and parsed on its first run. Damaged data are read as far as a
// viewer reads them.
void parse_form(const Document& document, const PdfStream& stream, FormInfo& form) {
    if (form.parsed) return;
    form.parsed = true;
    auto data = decode_stream_data(stream, document.limits);
    if (!data.ok() && data.error().kind != ErrorKind::SecurityLimit)
        data = decode_stream_data_recovering(stream, document.limits);
    if (!data.ok()) {
        form.decode_error = data.error().detail;
        form.decode_bounded = data.error().kind == ErrorKind::SecurityLimit;
        return;
    }
    form.decoded = true;
    auto operations = parse_form_content(*data, document.limits);
    if (operations.ok())
        form.operations = std::move(*operations);
    else
        form.error = std::move(operations).error();
}

class Interpreter {
public:
    Interpreter(const Document& document, const Dictionary* resources, const AffineMatrix& ctm,
                std::vector<TextGlyph>& glyphs, std::vector<RulingSegment>& rulings, uint32_t depth,
                ExtractionCache& cache, ContentBudget& budget)
        : doc_(document), resources_(resources), glyphs_(glyphs), rulings_(rulings), depth_(depth),
          cache_(cache), budget_(budget) {
        text_.state.ctm = ctm;
    }
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;
    // What the content leaves open no longer counts once it has run (a form's run ends here).
    ~Interpreter() { budget_.open -= saved_.size() + marked_.size(); }

    // A form's run: the form's stream, and the run of the content that draws it.
    void nest_in(const Interpreter& parent, const PdfStream& form) {
        parent_ = &parent;
        form_ = &form;
    }

    Status run(const std::vector<ContentOperation>& operations) {
        info_ = &resource_info(doc_, resources_, cache_);
        fonts_ = info_->fonts;
        if (depth_ == 0) reserve_glyphs(operations);
        for (const ContentOperation& op : operations) {
            OSTRIVEL_CHECK(execute(op));
            ++budget_.work;
            if (budget_.work > kMaxContentWork) return work_limit_error();
            if (budget_.text_bytes > kMaxContentTextBytes)
                return PdfError::security_limit("Content text limit exceeded: more than " +
                                                std::to_string(kMaxContentTextBytes) + " bytes of glyph text");
            if (glyphs_.size() > kMaxContentGlyphs)
                return PdfError::security_limit("Content glyph limit exceeded: more than " +
                                                std::to_string(kMaxContentGlyphs) + " glyphs");
            if (budget_.open > kMaxContentNesting)
                return PdfError::security_limit("Content nesting limit exceeded: more than " +
                                                std::to_string(kMaxContentNesting) +
                                                " saved graphics states and open marked-content sequences");
            if (rulings_.size() > kMaxContentSegments)
                return PdfError::security_limit("Content segment limit exceeded: more than " +
                                                std::to_string(kMaxContentSegments) + " ruling segments");
        }
        return {};
    }

private:
    // Room for as many glyphs as the page's own strings have bytes (a glyph takes at least
    // one byte), so that the glyph list is not moved over and over as it grows. Only for the page:
    // forms run many times would reserve again each time.
    void reserve_glyphs(const std::vector<ContentOperation>& operations) {
        size_t bytes = 0;
        for (const ContentOperation& op : operations) {
            if (op.op.size() > 2 || op.operands.empty()) continue;
            for (const PdfObject& operand : op.operands) {
                if (auto* s = operand.as_string()) {
                    bytes += s->bytes.size();
                } else if (auto* array = operand.as_array()) {
                    for (const PdfObject& element : *array)
                        if (auto* e = element.as_string()) bytes += e->bytes.size();
                }
            }
        }
        // Strings that are never shown must not reserve memory far beyond the content itself.
        // Content runs a batch at a time, so the room grows geometrically across batches.
        const size_t want = glyphs_.size() + std::min<size_t>(bytes, size_t(1) << 20);
        if (want > glyphs_.capacity()) glyphs_.reserve(std::max(want, glyphs_.capacity() * 2));
    }

    Status execute(const ContentOperation& operation) {
        const auto& o = operation.operands;
        const size_t count = o.size();
        const Op op = classify_operator(operation.op);
        switch (op) {
        case Op::Other:
        case Op::w:
        case Op::c:
        case Op::v:
        case Op::y:
        case Op::h:
        case Op::Clip:
        case Op::BI: break;
        case Op::q:
            saved_.push_back(text_.state);
            ++budget_.open;
            break;
        case Op::Q:
            if (!saved_.empty()) {
                text_.state = std::move(saved_.back());
                saved_.pop_back();
                --budget_.open;
            }
            break;
        case Op::BT:
            ++budget_.text_objects;
            apply_text_operator(text_, op, o);
            break;
        case Op::cm:
        case Op::Tf:
        case Op::Tc:
        case Op::Tw:
        case Op::Tz:
        case Op::TL:
        case Op::Ts:
        case Op::TD:
        case Op::Td:
        case Op::Tm:
        case Op::TStar: apply_text_operator(text_, op, o); break;
        case Op::ET: break;
        case Op::Tj:
            ++budget_.shows;
            if (count >= 1) show_last(o);
            break;
        case Op::Quote:
        case Op::DoubleQuote:
            ++budget_.shows;
            apply_text_operator(text_, op, o);
            show_last(o);
            break;
        case Op::TJ:
            ++budget_.shows;
            if (count >= 1) show_array(o[0]);
            break;
        case Op::m:
            if (count >= 2) {
                current_ = Point{number(o[0]), number(o[1])};
                has_current_ = true;
            }
            break;
        case Op::l:
            if (count >= 2) {
                Point to{number(o[0]), number(o[1])};
                if (has_current_) {
                    Point a = apply(text_.state.ctm, current_.x, current_.y);
                    Point b = apply(text_.state.ctm, to.x, to.y);
                    segments_.push_back(RulingSegment{a.x, a.y, b.x, b.y});
                }
                current_ = to;
                has_current_ = true;
            }
            break;
        case Op::re:
            if (count >= 4) {
                double x = number(o[0]), y = number(o[1]), w = number(o[2]), h = number(o[3]);
                Point p = apply(text_.state.ctm, x, y);
                Point q = apply(text_.state.ctm, x + w, y + h);
                rects_.push_back(PendingRect{min_of(p.x, q.x), min_of(p.y, q.y), max_of(p.x, q.x), max_of(p.y, q.y)});
            }
            break;
        case Op::Stroke: paint(true); break;
        case Op::Fill: paint(false); break;
        case Op::n:
            segments_.clear();
            rects_.clear();
            has_current_ = false;
            break;
        case Op::BMC: open_marked(MarkedContentEntry{}); break;
        case Op::BDC: open_marked(count >= 2 ? marked_entry(o[1]) : MarkedContentEntry{}); break;
        case Op::EMC:
            if (!marked_.empty()) {
                if (!held_text_.empty() && held_text_.back().first == marked_.size() - 1) {
                    TextGlyph& held = held_text_.back().second;
                    if (!marked_.back().actual_text_shown) {
                        held.text = *marked_.back().actual_text;
                        budget_.text_bytes += held.text.size();
                        ++budget_.work;
                        glyphs_.push_back(std::move(held));
                    }
                    held_text_.pop_back();
                }
                marked_.pop_back();
                marked_inner_.pop_back();
                --budget_.open;
            }
            break;
        case Op::Do:
            if (count >= 1)
                if (auto* name = o[0].as_name()) return invoke_form(name->bytes);
            break;
        }
        return {};
    }

    void show_last(const std::vector<PdfObject>& operands) {
        if (operands.empty()) return;
        if (auto* s = operands.back().as_string()) show(s->bytes);
    }

    void show_array(const PdfObject& operand) {
        const Array* array = operand.as_array();
        if (!array || array->empty()) return;
        select_font();  // its numbers move down a column written vertically
        for (const PdfObject& element : *array) {
            if (auto* s = element.as_string()) {
                show(s->bytes);
            } else if (auto n = element.as_number()) {
                apply_tj_adjustment(text_, *n);
            }
        }
    }

    // The font of the text state, looked up where it changed.
    void select_font() {
        if (!font_known_ || font_key_ != text_.state.font_name) {
            font_key_ = text_.state.font_name;
            font_text_ = lossy_utf8(font_key_);
            auto it = fonts_->find(font_key_);
            font_ = it != fonts_->end() ? it->second : inherited_font(font_key_);
            font_known_ = true;
            const ExtractionFont* f = font_ ? &font_->font : nullptr;
            guessed_text_ = f && (f->cmap_bounded || f->widths_bounded || f->program_bounded ||
                                  (f->vertical && f->vertical_bounded) ||
                                  !f->collection.empty() || (f->to_unicode && f->to_unicode->uses_predefined));
            program_text_ = f && f->composite && !f->program_text.empty() && !cache_.codes_as_text;
            own_encoding_ = f && !f->own_encoding_text.empty() && !cache_.own_encodings;
        }
        text_.vertical = font_ && font_->font.vertical;
    }

    void show(std::string_view bytes) {
        select_font();
        if (budget_.text_bytes > kMaxContentTextBytes) return;  // run() reports it after this operator
        if (font_) {
            const uint64_t room = kMaxContentTextBytes - budget_.text_bytes;
            if (!decode_shown_string_into(font_->font, font_->metrics, as_bytes(bytes), decoded_, room,
                                          font_->codes.get())) {
                budget_.text_bytes = kMaxContentTextBytes + 1;
                return;
            }
            if (guessed_text_ && !decoded_.empty()) check_guessed_text();
            if (program_text_ && !budget_.program_text) check_program_text();
            if (own_encoding_ && !budget_.own_encoding_text) check_own_encoding();
        } else {
            decode_without_font(as_bytes(bytes), decoded_);
        }
        const size_t before = glyphs_.size();
        const MarkedInner inner = marked_inner_.empty() ? MarkedInner{} : marked_inner_.back();
        std::optional<int64_t> mcid;
        if (inner.mcid_at != kNone) mcid = marked_[inner.mcid_at].mcid;
        const TextOrientation orientation = text_orientation(text_);
        const double em = font_ ? font_->font.em_scale : 1;
        // The space this font would leave between words here, along the baseline: its own space,
        // else a quarter of an em, within 0.15 to 0.4 em whatever the font claims (a monospaced
        // font's space is a whole cell: cells of a table set in it stand apart by less).
        const double space_em = font_ && font_->font.space_width > 0 ? font_->font.space_width / 1000 / em : 0.25;
        const double scaling = text_.vertical ? 1 : text_.state.horizontal_scaling;  // Tz spaces no column
        const double space = std::clamp(space_em, 0.15, 0.4) * em * std::fabs(text_.state.font_size * scaling) *
                             orientation.along;
        auto fill = [&](TextGlyph& g, std::string&& text, double x0, double y0, double x1, double y1) {
            g.mcid = mcid;
            g.text = std::move(text);
            g.font = font_text_;
            g.x0 = x0;
            g.y0 = y0;
            g.x1 = x1;
            g.y1 = y1;
            g.size = std::fabs(text_.state.font_size);
            g.scale = orientation.scale * em;
            g.rotation = orientation.rotation;
            g.mirrored = orientation.mirrored;
            g.space = space;
            g.text_object = budget_.text_objects;
            g.shown_by = budget_.shows;
            g.baseline_dx = float(orientation.dx);
            g.baseline_dy = float(orientation.dy);
        };
        auto push = [&](std::string&& text, double x0, double y0, double x1, double y1) {
            fill(glyphs_.emplace_back(), std::move(text), x0, y0, x1, y1);
        };
        if (inner.text_at == kNone) {
            place_glyphs(decoded_, text_, boxes_, em);
            for (size_t i = 0; i < decoded_.size(); ++i) {
                const GlyphBox& b = boxes_[i];
                push(std::move(decoded_[i].text), b.x0, b.y0, b.x1, b.y1);
                glyphs_.back().origin_x = b.origin_x;
                glyphs_.back().origin_y = b.origin_y;
                glyphs_.back().width = b.width;
            }
        } else {
            // The replacement text stands for the whole sequence: the first string shown inside
            // it carries it, later ones only cover their own area.
            MarkedContentEntry& replacement = marked_[inner.text_at];
            budget_.replacement_text = true;
            if (decoded_.empty()) {
                // An empty string shows nothing: a sequence may open with one before the string
                // that draws its glyphs, which then carries the text. Only when nothing else is
                // shown inside does the text stand at the empty string, once the sequence ends.
                if (!replacement.actual_text_shown && (held_text_.empty() || held_text_.back().first != inner.text_at)) {
                    const Point p = apply(multiply_matrix(text_.tm, text_.state.ctm), 0, text_.state.rise);
                    TextGlyph& held = held_text_.emplace_back(inner.text_at, TextGlyph{}).second;
                    fill(held, {}, p.x, p.y, p.x, p.y);
                    held.origin_x = p.x;
                    held.origin_y = p.y;
                }
                return;
            }
            double total = 0;
            for (const DecodedGlyph& g : decoded_) total += glyph_advance(g, text_.state, text_.vertical);
            const AffineMatrix r = multiply_matrix(text_.tm, text_.state.ctm);
            const double size = text_.state.font_size, rise = text_.state.rise;
            // Down a column written vertically: the glyphs' cells across it, centred on the origin.
            const Point p = text_.vertical ? apply(r, -size / 2, rise) : apply(r, 0, rise);
            const Point q = text_.vertical ? apply(r, size / 2, rise + total) : apply(r, total, rise + size * em);
            std::string text;
            if (!replacement.actual_text_shown) {
                replacement.actual_text_shown = true;
                text = *replacement.actual_text;
            }
            push(std::move(text), min_of(p.x, q.x), min_of(p.y, q.y), max_of(p.x, q.x), max_of(p.y, q.y));
            const Point origin = apply(r, 0, rise);
            glyphs_.back().origin_x = origin.x;
            glyphs_.back().origin_y = origin.y;
            glyphs_.back().width = std::fabs(total) * (text_.vertical ? std::sqrt(r.c * r.c + r.d * r.d)
                                                                      : std::sqrt(r.a * r.a + r.b * r.b));
            advance_text(text_, total);
        }
        budget_.work += glyphs_.size() - before;
        for (size_t i = before; i < glyphs_.size(); ++i) budget_.text_bytes += glyphs_[i].text.size();
    }

    void paint(bool stroke) {
        rulings_.insert(rulings_.end(), segments_.begin(), segments_.end());
        segments_.clear();
        for (const PendingRect& r : rects_) {
            if (stroke) {
                rulings_.push_back(RulingSegment{r.x0, r.y0, r.x1, r.y0});
                rulings_.push_back(RulingSegment{r.x0, r.y1, r.x1, r.y1});
                rulings_.push_back(RulingSegment{r.x0, r.y0, r.x0, r.y1});
                rulings_.push_back(RulingSegment{r.x1, r.y0, r.x1, r.y1});
                continue;
            }
            const double w = r.x1 - r.x0, h = r.y1 - r.y0;
            if (w <= 4.0 && h >= 8.0) {
                const double xm = (r.x0 + r.x1) * 0.5;
                rulings_.push_back(RulingSegment{xm, r.y0, xm, r.y1});
            } else if (w >= 8.0 && h <= 4.0) {
                const double ym = (r.y0 + r.y1) * 0.5;
                rulings_.push_back(RulingSegment{r.x0, ym, r.x1, ym});
            }
        }
        rects_.clear();
        has_current_ = false;
    }

    // Opens a marked-content sequence, noting which open one a string shown now takes its MCID
    // and its replacement text from: a deep stack is not searched for every string.
    void open_marked(MarkedContentEntry entry) {
        MarkedInner inner = marked_inner_.empty() ? MarkedInner{} : marked_inner_.back();
        if (entry.mcid) inner.mcid_at = marked_.size();
        if (entry.actual_text) inner.text_at = marked_.size();
        marked_.push_back(std::move(entry));
        marked_inner_.push_back(inner);
        ++budget_.open;
    }

    MarkedContentEntry marked_entry(const PdfObject& operand) {
        MarkedContentEntry entry;
        const Dictionary* properties = operand.as_dict();
        if (!properties) {
            if (auto* name = operand.as_name()) {
                const PdfObject* all = info_->properties;
                const PdfObject* value = all ? dict_get(*all, name->bytes) : nullptr;
                if (const PdfObject* target = resolve_or_null(doc_, value)) properties = target->dict();
            }
        }
        if (!properties) return entry;
        if (const PdfObject* mcid = properties->get("MCID"); mcid && mcid->as_int()) entry.mcid = *mcid->as_int();
        if (const PdfObject* text = properties->get("ActualText"); text && text->as_string())
            entry.actual_text = decode_text_string(text->as_string()->bytes);
        return entry;
    }

    // A font the resources lack: the one of that name in the resources of the content that draws
    // this form, and so on outward, as readers look fonts up. A form whose own /Resources leave out
    // a font it uses still shows its text in it.
    const LoadedFont* inherited_font(std::string_view name) const {
        for (const Interpreter* outer = parent_; outer; outer = outer->parent_) {
            auto it = outer->fonts_->find(name);
            if (it != outer->fonts_->end()) return it->second;
        }
        return nullptr;
    }

    // An XObject of the resources, else of those of the content drawing this form, outward.
    const PdfObject* xobject(std::string_view name) const {
        for (const Interpreter* run = this; run; run = run->parent_)
            if (const PdfObject* value = run->info_->xobjects ? dict_get(*run->info_->xobjects, name) : nullptr)
                return value;
        return nullptr;
    }

    // Whether this run, or one that draws it, runs the form: a form drawing itself.
    bool drawing(const PdfStream& form) const {
        for (const Interpreter* run = this; run; run = run->parent_)
            if (run->form_ == &form) return true;
        return false;
    }

    void note_unread(std::string what) {
        if (budget_.unread.empty()) budget_.unread = std::move(what);
    }

    // Whether a code of the string just decoded has no ToUnicode entry in its font.
    bool shows_code_without_tounicode() const {
        const ExtractionFont& font = font_->font;
        for (const DecodedGlyph& glyph : decoded_)
            if (!font.to_unicode || !cmap_text(*font.to_unicode, glyph.length, glyph.code)) return true;
        return false;
    }

    // A bound passed: what lies past it is unread, and the reading is no whole one.
    void note_bound(std::string what) {
        if (budget_.past_bound.empty()) budget_.past_bound = what;
        note_unread(std::move(what));
    }

    // Text in a font whose text for some codes is a guess, or that passed a bound: noted when
    // this string shows one.
    void check_guessed_text() {
        const ExtractionFont& font = font_->font;
        const bool bounded =
            font.cmap_bounded || font.widths_bounded || font.program_bounded || (font.vertical && font.vertical_bounded);
        if (bounded ? !budget_.past_bound.empty() : !budget_.unread.empty()) return;
        const std::string named = "font /" + font_text_ + " (" + font.base_font + ")";
        if (font.cmap_bounded) {
            note_bound("text shown in " + named + ", whose CMaps hold more entries than are read");
        } else if (font.widths_bounded) {
            note_bound("text shown in " + named + ", whose /W holds more than " + std::to_string(kMaxWidthEntries) +
                       " width entries (the width entry bound)");
        } else if (font.program_bounded) {
            note_bound("text shown in " + named + ", whose program passes the decoding bounds");
        } else if (font.vertical && font.vertical_bounded) {
            note_bound("text shown in " + named + ", whose /W2 holds more than " + std::to_string(kMaxVerticalMetrics) +
                       " entries (the vertical metrics bound)");
        } else if (font.to_unicode && font.to_unicode->uses_predefined) {
            if (shows_code_without_tounicode())
                note_unread("text shown in " + named + " by codes its ToUnicode map leaves to a predefined CMap "
                            "it uses, which is not at hand");
        } else if (shows_code_without_tounicode()) {
            note_unread("text shown in " + named + " as CIDs of the character collection " + font.collection +
                        " without ToUnicode entries, which readers read through the collection's tables");
        }
    }

    // Whether a glyph of this string takes its text from the font program, having no ToUnicode entry.
    void check_program_text() {
        if (shows_code_without_tounicode()) budget_.program_text = true;
    }

    // Whether a code of this string reads otherwise by the program's own encoding.
    void check_own_encoding() {
        const auto& own = font_->font.own_encoding_text;
        for (const DecodedGlyph& glyph : decoded_)
            if (own.contains(uint8_t(glyph.code))) {
                budget_.own_encoding_text = true;
                return;
            }
    }

    Status invoke_form(std::string_view name) {
        const PdfObject* value = xobject(name);
        const PdfObject* target = resolve_or_null(doc_, value);
        const PdfStream* stream = target ? target->as_stream() : nullptr;
        if (!stream) return {};
        FormInfo& form = form_info(doc_, *stream, cache_);
        if (!form.is_form) return {};
        auto form_name = [&] {
            const ObjectId* ref = value->as_reference();
            return "form XObject " + (ref ? std::to_string(ref->number) + " " + std::to_string(ref->generation) + " R"
                                          : "/" + lossy_utf8(name));
        };
        // A form already being drawn further up (drawing itself, directly or through other
        // forms) draws nothing there: it would draw itself forever, and viewers stop at it, its
        // text read once on the way down.
        if (drawing(*stream)) return {};
        const uint32_t depth = depth_ + 1;
        if (depth > kMaxFormDepth) {
            // Past the bound a form is not read; its text is left out, and noted.
            note_bound(form_name() + ", nested more than " + std::to_string(kMaxFormDepth) +
                       " forms deep (the form nesting bound)");
            return {};
        }
        parse_form(doc_, *stream, form);
        if (!form.decoded) {
            if (form.decode_bounded)
                note_bound(form_name() + ", whose data cannot be decoded: " + form.decode_error);
            else
                note_unread(form_name() + ", whose data cannot be decoded: " + form.decode_error);
            return {};
        }
        if (form.error) return *form.error;
        const Dictionary* resources = form.own_resources ? form.own_resources : resources_;
        Interpreter nested(doc_, resources, multiply_matrix(form.matrix, text_.state.ctm), glyphs_, rulings_, depth,
                           cache_, budget_);
        nested.nest_in(*this, *stream);
        return nested.run(form.operations);
    }

    const Document& doc_;
    const Dictionary* resources_;
    std::vector<TextGlyph>& glyphs_;
    std::vector<RulingSegment>& rulings_;
    const uint32_t depth_;
    ExtractionCache& cache_;
    ContentBudget& budget_;

    const ResourceInfo* info_ = nullptr;
    const FontRefs* fonts_ = nullptr;
    // A form's run: the run drawing it, and the form.
    const Interpreter* parent_ = nullptr;
    const PdfStream* form_ = nullptr;
    TextMachine text_;
    std::vector<TextState> saved_;
    std::vector<MarkedContentEntry> marked_;
    // For each open sequence, the innermost ones at or below it with an MCID and with a
    // replacement text (kNone: no such sequence).
    static constexpr size_t kNone = SIZE_MAX;
    struct MarkedInner {
        size_t mcid_at = kNone;
        size_t text_at = kNone;
    };
    std::vector<MarkedInner> marked_inner_;
    // Open sequences with a replacement text (by position in marked_, innermost last) in which
    // an empty string was shown before anything else: the glyph the text stands in if nothing
    // else is shown before the sequence ends.
    std::vector<std::pair<size_t, TextGlyph>> held_text_;
    Point current_{0, 0};
    bool has_current_ = false;
    std::vector<RulingSegment> segments_;
    std::vector<PendingRect> rects_;

    // The font the current font name selects, looked up when the name changes.
    bool font_known_ = false;
    std::string font_key_;
    std::string font_text_;
    const LoadedFont* font_ = nullptr;
    // The font's text is a guess for some codes, or its program gives some (see show).
    bool guessed_text_ = false;
    bool program_text_ = false;
    bool own_encoding_ = false;
    std::vector<DecodedGlyph> decoded_;
    std::vector<GlyphBox> boxes_;
};

}  // namespace

Status interpret(const Document& document, ByteView content, const Dictionary* resources, const AffineMatrix& ctm,
                 std::vector<TextGlyph>& glyphs, std::vector<RulingSegment>& rulings, uint32_t depth,
                 ExtractionCache& cache, ContentBudget& budget) {
    if (depth > kMaxFormDepth) return {};
    // The operations run a batch at a time as they are parsed, so that a page never holds all of
    // them. A syntax error ends the content where it stands: what was shown before it stays, as
    // a viewer shows it (the parser cannot tell where sound content would resume). Any other
    // failure of the parse, or of running, fails the stream.
    ContentStreamReader reader(content, document.limits);
    Interpreter interpreter(document, resources, ctm, glyphs, rulings, depth, cache, budget);
    std::vector<ContentOperation> batch;
    for (;;) {
        batch.clear();
        auto more = reader.read(batch, size_t(1) << 14);
        if (!more.ok() && more.error().kind != ErrorKind::Syntax) return std::move(more).error();
        OSTRIVEL_CHECK(interpreter.run(batch));
        if (!more.ok() || !*more) return {};
    }
}

}  // namespace extract_detail

Status interpret_content_stream(const Document& document, ByteView content, const Dictionary* resources,
                                const AffineMatrix& ctm, std::vector<TextGlyph>& glyphs,
                                std::vector<RulingSegment>& rulings, uint32_t depth) {
    extract_detail::ExtractionCache cache;
    extract_detail::ContentBudget budget;
    return extract_detail::interpret(document, content, resources, ctm, glyphs, rulings, depth, cache, budget);
}

}  // namespace ostrivel
