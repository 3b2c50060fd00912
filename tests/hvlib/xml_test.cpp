/*
 * Tests the HvXml object format. A document has an sdata root holding one sobject (a scalar) or
 * cobject (a container or custom class), and containers nest item and kvp elements. Write
 * serializes with a default HvXmlDataSerializer, and Read parses with a fresh HvXmlDataConverter
 * registry. The tests cover exact output, round trips, which strings may be written at all,
 * lenient value reading, structural and limit errors, the element tree, custom converter
 * registration, and the Base64 and credential helpers that XML-RPC relies on.
 */
#include <gtest/gtest.h>

#include "hvlib/xml/hv_base64.h"
#include "hvlib/xml/hv_xml_serializer.h"

using namespace HvSystem;
using namespace HvXml;

namespace {

// Serialize always emits this declaration. Its output also ends with a newline after </sdata>,
// which Doc leaves out and the parser accepts either way.
const char* const kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n";

// A new serializer per call, so no state carries over from an earlier document.
std::string Write(const HvObject* o) {
    HvXmlDataSerializer s;
    return s.Serialize(o);
}

HvObjectPtr Read(const std::string& doc) {
    HvXmlDataConverter reg;
    return HvParseObject(doc, reg);
}

std::string Doc(const std::string& body) {
    return std::string(kDecl) + "<sdata>" + body + "</sdata>";
}

HvObjectPtr RoundTrip(const HvObject* o) {
    return Read(Write(o));
}

}  // namespace

// --- Writing

TEST(XmlWrite, ExactDocuments) {
    HvInt32 i(42);
    EXPECT_EQ(Write(&i),
              std::string(kDecl) + "<sdata><sobject type=\"int\" value=\"42\"/></sdata>\n");
    // A null string is written with isNull and no value attribute.
    HvSystemString null = HvSystemString::Null();
    EXPECT_EQ(Write(&null),
              std::string(kDecl) + "<sdata><sobject type=\"string\" isNull=\"true\"/></sdata>\n");
    HvArray empty;
    EXPECT_EQ(Write(&empty), std::string(kDecl) + "<sdata><cobject type=\"array\"/></sdata>\n");
    // A null pointer has no class, so it is written as type "null" with isNull.
    EXPECT_EQ(Write(nullptr),
              std::string(kDecl) + "<sdata><sobject type=\"null\" isNull=\"true\"/></sdata>\n");
    HvMap m;
    m.Set(HvObjectPtr(new HvSystemString("k")), HvObjectPtr(new HvBoolean(true)));
    // Each map entry becomes a kvp with a "key" item followed by a "value" item.
    EXPECT_EQ(Write(&m), std::string(kDecl) +
                             "<sdata><cobject type=\"map\"><kvp><item name=\"key\"><sobject "
                             "type=\"string\" value=\"k\"/></item><item name=\"value\"><sobject "
                             "type=\"bool\" value=\"true\"/></item></kvp></cobject></sdata>\n");
}

TEST(XmlWrite, UnknownClassCannotBeWritten) {
    // A class with no registered converter; the serializer has no name to write for it.
    struct Stranger : HvObject {};
    Stranger s;
    try {
        Write(&s);
        FAIL();
    } catch (const HvXmlException& e) {
        EXPECT_STREQ(e.what(), "Cannot match type to data converter.");
    }
}

// --- Round trips

TEST(XmlRoundTrip, ValuesComeBackEqual) {
    HvArray a;
    a.Add(HvObjectPtr(new HvInt32(-7)));
    a.Add(HvObjectPtr(new HvDouble(3.14159265358979)));
    a.Add(HvObjectPtr(new HvSingle(0.1f)));
    a.Add(HvObjectPtr(new HvSystemString("<\"&'> äöü")));
    // An empty pointer, which must come back as a null entry in the same slot.
    a.Add(HvObjectPtr());
    auto inner = new HvMap;
    inner->Set(HvObjectPtr(new HvInt32(1)), HvObjectPtr(new HvArray));
    a.Add(HvObjectPtr(inner));
    HvObjectPtr back = RoundTrip(&a);
    ASSERT_TRUE(back);
    // Equals compares the trees deeply, nested map and null slot included.
    EXPECT_TRUE(a.Equals(back.Get()));
}

