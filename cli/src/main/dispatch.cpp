// Command dispatch, usage and version texts, and the steps every command shares.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "cli.hpp"
#include "ostrivel/crypto.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel::cli {

namespace {

constexpr const char* kVersion = "1.0.0";
constexpr const char* kStandard = "ISO 32000-2:2020 (PDF 2.0)";

std::string version_line() {
    return std::string("ostrivel-cli ") + kVersion + " (" + kStandard + ")\n";
}

void print_usage() {
    std::printf(
        "Ostrivel CLI %s \xE2\x80\x94 %s\n"
        "Usage:\n"
        "ostrivel-cli inspect <input.pdf>\n"
        "ostrivel-cli validate <input.pdf> [arlington_tsv_dir]\n"
        "ostrivel-cli generate <output.pdf> <text>\n"
        "ostrivel-cli merge <output.pdf> <in1.pdf> <in2.pdf> [...]\n"
        "ostrivel-cli split <input.pdf> <out_dir>\n"
        "ostrivel-cli extract-text <input.pdf>\n"
        "ostrivel-cli extract-tables <input.pdf> [json|csv|md]\n"
        "ostrivel-cli form-list <input.pdf>\n"
        "ostrivel-cli form-fill <input.pdf> <output.pdf> key=value [...]\n"
        "ostrivel-cli form-flatten <input.pdf> <output.pdf>\n"
        "ostrivel-cli redact <input.pdf> <output.pdf> <secret1> [<secret2> ...]\n",
        kVersion, kStandard);
}

// A bad invocation shows the usage and exits with 2, so that scripts notice it.
constexpr int kUsageStatus = 2;

struct Command {
    std::string_view word;
    size_t minimum;  // counts the command word
    CommandResult (*run)(const std::vector<std::string>& arguments);
};

const Command kCommands[] = {
    {"inspect", 2, [](const std::vector<std::string>& a) { return cmd_inspect(a[1]); }},
    {"extract-text", 2, [](const std::vector<std::string>& a) { return cmd_extract_text(a[1]); }},
    {"extract-tables", 2,
     [](const std::vector<std::string>& a) {
         return cmd_extract_tables(a[1], a.size() > 2 ? std::optional<std::string>(a[2]) : std::nullopt);
     }},
    {"generate", 3, [](const std::vector<std::string>& a) { return cmd_generate(a[1], a[2]); }},
    {"validate", 2,
     [](const std::vector<std::string>& a) {
         return cmd_validate(a[1], a.size() >= 3 ? std::optional<std::string>(a[2]) : std::nullopt);
     }},
    {"merge", 4, [](const std::vector<std::string>& a) {
         return cmd_merge(a[1], std::vector<std::string>(a.begin() + 2, a.end()));
     }},
    {"split", 3, [](const std::vector<std::string>& a) { return cmd_split(a[1], a[2]); }},
    {"form-list", 2, [](const std::vector<std::string>& a) { return cmd_form_list(a[1]); }},
    {"form-fill", 4,
     [](const std::vector<std::string>& a) {
         return cmd_form_fill(a[1], a[2], std::vector<std::string>(a.begin() + 3, a.end()));
     }},
    {"form-flatten", 3, [](const std::vector<std::string>& a) { return cmd_form_flatten(a[1], a[2]); }},
    {"redact", 4,
     [](const std::vector<std::string>& a) {
         return cmd_redact(a[1], a[2], std::vector<std::string>(a.begin() + 3, a.end()));
     }},
};

}  // namespace

