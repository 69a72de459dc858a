// PDF/A-3B Factur-X output: the objects it adds, the XMP packet, the sRGB profile, and whole
// invoices read back by other tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "ostrivel/filters.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::have_tool;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::to_bytes;
using testing::to_string;
using testing::write_file;

// A minimal cross-industry invoice whose ID ends in a two-byte UTF-8 sequence, so every round trip
// below (compression, embedding, extraction by pdfdetach) must keep bytes outside ASCII; the
// trailing newline is part of the bytes compared.
const std::string kInvoice =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<rsm:CrossIndustryInvoice xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\">"
    "<rsm:ExchangedDocument><ram:ID xmlns:ram=\"urn:un:unece:uncefact:data:standard:"
    "ReusableAggregateBusinessInformationEntity:100\">F-2026-0042 caf\xC3\xA9</ram:ID></rsm:ExchangedDocument>"
    "</rsm:CrossIndustryInvoice>\n";

// Serializes one object into a fresh buffer and returns it as text, so expectations read as PDF
// syntax: dictionary keys in byte order, each value followed by one space.
std::string serialized(const PdfObject& object) {
    Bytes out;
    serialize_object(object, out);
    return to_string(out);
}

// Follows the /Metadata reference of object 1, the catalog, to its stream and returns the stored
// data as is; that data is the XMP text only because the metadata stream carries no /Filter, which
// the first test checks.
std::string packet_of(const Document& doc) {
    const PdfObject* metadata = doc.object_table.at({1, 0}).as_dict()->get("Metadata");
    return std::string(doc.object_table.at(*metadata->as_reference()).as_stream()->data.as_string());
}

