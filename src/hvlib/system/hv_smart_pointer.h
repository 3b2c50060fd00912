// Reference-counted pointers sharing one control block. A strong pointer keeps the object alive;
// a weak one (a plain HvSmartPointer) only watches it: when the last strong pointer goes, the
// object is destroyed and every weak pointer to it reads null.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace HvSystem {

// Destroys a single object through its (virtual) destructor.
template <class T>
struct SpHvObjectAllocator {
    static void Destroy(T* p) { delete p; }
};

// Frees an array (character and byte buffers).
template <class T>
struct SpArrayAllocator {
    static void Destroy(T* p) { delete[] p; }
};

// Orders by address.
template <class T>
struct SpPointerComparator {
    static int Compare(const T* a, const T* b) {
        if (a == b) return 0;
        return std::less<const T*>()(a, b) ? -1 : 1;
    }
};

// Orders by the objects' CompareTo; null sorts before every object.
template <class T>
struct SpObjectComparator {
    static int Compare(const T* a, const T* b) {
        if (a == b) return 0;
        if (a == nullptr) return -1;
        if (b == nullptr) return 1;
        return a->CompareTo(b);
    }
};

namespace detail {
struct HvControlBlock {
    std::int32_t total = 0;
    std::int32_t strong = 0;
    bool expired = false;
    void* object = nullptr;
    void (*destroy)(void*) = nullptr;

    void DestroyObject() {
        if (object != nullptr) {
            void* p = object;
            object = nullptr;
            destroy(p);
        }
        expired = true;
    }
};
}  // namespace detail

template <class T, class Comparator = SpPointerComparator<T>,
          class Allocator = SpHvObjectAllocator<T>>
class HvSmartPointer {
  public:
    HvSmartPointer() = default;
    HvSmartPointer(std::nullptr_t) {}
    // Takes ownership of `p` with a new control block.
    explicit HvSmartPointer(T* p) { Adopt(p); }
    HvSmartPointer(const HvSmartPointer& o) : block_(o.block_), ptr_(o.ptr_) { Retain(); }
    template <class U, class C2, class A2>
    requires std::convertible_to<U*, T*> HvSmartPointer(const HvSmartPointer<U, C2, A2>& o)
        : block_(o.block_), ptr_(o.ptr_) {
        Retain();
    }
    ~HvSmartPointer() { Release(); }

    // Keeps this pointer's own kind (strong or weak).
    HvSmartPointer& operator=(const HvSmartPointer& o) {
        Assign(o.block_, o.ptr_);
        return *this;
    }
    template <class U, class C2, class A2>
    requires std::convertible_to<U*, T*> HvSmartPointer& operator=(
        const HvSmartPointer<U, C2, A2>& o) {
        Assign(o.block_, o.ptr_);
        return *this;
    }
    HvSmartPointer& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    // The object, or null when there is none or it has expired.
    T* Get() const { return block_ != nullptr && !block_->expired ? ptr_ : nullptr; }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    explicit operator bool() const { return Get() != nullptr; }

    bool IsStrong() const { return strong_; }
    bool Expired() const { return block_ == nullptr || block_->expired; }
    std::int32_t UseCount() const { return block_ != nullptr ? block_->total : 0; }
    std::int32_t StrongCount() const { return block_ != nullptr ? block_->strong : 0; }

    void Reset() {
        Release();
        block_ = nullptr;
        ptr_ = nullptr;
    }

    int Compare(const HvSmartPointer& o) const { return Comparator::Compare(Get(), o.Get()); }
    friend bool operator<(const HvSmartPointer& a, const HvSmartPointer& b) {
        return a.Compare(b) < 0;
    }
    friend bool operator==(const HvSmartPointer& a, const HvSmartPointer& b) {
        return a.Get() == b.Get();
    }

  protected:
    explicit HvSmartPointer(bool strong) : strong_(strong) {}
    // Takes over `o`'s share without touching the counts; both must be of the same kind.
    void MoveFrom(HvSmartPointer& o) noexcept {
        if (this == &o) return;
        detail::HvControlBlock* old = block_;
        block_ = o.block_;
        ptr_ = o.ptr_;
        o.block_ = nullptr;
        o.ptr_ = nullptr;
        ReleaseBlock(old, strong_);
    }
    HvSmartPointer(T* p, bool strong) : strong_(strong) { Adopt(p); }
    template <class U, class C2, class A2>
    HvSmartPointer(const HvSmartPointer<U, C2, A2>& o, T* alias, bool strong)
        : block_(o.block_), ptr_(alias), strong_(strong) {
        Retain();
    }

