// Forms beside qpdf in the same run, on a form book: the benchmark book (bench/make_book.py,
// 1,760 pages, expected at /work/bench-data/book.pdf or passed as the first argument) with a
// text field, a check box and a two-button radio group on every page (5,280 fields, 7,040
// widgets), written once before timing.
//
// In memory: listing, filling every field and flattening, timed around our library calls on a
// document loaded before timing (the fill and flatten runs copy it first, untimed). Whole
// programs: `ostrivel-cli form-list|form-fill|form-flatten` beside `qpdf --json
// --json-key=acroform`, `qpdf --generate-appearances` and `qpdf --generate-appearances
// --flatten-annotations=all`, each a child process whose wall time and peak resident memory come
// from /usr/bin/time. The builder figures add five fields per page to generated documents of 100
// and 1,000 pages.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ostrivel/document.hpp"
#include "ostrivel/forms.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel {
namespace {

namespace fs = std::filesystem;

// Replaced in main by a first argument that is not an option; this happens before register_all,
// which first reads it through form_book.
std::string g_book = "/work/bench-data/book.pdf";

// A path that cannot be opened gives empty bytes. open_document then fails, and form_book returns
// an empty result.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Created once on first use; main removes it at exit unless OSTRIVEL_BENCH_KEEP is set.
fs::path work_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "ostrivel-bench-forms";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Finds the command-line program as cli/ostrivel-cli under the grandparent directory of the
// running binary. With the error_code, a failed read_symlink leaves the relative path
// "cli/ostrivel-cli" instead of throwing.
std::string cli_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "cli" / "ostrivel-cli").string();
}

// The number must name a generation-0 object that holds a dictionary, since the result of dict()
// is dereferenced without a check.
Dictionary& dict_at(Document& doc, uint32_t number) { return *doc.object_table[ObjectId{number, 0}].dict(); }

// An appearance stream of the given size holding `content`.
uint32_t appearance(Document& doc, const std::string& content, double w, double h) {
    // Builds a Form XObject whose BBox is 0 0 w h, and returns the new object's number.
    Dictionary dict{{"Type", PdfObject::name("XObject")},
                    {"Subtype", PdfObject::name("Form")},
                    {"BBox", Array{0, 0, w, h}}};
    return add_object(doc, PdfStream{std::move(dict), SharedBytes(Bytes(content.begin(), content.end()))});
}

// The book with three fields on every page, as a form program would write them.
struct FormBook {
    std::string path;
    Bytes bytes;
    // Keyed by field name; form-fill gets one quoted name=value argument per entry.
    FormFillValues values;  // a new value for every field
};

