/*
 * Implements the typed XML format. HvXmlWriter wraps a libxml text writer and turns every failure
 * into HvXmlException. The built-in converters write bool, int, float, double and string as
 * "sobject" elements with a value attribute, and map and array as "cobject" elements whose
 * children are serialised recursively. HvXmlDataConverter picks a converter by HvType when writing
 * and by the element's type name when reading. Custom types join through RegisterCustomConverter,
 * keyed by type pointer and full name. The parse helpers clamp bad numeric text or turn it into
 * zero instead of throwing.
 */
#include "hvlib/xml/hv_xml_converter.h"

#include <libxml/xmlwriter.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace HvXml {

using namespace HvSystem;

namespace {

// The shared message for every libxml call that reports failure with a negative return.
const char* const kWriteError = "Error writing XML";

// Goes through unsigned char so bytes above 0x7F never reach tolower as negative values.
std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Built-in Read methods use this to reject a complex element where a scalar was expected.
const HvXmlDataSimpleObject& AsSimple(const HvIXmlDataElement& e) {
    auto* s = dynamic_cast<const HvXmlDataSimpleObject*>(&e);
    if (s == nullptr)
        throw HvXmlException("Expected a simple object for type '" + e.GetTypeName() + "'.");
    return *s;
}

const HvXmlDataComplexObject& AsComplex(const HvIXmlDataElement& e) {
    auto* c = dynamic_cast<const HvXmlDataComplexObject*>(&e);
    if (c == nullptr)
        throw HvXmlException("Expected a complex object for type '" + e.GetTypeName() + "'.");
    return *c;
}

// Writes <sobject type="..." value="..."/>; Attribute first checks the value with HvIsXmlText.
void WriteSimple(HvXmlWriter& w, const char* type, const std::string& value) {
    w.StartElement("sobject");
    w.Attribute("type", type);
    w.Attribute("value", value);
    w.EndElement();
}

// The null form has isNull="true" and no value attribute. Deserialize still resolves the type
// before checking IsNull, so the type name must be one it knows.
void WriteNull(HvXmlWriter& w, const char* type) {
    w.StartElement("sobject");
    w.Attribute("type", type);
    w.Attribute("isNull", "true");
    w.EndElement();
}

// Throws the same message as a missing converter when the object's dynamic type does not match the
// converter chosen for it.
template <class T>
const T& Cast(const HvObject* o) {
    auto* t = dynamic_cast<const T*>(o);
    if (t == nullptr) throw HvXmlException("Cannot match type to data converter.");
    return *t;
}

}  // namespace

// Writer
void HvXmlWriter::StartDocument() {
    // Written by hand: the writer would spell the encoding "UTF-8".
    if (xmlTextWriterWriteRaw(
            w_, BAD_CAST "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n") < 0)
        throw HvXmlException(kWriteError);
}
void HvXmlWriter::EndDocument() {
    if (xmlTextWriterEndDocument(w_) < 0) throw HvXmlException(kWriteError);
}
void HvXmlWriter::StartElement(const char* name) {
    if (xmlTextWriterStartElement(w_, BAD_CAST name) < 0) throw HvXmlException(kWriteError);
}
void HvXmlWriter::Attribute(const char* name, const std::string& value) {
    // Checked before libxml is called, so text holding characters that XML cannot carry is refused
    // with this message; for example a value containing byte 0x01 fails because it is a control
    // below 0x20.
    if (!HvIsXmlText(value))
        throw HvXmlException(
            "Text holds a control character or invalid UTF-8 and cannot be written as XML.");
    if (xmlTextWriterWriteAttribute(w_, BAD_CAST name, BAD_CAST value.c_str()) < 0)
        throw HvXmlException(kWriteError);
}
void HvXmlWriter::EndElement() {
    if (xmlTextWriterEndElement(w_) < 0) throw HvXmlException(kWriteError);
}

