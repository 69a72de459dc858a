// PDF/A-3B output with a Factur-X invoice: the invoice attached as factur-x.xml, the XMP packet
// that declares the conformance and the Factur-X properties, and the sRGB output intent.
#include <algorithm>
#include <optional>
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

// Used when the caller's conformance level is empty after trimming.
constexpr std::string_view kDefaultLevel = "EN 16931";
// The attachment name of the invoice; the XMP packet writes the same name literally in
// fx:DocumentFileName, so the two must be changed together.
constexpr std::string_view kInvoiceName = "factur-x.xml";
// Written both as the output condition identifier and as the intent's Info string.
constexpr std::string_view kOutputCondition = "sRGB IEC61966-2.1";
constexpr std::string_view kIccRegistry = "http://www.color.org";

// The code point of the well-formed UTF-8 sequence that fills text[at, at + length) exactly.
std::optional<char32_t> decode_utf8(std::string_view text, size_t at, size_t length) {
    // Rejects a window that runs past the end, which also keeps byte(i) inside text for every i
    // below length.
    if (at + length > text.size()) return std::nullopt;
    const auto byte = [&](size_t i) { return uint8_t(text[at + i]); };
    const uint8_t lead = byte(0);
    // The lead byte fixes the sequence length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3 and
    // 11110xxx 4. Continuation bytes and 0xF8 and above give 0, which never equals a requested
    // length.
    size_t expected = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // The caller asks for an exact length, so a lead byte that announces another length fails
    // rather than decoding a shorter or longer sequence.
    if (expected != length) return std::nullopt;
    if (length == 1) return lead;
    // Keeps the payload bits of the lead byte: 0x7F >> length is 0x1F for 2 bytes, 0x0F for 3 and
    // 0x07 for 4.
    char32_t c = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        c = c << 6 | (byte(i) & 0x3F);
    }
    // The smallest code point for each length, so overlong forms fail: C0 80 decodes to 0 at
    // length 2, which is below 0x80.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Also rejects values beyond the Unicode range and surrogates, neither of which UTF-8 may
    // encode.
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    return c;
}

// The text without leading and trailing white space; bytes that are not UTF-8 count as text.
std::string_view trim_unicode_space(std::string_view text) {
    // Each pass strips one leading white-space character, trying lengths 1 to 4, until the start
    // is not white space. An invalid byte stops the trimming and stays in the text.
    for (;;) {
        bool trimmed = false;
        for (size_t length = 1; length <= 4 && !trimmed; ++length) {
            auto c = decode_utf8(text, 0, length);
            if (c && is_unicode_white_space(*c)) text.remove_prefix(length), trimmed = true;
        }
        if (!trimmed) break;
    }
    for (;;) {
        bool trimmed = false;
        // length <= text.size() keeps text.size() - length from wrapping around; the leading loop
        // relies on the bounds check in decode_utf8 instead.
        for (size_t length = 1; length <= 4 && length <= text.size() && !trimmed; ++length) {
            // A window that ends at the end of the text decodes only if it starts at a lead byte,
            // so a lone continuation byte fails and a longer window is tried.
            auto c = decode_utf8(text, text.size() - length, length);
            if (c && is_unicode_white_space(*c)) text.remove_suffix(length), trimmed = true;
        }
        if (!trimmed) break;
    }
    return text;
}

constexpr std::string_view kProducer = "Ostrivel 1.0";

