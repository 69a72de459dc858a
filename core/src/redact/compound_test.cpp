// Compound files read stream by stream, as Python's olefile reads them, and what cannot be
// followed failing, naming what.
#include <gtest/gtest.h>

#include "redact/compound.hpp"
#include "testing/archives.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using redact_detail::CompoundFile;
using testing::CompoundStream;

// Each stream's path and bytes (hex), one a line, in path order.
std::string listing(const std::vector<std::pair<std::string, std::string>>& streams) {
    std::vector<std::pair<std::string, std::string>> sorted = streams;
    std::sort(sorted.begin(), sorted.end());
    std::string out;
    for (const auto& [path, bytes] : sorted) {
        out += path + " ";
        for (const char c : bytes) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += kHex[uint8_t(c) >> 4];
            out += kHex[uint8_t(c) & 15];
        }
        out += "\n";
    }
    return out;
}

std::string ours(const std::string& file) {
    const Bytes bytes = testing::to_bytes(file);
    auto compound = CompoundFile::open(bytes);
    EXPECT_TRUE(compound.ok()) << (compound.ok() ? "" : compound.error().detail);
    if (!compound.ok()) return "";
    std::vector<std::pair<std::string, std::string>> streams;
    for (const CompoundFile::Stream& stream : compound->streams()) {
        if (!stream.reachable) continue;
        auto data = compound->read(stream, UINT64_MAX);
        EXPECT_TRUE(data.ok()) << stream.path;
        if (data.ok()) streams.emplace_back(stream.path, testing::to_string(*data));
    }
    return listing(streams);
}

constexpr const char* kOlefileListing = R"PY(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
def shown(name):
    return "".join("\\x%02X" % ord(c) if ord(c) < 32 or ord(c) == 127 else c for c in name)
rows = sorted(("/".join(shown(n) for n in path), ole.openstream(path).read().hex())
              for path in ole.listdir(streams=True, storages=False))
sys.stdout.write("".join(p + " " + h + "\n" for p, h in rows))
)PY";

// A word across two sectors of a stream stored out of order, and across two mini sectors of a
// small one (the mini stream's own sectors out of order too), in storages, beside empty streams
// and streams at the size where the mini stream ends: each stream reads as olefile reads it, and
// the word is in none of the file's bytes in order.
TEST(CompoundFile, StreamsReadAsOlefileReadsThem) {
    if (!testing::have_python_modules_or_skip("olefile")) GTEST_SKIP() << "olefile missing";
    std::string large(5000, 'w'), small(300, 's');
    large.replace(508, 9, "Halvorsen");
    small.replace(60, 9, "Halvorsen");
    const std::vector<CompoundStream> streams = {
        {"WordDocument", large},
        {"ObjectPool/_1/\x01" "CompObj", small},
        {"ObjectPool/_1/Contents", std::string(4096, 'c')},
        {"\x05SummaryInformation", std::string(4095, 'i')},
        {"Empty", ""},
        {"Data", "one mini sector"},
    };
    const std::string file = testing::compound_file(streams);
    EXPECT_EQ(file.find("Halvorsen"), std::string::npos);
    testing::TempDir dir;
    testing::write_file(dir.file("a.cfb"), file);
    testing::write_file(dir.file("list.py"), kOlefileListing);
    const auto olefile = testing::run_command(std::string(testing::kPython) + " " + dir.file("list.py") + " " +
                                              dir.file("a.cfb"));
    ASSERT_EQ(olefile.status, 0) << olefile.out;
    EXPECT_EQ(ours(file), olefile.out);
    EXPECT_NE(olefile.out.find(listing({{"WordDocument", large}})), std::string::npos);
}

// A chain that comes back to a sector, or leaves the file, fails the stream, naming why; an entry
// that no storage lists is read where its chain can be followed. A header cut short, or giving
// sectors no reader takes, fails the file.
TEST(CompoundFile, ChainsThatCannotBeFollowedFail) {
    const std::string large(2000, 'l'), small(300, 's');
    struct Case {
        CompoundStream stream;
        std::string expected;  // the failure, or the bytes read
    } cases[] = {
        {{"Loop", large, "loop"}, "its sector chain comes back to sector 7"},
        {{"Loop", small, "loop"}, "its sector chain comes back to sector 5"},
        {{"Far", large, "out of range"}, "its sector chain reaches sector 16777200, outside the file"},
        {{"Far", small, "out of range"}, "its sector chain reaches sector 16777200, outside the file"},
        {{"Orphan", small, "", false}, small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream.path + " of " + std::to_string(c.stream.data.size()));
        const Bytes file = testing::to_bytes(testing::compound_file({{"Kept", "kept"}, c.stream}, 1000));
        auto compound = CompoundFile::open(file);
        ASSERT_TRUE(compound.ok()) << compound.error().detail;
        ASSERT_EQ(compound->streams().size(), 2u);
        const CompoundFile::Stream& stream = compound->streams()[1];
        EXPECT_EQ(stream.path, c.stream.path);
        EXPECT_EQ(stream.reachable, c.stream.linked);
        EXPECT_EQ(testing::to_string(*compound->read(compound->streams()[0], UINT64_MAX)), "kept");
        auto data = compound->read(stream, UINT64_MAX);
        EXPECT_EQ(data.ok() ? testing::to_string(*data) : data.error().detail, c.expected);
        auto bounded = compound->read(compound->streams()[0], 3);
        ASSERT_FALSE(bounded.ok());
        EXPECT_EQ(bounded.error().kind, ErrorKind::SecurityLimit);
    }
    std::string file = testing::compound_file({{"Kept", "kept"}});
    EXPECT_EQ(CompoundFile::open(testing::to_bytes(file.substr(0, 511))).error().detail, "its header is cut short");
    file[30] = 20;
    EXPECT_EQ(CompoundFile::open(testing::to_bytes(file)).error().detail, "its header gives sectors of 2^20 bytes");
}

}  // namespace
}  // namespace ostrivel
