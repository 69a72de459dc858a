// Merging the sample files, checked by qpdf and poppler.
#include <gtest/gtest.h>

#include <set>

#include "ostrivel/crypto.hpp"
#include "ostrivel/forms.hpp"
#include "ostrivel/ops.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::run_command;

bool qpdf_accepts(const std::string& path) {
    // 3 is qpdf's "succeeded with warnings".
    int status = run_command("qpdf --check '" + path + "' >/dev/null 2>&1").status;
    return status == 0 || status == 3;
}

// pdftotext's pages, each ending in its form feed.
std::vector<std::string> page_texts(const std::string& path) {
    std::string text = testing::tool_output("pdftotext -q '" + path + "' -");
    std::vector<std::string> pages;
    for (size_t from = 0, end; (end = text.find('\f', from)) != std::string::npos; from = end + 1)
        pages.push_back(text.substr(from, end + 1 - from));
    return pages;
}

// The distinct full names of the form fields, as qpdf lists them.
std::set<std::string> field_names(const std::string& path) {
    std::string json = testing::tool_output("qpdf --json --json-key=acroform '" + path + "' 2>/dev/null", {0, 3});
    std::set<std::string> names;
    const std::string key = "\"fullname\": \"";
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
        size_t from = at + key.size();
        names.insert(json.substr(from, json.find('"', from) - from));
    }
    return names;
}

struct Sample {
    std::string path;
    Document document;
    uint64_t pages = 0;
    bool checks = false;
    std::vector<std::string> text;
    std::set<std::string> fields;
};

std::vector<Sample> load_samples() {
    std::vector<Sample> samples;
    for (const auto& [path, listed_pages] : testing::corpus_files()) {
        auto opened = open_decrypted(as_bytes(testing::read_file(path)), {});
        if (!opened.ok()) {
            // Only the sample with a user password stays closed, with the Encryption error.
            EXPECT_EQ(opened.error().kind, ErrorKind::Encryption) << path;
            continue;
        }
        // Texts are taken from the sample as this library writes it whole, so that what the writer
        // itself changes (it keeps four decimals of a real) is not taken for a fault of merging.
        testing::TempDir dir;
        testing::write_file(dir.file("whole.pdf"), testing::to_string(write_document(*opened, {}).value()));
        Sample sample{path, std::move(opened).value(), 0, qpdf_accepts(path), {}, field_names(path)};
        sample.pages = count_pages(sample.document).value();
        // pdftotext refuses a file without pages.
        if (sample.pages > 0) sample.text = page_texts(dir.file("whole.pdf"));
        // A file whose page tree this loader cannot find still merges, without its pages.
        if (int64_t(sample.pages) != listed_pages) sample.text.clear();
        samples.push_back(std::move(sample));
    }
    return samples;
}

Document merge(const std::vector<const Sample*>& parts) {
    std::vector<Document> inputs;
    for (const Sample* s : parts) inputs.push_back(s->document);
    auto merged = merge_documents(inputs);
    EXPECT_TRUE(merged.ok()) << format_error(merged.error());
    return merged.ok() ? std::move(merged).value() : new_document();
}

// All samples merged into one file, and a form merged with itself: page counts, qpdf's check,
// every input's page texts in order, and field names that stay distinct.
void check_all_in_one_file(const std::vector<Sample>& samples) {
    const Sample* form = nullptr;
    for (const Sample& s : samples)
        if (!s.fields.empty() && !form) form = &s;
    ASSERT_NE(form, nullptr);
    std::vector<const Sample*> all;
    for (const Sample& s : samples) all.push_back(&s);

    testing::TempDir dir;
    for (const auto& parts : {all, std::vector<const Sample*>{form, form}}) {
        Document merged = merge(parts);
        const std::string out = dir.file("merged.pdf");
        testing::write_file(out, testing::to_string(write_document(merged, {}).value()));
        uint64_t pages = 0;
        size_t field_count = 0;
        bool all_check = true;
        for (const Sample* s : parts) {
            pages += s->pages;
            field_count += s->fields.size();
            all_check = all_check && s->checks;
        }
        EXPECT_EQ(count_pages(merged).value(), pages);
        if (all_check) {
            EXPECT_TRUE(qpdf_accepts(out));
        }
        EXPECT_EQ(field_names(out).size(), field_count);
        // This library's own listing agrees: every field of every input, each under its own name.
        size_t listed = 0;
        for (const Sample* s : parts) listed += list_form_fields(s->document).value().size();
        std::set<std::string> names;
        const std::vector<FormField> fields = list_form_fields(merged).value();
        for (const FormField& field : fields) names.insert(field.name);
        EXPECT_EQ(fields.size(), listed);
        EXPECT_EQ(names.size(), listed);
        const std::vector<std::string> text = page_texts(out);
        ASSERT_EQ(text.size(), pages);
        size_t at = 0;
        for (const Sample* s : parts) {
            if (!s->text.empty()) {
                const std::vector<std::string> own(text.begin() + ptrdiff_t(at), text.begin() + ptrdiff_t(at + s->pages));
                EXPECT_EQ(own, s->text) << s->path;
            }
            at += s->pages;
        }
    }
}

