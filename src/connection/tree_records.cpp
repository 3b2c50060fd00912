/*
 * Turns the record lines of the server's group, device, object and instance replies into node
 * records. ParseLines walks the lines with ForEachRecordLine, asks an output adapter for one
 * record per line and hands it to the level's line parser; a line that fails is dropped and the
 * whole parse returns -1. Fields splits a line at its cuts, and ReadNumeric and Numeric check the
 * "numeric" fields, with every failure traced through the cold Fail. The public overloads differ
 * only in where records go: new heap nodes, a reused CRecordBuffer or an IRecordSink. ResetRecord
 * sets each node kind's fields back to their defaults.
 */
#include "connection/tree_records.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <type_traits>

#include "common/trace.h"

namespace torvin {

namespace {

// The fields of one record line, at most `maxFields` of them; reading past the last gives
// an empty field. `kFull`: the line is known to hold all RecordLine::kMaxCuts fields (the
// usual instance line), so that no field needs a check of its presence.
template <bool kFull = false>
class Fields {
  public:
    // With kFull the constructor never calls FieldCount: the count is fixed at kMaxCuts, and Has
    // is then true for every index. `maxFields` caps how many fields FieldCount counts.
    Fields(const RecordLine& line, std::size_t maxFields = RecordLine::kMaxCuts)
        : line_(line), count_(kFull ? RecordLine::kMaxCuts : line.FieldCount(maxFields)) {}
    bool Has(std::size_t i) const { return kFull || i < count_; }
    std::string_view operator[](std::size_t i) const {
        if constexpr (kFull) {
            // Every field but the last ends at its cut; the last at a further cut, if any.
            const std::size_t start = i ? line_.cut[i - 1] + 1 : 0;
            // Below the last field, the end is always cut[i]. The last field ends at cut[i] only
            // when the line has a further cut (cuts > i); otherwise it runs to the end of the
            // text.
            const std::size_t end =
                i + 1 < RecordLine::kMaxCuts || i < line_.cuts ? line_.cut[i] : line_.text.size();
            return std::string_view(line_.text.data() + start, end - start);
        } else {
            // An index at or past count_ gives an empty view, so a missing trailing field reads
            // the same as an empty one.
            return i < count_ ? line_.Field(i) : std::string_view();
        }
    }