TEST(XmlRoundTrip, TextIsWrittenOnlyWhenItReadsBackExactly) {
    // What XML can carry comes back byte for byte, line ends and tabs included.
    const std::string exact[] = {
        "tab\tnewline\ncarriage\rreturn\r\n",
        "  leading and trailing  ",
        "\x7f \xc2\x80 \xc2\x9f",                      // DEL and C1 controls are XML characters
        "\xe2\x82\xac \xef\xbf\xbd \xf4\x8f\xbf\xbd",  // euro, U+FFFD, U+10FFFD
        "&amp; <tag attr=\"x\"> ]]>",
    };
    for (const std::string& text : exact) {
        HvSystemString s(text);
        HvObjectPtr back = RoundTrip(&s);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->ToString(), text);
    }
    // What it cannot carry is refused when writing, not found broken when reading.
    const std::string refused[] = {
        std::string("nul\0inside", 10),
        "bell\a",
        "escape\x1b[0m",
        "\xff\xfe",          // not UTF-8
        "\xc0\xaf",          // overlong '/'
        "\xed\xa0\x80",      // a surrogate
        "\xef\xbf\xbe",      // U+FFFE
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "cut \xe2\x82",      // truncated sequence
    };
    // Each refused string is also tried as a map key and two containers deep, so the check covers
    // the whole object tree and not just the top value.
    for (const std::string& text : refused) {
        HvSystemString s(text);
        EXPECT_THROW(Write(&s), HvXmlException) << testing::PrintToString(text);
        HvMap m;  // also as a key deep inside a container
        m.Set(HvObjectPtr(new HvSystemString(text)), HvObjectPtr(new HvInt32(1)));
        HvArray a;
        a.Add(HvObjectPtr(new HvArray));
        static_cast<HvArray*>(a.At(0).Get())->Add(HvObjectPtr(new HvSystemString(text)));
        EXPECT_THROW(Write(&m), HvXmlException);
        EXPECT_THROW(Write(&a), HvXmlException);
    }
    // The serializer stays usable after a refusal.
    HvXmlDataSerializer writer;
    HvSystemString bad("\x01"), good("ok");
    EXPECT_THROW(writer.Serialize(&bad), HvXmlException);
    EXPECT_NE(writer.Serialize(&good).find("value=\"ok\""), std::string::npos);
}

TEST(XmlRoundTrip, MapWithKeysOfMixedTypesKeepsEveryEntry) {
    HvMap m;
    m.Set(HvObjectPtr(new HvSystemString("s")), HvObjectPtr(new HvInt32(1)));
    m.Set(HvObjectPtr(new HvInt32(7)), HvObjectPtr(new HvInt32(2)));
    m.Set(HvObjectPtr(new HvArray), HvObjectPtr(new HvInt32(3)));
    m.Set(HvObjectPtr(new HvMap), HvObjectPtr(new HvInt32(4)));
    m.Set(HvObjectPtr(new HvDouble(0.5)), HvObjectPtr(new HvInt32(5)));
    m.Set(HvObjectPtr(new HvBoolean(false)), HvObjectPtr(new HvInt32(6)));
    // A second empty array is a separate key from the first, so the map holds seven entries, not
    // six.
    m.Set(HvObjectPtr(new HvArray), HvObjectPtr(new HvInt32(7)));
    ASSERT_EQ(m.Size(), 7u);
    auto back = DynamicPointerCast<HvMap>(RoundTrip(&m));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Size(), 7u);
    // Lookup works both by a plain std::string and by an HvInt32 value.
    EXPECT_EQ(back->Find(std::string("s"))->ToString(), "1");
    EXPECT_EQ(back->Find(HvInt32(7))->ToString(), "2");
}

