// The forensic audit of a redacted file: no trace of any secret wherever a reader of the file
// could find one. It reads the file's bytes, every string and decoded stream, the text of every
// page and of every content stream drawn apart from the pages (appearances, glyph procedures,
// patterns, forms no page draws), the glyphs under replacement texts, and every embedded file;
// texts are compared in Unicode lower case, also after compatibility normalisation, with their
// lines joined by spaces, and without the format characters that show nothing. The file's own syntax (in its bytes, and in the decoded data of CMaps
// and content streams), the names of its structure, its fonts' glyph names and embedded font
// programs are no trace. What
// cannot be read fails the audit: a secret in it could not be ruled out.
#include <algorithm>

#include "ostrivel/filters.hpp"
#include "ostrivel/syntax.hpp"
#include "redact/archives.hpp"
#include "redact/internal.hpp"
#include "syntax/unicode_properties.hpp"

namespace ostrivel {

namespace {

using redact_detail::LoweredText;
using redact_detail::is_ascii;
using redact_detail::StreamRole;
using redact_detail::StreamRoles;

std::string folded(std::string_view text) { return lowercase_text(nfkc_text(text)); }

// The secrets as typed (for the messages), lower-cased, and in their compatibility normal form
// lower-cased (for the search); empty ones take no part.
struct Secrets {
    std::vector<std::string_view> typed;
    std::vector<std::string> lowered;
    std::vector<std::string> folded;
    std::vector<redact_detail::SpacelessTerm> spaceless;  // for glyphs read in drawing order
    bool line_feed = false;  // a secret holds a line feed: lines are searched as they are, too
    // Secrets with words of a right-to-left script, those words reordered: as they read in text
    // whose words are read in logical order (for the others, their own forms).
    std::vector<std::string> logical_lowered, logical_folded;
    std::vector<redact_detail::SpacelessTerm> logical_spaceless;
    bool right_to_left = false;
    // The forms above as texts are compared with them: without format characters (see
    // is_format_character), which show nothing; a secret of format characters alone as it is.
    std::vector<std::string> visible_lowered, visible_folded, visible_logical_lowered, visible_logical_folded;

    explicit Secrets(std::span<const std::string> secrets) {
        for (const std::string& secret : secrets) {
            if (secret.empty()) continue;
            typed.push_back(secret);
            lowered.push_back(lowercase_text(secret));
            this->folded.push_back(ostrivel::folded(secret));
            spaceless.emplace_back(secret);
            line_feed = line_feed || secret.find('\n') != std::string::npos;
            const bool rtl = !is_ascii(secret) && redact_detail::has_right_to_left(secret);
            const std::string reordered = rtl ? redact_detail::reorder_right_to_left_words(secret) : secret;
            logical_lowered.push_back(lowercase_text(reordered));
            logical_folded.push_back(ostrivel::folded(reordered));
            logical_spaceless.emplace_back(reordered);
            right_to_left = right_to_left || rtl;
            for (auto [from, to] : {std::pair{&lowered, &visible_lowered}, std::pair{&this->folded, &visible_folded},
                                    std::pair{&logical_lowered, &visible_logical_lowered},
                                    std::pair{&logical_folded, &visible_logical_folded}}) {
                std::optional<std::string> visible = redact_detail::without_format_characters(from->back());
                to->push_back(visible && !visible->empty() ? std::move(*visible) : from->back());
            }
        }
    }

    // The first secret, in order, in glyphs read in drawing order with right-to-left words in
    // logical order.
    std::optional<size_t> found_in_logical_drawn(const redact_detail::DrawnText& text) const {
        for (size_t k = 0; k < logical_spaceless.size(); ++k)
            if (redact_detail::holds_term(text, logical_spaceless[k])) return k;
        return std::nullopt;
    }

    // The first secret, in order, in glyphs read in drawing order.
    std::optional<size_t> found_in_drawn(const redact_detail::DrawnText& text) const {
        for (size_t k = 0; k < spaceless.size(); ++k)
            if (redact_detail::holds_term(text, spaceless[k])) return k;
        return std::nullopt;
    }

    // The first secret, in order, in any of the texts: a text's lower case holds the secret's,
    // or its folded form the secret's folded form (for text of ASCII alone, its lower case is
    // that form); texts and secrets without their format characters, which show nothing. With
    // `join_lines`, line feeds read as spaces: a secret broken across lines reads whole to anyone
    // who searches the text.
    std::optional<size_t> found_in_text(std::initializer_list<std::string_view> texts, bool join_lines = false,
                                        bool logical = false) const {
        if (typed.empty()) return std::nullopt;
        const auto& lowered = logical ? visible_logical_lowered : visible_lowered;
        const auto& folded = logical ? visible_logical_folded : visible_folded;
        std::vector<std::string> lower, fold;  // fold: texts beyond ASCII
        std::optional<std::string> visible;
        for (std::string_view text : texts) {
            if ((visible = redact_detail::without_format_characters(text))) text = *visible;
            lower.push_back(lowercase_text(text));
            if (is_ascii(text)) continue;
            // Text that is its own normal form (as most is) folds to its lower case.
            if (std::string normal = nfkc_text(text); normal != text) fold.push_back(lowercase_text(normal));
        }
        if (join_lines) {
            // The unjoined forms are searched too only when a secret could need their line feeds.
            for (auto* forms : {&lower, &fold}) {
                for (size_t i = 0, n = forms->size(); i < n; ++i) {
                    if ((*forms)[i].find('\n') == std::string::npos) continue;
                    if (line_feed) forms->push_back((*forms)[i]);
                    std::replace((*forms)[i].begin(), (*forms)[i].end(), '\n', ' ');
                }
            }
        }
        for (size_t k = 0; k < lowered.size(); ++k) {
            for (const std::string& t : lower)
                if (t.find(lowered[k]) != std::string::npos || t.find(folded[k]) != std::string::npos) return k;
            for (const std::string& t : fold)
                if (t.find(folded[k]) != std::string::npos) return k;
        }
        return std::nullopt;
    }

