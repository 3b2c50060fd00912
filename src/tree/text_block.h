// A fixed number of texts kept in one allocation: the items of a large tree hold several short
// texts each, and separate strings would cost several times more. The object itself is one
// pointer; the allocation starts with a small header (which texts are present, and their
// lengths in one, two or four bytes each, as the longest needs) followed by the texts. Most
// items have only a few short texts, so the header is a few bytes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace torvin {

template <int N>
class TextBlock {
    static_assert(N > 0 && N <= 14, "the header holds 14 presence bits");

  public:
    TextBlock() = default;
    TextBlock(const TextBlock& o) { *this = o; }
    TextBlock& operator=(const TextBlock& o) {
        if (this == &o) return *this;
        data_.reset();
        if (o.data_) {
            const std::size_t size = o.Bytes();
            data_ = std::make_unique_for_overwrite<unsigned char[]>(size);
            std::memcpy(data_.get(), o.data_.get(), size);
        }
        return *this;
    }
    TextBlock(TextBlock&&) noexcept = default;
    TextBlock& operator=(TextBlock&&) noexcept = default;

    std::string_view Get(int i) const {
        if (!data_ || i < 0 || i >= N) return {};
        const Header h = ReadHeader();
        const unsigned bit = 1u << i;
        if (!(h.present & bit)) return {};
        const unsigned before = static_cast<unsigned>(std::popcount(h.present & (bit - 1)));
        const unsigned char* lengths = data_.get() + kHeaderBytes;
        std::size_t offset = 0;
        for (unsigned k = 0; k < before; ++k) offset += Length(lengths, k, h.width);
        const char* texts = reinterpret_cast<const char*>(lengths + h.count * h.width);
        return {texts + offset, Length(lengths, before, h.width)};
    }

    // Replaces every text; `texts` may point into this block.
    void Assign(const std::string_view (&texts)[N]) {
        unsigned present = 0;
        unsigned count = 0;
        std::size_t longest = 0;
        std::size_t total = 0;
        for (int i = 0; i < N; ++i) {
            if (texts[i].empty()) continue;
            present |= 1u << i;
            ++count;
            longest = std::max(longest, texts[i].size());
            total += texts[i].size();
        }
        if (count == 0) {
            data_.reset();
            return;
        }
        if (longest > 0xffffffffU) throw std::length_error("text too long for a text block");
        const unsigned code = longest <= 0xff ? 0 : longest <= 0xffff ? 1 : 2;
        const unsigned width = 1u << code;
        auto block =
            std::make_unique_for_overwrite<unsigned char[]>(kHeaderBytes + count * width + total);
        const auto header = static_cast<std::uint16_t>(present | (code << 14));
        std::memcpy(block.get(), &header, kHeaderBytes);
        unsigned char* lengths = block.get() + kHeaderBytes;
        unsigned char* at = lengths + count * width;
        unsigned k = 0;
        for (int i = 0; i < N; ++i) {
            const std::string_view t = texts[i];
            if (t.empty()) continue;
            PutLength(lengths, k, width, static_cast<std::uint32_t>(t.size()));
            std::memcpy(at, t.data(), t.size());
            at += t.size();
            ++k;
        }
        data_ = std::move(block);
    }

  private:
    static constexpr std::size_t kHeaderBytes = 2;
    struct Header {
        unsigned present;
        unsigned count;
        unsigned width;
    };
    Header ReadHeader() const {
        std::uint16_t raw;
        std::memcpy(&raw, data_.get(), kHeaderBytes);
        Header h;
        h.present = raw & 0x3fffU;
        h.count = static_cast<unsigned>(std::popcount(h.present));
        h.width = 1u << (raw >> 14);
        return h;
    }
    static std::size_t Length(const unsigned char* lengths, unsigned k, unsigned width) {
        if (width == 1) return lengths[k];
        if (width == 2) {
            std::uint16_t v;
            std::memcpy(&v, lengths + k * 2, 2);
            return v;
        }
        std::uint32_t v;
        std::memcpy(&v, lengths + k * 4, 4);
        return v;
    }
    static void PutLength(unsigned char* lengths, unsigned k, unsigned width, std::uint32_t v) {
        if (width == 1) {
            lengths[k] = static_cast<unsigned char>(v);
        } else if (width == 2) {
            const auto v16 = static_cast<std::uint16_t>(v);
            std::memcpy(lengths + k * 2, &v16, 2);
        } else {
            std::memcpy(lengths + k * 4, &v, 4);
        }
    }
    // The size of the allocation (data_ set).
    std::size_t Bytes() const {
        const Header h = ReadHeader();
        const unsigned char* lengths = data_.get() + kHeaderBytes;
        std::size_t total = kHeaderBytes + h.count * h.width;
        for (unsigned k = 0; k < h.count; ++k) total += Length(lengths, k, h.width);
        return total;
    }

    std::unique_ptr<unsigned char[]> data_;
};

}  // namespace torvin
