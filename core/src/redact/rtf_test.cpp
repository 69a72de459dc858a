// RTF documents read as a word processor shows them (the expected texts are LibreOffice Writer's
// plain-text export of the same documents, hidden text aside), and the audit of RTF attachments.
#include <gtest/gtest.h>

#include <filesystem>

#include "ostrivel/filters.hpp"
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

// The first reading (as Writer shows the document).
redact_detail::RtfReading read(const std::string& data) {
    auto text = redact_detail::read_rtf(testing::to_bytes(data), kMaxAuditAttachmentBytes);
    EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error().detail);
    return text.ok() && !text->readings.empty() ? text->readings[0] : redact_detail::RtfReading{};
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
    const auto all = redact_detail::read_rtf(
        testing::to_bytes(rtf("Vorn{\\v hid}helm \\u86?x {\\*\\bkmkstart mark}{\\field{\\*\\fldinst PAGE}{\\fldrslt 1}} "
                              "{\\pict\\pngblip 4a6f686e\n 20446f65}{\\object{\\*\\objdata 58 59}{\\result shown}}"
                              "{\\*\\datastore \\bin3 abc}")),
        kMaxAuditAttachmentBytes);
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all->readings.size(), 1u);  // nothing in it that readers show otherwise
    const redact_detail::RtfReading& text = all->readings[0];
    EXPECT_EQ(text.shown, "Vornhelm Vx 1 shown\n");
    EXPECT_EQ(text.hidden, "Vornhidhelm Vx 1 shown\n");
    EXPECT_EQ(text.fallback, "Vornhelm ?x 1 shown\n");
    EXPECT_EQ(text.destinations, "Arial;Times New Roman Cyr;\xE5\xAE\x8B\xE4\xBD\x93;\nNotes\nClerk\nmark\nPAGE\n");
    ASSERT_EQ(all->data.size(), 3u);
    EXPECT_EQ(all->data[0].keyword, "pict");
    EXPECT_EQ(testing::to_string(all->data[0].bytes), "John Doe");
    EXPECT_EQ(testing::to_string(all->data[1].bytes), "XY");
    EXPECT_EQ(testing::to_string(all->data[2].bytes), "abc");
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

// A document of a Western and a Cyrillic font (the first the default), titled, around a body.
std::string titled(const std::string& body, const std::string& header = "\\ansi\\ansicpg1252") {
    return "{\\rtf1" + header +
           "\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}{\\f1\\fnil\\fcharset204 Cyr;}}"
           "{\\info{\\title Oberwald Notes}}\n\\pard " + body + "\\par\n}";
}

// A numbered list whose first level's label is "Vorn" and the number, then nothing; its second
// level's the two numbers in brackets, then a space.
const std::string kListTables =
    "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc0\\levelstartat1\\levelfollow2{\\leveltext\\'06Vorn\\'00.;}"
    "{\\levelnumbers\\'05;}}{\\listlevel\\levelnfc4\\levelstartat1\\levelfollow1{\\leveltext\\'05(\\'00.\\'01);}"
    "{\\levelnumbers\\'02\\'04;}}\\listid77}}{\\*\\listoverridetable{\\listoverride\\listid77\\listoverridecount0\\ls1}}";

