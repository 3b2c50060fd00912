// The common base of every value the typed XML format and the XML-RPC calls carry, the boxed
// primitive values and the two containers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hvlib/system/hv_smart_pointer.h"
#include "hvlib/system/hv_type.h"

namespace HvSystem {

class HvIComparable {
  public:
    virtual ~HvIComparable() = default;
    virtual int CompareTo(const HvIComparable* other) const = 0;
};

class HvObject : public HvIComparable {
  public:
    HvObject() = default;
    HvObject(const HvObject&) = default;
    HvObject& operator=(const HvObject&) = default;

    // Forwards to the typed comparison below (an object that is not an HvObject counts as
    // null).
    int CompareTo(const HvIComparable* other) const override;
    ~HvObject() override = default;

    virtual const HvType* GetType() const;
    // A new text built by AppendTo.
    std::string ToString() const;
    // Base form: the full type name.
    virtual void AppendTo(std::string& out) const;
    // -1, 0 or 1. Base form: objects of different types by type name (as every class does),
    // of one type by identity (address order).
    virtual int CompareTo(const HvObject* other) const;
    virtual bool Equals(const HvObject* other) const { return CompareTo(other) == 0; }

    static const HvType* StaticType();

  protected:
    // For values of different classes: orders by the types' full names, so mixed keys of a map
    // still have one consistent order.
    static int CompareTypes(const HvObject* a, const HvObject* b);
};

using HvObjectPtr = HvStrongPointer<HvObject>;

// Orders map keys by CompareTo.
struct HvObjectPtrLess {
    bool operator()(const HvObjectPtr& a, const HvObjectPtr& b) const {
        return SpObjectComparator<HvObject>::Compare(a.Get(), b.Get()) < 0;
    }
};

// The text form and the order of the boxed primitive values (-1, 0 or 1). Floating values: NaN
// equals NaN and is greater than every number, so float keys keep one consistent order.
void HvAppendValue(std::string& out, std::int32_t v);
void HvAppendValue(std::string& out, float v);   // shortest text that reads back the same
void HvAppendValue(std::string& out, double v);  // shortest text that reads back the same
void HvAppendValue(std::string& out, bool v);    // "true" or "false"
int HvCompareValues(std::int32_t a, std::int32_t b);
int HvCompareValues(float a, float b);
int HvCompareValues(double a, double b);
int HvCompareValues(bool a, bool b);

// A boxed primitive value of type T; `Self` is the class derived from it, which names its type
// (StaticType). Values of other classes are ordered by type name.
template <typename T, typename Self>
class HvBoxedValue : public HvObject {
  public:
    explicit HvBoxedValue(T v = T()) : value_(v) {}
    T Value() const { return value_; }
    void SetValue(T v) { value_ = v; }

    using HvObject::CompareTo;
    const HvType* GetType() const override { return Self::StaticType(); }
    void AppendTo(std::string& out) const override { HvAppendValue(out, value_); }
    int CompareTo(const HvObject* other) const override {
        if (other == nullptr) return 1;
        auto* o = dynamic_cast<const Self*>(other);
        if (o == nullptr) return CompareTypes(this, other);
        return HvCompareValues(value_, o->value_);
    }

  private:
    T value_;
};

class HvInt32 : public HvBoxedValue<std::int32_t, HvInt32> {
  public:
    using HvBoxedValue::HvBoxedValue;
    static const HvType* StaticType();
};

class HvSingle : public HvBoxedValue<float, HvSingle> {
  public:
    using HvBoxedValue::HvBoxedValue;
    static const HvType* StaticType();
};

class HvDouble : public HvBoxedValue<double, HvDouble> {
  public:
    using HvBoxedValue::HvBoxedValue;
    static const HvType* StaticType();
};

class HvBoolean : public HvBoxedValue<bool, HvBoolean> {
  public:
    using HvBoxedValue::HvBoxedValue;
    static const HvType* StaticType();
};

// UTF-8 text. A string object can itself be null (no text at all), which the typed XML format
// keeps apart from the empty text.
class HvSystemString : public HvObject {
  public:
    HvSystemString() : value_(std::string()) {}
    explicit HvSystemString(std::string v) : value_(std::move(v)) {}
    explicit HvSystemString(const char* v) : value_(std::string(v)) {}
    static HvSystemString Null() {
        HvSystemString s;
        s.value_.reset();
        return s;
    }

    bool IsNull() const { return !value_.has_value(); }
    // The text; empty for a null string.
    const std::string& Value() const;
    void SetValue(std::string v) { value_ = std::move(v); }

    using HvObject::CompareTo;
    const HvType* GetType() const override;
    void AppendTo(std::string& out) const override;
    // Byte-wise (ordinal) order; a null string sorts before every text.
    int CompareTo(const HvObject* other) const override;
    static const HvType* StaticType();

  private:
    std::optional<std::string> value_;
};

class HvArray : public HvObject {
  public:
    using Items = std::vector<HvObjectPtr>;

    void Add(HvObjectPtr item) { items_.push_back(std::move(item)); }
    std::size_t Size() const { return items_.size(); }
    const HvObjectPtr& At(std::size_t i) const { return items_.at(i); }
    const Items& Elements() const { return items_; }
    Items::const_iterator begin() const { return items_.begin(); }
    Items::const_iterator end() const { return items_.end(); }

    const HvType* GetType() const override;
    // Same count and pairwise Equals, in order.
    bool Equals(const HvObject* other) const override;
    static const HvType* StaticType();

  private:
    Items items_;
};

class HvMap : public HvObject {
  public:
    using Entries = std::map<HvObjectPtr, HvObjectPtr, HvObjectPtrLess>;

    // Adds or replaces the entry of an equal key.
    void Set(HvObjectPtr key, HvObjectPtr value) {
        entries_.insert_or_assign(std::move(key), std::move(value));
    }
    // The value under a key equal to `key`, or null.
    HvObjectPtr Find(const HvObject& key) const;
    HvObjectPtr Find(const std::string& stringKey) const;
    std::size_t Size() const { return entries_.size(); }
    const Entries& Items() const { return entries_; }
    Entries::const_iterator begin() const { return entries_.begin(); }
    Entries::const_iterator end() const { return entries_.end(); }

    const HvType* GetType() const override;
    // Same count, and key and value pairwise Equals in key order.
    bool Equals(const HvObject* other) const override;
    static const HvType* StaticType();

  private:
    Entries entries_;
};

// Equals that also accepts null on both sides.
bool HvEqualsOrBothNull(const HvObject* a, const HvObject* b);

}  // namespace HvSystem
