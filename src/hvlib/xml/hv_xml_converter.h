// Converters between objects and the typed XML format, and the registry that picks one by
// type (writing) or by XML type name (reading).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "hvlib/system/hv_object.h"
#include "hvlib/xml/hv_xml_elements.h"

typedef struct _xmlTextWriter* xmlTextWriterPtr;

namespace HvXml {

// Thin wrapper over a libxml2 text writer; every failing call throws HvXmlException
// "Error writing XML". Values are UTF-8; a value that is not HvIsXmlText is refused with an
// HvXmlException, since XML 1.0 cannot carry it and the reader would fail on it or change it.
class HvXmlWriter {
  public:
    explicit HvXmlWriter(xmlTextWriterPtr w) : w_(w) {}
    void StartDocument();
    void EndDocument();
    void StartElement(const char* name);
    void Attribute(const char* name, const std::string& value);
    void EndElement();

  private:
    xmlTextWriterPtr w_;
};

// Whether `text` can travel in the format and read back unchanged: valid UTF-8 of XML
// characters only (no C0 control character but tab, line feed and carriage return; no
// surrogate, U+FFFE or U+FFFF).
bool HvIsXmlText(std::string_view text);

class HvIXmlDataTypeConverter {
  public:
    virtual ~HvIXmlDataTypeConverter() = default;
    // Writes `object` (may be null) as one object element; children go through `registry`.
    virtual void Write(const HvIXmlDataConverter& registry, HvXmlWriter& writer,
                       const HvSystem::HvObject* object) const = 0;
    virtual HvSystem::HvObjectPtr Read(const HvIXmlDataConverter& registry,
                                       const HvIXmlDataElement& element) const = 0;
};

class HvIXmlDataConverter {
  public:
    virtual ~HvIXmlDataConverter() = default;
    // Built-in names case-insensitively, then the full names of custom types as written; null
    // when nothing matches. The "null" type gives the null type marker NullType().
    virtual const HvSystem::HvType* TypeFromXmlName(std::string_view xmlName) const = 0;
    // Throws "Cannot match type to data converter." for a type without converter.
    virtual std::string XmlNameFromType(const HvSystem::HvType* type) const = 0;
    virtual const HvIXmlDataTypeConverter* ConverterFor(const HvSystem::HvType* type) const = 0;
    virtual void Serialize(HvXmlWriter& writer, const HvSystem::HvObject* object) const = 0;
    virtual HvSystem::HvObjectPtr Deserialize(const HvIXmlDataElement* element) const = 0;
    virtual bool HasCustomConverter(const HvSystem::HvType* type) const = 0;
    virtual const HvIXmlDataTypeConverter* GetCustomConverter(
        const HvSystem::HvType* type) const = 0;
    virtual void RegisterCustomConverter(const HvSystem::HvType* type,
                                         std::unique_ptr<HvIXmlDataTypeConverter> converter) = 0;
};

class HvXmlBooleanConverter;
class HvXmlIntConverter;
class HvXmlSingleConverter;
class HvXmlDoubleConverter;
class HvXmlStringConverter;
class HvXmlMapConverter;
class HvXmlArrayConverter;
class HvXmlNullConverter;

class HvXmlDataConverter : public HvIXmlDataConverter {
  public:
    HvXmlDataConverter();
    ~HvXmlDataConverter() override;
    HvXmlDataConverter(const HvXmlDataConverter&) = delete;
    HvXmlDataConverter& operator=(const HvXmlDataConverter&) = delete;

    const HvSystem::HvType* TypeFromXmlName(std::string_view xmlName) const override;
    std::string XmlNameFromType(const HvSystem::HvType* type) const override;
    const HvIXmlDataTypeConverter* ConverterFor(const HvSystem::HvType* type) const override;
    void Serialize(HvXmlWriter& writer, const HvSystem::HvObject* object) const override;
    HvSystem::HvObjectPtr Deserialize(const HvIXmlDataElement* element) const override;
    bool HasCustomConverter(const HvSystem::HvType* type) const override;
    const HvIXmlDataTypeConverter* GetCustomConverter(const HvSystem::HvType* type) const override;
    void RegisterCustomConverter(const HvSystem::HvType* type,
                                 std::unique_ptr<HvIXmlDataTypeConverter> converter) override;

    // Stands for the "null" XML type.
    static const HvSystem::HvType* NullType();

  private:
    struct Builtin;
    std::unique_ptr<Builtin> builtin_;
    std::map<const HvSystem::HvType*, std::unique_ptr<HvIXmlDataTypeConverter>> custom_;
    std::map<std::string, const HvSystem::HvType*, std::less<>> customByName_;
};

// Text to value as the format reads it: integers are decimal (text that is not a number gives 0,
// out-of-range values are clamped), floats in the C locale whatever the process locale is, and
// beyond a double's range as strtod reads them (infinity when too large, zero when too small,
// with the sign), booleans true for "1" or "true" in any case.
std::int32_t ParseXmlInt(std::string_view text);
double ParseXmlDouble(std::string_view text);
bool ParseXmlBool(std::string_view text);

}  // namespace HvXml
