// RTF documents as a word processor shows them: control words and group braces removed, the
// characters of hex escapes and of unescaped bytes read in the code page of the current font (or
// of the document), Unicode escapes read with their fallback characters skipped, the text of a
// paragraph joined across the groups that format its runs. The text of destinations (document
// information, font and style names, field instructions, bookmarks, headers, shapes...) is read
// apart, each on its own lines, and the data of pictures and objects (hex digits, \bin bytes)
// are decoded for reading as files.
#include <algorithm>
#include <array>
#include <unordered_map>

#include "ostrivel/syntax.hpp"
#include "redact/code_pages.hpp"
#include "redact/internal.hpp"

namespace ostrivel::redact_detail {

namespace {

// The destinations whose text a word processor does not show in the paragraph the group stands
// in (sorted). Groups that start with \* are destinations too, whatever their keyword; a field's
// result (\fldrslt) and an object's (\result) are shown in place, and are none.
constexpr std::string_view kDestinations[] = {
    "aftncn", "aftnsep", "aftnsepc", "annotation", "atnauthor", "atndate", "atnicn", "atnid", "atnparent", "atnref",
    "atntime", "atrfend", "atrfstart", "author", "background", "bkmkend", "bkmkstart", "blipuid", "buptim",
    "category", "colorschememapping", "colortbl", "comment", "company", "creatim", "datafield", "datastore",
    "defchp", "defpap", "do", "doccomm", "docvar", "dptxbxtext", "ebcend", "ebcstart", "factoidname", "falt",
    "fchars", "ffdeftext", "ffentrymcr", "ffexitmcr", "ffformat", "ffhelptext", "ffl", "ffname", "ffstattext",
    "file", "filetbl", "fldinst", "fldtype", "fname", "fontemb", "fontfile", "fonttbl", "footer", "footerf",
    "footerl", "footerr", "footnote", "formfield", "ftncn", "ftnsep", "ftnsepc", "g", "generator", "gridtbl",
    "header", "headerf", "headerl", "headerr", "hl", "hlfr", "hlinkbase", "hlloc", "hlsrc", "hsv", "htmltag", "info",
    "keycode", "keywords", "latentstyles", "lchars", "levelnumbers", "leveltext", "lfolevel", "linkval", "list",
    "listlevel", "listname", "listoverride", "listoverridetable", "listpicture", "liststylename", "listtable",
    "listtext", "lsdlockedexcept", "macc", "maccPr", "mailmerge", "manager", "mmath", "mmathPict", "mmathPr",
    "nesttableprops", "nextfile", "nonesttables", "nonshppict", "objalias", "objclass", "objdata", "objname", "objsect", "objtime", "oldcprops", "oldpprops", "oldsprops", "oldtprops", "oleclsid", "operator",
    "panose", "password", "passwordhash", "pgp", "pgptbl", "picprop", "pict", "pn", "pnseclvl", "pntext", "pntxta",
    "pntxtb", "printim", "private", "propname", "protend", "protstart", "protusertbl", "pxe", "revtbl", "revtim",
    "rsidtbl", "rxe", "shp", "shpgrp", "shpinst", "shppict", "shprslt", "shptxt", "sn", "sp", "staticval",
    "stylesheet", "subject", "sv", "svb", "tc", "template", "themedata", "title", "txe", "ud", "upr", "userprops",
    "wgrffmtfilter", "windowcaption", "writereservation", "writereservhash", "xe", "xform", "xmlattrname",
    "xmlattrvalue", "xmlclose", "xmlname", "xmlnstbl", "xmlopen",
};

// The destinations that hold data in hex digits (pictures, objects, embedded fonts, themes and
// their colour maps, data stores, font classifications), sorted.
constexpr std::string_view kHexDestinations[] = {
    "blipuid", "colorschememapping", "datafield", "datastore", "fontemb", "objdata", "panose", "passwordhash",
    "pict", "themedata",
};

// Control words that stand for a character (or, with none, for nothing shown), sorted.
struct Symbol {
    std::string_view word;
    std::string_view text;
};
constexpr Symbol kSymbols[] = {
    {"bullet", "\xE2\x80\xA2"}, {"emdash", "\xE2\x80\x94"},  {"emspace", "\xE2\x80\x83"},   {"endash", "\xE2\x80\x93"},
    {"enspace", "\xE2\x80\x82"}, {"ldblquote", "\xE2\x80\x9C"}, {"lquote", "\xE2\x80\x98"}, {"ltrmark", "\xE2\x80\x8E"},
    {"qmspace", "\xE2\x80\x85"}, {"rdblquote", "\xE2\x80\x9D"}, {"rquote", "\xE2\x80\x99"}, {"rtlmark", "\xE2\x80\x8F"},
    {"tab", "\t"},               {"zwbo", "\xE2\x80\x8B"},      {"zwj", "\xE2\x80\x8D"},    {"zwnbo", "\xE2\x81\xA0"},
    {"zwnj", "\xE2\x80\x8C"},
};

// Control words that end a paragraph, a line, a cell or a page: what stands on either side reads
// apart.
constexpr std::string_view kBreaks[] = {"cell", "column", "line", "nestcell", "nestrow", "page", "par", "row", "sect"};

static_assert(std::is_sorted(std::begin(kDestinations), std::end(kDestinations)));
static_assert(std::is_sorted(std::begin(kHexDestinations), std::end(kHexDestinations)));
static_assert(std::is_sorted(std::begin(kBreaks), std::end(kBreaks)));
static_assert(std::is_sorted(std::begin(kSymbols), std::end(kSymbols),
                             [](const Symbol& a, const Symbol& b) { return a.word < b.word; }));

template <class T, size_t N, class Key>
const T* find_sorted(const T (&table)[N], std::string_view word, Key key) {
    const T* it = std::lower_bound(std::begin(table), std::end(table), word,
                                   [&](const T& entry, std::string_view w) { return key(entry) < w; });
    return it != std::end(table) && key(*it) == word ? it : nullptr;
}

bool listed(std::span<const std::string_view> sorted, std::string_view word) {
    return std::binary_search(sorted.begin(), sorted.end(), word);
}

// The code pages of font character sets (\fcharsetN), as word processors map them; character
// sets not listed (the default and symbol sets among them) read in the document's code page.
constexpr std::pair<int32_t, uint32_t> kCharsets[] = {
    {0, 1252},   {77, 10000}, {78, 10001}, {79, 10003}, {80, 10008}, {81, 10002}, {83, 10005}, {84, 10004},
    {85, 10006}, {86, 10081}, {87, 10021}, {88, 10029}, {89, 10007}, {128, 932},  {129, 949},  {130, 1361},
    {134, 936},  {136, 950},  {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257},
    {204, 1251}, {222, 874},  {238, 1250}, {254, 437},  {255, 850},
};

// A code page the audit reads: its characters for bytes 0x80 to 0xFF and, for a double-byte one,
// its lead bytes and pairs. None for a code page it has no table for.
struct CodePage {
    uint32_t number = 1252;
    const char16_t* high = nullptr;
    const uint8_t* leads = nullptr;
    const char16_t* pairs = nullptr;
};

CodePage code_page(uint32_t number) {
    for (const code_pages::SingleByte& page : code_pages::kSingleByte)
        if (page.number == number) return {number, page.high};
    for (const code_pages::DoubleByte& page : code_pages::kDoubleByte)
        if (page.number == number) return {number, page.high, page.leads, page.pairs};
    return {number};
}

bool is_hex_digit(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
uint8_t hex_value(uint8_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool is_letter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr int32_t kNoFont = INT32_MIN;

class Reader {
public:
    Reader(ByteView data, uint64_t limit) : d_(data), limit_(limit) {
        // Outside every group (before the document's group, and after it ends, where some readers
        // read on) nothing begins a destination: only a group can own one.
        st_.fresh = false;
    }

    Result<RtfText> read() {
        for (uint64_t step = 1; p_ < d_.size(); ++step) {
            // Each step adds a few bytes at most, but \bin data: the bound is checked often enough.
            if (step % 1024 == 0 && size() > limit_) {
                out_.cut = true;
                return std::move(out_);
            }
            const uint8_t c = d_[p_++];
            if (c == '{') {
                if (skip_) skip_ = 0;  // skippable data end at a brace
                flush_lead();
                if (stack_.size() >= kMaxAuditRtfDepth)
                    return PdfError::security_limit("its groups nest more than " + std::to_string(kMaxAuditRtfDepth) +
                                                    " deep");
                stack_.push_back(st_);
                st_.fresh = true;
                st_.starred = false;
                st_.owner = false;
            } else if (c == '}') {
                if (skip_) skip_ = 0;
                flush_lead();
                end_group();
            } else if (c == '\\') {
                control();
            } else if (c == '\r' || c == '\n') {
                // Line ends in the file are no text.
            } else {
                character(c, false);
            }
            if (error_) return std::move(*error_);
        }
        flush_lead();
        while (!stack_.empty()) end_group();
        if (error_) return std::move(*error_);
        out_.cut = size() > limit_;
        return std::move(out_);
    }

private:
    uint64_t size() const {
        return out_.shown.size() + out_.hidden.size() + out_.fallback.size() + out_.destinations.size() + data_bytes_;
    }

    enum class Kind : uint8_t { Body, Destination, Hex };
    struct State {
        int32_t font = kNoFont;
        uint16_t uc = 1;
        Kind kind = Kind::Body;
        bool hidden = false;
        bool font_table = false;
        bool fresh = true;    // nothing read in the group yet but \*
        bool starred = false;  // the group began with \*
        bool owner = false;   // the group began its destination
    };
    struct Font {
        int32_t charset = -1;
        uint32_t cpg = 0;
    };

    // The code page text of the current state reads in.
    const CodePage& page() {
        int32_t font = st_.font;
        if (st_.font_table) font = entry_;
        else if (font == kNoFont) font = default_font_;
        if (font == cached_font_ && generation_ == cached_generation_) return cached_;
        uint32_t number = document_page_;
        if (const auto it = fonts_.find(font); it != fonts_.end()) {
            if (it->second.cpg) {
                number = it->second.cpg;
            } else {
                for (const auto& [charset, page] : kCharsets)
                    if (charset == it->second.charset) number = page;
            }
        }
        cached_ = code_page(number);
        cached_font_ = font;
        cached_generation_ = generation_;
        return cached_;
    }

    // Text read in the current state: where it goes (in the body, the reading by a reader without
    // Unicode too, unless `unicode` text).
    void emit(std::string_view text, bool unicode = false) {
        if (skip_) return;
        switch (st_.kind) {
        case Kind::Hex:
            return;
        case Kind::Destination:
            out_.destinations += text;
            return;
        case Kind::Body:
            if (st_.hidden) {
                if (!hidden_) {
                    hidden_ = true;
                    out_.hidden = out_.shown;
                }
                out_.hidden += text;
                return;
            }
            out_.shown += text;
            if (hidden_) out_.hidden += text;
            if (unicode_ && !unicode) out_.fallback += text;
            return;
        }
    }

    void emit_char(char32_t c, bool unicode = false) {
        std::string text;
        append_utf8(text, c);
        emit(text, unicode);
    }

    // A break between paragraphs (lines, cells): one line feed in the text it goes to.
    void emit_break() {
        auto line = [](std::string& text) {
            if (!text.empty() && text.back() != '\n') text += '\n';
        };
        if (skip_) return;
        if (st_.kind == Kind::Destination) return line(out_.destinations);
        if (st_.kind != Kind::Body) return;
        if (hidden_) line(out_.hidden);
        if (st_.hidden) return;
        line(out_.shown);
        if (unicode_) line(out_.fallback);
    }

    // A character of the fallback of a Unicode escape, skipped: a reader without Unicode shows it.
    void fallback(std::string_view text) {
        if (st_.kind == Kind::Body && !st_.hidden) out_.fallback += text;
    }

    // A byte of text: ASCII, or a byte of the code page (from a hex escape, `escaped`, or not).
    void character(uint8_t c, bool escaped) {
        if (st_.fresh) st_.fresh = false;
        if (st_.kind == Kind::Hex) {
            if (!escaped && is_hex_digit(c)) hex_digit(c);
            return;
        }
        if (!escaped && c < 0x20 && c != '\t') return;
        if (skip_) {
            // The fallback of a Unicode escape, one character (a pair's first byte alone).
            --skip_;
            if (c < 0x80) fallback(std::string_view(reinterpret_cast<const char*>(&c), 1));
            else if (const CodePage& cp = page(); cp.high && !cp.leads) {
                std::string text;
                append_utf8(text, cp.high[c - 0x80]);
                fallback(text);
            }
            return;
        }
        if (lead_) {
            const uint8_t lead = *lead_;
            lead_.reset();
            const CodePage& cp = page();
            if (cp.leads && c >= code_pages::kFirstTrail && c < 0xFF) {
                const size_t index = size_t(cp.leads[lead - 0x80] - 1) * code_pages::kTrails + (c - code_pages::kFirstTrail);
                emit_char(cp.pairs[index]);
                return;
            }
            emit_char(U'\uFFFD');
        }
        if (c < 0x80) {
            const char ch = char(c);
            emit(std::string_view(&ch, 1));
            return;
        }
        const CodePage& cp = page();
        if (!cp.high) {
            error_ = PdfError::redaction_audit("its text is written in code page " + std::to_string(cp.number) +
                                               ", which the audit has no table for");
            return;
        }
        if (cp.leads && cp.leads[c - 0x80]) {
            lead_ = c;
            return;
        }
        emit_char(cp.high[c - 0x80]);
    }

    // A lead byte whose pair a control word or brace breaks reads as no character.
    void flush_lead() {
        if (!lead_) return;
        lead_.reset();
        emit_char(U'\uFFFD');
    }

    // Data decoded: kept, where they hold any and the audit reads that many.
    void keep(RtfData&& data) {
        if (data.bytes.empty() || out_.data.size() > kMaxAuditArchiveMembers) return;
        out_.data.push_back(std::move(data));
    }

    void hex_digit(uint8_t c) {
        Buffer& buffer = buffers_.back();
        if (buffer.nibble < 0) {
            buffer.nibble = hex_value(c);
            return;
        }
        buffer.data.bytes.push_back(uint8_t(buffer.nibble << 4 | hex_value(c)));
        ++data_bytes_;
        buffer.nibble = -1;
    }

    void end_group() {
        if (stack_.empty()) return;  // a brace that closes more groups than were opened changes nothing
        if (st_.owner) {
            if (st_.kind == Kind::Hex) {
                keep(std::move(buffers_.back().data));
                buffers_.pop_back();
            } else if (!out_.destinations.empty() && out_.destinations.back() != '\n') {
                out_.destinations += '\n';
            }
        }
        st_ = stack_.back();
        stack_.pop_back();
    }

    // The group (fresh) begins a destination named `word`.
    void begin_destination(std::string_view word) {
        st_.owner = true;
        const auto hex = std::lower_bound(std::begin(kHexDestinations), std::end(kHexDestinations), word);
        if (hex != std::end(kHexDestinations) && *hex == word) {
            st_.kind = Kind::Hex;
            buffers_.push_back({RtfData{*hex, {}}, -1});
            return;
        }
        st_.kind = Kind::Destination;
        if (word == "fonttbl") st_.font_table = true;
        if (!out_.destinations.empty() && out_.destinations.back() != '\n') out_.destinations += '\n';
    }

    // A control word or symbol, after its backslash.
    void control() {
        if (p_ >= d_.size()) return;
        const uint8_t c = d_[p_];
        if (!is_letter(c)) {
            ++p_;
            symbol(c);
            return;
        }
        const size_t start = p_;
        while (p_ < d_.size() && is_letter(d_[p_]) && p_ - start < 32) ++p_;
        const std::string_view word = as_chars(d_.subspan(start, p_ - start));
        std::optional<int64_t> param;
        const bool negative = p_ < d_.size() && d_[p_] == '-' && p_ + 1 < d_.size() && d_[p_ + 1] >= '0' &&
                              d_[p_ + 1] <= '9';
        if (negative) ++p_;
        if (p_ < d_.size() && d_[p_] >= '0' && d_[p_] <= '9') {
            int64_t value = 0;
            for (size_t digits = 0; p_ < d_.size() && d_[p_] >= '0' && d_[p_] <= '9'; ++p_, ++digits)
                if (digits < 10) value = value * 10 + (d_[p_] - '0');
            param = negative ? -value : value;
        }
        if (p_ < d_.size() && d_[p_] == ' ') ++p_;
        if (word == "bin") return binary(std::max<int64_t>(0, param.value_or(0)));
        flush_lead();
        if (skip_) {
            --skip_;  // a control word is one character of a fallback
            return;
        }
        if (st_.fresh) {
            st_.fresh = false;
            if (st_.starred || listed(kDestinations, word)) begin_destination(word);
        }
        keyword(word, param);
    }

    void keyword(std::string_view word, std::optional<int64_t> param) {
        const int64_t n = param.value_or(0);
        auto as_int32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX)); };
        if (word == "u") return unicode(n);
        if (word == "uc") {
            st_.uc = uint16_t(std::clamp<int64_t>(n, 0, 0xFFFF));
            return;
        }
        if (listed(kBreaks, word)) return emit_break();
        if (const Symbol* s = find_sorted(kSymbols, word, [](const Symbol& e) { return e.word; })) return emit(s->text);
        if (word == "f") {
            if (st_.font_table) {
                entry_ = as_int32(n);
                if (fonts_.try_emplace(entry_).second && fonts_.size() > kMaxAuditRtfFonts)
                    error_ = PdfError::security_limit("its font table names more than " +
                                                      std::to_string(kMaxAuditRtfFonts) + " fonts");
                ++generation_;
            } else {
                st_.font = as_int32(n);
            }
            return;
        }
        if ((word == "fcharset" || word == "cpg") && st_.font_table && entry_ != kNoFont) {
            Font& font = fonts_[entry_];
            if (word == "fcharset") font.charset = as_int32(n);
            else font.cpg = uint32_t(std::clamp<int64_t>(n, 0, UINT32_MAX));
            ++generation_;
            return;
        }
        if (word == "deff") {
            default_font_ = as_int32(n);
            return;
        }
        uint32_t document = 0;
        if (word == "ansi") document = 1252;
        if (word == "mac") document = 10000;
        if (word == "pc") document = 437;
        if (word == "pca") document = 850;
        if (word == "ansicpg" && n > 0) document = uint32_t(std::min<int64_t>(n, UINT32_MAX));
        if (document) {
            document_page_ = document;
            ++generation_;
            return;
        }
        if (word == "v") {
            st_.hidden = !param || n != 0;
            return;
        }
        if (word == "plain") {
            st_.hidden = false;
            if (!st_.font_table) st_.font = kNoFont;
        }
    }

