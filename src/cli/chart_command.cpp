/*
 * Prepares a chart for torvinctl: it checks the metric and options, finds the metric's instance in
 * a tree snapshot and fills a chart model from the connection thread's replies. The caller parses
 * with ParseChartCommandOptions, expands the tree as ChartExpandMode and ChartExpandPath say,
 * locates the node with FindChartMetric and takes its data with ChartInstanceOf. RequestChart then
 * registers the window and queues GETHISTORY. The connection thread hands replies to Post, which
 * queues them under a mutex and wakes the waiter; the main thread applies them with Drain until
 * Complete reports the events reply. ApplyChartTypeOption runs after that sequence.
 */
#include "cli/chart_command.h"

#include <cctype>
#include <cstdlib>

#include "chart/chart_export.h"
#include "chart/chart_window_logic.h"
#include "connection/connection_thread.h"

namespace torvin::cli {

namespace {

// Accepts at most twelve characters, and only when strtol consumed the whole string. strtol itself
// skips leading whitespace and takes a sign, so " -7" reads as -7, while "7d" is refused.
std::optional<long> ReadLong(const std::string& s) {
    if (s.empty() || s.size() > 12) return std::nullopt;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end) return std::nullopt;
    return v;
}

// Takes the braced form: 38 characters, with braces around 36 hex digits or dashes; where the
// dashes sit is not checked.
bool IsInstanceKey(const std::string& s) {
    if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        const char c = s[i];
        if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == '-')) return false;
    }
    return true;
}

}  // namespace

