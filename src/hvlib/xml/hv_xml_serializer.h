// Object tree -> typed XML document text, and back.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hvlib/xml/hv_xml_converter.h"

typedef struct _xmlBuffer* xmlBufferPtr;

namespace HvXml {

class HvXmlDataSerializer {
  public:
    // Owns a registry of its own.
    HvXmlDataSerializer();
    // Shares `registry`.
    explicit HvXmlDataSerializer(std::shared_ptr<HvIXmlDataConverter> registry);
    ~HvXmlDataSerializer();
    HvXmlDataSerializer(const HvXmlDataSerializer&) = delete;
    HvXmlDataSerializer& operator=(const HvXmlDataSerializer&) = delete;

    // The whole document (declaration, "sdata" and the object) as UTF-8.
    void Serialize(const HvSystem::HvObject* object, std::string& output);
    std::string Serialize(const HvSystem::HvObject* object);

  private:
    void FreeWriter();

    std::shared_ptr<HvIXmlDataConverter> registry_;
    xmlBufferPtr buffer_ = nullptr;
    xmlTextWriterPtr writer_ = nullptr;
};

// Reads a document with libxml2's text reader and reports start and end tags. Documents are
// read without network access, entity substitution or DTD loading; a DOCTYPE is refused, and
// documents above kMaxDocumentBytes, or with an element of more than kMaxAttributes attributes,
// are refused before parsing.
class HvSimpleXmlParser {
  public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    static constexpr std::size_t kMaxDocumentBytes = 8 * 1024 * 1024;
    // The format uses three at most (type, value, isNull); the rest leaves room for namespace
    // declarations.
    static constexpr std::size_t kMaxAttributes = 8;

    virtual ~HvSimpleXmlParser() = default;
    void Parse(std::string_view utf8Document);

  protected:
    virtual void OnStartElement(const std::string& name, const Attributes& attributes,
                                bool isEmpty) = 0;
    virtual void OnEndElement(const std::string& name) = 0;
};

class HvXmlDataParser : public HvSimpleXmlParser {
  public:
    // Builds the element tree; throws HvXmlException on a format or position error.
    void Parse(std::string_view utf8Document);
    // The element under "sdata"; null before a successful parse.
    HvXmlElementPtr RootElement() const { return root_; }

  protected:
    void OnStartElement(const std::string& name, const Attributes& attributes,
                        bool isEmpty) override;
    void OnEndElement(const std::string& name) override;

  private:
    enum class State { Start, InData, InSimple, InComplex, InItem, InKvp };
    void Attach(HvXmlElementPtr element);
    State Current() const { return states_.empty() ? State::Start : states_.back(); }

    std::vector<State> states_;
    std::vector<HvXmlElementPtr> elements_;
    HvXmlElementPtr root_;
    bool sawRoot_ = false;
};

// Convenience: parse a document and turn its root element into an object with `registry`.
HvSystem::HvObjectPtr HvParseObject(std::string_view utf8Document,
                                    const HvIXmlDataConverter& registry);

}  // namespace HvXml
