// The element tree the typed XML parser builds: simple and complex objects, named items and
// key/value pairs. A converter registry turns elements into objects.
#pragma once

#include <string>
#include <vector>

#include "hvlib/system/hv_exception.h"
#include "hvlib/system/hv_object.h"

namespace HvXml {

class HvXmlException : public HvSystem::HvException {
  public:
    HvXmlException() : HvException("Xml Exception") {}
    explicit HvXmlException(std::string message) : HvException(std::move(message)) {}
};

class HvIXmlDataConverter;
class HvIXmlDataElement;
using HvXmlElementPtr = HvSystem::HvStrongPointer<HvIXmlDataElement>;

class HvIXmlDataElement {
  public:
    virtual ~HvIXmlDataElement() = default;
    virtual const std::string& GetTypeName() const = 0;
    virtual bool IsNull() const = 0;
    // Hands this element to the registry's deserialize operation.
    virtual HvSystem::HvObjectPtr CreateObject(const HvIXmlDataConverter& converter) const = 0;
    virtual void AddSubElement(HvXmlElementPtr element) = 0;
    virtual bool Equals(const HvIXmlDataElement* other) const = 0;
};

class HvXmlDataObject : public HvIXmlDataElement {
  public:
    HvXmlDataObject(std::string typeName, bool isNull)
        : typeName_(std::move(typeName)), isNull_(isNull) {}
    const std::string& GetTypeName() const override { return typeName_; }
    bool IsNull() const override { return isNull_; }
    HvSystem::HvObjectPtr CreateObject(const HvIXmlDataConverter& converter) const override;

  private:
    std::string typeName_;
    bool isNull_;
};

class HvXmlDataSimpleObject : public HvXmlDataObject {
  public:
    HvXmlDataSimpleObject(std::string typeName, std::string value, bool isNull)
        : HvXmlDataObject(std::move(typeName), isNull), value_(std::move(value)) {}
    const std::string& Value() const { return value_; }
    // Throws HvNotSupportedException "Sub elements are not supported.".
    void AddSubElement(HvXmlElementPtr element) override;
    bool Equals(const HvIXmlDataElement* other) const override;

  private:
    std::string value_;
};

class HvXmlDataComplexObject : public HvXmlDataObject {
  public:
    using HvXmlDataObject::HvXmlDataObject;
    const std::vector<HvXmlElementPtr>& SubElements() const { return children_; }
    void AddSubElement(HvXmlElementPtr element) override;
    bool Equals(const HvIXmlDataElement* other) const override;
    // The child element of the item named `name` among the sub-elements, or null.
    const HvIXmlDataElement* FindItemChild(const std::string& name) const;

  private:
    std::vector<HvXmlElementPtr> children_;
};

class HvXmlDataTaggedItem : public HvIXmlDataElement {
  public:
    explicit HvXmlDataTaggedItem(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }
    const HvIXmlDataElement* Child() const { return child_.Get(); }

    const std::string& GetTypeName() const override;
    bool IsNull() const override { return false; }
    HvSystem::HvObjectPtr CreateObject(const HvIXmlDataConverter& converter) const override;
    // Replaces the child.
    void AddSubElement(HvXmlElementPtr element) override { child_ = element; }
    bool Equals(const HvIXmlDataElement* other) const override;

  private:
    std::string name_;
    HvXmlElementPtr child_;
};

class HvXmlDataKeyValuePair : public HvIXmlDataElement {
  public:
    const HvXmlDataTaggedItem* Key() const { return key_.Get(); }
    const HvXmlDataTaggedItem* Value() const { return value_.Get(); }

    const std::string& GetTypeName() const override;
    bool IsNull() const override { return false; }
    // Throws HvNotSupportedException "Not Supported".
    HvSystem::HvObjectPtr CreateObject(const HvIXmlDataConverter& converter) const override;
    // An item named "key" becomes the key, any other item the value.
    void AddSubElement(HvXmlElementPtr element) override;
    bool Equals(const HvIXmlDataElement* other) const override;

  private:
    HvSystem::HvStrongPointer<HvXmlDataTaggedItem> key_;
    HvSystem::HvStrongPointer<HvXmlDataTaggedItem> value_;
};

// Both null, or both present and Equals.
bool ElementsEqual(const HvIXmlDataElement* a, const HvIXmlDataElement* b);

}  // namespace HvXml