TEST(XmlRoundTrip, NullStringReadsAsNullAndEmptyArrayAsEmpty) {
    HvSystemString null = HvSystemString::Null();
    // A null string reads back as a null pointer, not as an empty string.
    EXPECT_FALSE(RoundTrip(&null));
    HvArray empty;
    auto back = DynamicPointerCast<HvArray>(RoundTrip(&empty));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Size(), 0u);
}

// --- Reading

TEST(XmlRead, TypeNamesInAnyCase) {
    struct Case {
        const char* type;
        const char* value;
        const HvType* expected;
    };
    const Case cases[] = {
        {"Int32", "5", HvInt32::StaticType()},        {"INT", "5", HvInt32::StaticType()},
        {"BOOLEAN", "true", HvBoolean::StaticType()}, {"Single", "1", HvSingle::StaticType()},
        {"DOUBLE", "1", HvDouble::StaticType()},      {"String", "x", HvSystemString::StaticType()},
    };
    for (const Case& c : cases) {
        HvObjectPtr o =
            Read(Doc(std::string("<sobject type=\"") + c.type + "\" value=\"" + c.value + "\"/>"));
        ASSERT_TRUE(o) << c.type;
        EXPECT_EQ(o->GetType(), c.expected) << c.type;
    }
    EXPECT_EQ(Read(Doc("<cobject type=\"ArrayList\"/>"))->GetType(), HvArray::StaticType());
    EXPECT_EQ(Read(Doc("<cobject type=\"HashTable\"></cobject>"))->GetType(), HvMap::StaticType());
}

// Reading is lenient. bool is true only for "1" or "true" in any case; "yes" and "" give false.
// int keeps the leading digits, skips a leading blank, gives 0 when there are none, and clamps
// 99999999999 to 2147483647.
TEST(XmlRead, ValueConversions) {
    struct Case {
        const char* type;
        const char* value;
        const char* text;
    };
    const Case cases[] = {
        {"bool", "1", "true"},
        {"bool", "TRUE", "true"},
        {"bool", "yes", "false"},
        {"bool", "", "false"},
        {"int", "12abc", "12"},
        {"int", "abc", "0"},
        {"int", " -3", "-3"},
        {"int", "99999999999", "2147483647"},
        {"double", "2.5", "2.5"},
        {"double", "x", "0"},
        {"float", "+1e2", "100"},
        // Beyond a double's range, as strtod reads it: infinity above, zero below, signed.
        {"double", "1e999", "inf"},
        {"double", "-1e999", "-inf"},
        {"double", "+1E+400", "inf"},
        {"double", "123456789e302", "inf"},
        {"double", "0.00001e310", "1e+305"},
        {"double", "1e-999", "0"},
        {"double", "-1e-400", "-0"},
        {"double", "100000e-330", "0"},
        {"double", "0.0000e999", "0"},
        {"double", "1e-320", "1e-320"},
        {"double", "1e99999999999999999999", "inf"},
        {"float", "1e39", "inf"},
    };
    for (const Case& c : cases) {
        HvObjectPtr o =
            Read(Doc(std::string("<sobject type=\"") + c.type + "\" value=\"" + c.value + "\"/>"));
        EXPECT_EQ(o->ToString(), c.text) << c.type << " " << c.value;
    }
}

TEST(XmlRead, NullFlagWinsOverType) {
    // isNull="true" yields null whatever the type and value say.
    EXPECT_FALSE(Read(Doc("<sobject type=\"int\" value=\"3\" isNull=\"true\"/>")));
    EXPECT_FALSE(Read(Doc("<cobject type=\"map\" isNull=\"true\"/>")));
    EXPECT_FALSE(Read(Doc("<sobject type=\"null\" isNull=\"true\"/>")));
    EXPECT_TRUE(Read(Doc("<sobject type=\"int\" value=\"3\" isNull=\"false\"/>")));
}