std::optional<ChartCommandOptions> ParseChartCommandOptions(const std::string& metric,
                                                            const std::vector<std::string>& options,
                                                            std::string& error) {
    ChartCommandOptions o;
    if (IsInstanceKey(metric)) {
        o.instanceKey = metric;
    } else {
        o.path = SplitNodePath(metric);
        if (o.path.size() != 4) {
            error =
                "chart needs METRIC as group/device/object/metric description or as an "
                "instance id {...}";
            return std::nullopt;
        }
    }
    bool periodGiven = false, offsetGiven = false;
    // Options come as name/value pairs. An odd last element and unknown names are ignored, and a
    // repeated option keeps its last value.
    for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
        const std::string& name = options[i];
        const std::string& v = options[i + 1];
        if (name == "--period") {
            static const std::pair<const char*, ChartPeriod> kPeriods[] = {
                {"1", kPeriodToday},
                {"3", kPeriodThreeDays},
                {"7", kPeriodSevenDays},
                {"30", kPeriodThirtyDays},
                {"365", kPeriodYear}};
            bool found = false;
            for (const auto& [text, code] : kPeriods)
                if (v == text) o.period = code, found = true;
            if (!found) {
                error = "--period needs 1, 3, 7, 30 or 365 (days), not \"" + v + "\"";
                return std::nullopt;
            }
            periodGiven = true;
        } else if (name == "--from" || name == "--to") {
            // The date must parse and be exactly ten characters long, so only the full YYYY-MM-DD
            // form passes.
            if (!ReadDateText(v, SystemLocalTime()) || v.size() != 10) {
                error = name + " needs a date YYYY-MM-DD, not \"" + v + "\"";
                return std::nullopt;
            }
            (name == "--from" ? o.rangeFrom : o.rangeTo) = v;
        } else if (name == "--offset") {
            std::optional<long> n = ReadLong(v);
            // Only zero and negative counts pass, so -7 means seven days before today.
            if (!n || *n > 0 || *n < -3650) {
                error = "--offset needs the days before today, 0 down to -3650, not \"" + v + "\"";
                return std::nullopt;
            }
            o.dayOffset = static_cast<std::int32_t>(*n);
            offsetGiven = true;
        } else if (name == "--type") {
            if (v == "bar")
                o.chartType = 1;
            else if (v == "line")
                o.chartType = 2;
            else if (v == "scatter")
                o.chartType = 3;
            else {
                error = "--type needs bar, line or scatter, not \"" + v + "\"";
                return std::nullopt;
            }
        } else if (name == "--size") {
            // Splits at the first x or X: "1200x800" gives width 1200 and height 800, while "1200"
            // or "1200x" fails because one side cannot be read.
            const std::size_t x = v.find_first_of("xX");
            std::optional<long> w =
                x == std::string::npos ? std::nullopt : ReadLong(v.substr(0, x));
            std::optional<long> h =
                x == std::string::npos ? std::nullopt : ReadLong(v.substr(x + 1));
            if (!w || !h || *w < kMinChartSize || *h < kMinChartSize || *w > kMaxChartSize ||
                *h > kMaxChartSize) {
                error = "--size needs WIDTHxHEIGHT, each from " + std::to_string(kMinChartSize) +
                        " to " + std::to_string(kMaxChartSize) + " pixels, not \"" + v + "\"";
                return std::nullopt;
            }
            o.width = static_cast<int>(*w);
            o.height = static_cast<int>(*h);
        } else if (name == "--out") {
            o.out = v;
        }
    }
    // These checks run after the loop, so the order of the options does not matter.
    if (o.out.empty()) {
        error = "chart needs --out FILE (.png, .bmp, .jpg, .gif or .csv)";
        return std::nullopt;
    }
    if (ChartFileFormatFor(o.out) == ChartFileFormat::Unknown) {
        error = "cannot tell the format of \"" + o.out + "\": use .png, .bmp, .jpg, .gif or .csv";
        return std::nullopt;
    }
    // A date range excludes --period and --offset even when their values equal the defaults,
    // because periodGiven and offsetGiven record only that the option appeared.
    if (!o.rangeFrom.empty() || !o.rangeTo.empty()) {
        if (o.rangeFrom.empty() || o.rangeTo.empty()) {
            error = "a date range needs both --from and --to";
            return std::nullopt;
        }
        if (periodGiven || offsetGiven) {
            error = "--from/--to do not go with --period or --offset";
            return std::nullopt;
        }
        // Both texts already parsed inside the loop, so each optional holds a value here.
        const std::time_t from = *ReadDateText(o.rangeFrom, SystemLocalTime());
        const std::time_t to = *ReadDateText(o.rangeTo, SystemLocalTime());
        if (from > to) {
            error = "--from " + o.rangeFrom + " is later than --to " + o.rangeTo;
            return std::nullopt;
        }
        const std::string check = CheckDateRange(from, to);
        if (!check.empty()) {
            error = check;
            return std::nullopt;
        }
        // Set last, replacing the default period.
        o.period = kPeriodDateRange;
    }
    return o;
}

ExpandMode ChartExpandMode(const ChartCommandOptions& o) {
    // A path metric expands only its own object; an instance key can sit anywhere, so the whole
    // tree is expanded.
    return o.path.empty() ? ExpandMode::All : ExpandMode::Path;
}

std::vector<std::string> ChartExpandPath(const ChartCommandOptions& o) {
    if (o.path.size() < 4) return {};
    // The group, device and object names, without the metric description.
    return {o.path.begin(), o.path.begin() + 3};
}

const NodeView* FindChartMetric(const TreeSnapshot& snapshot, const ChartCommandOptions& o) {
    // Returns the first matching instance in snapshot order.
    for (const NodeView& n : snapshot.nodes) {
        if (n.kind != NodeKind::Instance) continue;
        if (!o.instanceKey.empty()) {
            if (n.id() == o.instanceKey) return &n;
            continue;
        }
        // For a path, only instances at depth 3 can match.
        if (n.depth != 3) continue;
        // The path holds shown names; the names of the ancestors match as well.
        const std::vector<std::string> path = snapshot.PathOf(n);
        bool match = path.size() == 4;
        for (std::size_t i = 0; i < 3 && match; ++i) match = path[i] == o.path[i];
        // When the shown path differs, each ancestor may still match by its name or its path name.
        if (!match) {
            const NodeView* p = snapshot.ParentOf(n);
            const NodeView* d = p ? snapshot.ParentOf(*p) : nullptr;
            const NodeView* g = d ? snapshot.ParentOf(*d) : nullptr;
            match = p && d && g && (p->name() == o.path[2] || p->pathName() == o.path[2]) &&
                    (d->name() == o.path[1] || d->pathName() == o.path[1]) &&
                    (g->name() == o.path[0] || g->pathName() == o.path[0]);
        }
        if (!match) continue;
        const std::string& want = o.path[3];
        if (n.description() == want || n.name() == want || n.pathName() == want) return &n;
    }
    return nullptr;
}

