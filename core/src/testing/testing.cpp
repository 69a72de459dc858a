/*
 * Builds PDF fixtures as text and runs external command-line tools for tests, skipping a test when
 * a needed tool is absent. make_pdf is the base of every PDF here: it numbers the objects from 1
 * in the order given and writes the cross-reference table and trailer. The page builders place the
 * catalog, the page tree, the page and its content stream as objects 1 to 4 and fonts from object
 * 5 on, so every hard-coded reference such as "7 0 R" depends on that order. The tool helpers run
 * shell commands through popen, probe for the tool only after a failed run, and then mark the
 * current gtest test skipped instead of failed. Tables of damaged content and font encodings are
 * turned into pages by damaged_page and encoded_page.
 */
#include "testing/testing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

#include "ostrivel/crypto.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel::testing {

// Each object gets the number of its position plus one, and its byte offset is recorded just
// before its "N 0 obj" header so that the xref entry points at that header. For version "1.7" the
// two header lines take 5+3+1+4+1 = 14 bytes, so object 1 starts at offset 14.
std::string make_pdf(const std::vector<std::string>& objects, const std::string& trailer_extra,
                     const std::string& version) {
    // The second line is a comment of four bytes above 127, the usual PDF marker that the file
    // holds binary data.
    std::string out = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    // The subsection starts at object 0 and counts it, so n objects give n+1 entries; entry 0 is
    // the head of the free list, with generation 65535.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // Every xref entry must be exactly 20 bytes: 10 offset digits, a space, 5 generation
        // digits, a space, "n", a space and a newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1);
    // /Root 1 0 R is added only when the caller's trailer text names no /Root, so by default
    // object 1 must be the catalog.
    if (trailer_extra.find("/Root") == std::string::npos) out += " /Root 1 0 R";
    if (!trailer_extra.empty()) out += " " + trailer_extra;
    // startxref gives the byte offset of the "xref" keyword, which was taken before the table was
    // written.
    out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// The catalog, page tree, page and content stream become objects 1 to 4, and extra_objects follow
// from object 5, which is where `resources` must point. /Length is the exact content size; the
// newline before "endstream" is not counted.
std::string make_single_page_pdf(const std::string& content, const std::string& resources,
                                 const std::vector<std::string>& extra_objects) {
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources +
            " /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    objs.insert(objs.end(), extra_objects.begin(), extra_objects.end());
    return make_pdf(objs);
}

std::string stream_object(const std::string& dict_entries, const std::string& data) {
    // /Length counts only `data`; the newline written after it, before "endstream", is the
    // end-of-line that the stream syntax allows and is not part of the data.
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Forms are meant to be numbered from `first`: the form at index k draws /X `draws` times, and /X
// is object first+k+1, the next form. With first 5 and levels 3, the forms are objects 5, 6 and 7,
// and form 7 names object 8, which is not among those returned. Each level multiplies the drawing
// work, so there are draws^levels paths to the last level.
std::vector<std::string> fan_out_forms(int first, int levels, const std::string& content, int draws) {
    std::vector<std::string> forms;
    for (int k = 0; k < levels; ++k) {
        std::string data = content;
        for (int d = 0; d < draws; ++d) data += " /X Do";
        forms.push_back(stream_object("/Type /XObject /Subtype /Form /BBox [0 0 1000 1000] /Resources << /XObject << /X " +
                                          std::to_string(first + k + 1) + " 0 R >> >>",
                                      data));
    }
    return forms;
}

// Font i is named /F(i+1) and refers to object 5+i, since the fonts come right after the content
// stream (object 4); the objects in `more` follow the fonts. With two fonts, /F1 is 5, /F2 is 6
// and `more` starts at object 7, the numbering that the Type0 and Type 3 entries of encoded_texts
// rely on.
std::string make_page_with_fonts(const std::string& page_entries, const std::string& content,
                                 const std::vector<std::string>& fonts, const std::vector<std::string>& more) {
    std::string font_refs;
    for (size_t i = 0; i < fonts.size(); ++i)
        font_refs += "/F" + std::to_string(i + 1) + " " + std::to_string(5 + i) + " 0 R ";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R " + page_entries + " /Resources << /Font << " + font_refs +
            ">> >> /Contents 4 0 R >>",
        stream_object("", content),
    };
    objects.insert(objects.end(), fonts.begin(), fonts.end());
    objects.insert(objects.end(), more.begin(), more.end());
    return make_pdf(objects);
}

// Wraps code-space, bfchar and bfrange sections in the PostScript preamble and ending that a
// ToUnicode CMap stream needs.
std::string cmap_program(const std::string& sections) {
    return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n" + sections +
           "\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

// The plain PDF is parsed, encrypted in memory and written again through the library, in that
// order. Any failing step throws with the library's formatted error, so a fixture that cannot be
// built stops the test instead of yielding bytes that are not encrypted.
std::string encrypted_pdf(const std::string& pdf, const std::string& user_password,
                          const std::string& owner_password) {
    auto doc = open_document(to_bytes(pdf));
    if (!doc.ok()) throw std::runtime_error("encrypted_pdf: " + format_error(doc.error()));
    EncryptOptions options;
    options.user_password = user_password;
    options.owner_password = owner_password;
    if (auto status = encrypt_document(*doc, options); !status.ok())
        throw std::runtime_error("encrypted_pdf: " + format_error(status.error()));
    auto bytes = write_document(*doc, WriteOptions{});
    if (!bytes.ok()) throw std::runtime_error("encrypted_pdf: " + format_error(bytes.error()));
    return to_string(*bytes);
}

std::string read_file(const std::string& path) {
    // Binary mode keeps every byte, including CR LF pairs, unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The stream state is checked only after the write: a file that failed to open leaves the stream
// failed, so a failed open and a failed write both throw.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string corpus_dir() {
    // An empty string stands for "no corpus" whenever files.json is missing, and callers test for
    // that.
    std::string dir = std::string(OSTRIVEL_SHARED_DIR) + "/corpus/sample-files";
    return std::filesystem::exists(dir + "/files.json") ? dir : std::string();
}

std::string arlington_dir() {
    // Empty when the folder is absent, as with corpus_dir.
    std::string dir = std::string(OSTRIVEL_SHARED_DIR) + "/arlington/tsv";
    return std::filesystem::is_directory(dir) ? dir : std::string();
}

// For each "path" key, the value is the text between the first two quotes after its colon. A
// "pages" key counts only if it comes before the record's closing brace, and otherwise the count
// is -1. For {"path": "a.pdf", "pages": 3} the result is (dir + "/a.pdf", 3); a record without
// "pages" gives -1.
std::vector<std::pair<std::string, int64_t>> corpus_files() {
    std::vector<std::pair<std::string, int64_t>> files;
    std::string dir = corpus_dir();
    if (dir.empty()) return files;
    // files.json is a plain list of records; the two fields we need are found textually.
    std::string json = read_file(dir + "/files.json");
    size_t pos = 0;
    while ((pos = json.find("\"path\"", pos)) != std::string::npos) {
        // The inner find reaches the colon that follows the key; the outer one reaches the quote
        // that opens the value.
        size_t q1 = json.find('"', json.find(':', pos) + 1);
        size_t q2 = json.find('"', q1 + 1);
        std::string path = json.substr(q1 + 1, q2 - q1 - 1);
        size_t end = json.find('}', q2);
        int64_t pages = -1;
        size_t p = json.find("\"pages\"", q2);
        // atoll skips the whitespace after the colon and stops at the first character that is not
        // a digit, such as a comma or a brace.
        if (p != std::string::npos && p < end) pages = std::atoll(json.c_str() + json.find(':', p) + 1);
        // The list may name files the folder does not hold.
        if (std::filesystem::exists(dir + "/" + path)) files.emplace_back(dir + "/" + path, pages);
        // Searching again from the value's closing quote means the same "path" key is never
        // matched twice.
        pos = q2;
    }
    return files;
}

// The command runs through the shell, and only its standard output is read, in 64 KiB chunks until
// end of file. When popen fails, the default CommandResult comes back unchanged. A process that
// was ended by a signal, and not by exiting, gets status -1.
CommandResult run_command(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 65536> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) result.out.append(buf.data(), n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// "command -v" is the shell's own lookup; its output is discarded and only the exit status
// decides.
bool have_tool(const std::string& name) {
    return run_command("command -v " + name + " >/dev/null 2>&1").status == 0;
}

namespace {

// One message is enough for a test however often it meets the missing tool.
void mark_skipped(const std::string& what) {
    // GTEST_SKIP returns only from this helper, not from the test that called it, so callers must
    // check their own result and return themselves. The IsSkipped check keeps a second missing
    // tool from adding another skip message.
    if (!::testing::Test::IsSkipped()) GTEST_SKIP() << what << " missing";
}

}  // namespace

// A successful run never probes for the tool, so the common case costs one process. The tool's
// name is taken as everything before the first space, so the command must start with that name.
ToolRun run_tool(const std::string& command) {
    ToolRun run;
    CommandResult result = run_command(command);
    run.status = result.status;
    run.out = std::move(result.out);
    // Only a failed run asks whether the tool is there at all.
    if (run.status != 0) {
        // With no space at all, find gives npos and substr keeps the whole command as the tool's
        // name.
        const std::string tool = command.substr(0, command.find(' '));
        if (!have_tool(tool)) {
            run.missing = true;
            mark_skipped(tool);
        }
    }
    return run;
}

// An exit status outside `accepted` adds a non-fatal failure but still returns the output. A run
// whose tool is missing has already skipped the test and is not reported.
std::string tool_output(const std::string& command, std::initializer_list<int> accepted) {
    ToolRun run = run_tool(command);
    if (!run.missing && std::find(accepted.begin(), accepted.end(), run.status) == accepted.end())
        ADD_FAILURE() << "`" << command << "` exited with status " << run.status;
    return std::move(run.out);
}

// Returns false after marking the skip, so the caller can leave the test; the skip alone does not
// stop it.
bool have_tool_or_skip(const std::string& name) {
    if (have_tool(name)) return true;
    mark_skipped(name);
    return false;
}

bool have_python_modules(const std::string& modules) {
    // `modules` goes straight into a Python import statement, so "a, b" checks both modules: the
    // exit status is 0 only if every import succeeds.
    return run_command(std::string(kPython) + " -c 'import " + modules + "' >/dev/null 2>&1").status == 0;
}

bool have_python_modules_or_skip(const std::string& modules) {
    if (have_python_modules(modules)) return true;
    mark_skipped(std::string(kPython) + " with " + modules);
    return false;
}

namespace {

// Parses the number after name=", and stod stops at the closing quote, so xMin="72.000000" gives
// 72. An absent attribute gives 0.
double word_attribute(const std::string& line, const std::string& name) {
    const size_t at = line.find(name + "=\"");
    return at == std::string::npos ? 0 : std::stod(line.substr(at + name.size() + 2));
}

}  // namespace

// With -bbox, pdftotext writes one <word> element per line with its box; -f and -l both set to
// `page` limit the output to that page, and "-" sends it to standard output. The path is wrapped
// in single quotes for the shell. The text is whatever lies between the tag's '>' and "</word>",
// and the box is given as xMin, yMin, xMax, yMax.
std::vector<PlacedWord> pdftotext_words(const std::string& path, int page) {
    const std::string n = std::to_string(page);
    const std::string out = tool_output("pdftotext -q -bbox -f " + n + " -l " + n + " '" + path + "' -");
    std::vector<PlacedWord> words;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find("<word ");
        if (open == std::string::npos) continue;
        const size_t start = line.find('>', open) + 1, end = line.find("</word>");
        words.push_back({line.substr(start, end - start), word_attribute(line, "xMin"), word_attribute(line, "yMin"),
                         word_attribute(line, "xMax"), word_attribute(line, "yMax")});
    }
    return words;
}

// Each entry gives a name and a content fragment that damaged_page puts into a page, either before
// or between two lines of text.
std::vector<ContentDamage> content_damage() {
    return {
        {"stray ]", "q 1 0 0 ] Q\n", "", true, 1},
        {"stray >>", "q /A 1 >> Q\n", "", true, 1},
        {"stray >", "q > Q\n", "", true, 1},
        {"malformed hexadecimal string", "BT /F1 12 Tf 72 650 Td <5z6F7q> Tj ET\n", "Pop"},
        // mutool drops the whole array.
        {"operator in a TJ array", "BT /F1 12 Tf 72 650 Td [(Hello) 0 Tc -250 (World)] TJ ET\n", "Hello World", false},
        {"EI in inline image samples", "q 8 0 0 1 300 600 cm BI /W 8 /H 1 /BPC 8 /CS /G ID  EI \x01\xFF(a\nEI Q\n", ""},
    };
}

// With `middle`, the fragment comes between the two text lines, so that text before it and after
// it can both be compared; otherwise it comes before both. Font /F1 is Helvetica with
// WinAnsiEncoding, at object 5.
std::string damaged_page(const ContentDamage& damage, bool middle) {
    const std::string first = "BT /F1 12 Tf 72 700 Td (Quendrix opened) Tj ET\n";
    const std::string second = "BT /F1 12 Tf 72 680 Td (Valtemor closed) Tj ET\n";
    const std::string content = middle ? first + damage.content + second : damage.content + first + second;
    return make_page_with_fonts("/MediaBox [0 0 612 792]", content,
                                {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"});
}

namespace {

// A letter of /F1 at 12 points on the baseline y = 700 at x, turned by `degrees` about its origin.
std::string turned(double degrees, double x, char letter) {
    // The cm matrix [cos sin -sin cos x 700] turns the text space about (x, 700), and the letter
    // is drawn at that origin. For 2 degrees, fixed notation with 6 digits writes cos and sin as
    // 0.999391 and 0.034899.
    const double r = degrees * 3.14159265358979 / 180;
    std::ostringstream out;
    out.precision(6);
    out << std::fixed << "q " << std::cos(r) << " " << std::sin(r) << " " << -std::sin(r) << " " << std::cos(r) << " " << x
        << " 700 cm BT /F1 12 Tf 0 0 Td (" << letter << ") Tj ET Q\n";
    return out.str();
}

// A letter of /F1 at 12 points, upright, at (x, y).
std::string straight(double x, double y, char letter) {
    std::ostringstream out;
    // Default stream formatting writes 72 as "72" and 700.2 as "700.2", both valid PDF numbers.
    out << "BT /F1 12 Tf " << x << " " << y << " Td (" << letter << ") Tj ET\n";
    return out.str();
}

}  // namespace

// Letters sit 7.2 points apart, Courier's 600-unit advance at 12 points, and a space leaves its
// gap without being drawn. The letter at index 5 ('W') is struck by a 'V' turned 2 degrees. With
// `jittered`, every letter also gets a turned copy (-3 degrees at odd indices, 5 at even), index
// 5's copy is the 'V' at 2.5 degrees, and the upright copies move to y 700.2, or to 699.85 where
// the index is divisible by 3.
std::string struck_over_page(bool jittered) {
    const std::string words = "Meet Wornhelm today";
    std::string content;
    for (size_t i = 0; i < words.size(); ++i) {
        const double x = 72 + 7.2 * double(i);
        const char letter = words[i];
        if (letter == ' ') continue;
        const bool strike = i == 5;
        // In the jittered layout the turned copy is drawn before the upright letter; without
        // jitter the strike 'V' is drawn after it.
        if (jittered) content += strike ? turned(2.5, x, 'V') : turned(i % 2 ? -3 : 5, x, letter);
        content += straight(x, jittered ? (i % 3 ? 700.2 : 699.85) : 700, letter);
        if (strike && !jittered) content += turned(2, x, 'V');
    }
    content += "BT /F1 12 Tf 72 680 Td (Valtemor closed) Tj ET\n";
    return make_page_with_fonts("/MediaBox [0 0 612 792]", content,
                                {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>"});
}

// At index `at`, two letters are drawn: the word's own letter and `over`. Every letter gets a
// second copy: when `upright`, both copies are straight, 0.3 points apart on y 700; otherwise one
// is turned and the other sits upright on the jittered baseline used by struck_over_page. With at
// 5 and over 'V', index 5 draws a 'W' turned -3 degrees and a 'V' turned 2 degrees.
std::string struck_pair_page(size_t at, char over, bool upright) {
    const std::string words = "Meet Wornhelm today";
    std::string content;
    for (size_t i = 0; i < words.size(); ++i) {
        const double x = 72 + 7.2 * double(i);
        if (words[i] == ' ') continue;
        for (const char letter : i == at ? std::string{words[i], over} : std::string(1, words[i])) {
            // Read as (letter == over && i == at) ? 2 : (i % 2 ? -3 : 5). If `over` equals the
            // word's letter at `at`, both of its copies turn 2 degrees.
            const double degrees = letter == over && i == at ? 2 : i % 2 ? -3 : 5;
            content += upright ? straight(x + 0.3, 700, letter) : turned(degrees, x, letter);
            content += straight(x, upright ? 700 : i % 3 ? 700.2 : 699.85, letter);
        }
    }
    content += "BT /F1 12 Tf 72 680 Td (Valtemor closed) Tj ET\n";
    return make_page_with_fonts("/MediaBox [0 0 612 792]", content,
                                {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>"});
}

// encoded_page puts each entry's font at object 5 (/F1), Helvetica at object 6 and the entry's own
// objects from 7. That is why the Type0 font names its descendant as 7 and its ToUnicode map as 8,
// and why the Type 3 font's procedures all point at object 7.
std::vector<EncodedText> encoded_texts() {
    const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /Quendrix /Encoding /Identity-H "
                              "/DescendantFonts [7 0 R] /ToUnicode 8 0 R >>";
    // Only the ordering and supplement change between entries; /DW 500 gives every CID the same
    // width.
    auto cid_font = [](const std::string& ordering, int supplement) {
        return "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Quendrix /CIDSystemInfo << /Registry (Adobe) "
               "/Ordering (" + ordering + ") /Supplement " + std::to_string(supplement) + " >> /DW 500 >>";
    };
    // "Quendrix" as codes 1 to 8.
    const std::string quendrix = "8 beginbfchar <0001> <0051> <0002> <0075> <0003> <0065> <0004> <006E> "
                                 "<0005> <0064> <0006> <0072> <0007> <0069> <0008> <0078> endbfchar";
    // A two-byte code space covering every code, as Identity-H shows them.
    const std::string space = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    // A standard font without /Encoding, so the font's own built-in encoding applies.
    auto latin = [](const std::string& font) { return "<< /Type /Font /Subtype /Type1 /BaseFont /" + font + " >>"; };
    // An expert font, not embedded, and a Type 3 font of one drawn box whose codes "ABC" are named
    // "Gri", "DE" "th" (0x56 is MacExpertEncoding's ff).
    const std::string expert = "<< /Type /Font /Subtype /Type1 /BaseFont /GaramondExpert /Encoding /MacExpertEncoding";
    // /Differences renames codes 65 to 69 as G, r, i, t and h. /Widths has 22 entries, codes 65 to
    // 86: code 72, for instance, takes index 72-65 = 7, which is 834, and code 86 takes the last,
    // 556. The one glyph procedure's d1 sets a width of 556 and a box of 0 0 500 700, then fills
    // that box.
    const std::string type3 =
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 750 750] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /G 7 0 "
        "R /r 7 0 R /i 7 0 R /t 7 0 R /h 7 0 R /ff 7 0 R /onehalf 7 0 R >> /Encoding << /Type /Encoding /BaseEncoding "
        "/MacExpertEncoding /Differences [65 /G /r /i /t /h] >> /FirstChar 65 /LastChar 86 /Widths [778 333 222 278 "
        "556 0 0 834 0 0 0 0 0 0 0 0 0 0 0 0 0 556] /Resources << >> >>";
    // Fields after the font are, in order: the entry's objects (numbered from 7), the text that is
    // shown, the expected text, an optional flag and an optional further string. The shown text is
    // spliced in just before " Tj", so an entry may hold whole operators as long as it ends with
    // an operand.
    return {
        // StandardEncoding: 0x27 and 0x60 are quotes, 0xAE fi, 0xF9 o slash, 0xEA OE, 0xE1 AE.
        {"Times-Roman without /Encoding", latin("Times-Roman"), {}, "(\\047Quendrix\\140 \\256nd S\\371ren \\352uvre)",
         "\xE2\x80\x99Quendrix\xE2\x80\x98 find S\xC3\xB8ren \xC5\x92uvre"},
        {"Helvetica without /Encoding", latin("Helvetica"), {}, "(\\341sir \\256eld)", "\xC3\x86sir field"},
        {"/BaseEncoding /StandardEncoding under /Differences",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding /BaseEncoding "
         "/StandardEncoding /Differences [48 /Q] >> >>",
         {}, "(0uendrix \\256eld \\252ok\\272)", "Quendrix field \xE2\x80\x9Cok\xE2\x80\x9D"},
        {"an alias of a standard name", latin("Arial,Bold"), {}, "(\\256eld S\\371ren)", "field S\xC3\xB8ren"},
        // Greek letters, bullet, minus, greater or equal, plus or minus, times, infinity.
        {"Symbol", latin("Symbol"), {}, "(\\141\\142\\147 \\267 \\055 \\263 \\261 \\264 \\245)",
         "\xCE\xB1\xCE\xB2\xCE\xB3 \xE2\x80\xA2 \xE2\x88\x92 \xE2\x89\xA5 \xC2\xB1 \xC3\x97 \xE2\x88\x9E"},
        // Heavy check mark, check mark, black square; mutool reads the font's codes as letters.
        {"ZapfDingbats", latin("ZapfDingbats"), {}, "(\\064\\063 \\156\\156)",
         "\xE2\x9C\x94\xE2\x9C\x93 \xE2\x96\xA0\xE2\x96\xA0", false},
        {"TrueType without /Encoding", "<< /Type /Font /Subtype /TrueType /BaseFont /TimesNewRoman >>", {},
         "(\\256nd S\\371ren)", "find S\xC3\xB8ren"},
        // MacExpertEncoding: fractions, superior and old-style figures (1984), the ffi ligature and
        // small capitals (QUENDRIX), which have private-use characters of their own.
        {"MacExpertEncoding", expert + " >>", {}, "(\\110\\116 \\332\\333 \\061\\071\\070\\064 \\131 quendrix)",
         "\xC2\xBD\xE2\x85\x93 \xC2\xB9\xC2\xB2 \xEF\x9C\xB1\xEF\x9C\xB9\xEF\x9C\xB8\xEF\x9C\xB4 ffi "
         "\xEF\x9D\xB1\xEF\x9D\xB5\xEF\x9D\xA5\xEF\x9D\xAE\xEF\x9D\xA4\xEF\x9D\xB2\xEF\x9D\xA9\xEF\x9D\xB8"},
        // "Griffith" drawn with the ff glyph of an expert font (as wide as Helvetica's two f)
        // between two runs of a text font.
        {"a ligature of MacExpertEncoding between two fonts",
         expert + " /FirstChar 86 /LastChar 86 /Widths [556] >>", {},
         "/F2 12 Tf (Gri) Tj /F1 12 Tf (\\126) Tj /F2 12 Tf (ith)", "Griffith"},
        {"/BaseEncoding /MacExpertEncoding under /Differences of a Type 3 font", type3,
         {stream_object("", "556 0 0 0 500 700 d1 0 0 500 700 re f")}, "(\\110) Tj 20 0 Td (ABC\\126CDE)",
         "\xC2\xBD Griffith"},
        // Glyph names that number their characters, in decimal and in hexadecimal; mutool reads
        // them as nothing it knows.
        {"decimal glyph names",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
         "/Differences [1 /g81 /g117 /g101 /g110 /g100 /g114 /g105 /g120] >> >>",
         {}, "<0102030405060708>", "Quendrix", false},
        {"hexadecimal glyph names",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
         "/Differences [1 /G51 /G75 /G65 /G6e /G64 /G72 /G69 /G78] >> >>",
         {}, "<0102030405060708>", "Quendrix", false},
        // A code the encoding gives no character, inside a word; mutool shows U+FFFD there.
        {"a code WinAnsi leaves out", latin("Helvetica"), {}, "(Quen\\001drix)", "Quendrix", false},
        // A code the ToUnicode map leaves out reads as nothing; its width parts the word.
        {"a code the ToUnicode map leaves out", type0,
         {cid_font("Identity", 0), stream_object("", cmap_program(space + quendrix))},
         "<0001000200030004002A0005000600070008>", "Quen drix", false},
        // A map without entries is no map: the codes read as their values.
        {"an empty ToUnicode map", type0, {cid_font("Identity", 0), stream_object("", cmap_program(space))},
         "<005100750065006E00640072006900780029>", "Quendrix)", false},
        // The map takes the rest from a predefined map of the Korean collection: "Quendrix" is
        // read, the Korean word after it is not.
        {"a ToUnicode map using a predefined CMap", type0,
         {cid_font("Korea1", 2), stream_object("", cmap_program("/Adobe-Korea1-UCS2 usecmap\n" + space + quendrix))},
         "<00010002000300040005000600070008> Tj 0 -10 Td <0E1D0A6A>", "Quendrix", false,
         "\xE4\xB9\x9E\xEC\x9E\xBF"},
    };
}

// The tested font is /F1 and draws the first line; the second line uses /F2, a Helvetica with
// WinAnsiEncoding, and gives a known text to compare against.
std::string encoded_page(const EncodedText& encoded) {
    const std::string content = "BT /F1 12 Tf 72 700 Td " + encoded.shown + " Tj ET\n"
                                "BT /F2 12 Tf 72 660 Td (Valtemor closed) Tj ET\n";
    std::vector<std::string> fonts{encoded.font,
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
    return make_page_with_fonts("/MediaBox [0 0 612 792]", content, fonts, encoded.objects);
}

// Each byte becomes the two-byte code 00XX, so "Ab" gives <00410062>. A UTF-8 character of several
// bytes becomes several codes.
std::string two_byte_hex(const std::string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex = "<";
    for (char c : text) hex += std::string("00") + kDigits[uint8_t(c) >> 4] + kDigits[uint8_t(c) & 15];
    return hex + ">";
}

// The table's hex digits are turned into bytes two at a time. `segments` is inserted at offset 2,
// after the table's first two bytes, so the extra segments come before all of the table's own.
std::string small_jpeg(const std::string& segments) {
    static constexpr const char* kHex =
        "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123251d283a33"
        "3d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffc0000b080008000801011100ffc400"
        "1f0000010501010101010100000000000000000102030405060708090a0bffc400b51000020103030204030505040400000"
        "17d01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a2526272829"
        "2a3435363738393a434445464748494a535455565758595a636465666768696a737475767778797a838485868788898a929394"
        "95969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9"
        "eaf1f2f3f4f5f6f7f8f9faffda0008010100003f002bffd9";
    std::string out;
    for (size_t i = 0; kHex[i] && kHex[i + 1]; i += 2) out += char(std::stoi(std::string(kHex + i, 2), nullptr, 16));
    // insert returns a reference to `out`, and the function returns a copy of it.
    return out.insert(2, segments);
}

// The big-endian 16-bit length counts its own two bytes plus the contents: 14 bytes of contents
// give length 16, written as 00 10.
std::string jpeg_segment(uint8_t marker, const std::string& contents) {
    const size_t length = contents.size() + 2;
    return std::string{char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)} + contents;
}

// Returns the Type0 font (to be object `first`), its CIDFont (first+1) and its ToUnicode map
// (first+2). CIDs 0x120 to 0x17E (288 to 382) show characters 32 to 126, with Helvetica's widths
// except for the space, which takes `space_width`. CID 1 maps to U+200B and CID 2 to U+00AD, and
// both are zero wide.
std::vector<std::string> coded_type0_font(int first, double space_width, const std::string& cid_system) {
    std::string widths;
    for (char32_t c = 32; c <= 126; ++c)
        widths += std::to_string(c == 32 ? space_width : helvetica_char_width(c)) + " ";
    return {"<< /Type /Font /Subtype /Type0 /BaseFont /Coded /Encoding /Identity-H /DescendantFonts [" +
                std::to_string(first + 1) + " 0 R] /ToUnicode " + std::to_string(first + 2) + " 0 R >>",
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Coded /CIDSystemInfo << " + cid_system +
                " /Supplement 0 >> /FontDescriptor << /Type /FontDescriptor /FontName /Coded /Flags 32 /FontBBox "
                "[-166 -225 1000 931] /ItalicAngle 0 /Ascent 718 /Descent -207 /CapHeight 718 /StemV 88 >> /DW 556 "
                "/W [1 [0 0] 288 [" + widths + "]] >>",
            stream_object("", cmap_program("1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                                           "2 beginbfchar <0001> <200B> <0002> <00AD> endbfchar\n"
                                           "1 beginbfrange <0120> <017E> <0020> endbfrange"))};
}

// The codes match coded_type0_font: the UTF-8 bytes of U+200B give 0001, those of U+00AD give
// 0002, and any other byte b gives 0x100+b. "a" followed by a soft hyphen gives <01610002>.
std::string coded_hex(const std::string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex = "<";
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "\xE2\x80\x8B") == 0) {
            hex += "0001";
            i += 2;
        } else if (text.compare(i, 2, "\xC2\xAD") == 0) {
            hex += "0002";
            i += 1;
        } else {
            hex += std::string("01") + kDigits[uint8_t(text[i]) >> 4] + kDigits[uint8_t(text[i]) & 15];
        }
    }
    return hex + ">";
}

namespace {

// The characters of UTF-8 text of the Basic Multilingual Plane.
std::vector<uint32_t> bmp_characters(const std::string& text) {
    std::vector<uint32_t> characters;
    for (size_t i = 0; i < text.size();) {
        const auto c = uint8_t(text[i]);
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
        uint32_t value = length == 1 ? c : length == 2 ? c & 0x1F : c & 0x0F;
        // A sequence cut off at the end of the text keeps the bits read so far, and the loop then
        // ends.
        for (size_t k = 1; k < length && i + k < text.size(); ++k) value = (value << 6) | (uint8_t(text[i + k]) & 0x3F);
        characters.push_back(value);
        i += length;
    }
    return characters;
}

}  // namespace

// Each high byte of a character in `shown` selects a block of 256 codes, and each block gets one
// bfrange mapping its codes to the same Unicode values. The codes written by unicode_hex therefore
// read back as themselves. "é私" selects blocks 00 and 79, giving <0000> <00FF> <0000> and <7900>
// <79FF> <7900>. `encoding` and `cid_entries` are spliced into the two dictionaries as given.
std::vector<std::string> unicode_type0_font(int first, const std::string& shown, const std::string& encoding,
                                            const std::string& cid_entries) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::vector<bool> blocks(256, false);
    // Block 0 is always mapped, so ASCII codes read back even when `shown` has none.
    blocks[0] = true;
    for (const uint32_t c : bmp_characters(shown)) blocks[(c >> 8) & 0xFF] = true;
    std::vector<std::string> entries;  // a range for each block
    for (int high = 0; high < 256; ++high) {
        if (!blocks[high]) continue;
        const std::string h{kDigits[high >> 4], kDigits[high & 15]};
        entries.push_back("<" + h + "00> <" + h + "FF> <" + h + "00>\n");
    }
    std::string ranges;
    // A CMap section holds at most 100 entries, so 230 blocks would be written as sections of 100,
    // 100 and 30; 256 blocks need at most three.
    for (size_t k = 0; k < entries.size(); k += 100) {  // at most 100 a section
        const size_t n = std::min<size_t>(100, entries.size() - k);
        ranges += std::to_string(n) + " beginbfrange\n";
        for (size_t e = k; e < k + n; ++e) ranges += entries[e];
        ranges += "endbfrange\n";
    }
    return {"<< /Type /Font /Subtype /Type0 /BaseFont /Unicode /Encoding " + encoding + " /DescendantFonts [" +
                std::to_string(first + 1) + " 0 R] /ToUnicode " + std::to_string(first + 2) + " 0 R >>",
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Unicode /CIDSystemInfo << /Registry (Adobe) /Ordering "
            "(Identity) /Supplement 0 >> /FontDescriptor << /Type /FontDescriptor /FontName /Unicode /Flags 4 "
            "/FontBBox [0 -120 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >> "
            "/DW 1000 /W [32 126 500] " + cid_entries + " >>",
            stream_object("", cmap_program("1 begincodespacerange <0000> <FFFF> endcodespacerange\n" + ranges))};
}

// Four hex digits per character, high nibble first: "A" gives 0041 and 私 (U+79C1) gives 79C1.
std::string unicode_hex(const std::string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex = "<";
    for (const uint32_t c : bmp_characters(text))
        for (int shift = 12; shift >= 0; shift -= 4) hex += kDigits[(c >> shift) & 15];
    return hex + ">";
}

// Each '|' in the text becomes the one code 0x80 (0x0080 for Type0), which the ToUnicode map turns
// into `shown`; codes 0x20 to 0x7E map to themselves. `width` is the width of that code only, and
// every other code is 600 wide. The font is object 5 and its CMap object 6; for Type0, the CIDFont
// follows as object 7.
std::string one_code_page(const std::string& word, const std::string& shown, bool type0, int width) {
    const std::string code = type0 ? "0080" : "80";
    auto hex = [&](const std::string& text) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string out = "<";
        for (const char c : text) {
            // For type0 true, "a|b" gives <006100800062>.
            if (c == '|') {
                out += code;
                continue;
            }
            // Type0 codes take two bytes (00XX); the simple font takes one.
            out += std::string(type0 ? "00" : "") + kDigits[uint8_t(c) >> 4] + kDigits[uint8_t(c) & 15];
        }
        return out + ">";
    };
    const std::string cmap = cmap_program(
        std::string(type0 ? "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                          : "1 begincodespacerange <00> <FF> endcodespacerange\n") +
        "1 beginbfchar <" + code + "> " + unicode_hex(shown) + " endbfchar\n1 beginbfrange " +
        (type0 ? "<0020> <007E>" : "<20> <7E>") + " <0020> endbfrange");
    std::string font;
    std::vector<std::string> more;
    if (type0) {
        font = "<< /Type /Font /Subtype /Type0 /BaseFont /Courier /Encoding /Identity-H /DescendantFonts [7 0 R] "
               "/ToUnicode 6 0 R >>";
        more.push_back("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Courier /CIDSystemInfo << /Registry (Adobe) "
                       "/Ordering (Identity) /Supplement 0 >> /FontDescriptor << /Type /FontDescriptor /FontName "
                       "/Courier /Flags 33 /FontBBox [-23 -250 715 805] /ItalicAngle 0 /Ascent 629 /Descent -157 "
                       "/CapHeight 562 /StemV 51 >> /DW 600 /W [128 [" + std::to_string(width) + "]] >>");
    } else {
        std::string widths;
        // 97 widths for codes 32 to 128; only code 128 takes `width`.
        for (int c = 32; c <= 128; ++c) widths += std::to_string(c == 128 ? width : 600) + " ";
        font = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /FirstChar 32 /LastChar 128 /Widths [" + widths +
               "] /ToUnicode 6 0 R >>";
    }
    const std::string content = "BT /F1 12 Tf 72 700 Td " + hex("A " + word + " here") +
                                " Tj ET BT /F1 12 Tf 72 680 Td " + hex("Valtemor closed") + " Tj ET";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R "
        ">>",
        stream_object("", content),
        font,
        stream_object("", cmap),
    };
    // Appended last, the CIDFont becomes object 7, the descendant that the Type0 dictionary names.
    objects.insert(objects.end(), more.begin(), more.end());
    return make_pdf(objects);
}

// The given TrueType program is embedded as object 8 and described by object 7. With Identity-H
// and /CIDToGIDMap /Identity, each two-byte code is directly a glyph index, and no ToUnicode map
// is given. /Length1 gives the program's length.
std::string identity_font_page(const std::string& content, const std::string& program) {
    return make_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R "
        ">>",
        stream_object("", content),
        "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H /DescendantFonts [6 0 R] >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 600 /CIDToGIDMap /Identity >>",
        "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 "
        "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 8 0 R >>",
        stream_object("/Length1 " + std::to_string(program.size()), program),
    });
}

// mkdtemp replaces the XXXXXX in the string itself, hence the writable buffer, and creates the
// directory with mode 0700. Failure throws, so a TempDir always owns a directory that exists.
TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "ostrivel-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; the whole tree is removed.
    std::filesystem::remove_all(path_, ec);
}