TEST(XmlRead, FormatAndPositionErrors) {
    struct Case {
        std::string doc;
        const char* message;
    };
    const Case cases[] = {
        {Doc("<item name=\"x\"/>"), "'item' in invalid document position."},
        {Doc("<sdata/>"), "'sdata' can only be used as the document root tag"},
        {Doc("<bogus/>"), "Unknown tag 'bogus'"},
        {Doc("<kvp/>"), "'kvp' in invalid document position."},
        {Doc("<sobject type=\"int\" value=\"1\"><sobject type=\"int\"/></sobject>"),
         "'sobject' in invalid document position."},
        {Doc("<cobject type=\"map\"><kvp><cobject type=\"array\"/></kvp></cobject>"),
         "'cobject' in invalid document position."},
        {"<sobject type=\"int\" value=\"1\"/>", "'sobject' in invalid document position."},
        {Doc("<sobject type=\"Widget\" value=\"1\"/>"), "Cannot match type converter."},
        {Doc("<sobject type=\"int\" value=\"1\"/><sobject type=\"int\" value=\"2\"/>"),
         "'sdata' may hold only one object."},
        {"<sdata><sobject", "Xml reader error."},
        {"", "Xml reader error."},
        {"<!DOCTYPE sdata [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><sdata><sobject "
         "type=\"string\" value=\"&x;\"/></sdata>",
         nullptr},
    };
    for (const Case& c : cases) {
        try {
            Read(c.doc);
            ADD_FAILURE() << c.doc;
        } catch (const HvXmlException& e) {
            if (c.message != nullptr) {
                EXPECT_STREQ(e.what(), c.message) << c.doc;
            }
        }
    }
}

// Key and value items are matched by name, so a value written before its key still pairs up
// correctly.
TEST(XmlRead, ItemsInsideMapsAreNotObjects) {
    // A map entry whose parts are complex objects reads through the registry.
    HvObjectPtr o = Read(Doc(
        "<cobject type=\"map\"><kvp><item name=\"value\"><cobject type=\"array\"><sobject "
        "type=\"int\" value=\"1\"/></cobject></item><item name=\"key\"><sobject type=\"string\" "
        "value=\"k\"/></item></kvp></cobject>"));
    auto map = DynamicPointerCast<HvMap>(o);
    ASSERT_TRUE(map);
    auto arr = DynamicPointerCast<HvArray>(map->Find(std::string("k")));
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->Size(), 1u);
}

// --- Element tree

TEST(XmlElements, EqualityAndSubElementRules) {
    HvXmlDataParser a, b;
    const std::string doc =
        Doc("<cobject type=\"x\"><item name=\"n\"><sobject type=\"int\" "
            "value=\"1\"/></item></cobject>");
    a.Parse(doc);
    b.Parse(doc);
    // Element Equals compares the whole subtree, values included; the second parse below changes
    // only the int and makes them unequal.
    EXPECT_TRUE(a.RootElement()->Equals(b.RootElement().Get()));
    b.Parse(
        Doc("<cobject type=\"x\"><item name=\"n\"><sobject type=\"int\" value=\"2\"/></item>"
            "</cobject>"));
    EXPECT_FALSE(a.RootElement()->Equals(b.RootElement().Get()));

    // Simple objects hold no children, so adding any sub element throws.
    HvXmlDataSimpleObject simple("int", "1", false);
    try {
        simple.AddSubElement(HvXmlElementPtr());
        FAIL();
    } catch (const HvNotSupportedException& e) {
        EXPECT_STREQ(e.what(), "Sub elements are not supported.");
    }
    HvXmlDataKeyValuePair kvp;
    HvXmlDataConverter reg;
    try {
        // A kvp is only part of a map and cannot build an object on its own.
        kvp.CreateObject(reg);
        FAIL();
    } catch (const HvNotSupportedException& e) {
        EXPECT_STREQ(e.what(), "Not Supported");
    }
    HvXmlDataTaggedItem item("n");
    // A tagged item reports a fixed placeholder type name and is never null, but it cannot build
    // an object either.
    EXPECT_EQ(item.GetTypeName(), "__HvXmlDataTaggedItem__");
    EXPECT_FALSE(item.IsNull());
    EXPECT_THROW(item.CreateObject(reg), HvXmlException);
}