// Every pair of samples: the page count adds up and qpdf accepts the result whenever it
// accepts both inputs. The pairs of one first input are checked together, a few qpdf runs at a
// time.
void check_every_pair(const std::vector<Sample>& samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
        testing::TempDir dir;
        for (size_t j = i + 1; j < samples.size(); ++j) {
            const Sample &a = samples[i], &b = samples[j];
            Document merged = merge({&a, &b});
            EXPECT_EQ(count_pages(merged).value(), a.pages + b.pages) << a.path << " + " << b.path;
            if (a.checks && b.checks)
                testing::write_file(dir.file(std::to_string(j) + ".pdf"),
                                    testing::to_string(write_document(merged, {}).value()));
        }
        // Each file qpdf rejects is printed as the number of its second input.
        const std::string rejected =
            run_command("cd '" + dir.path() + "' && ls | xargs -r -P 3 -I{} sh -c "
                        "'qpdf --check {} >/dev/null 2>&1; s=$?; [ $s -eq 0 ] || [ $s -eq 3 ] || echo {}'").out;
        EXPECT_EQ(rejected, "") << "merged after " << samples[i].path;
    }
}

TEST(MergeCorpus, EverySampleAndEveryPair) {
    if (testing::corpus_dir().empty() || !testing::have_tool("qpdf") || !testing::have_tool("pdftotext"))
        GTEST_SKIP() << "corpus, qpdf or pdftotext missing";
    const std::vector<Sample> samples = load_samples();
    {
        SCOPED_TRACE("all samples in one file");
        check_all_in_one_file(samples);
    }
    check_every_pair(samples);
}

// Every sample split into page files: qpdf accepts each when it accepts the sample, each shows
// its page's text, and lists the fields whose widgets qpdf finds on that page of the sample.
TEST(SplitCorpus, EveryPageOfEverySample) {
    if (testing::corpus_dir().empty() || !testing::have_tool("qpdf") || !testing::have_tool("pdftotext"))
        GTEST_SKIP() << "corpus, qpdf or pdftotext missing";
    testing::TempDir scripts;
    testing::write_file(scripts.file("fields.py"), R"PY(
import json, subprocess, sys
def fields(path):
    out = subprocess.run(["qpdf", "--json", "--json-key=acroform", path], capture_output=True).stdout
    try:
        return json.loads(out)["acroform"]["fields"]
    except Exception:
        return []
source, pages = sys.argv[1], sys.argv[2:]
for i, page in enumerate(pages, 1):
    want = sorted({f["fullname"] for f in fields(source) if f["pageposfrom1"] == i})
    got = sorted({f["fullname"] for f in fields(page)})
    if want != got:
        print(page, want, got)
)PY");
    for (const Sample& sample : load_samples()) {
        if (sample.text.empty()) continue;
        testing::TempDir dir;
        const PageIndex index = index_pages(sample.document).value();
        std::string files;
        for (uint64_t i = 0; i < sample.pages; ++i) {
            const uint64_t one[] = {i};
            Document page = extract_pages(sample.document, index, one).value();
            const std::string path = dir.file("page" + std::to_string(i) + ".pdf");
            testing::write_file(path, testing::to_string(write_document(page, {}).value()));
            if (sample.checks) {
                EXPECT_TRUE(qpdf_accepts(path)) << sample.path << " page " << i;
            }
            EXPECT_EQ(page_texts(path), std::vector<std::string>{sample.text[i]}) << sample.path << " page " << i;
            files += " '" + path + "'";
        }
        if (!sample.fields.empty()) {
            EXPECT_EQ(
                testing::tool_output("/usr/bin/python3 " + scripts.file("fields.py") + " '" + sample.path + "'" + files),
                "")
                << sample.path;
        }
    }
}

// Pages sharing one resource dictionary of ten images, each page drawing one: the page files
// together are at most twice the size of qpdf's.
TEST(SplitCorpus, SharedImagesStayWithTheirPages) {
    if (!testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf missing";
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "", ""};
    std::string images, kids;
    uint32_t state = 1;
    for (int i = 0; i < 10; ++i) {
        std::string pixels(40 * 40 * 3, '\0');
        for (char& c : pixels) c = char((state = state * 1103515245 + 12345) >> 24);  // incompressible
        images += "/Im" + std::to_string(i) + " " + std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /XObject /Subtype /Image /Width 40 /Height 40 /ColorSpace /DeviceRGB "
                          "/BitsPerComponent 8 /Length " + std::to_string(pixels.size()) + " >>\nstream\n" + pixels +
                          "\nendstream");
    }
    for (int i = 0; i < 10; ++i) {
        const std::string content = "q 100 0 0 100 50 50 cm /Im" + std::to_string(i) + " Do Q";
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 3 0 R /Contents " +
                          std::to_string(objects.size() + 2) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 10 >>";
    objects[2] = "<< /XObject << " + images + ">> >>";
    testing::TempDir dir;
    const std::string source = dir.file("shared.pdf");
    testing::write_file(source, testing::make_pdf(objects));
    Document document = open_decrypted(as_bytes(testing::read_file(source)), {}).value();
    const PageIndex index = index_pages(document).value();
    size_t ours = 0;
    for (uint64_t i = 0; i < 10; ++i) {
        const uint64_t one[] = {i};
        ours += write_document(extract_pages(document, index, one).value(), {}).value().size();
    }
    const auto split =
        run_command("mkdir '" + dir.file("q") + "' && qpdf --split-pages '" + source + "' '" + dir.file("q/p-%d.pdf") + "'");
    EXPECT_EQ(split.status, 0);
    const size_t theirs = std::stoul(run_command("cat '" + dir.file("q") + "'/* | wc -c").out);
    EXPECT_GT(theirs, 10u * 40 * 40 * 3);
    EXPECT_LE(ours, 2 * theirs) << ours << " against " << theirs;
}

}  // namespace
}  // namespace ostrivel
