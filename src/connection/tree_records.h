// Parsers of the four tree replies: groups ("grps4"), devices of a group ("hsts3"), objects of a
// device ("objs2") and metric instances of an object ("ists2_1"). Each turns the record lines
// of a reply into fresh nodes, checking every field; they never throw and never touch a store.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "tree/monitor_node.h"

namespace torvin {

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

// Field checks of the tree records.
bool IsNumericField(std::string_view s);     // empty, or decimal digits only
bool IsIdentifierField(std::string_view s);  // 38 letters, digits, "{", "}" or "-"

}  // namespace torvin