// Returns true only for well-formed UTF-8 in which every character is allowed. Below 0x20 only
// tab, LF and CR pass, and surrogates, U+FFFE and U+FFFF are refused.
bool HvIsXmlText(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = byte(i);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++i;
            continue;
        }
        // The lead byte gives the length: 0xC0–0xDF two bytes, 0xE0–0xEF three, 0xF0 and above
        // four. A stray continuation byte (0x80–0xBF) gets 0 and fails.
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        // c > 0xF4 rejects leads that can only start code points beyond U+10FFFF; the size check
        // catches a sequence cut short at the end of the text.
        if (len == 0 || c > 0xF4 || i + len > s.size()) return false;
        // Keeps the lead byte's payload bits: 0x3F>>1 = 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        char32_t cp = c & (0x3F >> (len - 1));
        for (std::size_t k = 1; k < len; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        // Indexed by sequence length. For example, C0 80 decodes to 0, which is below 0x80, so
        // overlong forms of ASCII are refused.
        static constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinForLength[len] || cp > 0x10FFFF) return false;  // overlong, too large
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return false;
        i += len;
    }
    return true;
}

// Value parsing
std::int32_t ParseXmlInt(std::string_view text) {
    // Copied so that strtoll gets a NUL-terminated string.
    std::string s(text);
    errno = 0;
    // Leading whitespace and a sign are accepted and parsing stops at the first non-digit, so
    // "12abc" gives 12 and text with no digits gives 0.
    long long v = std::strtoll(s.c_str(), nullptr, 10);
    // Clamps to the int32 range: "3000000000" returns 2147483647.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

namespace {

// For a number from_chars found out of range: whether its magnitude is too large (rather than
// too small), from the place of its first significant digit and its exponent.
bool Overflows(std::string_view t) {
    // Only the sign, the digits, one decimal point and the exponent are looked at; leading zeros
    // before the first significant digit do not count.
    auto digit = [&](std::size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    long long intDigits = 0, fracZeros = 0;
    bool significant = false;
    for (; digit(i); ++i)
        if (significant || t[i] != '0') {
            significant = true;
            ++intDigits;
        }
    if (i < t.size() && t[i] == '.') {
        for (++i; digit(i); ++i) {
            if (!significant && t[i] == '0')
                ++fracZeros;
            else
                significant = true;
        }
    }
    // place is the power of ten of the first significant digit: 0 for "1.5", 2 for "123", -3 for
    // "0.001".
    long long place = intDigits > 0 ? intDigits - 1 : -fracZeros - 1;
    long long exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negative = i < t.size() && t[i] == '-';
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
        for (; digit(i); ++i)
            exponent = std::min<long long>(exponent * 10 + (t[i] - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    // "1e400" gives place 0 + 400 > 0, too large; "0.001e-400" gives -3 + -400, too small.
    return place + exponent > 0;
}

}  // namespace

double ParseXmlDouble(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    double v = 0;
    // Text after the number is ignored because res.ptr is not checked, so "1.5x" gives 1.5.
    auto res = std::from_chars(text.data() + i, text.data() + text.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
        // As strtod: infinity for a magnitude too large, zero for one too small, with the sign.
        bool negative = text[i] == '-';
        double r = Overflows(text.substr(i)) ? HUGE_VAL : 0.0;
        return negative ? -r : r;
    }
    // Any other failure, such as empty text or "abc", gives 0.
    return res.ec == std::errc() ? v : 0;
}

bool ParseXmlBool(std::string_view text) {
    std::string l = Lower(text);
    // Only "1" and "true" in any letter case are true; "yes", "0" and everything else are false.
    return l == "1" || l == "true";
}

// Built-in converters
class HvXmlBooleanConverter : public HvIXmlDataTypeConverter {
  public:
    void Write(const HvIXmlDataConverter&, HvXmlWriter& w, const HvObject* o) const override {
        // A null object is written in the null form under "bool", so the reader still picks this
        // converter.
        if (o == nullptr) return WriteNull(w, "bool");
        // The value attribute is the object's ToString; Read turns it back to true only for "1" or
        // "true" in any case.
        WriteSimple(w, "bool", o->ToString());
    }
    HvObjectPtr Read(const HvIXmlDataConverter&, const HvIXmlDataElement& e) const override {
        return HvObjectPtr(new HvBoolean(ParseXmlBool(AsSimple(e).Value())));
    }
};

class HvXmlIntConverter : public HvIXmlDataTypeConverter {
  public:
    void Write(const HvIXmlDataConverter&, HvXmlWriter& w, const HvObject* o) const override {
        if (o == nullptr) return WriteNull(w, "int");
        WriteSimple(w, "int", o->ToString());
    }
    HvObjectPtr Read(const HvIXmlDataConverter&, const HvIXmlDataElement& e) const override {
        // Out-of-range text comes back clamped to INT32_MIN or INT32_MAX, and non-numeric text
        // comes back as 0.
        return HvObjectPtr(new HvInt32(ParseXmlInt(AsSimple(e).Value())));
    }
};

class HvXmlSingleConverter : public HvIXmlDataTypeConverter {
  public:
    void Write(const HvIXmlDataConverter&, HvXmlWriter& w, const HvObject* o) const override {
        if (o == nullptr) return WriteNull(w, "float");
        WriteSimple(w, "float", o->ToString());
    }
    HvObjectPtr Read(const HvIXmlDataConverter&, const HvIXmlDataElement& e) const override {
        // Parsed with the double routine and then narrowed to float.
        return HvObjectPtr(new HvSingle(static_cast<float>(ParseXmlDouble(AsSimple(e).Value()))));
    }
};

class HvXmlDoubleConverter : public HvIXmlDataTypeConverter {
  public:
    void Write(const HvIXmlDataConverter&, HvXmlWriter& w, const HvObject* o) const override {
        if (o == nullptr) return WriteNull(w, "double");
        WriteSimple(w, "double", o->ToString());
    }
    HvObjectPtr Read(const HvIXmlDataConverter&, const HvIXmlDataElement& e) const override {
        return HvObjectPtr(new HvDouble(ParseXmlDouble(AsSimple(e).Value())));
    }
};

class HvXmlStringConverter : public HvIXmlDataTypeConverter {
  public:
    void Write(const HvIXmlDataConverter&, HvXmlWriter& w, const HvObject* o) const override {
        // A null pointer and an HvSystemString marked null both write the null form, so they read
        // back as a null pointer, not as an empty string.
        if (o == nullptr || Cast<HvSystemString>(o).IsNull()) return WriteNull(w, "string");
        WriteSimple(w, "string", Cast<HvSystemString>(o).Value());
    }
    HvObjectPtr Read(const HvIXmlDataConverter&, const HvIXmlDataElement& e) const override {
        // The value text is taken as it stands, with no trimming or conversion.
        return HvObjectPtr(new HvSystemString(AsSimple(e).Value()));
    }
};

class HvXmlNullConverter : public HvIXmlDataTypeConverter {
  public:
    void Write(const HvIXmlDataConverter&, HvXmlWriter& w, const HvObject*) const override {
        // Whatever object is passed, the element written is the null form under the type "null".
        WriteNull(w, "null");
    }
    HvObjectPtr Read(const HvIXmlDataConverter&, const HvIXmlDataElement&) const override {
        return HvObjectPtr();
    }
};

class HvXmlArrayConverter : public HvIXmlDataTypeConverter {
  public:
    // A null array keeps the "cobject" element and only adds isNull. Otherwise items are written
    // in order, each through the registry, so nested arrays and maps recurse.
    void Write(const HvIXmlDataConverter& reg, HvXmlWriter& w, const HvObject* o) const override {
        w.StartElement("cobject");
        w.Attribute("type", "array");
        if (o == nullptr) {
            w.Attribute("isNull", "true");
        } else {
            for (const HvObjectPtr& item : Cast<HvArray>(o)) reg.Serialize(w, item.Get());
        }
        w.EndElement();
    }
    HvObjectPtr Read(const HvIXmlDataConverter& reg, const HvIXmlDataElement& e) const override {
        auto* array = new HvArray;
        HvObjectPtr result(array);
        // Each child element is deserialised on its own, in document order; a null child adds a
        // null item.
        for (const HvXmlElementPtr& child : AsComplex(e).SubElements())
            array->Add(reg.Deserialize(child.Get()));
        return result;
    }
};

class HvXmlMapConverter : public HvIXmlDataTypeConverter {
  public:
    void Write(const HvIXmlDataConverter& reg, HvXmlWriter& w, const HvObject* o) const override {
        w.StartElement("cobject");
        w.Attribute("type", "map");
        if (o == nullptr) {
            w.Attribute("isNull", "true");
        } else {
            // Each entry becomes <kvp><item name="key">…</item><item name="value">…</item></kvp>,
            // both sides serialised through the registry.
            for (const auto& [key, value] : Cast<HvMap>(o)) {
                w.StartElement("kvp");
                w.StartElement("item");
                w.Attribute("name", "key");
                reg.Serialize(w, key.Get());
                w.EndElement();
                w.StartElement("item");
                w.Attribute("name", "value");
                reg.Serialize(w, value.Get());
                w.EndElement();
                w.EndElement();
            }
        }
        w.EndElement();
    }
    HvObjectPtr Read(const HvIXmlDataConverter& reg, const HvIXmlDataElement& e) const override {
        auto* map = new HvMap;
        HvObjectPtr result(map);
        for (const HvXmlElementPtr& child : AsComplex(e).SubElements()) {
            auto* kvp = dynamic_cast<const HvXmlDataKeyValuePair*>(child.Get());
            // Any child other than a kvp element makes the whole map fail.
            if (kvp == nullptr) throw HvXmlException("A 'map' may only hold 'kvp' elements.");
            // A kvp without its key or value item gives a null object for that side.
            auto itemObject = [&](const HvXmlDataTaggedItem* item) {
                return item != nullptr ? reg.Deserialize(item->Child()) : HvObjectPtr();
            };
            map->Set(itemObject(kvp->Key()), itemObject(kvp->Value()));
        }
        return result;
    }
};

// Each registry owns one instance of each built-in converter through builtin_; ConverterFor
// returns pointers into it that stay valid while the registry lives.
struct HvXmlDataConverter::Builtin {
    HvXmlBooleanConverter boolean;
    HvXmlIntConverter integer;
    HvXmlSingleConverter single;
    HvXmlDoubleConverter dbl;
    HvXmlStringConverter string;
    HvXmlMapConverter map;
    HvXmlArrayConverter array;
    HvXmlNullConverter null;
};

HvXmlDataConverter::HvXmlDataConverter() : builtin_(std::make_unique<Builtin>()) {}
HvXmlDataConverter::~HvXmlDataConverter() = default;

// Returns the same pointer on every call, which never equals a built-in or registered type, so
// elements named "null" reach the null converter.
const HvType* HvXmlDataConverter::NullType() {
    // A type outside the registry that only stands for "null".
    static HvType marker(nullptr, "null");
    return &marker;
}

// Built-in names match in any case and with aliases, for example "Boolean" or "ArrayList". Custom
// names match only the exact FullName that RegisterCustomConverter stored.
const HvType* HvXmlDataConverter::TypeFromXmlName(std::string_view xmlName) const {
    std::string l = Lower(xmlName);
    if (l == "bool" || l == "boolean") return HvBoolean::StaticType();
    if (l == "int" || l == "int32") return HvInt32::StaticType();
    if (l == "float" || l == "single") return HvSingle::StaticType();
    if (l == "double") return HvDouble::StaticType();
    if (l == "string") return HvSystemString::StaticType();
    if (l == "map" || l == "hashtable") return HvMap::StaticType();
    if (l == "array" || l == "arraylist") return HvArray::StaticType();
    if (l == "null") return NullType();
    auto it = customByName_.find(xmlName);
    return it == customByName_.end() ? nullptr : it->second;
}

// Gives the first alias of each built-in and the FullName of a registered custom type; any other
// type throws.
std::string HvXmlDataConverter::XmlNameFromType(const HvType* t) const {
    if (t == HvBoolean::StaticType()) return "bool";
    if (t == HvInt32::StaticType()) return "int";
    if (t == HvSingle::StaticType()) return "float";
    if (t == HvDouble::StaticType()) return "double";
    if (t == HvSystemString::StaticType()) return "string";
    if (t == HvMap::StaticType()) return "map";
    if (t == HvArray::StaticType()) return "array";
    if (t == NullType()) return "null";
    if (custom_.count(t) != 0) return t->FullName();
    throw HvXmlException("Cannot match type to data converter.");
}

// Built-ins are checked first, so a custom converter registered for a built-in type is never
// returned here.
const HvIXmlDataTypeConverter* HvXmlDataConverter::ConverterFor(const HvType* t) const {
    if (t == HvBoolean::StaticType()) return &builtin_->boolean;
    if (t == HvInt32::StaticType()) return &builtin_->integer;
    if (t == HvSingle::StaticType()) return &builtin_->single;
    if (t == HvDouble::StaticType()) return &builtin_->dbl;
    if (t == HvSystemString::StaticType()) return &builtin_->string;
    if (t == HvMap::StaticType()) return &builtin_->map;
    if (t == HvArray::StaticType()) return &builtin_->array;
    if (t == NullType()) return &builtin_->null;
    return GetCustomConverter(t);
}

void HvXmlDataConverter::Serialize(HvXmlWriter& writer, const HvObject* object) const {
    // A null object is written as the "null" type in its null form.
    if (object == nullptr) return builtin_->null.Write(*this, writer, nullptr);
    // Chosen by the type the object reports from GetType; a type with no built-in or registered
    // converter throws.
    const HvIXmlDataTypeConverter* c = ConverterFor(object->GetType());
    if (c == nullptr) throw HvXmlException("Cannot match type to data converter.");
    c->Write(*this, writer, object);
}

HvObjectPtr HvXmlDataConverter::Deserialize(const HvIXmlDataElement* element) const {
    if (element == nullptr) return HvObjectPtr();
    const HvType* t = TypeFromXmlName(element->GetTypeName());
    const HvIXmlDataTypeConverter* c = t != nullptr ? ConverterFor(t) : nullptr;
    // The type name is resolved before the null check, so a null element with an unknown type name
    // still throws.
    if (c == nullptr) throw HvXmlException("Cannot match type converter.");
    // Elements marked null return a null pointer without calling Read.
    if (element->IsNull()) return HvObjectPtr();
    return c->Read(*this, *element);
}

bool HvXmlDataConverter::HasCustomConverter(const HvType* t) const {
    return custom_.count(t) != 0;
}

const HvIXmlDataTypeConverter* HvXmlDataConverter::GetCustomConverter(const HvType* t) const {
    auto it = custom_.find(t);
    return it == custom_.end() ? nullptr : it->second.get();
}

void HvXmlDataConverter::RegisterCustomConverter(const HvType* t,
                                                 std::unique_ptr<HvIXmlDataTypeConverter> c) {
    if (t == nullptr || !c) throw HvArgumentException("Cannot register a null type or converter.");
    // Registering the same type again replaces its converter; if two types share a FullName, the
    // name points to the one registered last.
    customByName_[t->FullName()] = t;
    custom_[t] = std::move(c);
}

}  // namespace HvXml