  private:
    template <class, class, class>
    friend class HvSmartPointer;

    void Adopt(T* p) {
        if (p == nullptr) return;
        block_ = new detail::HvControlBlock;
        block_->object = p;
        block_->destroy = [](void* q) { Allocator::Destroy(static_cast<T*>(q)); };
        ptr_ = p;
        Retain();
    }
    void Retain() {
        if (block_ == nullptr) return;
        ++block_->total;
        if (strong_) ++block_->strong;
    }
    void Release() {
        ReleaseBlock(block_, strong_);
        block_ = nullptr;
        ptr_ = nullptr;
    }
    static void ReleaseBlock(detail::HvControlBlock* b, bool strong) {
        if (b == nullptr) return;
        // Our own reference is dropped last: the object's destructor may release other
        // pointers sharing this block, and the block must outlive that.
        if (strong && --b->strong == 0) b->DestroyObject();
        if (--b->total == 0) {
            b->DestroyObject();
            delete b;
        }
    }
    // Retains the new target before letting the old one go, so an old object that owns the
    // new one cannot take it down with itself.
    void Assign(detail::HvControlBlock* b, T* p) {
        if (b == block_) {
            ptr_ = p;
            return;
        }
        detail::HvControlBlock* old = block_;
        block_ = b;
        ptr_ = p;
        Retain();
        ReleaseBlock(old, strong_);
    }

    detail::HvControlBlock* block_ = nullptr;
    T* ptr_ = nullptr;
    bool strong_ = false;
};

template <class T, class Comparator = SpPointerComparator<T>,
          class Allocator = SpHvObjectAllocator<T>>
class HvStrongPointer : public HvSmartPointer<T, Comparator, Allocator> {
    using Base = HvSmartPointer<T, Comparator, Allocator>;

  public:
    HvStrongPointer() : Base(true) {}
    HvStrongPointer(std::nullptr_t) : Base(true) {}
    explicit HvStrongPointer(T* p) : Base(p, true) {}
    HvStrongPointer(const HvStrongPointer& o) : Base(o, o.ptr(), true) {}
    HvStrongPointer(HvStrongPointer&& o) noexcept : Base(true) { Base::MoveFrom(o); }
    // Also from a weak pointer: the result is null when the object has already expired.
    template <class U, class C2, class A2>
    requires std::convertible_to<U*, T*> HvStrongPointer(const HvSmartPointer<U, C2, A2>& o)
        : Base(o, o.Get(), true) {}

    HvStrongPointer& operator=(const HvStrongPointer& o) {
        Base::operator=(o);
        return *this;
    }
    HvStrongPointer& operator=(HvStrongPointer&& o) noexcept {
        Base::MoveFrom(o);
        return *this;
    }
    template <class U, class C2, class A2>
    requires std::convertible_to<U*, T*> HvStrongPointer& operator=(
        const HvSmartPointer<U, C2, A2>& o) {
        Base::operator=(o);
        return *this;
    }
    HvStrongPointer& operator=(std::nullptr_t) {
        Base::Reset();
        return *this;
    }

    // Shares ownership with `o` but points at `alias` (used by the casts below).
    template <class U, class C2, class A2>
    HvStrongPointer(const HvSmartPointer<U, C2, A2>& o, T* alias) : Base(o, alias, true) {}

  private:
    T* ptr() const { return Base::Get(); }
};

template <class T, class... Args>
HvStrongPointer<T> MakeStrong(Args&&... args) {
    return HvStrongPointer<T>(new T(std::forward<Args>(args)...));
}

// A strong pointer to the same object as U, or null when it is not a U.
template <class U, class T, class C, class A>
HvStrongPointer<U> DynamicPointerCast(const HvSmartPointer<T, C, A>& p) {
    U* u = dynamic_cast<U*>(p.Get());
    if (u == nullptr) return HvStrongPointer<U>();
    return HvStrongPointer<U>(p, u);
}

}  // namespace HvSystem