    // The first secret, in order, in the content of a text: as typed, and without its format
    // characters (the text holds its content without theirs among its decoded texts).
    std::optional<size_t> found_in(const LoweredText& text) const {
        for (size_t k = 0; k < lowered.size(); ++k) {
            if (text.holds_in_content(lowered[k]) || (folded[k] != lowered[k] && text.holds_in_content(folded[k])))
                return k;
            if (visible_lowered[k] != lowered[k] && text.holds_in_content(visible_lowered[k])) return k;
            if (visible_folded[k] != folded[k] && visible_folded[k] != visible_lowered[k] &&
                text.holds_in_content(visible_folded[k]))
                return k;
        }
        return std::nullopt;
    }
};

// Where a secret was found: the secret's position in the list and the place, as the message
// names it.
struct Finding {
    size_t secret = 0;
    std::string where;
};
using Found = Result<std::optional<Finding>>;

std::string object_name(ObjectId id) { return std::to_string(id.number) + " " + std::to_string(id.generation) + " R"; }

// What one audit shares with the audits of its embedded files.
struct Nesting {
    uint32_t depth = 0;         // of the document audited: 0 for the file itself
    uint64_t nested_bytes = 0;  // decoded by the audits of embedded files so far, archive members included
    uint64_t documents = 0;     // embedded PDF files audited so far
    uint64_t archive_members = 0;  // members of archives read so far
};

PdfError nested_bytes_error(const std::string& where) {
    return PdfError::security_limit("Embedded files read by the redaction audit exceed " +
                                    std::to_string(kMaxAuditAttachmentBytes) + " decoded bytes at " + where);
}

// Counts the decoded bytes of the data named `where`; past the bound the audit fails there.
Status count_nested(Nesting& nesting, uint64_t bytes, const std::string& where) {
    nesting.nested_bytes += bytes;
    if (nesting.nested_bytes > kMaxAuditAttachmentBytes) return nested_bytes_error(where);
    return {};
}

Found audit_file(ByteView bytes, const Secrets& secrets, Nesting& nesting);
Found audit_file(ByteView bytes, Result<Document> loaded, const Secrets& secrets, Nesting& nesting);

// Whether data are a PDF file: its header within the first kilobyte, where readers look for it.
bool is_pdf(ByteView data) {
    const std::string_view head = as_chars(data.first(std::min<size_t>(data.size(), 1024)));
    return head.find("%PDF-") != std::string_view::npos;
}

// Whether the text holds an object header: digits, white space, digits, white space, "obj".
bool holds_object_header(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t at = text.find("obj"); at != std::string_view::npos; at = text.find("obj", at + 1)) {
        size_t p = at;
        // Runs before the keyword, from the last: each must hold a byte of its kind.
        bool holds = true;
        for (const bool spaces : {true, false, true, false}) {
            const size_t end = p;
            while (p > 0 && (spaces ? space(text[p - 1]) : digit(text[p - 1]))) --p;
            holds = holds && p < end;
        }
        if (holds) return true;
    }
    return false;
}

// A file that PDF readers open though its header is not in its first kilobyte (further on, or
// missing): they rebuild it from the objects they find, as the loader's recovery does. It counts
// as one where that finds a catalog: data that merely hold an object header (text about PDF
// syntax, chance bytes) are none. Data whose rebuilding passes a bound of the loader fail: what
// a reader rebuilds of them cannot be ruled out.
Result<std::optional<Document>> pdf_without_header(ByteView data) {
    if (!holds_object_header(as_chars(data))) return std::optional<Document>();
    Result<Document> loaded = load_document(data, Limits{}, true);
    if (!loaded.ok() && loaded.error().kind == ErrorKind::SecurityLimit) return std::move(loaded).error();
    if (!loaded.ok()) return std::optional<Document>();
    const PdfObject* root = loaded->trailer.get("Root");
    const PdfObject* catalog = resolve_or_null(*loaded, root);
    if (!catalog || !catalog->dict()) return std::optional<Document>();
    return std::optional<Document>(std::move(*loaded));
}

bool has_hex_string(std::string_view data) {
    for (size_t at = data.find('<'); at != std::string_view::npos; at = data.find('<', at + 1)) {
        if (at + 1 < data.size() && data[at + 1] == '<') {
            ++at;
            continue;
        }
        return true;
    }
    return false;
}

// Data the audit must read and cannot: a secret in them cannot be ruled out. Past a bound the
// failure stays a SecurityLimit; either way it names the data and what stopped their reading.
PdfError unreadable(const std::string& what, const PdfError& error) {
    std::string detail = what + " cannot be read, so no secret in it can be ruled out: " + error.detail;
    if (error.kind == ErrorKind::SecurityLimit) return PdfError::security_limit(std::move(detail));
    return PdfError::redaction_audit(std::move(detail));
}

class DocumentAudit {
public:
    DocumentAudit(const Document& document, const StreamRoles& roles, const Secrets& secrets, Nesting& nesting)
        : document_(document), roles_(roles), secrets_(secrets), nesting_(nesting) {}

    Found run() {
        for (const auto& [id, object] : document_.object_table)
            if (auto found = OSTRIVEL_TRY(tree(id, object))) return found;
        return pages();
    }

