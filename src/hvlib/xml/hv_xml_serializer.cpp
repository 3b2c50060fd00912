/*
 * Writes objects to the typed XML format through libxml2's in-memory text writer and reads that
 * format back with libxml2's streaming reader. Serialize wraps the registry's output in an "sdata"
 * root. HvSimpleXmlParser::Parse checks size and attribute counts on the raw text, then streams
 * start and end tags to OnStartElement and OnEndElement. HvXmlDataParser keeps a stack of parse
 * states and a stack of open elements, attaches each finished element to its parent or as the
 * single root, and HvParseObject hands that root to a registry. The serializer keeps its writer
 * and buffer as members, so a second Serialize on the same instance while one is running is
 * refused.
 */
#include "hvlib/xml/hv_xml_serializer.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlversion.h>
#include <libxml/xmlwriter.h>

#include <mutex>

#include "common/xml_init.h"

namespace HvXml {

using namespace HvSystem;

namespace {

void InitLibxml() {
    torvin::InitXmlLibrary();
}

// Swallows reader diagnostics; failures still show up through xmlTextReaderRead's return code.
void IgnoreReaderError(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

// Returns the first attribute with that name, or an empty string; `found` tells an empty value
// apart from an absent one.
std::string Attr(const HvSimpleXmlParser::Attributes& attrs, const char* name,
                 bool* found = nullptr) {
    for (const auto& [n, v] : attrs)
        if (n == name) {
            if (found != nullptr) *found = true;
            return v;
        }
    if (found != nullptr) *found = false;
    return {};
}

// Counts the attributes of every start tag in the raw text, so that an element with thousands
// of them is refused before the reader's duplicate check, whose time grows with the square of
// their number, runs. Comments, CDATA sections and processing instructions are skipped; a '='
// outside quotes counts one attribute.
void RefuseCrowdedElements(std::string_view doc) {
    std::size_t i = 0;
    const std::size_t n = doc.size();
    // Gives the index just past `end`, or the document size when `end` never appears, which ends
    // the outer scan.
    auto skipPast = [&](std::size_t from, std::string_view end) {
        std::size_t e = doc.find(end, from);
        return e == std::string_view::npos ? n : e + end.size();
    };
    while ((i = doc.find('<', i)) != std::string_view::npos) {
        ++i;
        // Here i is at most the document size, so substr yields a short or empty view rather than
        // throwing.
        if (doc.substr(i, 3) == "!--") {
            i = skipPast(i + 3, "-->");
        } else if (doc.substr(i, 8) == "![CDATA[") {
            i = skipPast(i + 8, "]]>");
        } else if (doc.substr(i, 1) == "?") {
            i = skipPast(i + 1, "?>");
        } else if (doc.substr(i, 1) != "/" && doc.substr(i, 1) != "!") {
            std::size_t count = 0;
            char quote = 0;
            for (; i < n; ++i) {
                char c = doc[i];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    if (++count > HvSimpleXmlParser::kMaxAttributes)
                        throw HvXmlException("Too many attributes on one element.");
                } else if (c == '>' || c == '<') {
                    break;
                }
            }
        }
    }
}

}  // namespace

// Serializer
HvXmlDataSerializer::HvXmlDataSerializer() : registry_(std::make_shared<HvXmlDataConverter>()) {}
HvXmlDataSerializer::HvXmlDataSerializer(std::shared_ptr<HvIXmlDataConverter> registry)
    : registry_(std::move(registry)) {}

// The writer is freed before the buffer it writes into.
HvXmlDataSerializer::~HvXmlDataSerializer() {
    FreeWriter();
    if (buffer_ != nullptr) xmlBufferFree(buffer_);
}

void HvXmlDataSerializer::FreeWriter() {
    if (writer_ != nullptr) xmlFreeTextWriter(writer_);
    writer_ = nullptr;
}

void HvXmlDataSerializer::Serialize(const HvObject* object, std::string& output) {
    InitLibxml();
    // A live writer means a Serialize call is still in progress on this instance.
    if (writer_ != nullptr) throw HvXmlException("Writer already allocated.");
    // A buffer left behind by an earlier failed call is freed here.
    if (buffer_ != nullptr) xmlBufferFree(buffer_);
    buffer_ = xmlBufferCreate();
    if (buffer_ == nullptr) throw HvXmlException("Failed to create output buffer.");
    writer_ = xmlNewTextWriterMemory(buffer_, 0);
    if (writer_ == nullptr) throw HvXmlException("Failed to create xml writer.");
    try {
        HvXmlWriter w(writer_);
        w.StartDocument();
        w.StartElement("sdata");
        registry_->Serialize(w, object);
        w.EndElement();
        w.EndDocument();
    } catch (...) {
        FreeWriter();
        throw;
    }
    FreeWriter();  // flushes into the buffer
    // Copies exactly xmlBufferLength bytes rather than stopping at a terminating zero.
    output.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
                  static_cast<std::size_t>(xmlBufferLength(buffer_)));
    xmlBufferFree(buffer_);
    buffer_ = nullptr;
}