// Each of the 12 characters gets its own CID, from 9000 (0x2328) in steps of 37 up to 9407
// (0x24BF), and a bfchar entry that maps it back; the count of 12 written into the CMap depends on
// the text's length. /W gives CIDs 0 to 14581 a width of 1000, so all these CIDs are covered,
// while /DW 0 leaves every other CID without width. No font program is embedded.
std::string web_print_page() {
    static constexpr char16_t kText[] = u"私は冬の餌を集めています";
    std::string content = "BT /F1 12 Tf\n", entries;
    // The char16_t array ends with a zero, which stops the loop after the twelfth character.
    for (size_t i = 0; kText[i] != 0; ++i) {
        char code[8], entry[32];
        // CIDs far past 4,097, each character's own.
        std::snprintf(code, sizeof code, "%04X", unsigned(9000 + 37 * i));
        // Every character here is a single UTF-16 unit, so four hex digits hold it.
        std::snprintf(entry, sizeof entry, "<%s> <%04X>\n", code, unsigned(kText[i]));
        entries += entry;
        // Tm sets the text matrix outright, so each character lands at 72+12i on y 700, whatever
        // the width of the previous one.
        content += "1 0 0 1 " + std::to_string(72 + 12 * i) + " 700 Tm <" + code + "> Tj\n";
    }
    content += "ET BT /F2 12 Tf 72 660 Td (Valtemor closed) Tj ET";
    return make_page_with_fonts(
        "/MediaBox [0 0 612 792]", content,
        {"<< /Type /Font /Subtype /Type0 /BaseFont /WebPrint /Encoding /Identity-H /DescendantFonts [7 0 R] "
         "/ToUnicode 8 0 R >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /WebPrint /CIDSystemInfo << /Registry (Adobe) /Ordering "
         "(Identity) /Supplement 0 >> /FontDescriptor 9 0 R /DW 0 /W [0 14581 1000] >>",
         stream_object("", cmap_program("1 begincodespacerange <0000> <FFFF> endcodespacerange\n12 beginbfchar\n" +
                                        entries + "endbfchar")),
         "<< /Type /FontDescriptor /FontName /WebPrint /Flags 4 /FontBBox [0 -120 1000 880] /ItalicAngle 0 "
         "/Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>"});
}

