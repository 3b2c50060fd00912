// Parsers of the four tree replies: groups ("grps4"), devices of a group ("hsts3"), objects of a
// device ("objs2") and metric instances of an object ("ists2_1"). Each turns the record lines
// of a reply into fresh nodes, checking every field; they never throw and never touch a store.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/wire_fields.h"  // IsNumericField, IsIdentifierField
#include "tree/monitor_node.h"

namespace torvin {

// One record line with the positions of its ";"s, found in the same pass as the line end.
struct RecordLine {
    static constexpr std::size_t kMaxCuts = 24;  // no record uses more fields than this

    std::string_view text;
    std::array<std::uint32_t, kMaxCuts> cut{};  // positions of the first ";"s in `text`
    std::size_t cuts = 0;

    // The number of fields when at most `maxFields` (up to kMaxCuts) are taken: a ";" that
    // ends the line opens no further field.
    std::size_t FieldCount(std::size_t maxFields = kMaxCuts) const {
        if (cuts >= maxFields) return maxFields;
        const std::size_t tailStart = cuts ? cut[cuts - 1] + 1 : 0;
        return cuts + (tailStart < text.size() ? 1 : 0);
    }
    // Field `i` (below FieldCount()): the text up to the next ";" or the line end.
    std::string_view Field(std::size_t i) const {
        const std::size_t start = i ? cut[i - 1] + 1 : 0;
        const std::size_t end = i < cuts ? cut[i] : text.size();
        return text.substr(start, end - start);
    }
};

// The bytes of `word` equal to `c`, as the top bit of each byte (exact, no carries between
// bytes).
inline std::uint64_t BytesEqual(std::uint64_t word, char c) {
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    const std::uint64_t v = word ^ (0x0101010101010101ULL * static_cast<unsigned char>(c));
    return ~(((v & kLow7) + kLow7) | v | kLow7);
}

// Calls `f(const RecordLine&)` for every line ended by "\r\n" that holds a ";" (record lines;
// the status line and "." hold none) until `f` returns false; false then. Text after the last
// "\r\n" is no line. One pass over the reply, eight bytes at a time.
template <typename F>
bool ForEachRecordLine(std::string_view reply, F&& f) {
    RecordLine line;
    const char* const data = reply.data();
    const std::size_t n = reply.size();
    std::size_t start = 0;
    bool semi = false;
    // The ";" or "\r" at `at`: a cut, the end of a line, or (a "\r" alone) plain text.
    auto event = [&](std::size_t at) {
        if (data[at] == ';') {
            semi = true;
            if (line.cuts < RecordLine::kMaxCuts)
                line.cut[line.cuts++] = static_cast<std::uint32_t>(at - start);
            return true;
        }
        if (at + 1 >= n || data[at + 1] != '\n') return true;
        line.text = reply.substr(start, at - start);
        start = at + 2;
        const bool go = !semi || f(static_cast<const RecordLine&>(line));
        semi = false;
        line.cuts = 0;
        return go;
    };
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            for (std::uint64_t m = BytesEqual(word, ';') | BytesEqual(word, '\r'); m; m &= m - 1)
                if (!event(i + (static_cast<std::size_t>(std::countr_zero(m)) >> 3))) return false;
        }
    }
    for (; i < n; ++i)
        if ((data[i] == ';' || data[i] == '\r') && !event(i)) return false;
    return true;
}

// Records of one reply, kept from one reply to the next so that parsing reuses their storage
// (strings keep their capacity) instead of building fresh nodes for every line. Records are
// never stored themselves: the store copies them (CNodeStore::MergeRecord).
template <typename T>
class CRecordBuffer {
  public:
    std::size_t Size() const { return count_; }
    bool Empty() const { return count_ == 0; }
    T& operator[](std::size_t i) { return *items_[i]; }
    const T& operator[](std::size_t i) const { return *items_[i]; }
    void Clear() { count_ = 0; }
    void Reserve(std::size_t n) { items_.reserve(n); }
    // The next record, with every field at its default.
    T& Add() {
        if (count_ == items_.size()) {
            items_.push_back(std::make_unique<T>());
        } else {
            ResetRecord(*items_[count_]);
        }
        return *items_[count_++];
    }
    void DropLast() { --count_; }

  private:
    std::vector<std::unique_ptr<T>> items_;
    std::size_t count_ = 0;
};

// Records a parse puts somewhere of the caller's choosing (nodes that will be stored as they
// are, say): Add hands out the next record at its defaults, DropLast takes back the last one
// handed out (its line failed), Size counts those handed out and not taken back.
template <typename T>
class IRecordSink {
  public:
    // Before the first Add: how many records the reply says it holds (a hint, bounded by
    // the reply's size).
    virtual void Start(std::size_t expected) = 0;
    virtual T& Add() = 0;
    virtual void DropLast() = 0;
    virtual std::size_t Size() const = 0;

  protected:
    ~IRecordSink() = default;
};

// Every field back to the default of a new node, keeping the strings' storage.
void ResetRecord(CGroupNode& n);
void ResetRecord(CDeviceNode& n);
void ResetRecord(CObjectNode& n);
void ResetRecord(CInstanceNode& n);

// Each returns the number of records, or -1 when a field fails its check: the failure is
// traced with the offending field and `out` then holds only the records before that line.
// `out` is cleared first. Lines are the text before each "\r\n"; lines without ";" (status
// line, ".") are skipped.
int ParseGroupRecords(std::string_view reply, std::vector<std::unique_ptr<CGroupNode>>& out);
// Devices get `order` = their position among the records.
int ParseDeviceRecords(std::string_view reply, std::vector<std::unique_ptr<CDeviceNode>>& out);
// Objects without an order field get their position among the records.
int ParseObjectRecords(std::string_view reply, std::vector<std::unique_ptr<CObjectNode>>& out);
int ParseInstanceRecords(std::string_view reply, std::vector<std::unique_ptr<CInstanceNode>>& out);

// The same parsers into reused records; the results are identical.
int ParseGroupRecords(std::string_view reply, CRecordBuffer<CGroupNode>& out);
int ParseDeviceRecords(std::string_view reply, CRecordBuffer<CDeviceNode>& out);
int ParseObjectRecords(std::string_view reply, CRecordBuffer<CObjectNode>& out);
int ParseInstanceRecords(std::string_view reply, CRecordBuffer<CInstanceNode>& out);

// The same parsers into records of a sink; the results are identical.
int ParseDeviceRecords(std::string_view reply, IRecordSink<CDeviceNode>& out);
int ParseObjectRecords(std::string_view reply, IRecordSink<CObjectNode>& out);
int ParseInstanceRecords(std::string_view reply, IRecordSink<CInstanceNode>& out);

// One record line of a reply, parsed and checked as the reply's parser does (the same traces);
// `position` is the line's index among the reply's record lines, `out` starts at its defaults.
bool ParseRecordLine(const RecordLine& line, std::size_t position, CDeviceNode& out);
bool ParseRecordLine(const RecordLine& line, std::size_t position, CObjectNode& out);
bool ParseRecordLine(const RecordLine& line, std::size_t position, CInstanceNode& out);

}  // namespace torvin
