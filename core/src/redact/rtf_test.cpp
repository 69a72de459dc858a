// RTF documents read as a word processor shows them (the expected texts are LibreOffice Writer's
// plain-text export of the same documents, hidden text aside), and the audit of RTF attachments.
#include <gtest/gtest.h>

#include "ostrivel/redact.hpp"
#include "redact/internal.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

// A document as Word writes one: a Western, a Cyrillic and a Simplified Chinese font (its name in
// GB2312), document information, then the body.
std::string rtf(const std::string& body, const std::string& header = "\\ansi\\ansicpg1252") {
    return "{\\rtf1" + header +
           "\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\froman\\fcharset204 Times New Roman Cyr;}"
           "{\\f2\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}\n{\\info{\\title Notes}{\\author Clerk}}\n\\pard\\f0 " +
           body + "\\par\n}";
}

redact_detail::RtfText read(const std::string& data) {
    auto text = redact_detail::read_rtf(testing::to_bytes(data), kMaxAuditAttachmentBytes);
    EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error().detail);
    return text.ok() ? *text : redact_detail::RtfText{};
}

TEST(Rtf, BodyReadsAsAWordProcessorShowsIt) {
    struct Case {
        std::string body, shown;
        std::string header = "\\ansi\\ansicpg1252";
    } cases[] = {
        {"Notes on Vorn\\'68elm here.", "Notes on Vornhelm here.\n"},
        {"Notes on \\u86?ornhelm here.", "Notes on Vornhelm here.\n"},
        {"Notes on Vorn{\\b helm} here.", "Notes on Vornhelm here.\n"},
        {"Notes on M\\'fcller here.", "Notes on M\xC3\xBCller here.\n"},
        // Cyrillic in a font of the Russian character set, and in a document of the Cyrillic code
        // page (a font of the Western character set reads in 1252 all the same).
        {"\\f1 \\'c2\\'ee\\'f0\\'ed\\'f5\\'e5\\'eb\\'fc\\'ec\\f0  here.",
         "\xD0\x92\xD0\xBE\xD1\x80\xD0\xBD\xD1\x85\xD0\xB5\xD0\xBB\xD1\x8C\xD0\xBC here.\n"},
        {"\\f3 \\'c2\\'ee\\'f0 here.", "\xD0\x92\xD0\xBE\xD1\x80 here.\n", "\\ansi\\ansicpg1251"},
        // Double-byte text in a font of the GB2312 character set; unescaped bytes of the Mac's code
        // page, in a font the table does not name.
        {"\\f2 \\'cb\\'ce\\'cc\\'e5\\f0  here.", "\xE5\xAE\x8B\xE4\xBD\x93 here.\n"},
        {"\\f3 M\x9F" "ller", "M\xC3\xBCller\n", "\\mac"},
        // Control symbols and words as characters, a field's result, the fallback of a \u skipped
        // as \uc says (its count restored after the group), a surrogate pair, hidden text left out.
        {"Vorn\\-helm a\\~b c\\_d \\ldblquote q\\rdblquote\\tab x\\emdash y{\\v hidden}z "
         "{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt Link}}ed{\\uc2\\u8364\\'80\\'80}\\u8364?!",
         "Vornhelm a\xC2\xA0" "b c\xE2\x80\x91" "d \xE2\x80\x9Cq\xE2\x80\x9D\tx\xE2\x80\x94yz Linked\xE2\x82\xAC\xE2\x82\xAC!\n"},
        {"\\u-10179?\\u-8704?", "\xF0\x9F\x98\x80\n"},
        {"one\\line two\\cell three\\par\\par four", "one\ntwo\nthree\nfour\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(rtf(c.body, c.header)).shown, c.shown) << c.body;
}

// What the body leaves out is read elsewhere: hidden text shown, the fallbacks of Unicode
// escapes, the text of destinations each apart, and the data of pictures and objects decoded.
TEST(Rtf, OtherReadingsKeepWhatTheBodyLeavesOut) {
    const redact_detail::RtfText text =
        read(rtf("Vorn{\\v hid}helm \\u86?x {\\*\\bkmkstart mark}{\\field{\\*\\fldinst PAGE}{\\fldrslt 1}} "
                 "{\\pict\\pngblip 4a6f686e\n 20446f65}{\\object{\\*\\objdata 58 59}{\\result shown}}{\\*\\datastore \\bin3 abc}"));
    EXPECT_EQ(text.shown, "Vornhelm Vx 1 shown\n");
    EXPECT_EQ(text.hidden, "Vornhidhelm Vx 1 shown\n");
    EXPECT_EQ(text.fallback, "Vornhelm ?x 1 shown\n");
    EXPECT_EQ(text.destinations, "Arial;Times New Roman Cyr;\xE5\xAE\x8B\xE4\xBD\x93;\nNotes\nClerk\nmark\nPAGE\n");
    ASSERT_EQ(text.data.size(), 3u);
    EXPECT_EQ(text.data[0].keyword, "pict");
    EXPECT_EQ(testing::to_string(text.data[0].bytes), "John Doe");
    EXPECT_EQ(testing::to_string(text.data[1].bytes), "XY");
    EXPECT_EQ(testing::to_string(text.data[2].bytes), "abc");
}

// Text in a code page without a table fails, naming it; ASCII in it reads. Groups nested past
// their bound, and a font table past its own, fail with SecurityLimit.
TEST(Rtf, WhatCannotBeReadFails) {
    for (const std::string& header : {std::string("\\ansi\\ansicpg1361"), std::string("\\ansi\\ansicpg65001")}) {
        auto text = redact_detail::read_rtf(testing::to_bytes(rtf("\\f3 Notes \\'b0\\'a1", header)), 1000);
        ASSERT_FALSE(text.ok());
        EXPECT_NE(text.error().detail.find("code page " + header.substr(13)), std::string::npos) << text.error().detail;
        EXPECT_EQ(read(rtf("Notes", header)).shown, "Notes\n");
    }
    auto deep = redact_detail::read_rtf(testing::to_bytes("{\\rtf1 " + std::string(kMaxAuditRtfDepth + 1, '{') + "x"), 1000);
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().kind, ErrorKind::SecurityLimit);
    EXPECT_EQ(read("{\\rtf1 " + std::string(kMaxAuditRtfDepth - 1, '{') + "x").shown, "x");
    std::string fonts = "{\\rtf1{\\fonttbl";
    for (uint32_t f = 0; f <= kMaxAuditRtfFonts; ++f) fonts += "\\f" + std::to_string(f);
    auto many = redact_detail::read_rtf(testing::to_bytes(fonts + "}x}"), kMaxAuditAttachmentBytes);
    ASSERT_FALSE(many.ok());
    EXPECT_EQ(many.error().kind, ErrorKind::SecurityLimit);
}

// Braces that close more groups than were opened, and what stands after the document's group
// (which some readers read on, as text of the body), touch no group: a destination's keyword
// there begins none, so its data have no buffer to go to and no group to end.
TEST(Rtf, WhatFollowsTheDocumentsGroupTouchesNoGroup) {
    for (const std::string data : {"{\\rtf}\\pict}}", "{\\rtf}\\pict}0", "{\\rtf{{}}}\\pict}}", "}}{\\rtf1 x}}}\\objdata 41}"}) {
        auto text = redact_detail::read_rtf(testing::to_bytes(data), kMaxAuditAttachmentBytes);
        ASSERT_TRUE(text.ok()) << data;
        EXPECT_TRUE(text->data.empty()) << data;
    }
    EXPECT_EQ(read("{\\rtf1 Vorn}}helm{\\b x}}").shown, "Vornhelmx");
}

// What it reads stops at the bound given (the audit's decoded bytes left): raw bytes of the code
// page take three bytes of UTF-8 in each of three readings, \bin data their own size.
TEST(Rtf, ReadingStopsAtItsBound) {
    const std::string euros = std::string(3000, '\x80');
    for (const std::string& body : {"{\\v x}\\u8364?" + euros, "\\bin5000 " + std::string(5000, 'x')}) {
        auto text = redact_detail::read_rtf(testing::to_bytes(rtf(body)), 4000);
        ASSERT_TRUE(text.ok());
        EXPECT_TRUE(text->cut) << body.substr(0, 10);
        EXPECT_FALSE(redact_detail::read_rtf(testing::to_bytes(rtf(body)), 40000)->cut);
    }
}

}  // namespace
}  // namespace ostrivel