// Runs the information step and then the Factur-X step on one context, and checks the numbering,
// each object the step adds and the packet text; a second, bare context shows what the packet
// holds when no information was set.
TEST(Facturx, AddsItsObjectsAndKeepsTheDocumentInformation) {
    BuildContext context = builder_init();
    set_info_and_xmp(context, "Invoice", "Ostrivel", "Ostrivel 1.0.0");  // objects 3 and 4
    // The level is given with spaces around it, and the packet must hold it trimmed.
    ObjectId filespec = add_pdfa3_facturx(context, to_bytes(kInvoice), "  EXTENDED ");
    const Document& doc = context.document;

    EXPECT_TRUE(context.pdfa);
    // The PDF/A step raises the document to 1.7, which the oracle test sees as the %PDF-1.7
    // header.
    EXPECT_EQ(doc.effective_version, (PdfVersion{1, 7}));
    // The information dictionary 3 stays; the ordinary packet 4 is gone, the new objects
    // numbered after it.
    EXPECT_EQ(serialized(*doc.trailer.get("Info")), "3 0 R");
    // Eight objects: 1, 2, the kept information dictionary 3 and the new 5 to 9; 4 is removed and
    // its number is not reused.
    EXPECT_EQ(doc.object_table.size(), 8u);
    EXPECT_TRUE(doc.object_table.contains({3, 0}));
    EXPECT_FALSE(doc.object_table.contains({4, 0}));

    // The invoice: embedded-file stream 5 and its file specification 6.
    EXPECT_EQ(filespec, (ObjectId{6, 0}));
    // Only the invoice is listed; the step adds no other attachment.
    ASSERT_EQ(context.embedded_files.size(), 1u);
    EXPECT_EQ(context.embedded_files[0].file_name, "factur-x.xml");
    const Dictionary& spec = *doc.object_table.at(filespec).as_dict();
    EXPECT_EQ(serialized(*spec.get("AFRelationship")), "/Alternative");
    const PdfStream& file = *doc.object_table.at({5, 0}).as_stream();
    // The name text/xml comes out as /text#2Fxml because the serializer escapes '/' inside a name
    // as #2F.
    EXPECT_EQ(serialized(*file.dict.get("Subtype")), "/text#2Fxml");
    // The embedded file is stored compressed, so it is inflated before the byte-for-byte
    // comparison with kInvoice.
    auto invoice = flate_decode(file.data.view(), 1 << 20);
    ASSERT_TRUE(invoice.ok());
    EXPECT_EQ(to_string(*invoice), kInvoice);

    // The packet 7, the profile 8 and the output intent 9, named by the catalog.
    const PdfStream& metadata = *doc.object_table.at({7, 0}).as_stream();
    // The packet's dictionary has no /Filter, and /Length equals the data size because the
    // serializer takes it from the data, not from the stored dictionary.
    EXPECT_EQ(serialized(PdfObject(metadata.dict)),
              "<</Length " + std::to_string(metadata.data.size()) + " /Subtype /XML /Type /Metadata >>");
    const PdfStream& profile = *doc.object_table.at({8, 0}).as_stream();
    // The profile, unlike the packet, is stored compressed; /N 3 gives three colour components.
    EXPECT_EQ(serialized(PdfObject(profile.dict)),
              "<</Filter /FlateDecode /Length " + std::to_string(profile.data.size()) + " /N 3 >>");
    auto profile_bytes = flate_decode(profile.data.view(), 1 << 20);
    ASSERT_TRUE(profile_bytes.ok());
    // Inflated, it must equal the bytes srgb_icc_profile() returns, the same profile the
    // SrgbProfile tests inspect.
    EXPECT_EQ(*profile_bytes, srgb_icc_profile());
    // The output intent is compared as a whole, so any added, missing or changed key fails here.
    EXPECT_EQ(serialized(doc.object_table.at({9, 0})),
              "<</DestOutputProfile 8 0 R /Info (sRGB IEC61966-2.1) /OutputConditionIdentifier (sRGB IEC61966-2.1) "
              "/RegistryName (http://www.color.org) /S /GTS_PDFA1 /Type /OutputIntent >>");
    const Dictionary& catalog = *doc.object_table.at({1, 0}).as_dict();
    EXPECT_EQ(serialized(*catalog.get("Metadata")), "7 0 R");
    EXPECT_EQ(serialized(*catalog.get("OutputIntents")), "[9 0 R]");

    const std::string packet = packet_of(doc);
    // The packet begins and ends with the xpacket processing instructions, with no newline after
    // the end marker.
    EXPECT_TRUE(packet.starts_with("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"));
    EXPECT_TRUE(packet.ends_with("\n<?xpacket end=\"w\"?>"));
    // The newline count pins the packet's layout: 45 lines here against 43 in the bare packet
    // below.
    EXPECT_EQ(std::count(packet.begin(), packet.end(), '\n'), 45);
    // Surrounded by newlines, so the trimmed level must sit alone on its line.
    EXPECT_NE(packet.find("\n<fx:ConformanceLevel>EXTENDED</fx:ConformanceLevel>\n"), std::string::npos);
    // The information, as /Info holds it.
    EXPECT_NE(packet.find("\n<dc:format>application/pdf</dc:format>\n"
                          "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Invoice</rdf:li></rdf:Alt></dc:title>\n"
                          "<dc:creator><rdf:Seq><rdf:li>Ostrivel</rdf:li></rdf:Seq></dc:creator>\n"),
              std::string::npos);
    // The producer is the one passed to set_info_and_xmp, not the fixed one.
    EXPECT_NE(packet.find("\n<pdf:Producer>Ostrivel 1.0.0</pdf:Producer>\n"), std::string::npos);

    // Without information the packet names the fixed producer and no title.
    BuildContext bare = builder_init();
    // An empty level and no prior information step.
    add_pdfa3_facturx(bare, to_bytes(kInvoice), "");
    // Without an information step there is no /Info entry; the PDF/A step does not create one.
    EXPECT_FALSE(bare.document.trailer.contains("Info"));
    const std::string bare_packet = packet_of(bare.document);
    // Two lines fewer than the 45 above; the missing dc:title is one of them.
    EXPECT_EQ(std::count(bare_packet.begin(), bare_packet.end(), '\n'), 43);
    EXPECT_EQ(bare_packet.find("dc:title"), std::string::npos);
    // The fixed producer differs from the one set through the information above, so this check
    // tells the two sources apart.
    EXPECT_NE(bare_packet.find("\n<pdf:Producer>Ostrivel 1.0</pdf:Producer>\n"), std::string::npos);
}