// Without info, the title and creator entries are empty strings that the join skips, and the
// producer falls back to kProducer.
std::string xmp_packet(std::string_view level, const std::optional<DocumentInfo>& info) {
    // Builds one extension-schema entry declaring a Text property, one for each fx element written
    // above.
    const auto property = [](std::string_view name, std::string_view description) {
        return "<rdf:li rdf:parseType=\"Resource\"><pdfaProperty:name>" + std::string(name) +
               "</pdfaProperty:name><pdfaProperty:valueType>Text</pdfaProperty:valueType>"
               "<pdfaProperty:category>external</pdfaProperty:category><pdfaProperty:description>" +
               std::string(description) + "</pdfaProperty:description></rdf:li>";
    };
    const std::string lines[] = {
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>",
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">",
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">",
        "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">",
        "<pdfaid:part>3</pdfaid:part>",
        "<pdfaid:conformance>B</pdfaid:conformance>",
        "</rdf:Description>",
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">",
        "<dc:format>application/pdf</dc:format>",
        // The document information, as the trailer's /Info says it (PDF/A wants both alike).
        info ? dc_title_element(info->title) : "",
        info ? dc_creator_element(info->author) : "",
        "</rdf:Description>",
        "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">",
        pdf_producer_element(info ? std::string_view(info->producer) : kProducer),
        "</rdf:Description>",
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">",
        "<xmp:CreatorTool>Ostrivel 1.0</xmp:CreatorTool>",
        "</rdf:Description>",
        "<rdf:Description rdf:about=\"\" xmlns:fx=\"urn:factur-x:pdfa:CrossIndustryDocument:invoice:1p0#\">",
        "<fx:DocumentType>INVOICE</fx:DocumentType>",
        "<fx:DocumentFileName>factur-x.xml</fx:DocumentFileName>",
        "<fx:Version>1.0</fx:Version>",
        // Escaped, so that any level keeps the packet well-formed.
        "<fx:ConformanceLevel>" + xml_text(level) + "</fx:ConformanceLevel>",
        "</rdf:Description>",
        "<rdf:Description rdf:about=\"\" xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\" "
        "xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\" "
        "xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\">",
        "<pdfaExtension:schemas>",
        "<rdf:Bag>",
        "<rdf:li rdf:parseType=\"Resource\">",
        "<pdfaSchema:schema>Factur-X PDFA Extension Schema</pdfaSchema:schema>",
        "<pdfaSchema:namespaceURI>urn:factur-x:pdfa:CrossIndustryDocument:invoice:1p0#</pdfaSchema:namespaceURI>",
        "<pdfaSchema:prefix>fx</pdfaSchema:prefix>",
        "<pdfaSchema:property>",
        "<rdf:Seq>",
        property("DocumentFileName", "Embedded XML filename"),
        property("DocumentType", "Hybrid document type"),
        property("Version", "Factur-X version"),
        property("ConformanceLevel", "Factur-X conformance level"),
        "</rdf:Seq>",
        "</pdfaSchema:property>",
        "</rdf:li>",
        "</rdf:Bag>",
        "</pdfaExtension:schemas>",
        "</rdf:Description>",
        "</rdf:RDF>",
        "</x:xmpmeta>",
        "<?xpacket end=\"w\"?>",
    };
    std::string packet;
    for (const std::string& line : lines) {
        // Skips empty entries, such as those for absent info, so the packet has no blank lines.
        if (line.empty()) continue;
        // Lines are joined with newlines, with none after the last line.
        if (!packet.empty()) packet += '\n';
        packet += line;
    }
    return packet;
}

// What a PDF/A step replaces, as the references stood before it: the metadata packet, the
// output intents (each with its profile) and an earlier invoice (with its embedded file). Their
// objects are removed once the replacements are in, so the new objects take the numbers they
// would have anyway.
struct Replaced {
    // The catalog's values as they stood before this step, or null where absent.
    PdfObject metadata, intents;
    // The filespec of the invoice added by an earlier call, if there was one.
    std::optional<ObjectId> invoice;
};

// Must run before the catalog entries and context.invoice are overwritten, since it reads their
// old values.
Replaced replaced_by_this_step(const BuildContext& context) {
    using writer_detail::copy_or_null;
    Replaced earlier;
    // A document without a catalog object leaves metadata and intents null.
    auto catalog = context.document.object_table.find(kCatalog);
    if (catalog != context.document.object_table.end()) {
        earlier.metadata = copy_or_null(dict_get(catalog->second, "Metadata"));
        earlier.intents = copy_or_null(dict_get(catalog->second, "OutputIntents"));
    }
    earlier.invoice = context.invoice;
    return earlier;
}