  private:
    const RecordLine& line_;
    std::size_t count_;
};

// The check and the value of a "numeric" field in one pass: false when a character is not a
// decimal digit; the value saturates at INT_MAX.
[[gnu::always_inline]] inline bool ReadNumeric(std::string_view s, std::int32_t& value) {
    // Nine digits reach at most 999999999, below INT_MAX (2147483647), so the 32-bit sum cannot
    // overflow. An empty string skips the loop and passes as 0.
    if (s.size() <= 9) {  // cannot pass INT_MAX: no saturation needed
        std::uint32_t v = 0;
        for (char c : s) {
            // The subtraction is unsigned, so a character below '0' wraps to a huge value. One `d
            // > 9` test therefore rejects characters on both sides of the digits: '/' gives
            // 0xFFFFFFFF.
            const unsigned d = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
            if (d > 9) return false;
            v = v * 10 + d;
        }
        value = static_cast<std::int32_t>(v);
        return true;
    }
    long long v = 0;
    for (char c : s) {
        const unsigned d = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
        if (d > 9) return false;
        // Clamping at every step keeps v at or below INT_MAX, so v * 10 + 9 never overflows long
        // long. "99999999999" (eleven digits) ends at INT_MAX.
        v = std::min<long long>(v * 10 + d, INT_MAX);
    }
    value = static_cast<std::int32_t>(v);
    return true;
}

// Gives the int length that the "%.*s" precision in the traces takes.
int Len(std::string_view s) {
    return static_cast<int>(s.size());
}

// Applies the "numeric" check to field `i` when present; false (traced) when it fails.
// Traces a field that failed its check; false. Kept out of line: the checks run for every
// field of every record and almost never fail.
[[gnu::cold, gnu::noinline]] bool Fail(const char* trace, std::string_view field) {
    TraceF(trace, Len(field), field.data());
    return false;
}

template <typename F, typename Set>
[[gnu::always_inline]] inline bool Numeric(const F& f, std::size_t i, const char* trace,
                                           Set&& set) {
    // An absent field passes without touching the target, so the record keeps whatever value it
    // already held.
    if (!f.Has(i)) return true;
    const std::string_view field = f[i];
    std::int32_t v = 0;
    if (!ReadNumeric(field, v)) [[unlikely]]
        return Fail(trace, field);
    set(v);
    return true;
}

// The same into a field: a flag is set by a non-zero value.
template <typename F, typename T>
[[gnu::always_inline]] inline bool NumericInto(const F& f, std::size_t i, const char* trace,
                                               T& target) {
    return Numeric(f, i, trace, [&](std::int32_t v) {
        if constexpr (std::is_same_v<T, bool>)
            target = v != 0;
        else
            target = v;
    });
}

// The output of a parse: fresh nodes in a vector, or reused records.
template <typename T>
struct NodeVectorOut {
    std::vector<std::unique_ptr<T>>& v;
    std::size_t Size() const { return v.size(); }
    // Each Add allocates a new node, so the vector owns every record of this parse.
    T& Add() { return *v.emplace_back(std::make_unique<T>()); }
    void DropLast() { v.pop_back(); }
    void Start(std::size_t expected) {
        // Clearing first leaves the vector holding only this reply's nodes; the reserve is just
        // the ExpectedRecords hint.
        v.clear();
        v.reserve(expected);
    }
};

template <typename T>
struct BufferOut {
    CRecordBuffer<T>& b;
    std::size_t Size() const { return b.Size(); }
    T& Add() { return b.Add(); }
    void DropLast() { b.DropLast(); }
    void Start(std::size_t expected) {
        // The buffer is cleared the same way, so Size afterwards counts only this reply's records.
        b.Clear();
        b.Reserve(expected);
    }
};

template <typename T>
struct SinkOut {
    IRecordSink<T>& s;
    std::size_t Size() const { return s.Size(); }
    T& Add() { return s.Add(); }
    void DropLast() { s.DropLast(); }
    void Start(std::size_t expected) { s.Start(expected); }
};

// The record count of a "+OK N Records" status line, bounded by what the reply can hold; 0
// when the line says nothing usable. Only a capacity hint.
std::size_t ExpectedRecords(std::string_view reply) {
    // Example: a 30-byte reply starting "+OK 1000 Records" has its count clamped to 30 inside the
    // loop, then to 30 / 3 = 10 on return. A reply without the prefix gives 0.
    constexpr std::string_view kOk = "+OK ";
    if (reply.substr(0, kOk.size()) != kOk) return 0;
    std::size_t n = 0;
    for (std::size_t i = kOk.size(); i < reply.size() && reply[i] >= '0' && reply[i] <= '9'; ++i)
        n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(reply[i] - '0'), reply.size());
    return std::min(n, reply.size() / 3);  // a record line takes at least ";\r\n"
}

// Runs `parseLine(line, record, position)` over the record lines; a line that fails takes
// its record back and ends the parse with -1.
template <typename Out, typename F>
int ParseLines(std::string_view reply, Out out, F&& parseLine) {
    out.Start(ExpectedRecords(reply));
    const bool ok = ForEachRecordLine(reply, [&](const RecordLine& line) {
        // The position is the count before Add, so the first record gets 0. The device and object
        // parsers use it as their default order.
        const std::size_t position = out.Size();
        if (parseLine(line, out.Add(), position)) return true;
        // The failing line's record is taken back, so the output keeps only the records of the
        // lines before it; the caller still gets -1.
        out.DropLast();
        return false;
    });
    return ok ? static_cast<int>(out.Size()) : -1;
}

// Clears the fields that all node kinds share: strings empty, numbers 0, flags false.
void ResetBase(CMonitorNode& n) {
    n.name.clear();
    n.id.clear();
    n.description.clear();
    n.severity = 0;
    n.eventSeverity = 0;
    n.expanded = false;
    n.expired = false;
    n.outOfService = false;
    n.state = 0;
    n.rt = 0;
    n.canAck = false;
    n.canEditEvent = false;
    n.canEditThreshold = false;
    n.canDisableMetric = false;
    n.nodeClass = 0;
    n.nodeState = 0;
}

}  // namespace

