// RTF documents as word processors show them: control words and group braces removed, the
// characters of hex escapes and of unescaped bytes read in the code page of the current font (or
// of the document), Unicode escapes read with their fallback characters skipped, the text of a
// paragraph joined across the groups that format its runs, with its list label and its fields'
// own text. Where readers part ways (see Way), the document is read once for each. The text of
// destinations (document information, font and style names, field instructions, bookmarks,
// headers, shapes...) is read apart, each on its own lines, and the data of pictures and objects
// (hex digits, \bin bytes) are decoded for reading as files.
#include <algorithm>
#include <array>
#include <unordered_map>

#include "fonts/standard_encodings.hpp"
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
    "stylesheet", "subject", "sv", "svb", "tc", "template", "themedata", "title", "txe", "userprops",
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
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

constexpr int32_t kNoFont = INT32_MIN;
constexpr uint32_t kDocumentPage = UINT32_MAX;  // a run's code page: the document's

// Where the readers of RTF part ways. Word and LibreOffice Writer show most documents alike, and
// older readers (unrtf among them) as the format's first versions had it; where they differ (or
// the audit cannot tell which applies to a document) the document is read each way, and every
// reading is searched.
enum class Fallback : uint8_t {
    Counted,    // a control word, a control symbol, a hex escape and \bin data each one character
    Uncounted,  // control words and symbols are no characters of it: only text and hex escapes are
    One,        // one character, whatever \ucN says
};
enum class Symbols : uint8_t {
    Codes,       // SYMBOL n shows character n (of the code page, or Unicode with \u), before its result
    SymbolFont,  // the same, through the Symbol font's characters where it names that font, where it has no result
    AlwaysSymbol,  // the Symbol font's characters, before its result
};
enum class Properties : uint8_t {
    None,     // TITLE, AUTHOR... show their result
    Replace,  // they show the document's property in place of their result
    Empty,    // they show their argument, or the document's property, where they have no result
};
struct Way {
    bool scoped_code_page;   // \ansicpg and the like hold until their group ends (else to the end)
    bool charset0_document;  // a font of \fcharset0 reads in the document's code page (else 1252)
    bool run_charset;        // \fcharsetN and \cpgN in the body set the code page of what follows
    Fallback fallback;
    bool upr_ansi, upr_unicode;  // which alternatives of \upr show
    bool list_text;              // \listtext and \pntext show (readers that do not number lists)
    bool level_labels;           // a list's paragraphs show the label its \leveltext makes
    // What stands between a label and its text, by \levelfollow: a tab, a space, nothing (the
    // tab Writer's text export writes as a space, and it sets a space where nothing stands).
    std::array<std::string_view, 3> follow;
    Symbols symbols;
    Properties properties;
};
constexpr Way kWays[] = {
    // LibreOffice Writer.
    {true, true, true, Fallback::Uncounted, true, true, false, true, {" ", " ", ""}, Symbols::Codes, Properties::Replace},
    // Word.
    {true, false, false, Fallback::Counted, false, true, false, true, {"\t", " ", ""}, Symbols::SymbolFont,
     Properties::Empty},
    // Readers of the format's first versions.
    {false, false, false, Fallback::One, true, false, true, false, {"", "", ""}, Symbols::AlwaysSymbol,
     Properties::None},
    // Writer with a code page kept past its group, as it keeps one set in a group of its own.
    {false, true, true, Fallback::Uncounted, true, true, false, true, {" ", " ", " "}, Symbols::Codes,
     Properties::Replace},
};

// The document properties that fields show, as \info names them.
constexpr std::string_view kProperties[] = {"author", "category", "company", "doccomm", "keywords",
                                            "manager", "operator", "subject", "title"};
using PropertyValues = std::array<std::string, std::size(kProperties)>;

std::optional<size_t> property_index(std::string_view name) {
    const auto it = std::find(std::begin(kProperties), std::end(kProperties), name);
    if (it == std::end(kProperties)) return std::nullopt;
    return size_t(it - std::begin(kProperties));
}