    // One object's tree, depth first in the order of a recursive walk: arrays in element order,
    // dictionaries in key order, a stream's dictionary before its data.
    Found tree(ObjectId id, const PdfObject& object) {
        struct Item {
            const PdfObject* object;
            bool stream_data;
        };
        std::vector<Item> stack{{&object, false}};
        while (!stack.empty()) {
            const Item item = stack.back();
            stack.pop_back();
            const PdfObject& o = *item.object;
            if (item.stream_data) {
                if (auto found = OSTRIVEL_TRY(stream_data(id, *o.as_stream()))) return found;
            } else if (const PdfString* s = o.as_string()) {
                // A font descriptor's character set lists glyph names, which no reader is shown.
                if (!roles_.glyph_name_strings.empty() && roles_.glyph_name_strings.contains(&o)) continue;
                if (auto k = secrets_.found_in_text({redact_detail::read_text_string(s->bytes), s->bytes}))
                    return Finding{*k, "string inside object " + object_name(id)};
            } else if (const Array* array = o.as_array()) {
                for (size_t i = array->size(); i-- > 0;) stack.push_back({&(*array)[i], false});
            } else if (const Dictionary* dict = o.as_dict()) {
                // A CIDSystemInfo's /Registry and /Ordering strings name a character collection.
                const bool collection = !roles_.cid_system_info.empty() && roles_.cid_system_info.contains(dict);
                for (auto it = dict->end(); it != dict->begin();) {
                    --it;
                    if (collection && (it->key == "Registry" || it->key == "Ordering") && it->value.as_string())
                        continue;
                    stack.push_back({&it->value, false});
                }
            } else if (const PdfStream* stream = o.as_stream()) {
                stack.push_back({&o, true});
                for (auto it = stream->dict.end(); it != stream->dict.begin();) stack.push_back({&(--it)->value, false});
            }
        }
        return std::optional<Finding>();
    }

private:
    const StreamRoles::Entry* entry_of(ObjectId id) const {
        const auto it = roles_.streams.find(id);
        return it == roles_.streams.end() ? nullptr : &it->second;
    }

    const Dictionary* dict_of(const PdfObject* value) const {
        const PdfObject* target = resolve_or_null(document_, value);
        return target ? target->dict() : nullptr;
    }

    // The decoded data of a stream, recovered as far as a reader recovers them when damaged.
    Result<Bytes> decoded(const PdfStream& stream, bool& damaged) const {
        auto data = decode_stream_data(stream, document_.limits);
        damaged = !data.ok();
        if (damaged) data = decode_stream_data_recovering(stream, document_.limits);
        return data;
    }

    // Counts the decoded bytes an embedded document's audit reads.
    Status count(const Bytes& data, ObjectId id) {
        return nesting_.depth > 0 ? count_nested(nesting_, data.size(), "stream " + object_name(id)) : Status{};
    }

    // A stream's data, read in each part the document names it for: an embedded file as a file,
    // text (JavaScript, metadata, data of no known part) in every encoding a reader may read it
    // in, CMaps and content streams by their syntax, content as drawn, an image's metadata; a font
    // program holds no text. Data that can hold text and cannot be decoded fail the audit.
    Found stream_data(ObjectId id, const PdfStream& stream) {
        const StreamRoles::Entry* entry = entry_of(id);
        if (entry && entry->attachment) {
            if (auto found = OSTRIVEL_TRY(attachment(id, stream, *entry->attachment))) return found;
            if (!entry->uses) return std::optional<Finding>();
        }
        const StreamRole role = entry ? entry->role : StreamRole::Data;
        if (role == StreamRole::FontProgram) return std::optional<Finding>();
        if (role == StreamRole::Samples) return image_metadata(id, stream);
        if (role == StreamRole::IccProfile) return icc_profile(id, stream);
        bool damaged = false;
        auto data = decoded(stream, damaged);
        if (!data.ok()) {
            const bool drawn = role == StreamRole::Content || (entry && entry->drawn_as);
            return unreadable((drawn ? "drawn stream " : "stream ") + object_name(id), data.error());
        }
        OSTRIVEL_CHECK(count(*data, id));
        const std::string where = "decompressed stream " + object_name(id);
        const bool content = entry && entry->drawn_as;
        // What a CMap maps codes to is text, written in hexadecimal UTF-16 or not.
        if (role == StreamRole::CMap)
            if (auto k = secrets_.found_in_text({redact_detail::cmap_mapped_texts(*data)}))
                return Finding{*k, "text mapped by CMap " + object_name(id)};
        // An object stream holds objects audited one by one; its own data are read as a file's
        // bytes are: their syntax, structure and glyph names are no trace.
        if (role == StreamRole::Objects) {
            const LoweredText objects = redact_detail::lower_object_stream(*data, stream.dict, document_, roles_);
            if (auto k = secrets_.found_in(objects)) return Finding{*k, where};
            return std::optional<Finding>();
        }
        if (role == StreamRole::Data) {
            if (auto found = OSTRIVEL_TRY(search_data(*data, where))) return found;
            // Plain data drawn as content too are read as drawn as well.
            if (!content) return std::optional<Finding>();
        }
        // The syntax of CMaps and content streams is only told apart where the plain text holds
        // a secret, a name escape, or (in content) a string written otherwise than its bytes, a
        // replacement text, or an inline image whose JPEG data may hold metadata.
        const std::string_view chars = as_chars(*data);
        const std::string text = lowercase_text(chars);
        const Dictionary* resources = content ? resources_of(*entry) : nullptr;
        const bool named_replacement = content && carries_replacement_text(resources);
        std::optional<LoweredText> lexed;
        if (role != StreamRole::Data && (find_lowered(text) || chars.find('#') != std::string_view::npos)) {
            lexed = redact_detail::lower_stream(*data, role, document_.limits, &roles_);
        } else if (content && (chars.find('\\') != std::string_view::npos || has_hex_string(chars) ||
                               chars.find("ActualText") != std::string_view::npos || named_replacement ||
                               chars.find("DCT") != std::string_view::npos)) {
            lexed = redact_detail::content_stream_strings(*data, document_.limits, &roles_);
        }
        if (lexed) {
            if (auto k = secrets_.found_in(*lexed)) return Finding{*k, where};
            if (lexed->unread_image) return unreadable("drawn stream " + object_name(id), *lexed->unread_image);
        }
        if (!content) return std::optional<Finding>();
        const bool replacement = lexed && !lexed->property_lists.empty() && (lexed->replacement_text || named_replacement);
        if (replacement && (entry->drawn_as & redact_detail::kDrawnAsPageContent)) replacement_pages_.insert(id);
        // Content that no page draws is read on its own, as its viewer draws it; so is a form
        // that the pages cannot read (damaged), and one whose replacement texts hide glyphs.
        const uint8_t drawn = entry->drawn_as;
        const bool apart = (drawn & (redact_detail::kDrawnAsAppearance | redact_detail::kDrawnAsGlyphProcedure |
                                     redact_detail::kDrawnAsPattern)) ||
                           ((drawn & redact_detail::kDrawnAsForm) && (!entry->named_form || damaged));
        const bool form_like = drawn != redact_detail::kDrawnAsPageContent;
        if (!apart && !(replacement && form_like)) return std::optional<Finding>();
        const std::string drawn_where = "text drawn by " + kind_of(drawn) + " " + object_name(id);
        const AffineMatrix ctm = matrix_of(stream);
        if (apart)
            if (auto found = OSTRIVEL_TRY(read_drawn(*data, resources, ctm, drawn_where))) return found;
        if (replacement && form_like) {
            const Bytes bare = redact_detail::without_property_lists(*data, lexed->property_lists);
            if (auto found = OSTRIVEL_TRY(read_drawn(bare, resources, ctm, drawn_where))) return found;
        }
        return std::optional<Finding>();
    }

