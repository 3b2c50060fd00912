// The process-wide registry of dotted type names: packages hold packages and types, types list
// the names of their base types and resolve them on first use.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace HvSystem {

class HvTypeNode {
  public:
    virtual ~HvTypeNode() = default;
    HvTypeNode(const HvTypeNode&) = delete;
    HvTypeNode& operator=(const HvTypeNode&) = delete;

    const HvTypeNode* Parent() const { return parent_; }
    const std::string& Name() const { return name_; }
    // Parent's full name + "." + name; directly under the root just the name.
    const std::string& FullName() const { return fullName_; }

  protected:
    HvTypeNode(const HvTypeNode* parent, std::string name);

  private:
    const HvTypeNode* parent_;
    std::string name_;
    std::string fullName_;
};

class HvType;

class HvPackage : public HvTypeNode {
  public:
    HvPackage(const HvTypeNode* parent, std::string name) : HvTypeNode(parent, std::move(name)) {}

    HvTypeNode* Child(std::string_view name) const;
    HvPackage* AddPackage(const std::string& name);
    HvType* AddType(const std::string& name);
    const std::map<std::string, std::unique_ptr<HvTypeNode>, std::less<>>& Children() const {
        return children_;
    }

  private:
    std::map<std::string, std::unique_ptr<HvTypeNode>, std::less<>> children_;
};

class HvType : public HvTypeNode {
  public:
    HvType(const HvTypeNode* parent, std::string name) : HvTypeNode(parent, std::move(name)) {}

    void AddBaseTypeName(std::string fullName) { baseNames_.push_back(std::move(fullName)); }
    const std::vector<std::string>& BaseTypeNames() const { return baseNames_; }

    // Looks up the base types (each resolved first) and collects every ancestor. Runs once;
    // throws HvTypeException for an unknown base or a cycle of bases.
    void Resolve() const;
    bool IsResolved() const;
    std::vector<const HvType*> BaseTypes() const;
    // True for the same type or any ancestor.
    bool IsSubclassOf(const HvType* other) const;

  private:
    void ResolveLocked(std::vector<const HvType*>& path) const;

    // Filled lazily by Resolve, under the registry's lock.
    mutable bool resolved_ = false;
    std::vector<std::string> baseNames_;
    mutable std::vector<HvType*> bases_;
    mutable std::map<std::string, HvType*, std::less<>> ancestors_;
};

// The root package "Root", created on first use.
HvPackage& HvRootPackage();
// "" or "." gives the root; otherwise the dotted name walked from the root. Throws
// HvTypeException "Unkown Halvane System HvType" for a missing part.
HvTypeNode* HvLookupTypeNode(std::string_view fullName);
// As above, but the node must be a type.
HvType* HvLookupType(std::string_view fullName);
// Creates the packages on the way and the type itself; throws HvTypeException
// "Cannot create type, already exists." when the last part exists.
HvType* HvCreateType(std::string_view fullName);

struct HvTypedClass_TypeDef {
    std::string typeName;
    std::vector<std::string> baseTypeNames;
};

// One static instance per class: creates the class's type at start-up.
class HvTypedClass_Registration {
  public:
    explicit HvTypedClass_Registration(const HvTypedClass_TypeDef& def);
    HvType* Type() const { return type_; }

  private:
    HvType* type_;
};

}  // namespace HvSystem
