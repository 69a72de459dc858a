// Replays every fuzz target's seeds (corpus/<target>/) and the inputs that once broke it
// (regressions/<target>/) under the sanitizers. Each must simply finish; the sanitizers and
// ctest's timeout report anything else. The loader also reads the shared sample files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/testing.hpp"

// These are the functions that OSTRIVEL_FUZZ_TARGET defines. Without libFuzzer that macro adds no
// other entry point, so every target can be linked into this one program and called by its own
// name.
int ostrivel_fuzz_load(const uint8_t* data, size_t size);
int ostrivel_fuzz_object(const uint8_t* data, size_t size);
int ostrivel_fuzz_content(const uint8_t* data, size_t size);
int ostrivel_fuzz_decoders(const uint8_t* data, size_t size);
int ostrivel_fuzz_filter_chain(const uint8_t* data, size_t size);
int ostrivel_fuzz_truetype(const uint8_t* data, size_t size);
int ostrivel_fuzz_write(const uint8_t* data, size_t size);
int ostrivel_fuzz_decrypt(const uint8_t* data, size_t size);
int ostrivel_fuzz_ffi(const uint8_t* data, size_t size);
int ostrivel_fuzz_extract(const uint8_t* data, size_t size);
int ostrivel_fuzz_cmap(const uint8_t* data, size_t size);
int ostrivel_fuzz_image(const uint8_t* data, size_t size);
int ostrivel_fuzz_tables(const uint8_t* data, size_t size);
int ostrivel_fuzz_arlington(const uint8_t* data, size_t size);
int ostrivel_fuzz_forms(const uint8_t* data, size_t size);
int ostrivel_fuzz_form_fill(const uint8_t* data, size_t size);
int ostrivel_fuzz_redact(const uint8_t* data, size_t size);
int ostrivel_fuzz_attachments(const uint8_t* data, size_t size);
int ostrivel_fuzz_rtf(const uint8_t* data, size_t size);
int ostrivel_fuzz_compound(const uint8_t* data, size_t size);
int ostrivel_fuzz_archives(const uint8_t* data, size_t size);
int ostrivel_fuzz_markup(const uint8_t* data, size_t size);
int ostrivel_fuzz_font_programs(const uint8_t* data, size_t size);
int ostrivel_fuzz_image_metadata(const uint8_t* data, size_t size);
int ostrivel_fuzz_file_syntax(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;
using Target = int (*)(const uint8_t*, size_t);

// A path that is not a directory gives an empty list rather than an error. The files are sorted,
// so inputs replay in the same order on every run and a failure can be reproduced.
std::vector<fs::path> files_under(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Runs the target on every file; returns how many were run.
size_t replay(Target target, const std::vector<fs::path>& files) {
    // The trace adds the file's path to any gtest failure raised while this input runs.
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::string bytes = ostrivel::testing::read_file(file.string());
        // The target's return value is ignored. An input fails only through a trap, a sanitizer
        // report or a timeout.
        target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // This is the number of files given, not a count of runs that went well.
    return files.size();
}

// Seeds run before regressions. The sum lets a caller check that at least one input exists: 4
// seeds and no regressions give 4, and a missing directory adds 0.
size_t replay_target(Target target, const std::string& name) {
    const fs::path root(OSTRIVEL_FUZZ_DIR);
    return replay(target, files_under(root / "corpus" / name)) +
           replay(target, files_under(root / "regressions" / name));
}

// An empty shared directory name yields no files. Only files whose extension is exactly ".pdf" are
// kept, so ".PDF" is skipped.
std::vector<fs::path> shared_pdfs() {
    std::vector<fs::path> pdfs;
    std::string shared = ostrivel::testing::corpus_dir();
    if (!shared.empty())
        for (const auto& file : files_under(shared))
            if (file.extension() == ".pdf") pdfs.push_back(file);
    return pdfs;
}

}  // namespace

// The document targets start from the committed loader seeds and the shared sample files.
TEST(FuzzRegression, Load) {
    // Checking for at least one file stops a misplaced fuzz directory from passing silently. The
    // shared samples carry no such check because they may be absent.
    EXPECT_GT(replay_target(ostrivel_fuzz_load, "load"), 0u);
    replay(ostrivel_fuzz_load, shared_pdfs());
}

TEST(FuzzRegression, Write) {
    replay_target(ostrivel_fuzz_write, "write");
    // Write's own seeds are optional; the required inputs are the loader's seeds, since this
    // target also starts from a whole file.
    EXPECT_GT(replay(ostrivel_fuzz_write, files_under(fs::path(OSTRIVEL_FUZZ_DIR) / "corpus" / "load")), 0u);
    replay(ostrivel_fuzz_write, shared_pdfs());
}

TEST(FuzzRegression, Decrypt) {
    EXPECT_GT(replay_target(ostrivel_fuzz_decrypt, "decrypt"), 0u);
    replay(ostrivel_fuzz_decrypt, shared_pdfs());
}

TEST(FuzzRegression, Extract) {
    replay_target(ostrivel_fuzz_extract, "extract");
    EXPECT_GT(replay(ostrivel_fuzz_extract, files_under(fs::path(OSTRIVEL_FUZZ_DIR) / "corpus" / "load")), 0u);
    replay(ostrivel_fuzz_extract, shared_pdfs());
}

TEST(FuzzRegression, Tables) {
    replay_target(ostrivel_fuzz_tables, "tables");
    EXPECT_GT(replay(ostrivel_fuzz_tables, files_under(fs::path(OSTRIVEL_FUZZ_DIR) / "corpus" / "load")), 0u);
    replay(ostrivel_fuzz_tables, shared_pdfs());
}

TEST(FuzzRegression, Forms) {
    EXPECT_GT(replay_target(ostrivel_fuzz_forms, "forms"), 0u);
    // Forms requires its own seeds, while the loader's seeds and the shared samples add coverage
    // only when they are present.
    replay(ostrivel_fuzz_forms, files_under(fs::path(OSTRIVEL_FUZZ_DIR) / "corpus" / "load"));
    replay(ostrivel_fuzz_forms, shared_pdfs());
}

// Form fill reads JSON rather than a file, so only its own seeds fit.
TEST(FuzzRegression, FormFill) { EXPECT_GT(replay_target(ostrivel_fuzz_form_fill, "form_fill"), 0u); }

TEST(FuzzRegression, Redact) {
    replay_target(ostrivel_fuzz_redact, "redact");
    EXPECT_GT(replay(ostrivel_fuzz_redact, files_under(fs::path(OSTRIVEL_FUZZ_DIR) / "corpus" / "load")), 0u);
    replay(ostrivel_fuzz_redact, shared_pdfs());
}

TEST(FuzzRegression, Ffi) {
    replay_target(ostrivel_fuzz_ffi, "ffi");
    EXPECT_GT(replay(ostrivel_fuzz_ffi, files_under(fs::path(OSTRIVEL_FUZZ_DIR) / "corpus" / "load")), 0u);
}

// These targets read input of their own kind, so each must have its own seeds and nothing else is
// replayed.
TEST(FuzzRegression, Object) { EXPECT_GT(replay_target(ostrivel_fuzz_object, "object"), 0u); }
TEST(FuzzRegression, Content) { EXPECT_GT(replay_target(ostrivel_fuzz_content, "content"), 0u); }
TEST(FuzzRegression, Decoders) { EXPECT_GT(replay_target(ostrivel_fuzz_decoders, "decoders"), 0u); }
TEST(FuzzRegression, FilterChain) { EXPECT_GT(replay_target(ostrivel_fuzz_filter_chain, "filter_chain"), 0u); }
TEST(FuzzRegression, TrueType) { EXPECT_GT(replay_target(ostrivel_fuzz_truetype, "truetype"), 0u); }
TEST(FuzzRegression, Cmap) { EXPECT_GT(replay_target(ostrivel_fuzz_cmap, "cmap"), 0u); }
TEST(FuzzRegression, Image) { EXPECT_GT(replay_target(ostrivel_fuzz_image, "image"), 0u); }
TEST(FuzzRegression, Attachments) { EXPECT_GT(replay_target(ostrivel_fuzz_attachments, "attachments"), 0u); }
TEST(FuzzRegression, Rtf) { EXPECT_GT(replay_target(ostrivel_fuzz_rtf, "rtf"), 0u); }
TEST(FuzzRegression, Compound) { EXPECT_GT(replay_target(ostrivel_fuzz_compound, "compound"), 0u); }
TEST(FuzzRegression, Archives) { EXPECT_GT(replay_target(ostrivel_fuzz_archives, "archives"), 0u); }
TEST(FuzzRegression, Markup) { EXPECT_GT(replay_target(ostrivel_fuzz_markup, "markup"), 0u); }
TEST(FuzzRegression, FontPrograms) { EXPECT_GT(replay_target(ostrivel_fuzz_font_programs, "font_programs"), 0u); }
TEST(FuzzRegression, ImageMetadata) { EXPECT_GT(replay_target(ostrivel_fuzz_image_metadata, "image_metadata"), 0u); }

// The raw scan starts from its seeds and the loader's.
TEST(FuzzRegression, FileSyntax) {
    EXPECT_GT(replay_target(ostrivel_fuzz_file_syntax, "file_syntax"), 0u);
    // The loader's seeds are extra input for the raw scan; only its own seeds are required.
    replay(ostrivel_fuzz_file_syntax, files_under(fs::path(OSTRIVEL_FUZZ_DIR) / "corpus" / "load"));
}

// The model reader starts from its seeds and the published model files.
TEST(FuzzRegression, Arlington) {
    EXPECT_GT(replay_target(ostrivel_fuzz_arlington, "arlington"), 0u);
    std::string models = ostrivel::testing::arlington_dir();
    // An empty model directory name skips the model files and leaves only the seeds.
    if (!models.empty()) replay(ostrivel_fuzz_arlington, files_under(models));
}