// The property a field names: TITLE, SUBJECT, AUTHOR, KEYWORDS, COMMENTS, LASTSAVEDBY, or
// DOCPROPERTY with the property's name.
std::optional<size_t> field_property(const std::string& keyword, const std::string& argument) {
    static constexpr std::pair<std::string_view, std::string_view> kFields[] = {
        {"AUTHOR", "author"},     {"CATEGORY", "category"}, {"COMMENTS", "doccomm"}, {"COMPANY", "company"},
        {"KEYWORDS", "keywords"}, {"LASTSAVEDBY", "operator"}, {"MANAGER", "manager"}, {"SUBJECT", "subject"},
        {"TITLE", "title"},
    };
    const std::string name = keyword == "DOCPROPERTY" ? upper(argument) : keyword;
    for (const auto& [field, property] : kFields)
        if (name == field) return property_index(property);
    return std::nullopt;
}

// A field's instruction: its keyword, its first argument, the font its \f switch names, its flags.
struct Instruction {
    std::string keyword, argument, font;
    bool has_argument = false, unicode = false, jis = false;
};

Instruction parse_instruction(std::string_view text) {
    Instruction out;
    std::vector<std::string_view> tokens;
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++at;
        } else if (c == '"') {
            const size_t close = text.find('"', at + 1);
            const size_t end = close == std::string_view::npos ? text.size() : close;
            tokens.push_back(text.substr(at + 1, end - at - 1));
            at = end + 1;
        } else {
            size_t end = at;
            while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '\r')
                ++end;
            tokens.push_back(text.substr(at, end - at));
            at = end;
        }
    }
    if (tokens.empty()) return out;
    out.keyword = upper(tokens[0]);
    for (size_t i = 1; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        if (token.size() >= 2 && token[0] == '\\') {
            const char flag = char(ascii_upper(token[1]));
            if ((flag == 'F' || flag == 'S' || flag == '*' || flag == '@' || flag == '#') && i + 1 < tokens.size()) {
                if (flag == 'F') out.font = tokens[i + 1];
                ++i;
            }
            if (flag == 'U') out.unicode = true;
            if (flag == 'J') out.jis = true;
        } else if (!out.has_argument) {
            out.argument = token;
            out.has_argument = true;
        }
    }
    return out;
}

// SYMBOL's character number: decimal, or hexadecimal after 0x.
std::optional<uint32_t> symbol_number(std::string_view text) {
    uint32_t base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (const char c : text) {
        if (!is_hex_digit(uint8_t(c)) || (base == 10 && !(c >= '0' && c <= '9'))) return std::nullopt;
        value = value * base + hex_value(uint8_t(c));
    }
    return value;
}

