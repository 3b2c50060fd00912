// A text kept inside the object when it is short enough, else on the heap. The nodes' ids are
// braced GUIDs (38 bytes): as std::string each cost a heap block of its own, which was the
// largest single cost of building a large tree and 48 bytes a node. Reads like a string (a
// view, c_str, comparisons with any text); every text up to kInline bytes stays inline.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace torvin {

class InlineText {
  public:
    static constexpr std::size_t kInline = 38;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"

    InlineText() noexcept {
        raw_[0] = 0;
        raw_[kTag] = 0;
    }
    InlineText(std::string_view text) : InlineText() { assign(text); }  // NOLINT: reads as text
    InlineText(const char* text) : InlineText(std::string_view(text)) {}
    InlineText(const std::string& text) : InlineText(std::string_view(text)) {}
    InlineText(const InlineText& o) : InlineText() { assign(o.view()); }
    InlineText(InlineText&& o) noexcept {
        std::memcpy(raw_, o.raw_, sizeof raw_);
        o.raw_[0] = 0;
        o.raw_[kTag] = 0;
    }
    ~InlineText() { Free(); }

    InlineText& operator=(const InlineText& o) {
        if (this != &o) assign(o.view());
        return *this;
    }
    InlineText& operator=(InlineText&& o) noexcept {
        if (this != &o) {
            Free();
            std::memcpy(raw_, o.raw_, sizeof raw_);
            o.raw_[0] = 0;
            o.raw_[kTag] = 0;
        }
        return *this;
    }
    InlineText& operator=(std::string_view text) { return assign(text); }
    InlineText& operator=(const char* text) { return assign(std::string_view(text)); }
    InlineText& operator=(const std::string& text) { return assign(std::string_view(text)); }

    // `text` may point into this object.
    InlineText& assign(std::string_view text) {
        if (text.size() <= kInline) {
            if (OnHeap()) {
                Heap h = ReadHeap();
                std::memmove(raw_, text.data(), text.size());  // before the block goes
                ::operator delete(h.data);
            } else {
                std::memmove(raw_, text.data(), text.size());
            }
            raw_[text.size()] = 0;
            raw_[kTag] = static_cast<char>(text.size());
            return *this;
        }
        char* data = static_cast<char*>(::operator new(text.size() + 1));
        std::memcpy(data, text.data(), text.size());
        data[text.size()] = 0;
        Free();
        const Heap h{data, text.size()};
        std::memcpy(raw_, &h, sizeof h);
        raw_[kTag] = static_cast<char>(kHeapTag);
        return *this;
    }
    void clear() noexcept {
        Free();
        raw_[0] = 0;
        raw_[kTag] = 0;
    }

    std::string_view view() const noexcept {
        if (OnHeap()) {
            const Heap h = ReadHeap();
            return {h.data, h.size};
        }
        return {raw_, static_cast<unsigned char>(raw_[kTag])};
    }
    const char* c_str() const noexcept { return OnHeap() ? ReadHeap().data : raw_; }
    const char* data() const noexcept { return c_str(); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return size() == 0; }
    std::string str() const { return std::string(view()); }

    operator std::string_view() const noexcept { return view(); }  // NOLINT: reads as text
    operator std::string() const { return str(); }                 // NOLINT: reads as text

    friend bool operator==(const InlineText& a, const InlineText& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const InlineText& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const InlineText& a, const std::string& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const InlineText& a, const char* b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const InlineText& a, const InlineText& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const InlineText& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }

    friend std::string operator+(const std::string& a, const InlineText& b) {
        std::string r = a;
        r += b.view();
        return r;
    }
    friend std::string operator+(std::string&& a, const InlineText& b) {
        a += b.view();
        return std::move(a);
    }
    friend std::string operator+(const char* a, const InlineText& b) {
        std::string r = a;
        r += b.view();
        return r;
    }

    friend std::ostream& operator<<(std::ostream& out, const InlineText& t) {
        return out << t.view();
    }

  private:
    static constexpr std::size_t kTag = kInline + 1;
    static constexpr unsigned char kHeapTag = 0xFF;
    struct Heap {
        char* data;
        std::size_t size;
    };
    static_assert(sizeof(Heap) <= kInline, "the heap pointer and size fit the inline bytes");

    bool OnHeap() const noexcept { return static_cast<unsigned char>(raw_[kTag]) == kHeapTag; }
    Heap ReadHeap() const noexcept {
        Heap h;
        std::memcpy(&h, raw_, sizeof h);
        return h;
    }
    void Free() noexcept {
        if (OnHeap()) ::operator delete(ReadHeap().data);
    }

    alignas(8) char raw_[kInline + 2];  // text and NUL, then the length or kHeapTag
};

}  // namespace torvin