// Each pair is an input level and the text the packet must carry: white space, ASCII or Unicode,
// is trimmed from both ends but kept inside ("BASIC WL"), a level empty after trimming falls back
// to "EN 16931", and &, < and > become XML entities.
TEST(Facturx, ConformanceLevelIsTrimmedAndEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"  EXTENDED ", "EXTENDED"},
        {"", "EN 16931"},
        {" \t\r\n", "EN 16931"},
        // Unicode white space: ideographic space, no-break space, line separator, NEL.
        {"\xE3\x80\x80" "BASIC WL\xC2\xA0\xE2\x80\xA8\xC2\x85", "BASIC WL"},
        {"\xC2\xA0\xE2\x80\x83", "EN 16931"},
        {"MINIMUM", "MINIMUM"},
        {"A&B <C>", "A&amp;B &lt;C&gt;"},
        // Broken UTF-8 is text, not white space, and is written as U+FFFD; control characters,
        // which XML cannot carry, are dropped.
        {"\xC2 x \xE3\x80", "\xEF\xBF\xBD x \xEF\xBF\xBD"},
        {"EXT\x01" "ENDED\x0B", "EXTENDED"},
    };
    // Each case gets a fresh context and a tiny invoice, since only the packet is read.
    for (const auto& [level, written] : cases) {
        SCOPED_TRACE(level);
        BuildContext context = builder_init();
        add_pdfa3_facturx(context, to_bytes("<x/>"), level);
        // The level is matched together with its tags, so a level that is only part of the written
        // text fails.
        EXPECT_NE(packet_of(context.document).find("<fx:ConformanceLevel>" + written + "</fx:ConformanceLevel>"),
                  std::string::npos);
    }
}

// Reads a big-endian 32-bit value at an offset, with no bounds check, so callers must check the
// size first. Bytes 00 00 01 F0 give 496.
uint32_t be32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The layout as an ICC reader walks it: size, tag table, aligned tags, the shared tone curve.
TEST(SrgbProfile, LayoutOfTheTags) {
    const Bytes profile = srgb_icc_profile();
    // Asserted first so every be32 read below stays inside the buffer: the last tag entry ends at
    // 132 + 12 × 9 = 240.
    ASSERT_EQ(profile.size(), 496u);
    // The header's own size field must agree with the real length.
    EXPECT_EQ(be32(profile, 0), 496u);
    // ICC profiles carry the 'acsp' signature at byte 36.
    EXPECT_EQ(to_string(ByteView(profile).subspan(36, 4)), "acsp");
    // The tag count sits at 128, right after the 128-byte header.
    ASSERT_EQ(be32(profile, 128), 9u);
    std::map<std::string, std::pair<uint32_t, uint32_t>> tags;
    for (size_t i = 0; i < 9; ++i) {
        // Each tag entry is 12 bytes: signature, offset, size; entry 2 starts at 132 + 24 = 156.
        const size_t entry = 132 + 12 * i;
        const uint32_t offset = be32(profile, entry + 4), size = be32(profile, entry + 8);
        // Tag data must start on a 4-byte boundary and end inside the profile.
        EXPECT_EQ(offset % 4, 0u);
        EXPECT_LE(offset + size, profile.size());
        tags[to_string(ByteView(profile).subspan(entry, 4))] = {offset, size};
    }
    // Nine distinct keys, so no signature appears twice in the table.
    EXPECT_EQ(tags.size(), 9u);
    EXPECT_EQ(tags["rTRC"], (std::pair<uint32_t, uint32_t>{428, 14}));
    EXPECT_EQ(tags["gTRC"], tags["rTRC"]);
    EXPECT_EQ(tags["bTRC"], tags["rTRC"]);
    EXPECT_EQ(tags["cprt"], (std::pair<uint32_t, uint32_t>{444, 51}));
    // A second call returns the same bytes.
    EXPECT_EQ(srgb_icc_profile(), profile);
}

// LittleCMS, through Pillow, reads the profile and converts with it like sRGB: the ends of the
// scale stay where they are and mid tones stay close to the standard curve's.
TEST(SrgbProfile, LittleCmsReadsIt) {
    // Skipped, not failed, where Pillow's ImageCms can't be imported.
    if (run_command("/usr/bin/python3 -c 'from PIL import ImageCms' 2>/dev/null").status != 0)
        GTEST_SKIP() << "Pillow's ImageCms missing";
    TempDir dir;
    // The script prints one header line from the profile's fields, then the largest change in any
    // channel after converting seven colours from this profile to Pillow's built-in sRGB.
    write_file(dir.file("srgb.icc"), to_string(srgb_icc_profile()));
    write_file(dir.file("check.py"), R"(
import sys
from PIL import Image, ImageCms
ours = ImageCms.ImageCmsProfile(sys.argv[1])
p = ours.profile
print(p.profile_description, '|', p.copyright, '|', p.version, p.device_class, p.xcolor_space, p.connection_space, sep='')
to_srgb = ImageCms.buildTransform(ours, ImageCms.createProfile('sRGB'), 'RGB', 'RGB')
colours = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255), (128, 128, 128), (200, 100, 50)]
image = Image.new('RGB', (len(colours), 1)); image.putdata(colours)
out = ImageCms.applyTransform(image, to_srgb).getdata()
print(max(abs(a - b) for c, d in zip(colours, out) for a, b in zip(c, d)))
)");
    auto result = run_command("/usr/bin/python3 " + dir.file("check.py") + " " + dir.file("srgb.icc"));
    ASSERT_EQ(result.status, 0) << result.out;
    std::istringstream lines(result.out);
    std::string header;
    int drift = 0;
    // The first line is the header, the second the integer drift.
    std::getline(lines, header);
    lines >> drift;
    EXPECT_EQ(header, "sRGB IEC61966-2.1|Ostrivel sRGB IEC61966-2.1 (Public Domain)|2.1mntrRGB XYZ ");
    // At most 8 of 255 levels in any channel, for any of the seven colours.
    EXPECT_LE(drift, 8) << result.out;
}

