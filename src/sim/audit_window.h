// The recent window of a server's audit: the last lines received, bounded by count and by bytes.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace torvin::sim {

// Lines are packed end to end into large blocks instead of one allocation each. A server records
// a line for every command, right before it builds the reply; thousands of small allocations
// that outlive the replies, strewn between them, would keep a page of every freed reply resident
// after a flood (the allocator can hand back only whole free pages).
class AuditWindow {
  public:
    // At most `maxLines` lines of at most `maxBytes` bytes in all (line ends not counted), packed
    // into blocks of `blockBytes` (a longer line gets a block of its own).
    AuditWindow(std::size_t maxLines, std::size_t maxBytes, std::size_t blockBytes = 64 * 1024);

    // Adds `line` as the newest, dropping the oldest lines past the bounds (a line longer than
    // `maxBytes` leaves the window empty). A '\n' in `line` is kept as '?'.
    void Add(std::string_view line);
    void Clear();
    // Oldest first.
    std::vector<std::string> Lines() const;
    std::size_t Size() const { return lines_; }
    std::size_t Bytes() const { return bytes_; }
    // Blocks held (their memory, not the lines', is what the window costs).
    std::size_t Blocks() const { return blocks_.size(); }

  private:
    void DropOldest();

    std::size_t maxLines_;
    std::size_t maxBytes_;
    std::size_t blockBytes_;
    std::deque<std::string> blocks_;  // each line followed by '\n'
    std::size_t front_ = 0;           // where the oldest line starts in blocks_.front()
    std::size_t lines_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace torvin::sim