TEST(XmlParser, RootIsNullBeforeParseAndAfterFailure) {
    HvXmlDataParser p;
    EXPECT_FALSE(p.RootElement());
    p.Parse(Doc("<sobject type=\"int\" value=\"1\"/>"));
    EXPECT_TRUE(p.RootElement());
    EXPECT_THROW(p.Parse(Doc("<item/>")), HvXmlException);
    // A failed parse also clears the root left by the previous successful one.
    EXPECT_FALSE(p.RootElement());
}

TEST(XmlParser, RefusesElementsWithMoreAttributesThanTheFormatUses) {
    auto attributes = [](std::size_t n) {
        std::string a;
        for (std::size_t i = 0; i < n; ++i) a += " a" + std::to_string(i) + "=\"1\"";
        return a;
    };
    struct Case {
        std::string body;
        bool accepted;
    };
    // The limit counts every attribute. An sobject already uses type and value, so max - 2 extras
    // reach the limit and max - 1 exceed it. A cobject uses only type, so max - 1 extras still
    // fit.
    const std::size_t max = HvSimpleXmlParser::kMaxAttributes;
    const Case cases[] = {
        {"<sobject type=\"int\" value=\"1\"" + attributes(max - 2) + "/>", true},
        {"<sobject type=\"int\" value=\"1\"" + attributes(max - 1) + "/>", false},
        // A megabyte of attributes on one element: refused before the reader starts.
        {"<sobject type=\"int\" value=\"1\"" + attributes(100000) + "/>", false},
        {"<cobject type=\"array\"" + attributes(max - 1) + "></cobject>", true},
        // '=' inside values, comments and CDATA is no attribute.
        {"<sobject type=\"string\" value=\"" + std::string(50, '=') + "\"/>", true},
        {"<sobject type='string' value='a=b=c=d=e=f=g=h=i=j'/>", true},
        {"<!--" + attributes(50) + "--><sobject type=\"int\" value=\"1\"/>", true},
        {"<sobject type=\"string\" value=\"a>b" + std::string(20, '=') + "\"/>", true},
    };
    for (const Case& c : cases) {
        std::string doc = Doc(c.body);
        if (c.accepted) {
            EXPECT_NO_THROW(Read(doc)) << c.body.substr(0, 80);
            continue;
        }
        try {
            Read(doc);
            ADD_FAILURE() << "accepted " << c.body.substr(0, 80);
        } catch (const HvXmlException& e) {
            EXPECT_STREQ(e.what(), "Too many attributes on one element.");
        }
    }
}

TEST(XmlParser, RefusesOversizedDocuments) {
    // The value alone is kMaxDocumentBytes long, so the document with its wrapper is over the
    // limit.
    std::string big = Doc("<sobject type=\"string\" value=\"" +
                          std::string(HvSimpleXmlParser::kMaxDocumentBytes, 'a') + "\"/>");
    EXPECT_THROW(Read(big), HvXmlException);
}

// --- Custom converters

