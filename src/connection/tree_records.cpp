#include "connection/tree_records.h"

#include <array>
#include <climits>
#include <string>

#include "common/trace.h"

namespace torvin {

bool IsNumericField(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool IsIdentifierField(std::string_view s) {
    if (s.size() != 38) return false;
    for (char c : s) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || c == '{' || c == '}' || c == '-';
        if (!ok) return false;
    }
    return true;
}

namespace {

constexpr std::size_t kMaxFields = 24;  // the widest record (instances) uses fields 0..23

// The fields of one record line, split at ";" without allocating. A ";" that ends the line
// opens no further field; fields beyond kMaxFields are ignored (no record uses them).
struct Fields {
    std::array<std::string_view, kMaxFields> f;
    std::size_t count = 0;

    bool Has(std::size_t i) const { return i < count; }
    std::string_view operator[](std::size_t i) const {
        return i < count ? f[i] : std::string_view("");
    }
};

void Split(std::string_view line, Fields& out, std::size_t maxFields = kMaxFields) {
    out.count = 0;
    std::size_t pos = 0;
    while (pos < line.size() && out.count < maxFields) {
        const std::size_t semi = line.find(';', pos);
        if (semi == std::string_view::npos) {
            out.f[out.count++] = line.substr(pos);
            return;
        }
        out.f[out.count++] = line.substr(pos, semi - pos);
        pos = semi + 1;
    }
}

// Calls `f(line)` for every record line (text before a "\r\n" holding a ";") until it
// returns false.
template <typename F>
bool ForEachRecordLine(std::string_view reply, F&& f) {
    std::size_t pos = 0;
    while (true) {
        const std::size_t end = reply.find("\r\n", pos);
        if (end == std::string_view::npos) return true;
        const std::string_view line = reply.substr(pos, end - pos);
        pos = end + 2;
        if (line.find(';') == std::string_view::npos) continue;
        if (!f(line)) return false;
    }
}

std::int32_t NumericValue(std::string_view s) {
    long long v = 0;
    for (char c : s) {
        v = v * 10 + (c - '0');
        if (v > INT_MAX) return INT_MAX;
    }
    return static_cast<std::int32_t>(v);
}

int Len(std::string_view s) {
    return static_cast<int>(s.size());
}

// Applies the "numeric" check to field `i` when present; false (traced) when it fails.
template <typename Set>
bool Numeric(const Fields& f, std::size_t i, const char* trace, Set&& set) {
    if (!f.Has(i)) return true;
    if (!IsNumericField(f[i])) {
        TraceF(trace, Len(f[i]), f[i].data());
        return false;
    }
    set(NumericValue(f[i]));
    return true;
}

}  // namespace

int ParseGroupRecords(std::string_view reply, std::vector<std::unique_ptr<CGroupNode>>& out) {
    out.clear();
    Fields f;
    const bool ok = ForEachRecordLine(reply, [&](std::string_view line) {
        Split(line, f);
        auto failWithLine = [&](const char* what, std::string_view field) {
            TraceF("ERROR: CTorvinConnectionThread::UpdateGroups - illegal %s %.*s %.*s %.*s", what,
                   Len(field), field.data(), Len(line), line.data(), Len(reply), reply.data());
            return false;
        };
        auto g = std::make_unique<CGroupNode>();
        if (!IsIdentifierField(f[0])) return failWithLine("groupID", f[0]);
        g->id = f[0];
        if (f[1].empty()) {
            TraceF(
                "ERROR: CTorvinConnectionThread::UpdateGroups - illegal group name [empty]\n %.*s",
                Len(line), line.data());
            return false;
        }
        g->name = f[1];
        g->description = f[2];
        struct NumericField {
            std::size_t index;
            const char* what;
            std::int32_t* target;
        };
        const NumericField numeric[] = {{4, "state", &g->state},
                                        {5, "severity", &g->severity},
                                        {6, "event priority", &g->eventSeverity},
                                        {7, "group count", &g->deviceCount}};
        for (const auto& n : numeric) {
            if (!f.Has(n.index)) continue;
            if (!IsNumericField(f[n.index])) return failWithLine(n.what, f[n.index]);
            *n.target = NumericValue(f[n.index]);
        }
        g->groupType = f[8];
        g->groupText2 = f[9];
        out.push_back(std::move(g));
        return true;
    });
    return ok ? static_cast<int>(out.size()) : -1;
}

int ParseDeviceRecords(std::string_view reply, std::vector<std::unique_ptr<CDeviceNode>>& out) {
    out.clear();
    Fields f;
    const bool ok = ForEachRecordLine(reply, [&](std::string_view line) {
        Split(line, f);
        auto d = std::make_unique<CDeviceNode>();
        if (!IsIdentifierField(f[0])) {
            TraceF("ERROR: CTorvinConnectionThread::UpdateDevices - illegal deviceID %.*s",
                   Len(f[0]), f[0].data());
            return false;
        }
        d->id = f[0];
        if (f[1].empty()) {
            TraceF(
                "ERROR: CTorvinConnectionThread::UpdateDevices - illegal device name [null] %.*s",
                Len(line), line.data());
            return false;
        }
        d->name = f[1];
        d->os = f[2];
        d->ip = f[3];
        d->description = f[4];
        if (f.Has(5)) d->rt = AtoiSaturating(f[5]);
        if (f.Has(6)) d->state = AtoiSaturating(f[6]);
        if (f.Has(7)) d->severity = AtoiSaturating(f[7]);
        CDeviceNode& n = *d;
        if (!Numeric(f, 8, "ERROR: CTorvinConnectionThread::UpdateDevices - illegal oos %.*s",
                     [&](int v) { n.outOfService = v != 0; }) ||
            !Numeric(f, 9, "ERROR: CTorvinConnectionThread::UpdateDevices - illegal nodeclass %.*s",
                     [&](int v) { n.nodeClass = v; }) ||
            !Numeric(f, 10,
                     "ERROR: CTorvinConnectionThread::UpdateDevices - illegal nodestate %.*s",
                     [&](int v) { n.nodeState = v; }))
            return false;
        d->applications = f[11];
        if (f.Has(12)) d->deviceValue = AtoiSaturating(f[12]);
        d->deviceType = f[13];
        if (f.Has(14)) d->eventSeverity = AtoiSaturating(f[14]);
        if (!Numeric(f, 15, "ERROR: CTorvinConnectionThread::UpdateDevices - illegal canAck %.*s",
                     [&](int v) { n.canAck = v != 0; }) ||
            !Numeric(f, 16,
                     "ERROR: CTorvinConnectionThread::UpdateDevices - illegal canEditEvent %.*s",
                     [&](int v) { n.canEditEvent = v != 0; }) ||
            !Numeric(
                f, 17,
                "ERROR: CTorvinConnectionThread::UpdateDevices - illegal canEditThreshold %.*s",
                [&](int v) { n.canEditThreshold = v != 0; }) ||
            !Numeric(
                f, 18,
                "ERROR: CTorvinConnectionThread::UpdateDevices - illegal canDisableMetric %.*s",
                [&](int v) { n.canDisableMetric = v != 0; }))
            return false;
        d->order = static_cast<std::int32_t>(out.size());
        out.push_back(std::move(d));
        return true;
    });
    return ok ? static_cast<int>(out.size()) : -1;
}

int ParseObjectRecords(std::string_view reply, std::vector<std::unique_ptr<CObjectNode>>& out) {
    out.clear();
    Fields f;
    const bool ok = ForEachRecordLine(reply, [&](std::string_view line) {
        // Fields 0..7 each end with ";"; everything after the eighth ";" is the description,
        // which may hold ";" itself.
        std::string_view description;
        std::size_t pos = 0;
        std::size_t semis = 0;
        while (semis < 8) {
            const std::size_t semi = line.find(';', pos);
            if (semi == std::string_view::npos) break;
            pos = semi + 1;
            ++semis;
        }
        if (semis == 8) {
            Split(line.substr(0, pos), f, 8);
            description = line.substr(pos);
        } else {
            Split(line, f, 8);
        }
        auto o = std::make_unique<CObjectNode>();
        CObjectNode& n = *o;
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
        if (!f[7].empty()) {
            if (!Numeric(
                    f, 7,
                    "ERROR: CTorvinConnectionThread::UpdateObjects - illegal object order %.*s",
                    [&](int v) { n.order = v; }))
                return false;
        } else {
            n.order = static_cast<std::int32_t>(out.size());
        }
        n.description = description;
        out.push_back(std::move(o));
        return true;
    });
    return ok ? static_cast<int>(out.size()) : -1;
}

int ParseInstanceRecords(std::string_view reply, std::vector<std::unique_ptr<CInstanceNode>>& out) {
    out.clear();
    Fields f;
    const bool ok = ForEachRecordLine(reply, [&](std::string_view line) {
        Split(line, f);
        auto rec = std::make_unique<CInstanceNode>();
        CInstanceNode& n = *rec;
        if (!Numeric(f, 0,
                     "ERROR: CTorvinConnectionThread::UpdateInstances - illegal nInstance %.*s",
                     [&](int v) { n.instanceId = v; }))
            return false;
        if (!IsIdentifierField(f[1])) {
            TraceF("ERROR: CTorvinConnectionThread::UpdateInstances - illegal instanceid %.*s",
                   Len(f[1]), f[1].data());
            return false;
        }
        n.id = f[1];
        n.description = f[2];
        n.currentValue = f[3];
        if (f.Has(4)) n.dataType = MetricDataTypeFromWord(f[4]);
        if (!Numeric(f, 6,
                     "ERROR: CTorvinConnectionThread::UpdateInstances - illegal isDynamic %.*s",
                     [&](int v) { n.isDynamic = v != 0; }))
            return false;
        if (f.Has(10)) n.state = AtoiSaturating(f[10]);
        struct Check {
            std::size_t index;
            const char* trace;
            void (*set)(CInstanceNode&, int);
            bool keepWhenEmpty = false;  // the order: an empty field keeps the default
        };
        static const Check checks[] = {
            {11, "ERROR: CTorvinConnectionThread::UpdateInstances - illegal severity %.*s",
             [](CInstanceNode& i, int v) { i.severity = v; }},
            {12, "ERROR: CTorvinConnectionThread::UpdateInstances - illegal oos %.*s",
             [](CInstanceNode& i, int v) { i.outOfService = v != 0; }},
            {13, "ERROR: CTorvinConnectionThread::UpdateInstances - illegal eventsEnabled %.*s",
             [](CInstanceNode& i, int v) { i.eventsEnabled = v != 0; }},
            {14, "ERROR: CTorvinConnectionThread::UpdateInstances - illegal commandsEnabled %.*s",
             [](CInstanceNode& i, int v) { i.commandsEnabled = v != 0; }},
            {15, "ERROR: CTorvinConnectionThread::UpdateInstances - illegal instance order %.*s",
             [](CInstanceNode& i, int v) { i.order = v; }, true},
            {16, "ERROR: CTorvinConnectionThread::UpdateInstances - illegal nodeclass %.*s",
             [](CInstanceNode& i, int v) { i.nodeClass = v; }},
            {17, "ERROR: CTorvinConnectionThread::UpdateInstances - illegal nodestate %.*s",
             [](CInstanceNode& i, int v) { i.nodeState = v; }},
            {18,
             "ERROR: CTorvinConnectionThread::UpdateInstances - illegal 'EVENT SEVERITY' data "
             "value %.*s",
             [](CInstanceNode& i, int v) { i.eventSeverity = v; }},
            {19,
             "ERROR: CTorvinConnectionThread::UpdateInstances - illegal has tracking data value "
             "%.*s",
             [](CInstanceNode& i, int v) { i.hasTrackingData = v != 0; }},
            {20,
             "ERROR: CTorvinConnectionThread::UpdateInstances - illegal has tracking data value "
             "%.*s",
             [](CInstanceNode& i, int v) { i.iTimer = v; }},
            {22, "ERROR: CTorvinConnectionThread::UpdateInstances - illegal realSiteType %.*s",
             [](CInstanceNode& i, int v) { i.realSiteType = v; }},
        };
        for (const Check& c : checks) {
            if (c.keepWhenEmpty && f[c.index].empty()) continue;
            if (!Numeric(f, c.index, c.trace, [&](int v) { c.set(n, v); })) return false;
        }
        n.labelSource = f[23];
        out.push_back(std::move(rec));
        return true;
    });
    return ok ? static_cast<int>(out.size()) : -1;
}

}  // namespace torvin