CCliChartWindow::CCliChartWindow(ChartInstance instance, const LocalTime& lt)
    : model_(std::move(instance), lt) {}

bool CCliChartWindow::Post(std::shared_ptr<const ChartReply> reply) {
    // A null reply, or one for another instance key, is refused and not queued.
    if (!reply || reply->key != Key()) return false;
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(reply));
    }
    // Called after the lock is released, so the woken thread can take the queue at once.
    if (wake_) wake_();
    return true;
}

bool CCliChartWindow::UpdateChart(const ChartReply& reply) {
    const bool ok = ApplyChartReply(model_, reply);
    // Only a successfully applied events reply marks the sequence complete; a failed one leaves
    // Complete false.
    if (ok && reply.requestCode == PARSE_EVENTS) complete_ = true;
    return ok;
}

bool CCliChartWindow::Drain(std::string& error) {
    for (;;) {
        std::shared_ptr<const ChartReply> r;
        {
            std::lock_guard lock(mu_);
            if (queue_.empty()) return true;
            // Each reply is taken out under the lock and applied outside it, so Post on the
            // connection thread is not held up while the model parses.
            r = std::move(queue_.front());
            queue_.pop_front();
        }
        // On the first failure the remaining replies stay queued and Drain returns at once.
        if (!UpdateChart(*r)) {
            error = "the chart data from the server could not be read (request code " +
                    std::to_string(r->requestCode) + ")";
            return false;
        }
    }
}

bool CThreadServerCall::Call(const std::string& command, std::string& reply) {
    return thread_.MakeTMSCall(command, reply);
}

std::optional<ChartInstance> ChartInstanceOf(CTorvinConnectionThread& thread,
                                             const std::string& instanceKey) {
    CNodeStore& store = thread.Nodes();
    // The store lock stays held through the lookup and through ChartInstanceFrom, which reads the
    // node.
    auto lock = store.Lock();
    CMonitorNode* n = store.FindById(NodeKind::Instance, instanceKey);
    // The kind is checked again before the downcast to CInstanceNode.
    if (!n || n->GetKind() != NodeKind::Instance) return std::nullopt;
    return ChartInstanceFrom(*static_cast<CInstanceNode*>(n));
}

void RequestChart(CTorvinConnectionThread& thread, CCliChartWindow& window,
                  const ChartCommandOptions& o, IServerCall& server) {
    ChartModel& m = window.Model();
    UseEventReaders(m, &server);
    m.instance.request.rangeFrom = o.rangeFrom;
    m.instance.request.rangeTo = o.rangeTo;
    // The range texts are set on the request before RequestHistory is called; with a date range
    // the day offset passed is 0.
    m.RequestHistory(o.period, o.period == kPeriodDateRange ? 0 : o.dayOffset);
    auto param = std::make_shared<ChartHistoryParam>();
    param->instanceKey = window.Key();
    // Assigned after RequestHistory, so the queued parameter carries what that call left in the
    // request.
    param->request = m.instance.request;
    thread.RegisterChartWindow(window.Key());
    thread.Queue(ConnectionCommand::GETHISTORY, kNoNodeKey, param);
}

void ApplyChartTypeOption(ChartModel& model, const ChartCommandOptions& o) {
    // Without --type the model keeps the chart type it already has.
    if (o.chartType) model.display.chartType = *o.chartType;
}

}  // namespace torvin::cli