std::string HvXmlDataSerializer::Serialize(const HvObject* object) {
    std::string s;
    Serialize(object, s);
    return s;
}

// Simple parser
void HvSimpleXmlParser::Parse(std::string_view doc) {
    InitLibxml();
    // Both checks run on the raw text before libxml2 sees any of it.
    if (doc.size() > kMaxDocumentBytes) throw HvXmlException("Xml document too large.");
    RefuseCrowdedElements(doc);
    // No network access and no diagnostics output; external entities are also blocked where the
    // library version provides that option.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
#if LIBXML_VERSION >= 21300
    options |= XML_PARSE_NO_XXE;
#endif
    xmlTextReaderPtr reader =
        xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, options);
    if (reader == nullptr) throw HvXmlException("Failure creating XML reader.");
    // Frees the reader on every exit, including exceptions thrown from the callbacks.
    struct Closer {
        xmlTextReaderPtr r;
        ~Closer() { xmlFreeTextReader(r); }
    } closer{reader};
    xmlTextReaderSetErrorHandler(reader, IgnoreReaderError, nullptr);

    int rc;
    // xmlTextReaderRead returns 1 per node, 0 at the end of input and -1 on error.
    while ((rc = xmlTextReaderRead(reader)) == 1) {
        int type = xmlTextReaderNodeType(reader);
        if (type == XML_READER_TYPE_DOCUMENT_TYPE)
            throw HvXmlException("Document type declarations are not accepted.");
        if (type == XML_READER_TYPE_ELEMENT) {
            std::string name = reinterpret_cast<const char*>(xmlTextReaderConstName(reader));
            // Read while the cursor is still on the element, before it moves through the
            // attributes.
            bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
            Attributes attrs;
            if (xmlTextReaderHasAttributes(reader) == 1) {
                while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
                    const xmlChar* n = xmlTextReaderConstName(reader);
                    const xmlChar* v = xmlTextReaderConstValue(reader);
                    attrs.emplace_back(reinterpret_cast<const char*>(n),
                                       v != nullptr ? reinterpret_cast<const char*>(v) : "");
                }
                // Returns the cursor to the element node so the next read continues from it.
                xmlTextReaderMoveToElement(reader);
            }
            OnStartElement(name, attrs, empty);
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            OnEndElement(reinterpret_cast<const char*>(xmlTextReaderConstName(reader)));
        }
    }
    // A reader error, such as malformed XML, ends the parse here.
    if (rc != 0) throw HvXmlException("Xml reader error.");
}

// Typed parser
void HvXmlDataParser::Parse(std::string_view doc) {
    // Resets all state so one parser can be used for several documents.
    states_.clear();
    elements_.clear();
    root_ = nullptr;
    sawRoot_ = false;
    try {
        HvSimpleXmlParser::Parse(doc);
    } catch (...) {
        // Partial results are dropped so RootElement gives null after a failed parse.
        states_.clear();
        elements_.clear();
        root_ = nullptr;
        throw;
    }
    // Open elements are dropped; root_ holds its own reference to the finished tree.
    elements_.clear();
    if (!sawRoot_) {
        root_ = nullptr;
        throw HvXmlException("'sdata' can only be used as the document root tag");
    }
}

