// A fixed number of texts kept in one allocation: the items of a large tree hold several short
// texts each, and separate strings would cost several times more.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace torvin {

template <int N>
class TextBlock {
  public:
    TextBlock() = default;
    TextBlock(const TextBlock& o) { *this = o; }
    TextBlock& operator=(const TextBlock& o) {
        if (this == &o) return *this;
        std::copy(std::begin(o.ends_), std::end(o.ends_), std::begin(ends_));
        const std::uint32_t total = ends_[N - 1];
        texts_.reset();
        if (o.texts_ && total != 0) {
            texts_ = std::make_unique_for_overwrite<char[]>(total);
            std::memcpy(texts_.get(), o.texts_.get(), total);
        }
        return *this;
    }
    TextBlock(TextBlock&&) noexcept = default;
    TextBlock& operator=(TextBlock&&) noexcept = default;

    std::string_view Get(int i) const {
        const std::uint32_t start = i ? ends_[i - 1] : 0;
        return texts_ ? std::string_view(texts_.get() + start, ends_[i] - start)
                      : std::string_view();
    }

    // Replaces every text; `texts` may point into this block.
    void Assign(const std::string_view (&texts)[N]) {
        std::size_t total = 0;
        for (const std::string_view t : texts) total += t.size();
        std::unique_ptr<char[]> block;
        if (total != 0) block = std::make_unique_for_overwrite<char[]>(total);
        std::uint32_t at = 0;
        for (int i = 0; i < N; ++i) {
            if (!texts[i].empty()) std::memcpy(block.get() + at, texts[i].data(), texts[i].size());
            at += static_cast<std::uint32_t>(texts[i].size());
            ends_[i] = at;
        }
        texts_ = std::move(block);
    }

  private:
    std::unique_ptr<char[]> texts_;
    std::uint32_t ends_[N] = {};
};

}  // namespace torvin