    // The first secret in data of no declared encoding, read as UTF-8 and in every other way
    // some reader may read them (see Reading); and, where the data are text in that encoding (as
    // an XML or HTML document is), as its readers show markup (see read_markup). Text is: valid
    // UTF-8; for the code pages, bytes that are not and hold no control characters but white
    // space; UTF-16 and UTF-32 after their byte order marks. Binary data are none, so their
    // chance angle brackets cost no reading of their own. Every reading is searched without its
    // format characters, which show nothing.
    std::optional<Finding> found_in_data(ByteView data, const std::string& where) const {
        auto found_in = [&](std::string_view text, bool markup_text, const char* how = "") -> std::optional<Finding> {
            if (auto k = secrets_.found_in_text({text})) return Finding{*k, where + how};
            if (!markup_text) return std::nullopt;
            if (const auto markup = redact_detail::read_markup(text))
                for (const std::string* reading : {&markup->joined, &markup->spaced, &markup->attributes})
                    if (auto k = secrets_.found_in_text({*reading}))
                        return Finding{*k, where + how + ", read as markup (tags removed, character references decoded)"};
            return std::nullopt;
        };
        const std::string_view chars = as_chars(data);
        const bool utf8 = is_valid_utf8(chars);
        if (auto found = found_in(chars, utf8)) return found;
        const bool code_page = !utf8 && std::none_of(chars.begin(), chars.end(), [](char c) {
            return uint8_t(c) < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f';
        });
        using redact_detail::Reading;
        for (const Reading reading : redact_detail::kReadings) {
            if (auto text = redact_detail::read_as(data, reading)) {
                bool markup_text = code_page;
                if (reading == Reading::Utf32) markup_text = true;
                if (reading == Reading::Utf16BigEndian) markup_text = chars.starts_with("\xFE\xFF");
                if (reading == Reading::Utf16LittleEndian) markup_text = chars.starts_with("\xFF\xFE");
                if (reading == Reading::Utf16BigEndianFromSecond || reading == Reading::Utf16LittleEndianFromSecond)
                    markup_text = false;
                if (auto found = found_in(*text, markup_text, reading == Reading::Utf32 ? ", read as UTF-32" : ""))
                    return found;
            }
        }
        return std::nullopt;
    }

    // An image's samples are no text, but the metadata of its JPEG or JPEG 2000 data are.
    Found image_metadata(ObjectId id, const PdfStream& stream) {
        const redact_detail::ImageCodec codec = redact_detail::image_codec(stream.dict);
        if (codec == redact_detail::ImageCodec::None) return std::optional<Finding>();
        bool damaged = false;
        auto data = decoded(stream, damaged);
        if (!data.ok()) {
            // Data no viewer decodes show nothing; but past a bound metadata may go unread.
            if (data.error().kind != ErrorKind::SecurityLimit) return std::optional<Finding>();
            return unreadable("image " + object_name(id), data.error());
        }
        OSTRIVEL_CHECK(count(*data, id));
        std::vector<Bytes> assembled;
        for (const ByteView part : redact_detail::image_text_parts(*data, codec, assembled))
            if (auto found = found_in_data(part, "metadata of image " + object_name(id))) return found;
        return std::optional<Finding>();
    }

    // An ICC profile's curves, matrices and tables are numbers, no text; its text tags are text.
    Found icc_profile(ObjectId id, const PdfStream& stream) {
        bool damaged = false;
        auto data = decoded(stream, damaged);
        if (!data.ok()) return unreadable("stream " + object_name(id), data.error());
        OSTRIVEL_CHECK(count(*data, id));
        for (const ByteView part : redact_detail::icc_text_parts(*data))
            if (auto found = found_in_data(part, "text of ICC profile " + object_name(id))) return found;
        return std::optional<Finding>();
    }

    // The first secret in lower-cased text, as typed or without format characters (in the text
    // and in the secret).
    std::optional<size_t> find_lowered(const std::string& text) const {
        const std::optional<std::string> visible = redact_detail::without_format_characters(text);
        for (size_t k = 0; k < secrets_.lowered.size(); ++k) {
            if (text.find(secrets_.lowered[k]) != std::string::npos) return k;
            if ((visible || secrets_.visible_lowered[k] != secrets_.lowered[k]) &&
                (visible ? *visible : text).find(secrets_.visible_lowered[k]) != std::string::npos)
                return k;
        }
        return std::nullopt;
    }

    static std::string kind_of(uint8_t drawn) {
        if (drawn & redact_detail::kDrawnAsAppearance) return "appearance stream";
        if (drawn & redact_detail::kDrawnAsGlyphProcedure) return "glyph procedure";
        if (drawn & redact_detail::kDrawnAsPattern) return "tiling pattern";
        if (drawn & redact_detail::kDrawnAsForm) return "form";
        return "content stream";
    }