void erase_replaced(Document& doc, const Replaced& earlier) {
    using writer_detail::erase_referenced;
    erase_referenced(doc, &earlier.metadata);
    // Intents that are not an array are not walked.
    if (const Array* intents = earlier.intents.as_array()) {
        for (const PdfObject& intent : *intents) {
            const ObjectId* id = intent.as_reference();
            auto it = id ? doc.object_table.find(*id) : doc.object_table.end();
            // The profile is erased before the intent because it can only be found by looking the
            // intent up.
            if (it != doc.object_table.end()) erase_referenced(doc, dict_get(it->second, "DestOutputProfile"));
            erase_referenced(doc, &intent);
        }
    }
    if (earlier.invoice) {
        auto it = doc.object_table.find(*earlier.invoice);
        // The streams under /EF are erased before the filespec for the same reason: they are
        // reached through its dictionary.
        if (it != doc.object_table.end())
            if (const PdfObject* files = dict_get(it->second, "EF"); files && files->as_dict())
                for (const auto& entry : *files->as_dict()) erase_referenced(doc, &entry.value);
        // Wraps the id in a reference object so erase_referenced takes it like the other entries.
        const PdfObject invoice(*earlier.invoice);
        erase_referenced(doc, &invoice);
    }
}

}  // namespace

// Returns the new invoice filespec, which also becomes context.invoice so that a later call can
// replace it.
ObjectId add_pdfa3_facturx(BuildContext& context, ByteView xml, std::string_view conformance_level) {
    Document& doc = context.document;
    const Replaced earlier = replaced_by_this_step(context);
    // Drops the previous invoice from the embedded-file list, so only the new one stays listed.
    if (earlier.invoice)
        std::erase_if(context.embedded_files,
                      [&](const EmbeddedFileEntry& file) { return file.filespec == *earlier.invoice; });
    context.pdfa = true;
    // PDF/A-3 builds on PDF 1.7, so the output version is set to 1.7.
    doc.effective_version = PdfVersion{1, 7};

    // A level made only of white space, non-ASCII white space included, falls back to
    // kDefaultLevel.
    std::string_view level = trim_unicode_space(conformance_level);
    if (level.empty()) level = kDefaultLevel;

    ObjectId filespec = embed_file(context, kInvoiceName, "text/xml", "Alternative", xml);
    context.invoice = filespec;

    // Reads context.info at this call, so the packet matches the document information present now.
    std::string packet = xmp_packet(level, context.info);
    Dictionary metadata_dict{
        {"Type", PdfObject::name("Metadata")},
        {"Subtype", PdfObject::name("XML")},
        {"Length", int64_t(packet.size())},
    };
    // No filter is set, so /Length is the plain byte count of the packet.
    ObjectId metadata = add(doc, PdfStream{std::move(metadata_dict), SharedBytes(Bytes(packet.begin(), packet.end()))});

    // The profile is compressed here, so /Length gives the compressed size and /Filter names the
    // decoder.
    Bytes profile = flate_encode(srgb_icc_profile());
    // N 3 gives the profile's three colour components, as an RGB profile has.
    Dictionary profile_dict{
        {"N", 3},
        {"Filter", PdfObject::name("FlateDecode")},
        {"Length", int64_t(profile.size())},
    };
    ObjectId profile_id = add(doc, PdfStream{std::move(profile_dict), SharedBytes(std::move(profile))});

    // GTS_PDFA1 is the output intent subtype that PDF/A uses.
    ObjectId intent = add(doc, Dictionary{
                                   {"Type", PdfObject::name("OutputIntent")},
                                   {"S", PdfObject::name("GTS_PDFA1")},
                                   {"OutputConditionIdentifier", PdfObject::string(kOutputCondition)},
                                   {"RegistryName", PdfObject::string(kIccRegistry)},
                                   {"Info", PdfObject::string(kOutputCondition)},
                                   {"DestOutputProfile", profile_id},
                               });

    // Without a catalog the new objects are still added, but nothing links to them.
    if (Dictionary* catalog = writer_detail::dictionary_of(doc, kCatalog)) {
        catalog->set("Metadata", metadata);
        // Replaces any earlier intents with this single one.
        catalog->set("OutputIntents", Array{PdfObject(intent)});
    }
    // Works only from the references captured at the start, so only the objects of the earlier
    // step are removed.
    erase_replaced(doc, earlier);
    return filespec;
}

}  // namespace ostrivel
