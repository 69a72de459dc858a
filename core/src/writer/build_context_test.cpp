/*
 * Tests that builder_init starts with only the catalog and the page tree, that set_info_and_xmp
 * adds an information dictionary and an uncompressed XMP stream and replaces both on a later call,
 * and that embed_file adds a compressed embedded-file stream followed by its file specification.
 * builder_init takes object numbers 1 and 2, so the first objects a test adds are 3 and 4, and the
 * checks address them by those numbers. The XML check hands the packet to Python's parser and is
 * skipped when python3 is absent.
 */
#include <gtest/gtest.h>

#include "ostrivel/filters.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::run_command;
using testing::TempDir;

// Looks up generation 0 of the number; at() throws when the number is absent, so a test expecting
// a removed object checks contains instead.
const PdfObject& object(const BuildContext& context, uint32_t number) {
    return context.document.object_table.at({number, 0});
}

// Returns the stored bytes of a string entry, so text strings are compared in their encoded form;
// a missing key or a non-string value gives "<missing>".
std::string string_at(const PdfObject& object, std::string_view key) {
    const PdfObject* value = dict_get(object, key);
    return value && value->as_string() ? value->as_string()->bytes : "<missing>";
}

// Uses the library's own serializer, so the expected texts carry its form: keys sorted and a space
// before each closing >>.
std::string serialized(const PdfObject& object) {
    Bytes out;
    serialize_object(object, out);
    return testing::to_string(out);
}

// The two objects are the catalog (1) and the page tree (2); /Size is one past the highest number,
// 3.
TEST(BuildContext, StartsWithCatalogAndPageTreeOnly) {
    BuildContext context = builder_init();
    EXPECT_TRUE(context.page_ids.empty() && context.outlines.empty() && context.embedded_files.empty());
    EXPECT_FALSE(context.pdfa);
    EXPECT_EQ(context.document.object_table.size(), 2u);
    EXPECT_EQ(serialized(context.document.trailer), "<</Root 1 0 R /Size 3 >>");
    EXPECT_EQ(context.document.effective_version, (PdfVersion{2, 0}));
}

TEST(BuildContext, InformationAndMetadata) {
    BuildContext context = builder_init();
    // An empty author is kept, not dropped: the packet still holds an empty dc:creator item.
    set_info_and_xmp(context, "Report", "", "X");
    // Info is added first and takes 3, the metadata stream takes 4.
    ASSERT_EQ(context.document.object_table.size(), 4u);
    EXPECT_EQ(*context.document.trailer.get("Info"), PdfObject(ObjectId{3, 0}));
    EXPECT_EQ(string_at(object(context, 3), "Title"), "Report");
    EXPECT_EQ(string_at(object(context, 3), "Author"), "");
    EXPECT_EQ(string_at(object(context, 3), "Producer"), "X");
    EXPECT_EQ(*dict_get(object(context, 1), "Metadata"), PdfObject(ObjectId{4, 0}));

    const PdfStream* xmp = object(context, 4).as_stream();
    ASSERT_TRUE(xmp);
    EXPECT_TRUE(xmp->dict.get("Type")->is_name("Metadata"));
    EXPECT_TRUE(xmp->dict.get("Subtype")->is_name("XML"));
    // The packet is stored without a filter, so Length equals its byte count.
    EXPECT_EQ(xmp->dict.get("Filter"), nullptr);
    EXPECT_EQ(*xmp->dict.get("Length"), PdfObject(int64_t(xmp->data.size())));
    std::string packet(xmp->data.as_string());
    EXPECT_TRUE(packet.starts_with("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"));
    EXPECT_TRUE(packet.ends_with("</x:xmpmeta>\n<?xpacket end=\"w\"?>"));
    EXPECT_NE(packet.find("\n<dc:creator><rdf:Seq><rdf:li></rdf:li></rdf:Seq></dc:creator>\n"), std::string::npos);
    EXPECT_NE(packet.find("\n<rdf:Description rdf:about=\"\" xmlns:dc="), std::string::npos);

    // A later call replaces both, and the replaced objects are gone.
    set_info_and_xmp(context, "Second", "B", "C");
    // The second call adds 5 and 6 before erasing 3 and 4, so the table is back to four objects
    // and the old numbers are not taken again.
    EXPECT_EQ(*context.document.trailer.get("Info"), PdfObject(ObjectId{5, 0}));
    EXPECT_EQ(*dict_get(object(context, 1), "Metadata"), PdfObject(ObjectId{6, 0}));
    EXPECT_EQ(context.document.object_table.size(), 4u);
    EXPECT_FALSE(context.document.object_table.contains({3, 0}) || context.document.object_table.contains({4, 0}));
}