// A whole invoice, with standard-font text, an image and a caller's attachment, read back by
// qpdf, poppler, xmllint, pikepdf and LittleCMS.
TEST(FacturxOracle, InvoiceReadsBackAsPdfa3) {
    // Each external reader must be present, or the test is skipped.
    for (const char* tool : {"qpdf", "pdffonts", "pdfdetach", "pdfinfo", "xmllint"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " missing";
    if (run_command("/usr/bin/python3 -c 'import pikepdf; from PIL import ImageCms' 2>/dev/null").status != 0)
        GTEST_SKIP() << "pikepdf or Pillow missing";

    // Prints the information dictionary, the XMP fields and pikepdf's PDF/A status, saves the raw
    // metadata stream to the second argument for xmllint, then reports the output intents, the
    // embedded profile's length and description, and each /AF entry's name, relationship and
    // subtype.
    const char* const kInspect = R"(
import io, sys, pikepdf
from PIL import ImageCms
pdf = pikepdf.open(sys.argv[1])
root = pdf.Root
meta = pdf.open_metadata()
print('info', str(pdf.docinfo.Title), '|', str(pdf.docinfo.Author), '|', str(pdf.docinfo.Producer))
print('xmp', meta['dc:title'], '|', meta['dc:creator'], '|', meta['pdf:Producer'], '|', meta.pdfa_status)
open(sys.argv[2], 'wb').write(root.Metadata.read_bytes())
intents = root.OutputIntents
print('intents', len(intents), intents[0].S, str(intents[0].OutputConditionIdentifier))
icc = intents[0].DestOutputProfile.read_bytes()
print('icc', len(icc), ImageCms.getProfileDescription(ImageCms.ImageCmsProfile(io.BytesIO(icc))).strip())
af = [(str(f.UF), str(f.AFRelationship), str(f.EF.F.Subtype)) for f in root.AF]
print('af', af)
)";
    // XPath queries on the saved packet with the value each must give; local-name() keeps them
    // independent of the prefixes the packet uses. "EN 16931" is expected because the invoice is
    // added with an empty level.
    const std::string xpaths[][2] = {
        {"string(//*[local-name()='part'])", "3"},
        {"string(//*[local-name()='conformance'])", "B"},
        {"namespace-uri(//*[local-name()='conformance'])", "http://www.aiim.org/pdfa/ns/id/"},
        {"string(//*[local-name()='ConformanceLevel'])", "EN 16931"},
        {"string(//*[local-name()='DocumentFileName'])", "factur-x.xml"},
        {"namespace-uri(//*[local-name()='DocumentType'])", "urn:factur-x:pdfa:CrossIndustryDocument:invoice:1p0#"},
        {"string(//*[local-name()='namespaceURI'])", "urn:factur-x:pdfa:CrossIndustryDocument:invoice:1p0#"},
        {"count(//*[local-name()='property']//*[local-name()='li'])", "4"},
    };

    // Both write modes must give the same results; the context is built anew each time because
    // build_catalog consumes it.
    for (WriteMode mode : {WriteMode::Classic, WriteMode::ObjectStreams}) {
        SCOPED_TRACE(mode == WriteMode::Classic ? "classic" : "object streams");
        BuildContext context = builder_init();
        // A title with multi-byte UTF-8 and an author with &, < and > exercise the escaping of
        // both the information strings and the XMP packet.
        set_info_and_xmp(context, "Invoice F-2026-0042 \xE2\x80\x94 caf\xC3\xA9", "Ostrivel & Co <x>", "Ostrivel 1.0.0");
        // The caller's attachment is added before the invoice, so /AF lists it first, as the
        // expected output shows.
        embed_file(context, "terms.txt", "text/plain", "Supplement", as_bytes("Payable in 30 days."));
        add_pdfa3_facturx(context, to_bytes(kInvoice), "");
        BuilderPage page{.width = 595.28, .height = 841.89};
        op_draw_text(page, StandardFont::Helvetica, "Invoice F-2026-0042", 14, 50, 780);
        op_draw_text(page, StandardFont::TimesRoman, "Total 1.234,50 \xE2\x82\xAC", 11, 50, 750);
        // Two pixels of three bytes each, for a 2 × 1 DeviceRGB image.
        auto image = add_image_xobject(context, 2, 1, "DeviceRGB", Bytes{255, 0, 0, 0, 0, 255});
        op_draw_image(page, "Im1", image, 50, 600, 100, 50);
        ASSERT_TRUE(build_page(context, page).ok());
        // No file ID is requested; the header must still name 1.7.
        auto pdf = write_document(build_catalog(std::move(context)), WriteOptions{.file_id = std::nullopt, .write_mode = mode});
        ASSERT_TRUE(pdf.ok());
        ASSERT_TRUE(to_string(*pdf).starts_with("%PDF-1.7\n"));

        TempDir dir;
        const std::string path = dir.file("invoice.pdf");
        write_file(path, to_string(*pdf));
        // stderr is merged so any WARNING line is searched too and shown on failure.
        auto check = run_command("qpdf --check " + path + " 2>&1");
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;

        write_file(dir.file("read_back.py"), kInspect);
        // The script's stderr is merged into its output so a traceback appears in the failure
        // message.
        auto inspect = run_command("/usr/bin/python3 " + dir.file("read_back.py") + " " + path + " " + dir.file("xmp.xml") + " 2>&1");
        ASSERT_EQ(inspect.status, 0) << inspect.out;
        // pikepdf must report the file as 3B, the creator comes back as a one-element list, and
        // the 496-byte profile matches the SrgbProfile test.
        EXPECT_EQ(inspect.out,
                  "info Invoice F-2026-0042 \xE2\x80\x94 caf\xC3\xA9 | Ostrivel & Co <x> | Ostrivel 1.0.0\n"
                  "xmp Invoice F-2026-0042 \xE2\x80\x94 caf\xC3\xA9 | ['Ostrivel & Co <x>'] | Ostrivel 1.0.0 | 3B\n"
                  "intents 1 /GTS_PDFA1 sRGB IEC61966-2.1\n"
                  "icc 496 sRGB IEC61966-2.1\n"
                  "af [('terms.txt', '/Supplement', '/text/plain'), ('factur-x.xml', '/Alternative', '/text/xml')]\n");

        // The packet must be well-formed XML before the XPath checks run.
        EXPECT_EQ(run_command("xmllint --noout " + dir.file("xmp.xml") + " 2>&1").status, 0);
        for (const auto& [xpath, expected] : xpaths) {
            auto value = testing::run_tool("xmllint --xpath \"" + xpath + "\" " + dir.file("xmp.xml"));
            EXPECT_EQ(value.status, 0) << xpath;
            // xmllint's trailing newline is stripped before comparing.
            if (value.out.ends_with('\n')) value.out.pop_back();
            EXPECT_EQ(value.out, expected) << xpath;
        }

        // pdfinfo shows the information as the caller set it.
        auto info = testing::run_tool("pdfinfo " + path);
        EXPECT_EQ(info.status, 0);
        // pdfinfo pads its labels to a fixed column, so the spaces are part of the match.
        EXPECT_NE(info.out.find("Title:           Invoice F-2026-0042 \xE2\x80\x94 caf\xC3\xA9\n"), std::string::npos)
            << info.out;
        EXPECT_NE(info.out.find("Author:          Ostrivel & Co <x>\n"), std::string::npos) << info.out;

        auto list = testing::run_tool("pdfdetach -list " + path);
        EXPECT_EQ(list.status, 0);
        EXPECT_NE(list.out.find(": factur-x.xml\n"), std::string::npos) << list.out;
        // Extracted by name, the invoice must match kInvoice byte for byte.
        ASSERT_EQ(run_command("pdfdetach -savefile factur-x.xml -o " + dir.file("out.xml") + " " + path).status, 0);
        EXPECT_EQ(read_file(dir.file("out.xml")), kInvoice);

        // Every font row of pdffonts says "yes" in the embedded column.
        auto fonts = testing::run_tool("pdffonts " + path);
        EXPECT_EQ(fonts.status, 0);
        std::istringstream rows(fonts.out);
        int embedded = 0, rows_seen = 0;
        for (std::string row; std::getline(rows, row);) {
            // Only rows whose names begin with these prefixes count as font rows; header and rule
            // lines are skipped.
            if (!row.starts_with("OSTRAA+") && !row.starts_with("Helvetica") && !row.starts_with("Times")) continue;
            ++rows_seen;
            if (row.find(" yes yes ") != std::string::npos) ++embedded;
        }
        // One row for each of the two standard fonts drawn, and both embedded.
        EXPECT_EQ(rows_seen, 2) << fonts.out;
        EXPECT_EQ(embedded, 2) << fonts.out;
    }
}

// Setting the information twice before the PDF/A step and running the step twice: only the
// last information, the last invoice and its metadata are in the file; nothing replaced is
// written, so the earlier title is gone.
TEST(FacturxOracle, ReplacedObjectsAreNotWritten) {
    // Only qpdf and pdfdetach are needed here.
    for (const char* tool : {"qpdf", "pdfdetach"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " missing";
    BuildContext context = builder_init();
    set_info_and_xmp(context, "Confidential draft", "Jane Roe", "Ostrivel 1.0.0");  // 3, 4
    set_info_and_xmp(context, "Invoice 42", "Jane Roe", "Ostrivel 1.0.0");          // 5, 6
    // A first invoice with level BASIC, replaced by the next call.
    add_pdfa3_facturx(context, to_bytes("<first/>"), "BASIC");                        // 7 to 11
    ObjectId invoice = add_pdfa3_facturx(context, to_bytes(kInvoice), "");           // 12 to 16
    // The second run takes 12 to 16: file stream 12, its specification 13, packet 14, profile 15
    // and output intent 16, as the catalog checks below confirm.
    EXPECT_EQ(invoice, (ObjectId{13, 0}));
    // Still one embedded file: the second run replaces the first invoice rather than adding to it.
    ASSERT_EQ(context.embedded_files.size(), 1u);
    BuilderPage page{.width = 595.28, .height = 841.89};
    op_draw_text(page, StandardFont::Helvetica, "Invoice", 14, 50, 780);
    ASSERT_TRUE(build_page(context, page).ok());
    auto pdf = write_document(build_catalog(std::move(context)), WriteOptions{});
    ASSERT_TRUE(pdf.ok());
    const std::string bytes = to_string(*pdf);
    // Neither the first title nor the first level may appear anywhere in the written bytes.
    EXPECT_EQ(bytes.find("Confidential"), std::string::npos);
    EXPECT_EQ(bytes.find("BASIC"), std::string::npos);

    TempDir dir;
    const std::string path = dir.file("invoice.pdf");
    write_file(path, bytes);
    // Prints one object, or the trailer, as qpdf reads it from the file.
    auto show = [&](const std::string& object) {
        return testing::tool_output("qpdf --show-object=" + object + " " + path + " 2>&1");
    };
    // /Info names 5, the dictionary of the second information step.
    EXPECT_NE(show("trailer").find("/Info 5 0 R"), std::string::npos);
    EXPECT_NE(show("5").find("/Title (Invoice 42)"), std::string::npos);
    const std::string catalog = show("1");
    EXPECT_NE(catalog.find("/AF [ 13 0 R ]"), std::string::npos) << catalog;
    EXPECT_NE(catalog.find("/Metadata 14 0 R"), std::string::npos) << catalog;
    EXPECT_NE(catalog.find("/OutputIntents [ 16 0 R ]"), std::string::npos) << catalog;
    EXPECT_NE(show("16").find("/DestOutputProfile 15 0 R"), std::string::npos);
    // Objects replaced along the way read back as null, meaning they are not in the file: the
    // first information and its packet 3 and 4, the second ordinary packet 6, and 7 to 11 of the
    // first PDF/A run.
    for (int gone : {3, 4, 6, 7, 8, 9, 10, 11}) EXPECT_EQ(show(std::to_string(gone)), "null\n") << gone;
    // Exactly one attachment, the second invoice.
    EXPECT_EQ(testing::tool_output("pdfdetach -list " + path), "1 embedded files\n1: factur-x.xml\n");
    ASSERT_EQ(run_command("pdfdetach -savefile factur-x.xml -o " + dir.file("out.xml") + " " + path).status, 0);
    EXPECT_EQ(read_file(dir.file("out.xml")), kInvoice);
}

}  // namespace
}  // namespace ostrivel