// Where its readers part ways, a document is read each way: every text here is what LibreOffice
// Writer (its text export, or the document printed), Word or unrtf shows of the body, and some
// reading shows it.
TEST(Rtf, EachWayItsReadersShowIt) {
    struct Case {
        std::string document;
        std::vector<std::string> shown;
    } cases[] = {
        // A code page set in a group ends with it (Writer), or holds on (unrtf); so does a
        // character set in the body (Writer).
        {titled("A{\\ansicpg1251 \\'c2}\\'c2 B"), {"A\u0412\u00C2 B", "A\u0412\u0412 B"}},
        {titled("A{\\fcharset204 \\'c2}\\'c2 B"), {"A\u0412\u00C2 B", "A\u00C2\u00C2 B"}},
        // The default font of the ANSI character set in a Cyrillic document: the document's code
        // page (Writer), 1252 (Word).
        {titled("\\'c2\\'ee\\'f0", "\\ansi\\ansicpg1251"), {"\u0412\u043E\u0440", "\u00C2\u00EE\u00F0"}},
        // Two fallback characters after \u81: a control word is none of them (Writer), one
        // (Word), or the count is one whatever \uc says (unrtf).
        {titled("A\\uc2\\u81\\b0 xyzw B"), {"AQzw B", "AQyzw B", "AQxyzw B"}},
        // \upr's alternatives: both (Writer), \ud's (Word), the other (unrtf).
        {titled("Vorn{\\upr{helmA}{\\*\\ud{helmU}}} x"), {"VornhelmAhelmU x", "VornhelmU x", "VornhelmA x"}},
        // A list's labels: those lists make (Writer, printed and as its text export writes them),
        // or those \listtext gives (unrtf).
        {titled(kListTables + "\\pard\\ls1 helm one\\par helm two\\par\\pard\\ls1\\ilvl1 sub\\par\\pard after"),
         {"Vorn1.helm one\nVorn2.helm two\n(2.a) sub\nafter", "Vorn1. helm one"}},
        {titled("{\\listtext Vorn}helm here"), {"Vornhelm here", "[helm here"}},
        // Fields: SYMBOL's character as a code, before its result (Writer), in the Symbol font
        // where it has none (Word), in the Symbol font before its result (unrtf); the title in
        // place of the result (Writer), the argument or the result (Word), the result (unrtf).
        {titled("A{\\field{\\*\\fldinst SYMBOL 81 \\\\f \"Symbol\"}{\\fldrslt}}B C{\\field{\\*\\fldinst SYMBOL 81}{\\fldrslt R}}D"),
         {"AQB CQRD", "A\u0398B CRD", "A\u0398B C\u0398RD"}},
        {titled("A{\\field{\\*\\fldinst TITLE}{\\fldrslt Cached}}B C{\\field{\\*\\fldinst TITLE \"Other\"}{\\fldrslt}}D"),
         {"AOberwald NotesB COberwald NotesD", "ACachedB COtherD", "ACachedB CD"}},
    };
    for (const Case& c : cases) {
        auto text = redact_detail::read_rtf(testing::to_bytes(c.document), kMaxAuditAttachmentBytes);
        ASSERT_TRUE(text.ok()) << c.document;
        std::string readings;
        for (const redact_detail::RtfReading& reading : text->readings) readings += "[" + reading.shown + "]";
        for (const std::string& shown : c.shown) EXPECT_NE(readings.find(shown), std::string::npos) << shown << " in " << readings;
    }
    // A document that holds nothing they show otherwise is read once, whatever its code page.
    auto once = redact_detail::read_rtf(testing::to_bytes(titled("\\f1 \\'c2 \\u1042\\'c2", "\\ansi\\ansicpg1251")),
                                        kMaxAuditAttachmentBytes);
    ASSERT_TRUE(once.ok());
    EXPECT_EQ(once->readings.size(), 1u);
}