// Text strings take PDFDocEncoding when every character has a code there, else UTF-16BE; the
// information and the packet hold the same text, without what XML cannot carry.
TEST(BuildContext, InformationIsTextStringsOfTheSanitizedText) {
    // Each case gives the title passed in, the exact bytes expected in /Title, and the text
    // expected inside the packet's dc:title item.
    struct Case {
        std::string title, info, packet;
    } cases[] = {
        {"R\xC3\xA9sum\xC3\xA9 \xE2\x80\x9CQ3\xE2\x80\x9D \xE2\x84\xA2", "R\xE9sum\xE9 \x8DQ3\x8E \x92",
         "R\xC3\xA9sum\xC3\xA9 \xE2\x80\x9CQ3\xE2\x80\x9D \xE2\x84\xA2"},
        {"\xE8\xAB\x8B 1", std::string("\xFE\xFF\x8A\xCB\x00 \x00" "1", 8), "\xE8\xAB\x8B 1"},
        {"a\x01" "b\x1F\x0C" "c\xFF" "d\r", std::string("\xFE\xFF\x00" "a\x00" "b\x00" "c\xFF\xFD\x00" "d\x00\r", 14),
         "abc\xEF\xBF\xBD" "d&#13;"},
    };
    // A fresh context per case keeps Info at object 3 and the packet at object 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        BuildContext context = builder_init();
        set_info_and_xmp(context, c.title, "", "");
        EXPECT_EQ(string_at(object(context, 3), "Title"), c.info);
        EXPECT_NE(std::string(object(context, 4).as_stream()->data.as_string())
                      .find("<rdf:li xml:lang=\"x-default\">" + c.packet + "</rdf:li>"),
                  std::string::npos);
    }
}

// The packet is read by an XML parser: markup characters in the values stay text.
TEST(BuildContext, MetadataPacketIsWellFormedXml) {
    // Without python3 and its ElementTree module the test is skipped, not failed.
    if (run_command("/usr/bin/python3 -c 'import xml.etree.ElementTree' 2>/dev/null").status != 0)
        GTEST_SKIP() << "python3 missing";
    BuildContext context = builder_init();
    // The values hold &, <, > and quotes, which the packet must escape for the parser to hand them
    // back unchanged.
    const std::string title = "Q&A <draft> \xC3\xA9t\xC3\xA9", author = "Ann \"A\" & Bob", producer = "Ostrivel 1.0.0";
    set_info_and_xmp(context, title, author, producer);
    TempDir dir;
    testing::write_file(dir.file("xmp.xml"), std::string(object(context, 4).as_stream()->data.as_string()));
    // The script prints the title, creator and producer items joined by "|" as UTF-8 bytes; a
    // missing element makes find return None and the script fail, so status 0 also shows all three
    // exist.
    auto result = run_command(
        "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E\n"
        "ns = {'dc': 'http://purl.org/dc/elements/1.1/', 'rdf': 'http://www.w3.org/1999/02/22-rdf-syntax-ns#',"
        " 'pdf': 'http://ns.adobe.com/pdf/1.3/'}\n"
        "r = E.parse(sys.argv[1]).getroot()\n"
        "d = r.find('rdf:RDF/rdf:Description', ns)\n"
        "out = [d.find(p, ns).text or '' for p in ('dc:title/rdf:Alt/rdf:li', 'dc:creator/rdf:Seq/rdf:li', 'pdf:Producer')]\n"
        "sys.stdout.buffer.write('|'.join(out).encode())\" " + dir.file("xmp.xml"));
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.out, title + "|" + author + "|" + producer);
}

