/*
 * Registers the built-in type names and implements text forms, ordering and equality for the boxed
 * values, strings, arrays and maps. Every comparison returns -1, 0 or 1. Values of different
 * classes are ordered by their types' full names, and values of one class by their contents, or by
 * address for plain objects. Because of this, a map whose keys mix types still has a single
 * consistent order. Maps and arrays compare their members with HvEqualsOrBothNull, so null members
 * are allowed.
 */
#include "hvlib/system/hv_object.h"

#include <charconv>
#include <cmath>
#include <functional>

namespace HvSystem {

namespace {

HvType* Register(const char* name, std::vector<std::string> bases) {
    // The vector is never destroyed, so the registrations (and the types they return) stay in
    // place however static objects are torn down.
    static std::vector<HvTypedClass_Registration>* keep =
        new std::vector<HvTypedClass_Registration>;
    keep->emplace_back(HvTypedClass_TypeDef{name, std::move(bases)});
    return keep->back().Type();
}

int Sign(bool greater) {
    return greater ? 1 : -1;
}

// Equal: 0; this less or equal: -1; else 1. NaN is taken as equal to NaN and greater than every
// number, so float keys keep one consistent order.
template <class F>
int CompareFloat(F a, F b) {
    bool an = std::isnan(a), bn = std::isnan(b);
    // When only one side is NaN, that side is the greater: CompareFloat(NaN, 3.0) gives 1, and
    // CompareFloat(3.0, NaN) gives -1.
    if (an || bn) return an == bn ? 0 : Sign(an);
    if (a == b) return 0;
    return a <= b ? -1 : 1;
}

// Shortest text that reads back to the same value ("1.5", "0.1", "1e+20").
template <class F>
void AppendFloat(std::string& out, F v) {
    char buf[64];
    // std::to_chars with no format gives the shortest round-trip form, and 64 bytes is more than a
    // double needs.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

}  // namespace

// Types are created at start-up, in one place, so that the names exist before any lookup.
static HvType* const gObjectType = Register("System.Object", {});
// Base types are stored as names and only looked up on the first Resolve, so their order in this
// list matters only for creation.
static HvType* const gInt32Type = Register("System.Int32", {"System.Object"});
static HvType* const gSingleType = Register("System.Single", {"System.Object"});
static HvType* const gDoubleType = Register("System.Double", {"System.Object"});
static HvType* const gBooleanType = Register("System.Boolean", {"System.Object"});
static HvType* const gStringType = Register("System.String", {"System.Object"});
static HvType* const gArrayType = Register("System.Array", {"System.Object"});
static HvType* const gMapType = Register("System.Map", {"System.Object"});

int HvObject::CompareTo(const HvIComparable* other) const {
    // Anything that is not an HvObject reaches the typed overload as null, which every override
    // answers with 1.
    return CompareTo(dynamic_cast<const HvObject*>(other));
}

const HvType* HvObject::StaticType() {
    return gObjectType;
}
const HvType* HvObject::GetType() const {
    return StaticType();
}

std::string HvObject::ToString() const {
    std::string s;
    AppendTo(s);
    return s;
}

void HvObject::AppendTo(std::string& out) const {
    out += GetType()->FullName();
}

int HvObject::CompareTo(const HvObject* other) const {
    if (other == this) return 0;
    if (other == nullptr) return 1;
    // Objects of different types order by type first, as the boxed values do, so that keys of
    // mixed types in one map keep one total order whichever side compares.
    if (other->GetType() != GetType()) return CompareTypes(this, other);
    // Two distinct objects of the same type never compare equal, so the default Equals is
    // identity.
    return std::greater<const HvObject*>()(this, other) ? 1 : -1;
}

int HvObject::CompareTypes(const HvObject* a, const HvObject* b) {
    // For example, "System.Int32" is less than "System.String", so every Int32 key sorts before
    // every String key.
    int c = a->GetType()->FullName().compare(b->GetType()->FullName());
    if (c != 0) return c < 0 ? -1 : 1;
    // Same name, different classes: identity.
    if (a == b) return 0;
    return std::greater<const HvObject*>()(a, b) ? 1 : -1;
}

// The boxed primitive values
const HvType* HvInt32::StaticType() {
    return gInt32Type;
}
const HvType* HvSingle::StaticType() {
    return gSingleType;
}
const HvType* HvDouble::StaticType() {
    return gDoubleType;
}
const HvType* HvBoolean::StaticType() {
    return gBooleanType;
}

void HvAppendValue(std::string& out, std::int32_t v) {
    out += std::to_string(v);
}
void HvAppendValue(std::string& out, float v) {
    AppendFloat(out, v);
}
void HvAppendValue(std::string& out, double v) {
    AppendFloat(out, v);
}
void HvAppendValue(std::string& out, bool v) {
    out += v ? "true" : "false";
}

int HvCompareValues(std::int32_t a, std::int32_t b) {
    if (a == b) return 0;
    return Sign(a > b);
}
int HvCompareValues(float a, float b) {
    return CompareFloat(a, b);
}
int HvCompareValues(double a, double b) {
    return CompareFloat(a, b);
}
int HvCompareValues(bool a, bool b) {
    if (a == b) return 0;
    return a ? 1 : -1;
}

// HvSystemString
const std::string& HvSystemString::Value() const {
    // A static empty string lets a null string return a reference that stays valid.
    static const std::string empty;
    return value_ ? *value_ : empty;
}
const HvType* HvSystemString::StaticType() {
    return gStringType;
}
const HvType* HvSystemString::GetType() const {
    return StaticType();
}
void HvSystemString::AppendTo(std::string& out) const {
    out += Value();
}
int HvSystemString::CompareTo(const HvObject* other) const {
    if (other == nullptr) return 1;
    auto* o = dynamic_cast<const HvSystemString*>(other);
    if (o == nullptr) return CompareTypes(this, other);
    // Two null strings compare equal, and a null string sorts before any text, including the empty
    // one.
    if (IsNull() || o->IsNull()) return IsNull() == o->IsNull() ? 0 : (IsNull() ? -1 : 1);
    int c = value_->compare(*o->value_);
    // std::string::compare may return any magnitude, so the result is reduced to -1 or 1.
    return c == 0 ? 0 : Sign(c > 0);
}

bool HvEqualsOrBothNull(const HvObject* a, const HvObject* b) {
    // Both null gives true, and only one null gives false.
    if (a == nullptr || b == nullptr) return a == b;
    return a->Equals(b);
}

// HvArray
const HvType* HvArray::StaticType() {
    return gArrayType;
}
const HvType* HvArray::GetType() const {
    return StaticType();
}
bool HvArray::Equals(const HvObject* other) const {
    auto* o = dynamic_cast<const HvArray*>(other);
    if (o == nullptr || o->items_.size() != items_.size()) return false;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (!HvEqualsOrBothNull(items_[i].Get(), o->items_[i].Get())) return false;
    return true;
}

// HvMap
const HvType* HvMap::StaticType() {
    return gMapType;
}
const HvType* HvMap::GetType() const {
    return StaticType();
}

HvObjectPtr HvMap::Find(const HvObject& key) const {
    // Walks every entry instead of using the map's ordered lookup, so the cost grows with the
    // map's size. The comparison is the same one the map orders by.
    for (const auto& [k, v] : entries_)
        if (SpObjectComparator<HvObject>::Compare(k.Get(), &key) == 0) return v;
    return HvObjectPtr();
}

HvObjectPtr HvMap::Find(const std::string& stringKey) const {
    // The text is wrapped as a string object, so it matches only string keys, since keys of other
    // types differ by type name.
    HvSystemString key(stringKey);
    return Find(key);
}

bool HvMap::Equals(const HvObject* other) const {
    auto* o = dynamic_cast<const HvMap*>(other);
    if (o == nullptr || o->entries_.size() != entries_.size()) return false;
    // Both maps iterate in key order and have equal sizes, so walking them side by side pairs each
    // entry with its counterpart.
    auto a = entries_.begin();
    auto b = o->entries_.begin();
    for (; a != entries_.end(); ++a, ++b) {
        if (!HvEqualsOrBothNull(a->first.Get(), b->first.Get())) return false;
        if (!HvEqualsOrBothNull(a->second.Get(), b->second.Get())) return false;
    }
    return true;
}

}  // namespace HvSystem