void ResetRecord(CGroupNode& n) {
    ResetBase(n);
    // A record reset here and parsed from a group line without field 7 keeps -1, which tells it
    // apart from a reported count of 0.
    n.deviceCount = -1;
    n.groupType.clear();
    n.groupText2.clear();
}

void ResetRecord(CDeviceNode& n) {
    ResetBase(n);
    n.ip.clear();
    n.os.clear();
    n.applications.clear();
    n.deviceType.clear();
    n.deviceValue = 0;
    // Devices get kDefaultOrder here, but ParseDeviceLine always overwrites it with the line's
    // position.
    n.order = kDefaultOrder;
}

void ResetRecord(CObjectNode& n) {
    ResetBase(n);
    n.order = kDefaultOrder;
}

void ResetRecord(CInstanceNode& n) {
    ResetBase(n);
    n.instanceId = 0;
    n.currentValue.clear();
    n.dataType = MetricDataType::Numeric;
    n.isDynamic = false;
    n.order = kDefaultOrder;
    n.iTimer = 0;
    n.labelSource.clear();
    n.eventsEnabled = false;
    n.commandsEnabled = false;
    n.hasTrackingData = false;
    n.realSiteType = 0;
    n.metricLabels.clear();
    n.properties.clear();
}

namespace {

// Group layout: 0 id, 1 name, 2 description, 4..7 numeric, 8 type, 9 second text; field 3 is not
// read. Every failure traces the field, the line and the whole reply.
bool ParseGroupLine(std::string_view reply, const RecordLine& record, CGroupNode& g) {
    const std::string_view line = record.text;
    const Fields<> f(record);
    auto failWithLine = [&](const char* what, std::string_view field) {
        TraceF("ERROR: CTorvinConnectionThread::UpdateGroups - illegal %s %.*s %.*s %.*s", what,
               Len(field), field.data(), Len(line), line.data(), Len(reply), reply.data());
        return false;
    };
    // The id must pass IsIdentifierField and the name must not be empty; either failure rejects
    // the line.
    if (!IsIdentifierField(f[0])) return failWithLine("groupID", f[0]);
    g.id = f[0];
    if (f[1].empty()) {
        TraceF("ERROR: CTorvinConnectionThread::UpdateGroups - illegal group name [empty]\n %.*s",
               Len(line), line.data());
        return false;
    }
    g.name = f[1];
    g.description = f[2];
    struct NumericField {
        std::size_t index;
        const char* what;
        std::int32_t* target;
    };
    // Each numeric field must be all digits when present, or the whole line fails. An absent one
    // is skipped and its target left as it is.
    const NumericField numeric[] = {{4, "state", &g.state},
                                    {5, "severity", &g.severity},
                                    {6, "event priority", &g.eventSeverity},
                                    {7, "group count", &g.deviceCount}};
    for (const auto& n : numeric) {
        if (!f.Has(n.index)) continue;
        // ReadNumeric writes its target only on success, so a failed field leaves the record's
        // value unchanged.
        if (!ReadNumeric(f[n.index], *n.target)) return failWithLine(n.what, f[n.index]);
    }
    g.groupType = f[8];
    g.groupText2 = f[9];
    return true;
}

bool ParseDeviceLine(const RecordLine& record, CDeviceNode& n, std::size_t position) {
    const std::string_view line = record.text;
    const Fields<> f(record);
    if (!IsIdentifierField(f[0])) {
        TraceF("ERROR: CTorvinConnectionThread::UpdateDevices - illegal deviceID %.*s", Len(f[0]),
               f[0].data());
        return false;
    }
    n.id = f[0];
    if (f[1].empty()) {
        TraceF("ERROR: CTorvinConnectionThread::UpdateDevices - illegal device name [null] %.*s",
               Len(line), line.data());
        return false;
    }
    n.name = f[1];
    n.os = f[2];
    n.ip = f[3];
    n.description = f[4];
    // rt, state, severity, deviceValue and eventSeverity go through AtoiSaturating without the
    // digit check. Fields 8..10 and 15..18 must pass the check.
    if (f.Has(5)) n.rt = AtoiSaturating(f[5]);
    if (f.Has(6)) n.state = AtoiSaturating(f[6]);
    if (f.Has(7)) n.severity = AtoiSaturating(f[7]);
    // The || chain stops at the first failing check, so the fields after it are never read and the
    // line is rejected.
    if (!Numeric(f, 8, "ERROR: CTorvinConnectionThread::UpdateDevices - illegal oos %.*s",
                 [&](int v) { n.outOfService = v != 0; }) ||
        !Numeric(f, 9, "ERROR: CTorvinConnectionThread::UpdateDevices - illegal nodeclass %.*s",
                 [&](int v) { n.nodeClass = v; }) ||
        !Numeric(f, 10, "ERROR: CTorvinConnectionThread::UpdateDevices - illegal nodestate %.*s",
                 [&](int v) { n.nodeState = v; }))
        return false;
    n.applications = f[11];
    if (f.Has(12)) n.deviceValue = AtoiSaturating(f[12]);
    n.deviceType = f[13];
    if (f.Has(14)) n.eventSeverity = AtoiSaturating(f[14]);
    if (!Numeric(f, 15, "ERROR: CTorvinConnectionThread::UpdateDevices - illegal canAck %.*s",
                 [&](int v) { n.canAck = v != 0; }) ||
        !Numeric(f, 16, "ERROR: CTorvinConnectionThread::UpdateDevices - illegal canEditEvent %.*s",
                 [&](int v) { n.canEditEvent = v != 0; }) ||
        !Numeric(f, 17,
                 "ERROR: CTorvinConnectionThread::UpdateDevices - illegal canEditThreshold %.*s",
                 [&](int v) { n.canEditThreshold = v != 0; }) ||
        !Numeric(f, 18,
                 "ERROR: CTorvinConnectionThread::UpdateDevices - illegal canDisableMetric %.*s",
                 [&](int v) { n.canDisableMetric = v != 0; }))
        return false;
    // Devices have no order field: their order is always their position in the reply.
    n.order = static_cast<std::int32_t>(position);
    return true;
}

bool ParseObjectLine(const RecordLine& record, CObjectNode& n, std::size_t position) {
    // Fields 0..7 each end with ";"; everything after the eighth ";" is the description,
    // which may hold ";" itself.
    const Fields<> f(record, 8);
    // Example: "disk;1;2;0;0;0;0;3;C: free; low" has eight ";" before "C: free; low", which stays
    // whole as the description. A line with fewer than eight cuts gets an empty description.
    const std::string_view description =
        record.cuts >= 8 ? record.text.substr(record.cut[7] + 1) : std::string_view();
    // Object lines have no id field here, and the name gets no identifier or non-empty check,
    // unlike groups and devices.
    n.name = f[0];
    if (f.Has(1)) n.severity = AtoiSaturating(f[1]);
    if (f.Has(2)) n.eventSeverity = AtoiSaturating(f[2]);
    if (f.Has(3)) n.state = AtoiSaturating(f[3]);
    if (!Numeric(f, 4, "ERROR: CTorvinConnectionThread::UpdateObjects - illegal oos %.*s",
                 [&](int v) { n.outOfService = v != 0; }) ||
        !Numeric(f, 5, "ERROR: CTorvinConnectionThread::UpdateObjects - illegal nodeclass %.*s",
                 [&](int v) { n.nodeClass = v; }) ||
        !Numeric(f, 6, "ERROR: CTorvinConnectionThread::UpdateObjects - illegal nodestate %.*s",
                 [&](int v) { n.nodeState = v; }))
        return false;
    // The empty test is needed because ReadNumeric passes an empty field as 0. Without it, an
    // empty or missing order would become 0 instead of the line's position.
    if (!f[7].empty()) {
        if (!Numeric(f, 7,
                     "ERROR: CTorvinConnectionThread::UpdateObjects - illegal object order %.*s",
                     [&](int v) { n.order = v; }))
            return false;
    } else {
        n.order = static_cast<std::int32_t>(position);
    }
    n.description = description;
    return true;
}

template <bool kFull>
[[gnu::always_inline]] inline bool ParseInstanceFields(const RecordLine& record, CInstanceNode& n) {
    // With kFull, Has is always true, so none of the Numeric calls below check for presence.
    const Fields<kFull> f(record);
    if (!Numeric(f, 0, "ERROR: CTorvinConnectionThread::UpdateInstances - illegal nInstance %.*s",
                 [&](int v) { n.instanceId = v; }))
        return false;
    // Field 0 is the numeric instance number; field 1 is the id that must pass IsIdentifierField.
    if (!IsIdentifierField(f[1])) {
        TraceF("ERROR: CTorvinConnectionThread::UpdateInstances - illegal instanceid %.*s",
               Len(f[1]), f[1].data());
        return false;
    }
    n.id = f[1];
    n.description = f[2];
    n.currentValue = f[3];
    // Fields 5, 7, 8, 9 and 21 are not read.
    if (f.Has(4)) n.dataType = MetricDataTypeFromWord(f[4]);
    if (!Numeric(f, 6, "ERROR: CTorvinConnectionThread::UpdateInstances - illegal isDynamic %.*s",
                 [&](int v) { n.isDynamic = v != 0; }))
        return false;
    if (f.Has(10)) n.state = AtoiSaturating(f[10]);
    constexpr const char* kOrderTrace =
        "ERROR: CTorvinConnectionThread::UpdateInstances - illegal instance order %.*s";
    constexpr const char* kTrackingTrace =
        "ERROR: CTorvinConnectionThread::UpdateInstances - illegal has tracking data value %.*s";
    // The && chain stops at the first failing check. Fields 19 and 20 share one trace text, and an
    // empty field passes as 0 everywhere except 15.
    const bool ok =
        NumericInto(f, 11,
                    "ERROR: CTorvinConnectionThread::UpdateInstances - illegal severity %.*s",
                    n.severity) &&
        NumericInto(f, 12, "ERROR: CTorvinConnectionThread::UpdateInstances - illegal oos %.*s",
                    n.outOfService) &&
        NumericInto(f, 13,
                    "ERROR: CTorvinConnectionThread::UpdateInstances - illegal eventsEnabled %.*s",
                    n.eventsEnabled) &&
        NumericInto(
            f, 14, "ERROR: CTorvinConnectionThread::UpdateInstances - illegal commandsEnabled %.*s",
            n.commandsEnabled) &&
        // An empty order keeps the default.
        (f[15].empty() || NumericInto(f, 15, kOrderTrace, n.order)) &&
        NumericInto(f, 16,
                    "ERROR: CTorvinConnectionThread::UpdateInstances - illegal nodeclass %.*s",
                    n.nodeClass) &&
        NumericInto(f, 17,
                    "ERROR: CTorvinConnectionThread::UpdateInstances - illegal nodestate %.*s",
                    n.nodeState) &&
        NumericInto(f, 18,
                    "ERROR: CTorvinConnectionThread::UpdateInstances - illegal 'EVENT SEVERITY' "
                    "data value %.*s",
                    n.eventSeverity) &&
        NumericInto(f, 19, kTrackingTrace, n.hasTrackingData) &&
        NumericInto(f, 20, kTrackingTrace, n.iTimer) &&
        NumericInto(f, 22,
                    "ERROR: CTorvinConnectionThread::UpdateInstances - illegal realSiteType %.*s",
                    n.realSiteType);
    if (!ok) return false;
    // labelSource (field 23) is set only once every numeric check has passed.
    n.labelSource = f[23];
    return true;
}

// Lines short of fields are rare: out of line, so that the full line's checks stay inline.
[[gnu::noinline]] bool ParseShortInstanceLine(const RecordLine& record, CInstanceNode& n) {
    return ParseInstanceFields<false>(record, n);
}

bool ParseInstanceLine(const RecordLine& record, CInstanceNode& n) {
    // A line with all kMaxCuts fields takes the inline full parse with no presence checks. Any
    // shorter line takes the out-of-line parse that checks each field.
    return record.FieldCount() == RecordLine::kMaxCuts ? ParseInstanceFields<true>(record, n)
                                                       : ParseShortInstanceLine(record, n);
}

template <typename Out>
int Groups(std::string_view reply, Out out) {
    // Group lines ignore the position. The lambda passes the reply along so that a failure can
    // trace it.
    return ParseLines(reply, out, [&](const RecordLine& line, CGroupNode& g, std::size_t) {
        return ParseGroupLine(reply, line, g);
    });
}

template <typename Out>
int Devices(std::string_view reply, Out out) {
    // Device and object parsers take the position that ParseLines supplies.
    return ParseLines(reply, out, ParseDeviceLine);
}

template <typename Out>
int Objects(std::string_view reply, Out out) {
    return ParseLines(reply, out, ParseObjectLine);
}

template <typename Out>
int Instances(std::string_view reply, Out out) {
    return ParseLines(reply, out, [](const RecordLine& line, CInstanceNode& n, std::size_t) {
        return ParseInstanceLine(line, n);
    });
}

}  // namespace