int cli_main(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        print_usage();
        return kUsageStatus;
    }
    for (const auto& argument : arguments) {
        if (lossy_utf8(argument) != argument) {
            std::fprintf(stderr, "ostrivel-cli error: arguments must be UTF-8 text\n");
            return kUsageStatus;
        }
    }
    const std::string& word = arguments[0];
    const Command* command = nullptr;
    for (const Command& candidate : kCommands)
        if (candidate.word == word) command = &candidate;
    if (word != "version" && word != "--version" && (!command || arguments.size() < command->minimum)) {
        print_usage();
        return kUsageStatus;
    }
    CommandResult error = command ? command->run(arguments) : write_stdout(version_line());
    // Output counts only once the system has taken it: a command whose output could not be
    // written (a full disk, a closed pipe) has failed, whatever it returned.
    if (!error) error = flush_stdout();
    if (!error) return 0;
    std::fflush(stdout);
    std::fprintf(stderr, "ostrivel-cli error: %s\n", error->c_str());
    return 1;
}

std::optional<std::string> write_stdout(std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return io_error_text(errno ? errno : EIO);
    return std::nullopt;
}

std::optional<std::string> flush_stdout() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return io_error_text(errno ? errno : EIO);
    return std::nullopt;
}

std::string io_error_text(int error_number) { return ostrivel::io_error_text(error_number); }

std::string pdf_error_text(const PdfError& error) { return format_error(error); }

std::string input_error_text(const PdfError& error) {
    return error.kind == ErrorKind::Io ? error.detail : pdf_error_text(error);
}

Result<Bytes> read_whole_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return PdfError::io(io_error_text(errno));
    Bytes bytes;
    // Reserved once and filled through a small buffer: the copy out of that buffer stays in the
    // cache and costs less than a read straight into the whole buffer, which must first be
    // zeroed (measured on the ten-fold book: 117-127 ms against 127-160 ms).
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(size_t(st.st_size));
    uint8_t buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            PdfError error = PdfError::io(io_error_text(errno));
            ::close(fd);
            return error;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return bytes;
}

namespace {

// Writes everything or returns the error text.
std::optional<std::string> write_all(int fd, ByteView bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_error_text(errno);
        }
        if (n == 0) return std::string("failed to write whole buffer");
        done += size_t(n);
    }
    return std::nullopt;
}

}  // namespace

namespace {

// Linux follows at most this many symbolic links in one path.
constexpr int kMaxLinks = 40;

// Reads the target of the link at `path` into `target`; 0, or the errno of a failure.
int read_link(const std::string& path, size_t size_hint, std::string& target) {
    target.assign(std::max<size_t>(size_hint + 1, 256), '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        if (size_t(n) < target.size()) {
            target.resize(size_t(n));
            return 0;
        }
        // Possibly cut short; a link never holds more than a path can.
        if (target.size() > PATH_MAX) return ENAMETOOLONG;
        target.resize(target.size() * 2);
    }
}

// Where a write to `path` lands: the final target of a chain of symbolic links, a relative target
// read from the directory of its link. Replacing that file keeps the links, as writing through
// them would. A missing file (also at the end of a dangling link) is where the new one goes.
std::optional<std::string> follow_links(std::string& path) {
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
        if (links == kMaxLinks) return io_error_text(ELOOP);
        std::string next;
        if (int error = read_link(path, size_t(st.st_size), next)) return io_error_text(error);
        if (next.empty()) return io_error_text(ENOENT);
        const size_t slash = path.rfind('/');
        if (next.front() != '/' && slash != std::string::npos) next.insert(0, path, 0, slash + 1);
        path = std::move(next);
    }
}

// The name pattern of a temporary beside `path`: the file's own name with a random suffix,
// cut short where that would pass the directory's limit on name length.
std::string temporary_pattern(const std::string& path) {
    constexpr std::string_view kSuffix = ".ostrivel-XXXXXX";
    const size_t slash = path.rfind('/');
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    const size_t room = size_t(limit) > kSuffix.size() ? size_t(limit) - kSuffix.size() : 0;
    size_t name_end = path.size();
    if (name_end - name_start > room) {
        name_end = name_start + room;
        // Not inside a UTF-8 sequence, so the name stays readable.
        while (name_end > name_start && (uint8_t(path[name_end]) & 0xC0) == 0x80) --name_end;
    }
    return path.substr(0, name_end) + std::string(kSuffix);
}