namespace {
struct Point : HvObject {
    int x = 0;
    static const HvType* StaticType() {
        // Registers the type once, on first use, under its full dotted name with one base type
        // name.
        static HvTypedClass_Registration reg({"Test.Geometry.Point", {"System.Object"}});
        return reg.Type();
    }
    const HvType* GetType() const override { return StaticType(); }
};
// Writes a Point as a cobject with one item "X" holding the coordinate as an int through the
// registry. Read looks that item up by name and converts it back. The reference dynamic_cast
// throws std::bad_cast if the element is not a complex object.
struct PointConverter : HvIXmlDataTypeConverter {
    void Write(const HvIXmlDataConverter& reg, HvXmlWriter& w, const HvObject* o) const override {
        w.StartElement("cobject");
        w.Attribute("type", "Test.Geometry.Point");
        w.StartElement("item");
        w.Attribute("name", "X");
        HvInt32 x(dynamic_cast<const Point*>(o)->x);
        reg.Serialize(w, &x);
        w.EndElement();
        w.EndElement();
    }
    HvObjectPtr Read(const HvIXmlDataConverter& reg, const HvIXmlDataElement& e) const override {
        auto* p = new Point;
        HvObjectPtr r(p);
        auto& c = dynamic_cast<const HvXmlDataComplexObject&>(e);
        p->x = DynamicPointerCast<HvInt32>(c.FindItemChild("X")->CreateObject(reg))->Value();
        return r;
    }
};
}  // namespace

TEST(XmlCustomConverter, RegisteredUnderFullNameExactCase) {
    auto reg = std::make_shared<HvXmlDataConverter>();
    reg->RegisterCustomConverter(Point::StaticType(), std::make_unique<PointConverter>());
    EXPECT_TRUE(reg->HasCustomConverter(Point::StaticType()));
    // The XML name is the full registered name, in its exact case.
    EXPECT_EQ(reg->XmlNameFromType(Point::StaticType()), "Test.Geometry.Point");
    Point p;
    p.x = 9;
    HvXmlDataSerializer s(reg);
    std::string doc = s.Serialize(&p);
    auto back = DynamicPointerCast<Point>(HvParseObject(doc, *reg));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->x, 9);
    // A custom name does not match in another case, unlike the built-in type names.
    EXPECT_EQ(reg->TypeFromXmlName("test.geometry.point"), nullptr);
}

// --- Base64 and credentials

TEST(Base64, EncodeDecodeAndNullArguments) {
    // Three input bytes become four characters with no padding.
    EXPECT_EQ(HvBase64Encoder::Encode("Man"), "TWFu");
    // Two bytes fill only part of a group, so one '=' pads the output.
    EXPECT_EQ(HvBase64Encoder::Encode("Ma"), "TWE=");
    EXPECT_EQ(HvBase64Encoder::Decode("TWE="), "Ma");
    char out[8];
    // The buffer overload returns the number of bytes written, here 3.
    EXPECT_EQ(HvBase64Encoder::Decode("TWFu", out), 3u);
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {[] { HvBase64Encoder::Encode(nullptr, 3); },
         "[HvBase64Encoder::Encode] encoding parameter is NULL"},
        {[&] { HvBase64Encoder::Decode(nullptr, out); },
         "[HvBase64Encoder::Decode] szDecoding parameter is NULL"},
        {[] { HvBase64Encoder::Decode("TWFu", nullptr); },
         "[HvBase64Encoder::Decode] szOutput parameter is NULL"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (const HvException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(CredentialCipher, EmptyRoundTripAndLimit) {
    // An empty credential stays empty rather than becoming an enciphered block.
    EXPECT_EQ(HvEncipherCredential(""), "");
    std::string enc = HvEncipherCredential("user@example.com");
    // The 16-byte input fills exactly one block, so the deciphered data is 16 bytes with no extra
    // block.
    EXPECT_EQ(HvBase64Encoder::Decode(enc).size(), 16u);  // rounded up to whole blocks
    EXPECT_EQ(HvDecipherCredential(enc), "user@example.com");
    // 512 bytes is the largest input accepted; 513 overflows the internal buffer and throws.
    EXPECT_NO_THROW(HvEncipherCredential(std::string(512, 'a')));
    try {
        HvEncipherCredential(std::string(513, 'a'));
        FAIL();
    } catch (const HvException& e) {
        EXPECT_STREQ(e.what(), "Encryption buffer to small.");
    }
}
