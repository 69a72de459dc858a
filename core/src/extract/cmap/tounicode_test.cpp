/*
 * Exercises the CMap reader in both of its modes and the code splitting that decodes shown strings
 * through a ToUnicode map. The helpers parse a CMap text and decode bytes with the resulting map,
 * and wrap sets sections inside the boilerplate that producers write, which the reader passes over
 * one token at a time. Table-driven cases cover decoding, unreadable tokens, cid sections, range
 * forms, destination text, and the budget and caps that bound what a large map costs.
 */
#include <gtest/gtest.h>

#include "extract/cmap/font_internal.hpp"
#include "ostrivel/extract.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using Pairs = std::vector<std::pair<std::string, uint32_t>>;

ToUnicodeMap parse(const std::string& cmap) { return parse_tounicode_cmap(as_bytes(cmap)); }

Pairs decode(const ToUnicodeMap& map, const std::string& bytes) { return decode_with_cmap(map, as_bytes(bytes)); }

// A CMap body as producers write it around the sections.
std::string wrap(const std::string& sections) {
    // None of these tokens is a section keyword, and no name here is followed by usecmap, so the
    // map holds only what the sections describe.
    return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
           "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n" +
           sections + "\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

// With codespace <8140>-<9FFC>, the bytes 81 40 form 0x8140, which is inside the range, so two
// bytes are taken. The bytes 81 30 form 0x8130, which is below it, so one byte (0x81) is taken.
// With <0000>-<FFFF>, the trailing 42 has too few bytes left for the range and is read alone.
TEST(ToUnicode, DecodesThroughSections) {
    struct Case {
        const char* name;
        // Only the first four source bytes count, giving code 0x01020304 of length 4. A bfrange
        // string destination counts up once per code, so 00FF carries to 0100 (U+0100).
        std::string cmap;
        // In 41 42 41, the two-byte code 0x4142 is found first, and then the one byte left can
        // only match 0x41.
        std::string bytes;
        // An unmapped code is written as the code point equal to it: 0xFF gives U+00FF, and the
        // surrogate 0xD800 gives U+FFFD.
        Pairs expected;
    } cases[] = {
        {"bfchar with codespace",
         wrap("1 begincodespacerange <00> <FF> endcodespacerange\n"
              "2 beginbfchar <01> <0041> <02> <00E9> endbfchar"),
         "\x01\x02\x03", {{"A", 1}, {"\xC3\xA9", 2}, {"\x03", 3}}},
        {"bfrange with a string destination",
         wrap("1 beginbfrange <0000> <0002> <0041> endbfrange"), std::string("\x00\x01", 2), {{"B", 1}}},
        {"destination carries into the byte before",
         wrap("1 beginbfrange <0000> <0001> <00FF> endbfrange"), std::string("\x00\x01", 2), {{"\xC4\x80", 1}}},
        {"counts are ignored", wrap("5 beginbfchar <41> <0058> endbfchar"), "A", {{"X", 0x41}}},
        {"source longer than four bytes",
         wrap("1 beginbfchar <0102030405> <0041> endbfchar"), "\x01\x02\x03\x04", {{"A", 0x01020304}}},
        {"no map at all", "", "\x41\xFF", {{"A", 0x41}, {"\xC3\xBF", 0xFF}}},
        {"two-byte codespace does not fit the last byte",
         wrap("1 begincodespacerange <0000> <FFFF> endcodespacerange"), std::string("\x00\x41\x42", 3),
         {{"A", 0x41}, {"B", 0x42}}},
        {"codespace compares whole values",
         wrap("1 begincodespacerange <8140> <9FFC> endcodespacerange"), "\x81\x40\x81\x30",
         {{"\xE8\x85\x80", 0x8140}, {"\xC2\x81", 0x81}, {"0", 0x30}}},
        {"first codespace range that fits wins",
         wrap("2 begincodespacerange <00> <7F> <0000> <FFFF> endcodespacerange"), "\x41\x42",
         {{"A", 0x41}, {"B", 0x42}}},
        {"longest mapped code wins",
         wrap("2 beginbfchar <41> <0061> <4142> <0078> endbfchar"), "\x41\x42\x41", {{"x", 0x4142}, {"a", 0x41}}},
        {"unmapped surrogate code", wrap("1 begincodespacerange <0000> <FFFF> endcodespacerange"),
         std::string("\xD8\x00", 2),
         {{"\xEF\xBF\xBD", 0xD800}}},
        {"empty input", wrap("1 beginbfchar <01> <0041> endbfchar"), "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(parse(c.cmap), c.bytes), c.expected) << c.name;
}

// A token the lexer cannot read costs its own entry at most: the rest of the map is read.
TEST(ToUnicode, BadTokensAreSkipped) {
    // A bad slot fills its place in an entry, so <00G2> <0041> is dropped as a pair and <03>
    // <0069> stays paired. Inside an array, <zz> still uses code 2. An unclosed ( or < has no end
    // to skip to, so the walk stops there.
    struct Case {
        const char* name;
        std::string sections;
        std::map<CmapCode, std::string> expected;
    } cases[] = {
        {"stray '>' before a section", "> 2 beginbfchar <01> <0048> <02> <0069> endbfchar",
         {{{1, 1}, "H"}, {{1, 2}, "i"}}},
        {"bad hex digit in a source", "3 beginbfchar <01> <0048> <00G2> <0041> <03> <0069> endbfchar",
         {{{1, 1}, "H"}, {{1, 3}, "i"}}},
        {"bad hex digit in a destination", "2 beginbfchar <01> <00Z8> <02> <0069> endbfchar", {{{1, 2}, "i"}}},
        {"bad token between sections",
         "1 beginbfchar <01> <0041> endbfchar <zz>\n1 beginbfchar <02> <0042> endbfchar",
         {{{1, 1}, "A"}, {{1, 2}, "B"}}},
        {"bad range bound", "2 beginbfrange <0x> <05> <0041> <10> <11> <0061> endbfrange",
         {{{1, 0x10}, "a"}, {{1, 0x11}, "b"}}},
        {"bad string inside an array takes its code", "1 beginbfrange <01> <03> [<0041> <zz> <0043>] endbfrange",
         {{{1, 1}, "A"}, {{1, 3}, "C"}}},
        {"bad escape in a name", "/Bad#zzName 1 beginbfchar <01> <0041> endbfchar", {{{1, 1}, "A"}}},
        {"an unterminated string ends the map",
         "1 beginbfchar <01> <0041> endbfchar (open 1 beginbfchar <02> <0042> endbfchar",
         {{{1, 1}, "A"}}},
        {"a hex string never closed ends the map", "1 beginbfchar <01> <0041> <02> <00", {{{1, 1}, "A"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(wrap(c.sections)).mappings, c.expected) << c.name;
    // <0G> is a bad slot, so its whole entry, including <FF>, is dropped.
    EXPECT_EQ(parse(wrap("2 begincodespacerange <0G> <FF> <0000> <FFFF> endcodespacerange")).codespace,
              (std::vector<CodespaceRange>{{2, 0, 0xFFFF}}));

    // Bad tokens by the thousand, with or without a '>' ahead, are skipped in one pass.
    std::string many;
    // No '>' follows anywhere in the stream, so the search for the first string's end fails and
    // the walk stops before any entry.
    for (int i = 0; i < 200000; ++i) many += "<x ";
    EXPECT_TRUE(parse(wrap("1 beginbfchar " + many + " endbfchar")).mappings.empty());
    std::string strays(400000, '>');
    EXPECT_EQ(parse(wrap(strays + " 1 beginbfchar <01> <0041> endbfchar")).mappings.size(), 1u);
}

// An encoding CMap's cid sections, read with the same tolerance; its bf sections are no part of it.
TEST(EncodingCmap, CidSections) {
    // Here <0G> 7 is dropped whole, <90> <80> maps nothing because high is below low, -1 and
    // 4294967296 fall outside 0 to 2^32 - 1, <44> /x is dropped one token at a time, and the
    // bfchar section is not read in this mode.
    const EncodingCmap cmap = parse_encoding_cmap(as_bytes(wrap(
        "2 begincodespacerange <00> <7F> <8140> <FFFF> endcodespacerange\n"
        "3 begincidchar <41> 34 <0G> 7 <42> 35 endcidchar\n"
        "1 beginbfchar <43> <0043> endbfchar\n"
        "5 begincidrange <8140> <817E> 633 <20> <7E> 1 <90> <80> 5 <8200> <8210> -1 <zz> <8300> 9 endcidrange\n"
        "1 begincidchar <44> /x <45> 4294967296 <46> 4294967295 endcidchar")));
    EXPECT_EQ(cmap.codespace, (std::vector<CodespaceRange>{{1, 0, 0x7F}, {2, 0x8140, 0xFFFF}}));
    EXPECT_EQ(cmap.cids, (std::vector<CidRange>{{1, 0x41, 0x41, 34},
                                                 {1, 0x42, 0x42, 35},
                                                 {2, 0x8140, 0x817E, 633},
                                                 {1, 0x20, 0x7E, 1},
                                                 {1, 0x46, 0x46, 4294967295u}}));
    EXPECT_TRUE(parse_tounicode_cmap(as_bytes(wrap("1 begincidchar <41> <0041> endcidchar"))).mappings.empty());
}

TEST(ToUnicode, RangeForms) {
    // 0x0000 to 0xFFFF spans exactly 65535, the most one range may span, so all 65536 codes are
    // mapped.
    auto full = parse(wrap("1 beginbfrange <0000> <FFFF> <0000> endbfrange"));
    EXPECT_EQ(full.mappings.size(), 65536u);
    // The per-range cap holds for longer codes too.
    auto wide = parse(wrap("1 beginbfrange <000000> <01FFFF> <0041> endbfrange"));
    // 0x01FFFF - 0x000000 exceeds 65535, so the range is cut to 0x000000 through 0x00FFFF, all
    // three-byte codes.
    EXPECT_EQ(wide.mappings.size(), 65536u);
    EXPECT_EQ(wide.mappings.begin()->first, (CmapCode{3, 0}));
    EXPECT_EQ(wide.mappings.rbegin()->first, (CmapCode{3, 0xFFFF}));

    // High below low: a string destination maps the low code alone, an array nothing.
    auto reversed = parse(wrap("2 beginbfrange <0005> <0001> <0041> <0015> <0011> [<0042>] endbfrange"));
    // The string range has a count of 0, but its loop still runs once for k = 0. For the array,
    // code 0x15 is already above 0x11, so nothing is mapped.
    ASSERT_EQ(reversed.mappings.size(), 1u);
    EXPECT_EQ(reversed.mappings.at(CmapCode{2, 5}), "A");

    // Array destinations: extra strings are dropped, names take no code.
    auto array = parse(wrap("1 beginbfrange <01> <02> [<0041> /x <0042> <0043>] endbfrange"));
    // The name takes no code, so <0042> gets code 2, and <0043> at code 3 falls past the high
    // bound.
    EXPECT_EQ(array.mappings, (std::map<CmapCode, std::string>{{{1, 1}, "A"}, {{1, 2}, "B"}}));

    // A later entry replaces an earlier one for the same code.
    auto replaced = parse(wrap("1 beginbfchar <01> <0041> endbfchar 1 beginbfrange <01> <01> <0042> endbfrange"));
    EXPECT_EQ(replaced.mappings.at(CmapCode{1, 1}), "B");

    // A pair followed by neither string nor array is dropped and scanning goes on.
    auto dropped = parse(wrap("2 beginbfrange <01> <02> /x <03> <03> <0043> endbfrange"));
    // <01>, <02> and /x are dropped one at a time until <03> <03> <0043> forms a complete entry.
    EXPECT_EQ(dropped.mappings, (std::map<CmapCode, std::string>{{{1, 3}, "C"}}));

    EXPECT_EQ(parse(wrap("1 begincodespacerange <00> <80> <8140> <FFFF> endcodespacerange")).codespace,
              (std::vector<CodespaceRange>{{1, 0, 0x80}, {2, 0x8140, 0xFFFF}}));
}

// A one-byte destination is read as one code point (0xE9 gives é). Any other length is read as
// UTF-16BE with its NULs removed, so 00 41 00 gives A.
TEST(ToUnicode, DestinationText) {
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"\x41", "A"},
        {"\xE9", "\xC3\xA9"},
        {std::string("\x00\x41", 2), "A"},
        {std::string("\xD8\x00", 2), "\xEF\xBF\xBD"},
        {std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80"},
        {std::string("\xD8\x3D\x00\x41", 4), "\xEF\xBF\xBD" "A"},
        {std::string("\x00\x41\x00", 3), "A"},
        {std::string("\x00\x66\x00\x69", 4), "fi"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cmap_destination_text(c.bytes), c.text);
}

// A few hundred bytes of ranges asking for millions of entries, or for a long text per code,
// stop at the budget; so does a long list of single entries.
TEST(ToUnicode, EntriesStopAtTheBudget) {
    std::string ranges;
    for (int i = 0; i < 64; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "<%04X0000> <%04XFFFF> <0041>\n", i, i);
        ranges += line;
    }
    // Each entry costs 2 + 16. Entries stop once less than one cost remains, so the count is the
    // budget divided by 18, and the trailing bfchar finds nothing left.
    auto map = parse(wrap("64 beginbfrange\n" + ranges + "endbfrange\n1 beginbfchar <FFFFFFFF> <0042> endbfchar"));
    EXPECT_EQ(map.mappings.size(), kToUnicodeBudget / (2 + 16));
    EXPECT_FALSE(map.mappings.count(CmapCode{4, 0xFFFFFFFF}));

    // 20000 hex digits make 10000 bytes, so each code costs 10016.
    std::string long_text = "<" + std::string(20000, '4') + ">";
    auto wide = parse(wrap("1 beginbfrange <0000> <FFFF> " + long_text + " endbfrange"));
    EXPECT_EQ(wide.mappings.size(), kToUnicodeBudget / (10000 + 16));

    std::string chars;
    for (uint32_t code = 0; code < 300000; ++code) {
        char pair[40];
        std::snprintf(pair, sizeof pair, "<%06X> <0041>\n", code);
        chars += pair;
    }
    auto listed = parse(wrap("beginbfchar\n" + chars + "endbfchar"));
    EXPECT_EQ(listed.mappings.size(), kToUnicodeBudget / (2 + 16));

    // Codespace ranges are tried for every unmapped code: only the first ones are kept.
    std::string spaces;
    // Only the first kMaxCodespaceRanges are kept, starting with <00>-<FF>, so each 'A' decodes as
    // a one-byte code.
    for (int i = 0; i < 100000; ++i) spaces += "<FFFFFF> <FFFFFF>\n";
    auto many = parse(wrap("begincodespacerange\n<00> <FF>\n" + spaces + "endcodespacerange"));
    EXPECT_EQ(many.codespace.size(), kMaxCodespaceRanges);
    EXPECT_EQ(decode_with_cmap(many, as_bytes(std::string(1000, 'A'))).size(), 1000u);
}

}  // namespace
}  // namespace ostrivel