// The file a command is writing: a fresh temporary beside the target (same file system, so the
// rename is atomic), renamed over the target only when every byte is on disk. mkstemp never
// follows a planted link. A target reached through symbolic links is the file replaced, so the
// links stay.
class PendingFile {
public:
    explicit PendingFile(const std::string& path) : path_(path) {}
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() {
        if (fd_ >= 0) ::close(fd_);
        if (created_) ::unlink(temporary_.c_str());
    }

    // Creates the temporary with the permissions a newly created file would have, or those of
    // the file being replaced.
    std::optional<std::string> create() {
        if (auto error = follow_links(path_)) return error;
        temporary_ = temporary_pattern(path_);
        fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
        if (fd_ < 0) return io_error_text(errno);
        created_ = true;
        struct stat existing {};
        mode_t mode;
        if (::stat(path_.c_str(), &existing) == 0) {
            mode = existing.st_mode & 07777;
        } else {
            mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (::fchmod(fd_, mode) != 0) return io_error_text(errno);
        return std::nullopt;
    }

    std::optional<std::string> write(ByteView bytes) { return write_all(fd_, bytes); }

    // Closes the temporary and renames it over the target; on failure the destructor removes it.
    std::optional<std::string> commit() {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return io_error_text(errno);
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) return io_error_text(errno);
        created_ = false;
        return std::nullopt;
    }

private:
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    bool created_ = false;
};

}  // namespace

std::optional<std::string> write_whole_file(const std::string& path, ByteView bytes) {
    PendingFile file(path);
    if (auto error = file.create()) return error;
    if (auto error = file.write(bytes)) return error;
    return file.commit();
}

CommandResult write_document_file(const std::string& path, const Document& document, const WriteOptions& options) {
    // The writer's pieces go to the temporary file as they come, so the file is never whole in
    // memory beside the document. The outcome is the one of making the bytes first and then
    // write_whole_file: a writer failure wins over a file failure, so after a file failure the
    // rest is still written (to nowhere), and the temporary is created only once the writer
    // hands over its first bytes.
    PendingFile file(path);
    bool created = false;
    std::optional<std::string> file_error;
    // Small pieces (object text between stream data) are gathered into larger writes.
    constexpr size_t kGather = size_t(1) << 18;
    Bytes gathered;
    auto flush = [&] {
        if (!file_error && !gathered.empty()) file_error = file.write(gathered);
        gathered.clear();
    };
    auto consume = [&](ByteView piece) {
        if (!created) {
            created = true;
            file_error = file.create();
            gathered.reserve(kGather);
        }
        if (file_error) return;
        if (gathered.size() + piece.size() > kGather) flush();
        if (piece.size() >= kGather) {
            if (!file_error) file_error = file.write(piece);
        } else {
            gathered.insert(gathered.end(), piece.begin(), piece.end());
        }
    };
    Status written = write_document_to(document, options, [&](ByteView piece) -> Status {
        consume(piece);
        return {};
    });
    if (!written.ok()) return pdf_error_text(written.error());
    consume({});
    flush();
    if (file_error) return file_error;
    return file.commit();
}

Result<Document> load_input(const std::string& path) {
    Bytes bytes = OSTRIVEL_TRY(read_whole_file(path));
    // The bytes read become the document's source: the file is held once.
    return open_decrypted(std::make_shared<const Bytes>(std::move(bytes)), {});
}

namespace {

WriteOptions output_options() {
    WriteOptions options;
    options.write_mode = WriteMode::Classic;
    return options;
}

}  // namespace

Result<Bytes> write_output(const Document& document) { return write_document(document, output_options()); }

CommandResult write_output_file(const std::string& path, const Document& document) {
    return write_document_file(path, document, output_options());
}

}  // namespace ostrivel::cli
