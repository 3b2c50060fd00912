/*
 * Implements the element tree's child handling and equality: simple objects refuse children,
 * complex objects keep them in order, a tagged item holds one child and a key/value pair sorts
 * items into key and value by name. Equality is structural, comparing type name, null flag and
 * value or children pairwise through ElementsEqual, which also treats two null pointers as equal.
 * Object and item elements build objects by handing themselves back to the registry's Deserialize,
 * so the registry decides what each element becomes.
 */
#include "hvlib/xml/hv_xml_elements.h"

#include "hvlib/xml/hv_xml_converter.h"

namespace HvXml {

using HvSystem::HvObjectPtr;

bool ElementsEqual(const HvIXmlDataElement* a, const HvIXmlDataElement* b) {
    // Two nulls compare equal; one null against a present element is unequal.
    if (a == nullptr || b == nullptr) return a == b;
    return a->Equals(b);
}

HvObjectPtr HvXmlDataObject::CreateObject(const HvIXmlDataConverter& converter) const {
    return converter.Deserialize(this);
}

void HvXmlDataSimpleObject::AddSubElement(HvXmlElementPtr) {
    throw HvSystem::HvNotSupportedException("Sub elements are not supported.");
}

bool HvXmlDataSimpleObject::Equals(const HvIXmlDataElement* other) const {
    // The cast makes a complex object, or any other element kind, unequal to a simple one even
    // when the type names match.
    auto* o = dynamic_cast<const HvXmlDataSimpleObject*>(other);
    return o != nullptr && o->GetTypeName() == GetTypeName() && o->IsNull() == IsNull() &&
           o->value_ == value_;
}

void HvXmlDataComplexObject::AddSubElement(HvXmlElementPtr element) {
    children_.push_back(std::move(element));
}

bool HvXmlDataComplexObject::Equals(const HvIXmlDataElement* other) const {
    auto* o = dynamic_cast<const HvXmlDataComplexObject*>(other);
    if (o == nullptr || o->GetTypeName() != GetTypeName() || o->IsNull() != IsNull() ||
        o->children_.size() != children_.size())
        return false;
    // Children must match position by position, so the same children in another order are unequal.
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (!ElementsEqual(children_[i].Get(), o->children_[i].Get())) return false;
    return true;
}

const HvIXmlDataElement* HvXmlDataComplexObject::FindItemChild(const std::string& name) const {
    for (const HvXmlElementPtr& e : children_) {
        auto* item = dynamic_cast<const HvXmlDataTaggedItem*>(e.Get());
        // The first item with that name wins and non-item children such as kvp are skipped; the
        // result is the item's child, which is null for an item that never got one.
        if (item != nullptr && item->Name() == name) return item->Child();
    }
    return nullptr;
}

const std::string& HvXmlDataTaggedItem::GetTypeName() const {
    // A function-local static, so the returned reference stays valid after the call.
    static const std::string name = "__HvXmlDataTaggedItem__";
    return name;
}

HvObjectPtr HvXmlDataTaggedItem::CreateObject(const HvIXmlDataConverter& converter) const {
    return converter.Deserialize(this);
}

bool HvXmlDataTaggedItem::Equals(const HvIXmlDataElement* other) const {
    auto* o = dynamic_cast<const HvXmlDataTaggedItem*>(other);
    return o != nullptr && o->name_ == name_ && ElementsEqual(child_.Get(), o->child_.Get());
}

const std::string& HvXmlDataKeyValuePair::GetTypeName() const {
    static const std::string name = "__HvXmlDataKeyValuePair__";
    return name;
}

HvObjectPtr HvXmlDataKeyValuePair::CreateObject(const HvIXmlDataConverter&) const {
    throw HvSystem::HvNotSupportedException("Not Supported");
}

void HvXmlDataKeyValuePair::AddSubElement(HvXmlElementPtr element) {
    auto item = HvSystem::DynamicPointerCast<HvXmlDataTaggedItem>(element);
    if (!item) throw HvXmlException("'kvp' may only hold 'item' elements.");
    // A second "key" item replaces the first, and every other name overwrites the value, so the
    // last such item wins.
    if (item->Name() == "key")
        key_ = item;
    else
        value_ = item;
}

bool HvXmlDataKeyValuePair::Equals(const HvIXmlDataElement* other) const {
    auto* o = dynamic_cast<const HvXmlDataKeyValuePair*>(other);
    return o != nullptr && ElementsEqual(key_.Get(), o->key_.Get()) &&
           ElementsEqual(value_.Get(), o->value_.Get());
}

}  // namespace HvXml
