// merge and split: joining files, and one file per page.
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cli.hpp"
#include "ostrivel/ops.hpp"

namespace ostrivel::cli {

namespace {

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the directory and its missing parents; an existing directory is fine.
std::optional<std::string> create_directories(const std::string& path) {
    if (path.empty() || ::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
    int error = errno;
    if (error == ENOENT) {
        size_t end = path.find_last_not_of('/');
        end = end == std::string::npos ? std::string::npos : path.find_last_of('/', end);
        if (end != std::string::npos && end > 0) {
            if (auto failed = create_directories(path.substr(0, end))) return failed;
            if (::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
            error = errno;
        }
    }
    if (error == EEXIST && is_directory(path)) return std::nullopt;
    return io_error_text(error);
}

}  // namespace

std::string split_page_path(const std::string& directory, uint64_t page_number) {
    std::string digits = std::to_string(page_number);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    std::string path = directory;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + "page_" + digits + ".pdf";
}

CommandResult cmd_merge(const std::string& output, const std::vector<std::string>& inputs) {
    // Each input is opened before the next is read, so a damaged first input ends the command
    // before the second is touched.
    std::vector<Document> documents;
    documents.reserve(inputs.size());
    for (const std::string& path : inputs) {
        auto document = load_input(path);
        if (!document.ok()) return input_error_text(document.error());
        documents.push_back(std::move(document).value());
    }
    auto merged = merge_documents(documents);
    if (!merged.ok()) return pdf_error_text(merged.error());
    documents.clear();
    return write_output_file(output, *merged);
}

CommandResult cmd_split(const std::string& input, const std::string& directory) {
    auto document = load_input(input);
    if (!document.ok()) return input_error_text(document.error());
    auto index = index_pages(*document);
    if (!index.ok()) return pdf_error_text(index.error());
    if (auto error = create_directories(directory)) return error;
    // Each page's file is written as soon as it is made, so memory stays that of the source and
    // one page, however many pages there are.
    for (uint64_t i = 0; i < index->pages.size(); ++i) {
        const uint64_t one[] = {i};
        auto page = extract_pages(*document, *index, one);
        if (!page.ok()) return pdf_error_text(page.error());
        if (auto error = write_output_file(split_page_path(directory, i + 1), *page)) return error;
    }
    return std::nullopt;
}

}  // namespace ostrivel::cli
