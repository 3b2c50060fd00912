/*
 * Keeps the newest lines end to end in a deque of blocks, each line followed by '\n'. front_ marks
 * where the oldest kept line starts in the first block, so dropping a line moves no memory. lines_
 * and bytes_ count what lies from front_ to the end. Add drops old lines before it appends, and
 * Lines reads from front_ onwards.
 */
#include "sim/audit_window.h"

#include <algorithm>

namespace torvin::sim {

AuditWindow::AuditWindow(std::size_t maxLines, std::size_t maxBytes, std::size_t blockBytes)
    : maxLines_(maxLines), maxBytes_(maxBytes), blockBytes_(std::max<std::size_t>(blockBytes, 1)) {}

void AuditWindow::Add(std::string_view line) {
    // A line that alone is larger than maxBytes, or a line limit of zero, empties the window
    // instead of storing anything.
    if (line.size() > maxBytes_ || maxLines_ == 0) {
        Clear();
        return;
    }
    while (lines_ > 0 && (lines_ + 1 > maxLines_ || bytes_ + line.size() > maxBytes_)) DropOldest();
    const std::size_t need = line.size() + 1;
    // need counts the line's '\n'. A new block starts when the last one lacks room, so appending
    // never reallocates.
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < need) {
        // Reserved whole: a block never grows, so it is never copied and freed in pieces.
        std::string block;
        block.reserve(std::max(blockBytes_, need));
        blocks_.push_back(std::move(block));
    }
    std::string& block = blocks_.back();
    const std::size_t at = block.size();
    block.append(line);
    // Newlines inside the line are replaced so that '\n' marks only the end of a line.
    std::replace(block.begin() + static_cast<std::ptrdiff_t>(at), block.end(), '\n', '?');
    block.push_back('\n');
    ++lines_;
    bytes_ += line.size();
}

void AuditWindow::DropOldest() {
    const std::string& block = blocks_.front();
    const std::size_t end = block.find('\n', front_);
    // The byte count leaves out the '\n', and front_ moves past it.
    bytes_ -= end - front_;
    --lines_;
    front_ = end + 1;
    // A block whose lines have all been dropped is freed at once.
    if (front_ == block.size()) {
        blocks_.pop_front();
        front_ = 0;
    }
}

void AuditWindow::Clear() {
    // Swapping with an empty deque passes all its storage to the temporary, which frees it.
    std::deque<std::string>().swap(blocks_);
    front_ = 0;
    lines_ = 0;
    bytes_ = 0;
}

std::vector<std::string> AuditWindow::Lines() const {
    std::vector<std::string> out;
    out.reserve(lines_);
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        const std::string& block = blocks_[b];
        // Only the first block starts at front_; every later block is read from its start.
        for (std::size_t i = b == 0 ? front_ : 0; i < block.size();) {
            const std::size_t end = block.find('\n', i);
            out.emplace_back(block, i, end - i);
            i = end + 1;
        }
    }
    return out;
}

}  // namespace torvin::sim