// The vector overloads fill `out` with newly allocated nodes, replacing what it held.
int ParseGroupRecords(std::string_view reply, std::vector<std::unique_ptr<CGroupNode>>& out) {
    return Groups(reply, NodeVectorOut<CGroupNode>{out});
}
int ParseDeviceRecords(std::string_view reply, std::vector<std::unique_ptr<CDeviceNode>>& out) {
    return Devices(reply, NodeVectorOut<CDeviceNode>{out});
}
int ParseObjectRecords(std::string_view reply, std::vector<std::unique_ptr<CObjectNode>>& out) {
    return Objects(reply, NodeVectorOut<CObjectNode>{out});
}
int ParseInstanceRecords(std::string_view reply, std::vector<std::unique_ptr<CInstanceNode>>& out) {
    return Instances(reply, NodeVectorOut<CInstanceNode>{out});
}

// The buffer overloads parse into the buffer's records after clearing it.
int ParseGroupRecords(std::string_view reply, CRecordBuffer<CGroupNode>& out) {
    return Groups(reply, BufferOut<CGroupNode>{out});
}
int ParseDeviceRecords(std::string_view reply, CRecordBuffer<CDeviceNode>& out) {
    return Devices(reply, BufferOut<CDeviceNode>{out});
}
int ParseObjectRecords(std::string_view reply, CRecordBuffer<CObjectNode>& out) {
    return Objects(reply, BufferOut<CObjectNode>{out});
}
int ParseInstanceRecords(std::string_view reply, CRecordBuffer<CInstanceNode>& out) {
    return Instances(reply, BufferOut<CInstanceNode>{out});
}

// Sink overloads exist only for devices, objects and instances, and pass Start, Add and DropLast
// straight to the sink.
int ParseDeviceRecords(std::string_view reply, IRecordSink<CDeviceNode>& out) {
    return Devices(reply, SinkOut<CDeviceNode>{out});
}
int ParseObjectRecords(std::string_view reply, IRecordSink<CObjectNode>& out) {
    return Objects(reply, SinkOut<CObjectNode>{out});
}
int ParseInstanceRecords(std::string_view reply, IRecordSink<CInstanceNode>& out) {
    return Instances(reply, SinkOut<CInstanceNode>{out});
}

// Parses a single line into `out`. `position` becomes the default order of devices and objects;
// instances ignore it.
bool ParseRecordLine(const RecordLine& line, std::size_t position, CDeviceNode& out) {
    return ParseDeviceLine(line, out, position);
}
bool ParseRecordLine(const RecordLine& line, std::size_t position, CObjectNode& out) {
    return ParseObjectLine(line, out, position);
}
bool ParseRecordLine(const RecordLine& line, std::size_t, CInstanceNode& out) {
    return ParseInstanceLine(line, out);
}

}  // namespace torvin
