// Writing a loaded document in each layout, and reading every result back with our own
// loader. A full rewrite must load without the recovery scan, and the classic one keep the page
// count unless one number has several generations (a cross-reference entry records only the
// highest); the object-stream layout numbers its two streams after the highest object, where a
// dangling reference of the input may point. An incremental update must load whenever the file
// it extends does.
#include "fuzz_target.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/writer.hpp"

using namespace ostrivel;

OSTRIVEL_FUZZ_TARGET(write) {
    ByteView input(data, size);
    auto document = load_document(input, Limits{}, true);
    if (!document.ok()) return 0;
    auto pages = count_pages(*document);
    bool one_generation_per_number = true;
    uint64_t previous = UINT64_MAX;
    for (const auto& entry : document->object_table) {
        if (entry.first.number == previous) one_generation_per_number = false;
        previous = entry.first.number;
    }
    const bool source_loads = load_document(input, Limits{}, false).ok();
    for (WriteMode mode : {WriteMode::Classic, WriteMode::ObjectStreams, WriteMode::Append}) {
        WriteOptions options;
        options.write_mode = mode;
        options.file_id = std::array<uint8_t, 16>{};
        auto written = write_document(*document, options);
        if (!written.ok()) continue;
        if (mode == WriteMode::Append && !source_loads) continue;
        auto again = load_document(*written, Limits{}, false);
        if (!again.ok()) __builtin_trap();
        if (pages.ok() && mode == WriteMode::Classic && one_generation_per_number) {
            auto pages_again = count_pages(*again);
            if (!pages_again.ok() || *pages_again != *pages) __builtin_trap();
        }
    }
    return 0;
}