// Documents that show a word only as one reader or another reads them (the scope of a code page,
// a font of the ANSI set, a \uc fallback, \upr, list labels, fields): wherever LibreOffice Writer
// (its text export) or unrtf shows the word, the audit finds it; the same documents with another
// word pass.
TEST(Rtf, TheAuditFindsWhatWriterAndUnrtfShow) {
    const bool writer = testing::have_tool_or_skip("soffice"), unrtf = testing::have_tool_or_skip("unrtf");
    if (!writer && !unrtf) GTEST_SKIP() << "neither LibreOffice nor unrtf";
    struct Case {
        const char* what;
        std::string term, with, without;  // the document with the term, and with another word
    } cases[] = {
        {"code page ended with its group", "M\u00FCller", titled("{\\ansicpg1251 x}M\\'fcller"),
         titled("{\\ansicpg1251 x}M\\'f6ller")},
        {"code page kept past its group", "\u0412\u043E\u0440\u043D", titled("{\\ansicpg1251 }\\'c2\\'ee\\'f0\\'ed"),
         titled("{\\ansicpg1251 }\\'c1\\'ee\\'f0\\'ed")},
        {"character set of a run", "\u0412\u043E\u0440\u043D", titled("x{\\fcharset204 \\'c2\\'ee\\'f0\\'ed}"),
         titled("x{\\fcharset204 \\'c1\\'ee\\'f0\\'ed}")},
        {"default font of the ANSI set", "\u0412\u043E\u0440\u043D", titled("\\'c2\\'ee\\'f0\\'ed", "\\ansi\\ansicpg1251"),
         titled("\\'c1\\'ee\\'f0\\'ed", "\\ansi\\ansicpg1251")},
        {"fallback after a control word", "Quendrix", titled("\\uc2\\u81\\b0 xyuendrix"), titled("\\uc2\\u81\\b0 xyuendrex")},
        {"upr's alternatives", "Halvorsen", titled("Hal{\\upr{vor}{\\*\\ud{vor}}}sen"), titled("Hal{\\upr{vor}{\\*\\ud{vor}}}sun")},
        {"listtext", "Halvorsen", titled("{\\listtext Hal}vorsen"), titled("{\\listtext Hal}vorsun")},
        {"pntext", "Halvorsen", titled("{\\pntext Hal}vorsen"), titled("{\\pntext Hal}vorsun")},
        {"SYMBOL", "Halvorsen", titled("Hal{\\field{\\*\\fldinst SYMBOL 118}{\\fldrslt}}orsen"),
         titled("Hal{\\field{\\*\\fldinst SYMBOL 118}{\\fldrslt}}orsun")},
        {"TITLE", "by Oberwald", titled("Notes by {\\field{\\*\\fldinst TITLE}{\\fldrslt}} today"),
         titled("Notes of {\\field{\\*\\fldinst TITLE}{\\fldrslt}} today")},
    };
    testing::TempDir dir;
    std::string files;
    for (size_t i = 0; i < std::size(cases); ++i) {
        testing::write_file(dir.file(std::to_string(i) + ".rtf"), cases[i].with);
        files += " " + dir.file(std::to_string(i) + ".rtf");
    }
    if (writer) {
        const auto run = testing::run_command("soffice -env:UserInstallation=file://" + dir.file("profile") +
                                              " --headless --convert-to 'txt:Text (encoded):UTF8' --outdir " +
                                              dir.file("writer") + files + " 2>&1");
        EXPECT_EQ(run.status, 0) << run.out;
    }
    const std::string strip_tags = std::string(testing::kPython) +
                                   " -c 'import html, re, sys; print(html.unescape(re.sub(\"<[^>]*>\", \"\", sys.stdin.read())))'";
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        std::string shown_by;
        if (writer) {
            const std::string text = testing::read_file(dir.file("writer/" + std::to_string(i) + ".txt"));
            if (text.find(c.term) != std::string::npos) shown_by += "Writer ";
        }
        if (unrtf) {
            const auto run = testing::run_command("unrtf --html " + dir.file(std::to_string(i) + ".rtf") + " 2>/dev/null | " + strip_tags);
            EXPECT_EQ(run.status, 0);
            if (run.out.find(c.term) != std::string::npos) shown_by += "unrtf ";
        }
        if (writer && unrtf) {
            EXPECT_NE(shown_by, "") << "neither reader shows the term";
        }
        for (const std::string* document : {&c.with, &c.without}) {
            const std::string attached = testing::make_single_page_pdf(
                "", "<< >>",
                {testing::stream_object("/Type /EmbeddedFile /Filter /FlateDecode",
                                        testing::to_string(flate_encode(testing::to_bytes(*document))))});
            const Status status = audit_redaction(testing::to_bytes(attached), std::vector<std::string>{c.term});
            if (document == &c.without) {
                EXPECT_TRUE(status.ok()) << status.error().detail;
            } else if (!shown_by.empty()) {
                EXPECT_FALSE(status.ok()) << "shown by " << shown_by;
            }
        }
    }
}

// What it reads stops at the bound given (the audit's decoded bytes left): raw bytes of the code
// page take three bytes of UTF-8 in each of three readings, \bin data their own size, labels and
// properties their size each time they are shown.
TEST(Rtf, ReadingStopsAtItsBound) {
    const std::string euros = std::string(3000, '\x80');
    // A few bytes of the document repeat a list's label, or a document property, many times.
    std::string labels = "{\\*\\listtable{\\list{\\listlevel{\\leveltext\\'64" + std::string(100, 'L') +
                         ";}}\\listid1}}{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}\\pard\\ls1 ";
    std::string properties = "{\\info{\\subject " + std::string(200, 'S') + "}}";
    for (int i = 0; i < 30; ++i) labels += "x\\par ";
    for (int i = 0; i < 15; ++i) properties += "{\\field{\\*\\fldinst SUBJECT}}";
    for (const std::string& body :
         {"{\\v x}\\u8364?" + euros, "\\bin5000 " + std::string(5000, 'x'), labels, properties}) {
        auto text = redact_detail::read_rtf(testing::to_bytes(rtf(body)), 4000);
        ASSERT_TRUE(text.ok());
        EXPECT_TRUE(text->cut) << body.substr(0, 10);
        EXPECT_FALSE(redact_detail::read_rtf(testing::to_bytes(rtf(body)), 40000)->cut);
    }
}

}  // namespace
}  // namespace ostrivel