// embed_file adds the stream before the file specification, so they take 3 and 4 and the call
// returns the specification's number.
TEST(BuildContext, EmbeddedFileStreamAndFileSpecification) {
    BuildContext context = builder_init();
    const std::string data = "<x/>";
    ObjectId filespec_id = embed_file(context, "a.xml", "text/xml", "Data", testing::to_bytes(data));
    EXPECT_EQ(filespec_id, (ObjectId{4, 0}));

    const PdfObject& stream = object(context, 3);
    // The MIME type becomes a name, so its slash is written as #2F; /Size counts the 4
    // uncompressed bytes of "<x/>", while /Length counts the compressed ones.
    EXPECT_EQ(serialized(PdfObject(stream.as_stream()->dict)),
              "<</Filter /FlateDecode /Length " + std::to_string(stream.as_stream()->data.size()) +
                  " /Params <</ModDate (D:20261209120000Z) /Size 4 >> /Subtype /text#2Fxml /Type /EmbeddedFile >>");
    // Inflating with a 1 MiB cap gives back the input, showing the stream holds the data itself.
    auto inflated = flate_decode(stream.as_stream()->data.view(), 1 << 20);
    ASSERT_TRUE(inflated.ok());
    EXPECT_EQ(testing::to_string(*inflated), data);
    // For an ASCII name /F and /UF serialize alike, and both /EF keys point at the one stream.
    EXPECT_EQ(serialized(object(context, 4)),
              "<</AFRelationship /Data /Desc (Embedded a.xml) /EF <</F 3 0 R /UF 3 0 R >> /F (a.xml) "
              "/Type /Filespec /UF (a.xml) >>");

    // Empty data, empty names, a repeated file name: all recorded in call order.
    embed_file(context, "a.xml", "", "", {});
    // The second call adds stream 5 and specification 6.
    const PdfObject& empty = object(context, 5);
    EXPECT_EQ(empty.as_stream()->data.size(), 8u);  // the zlib stream of no input
    EXPECT_EQ(*dict_get(empty, "Params")->as_dict()->get("Size"), PdfObject(int64_t(0)));
    // An empty MIME type still gives a name object, written as a bare slash.
    EXPECT_EQ(serialized(*dict_get(empty, "Subtype")), "/");
    EXPECT_EQ(serialized(*dict_get(object(context, 6), "AFRelationship")), "/");
    // A repeated file name is kept as its own entry; making keys unique happens later, in
    // build_catalog.
    ASSERT_EQ(context.embedded_files.size(), 2u);
    EXPECT_EQ(context.embedded_files[1].file_name, "a.xml");
    EXPECT_EQ(context.embedded_files[1].filespec, (ObjectId{6, 0}));
}

// /UF and /Desc are text strings: any reader gives back the caller's name.
TEST(BuildContext, AttachmentNamesAreTextStrings) {
    // One name fits PDFDocEncoding, one needs UTF-16BE and one is plain ASCII, covering both
    // encodings and the case where none is needed.
    const std::string names[] = {"caf\xC3\xA9.xml", "\xE8\xAB\x8B\xE6\xB1\x82\xE6\x9B\xB8.pdf", "plain.txt"};
    BuildContext context = builder_init();
    for (const auto& name : names) {
        ObjectId filespec_id = embed_file(context, name, "text/plain", "Data", {});
        const PdfObject& filespec = context.document.object_table.at(filespec_id);
        // decode_text_string undoes either encoding, so the round trip holds for every name.
        EXPECT_EQ(decode_text_string(string_at(filespec, "UF")), name);
        EXPECT_EQ(decode_text_string(string_at(filespec, "Desc")), "Embedded " + name);
        // /F takes no encoding step and holds the caller's bytes unchanged.
        EXPECT_EQ(string_at(filespec, "F"), name);
    }
    // Object 4 is the first specification; its /UF differs from the input, since PDFDocEncoding
    // takes one byte where the input had two.
    EXPECT_EQ(string_at(context.document.object_table.at({4, 0}), "UF"), "caf\xE9.xml");
}

}  // namespace
}  // namespace ostrivel