    // The resources a content stream is drawn with: a glyph procedure its font's, any other its own.
    const Dictionary* resources_of(const StreamRoles::Entry& entry) const {
        if (entry.font_resources) return entry.font_resources;
        return dict_of(entry.stream->dict.get("Resources"));
    }

    AffineMatrix matrix_of(const PdfStream& stream) const {
        const PdfObject* matrix = resolve_or_null(document_, stream.dict.get("Matrix"));
        const Array* array = matrix ? matrix->as_array() : nullptr;
        return array && array->size() >= 6 ? read_matrix_array(*array) : AffineMatrix{};
    }

    // Whether a property list that the resources name carries a replacement text.
    bool carries_replacement_text(const Dictionary* resources) {
        if (!resources) return false;
        const auto [it, added] = replacement_resources_.try_emplace(resources, false);
        if (!added) return it->second;
        if (const Dictionary* properties = dict_of(resources->get("Properties")))
            for (const DictEntry& entry : *properties)
                if (const Dictionary* list = dict_of(&entry.value); list && list->contains("ActualText"))
                    it->second = true;
        return it->second;
    }

    Result<TextExtraction*> extraction() {
        if (!extraction_)
            extraction_ = OSTRIVEL_TRY(start_text_extraction(document_, TextExtractionOptions{.keep_outside_crop_box = true}));
        return &*extraction_;
    }

    Found read_drawn(ByteView content, const Dictionary* resources, const AffineMatrix& ctm, const std::string& where) {
        TextExtraction* text_extraction = OSTRIVEL_TRY(extraction());
        OSTRIVEL_CHECK(extract_content_text(*text_extraction, content, resources, ctm, text_));
        const std::string drawn = ", its glyphs read in the order they are drawn";
        if (auto found = OSTRIVEL_TRY(read_text(where, where + drawn, where))) return found;
        if (secrets_.typed.empty()) return std::optional<Finding>();
        const std::array<bool, 2> asked = redact_detail::asked_readings(second_, text_);
        for (size_t r = 0; r < second_.size(); ++r) {
            if (!asked[r]) continue;
            OSTRIVEL_CHECK(extract_content_text(*OSTRIVEL_TRY(second_[r].get(document_)), content, resources, ctm, text_));
            const std::string named = where + second_[r].named;
            if (auto found = OSTRIVEL_TRY(read_text(named, named + drawn, where))) return found;
        }
        return std::optional<Finding>();
    }

    // The text just read, as its lines read and as its glyphs are drawn one after another; then
    // whether all of it could be read. A finding is named `where` or `drawn_where`, what cannot
    // be read whole `what`.
    Found read_text(const std::string& where, const std::string& drawn_where, const std::string& what) {
        if (secrets_.typed.empty()) return std::optional<Finding>();
        if (auto k = secrets_.found_in_text({text_.text}, true)) return Finding{*k, where};
        Found other = read_otherwise(where);
        if (!other.ok()) return unreadable(what, other.error());
        if (*other) return other;
        redact_detail::read_in_drawing_order(text_.glyphs, drawn_);
        if (auto k = secrets_.found_in_drawn(drawn_)) return Finding{*k, drawn_where};
        const bool struck = drawn_.struck, logical = secrets_.right_to_left && drawn_.right_to_left;
        if (logical) {
            redact_detail::read_in_drawing_order(text_.glyphs, drawn_, redact_detail::DrawnReading{.logical = true});
            if (auto k = secrets_.found_in_logical_drawn(drawn_))
                return Finding{*k, drawn_where + ", right-to-left words in logical order"};
        }
        // Letters struck over one another: read with one of them alone at each such place.
        for (const bool in_logical_order : {false, true}) {
            if (!struck || (in_logical_order && !logical)) break;
            redact_detail::struck_letter_readings(text_.glyphs, struck_,
                                                  redact_detail::DrawnReading{.logical = in_logical_order});
            for (const redact_detail::DrawnText& reading : struck_) {
                const auto k =
                    in_logical_order ? secrets_.found_in_logical_drawn(reading) : secrets_.found_in_drawn(reading);
                if (k)
                    return Finding{*k, drawn_where + ", one of the letters struck over one another at each place" +
                                           (in_logical_order ? ", right-to-left words in logical order" : "")};
            }
        }
        // Lines broken inside a word of a script written without spaces, or inside an address,
        // read joined with nothing between them: each such pair of lines, as marking reads them,
        // and the page as pdftotext reads it so joined (kept from read_otherwise).
        const auto& lines = text_.lines;
        std::string pair;
        for (size_t l = 0; l + 1 < lines.size(); ++l) {
            if (!redact_detail::lines_join_unspaced(lines[l], lines[l + 1])) continue;
            pair.assign(lines[l].text).append(lines[l + 1].text);
            const size_t join = lines[l].text.size();
            append_around(pair, std::span(&join, 1), joined_);
        }
        if (auto k = secrets_.found_in_text({joined_})) {
            std::string place = where;
            const bool exclaimed = place.ends_with('!');
            if (exclaimed) place.pop_back();
            place += ", its lines read joined where one breaks inside a word (of a script written without spaces, "
                     "or an address)";
            if (exclaimed) place += '!';
            return Finding{*k, place};
        }
        if (!text_.unread.empty())
            return PdfError::redaction_audit(what + " cannot be read whole, so no secret in it can be ruled out: " +
                                             text_.unread);
        return std::optional<Finding>();
    }

