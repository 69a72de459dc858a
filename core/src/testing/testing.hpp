// Helpers for the tests: small PDFs assembled from object texts, files, and oracle tools.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrivel/object.hpp"

namespace ostrivel::testing {

// Assembles a classic PDF file from object bodies: objects[i] becomes object i+1 generation 0.
// The cross-reference table and startxref are computed; `trailer_extra` is added inside the
// trailer dictionary after /Size (a /Root 1 0 R is added unless `trailer_extra` names /Root).
std::string make_pdf(const std::vector<std::string>& objects, const std::string& trailer_extra = "",
                     const std::string& version = "1.7");

// A one-page document whose page content stream holds `content` (uncompressed) and whose
// resources dictionary is `resources` (PDF syntax, e.g. "<< /Font << /F1 5 0 R >> >>").
// Extra objects are appended after the first four (catalog, pages, page, content), numbered 5...
std::string make_single_page_pdf(const std::string& content, const std::string& resources = "<< >>",
                                 const std::vector<std::string>& extra_objects = {});

// A stream object: the dictionary's entries, then the data, its /Length counted.
std::string stream_object(const std::string& dict_entries, const std::string& data);

// Form XObjects numbered from `first` on, `levels` of them, each drawing the next (its /X)
// `draws` times after its own `content`; the last one's /X names an object that is not there.
// Forms that draw each other over and over without any drawing itself (a form drawing itself
// draws nothing there): what the bounds on fan-out must stop.
std::vector<std::string> fan_out_forms(int first, int levels, const std::string& content, int draws);

// A one-page file: the page dictionary's entries (a /MediaBox among them), its content as object
// 4, its fonts F1, F2... as objects 5 on, then the further objects.
std::string make_page_with_fonts(const std::string& page_entries, const std::string& content,
                                 const std::vector<std::string>& fonts, const std::vector<std::string>& more = {});

// A CMap program around its sections (codespace ranges, bfchar, cidrange...).
std::string cmap_program(const std::string& sections);

// The file opened, encrypted with these passwords (the default algorithm) and written again.
std::string encrypted_pdf(const std::string& pdf, const std::string& user_password,
                          const std::string& owner_password);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Folder of real-world sample files, or empty when this checkout has no shared corpus beside it.
std::string corpus_dir();
// Folder of the published Arlington model files (*.tsv), or empty when absent.
std::string arlington_dir();
// The sample files listed in files.json with their page counts.
std::vector<std::pair<std::string, int64_t>> corpus_files();

// Runs a shell command; returns its exit status and standard output.
struct CommandResult {
    int status = -1;
    std::string out;
};
CommandResult run_command(const std::string& command);
bool have_tool(const std::string& name);

// Outside tools the tests compare against (qpdf, pdftotext, mutool, /usr/bin/python3 ...). A
// tool is named by the first word of its command. A tool that is not installed marks the test
// skipped, naming the tool, and the test goes on without it; a tool that ran and failed is a
// failure of the test wherever the caller does not judge the exit status itself.
struct ToolRun {
    bool missing = false;  // not installed: the test is marked skipped
    int status = -1;       // the exit status when it ran
    std::string out;       // its standard output
};
// Runs the command; the caller judges the exit status.
ToolRun run_tool(const std::string& command);
// Runs the command and gives its standard output; an exit status not in `accepted` fails the
// test (qpdf's 3 is "succeeded with warnings").
std::string tool_output(const std::string& command, std::initializer_list<int> accepted = {0});
// Whether the tool is installed; when it is not, the test is marked skipped.
bool have_tool_or_skip(const std::string& name);
// The Python the oracles run on: the system's, which has their modules.
inline constexpr const char* kPython = "/usr/bin/python3";
// Whether it imports the modules ("pikepdf", "PIL.ImageCms, pikepdf").
bool have_python_modules(const std::string& modules);
// The same; when it does not, the test is marked skipped.
bool have_python_modules_or_skip(const std::string& modules);

// A word as `pdftotext -bbox` reads it, its box measured from the page's top-left corner.
struct PlacedWord {
    std::string text;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// The words pdftotext reads on one page (1-based) of the file; a failed run fails the test.
std::vector<PlacedWord> pdftotext_words(const std::string& path, int page = 1);

// Damage to a page's content that other readers read past, as a piece of content: what it shows
// itself (on a line at y 650 in F1), whether mutool reads it as pdftotext does, and the status
// mutool then exits with (1 where it reports an error in what it read past).
struct ContentDamage {
    const char* name;
    std::string content;
    const char* shown;
    bool mutool = true;
    int mutool_status = 0;
};
std::vector<ContentDamage> content_damage();
// A one-page file in Helvetica (F1) showing "Quendrix opened" at y 700 and "Valtemor closed" at
// y 680, the damage drawn before both or, when `middle`, between them.
std::string damaged_page(const ContentDamage& damage, bool middle);

// A font whose codes read through an encoding of its own or names of its own, as other readers
// read them: the font (F1, object 5) and any further objects (7 on), the string a page shows in
// it, the text pdftotext reads there, and whether mutool reads it so too. A font whose text
// pdftotext reads through tables that are not at hand here reads nothing of it (`unread`): our
// reading shows `text`, and the audit of a redaction refuses the page.
struct EncodedText {
    const char* name;
    std::string font;
    std::vector<std::string> objects;
    std::string shown;
    std::string text;
    bool mutool = true;
    std::string unread = {};
};
std::vector<EncodedText> encoded_texts();
// A one-page file showing the string at y 700 and "Valtemor closed" in Helvetica (F2, object 6)
// at y 660.
std::string encoded_page(const EncodedText& encoded);

// A typewritten page (Courier, 12 points, a letter every 7.2 points, each letter a text object
// of its own) showing "Meet Wornhelm today" at y 700, its "W" struck over by a "V" turned a few
// degrees, and "Valtemor closed" at y 680: the "V" turned 2 degrees drawn after the W; or, when
// `jittered`, each letter drawn twice as a typewriter's look draws it (turned 5 or -3 degrees,
// then upright on a baseline moved by a fraction of a point), the "V" turned 2.5 degrees drawn
// in place of the W's turned copy. pdftotext reads "Meet W" and "Vornhelm today".
std::string struck_over_page(bool jittered);
// The same line typed with every letter drawn twice at its place, once turned 5 or -3 degrees and
// once upright (or, `upright`, both upright a third of a point apart), and the letter `over`
// struck at the letter at `at` of "Meet Wornhelm today", drawn twice so too (turned 2 degrees).
std::string struck_pair_page(size_t at, char over, bool upright);

// The text as a hex string of two-byte codes, one a character ("AB" gives <00410042>).
std::string two_byte_hex(const std::string& text);

// A small valid JPEG file (8 x 8 gray, as Pillow writes it: JFIF, quantisation, frame, Huffman
// tables, scan, end), with `segments` (whole marker segments) put right after its start marker.
// Its Huffman tables hold runs of letters ("stuvwxyz"), samples of no text.
std::string small_jpeg(const std::string& segments = "");
// A JPEG marker segment: the marker, the length, the contents.
std::string jpeg_segment(uint8_t marker, const std::string& contents);
// A Type 0 font of three objects numbered from `first` (the font, its CID font, its ToUnicode
// map) that shows each printable ASCII character by the two-byte code 0x0100 plus its value, at
// Helvetica's widths (the space at `space_width`), and a zero-width space (code 1) and a soft
// hyphen (code 2) of no width: its strings hold none of the letters they show, which only a
// reading of the glyphs finds. `cid_system` gives the CID font's /CIDSystemInfo entries.
std::vector<std::string> coded_type0_font(int first, double space_width = 278,
                                          const std::string& cid_system = "/Registry (Adobe) /Ordering (Identity)");
// UTF-8 text as a hexadecimal string of that font's codes.
std::string coded_hex(const std::string& text);

// A Type 0 font of three objects numbered from `first` (the font, its CID font, its ToUnicode
// map), not embedded, whose two-byte codes show the characters of the Basic Multilingual Plane
// of the same value, an em wide (those of ASCII half an em): the characters of Latin-1 and of
// each block of 256 codes that holds a character of `shown` (UTF-8). `encoding` is its /Encoding
// (/Identity-V: written vertically, an em down a column each); `cid_entries` go into its CID font.
std::vector<std::string> unicode_type0_font(int first, const std::string& shown,
                                            const std::string& encoding = "/Identity-H",
                                            const std::string& cid_entries = "");
// UTF-8 text (of the Basic Multilingual Plane) as a hexadecimal string of that font's codes.
std::string unicode_hex(const std::string& text);

// A one-page file showing "A <word> here" at y 700 and "Valtemor closed" at y 680 in a font (F1)
// of Courier's metrics, every code 600 wide, whose ToUnicode map gives the printable ASCII codes
// their characters and code 0x80 (`width` wide) the character `shown` (UTF-8 of the Basic
// Multilingual Plane; a format character, say), which `word` stands for where it holds "|": a
// simple font of one-byte codes, or (`type0`) a Type 0 font of two-byte codes.
std::string one_code_page(const std::string& word, const std::string& shown, bool type0, int width);

// A one-page file whose content shows, as /F1, a TrueType program embedded as a Type 0 font of
// Identity-H codes without ToUnicode: its codes are the program's glyph ids.
std::string identity_font_page(const std::string& content, const std::string& program);

// A page printed from a web browser: "私は冬の餌を集めています" at y 700, each character drawn by
// itself at the place its em-wide glyph follows the one before, in a Type 0 font (F1, not
// embedded, with a ToUnicode map) whose characters are CIDs past 4,097 and whose widths are
// /W [0 14581 1000] /DW 0; and "Valtemor closed" in Helvetica (F2) at y 660.
std::string web_print_page();

// A page showing the codes of "ABCDEFGHIJ" at y 700 in a Type 1 font (F1) whose embedded CFF
// program (generated by core/src/testing/gen_own_encoding_font.py) draws "Wexfordian" from them
// by its own encoding, while the font dictionary names StandardEncoding (or, with
// `differences`, names it as the /BaseEncoding under a /Differences that names only code 32);
// and "Valtemor closed" in Helvetica (F2) at y 660. pdftotext reads "Wexfordian" there, mutool
// "ABCDEFGHIJ".
std::string own_encoding_page(bool differences);

// A fresh temporary directory, removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string to_string(ByteView b) { return std::string(b.begin(), b.end()); }

}  // namespace ostrivel::testing