// Builds once. If the book cannot be loaded, the result has an empty path, and register_all then
// registers nothing.
const FormBook& form_book() {
    static const FormBook book = [] {
        FormBook result;
        auto loaded = open_document(read_file(g_book));
        if (!loaded.ok()) return result;
        Document doc = std::move(loaded).value();
        auto pages = list_pages(doc).value();
        // One on and one off appearance are shared by every check box and radio button in the
        // book.
        const uint32_t on = appearance(doc, "0 g 2 2 8 8 re f", 12, 12);
        const uint32_t off = appearance(doc, "0 G 0.5 0.5 11 11 re S", 12, 12);
        Array fields;
        for (const PageInfo& page : pages) {
            std::string n = std::to_string(page.index + 1);
            const uint32_t text_ap = appearance(doc, "/Tx BMC EMC", 200, 16);
            // Field and widget share one dictionary. /F 4 sets the Print flag.
            const uint32_t text = add_object(doc, Dictionary{
                {"Type", PdfObject::name("Annot")}, {"Subtype", PdfObject::name("Widget")},
                {"FT", PdfObject::name("Tx")}, {"T", PdfObject::string("Reader" + n)},
                {"DA", PdfObject::string("/Helv 10 Tf 0 g")}, {"Rect", Array{340, 60, 540, 76}},
                {"P", page.id}, {"F", 4}, {"AP", Dictionary{{"N", ObjectId{text_ap, 0}}}}});
            const uint32_t check = add_object(doc, Dictionary{
                {"Type", PdfObject::name("Annot")}, {"Subtype", PdfObject::name("Widget")},
                {"FT", PdfObject::name("Btn")}, {"T", PdfObject::string("Read" + n)}, {"V", PdfObject::name("Off")},
                {"AS", PdfObject::name("Off")}, {"Rect", Array{320, 62, 332, 74}}, {"P", page.id}, {"F", 4},
                {"AP", Dictionary{{"N", Dictionary{{"Yes", ObjectId{on, 0}}, {"Off", ObjectId{off, 0}}}}}}});
            // The radio parent is a field with no widget of its own. Ff 49152 is 16384
            // (NoToggleToOff) plus 32768 (Radio); its widgets are the two kids below.
            const uint32_t radio = add_object(doc, Dictionary{
                {"FT", PdfObject::name("Btn")}, {"Ff", 49152}, {"T", PdfObject::string("Mood" + n)},
                {"V", PdfObject::name("Off")}});
            Array kids;
            // Two buttons, named Happy and Sad, at x 280 and 296. Each button's on-state name maps
            // to the shared on stream.
            for (int b = 0; b < 2; ++b) {
                std::string state = b ? "Sad" : "Happy";
                kids.push_back(ObjectId{add_object(doc, Dictionary{
                    {"Type", PdfObject::name("Annot")}, {"Subtype", PdfObject::name("Widget")},
                    {"Parent", ObjectId{radio, 0}}, {"AS", PdfObject::name("Off")},
                    {"Rect", Array{280.0 + 16 * b, 62, 292.0 + 16 * b, 74}}, {"P", page.id}, {"F", 4},
                    {"AP", Dictionary{{"N", Dictionary{{state, ObjectId{on, 0}}, {"Off", ObjectId{off, 0}}}}}}}), 0});
            }
            // Annots copies the kids before they are moved into the parent. Text and check are
            // then put in front, so each page lists text, check, Happy and Sad.
            Array annots = kids;
            dict_at(doc, radio).set("Kids", std::move(kids));
            annots.insert(annots.begin(), {ObjectId{text, 0}, ObjectId{check, 0}});
            dict_at(doc, page.id.number).set("Annots", std::move(annots));
            // The form's Fields array gets the three field objects per page, not the radio kids.
            for (uint32_t f : {text, check, radio}) fields.push_back(ObjectId{f, 0});
            result.values["Reader" + n] = "Reader number " + n;
            // Page index 0 gives Reader1 "Reader number 1", Read1 "no" and Mood1 "Sad"; index 1
            // gives "yes" and "Happy".
            result.values["Read" + n] = page.index % 2 ? "yes" : "no";
            result.values["Mood" + n] = page.index % 3 ? "Happy" : "Sad";
        }
        // Helvetica goes into the form's resources under Helv, the name used by every DA string.
        uint32_t font = add_object(doc, Dictionary{{"Type", PdfObject::name("Font")},
                                                   {"Subtype", PdfObject::name("Type1")},
                                                   {"BaseFont", PdfObject::name("Helvetica")}});
        uint32_t form = add_object(doc, Dictionary{{"Fields", std::move(fields)},
                                                   {"DA", PdfObject::string("/Helv 10 Tf 0 g")},
                                                   {"DR", Dictionary{{"Font", Dictionary{{"Helv", ObjectId{font, 0}}}}}}});
        // Links the form into the catalog, so the written file carries it.
        dict_at(doc, root_id(doc).value().number).set("AcroForm", ObjectId{form, 0});
        // Written once. The bytes feed loaded_book, and the file on disk feeds the child programs.
        result.bytes = write_document(doc, {}).value();
        result.path = (work_dir() / "form-book.pdf").string();
        std::ofstream out(result.path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(result.bytes.data()), std::streamsize(result.bytes.size()));
        return result;
    }();
    return book;
}

// Parsed once, on first use, so the in-memory benchmarks exclude loading.
const Document& loaded_book() {
    static const Document doc = open_document(form_book().bytes).value();
    return doc;
}

void BM_List(benchmark::State& state) {
    const Document& book = loaded_book();  // loaded before timing
    for (auto _ : state) benchmark::DoNotOptimize(list_form_fields(book).value());
    // Counted after the loop, outside the timed region.
    state.counters["fields"] = double(list_form_fields(loaded_book()).value().size());
}

void BM_Fill(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // The copy is made with timing paused, so only the fill itself is measured.
        Document doc = loaded_book();
        state.ResumeTiming();
        benchmark::DoNotOptimize(fill_form_fields(doc, form_book().values).value());
        state.PauseTiming();
        // Assigning an empty document frees the filled copy while timing is paused. Otherwise the
        // copy's destructor at the end of the loop body would fall inside the timed region.
        doc = Document();
        state.ResumeTiming();
    }
}

void BM_Flatten(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Document doc = loaded_book();
        state.ResumeTiming();
        benchmark::DoNotOptimize(flatten_form(doc).value());
        state.PauseTiming();
        doc = Document();
        state.ResumeTiming();
    }
}