    // The text just read as pdftotext reads it where its lines read otherwise: lines that end in a
    // hyphen joined to the next without it, letters set apart read as one word, and right-to-left
    // words in logical order. Lines joined where they break inside a word (with nothing between
    // them, or at a hyphen kept) are read apart here, and kept in `joined_` for read_text.
    Found read_otherwise(const std::string& where) {
        joined_.clear();
        reach_ = 0;
        for (const auto* forms : {&secrets_.lowered, &secrets_.folded})
            for (const std::string& secret : *forms)
                reach_ = std::max(reach_, size_t(std::count_if(secret.begin(), secret.end(), [](char c) {
                                      return (uint8_t(c) & 0xC0) != 0x80;
                                  })));
        reach_ += kMarksBeforeASecret;
        std::string read;
        std::vector<size_t> joins;
        for (const bool logical : {false, true}) {
            if (logical && !secrets_.right_to_left) break;
            groups_.clear();
            OSTRIVEL_CHECK(redact_detail::read_otherwise(text_, logical, groups_));
            if (groups_.empty()) continue;
            std::string text;
            for (const redact_detail::OtherReading& group : groups_) {
                bool kept = false, unspaced = false;
                read.clear();
                joins.clear();
                for (const redact_detail::ReadPiece& piece : group) {
                    kept = kept || piece.kept_hyphen;
                    unspaced = unspaced || piece.unspaced_join;
                    if (piece.space_before && !read.empty()) read += ' ';
                    if (piece.unspaced_join) joins.push_back(read.size());
                    read += piece.text;
                    if (piece.kept_hyphen) joins.push_back(read.size());
                }
                if (!joins.empty()) append_around(read, joins, joined_);
                if (kept) continue;
                // A group whose lines join by nothing alone reads, those joins apart, as its lines.
                bool other = false;  // a join at a hyphen, or of letters set apart
                for (size_t p = 1; p < group.size() && !other; ++p)
                    other = !group[p].unspaced_join && (!group[p].space_before || group[p].line != group[p - 1].line);
                if (unspaced && !other) continue;
                const size_t start = text.size();
                for (const redact_detail::ReadPiece& piece : group) {
                    if (piece.unspaced_join)
                        text += '\n';
                    else if (piece.space_before && text.size() > start)
                        text += ' ';
                    text += piece.text;
                }
                text += '\n';
            }
            if (auto k = secrets_.found_in_text({text}, false, logical)) {
                const char* how = logical ? ", right-to-left words in logical order"
                                          : ", read as pdftotext reads it (a line ending in a hyphen joined to the "
                                            "next, letters set apart as one word)";
                std::string place = where;
                const bool exclaimed = place.ends_with('!');
                if (exclaimed) place.pop_back();
                place += how;
                if (exclaimed) place += '!';
                return Finding{*k, place};
            }
        }
        return std::optional<Finding>();
    }

    // Marks that may stand before a secret's first letter and change how it reads.
    static constexpr size_t kMarksBeforeASecret = 8;

    // Appends the text around each join of a reading (ascending byte offsets in `text`), a line
    // each, the joins near one another in one: as many characters on either side as the longest
    // secret has (each character read is one or more of the secret's) and the marks that may go
    // before it. Format characters, which the comparison leaves out, and characters that
    // normalising may join to the one before them (a mark drawn apart from its letter, a Hangul
    // vowel) count for none: however many stand among an occurrence's letters, it is read whole.
    // Only what runs on across a join is read there that the lines do not read.
    void append_around(std::string_view text, std::span<const size_t> joins, std::string& out) {
        std::vector<size_t>& starts = counted_;  // where the characters that count start
        starts.clear();
        for (size_t i = 0; i < text.size();) {
            const auto lead = uint8_t(text[i]);
            size_t length = 1;
            bool counts = true;
            if (lead >= 0xC0) {
                const char32_t c =
                    decode_utf8_at(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i, length);
                counts = !redact_detail::is_format_character(c) && !redact_detail::may_join_the_one_before(c);
                length = std::max<size_t>(length, 1);
            }
            if (counts) starts.push_back(i);
            i += length;
        }
        // Back from `at` (a character's start) by reach_ characters that count, or to the start;
        // on from it past as many, up to the next that counts (marks after the last stay with it).
        auto back = [&](size_t at) {
            const size_t before = size_t(std::lower_bound(starts.begin(), starts.end(), at) - starts.begin());
            return before >= reach_ ? starts[before - reach_] : 0;
        };
        auto on = [&](size_t at) {
            const size_t from = size_t(std::lower_bound(starts.begin(), starts.end(), at) - starts.begin());
            return from + reach_ < starts.size() ? starts[from + reach_] : text.size();
        };
        for (size_t j = 0; j < joins.size();) {
            const size_t from = back(joins[j]);
            size_t to = on(joins[j]);
            for (++j; j < joins.size() && back(joins[j]) <= to; ++j) to = on(joins[j]);
            out.append(text.substr(from, to - from));
            out += '\n';
        }
    }

    Found pages() {
        TextExtraction* text_extraction = OSTRIVEL_TRY(extraction());
        for (uint64_t index = 0; index < text_extraction->pages.size(); ++index) {
            OSTRIVEL_CHECK(extract_page_text(*text_extraction, index, text_));
            const std::string where = "extracted text of page " + std::to_string(index) + "!";
            const std::string page_name = "page " + std::to_string(index);
            const std::string drawn = "glyphs of " + page_name + ", read in the order they are drawn";
            if (auto found = OSTRIVEL_TRY(read_text(where, drawn, page_name))) return found;
            const std::array<bool, 2> asked = redact_detail::asked_readings(second_, text_);
            for (size_t r = 0; r < second_.size(); ++r) {
                if (!asked[r] || secrets_.typed.empty()) continue;
                OSTRIVEL_CHECK(extract_page_text(*OSTRIVEL_TRY(second_[r].get(document_)), index, text_));
                if (auto found = OSTRIVEL_TRY(read_text("extracted text of " + page_name + second_[r].named,
                                                        drawn + second_[r].named, page_name)))
                    return found;
            }
            const PageInfo& page = text_extraction->pages[index];
            if (!replacement_on(page)) continue;
            // The glyphs the replacement texts stand for, as a reader that shows glyphs reads them.
            const Bytes content = OSTRIVEL_TRY(page_content(document_, page.id));
            const LoweredText lexed = redact_detail::lower_stream(content, StreamRole::Content, document_.limits, &roles_);
            if (lexed.property_lists.empty()) continue;
            const Bytes bare = redact_detail::without_property_lists(content, lexed.property_lists);
            if (auto found = OSTRIVEL_TRY(read_drawn(bare, page.resources.get(), AffineMatrix{},
                                                     "text under replacement text on page " + std::to_string(index))))
                return found;
        }
        return std::optional<Finding>();
    }