// A list level's number as its format (\levelnfcN) writes it.
std::string list_number(int64_t n, int32_t format) {
    auto letters = [](int64_t v, char a) {
        std::string out;
        // A, B... Z, AA, BB... as word processors letter lists.
        const int64_t repeat = (v - 1) / 26 + 1;
        for (int64_t i = 0; i < std::min<int64_t>(repeat, 64); ++i) out += char(a + (v - 1) % 26);
        return out;
    };
    auto roman = [](int64_t v, bool capital) {
        static constexpr std::pair<int, std::string_view> kNumerals[] = {
            {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
            {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},   {4, "iv"},  {1, "i"},
        };
        std::string out;
        for (const auto& [value, numeral] : kNumerals)
            for (; v >= value && out.size() < 64; v -= value) out += numeral;
        if (capital)
            for (char& c : out) c = ascii_upper(c);
        return out;
    };
    if (format == 23 || format == 255) return "";  // a bullet, or no number
    if (n >= 1 && n < 4000 && (format == 1 || format == 2)) return roman(n, format == 1);
    if (n >= 1 && (format == 3 || format == 4)) return letters(n, format == 3 ? 'A' : 'a');
    std::string out = std::to_string(n);
    if (format == 22 && n >= 0 && n < 10) out = "0" + out;
    return out;
}

// The document information one reading gathers, which fields show.
struct Information {
    PropertyValues values;
    bool late = false;  // a field showed a property before the information was read
};

class Reader {
public:
    Reader(ByteView data, uint64_t limit, const Way& way, const PropertyValues* seeded)
        : d_(data), limit_(limit), way_(way), seeded_(seeded) {
        // Outside every group (before the document's group, and after it ends, where some readers
        // read on) nothing begins a destination: only a group can own one.
        st_.fresh = false;
    }

    // Whether the document met anything the ways read apart, so that one way reads it all.
    bool differs() const { return differs_; }
    const Information& information() const { return information_; }

    Result<RtfText> read() {
        for (uint64_t step = 1; p_ < d_.size(); ++step) {
            // Each step adds a few bytes at most, but \bin data and labels: the bound is checked
            // often enough.
            if (step % 1024 == 0 && size() > limit_) {
                out_.cut = true;
                return finish();
            }
            const uint8_t c = d_[p_++];
            if (c == '{') {
                if (skip_) skip_ = 0;  // skippable data end at a brace
                flush_lead();
                if (stack_.size() >= kMaxAuditRtfDepth)
                    return PdfError::security_limit("its groups nest more than " + std::to_string(kMaxAuditRtfDepth) +
                                                    " deep");
                stack_.push_back(st_);
                st_.upr_child = st_.upr;
                st_.upr = false;
                st_.fresh = true;
                st_.starred = false;
                st_.owner = false;
                st_.field_owner = false;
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
            if (out_.cut) return finish();
        }
        flush_lead();
        while (!stack_.empty()) end_group();
        if (error_) return std::move(*error_);
        out_.cut = out_.cut || size() > limit_;
        return finish();
    }

private:
    RtfText finish() {
        out_.readings.push_back(std::move(reading_));
        return std::move(out_);
    }

    uint64_t size() const {
        return reading_.shown.size() + reading_.hidden.size() + reading_.fallback.size() +
               reading_.destinations.size() + data_bytes_;
    }

    enum class Kind : uint8_t { Body, Destination, Hex };
    enum class Capture : uint8_t { None, Instruction, LevelText, Property };
    struct State {
        int32_t font = kNoFont;
        uint32_t document_page = 1252;  // as a reading that holds it to its group sees it
        uint32_t run_page = 0;          // set by \fcharset or \cpg in the body; 0 where none is
        uint16_t uc = 1;
        Kind kind = Kind::Body;
        Capture capture = Capture::None;  // where the text of a destination goes besides
        int32_t capture_index = -1;
        int32_t list = -1, level = -1;     // in the list table: the list and the level being read
        int32_t list_override = -1;        // in the list override table: the override being read
        int32_t ls = -1, ilvl = 0;         // the paragraph's list (\lsN, \ilvlN)
        int32_t field = -1;                // the innermost field the group is in
        bool hidden = false;
        bool font_table = false, list_table = false, override_table = false, info = false;
        bool fresh = true;    // nothing read in the group yet but \*
        bool starred = false;  // the group began with \*
        bool owner = false;   // the group began its destination
        bool field_owner = false;  // the group is its field's
        bool upr = false;        // the group began with \upr
        bool upr_child = false;  // the group is one of an \upr's alternatives
    };
    struct Font {
        int32_t charset = -1;
        uint32_t cpg = 0;
    };
    struct Level {
        std::string text;  // as \leveltext gives it, its length first; bytes below 9 the levels' numbers
        int32_t format = 0, start = 1, follow = 0;
    };
    struct List {
        int64_t id = -1;
        std::vector<Level> levels;
    };
    struct Override {
        int64_t list = -1, ls = -1;
    };
    struct Field {
        std::string instruction;
        bool result = false;  // its result shows text
        bool own = false;     // its own text is shown
    };

    // The code page text of the current state reads in.
    const CodePage& page() {
        uint32_t number = way_.scoped_code_page ? st_.document_page : document_page_;
        if (way_.run_charset && st_.run_page) {
            if (st_.run_page != kDocumentPage) number = st_.run_page;
        } else {
            int32_t font = st_.font;
            if (st_.font_table) font = entry_;
            else if (font == kNoFont) font = default_font_;
            if (const auto it = fonts_.find(font); it != fonts_.end()) {
                if (it->second.cpg) {
                    number = it->second.cpg;
                } else if (it->second.charset == 0) {
                    // The ANSI character set: 1252 to Word, the document's code page to Writer.
                    if (number != 1252) differs_ = true;
                    if (!way_.charset0_document) number = 1252;
                } else {
                    for (const auto& [charset, page] : kCharsets)
                        if (charset == it->second.charset) number = page;
                }
            }
        }
        if (number != cached_.number || !cached_valid_) {
            cached_ = code_page(number);
            cached_valid_ = true;
        }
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
            reading_.destinations += text;
            if (st_.capture != Capture::None) capture(text);
            return;
        case Kind::Body:
            if (st_.field >= 0 && !own_text_) fields_[size_t(st_.field)].result = true;
            if (paragraph_start_) {
                paragraph_start_ = false;
                if (st_.ls >= 0) label();
            }
            if (st_.hidden) {
                if (!hidden_) {
                    hidden_ = true;
                    reading_.hidden = reading_.shown;
                }
                reading_.hidden += text;
                return;
            }
            reading_.shown += text;
            if (hidden_) reading_.hidden += text;
            if (unicode_ && !unicode) reading_.fallback += text;
            return;
        }
    }

    void emit_char(char32_t c, bool unicode = false) {
        std::string text;
        append_utf8(text, c);
        emit(text, unicode);
    }

    // Whether text that a few bytes of the document repeat (a list's label, a document property)
    // fits the bound, in each body reading; where it does not the reading stops.
    bool fits(std::string_view text) {
        if (size() + 3 * text.size() <= limit_) return true;
        out_.cut = true;
        return false;
    }

    // Text that is shown whatever the run around it: a list's label.
    void emit_shown(std::string_view text) {
        if (!fits(text)) return;
        reading_.shown += text;
        if (hidden_) reading_.hidden += text;
        if (unicode_) reading_.fallback += text;
    }

    // The text of a destination that also goes elsewhere.
    void capture(std::string_view text) {
        const size_t index = size_t(st_.capture_index);
        switch (st_.capture) {
        case Capture::Instruction:
            fields_[index].instruction += text;
            return;
        case Capture::LevelText:
            level_text_length_ = false;
            if (st_.level >= 0) lists_[size_t(st_.list)].levels[size_t(st_.level)].text += text;
            return;
        case Capture::Property:
            information_.values[index] += text;
            return;
        case Capture::None:
            return;
        }
    }

    // A break between paragraphs (lines, cells): one line feed in the text it goes to.
    void emit_break(bool paragraph) {
        auto line = [](std::string& text) {
            if (!text.empty() && text.back() != '\n') text += '\n';
        };
        if (skip_) return;
        if (st_.kind == Kind::Destination) return line(reading_.destinations);
        if (st_.kind != Kind::Body) return;
        if (paragraph) paragraph_start_ = true;
        if (hidden_) line(reading_.hidden);
        if (st_.hidden) return;
        line(reading_.shown);
        if (unicode_) line(reading_.fallback);
    }

    // The label of a list's paragraph, before its text: its level's \leveltext, the levels'
    // numbers in place of their bytes, then what its \levelfollow puts after it (a tab, a space
    // or nothing).
    void label() {
        differs_ = true;  // readers that do not number lists show none
        if (!way_.level_labels) return;
        const auto id = list_of_ls_.find(st_.ls);
        const auto index = id == list_of_ls_.end() ? list_of_id_.end() : list_of_id_.find(id->second);
        if (index == list_of_id_.end()) return;
        const List* list = &lists_[index->second];
        if (list->levels.empty()) return;
        const size_t level = size_t(std::clamp<int32_t>(st_.ilvl, 0, int32_t(list->levels.size()) - 1));
        std::array<int64_t, 9>& counts = counts_[st_.ls];
        if (level < counts.size()) {
            ++counts[level];
            for (size_t deeper = level + 1; deeper < counts.size(); ++deeper) counts[deeper] = 0;
        }
        std::string_view text = list->levels[level].text;
        if (text.ends_with(';')) text.remove_suffix(1);
        std::string shown;
        for (const char c : text) {
            const auto byte = uint8_t(c);
            if (byte >= 9) {
                shown += c;
            } else if (byte < list->levels.size()) {
                const Level& numbered = list->levels[byte];
                shown += list_number(numbered.start - 1 + std::max<int64_t>(counts[byte], 1), numbered.format);
            }
        }
        const int32_t follow = list->levels[level].follow;
        shown += way_.follow[size_t(follow == 1 || follow == 2 ? follow : 0)];
        emit_shown(shown);
    }

    // A character of the fallback of a Unicode escape, skipped: a reader without Unicode shows it.
    void fallback(std::string_view text) {
        if (st_.kind == Kind::Body && !st_.hidden) reading_.fallback += text;
    }

    // A byte of text: ASCII, or a byte of the code page (from a hex escape, `escaped`, or not).
    void character(uint8_t c, bool escaped) {
        if (st_.fresh) first_word({});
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
            } else if (!reading_.destinations.empty() && reading_.destinations.back() != '\n') {
                reading_.destinations += '\n';
            }
        }
        if (st_.info && !stack_.back().info) information_read_ = true;
        const int32_t field = st_.field_owner ? st_.field : -1;
        // A code page the group set ends with it, for the readings that hold it to its group: the
        // document's group too, where text follows it.
        if (stack_.back().document_page != st_.document_page &&
            (stack_.size() > 1 || std::any_of(d_.begin() + p_, d_.end(), [](uint8_t c) { return c > ' '; })))
            differs_ = true;
        st_ = stack_.back();
        stack_.pop_back();
        if (field >= 0) end_field(size_t(field));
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
        if (!reading_.destinations.empty() && reading_.destinations.back() != '\n') reading_.destinations += '\n';
    }

    // The first word of a group (empty for text or a control symbol) decides what the group is.
    void first_word(std::string_view word) {
        st_.fresh = false;
        if (st_.upr_child) {
            // An alternative of \upr: \ud's, for readers of Unicode, or the other.
            const bool unicode = word == "ud";
            differs_ = true;
            if (!(unicode ? way_.upr_unicode : way_.upr_ansi)) return begin_destination("upr");
            if (unicode) return;
        }
        if (word == "upr") {
            st_.upr = true;
            differs_ = true;
            return;
        }
        if (word == "listtext" || word == "pntext") {
            differs_ = true;
            if (way_.list_text) return;
        }
        if (word == "fldrslt" && st_.field >= 0 && result_replaced(fields_[size_t(st_.field)])) {
            return begin_destination(word);
        }
        if (word.empty() || !(st_.starred || listed(kDestinations, word))) return;
        begin_destination(word);
        // What some destinations hold goes elsewhere as well.
        if (word == "listtable") st_.list_table = true;
        if (word == "listoverridetable") st_.override_table = true;
        if (word == "info") st_.info = true;
        if (word == "list" && st_.list_table) {
            // A list (perhaps one inside another's level, as no writer nests them) of no level yet.
            st_.list = int32_t(lists_.size());
            st_.level = -1;
            lists_.emplace_back();
        }
        if (word == "listlevel" && st_.list >= 0) {
            st_.level = int32_t(lists_[size_t(st_.list)].levels.size());
            lists_[size_t(st_.list)].levels.emplace_back();
        }
        if (word == "leveltext" && st_.level >= 0) {
            st_.capture = Capture::LevelText;
            level_text_length_ = true;
        }
        if (word == "listoverride" && st_.override_table) {
            st_.list_override = int32_t(overrides_.size());
            overrides_.emplace_back();
        }
        if (word == "fldinst" && st_.field >= 0) {
            st_.capture = Capture::Instruction;
            st_.capture_index = st_.field;
        }
        if (const auto property = st_.info ? property_index(word) : std::nullopt) {
            information_.values[*property].clear();
            st_.capture = Capture::Property;
            st_.capture_index = int32_t(*property);
        }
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
        if (skip_ && in_fallback()) return;
        if (st_.fresh) first_word(word);
        keyword(word, param);
    }

    // Whether a control word or symbol met while a fallback is skipped is one of its characters
    // (and so skipped).
    bool in_fallback() {
        differs_ = true;
        if (way_.fallback == Fallback::Uncounted) return false;
        --skip_;
        return true;
    }

    void keyword(std::string_view word, std::optional<int64_t> param) {
        const int64_t n = param.value_or(0);
        auto as_int32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX)); };
        if (word == "u") return unicode(n);
        if (word == "uc") {
            st_.uc = uint16_t(std::clamp<int64_t>(n, 0, 0xFFFF));
            return;
        }
        if (listed(kBreaks, word))
            return emit_break(word == "par" || word == "sect" || word == "cell" || word == "nestcell");
        if (const Symbol* s = find_sorted(kSymbols, word, [](const Symbol& e) { return e.word; })) return emit(s->text);
        if (word == "f") {
            if (st_.font_table) {
                entry_ = as_int32(n);
                if (fonts_.try_emplace(entry_).second && fonts_.size() > kMaxAuditRtfFonts)
                    error_ = PdfError::security_limit("its font table names more than " +
                                                      std::to_string(kMaxAuditRtfFonts) + " fonts");
            } else {
                st_.font = as_int32(n);
                st_.run_page = 0;
            }
            return;
        }
        if (word == "fcharset" || word == "cpg") {
            uint32_t page = word == "cpg" ? uint32_t(std::clamp<int64_t>(n, 0, UINT32_MAX)) : 0;
            if (st_.font_table && entry_ != kNoFont) {
                Font& font = fonts_[entry_];
                if (word == "fcharset") font.charset = as_int32(n);
                else font.cpg = page;
            } else if (!st_.font_table) {
                // In the body: the code page of what follows, to Writer.
                for (const auto& [charset, number] : kCharsets)
                    if (word == "fcharset" && charset == n) page = number;
                if (word == "fcharset" && n == 0) page = kDocumentPage;  // the ANSI set: the document's code page
                st_.run_page = page;
                differs_ = true;
            }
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
            st_.document_page = document;
            return;
        }
        if (word == "v") {
            st_.hidden = !param || n != 0;
            return;
        }
        if (word == "plain") {
            st_.hidden = false;
            st_.run_page = 0;
            if (!st_.font_table) st_.font = kNoFont;
            return;
        }
        if (word == "pard") {
            st_.ls = -1;
            st_.ilvl = 0;
            return;
        }
        if (word == "ls") {
            if (st_.list_override >= 0) override_names(overrides_[size_t(st_.list_override)], {}, n);
            else if (st_.kind == Kind::Body) st_.ls = as_int32(n);
            return;
        }
        if (word == "ilvl") {
            st_.ilvl = as_int32(std::clamp<int64_t>(n, 0, 8));
            return;
        }
        if (word == "listid") {
            if (st_.list_override >= 0) {
                override_names(overrides_[size_t(st_.list_override)], n, {});
            } else if (st_.list >= 0 && st_.level < 0) {
                lists_[size_t(st_.list)].id = n;
                list_of_id_[n] = size_t(st_.list);
            }
            return;
        }
        if (st_.level >= 0) {
            Level& level = lists_[size_t(st_.list)].levels[size_t(st_.level)];
            if (word == "levelnfc" || word == "levelnfcn") level.format = as_int32(n);
            if (word == "levelstartat") level.start = as_int32(std::clamp<int64_t>(n, -1000000, 1000000));
            if (word == "levelfollow") level.follow = as_int32(n);
        }
        if (word == "field") {
            st_.field = int32_t(fields_.size());
            st_.field_owner = true;
            fields_.emplace_back();
            return;
        }
        if (word == "fldrslt" && st_.field >= 0 && st_.kind == Kind::Body) {
            // SYMBOL's character before its result, to the readings that show both.
            Field& field = fields_[size_t(st_.field)];
            const Instruction instruction = parse_instruction(field.instruction);
            if (instruction.keyword == "SYMBOL" && way_.symbols != Symbols::SymbolFont) show_own(field, instruction);
        }
    }

    // An override's list or number given: the list a paragraph of that number shows.
    void override_names(Override& o, std::optional<int64_t> list, std::optional<int64_t> ls) {
        if (list) o.list = *list;
        if (ls) o.ls = *ls;
        if (o.list >= 0 && o.ls >= 0) list_of_ls_[o.ls] = o.list;
    }

    // Whether the way shows a document property in place of the field's result.
    bool result_replaced(const Field& field) {
        if (way_.properties != Properties::Replace) return false;
        const Instruction instruction = parse_instruction(field.instruction);
        return field_property(instruction.keyword, instruction.argument).has_value();
    }

    // The text a field shows of its own (SYMBOL's character, a document property) where the way
    // shows it; once.
    void show_own(Field& field, const Instruction& instruction) {
        if (field.own) return;
        std::string text;
        if (instruction.keyword == "SYMBOL") {
            differs_ = true;
            const std::optional<uint32_t> n = symbol_number(instruction.argument);
            if (!n) return;
            std::string font = upper(instruction.font);
            const bool symbol_font = way_.symbols == Symbols::AlwaysSymbol ||
                                     (way_.symbols == Symbols::SymbolFont && font == "SYMBOL");
            if (symbol_font && *n < 256 && !standard_encodings::kSymbol[*n].empty()) {
                text = standard_encodings::kSymbol[*n];
            } else if (instruction.jis && *n > 0xFF && *n <= 0xFFFF) {
                const CodePage cp = code_page(932);
                const uint8_t lead = uint8_t(*n >> 8), trail = uint8_t(*n);
                if (cp.leads && lead >= 0x80 && cp.leads[lead - 0x80] && trail >= code_pages::kFirstTrail && trail < 0xFF)
                    append_utf8(text, cp.pairs[size_t(cp.leads[lead - 0x80] - 1) * code_pages::kTrails +
                                                (trail - code_pages::kFirstTrail)]);
            } else if (instruction.unicode || *n > 0xFF) {
                if (*n <= 0x10FFFF && !(*n >= 0xD800 && *n <= 0xDFFF)) append_utf8(text, char32_t(*n));
            } else if (*n < 0x80) {
                text = char(*n);
            } else if (const CodePage& cp = page(); cp.high && !cp.leads) {
                append_utf8(text, cp.high[*n - 0x80]);
            }
        } else if (const auto property = field_property(instruction.keyword, instruction.argument)) {
            differs_ = true;
            if (way_.properties == Properties::None) return;
            if (way_.properties == Properties::Empty && instruction.keyword != "DOCPROPERTY" && instruction.has_argument) {
                text = instruction.argument;
            } else if (seeded_) {
                text = (*seeded_)[*property];
            } else {
                if (!information_read_) information_.late = true;
                text = information_.values[*property];
            }
        } else {
            return;
        }
        field.own = true;
        if (!fits(text)) return;
        own_text_ = true;
        emit(text);
        own_text_ = false;
    }

    // The end of a field's group: its own text, where the way shows it and nothing showed it yet.
    void end_field(size_t index) {
        Field& field = fields_[index];
        if (field.own) return;
        const Instruction instruction = parse_instruction(field.instruction);
        if (way_.properties == Properties::Replace && instruction.keyword != "SYMBOL") return show_own(field, instruction);
        if (instruction.keyword == "SYMBOL" && way_.symbols != Symbols::SymbolFont) return show_own(field, instruction);
        if (!field.result) show_own(field, instruction);
    }

    // A Unicode escape: a UTF-16 code unit (signed), then the fallback characters to skip.
    void unicode(int64_t n) {
        // From the first escape on, the body is read by a reader without Unicode too.
        if (!unicode_ && st_.kind == Kind::Body) {
            unicode_ = true;
            reading_.fallback = reading_.shown;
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
        if (st_.uc != 1) differs_ = true;
        skip_ = way_.fallback == Fallback::One ? 1 : st_.uc;
    }

    void symbol(uint8_t c) {
        if (c == '\'') {
            uint8_t value = 0;
            size_t digits = 0;
            for (; digits < 2 && p_ < d_.size() && is_hex_digit(d_[p_]); ++digits, ++p_)
                value = uint8_t(value << 4 | hex_value(d_[p_]));
            if (digits == 0) return;
            // The length of a list level's text, its first byte, is no text of it.
            if (level_text_length_ && st_.capture == Capture::LevelText) {
                level_text_length_ = false;
                return;
            }
            return character(value, true);
        }
        flush_lead();
        if (skip_ && in_fallback()) return;
        if (c == '*') {
            if (st_.fresh) st_.starred = true;
            return;
        }
        if (st_.fresh) first_word({});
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
            return emit_break(true);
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
        if (st_.fresh) first_word({});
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
    const Way& way_;
    const PropertyValues* seeded_;  // the properties the whole document gives, where known
    uint64_t data_bytes_ = 0;  // decoded so far
    size_t p_ = 0;
    State st_;
    std::vector<State> stack_;
    std::unordered_map<int32_t, Font> fonts_;
    int32_t entry_ = kNoFont;  // the font table's entry being read
    int32_t default_font_ = kNoFont;
    uint32_t document_page_ = 1252;  // as a reading that keeps it past its group sees it
    CodePage cached_;
    bool cached_valid_ = false;
    std::optional<uint8_t> lead_;
    std::optional<char32_t> high_surrogate_;
    uint32_t skip_ = 0;  // fallback characters of a Unicode escape still to skip
    bool hidden_ = false, unicode_ = false;
    bool differs_ = false;
    bool paragraph_start_ = true;  // no text read in the paragraph yet
    bool own_text_ = false;        // a field's own text being shown (no result of it)
    bool level_text_length_ = false;  // the next hex escape is a list level's text's length
    bool information_read_ = false;   // the \info group has ended
    std::vector<List> lists_;
    std::vector<Override> overrides_;
    std::unordered_map<int64_t, size_t> list_of_id_;   // lists by their \listid
    std::unordered_map<int64_t, int64_t> list_of_ls_;  // the \listid of each \lsN
    std::unordered_map<int32_t, std::array<int64_t, 9>> counts_;  // paragraphs of each list, by level
    std::vector<Field> fields_;
    Information information_;
    std::vector<Buffer> buffers_;  // of the hex destinations open, innermost last
    std::optional<PdfError> error_;
    RtfReading reading_;
    RtfText out_;
};

// Data alike in two readings are read once.
bool same_data(const RtfData& a, const RtfData& b) { return a.keyword == b.keyword && a.bytes == b.bytes; }

}  // namespace