    // A Unicode escape: a UTF-16 code unit (signed), then the fallback characters to skip.
    void unicode(int64_t n) {
        // From the first escape on, the body is read by a reader without Unicode too.
        if (!unicode_ && st_.kind == Kind::Body) {
            unicode_ = true;
            out_.fallback = out_.shown;
        }
        if (n < 0) n += 0x10000;
        char32_t c = n >= 0 && n <= 0x10FFFF ? char32_t(n) : U'\uFFFD';
        if (high_surrogate_ && !(c >= 0xDC00 && c <= 0xDFFF)) emit_char(U'\uFFFD', true);
        if (c >= 0xD800 && c <= 0xDBFF) {
            high_surrogate_ = c;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            emit_char(high_surrogate_ ? 0x10000 + ((*high_surrogate_ - 0xD800) << 10) + (c - 0xDC00) : U'\uFFFD', true);
            high_surrogate_.reset();
        } else {
            high_surrogate_.reset();
            emit_char(c, true);
        }
        skip_ = st_.uc;
    }

    void symbol(uint8_t c) {
        if (c == '\'') {
            uint8_t value = 0;
            size_t digits = 0;
            for (; digits < 2 && p_ < d_.size() && is_hex_digit(d_[p_]); ++digits, ++p_)
                value = uint8_t(value << 4 | hex_value(d_[p_]));
            if (digits == 0) return;
            return character(value, true);
        }
        flush_lead();
        if (skip_) {
            --skip_;
            return;
        }
        if (c == '*') {
            if (st_.fresh) st_.starred = true;
            return;
        }
        if (st_.fresh) st_.fresh = false;
        switch (c) {
        case '\\':
        case '{':
        case '}':
            return character(c, true);
        case '~':
            return emit("\xC2\xA0");
        case '_':
            return emit("\xE2\x80\x91");
        case '\r':
        case '\n':
            return emit_break();
        default:
            return;  // \- (an optional hyphen), \: and \| show nothing
        }
    }