    // Whether the page's content or its named property lists hold replacement text.
    bool replacement_on(const PageInfo& page) {
        if (carries_replacement_text(page.resources.get())) return true;
        if (replacement_pages_.empty()) return false;
        const PdfObject* object = lookup_object(document_, page.id);
        const Dictionary* dict = object ? object->dict() : nullptr;
        const PdfObject* contents = dict ? dict->get("Contents") : nullptr;
        const PdfObject* target = resolve_or_null(document_, contents);
        std::span<const PdfObject> parts;
        if (const Array* array = target ? target->as_array() : nullptr) parts = *array;
        else if (contents) parts = std::span<const PdfObject>(contents, 1);
        for (const PdfObject& part : parts) {
            const ObjectId* ref = part.as_reference();
            if (!ref) continue;
            auto id = redact_detail::stored_id(document_, *ref);
            if (id.ok() && replacement_pages_.contains(*id)) return true;
        }
        return false;
    }

    Found attachment(ObjectId id, const PdfStream& stream, const std::string& name) {
        const std::string where = "attachment " + (name.empty() ? std::string() : "'" + name + "' ") + "(stream " +
                                  object_name(id) + ")";
        bool damaged = false;
        auto data = decoded(stream, damaged);
        if (!data.ok()) return unreadable(where, data.error());
        // Every embedded file counts, whatever the depth of the document holding it.
        OSTRIVEL_CHECK(count_nested(nesting_, data->size(), where));
        return read_file(*data, where, 0);
    }

    // A file, read as the programs that open it read it: a PDF file as a document, wherever a PDF
    // reader finds one (see pdf_without_header); any other as data of no declared encoding.
    Found read_file(ByteView data, const std::string& where, uint32_t archive_depth) {
        if (is_pdf(data)) return embedded_pdf(data, where);
        auto rebuilt = pdf_without_header(data);
        if (!rebuilt.ok()) return unreadable(where + ", read as a PDF file", rebuilt.error());
        if (std::optional<Document>& document = *rebuilt) {
            if (auto found = OSTRIVEL_TRY(embedded_pdf(data, where + ", read as a PDF file", std::move(document))))
                return found;
        }
        return search_data(data, where, archive_depth);
    }

    // Data of no declared encoding (see found_in_data), and the members of the containers in
    // them, each read as a file is (see read_file): containers in those too, down to a bounded
    // depth. A member that cannot be read fails the audit, naming it. The stored bytes of the
    // members are read decoded, as the members; like the encoded data of a stream, they are no
    // text themselves. An RTF document is read as a word processor shows it, too (see rtf).
    Found search_data(ByteView data, const std::string& where, uint32_t archive_depth = 0) {
        redact_detail::ArchiveReader reader(data);
        for (;;) {
            const uint64_t left = kMaxAuditAttachmentBytes - std::min(nesting_.nested_bytes, kMaxAuditAttachmentBytes);
            auto member = reader.next(left);
            const std::string place = where + ", " + reader.label();
            if (!member.ok()) {
                if (member.error().kind == ErrorKind::SecurityLimit) return nested_bytes_error(place);
                return unreadable(place, member.error());
            }
            if (!*member) break;
            OSTRIVEL_CHECK(take_member(place, archive_depth));
            const ByteView bytes = (*member)->data;
            OSTRIVEL_CHECK(count_nested(nesting_, bytes.size(), place));
            if ((*member)->text) {
                if (auto found = found_in_data(bytes, place)) return found;
                continue;
            }
            Found found = read_file(bytes, place, archive_depth + 1);
            if (!found.ok() || *found) return found;
        }
        std::vector<std::pair<size_t, size_t>> spans = reader.member_spans();
        if (spans.empty()) {
            if (auto found = found_in_data(data, where)) return found;
        } else {
            // The container's own bytes: each stretch between members' data on its own.
            std::sort(spans.begin(), spans.end());
            size_t at = 0;
            for (size_t i = 0; i <= spans.size(); ++i) {
                const size_t end = i < spans.size() ? spans[i].first : data.size();
                if (end > at)
                    if (auto found = found_in_data(data.subspan(at, end - at), where)) return found;
                if (i < spans.size()) at = std::max(at, spans[i].second);
            }
        }
        if (redact_detail::is_rtf(data)) return rtf(data, where, archive_depth);
        return std::optional<Finding>();
    }

    // A member of a container (or the data of an RTF document) about to be read, at `place`:
    // within the bounds of depth and count.
    Status take_member(const std::string& place, uint32_t archive_depth) {
        if (archive_depth + 1 > kMaxAuditArchiveDepth)
            return PdfError::security_limit("Archives nested more than " + std::to_string(kMaxAuditArchiveDepth) +
                                            " deep hold a member the redaction audit does not read: " + place);
        if (++nesting_.archive_members > kMaxAuditArchiveMembers)
            return PdfError::security_limit("Archive members read by the redaction audit exceed " +
                                            std::to_string(kMaxAuditArchiveMembers) + " at " + place);
        return {};
    }

