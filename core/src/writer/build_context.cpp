// The state of a document being generated, its information dictionary with the matching XMP
// packet, and file attachments.
#include <string>

#include "ostrivel/filters.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/writer.hpp"
#include "writer/generation.hpp"
#include "writer/xml_text.hpp"

namespace ostrivel {

namespace {

using writer_detail::add;
using writer_detail::kCatalog;

// The fixed modification date of every attachment: generated files must not depend on the clock.
constexpr std::string_view kAttachmentDate = "D:20261209120000Z";

std::string xmp_packet(std::string_view title, std::string_view author, std::string_view producer) {
    std::string x;
    x += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    x += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n";
    x += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    // rdf:about names the resource the properties describe; without it XMP readers see none.
    x += "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n";
    x += dc_title_element(title) + "\n";
    x += dc_creator_element(author) + "\n";
    x += pdf_producer_element(producer) + "\n";
    x += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n";
    x += "<?xpacket end=\"w\"?>";
    return x;
}

}  // namespace

BuildContext builder_init() {
    BuildContext context;
    context.document = new_document();
    return context;
}

void set_info_and_xmp(BuildContext& context, std::string_view title, std::string_view author,
                      std::string_view producer) {
    Document& doc = context.document;
    // What an earlier call made is removed once its replacements are in, so the new objects take
    // the numbers they would have anyway.
    const Dictionary* old_catalog = writer_detail::dictionary_of(doc, kCatalog);
    const PdfObject earlier_info = writer_detail::copy_or_null(doc.trailer.get("Info"));
    const PdfObject earlier_metadata =
        writer_detail::copy_or_null(old_catalog ? old_catalog->get("Metadata") : nullptr);
    // Text strings in the encoding every PDF version reads (UTF-8 ones exist only from PDF 2.0),
    // holding the same text as the packet.
    const auto text_string = [](std::string_view text) {
        return PdfObject::string(encode_text_string(xml_safe_text(text)));
    };
    ObjectId info = add(doc, Dictionary{
                                 {"Title", text_string(title)},
                                 {"Author", text_string(author)},
                                 {"Producer", text_string(producer)},
                             });
    doc.trailer.set("Info", info);

    std::string packet = xmp_packet(title, author, producer);
    Dictionary dict{
        {"Type", PdfObject::name("Metadata")},
        {"Subtype", PdfObject::name("XML")},
        {"Length", int64_t(packet.size())},
    };
    Bytes data(packet.begin(), packet.end());
    ObjectId metadata = add(doc, PdfStream{std::move(dict), SharedBytes(std::move(data))});
    if (Dictionary* catalog = writer_detail::dictionary_of(doc, kCatalog)) catalog->set("Metadata", metadata);
    context.info = DocumentInfo{std::string(title), std::string(author), std::string(producer)};
    writer_detail::erase_referenced(doc, &earlier_info);
    writer_detail::erase_referenced(doc, &earlier_metadata);
}

ObjectId embed_file(BuildContext& context, std::string_view file_name, std::string_view mime_type,
                    std::string_view af_relationship, ByteView data) {
    Document& doc = context.document;
    Bytes compressed = flate_encode(data);
    Dictionary stream_dict{
        {"Type", PdfObject::name("EmbeddedFile")},
        {"Subtype", PdfObject::name(mime_type)},
        {"Filter", PdfObject::name("FlateDecode")},
        {"Length", int64_t(compressed.size())},
        {"Params", Dictionary{{"Size", int64_t(data.size())},
                              {"ModDate", PdfObject::string(kAttachmentDate)}}},
    };
    ObjectId stream = add(doc, PdfStream{std::move(stream_dict), SharedBytes(std::move(compressed))});

    // /F is the file name as bytes, for readers of file specifications before /UF; /UF and
    // /Desc are text strings, so a reader decodes a name like "café.xml" back to the same text.
    std::string description = "Embedded " + std::string(file_name);
    ObjectId filespec = add(doc, Dictionary{
                                     {"Type", PdfObject::name("Filespec")},
                                     {"F", PdfObject::string(file_name)},
                                     {"UF", PdfObject::string(encode_text_string(file_name))},
                                     {"Desc", PdfObject::string(encode_text_string(description))},
                                     {"AFRelationship", PdfObject::name(af_relationship)},
                                     {"EF", Dictionary{{"F", stream}, {"UF", stream}}},
                                 });
    context.embedded_files.push_back({std::string(file_name), filespec});
    return filespec;
}

}  // namespace ostrivel