    // \binN: N bytes of data, one character of a fallback.
    void binary(int64_t n) {
        flush_lead();
        const size_t length = size_t(std::min<uint64_t>(uint64_t(n), d_.size() - p_));
        const ByteView bytes = d_.subspan(p_, length);
        p_ += length;
        if (skip_) {
            --skip_;
            return;
        }
        if (st_.fresh) st_.fresh = false;
        data_bytes_ += bytes.size();
        if (size() > limit_) {
            out_.cut = true;
        } else if (st_.kind == Kind::Hex) {
            Bytes& data = buffers_.back().data.bytes;
            data.insert(data.end(), bytes.begin(), bytes.end());
        } else {
            keep(RtfData{"bin", Bytes(bytes.begin(), bytes.end())});
        }
    }

    struct Buffer {
        RtfData data;
        int nibble = -1;  // a first hex digit waiting for its second
    };

    ByteView d_;
    uint64_t limit_;
    uint64_t data_bytes_ = 0;  // decoded so far
    size_t p_ = 0;
    State st_;
    std::vector<State> stack_;
    std::unordered_map<int32_t, Font> fonts_;
    int32_t entry_ = kNoFont;  // the font table's entry being read
    int32_t default_font_ = kNoFont;
    uint32_t document_page_ = 1252;
    uint64_t generation_ = 0;  // of the fonts and the document's code page
    CodePage cached_;
    int32_t cached_font_ = kNoFont;
    uint64_t cached_generation_ = UINT64_MAX;
    std::optional<uint8_t> lead_;
    std::optional<char32_t> high_surrogate_;
    uint32_t skip_ = 0;  // fallback characters of a Unicode escape still to skip
    bool hidden_ = false, unicode_ = false;
    std::vector<Buffer> buffers_;  // of the hex destinations open, innermost last
    std::optional<PdfError> error_;
    RtfText out_;
};

}  // namespace

bool is_rtf(ByteView data) {
    size_t at = as_chars(data).starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < data.size() && at < 1024 && (data[at] == ' ' || data[at] == '\t' || data[at] == '\r' || data[at] == '\n'))
        ++at;
    return as_chars(data.subspan(at)).starts_with("{\\rtf");
}

Result<RtfText> read_rtf(ByteView data, uint64_t limit) { return Reader(data, limit).read(); }

}  // namespace ostrivel::redact_detail