bool is_rtf(ByteView data) {
    size_t at = as_chars(data).starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < data.size() && at < 1024 && (data[at] == ' ' || data[at] == '\t' || data[at] == '\r' || data[at] == '\n'))
        ++at;
    return as_chars(data.subspan(at)).starts_with("{\\rtf");
}

Result<RtfText> read_rtf(ByteView data, uint64_t limit) {
    // The first way; again, with the document's properties, where a field showed one before the
    // document information was read.
    Reader first(data, limit, kWays[0], nullptr);
    auto read = first.read();
    if (!read.ok()) return std::move(read).error();
    const PropertyValues properties = first.information().values;
    bool differs = first.differs();
    if (first.information().late) {
        Reader again(data, limit, kWays[0], &properties);
        read = again.read();
        if (!read.ok()) return std::move(read).error();
        differs = again.differs();
    }
    RtfText text = std::move(*read);
    if (text.cut || !differs) return text;

    auto size_of = [](const RtfText& t) {
        uint64_t bytes = 0;
        for (const RtfReading& r : t.readings)
            bytes += r.shown.size() + r.hidden.size() + r.fallback.size() + r.destinations.size();
        for (const RtfData& item : t.data) bytes += item.bytes.size();
        return bytes;
    };
    auto hash = [](const RtfData& item) {
        return std::hash<std::string_view>{}(as_chars(item.bytes)) ^ std::hash<std::string_view>{}(item.keyword);
    };
    std::unordered_multimap<size_t, size_t> known;  // the data kept, by their hash
    for (size_t i = 0; i < text.data.size(); ++i) known.emplace(hash(text.data[i]), i);
    uint64_t used = size_of(text);
    for (size_t way = 1; way < std::size(kWays); ++way) {
        if (used > limit) {
            text.cut = true;
            return text;
        }
        Reader reader(data, limit - used, kWays[way], &properties);
        auto more = reader.read();
        if (!more.ok()) return std::move(more).error();
        used += size_of(*more);
        RtfReading& reading = more->readings.front();
        if (reading.destinations == text.readings.front().destinations) reading.destinations.clear();
        text.readings.push_back(std::move(reading));
        for (RtfData& item : more->data) {
            const size_t h = hash(item);
            const auto [begin, end] = known.equal_range(h);
            if (std::any_of(begin, end, [&](const auto& k) { return same_data(text.data[k.second], item); })) continue;
            if (text.data.size() > kMaxAuditArchiveMembers) break;
            known.emplace(h, text.data.size());
            text.data.push_back(std::move(item));
        }
        if (more->cut) {
            text.cut = true;
            return text;
        }
    }
    return text;
}

}  // namespace ostrivel::redact_detail
