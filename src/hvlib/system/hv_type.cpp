/*
 * Keeps the registry of type names as a tree of packages under one root, with each node knowing
 * its dotted full name. HvCreateType builds the missing packages along a name and adds a type at
 * its end. The lookups walk the same path and throw for unknown names. A type holds its base type
 * names until the first Resolve, which looks them up, resolves them recursively, and caches the
 * direct bases and the set of all ancestors that IsSubclassOf consults. One recursive mutex guards
 * creation, lookup and resolution.
 */
#include "hvlib/system/hv_type.h"

#include <algorithm>
#include <mutex>

#include "hvlib/system/hv_exception.h"

namespace HvSystem {

namespace {

constexpr const char* kUnknownType = "Unkown Halvane System HvType";

// Creation and lazy resolution may happen on any thread.
std::recursive_mutex& RegistryMutex() {
    // It must be recursive because ResolveLocked calls HvLookupType, which locks again while the
    // lock is held, and IsSubclassOf locks after Resolve has taken it.
    static std::recursive_mutex m;
    return m;
}

// "a.b" gives {"a","b"}, "a..b" gives {"a","","b"} and "" gives {""}. HvCreateType rejects the
// empty parts.
std::vector<std::string_view> SplitDots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? s.npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace

HvTypeNode::HvTypeNode(const HvTypeNode* parent, std::string name)
    : parent_(parent), name_(std::move(name)) {
    // Children of the root get no "Root." prefix, so "Int32" under the package "System" is named
    // "System.Int32".
    if (parent_ == nullptr || parent_->FullName() == "Root")
        fullName_ = name_;
    else
        fullName_ = parent_->FullName() + "." + name_;
}

HvTypeNode* HvPackage::Child(std::string_view name) const {
    auto it = children_.find(name);
    return it == children_.end() ? nullptr : it->second.get();
}

HvPackage* HvPackage::AddPackage(const std::string& name) {
    auto node = std::make_unique<HvPackage>(this, name);
    HvPackage* p = node.get();
    children_.emplace(name, std::move(node));
    return p;
}

HvType* HvPackage::AddType(const std::string& name) {
    auto node = std::make_unique<HvType>(this, name);
    HvType* t = node.get();
    children_.emplace(name, std::move(node));
    return t;
}

void HvType::Resolve() const {
    std::lock_guard lock(RegistryMutex());
    std::vector<const HvType*> path;
    ResolveLocked(path);
}

bool HvType::IsResolved() const {
    std::lock_guard lock(RegistryMutex());
    return resolved_;
}

void HvType::ResolveLocked(std::vector<const HvType*>& path) const {
    if (resolved_) return;
    // The path holds the types being resolved down this chain. If A has base B and B has base A,
    // resolving A finds A again and throws.
    if (std::find(path.begin(), path.end(), this) != path.end())
        throw HvTypeException("Circular base types of " + FullName());
    path.push_back(this);
    std::vector<HvType*> bases;
    std::map<std::string, HvType*, std::less<>> ancestors;
    for (const std::string& name : baseNames_) {
        HvType* base = HvLookupType(name);
        // An unknown base name throws here, and the type stays unresolved, so a later call tries
        // again.
        base->ResolveLocked(path);
        bases.push_back(base);
        ancestors[base->FullName()] = base;
        // The ancestors are the direct bases plus each base's own ancestors, keyed by full name.
        // For example, System.Int32 gets {"System.Object"}.
        for (const auto& [n, t] : base->ancestors_) ancestors[n] = t;
    }
    path.pop_back();
    bases_ = std::move(bases);
    ancestors_ = std::move(ancestors);
    // This is set only after everything above has succeeded.
    resolved_ = true;
}

std::vector<const HvType*> HvType::BaseTypes() const {
    Resolve();
    return {bases_.begin(), bases_.end()};
}

bool HvType::IsSubclassOf(const HvType* other) const {
    if (other == nullptr) return false;
    // A type counts as a subclass of itself, even before it is resolved.
    if (other == this) return true;
    Resolve();
    std::lock_guard lock(RegistryMutex());
    return ancestors_.count(other->FullName()) != 0;
}

HvPackage& HvRootPackage() {
    static HvPackage root(nullptr, "Root");
    return root;
}

HvTypeNode* HvLookupTypeNode(std::string_view fullName) {
    std::lock_guard lock(RegistryMutex());
    HvPackage& root = HvRootPackage();
    // An empty name or "." names the root package itself.
    if (fullName.empty() || fullName == ".") return &root;
    HvTypeNode* node = &root;
    for (std::string_view part : SplitDots(fullName)) {
        auto* pkg = dynamic_cast<HvPackage*>(node);
        // A type has no children, so a name that continues past a type is unknown.
        HvTypeNode* child = pkg != nullptr ? pkg->Child(part) : nullptr;
        if (child == nullptr) throw HvTypeException(kUnknownType);
        node = child;
    }
    return node;
}

HvType* HvLookupType(std::string_view fullName) {
    auto* t = dynamic_cast<HvType*>(HvLookupTypeNode(fullName));
    if (t == nullptr) throw HvTypeException(kUnknownType);
    return t;
}

HvType* HvCreateType(std::string_view fullName) {
    std::lock_guard lock(RegistryMutex());
    std::vector<std::string_view> parts = SplitDots(fullName);
    for (std::string_view part : parts)
        if (part.empty()) throw HvTypeException("Invalid type name.");
    HvPackage* pkg = &HvRootPackage();
    // This creates the missing packages along the way: creating "A.B.C" in an empty registry adds
    // the packages A and B, then the type C.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        HvTypeNode* child = pkg->Child(parts[i]);
        if (child == nullptr) {
            pkg = pkg->AddPackage(std::string(parts[i]));
            continue;
        }
        pkg = dynamic_cast<HvPackage*>(child);
        // A type cannot hold other types.
        if (pkg == nullptr) throw HvTypeException("Cannot create type, already exists.");
    }
    if (pkg->Child(parts.back()) != nullptr)
        throw HvTypeException("Cannot create type, already exists.");
    return pkg->AddType(std::string(parts.back()));
}

HvTypedClass_Registration::HvTypedClass_Registration(const HvTypedClass_TypeDef& def)
    : type_(HvCreateType(def.typeName)) {
    // Only the names are stored, so bases may be created after this type, as long as they exist
    // before the first Resolve.
    for (const std::string& base : def.baseTypeNames) type_->AddBaseTypeName(base);
}

}  // namespace HvSystem