// The CFF program is embedded as object 8 with /Subtype /Type1C and described by object 7; the
// font itself is object 5. With `differences`, /Encoding is a dictionary on StandardEncoding that
// changes only code 32; otherwise it is the name /StandardEncoding alone. The page shows codes 65
// to 74, which are 500 wide in /Widths.
std::string own_encoding_page(bool differences) {
    // A CFF program of glyphs W e x f o r d i a n (boxes, 500 units wide) whose own encoding
    // gives them the codes 65 to 74 ("ABCDEFGHIJ").
    static constexpr const char* kProgram =
        "010004010001010108576578666f72640001010115f81b02bd8bf856f95005c20fd7108bf77712db110001010108576578666f7264"
        "0000000038004600590047005000530045004a0042004f01014109000b01010d1925313d4955616d7985f888bd16f824f950fc2406"
        "0ef888bd16f824f950fc24060ef888bd16f824f950fc24060ef888bd16f824f950fc24060ef888bd16f824f950fc24060ef888bd16"
        "f824f950fc24060ef888bd16f824f950fc24060ef888bd16f824f950fc24060ef888bd16f824f950fc24060ef888bd16f824f950fc"
        "24060ef888bd16f824f950fc24060e";
    std::string program;
    // Hex digits become bytes two at a time, as in small_jpeg.
    for (const char* p = kProgram; p[0] && p[1]; p += 2) program += char(std::stoi(std::string(p, 2), nullptr, 16));
    const std::string encoding = differences
                                     ? "<< /Type /Encoding /BaseEncoding /StandardEncoding /Differences [32 /space] >>"
                                     : "/StandardEncoding";
    return make_page_with_fonts(
        "/MediaBox [0 0 612 792]",
        "BT /F1 12 Tf 72 700 Td (ABCDEFGHIJ) Tj ET BT /F2 12 Tf 72 660 Td (Valtemor closed) Tj ET",
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Wexford /FirstChar 65 /LastChar 74 /Widths [500 500 500 500 500 "
         "500 500 500 500 500] /Encoding " + encoding + " /FontDescriptor 7 0 R >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {"<< /Type /FontDescriptor /FontName /Wexford /Flags 4 /FontBBox [0 0 500 700] /ItalicAngle 0 /Ascent 700 "
         "/Descent 0 /CapHeight 700 /StemV 80 /FontFile3 8 0 R >>",
         stream_object("/Subtype /Type1C", program)});
}

}  // namespace ostrivel::testing