// Builds a document of `pages` pages with five text fields on each.
void BM_BuilderFields(benchmark::State& state) {
    const int64_t pages = state.range(0);
    for (auto _ : state) {
        BuildContext context = builder_init();
        // Pages come first, then the catalog. Pages are then listed for their ids, and these ids
        // are passed to every field added.
        for (int64_t p = 0; p < pages; ++p) (void)build_page(context, BuilderPage{.width = 612, .height = 792}).value();
        Document doc = build_catalog(std::move(context));
        std::vector<PageInfo> listed = list_pages(doc).value();
        std::vector<ObjectId> page_ids;
        for (const PageInfo& page : listed) page_ids.push_back(page.id);
        for (int64_t p = 0; p < pages; ++p) {
            for (int f = 0; f < 5; ++f) {
                BuilderField field;
                field.name = std::to_string(p);
                field.name += '_';
                field.name += std::to_string(f);
                field.value = "value";
                field.page_index = uint64_t(p);
                // Field f on page p is named "p_f", for example "3_2". Its rectangle runs from x
                // 72 to 300 and from y 700-30f to 720-30f, so f = 2 gives 640 to 660.
                field.rect[0] = 72, field.rect[1] = 700 - 30.0 * f, field.rect[2] = 300, field.rect[3] = 720 - 30.0 * f;
                benchmark::DoNotOptimize(add_builder_form_field(doc, field, page_ids).value());
            }
        }
    }
    state.counters["fields"] = double(pages * 5);
}

// One child process: wall seconds and peak resident memory (MB) from /usr/bin/time.
void BM_Program(benchmark::State& state, std::string name, std::string command) {
    // Each iteration runs the command through the shell under /usr/bin/time. The time program
    // writes the elapsed seconds and the peak resident kilobytes (the %e and %M fields) to this
    // report file.
    const std::string report = (work_dir() / "time.txt").string();
    double peak_mb = 0;
    for (auto _ : state) {
        std::string line = "/usr/bin/time -f '%e %M' -o '" + report + "' " + command + " >/dev/null 2>&1";
        int status = std::system(line.c_str());
        // The value from std::system is a wait status. Exit code 3 is accepted alongside 0, as in
        // the whole-program runs of the other benchmarks.
        if (status == -1 || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)) {
            state.SkipWithError((name + " failed (a command line past the system's limit?)").c_str());
            return;
        }
        double seconds = 0, kb = 0;
        if (FILE* f = std::fopen(report.c_str(), "r")) {
            // If the report cannot be read, the iteration counts as zero seconds.
            if (std::fscanf(f, "%lf %lf", &seconds, &kb) != 2) seconds = 0;
            std::fclose(f);
        }
        state.SetIterationTime(seconds);
        // Holds only the last iteration's figure, converted from kilobytes.
        peak_mb = kb / 1024;
    }
    state.counters["peak_MB"] = peak_mb;
}

void register_all() {
    if (form_book().path.empty()) {
        std::fprintf(stderr, "no book at %s (bench/make_book.py writes one)\n", g_book.c_str());
        return;
    }
    benchmark::RegisterBenchmark("BM_List/form-book", BM_List)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Fill/form-book", BM_Fill)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Flatten/form-book", BM_Flatten)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_BuilderFields", BM_BuilderFields)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

    // Paths are single-quoted for the shell. Field values such as "Reader number 1" contain
    // spaces, so each assignment is quoted too.
    const std::string book = "'" + form_book().path + "'";
    const std::string out = "'" + (work_dir() / "out.pdf").string() + "'";
    std::string assignments;
    // One quoted argument per field, 5,280 for the full book, which makes the form-fill command
    // line very long.
    for (const auto& [name, value] : form_book().values) assignments += " '" + name + "=" + value + "'";
    const std::string cli = "'" + cli_path() + "'";
    const std::pair<const char*, std::string> programs[] = {
        {"BM_CliFormList", cli + " form-list " + book},
        {"BM_QpdfJsonAcroform", "qpdf --json --json-key=acroform " + book},
        {"BM_CliFormFill", cli + " form-fill " + book + " " + out + assignments},
        {"BM_QpdfGenerateAppearances", "qpdf --generate-appearances " + book + " " + out},
        {"BM_CliFormFlatten", cli + " form-flatten " + book + " " + out},
        {"BM_QpdfFlattenAnnotations", "qpdf --generate-appearances --flatten-annotations=all " + book + " " + out},
    };
    // Manual time, so the seconds that /usr/bin/time reports stand for each iteration.
    for (const auto& [name, command] : programs)
        benchmark::RegisterBenchmark(name, BM_Program, std::string(name), command)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace ostrivel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the benchmark library's own flags, so argv[1] is the first
    // argument that remains.
    if (argc > 1 && argv[1][0] != '-') ostrivel::g_book = argv[1];
    ostrivel::register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    // The error_code overload keeps cleanup from throwing if the directory is already gone.
    if (!std::getenv("OSTRIVEL_BENCH_KEEP")) std::filesystem::remove_all(ostrivel::work_dir(), ignored);
    return 0;
}
