// torvinctl chart: the options, the metric it names, and a chart window that fills a chart
// model from the connection thread's chart-data sequence. Rendering the model to a file is the
// program's part (it needs Qt).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chart/chart_model.h"
#include "cli/tree_mirror.h"
#include "connection/chart_window.h"
#include "events/server_call.h"

namespace torvin {
class CTorvinConnectionThread;
}

namespace torvin::cli {

struct ChartCommandOptions {
    // The metric: an instance key, or the path group/device/object/metric description.
    std::string instanceKey;
    std::vector<std::string> path;
    ChartPeriod period = kPeriodToday;
    std::int32_t dayOffset = 0;
    std::string rangeFrom, rangeTo;  // "%Y-%m-%d", for the date range
    std::optional<ChartType> chartType;
    int width = 1000;
    int height = 600;
    std::string out;
};

inline constexpr int kMinChartSize = 200;
inline constexpr int kMaxChartSize = 8000;

// `metric` and the chart options ("--period" "7" ...). nullopt with a message in `error`.
std::optional<ChartCommandOptions> ParseChartCommandOptions(const std::string& metric,
                                                            const std::vector<std::string>& options,
                                                            std::string& error);

// The tree to expand for the metric: its object's path, or everything for a key.
ExpandMode ChartExpandMode(const ChartCommandOptions& o);
std::vector<std::string> ChartExpandPath(const ChartCommandOptions& o);
// The metric's instance in a snapshot, or null. A path's names match a node's name or its
// shown name; the last one also the metric's description.
const NodeView* FindChartMetric(const TreeSnapshot& snapshot, const ChartCommandOptions& o);

// The chart window of torvinctl: the host queues the replies (any thread), the main thread
// applies them to the model.
class CCliChartWindow : public IChartWindow {
  public:
    CCliChartWindow(ChartInstance instance, const LocalTime& lt = SystemLocalTime());

    ChartModel& Model() { return model_; }
    const std::string& Key() const { return model_.instance.id; }

    // From the host, on the connection thread: queues a reply for this window; false when it
    // is for another key.
    bool Post(std::shared_ptr<const ChartReply> reply);
    // Main thread: applies the queued replies; false when one did not parse (`error` says
    // which).
    bool Drain(std::string& error);
    // The events reply, the last of the sequence, has been applied.
    bool Complete() const { return complete_; }
    // Wakes the waiting thread after Post (the host's Poke).
    void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }

    // IChartWindow
    bool UpdateChart(const ChartReply& reply) override;

  private:
    ChartModel model_;
    bool complete_ = false;
    std::function<void()> wake_;
    std::mutex mu_;
    std::deque<std::shared_ptr<const ChartReply>> queue_;
};

// The server through the connection thread's call primitive (any thread).
class CThreadServerCall : public IServerCall {
  public:
    explicit CThreadServerCall(CTorvinConnectionThread& thread) : thread_(thread) {}
    bool Call(const std::string& command, std::string& reply) override;

  private:
    CTorvinConnectionThread& thread_;
};

// Copies the instance's chart data out of the thread's store; nullopt when it is gone.
std::optional<ChartInstance> ChartInstanceOf(CTorvinConnectionThread& thread,
                                             const std::string& instanceKey);
// Starts the window's sequence: registers it and queues GETHISTORY with its request state.
// The model's own requests (the authors of notes) go through `server`, which
// must outlive the window's use.
void RequestChart(CTorvinConnectionThread& thread, CCliChartWindow& window,
                  const ChartCommandOptions& o, IServerCall& server);
// After the sequence: the chart type asked for on the command line.
void ApplyChartTypeOption(ChartModel& model, const ChartCommandOptions& o);

}  // namespace torvin::cli