// An element with an open parent becomes that parent's sub-element; otherwise it is the one object
// under "sdata", and with no object at all root_ stays null.
void HvXmlDataParser::Attach(HvXmlElementPtr element) {
    if (!elements_.empty()) {
        elements_.back()->AddSubElement(element);
        return;
    }
    // Only one object may stand under "sdata".
    if (root_) throw HvXmlException("'sdata' may hold only one object.");
    root_ = element;
}

void HvXmlDataParser::OnStartElement(const std::string& name, const Attributes& attrs,
                                     bool isEmpty) {
    State cur = Current();
    // Only the exact text "true" marks a null object; "True" or "1" do not.
    bool isNull = Attr(attrs, "isNull") == "true";
    HvXmlElementPtr element;
    State next;
    if (name == "sdata") {
        // A second "sdata" after the first has closed is refused too, since sawRoot_ stays set.
        if (cur != State::Start || sawRoot_)
            throw HvXmlException("'sdata' can only be used as the document root tag");
        sawRoot_ = true;
        // No element is pushed for "sdata", and an empty <sdata/> pushes no state either, leaving
        // the root null.
        if (!isEmpty) states_.push_back(State::InData);
        return;
    } else if (name == "cobject") {
        if (cur != State::InData && cur != State::InComplex && cur != State::InItem)
            throw HvXmlException("'cobject' in invalid document position.");
        element = HvXmlElementPtr(new HvXmlDataComplexObject(Attr(attrs, "type"), isNull));
        next = State::InComplex;
    } else if (name == "sobject") {
        if (cur != State::InData && cur != State::InComplex && cur != State::InItem)
            throw HvXmlException("'sobject' in invalid document position.");
        element = HvXmlElementPtr(
            new HvXmlDataSimpleObject(Attr(attrs, "type"), Attr(attrs, "value"), isNull));
        next = State::InSimple;
    } else if (name == "item") {
        // Items sit only in complex objects or kvps; inside a kvp the item's name decides whether
        // it becomes key or value.
        if (cur != State::InComplex && cur != State::InKvp)
            throw HvXmlException("'item' in invalid document position.");
        element = HvXmlElementPtr(new HvXmlDataTaggedItem(Attr(attrs, "name")));
        next = State::InItem;
    } else if (name == "kvp") {
        if (cur != State::InComplex) throw HvXmlException("'kvp' in invalid document position.");
        element = HvXmlElementPtr(new HvXmlDataKeyValuePair);
        next = State::InKvp;
    } else {
        throw HvXmlException("Unknown tag '" + name + "'");
    }
    if (isEmpty) {
        // The reader reports no end tag for an empty element.
        Attach(element);
        return;
    }
    // Each non-empty tag other than "sdata" pushes one state and one element, which OnEndElement
    // pops together.
    states_.push_back(next);
    elements_.push_back(element);
}

void HvXmlDataParser::OnEndElement(const std::string& name) {
    // One state is popped per end tag; "sdata" pushed a state but no element, so it returns after
    // the pop.
    if (!states_.empty()) states_.pop_back();
    if (name == "sdata" || elements_.empty()) return;
    // The closed element attaches to the element now on top, or becomes the root.
    HvXmlElementPtr top = std::move(elements_.back());
    elements_.pop_back();
    Attach(std::move(top));
}

HvObjectPtr HvParseObject(std::string_view doc, const HvIXmlDataConverter& registry) {
    HvXmlDataParser parser;
    parser.Parse(doc);
    HvXmlElementPtr root = parser.RootElement();
    // A null root, from an "sdata" with no object, reaches Deserialize as null.
    return registry.Deserialize(root.Get());
}

}  // namespace HvXml