    // An RTF document as word processors show it (see read_rtf), each way they part: its body, its
    // body with hidden text shown and as a reader without Unicode shows it, its paragraphs read joined by spaces;
    // the text of its destinations; and the data of its pictures, objects and the like, each read
    // as a file (containers in them opened, a PDF file audited) and counted as a container's
    // member. Their bytes count as decoded bytes; text it cannot read fails the audit.
    Found rtf(ByteView data, const std::string& where, uint32_t archive_depth) {
        const uint64_t left = kMaxAuditAttachmentBytes - std::min(nesting_.nested_bytes, kMaxAuditAttachmentBytes);
        auto read = redact_detail::read_rtf(data, left);
        if (!read.ok()) return unreadable(where + ", read as RTF", read.error());
        const redact_detail::RtfText& rtf = *read;
        if (rtf.cut) return nested_bytes_error(where + ", read as RTF");
        uint64_t bytes = 0;
        for (const redact_detail::RtfReading& r : rtf.readings)
            bytes += r.shown.size() + r.hidden.size() + r.fallback.size() + r.destinations.size();
        for (const redact_detail::RtfData& item : rtf.data) bytes += item.bytes.size();
        OSTRIVEL_CHECK(count_nested(nesting_, bytes, where + ", read as RTF"));
        for (const redact_detail::RtfReading& r : rtf.readings) {
            const struct {
                const std::string& text;
                const char* how;
                bool join_lines;
            } readings[] = {
                {r.shown, ", read as RTF (as a word processor shows it)", true},
                {r.hidden, ", read as RTF with its hidden text shown", true},
                {r.fallback, ", read as RTF by a reader without Unicode", true},
                {r.destinations,
                 ", read as RTF, in the text of its destinations (document information, font and style names, "
                 "field instructions...)",
                 false},
            };
            for (const auto& reading : readings)
                if (auto k = secrets_.found_in_text({reading.text}, reading.join_lines))
                    return Finding{*k, where + reading.how};
        }
        for (const redact_detail::RtfData& item : rtf.data) {
            const std::string place = where + ", RTF \\" + std::string(item.keyword) + " data";
            OSTRIVEL_CHECK(take_member(place, archive_depth));
            Found found = read_file(item.bytes, place, archive_depth + 1);
            if (!found.ok() || *found) return found;
        }
        return std::optional<Finding>();
    }

    // An embedded PDF file, audited as a whole (loaded already where `document` is given).
    Found embedded_pdf(ByteView data, const std::string& where, std::optional<Document> document = std::nullopt) {
        if (nesting_.depth + 1 > kMaxAuditAttachmentDepth)
            return PdfError::security_limit("Embedded files nested more than " + std::to_string(kMaxAuditAttachmentDepth) +
                                            " deep hold a PDF the redaction audit does not read: " + where);
        if (++nesting_.documents > kMaxAuditAttachedDocuments)
            return PdfError::security_limit("Embedded PDF files read by the redaction audit exceed " +
                                            std::to_string(kMaxAuditAttachedDocuments));
        // The counts go on in the embedded file's audit and come back with it; the depth is its own.
        Nesting inner = nesting_;
        ++inner.depth;
        Found found = document ? audit_file(data, std::move(*document), secrets_, inner)
                               : audit_file(data, secrets_, inner);
        inner.depth = nesting_.depth;
        nesting_ = inner;
        if (!found.ok()) {
            PdfError error = std::move(found).error();
            error.detail = "in " + where + ": " + error.detail;
            return error;
        }
        if (*found) return Finding{(*found)->secret, where + ", " + (*found)->where};
        return std::optional<Finding>();
    }

    const Document& document_;
    const StreamRoles& roles_;
    const Secrets& secrets_;
    Nesting& nesting_;
    std::optional<TextExtraction> extraction_;
    redact_detail::SecondReadings second_ = redact_detail::second_readings();
    PageText text_;
    redact_detail::DrawnText drawn_;
    std::array<redact_detail::DrawnText, 2> struck_;
    std::vector<redact_detail::OtherReading> groups_;
    std::string joined_;  // the readings of lines joined where they break inside a word
    size_t reach_ = 0;    // the characters read around such a join
    std::vector<size_t> counted_;  // scratch of append_around
    std::unordered_map<const Dictionary*, bool> replacement_resources_;
    // Page content streams whose replacement texts hide glyphs.
    std::unordered_set<ObjectId, ObjectIdHash> replacement_pages_;
};

Found audit_file(ByteView bytes, Result<Document> loaded, const Secrets& secrets, Nesting& nesting) {
    // The raw check reads stream data by the part the stream plays in the document loaded from
    // the bytes; a file that does not load fails after it, with every stream's data content.
    const StreamRoles roles = loaded.ok() ? redact_detail::stream_roles(*loaded) : StreamRoles{};
    {
        // Letters of a secret inside the file's own syntax (a number, a keyword, the standard's
        // names and the document's structure names, the cross-reference table, the syntax of
        // CMaps and content streams) or inside an embedded font program leak nothing; anywhere
        // else they do.
        const LoweredText raw = redact_detail::lower_file(bytes, loaded.ok() ? &*loaded : nullptr, &roles);
        if (auto k = secrets.found_in(raw)) return Finding{*k, "raw serialized PDF bytes!"};
    }
    if (!loaded.ok()) return loaded.error();
    // An object the loader left out at a bound holds what a reader of wider bounds shows.
    if (!loaded->lost_at_bound.empty())
        return PdfError::security_limit("the file cannot be read whole, so no secret in it can be ruled out: " +
                                        loaded->lost_at_bound);
    return DocumentAudit(*loaded, roles, secrets, nesting).run();
}

Found audit_file(ByteView bytes, const Secrets& secrets, Nesting& nesting) {
    return audit_file(bytes, load_document(bytes, Limits{}, true), secrets, nesting);
}

PdfError leak(const Secrets& secrets, const Finding& finding) {
    return PdfError::redaction_audit("Secret token '" + std::string(secrets.typed[finding.secret]) + "' leaked in " +
                                     finding.where);
}

}  // namespace

Status audit_object(const Document& document, uint32_t number, uint16_t generation, const PdfObject& object,
                    std::span<const std::string> secret_list) {
    const Secrets secrets(secret_list);
    const StreamRoles roles;
    Nesting nesting;
    Found found = DocumentAudit(document, roles, secrets, nesting).tree({number, generation}, object);
    if (!found.ok()) return std::move(found).error();
    if (*found) return leak(secrets, **found);
    return {};
}

Status audit_redaction(ByteView bytes, std::span<const std::string> secret_list) {
    const Secrets secrets(secret_list);
    Nesting nesting;
    Found found = audit_file(bytes, secrets, nesting);
    if (!found.ok()) return std::move(found).error();
    if (*found) return leak(secrets, **found);
    return {};
}

}  // namespace ostrivel
