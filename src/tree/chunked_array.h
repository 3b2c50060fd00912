// A growable array kept in fixed-size chunks: elements never move, and growing copies nothing
// (a large vector's reallocation holds the old and the new block at once, which for the items
// of a large tree is tens of megabytes for a moment).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace torvin {

template <typename T, int kChunkBits = 10>
class ChunkedArray {
  public:
    static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;

    ChunkedArray() = default;
    ChunkedArray(const ChunkedArray& o) { *this = o; }
    ChunkedArray& operator=(const ChunkedArray& o) {
        if (this == &o) return *this;
        chunks_.clear();
        chunks_.reserve(o.chunks_.size());
        for (std::size_t c = 0; c < o.chunks_.size(); ++c) {
            chunks_.push_back(std::make_unique<T[]>(kChunkSize));
            const std::size_t n = std::min(kChunkSize, o.size_ - c * kChunkSize);
            std::copy(o.chunks_[c].get(), o.chunks_[c].get() + n, chunks_.back().get());
        }
        size_ = o.size_;
        return *this;
    }
    ChunkedArray(ChunkedArray&&) noexcept = default;
    ChunkedArray& operator=(ChunkedArray&&) noexcept = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return chunks_[i >> kChunkBits][i & (kChunkSize - 1)]; }
    const T& operator[](std::size_t i) const {
        return chunks_[i >> kChunkBits][i & (kChunkSize - 1)];
    }

    // A new element at the end, value-initialised.
    T& emplace_back() {
        if ((size_ >> kChunkBits) == chunks_.size())
            chunks_.push_back(std::make_unique<T[]>(kChunkSize));
        T& t = (*this)[size_++];
        t = T{};
        return t;
    }
    // Keeps the first `n` elements (n <= size()) and frees the chunks no longer needed.
    void shrink(std::size_t n) {
        size_ = std::min(n, size_);
        chunks_.resize((size_ + kChunkSize - 1) >> kChunkBits);
        chunks_.shrink_to_fit();
    }
    void clear() { shrink(0); }

  private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
};

}  // namespace torvin
