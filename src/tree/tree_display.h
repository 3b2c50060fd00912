// What the tree shows for a node, without any widget: labels, icon indexes and tooltip texts.
// Shared by the desktop tree window and the terminal front end.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tree/monitor_node.h"

namespace torvin {

// Icon index layout of the image list: each kind has a block of severity icons starting at
// `base` (base + 12 is the state icon, base + 13 the out-of-service icon) and a block of 20
// event icons starting at `event`.
struct IconBlock {
    std::int32_t base;
    std::int32_t event;
};
inline constexpr IconBlock kGroupIcons{0, 13};
inline constexpr IconBlock kDeviceIcons{33, 47};
inline constexpr IconBlock kObjectIcons{67, 81};
inline constexpr IconBlock kInstanceIcons{101, 115};
inline constexpr std::int32_t kDeviceOutOfServiceIcon = 46;
inline constexpr std::int32_t kObjectOutOfServiceIcon = 80;
inline constexpr std::int32_t kInstanceOutOfServiceIcon = 114;
// Devices whose `ip` holds the provider keyword use 135 + severity.
inline constexpr std::int32_t kKeywordDeviceIcons = 135;
// The block of a kind (groups for kinds without one).
IconBlock IconBlockFor(NodeKind kind);

// Placeholder children of collapsed items, so the tree shows an expand button.
inline constexpr const char* kNoDeviceText = "No Device";
inline constexpr const char* kNoObjectText = "No Object";
inline constexpr const char* kNoInstanceText = "No Instance";
inline constexpr std::int32_t kNoDeviceIcon = 44;
inline constexpr std::int32_t kNoObjectIcon = 78;
inline constexpr std::int32_t kNoInstanceIcon = 112;

// Icons that the server's node classes select (nodeClass = 1000 x class index + sub-index, a
// sub-index of 999 counting as 0).
class ICustomIconRegistry {
  public:
    virtual ~ICustomIconRegistry() = default;
    // The image index for the node's class and state, if the registry has one.
    virtual std::optional<std::int32_t> Lookup(NodeKind kind, std::int32_t state,
                                               std::int32_t nodeClass,
                                               std::int32_t nodeState) const = 0;
};

// A table of icon sets: for each (class index, sub-index) the first image index and the number
// of states; nodeState 1 picks the first image.
class CCustomIconTable : public ICustomIconRegistry {
  public:
    void Add(std::int32_t classIndex, std::int32_t subIndex, std::int32_t firstImage,
             std::int32_t stateCount);
    std::optional<std::int32_t> Lookup(NodeKind kind, std::int32_t state, std::int32_t nodeClass,
                                       std::int32_t nodeState) const override;

  private:
    std::map<std::pair<std::int32_t, std::int32_t>, std::pair<std::int32_t, std::int32_t>> sets_;
};

struct IconOptions {
    const ICustomIconRegistry* registry = nullptr;
    // Provider-specific keyword in a device's `ip`; empty: none.
    std::string deviceKeyword;
};

// The image index of a node, with the kind's blocks passed in.
std::int32_t GetIconIndex(const CMonitorNode& node, std::int32_t base, std::int32_t event,
                          const IconOptions& options = {});
// The same with the blocks of the node's kind.
std::int32_t GetIconIndex(const CMonitorNode& node, const IconOptions& options = {});

// Labels. Groups: the name, with " [count]" unless deviceCount is -1.
std::string BuildGroupLabel(const CGroupNode& group);
std::string BuildDeviceLabel(const CDeviceNode& device);
// Objects: the description; on updates of an existing item the name when it is empty.
std::string BuildObjectLabel(const CObjectNode& object, bool newItem);
// Instances: "description [value]", "[out of service]", "[unavailable]" or "[ n/a]".
std::string BuildInstanceLabel(const CInstanceNode& instance);
// The label of any node by its kind (objects as on updates).
std::string BuildLabel(const CMonitorNode& node);

// The value text as shown for a metric's data type (FormatMetricValueText of value_format.h:
// labelled types pass unchanged, integer types are rounded, other numbers get two decimals).
std::string FormatMetricValue(const std::string& value, MetricDataType type);

// Tooltip text of a node (at most 1024 bytes, cut at a character boundary).
inline constexpr std::size_t kTooltipLimit = 1024;
std::string BuildTooltipText(const CMonitorNode& node);
// The same from the fields it shows (a front end that keeps them builds the text when asked
// instead of holding it): `value` as shown (GetValueText).
struct TooltipFields {
    NodeKind kind = NodeKind::None;
    std::string_view name;
    std::string_view description;
    std::string_view ip;  // devices
    std::string_view os;  // devices
    std::int32_t instanceId = 0;
    MetricDataType dataType = MetricDataType::Unknown;
    std::string_view value;
};
std::string BuildTooltipText(const TooltipFields& fields);

}  // namespace torvin
