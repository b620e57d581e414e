#pragma once
// The application command ids that the pages, the step-menu pane, the main
// frame and the main view exchange, and the one synchronous dispatcher that
// carries them. A command sent to the pane reaches the pane first and then the
// main frame; at the main frame the active view sees it before the frame. A
// handler that sends a further command continues only after that command has
// passed all its stages. Commands are sent on the UI thread only (the
// measuring monitor's poll is a UI timer, so no worker sends any).
#include <array>
#include <functional>
#include <vector>

enum AppCommandId : int {
    ID_STEP_CONNECTION = 10000,
    ID_STEP_PREPARATION = 10001,
    ID_STEP_MEASUREMENT = 10002,
    ID_STEP_OUTPUT = 10003,
    ID_RESERVED_10100 = 10100,
    ID_RESERVED_10101 = 10101,
    ID_RESERVED_10102 = 10102,
    ID_RESERVED_10103 = 10103,
    ID_RESERVED_10104 = 10104,
    ID_RESERVED_10105 = 10105,
    ID_PARAMFILE_ENABLE = 10106,
    ID_PARAMFILE_DISABLE = 10107,
    ID_METER_CONNECTED = 10200,
    ID_METER_DISCONNECTED = 10201,
    ID_MODEL_QM140 = 10202,
    ID_MODEL_QM640 = 10203,
    ID_MODEL_QM520 = 10204,
    ID_MODEL_QM2900 = 10205,
    ID_MODEL_QM4300 = 10206,
    ID_MODEL_QM6700 = 10207,
    ID_MODEL_QM8400 = 10208,
    ID_DEVICE_SEARCH = 10209,
    ID_MEASURE_STARTED = 10300,
    ID_MEASURE_ENDED = 10301,
    ID_RESERVED_10302 = 10302,
    ID_TREND_SHOW = 10303,
    ID_TREND_HIDE = 10304,
    ID_TREND_SETUP_CHANGED = 10305,
    ID_TREND_FUNCTION_CHANGED = 10306,
    ID_MEASURE_LOG_SHOW = 10307,
    ID_MEASURE_LOG_COPY = 10308,
    ID_MEASURE_LOG_CLEAR = 10309,
    ID_MEASURE_RESET = 10310,
    ID_RESERVED_10400 = 10400,
    ID_RESERVED_10401 = 10401,
    ID_TREND_LAYOUT = 10402,
    ID_TREND_CLEAR = 10403,
    ID_TREND_RESERVED = 10404,
    ID_TREND_REFRESH = 10405,
};

// Every defined id, in ascending order (39 of them).
inline constexpr std::array<int, 39> kAppCommandIds = {
    10000, 10001, 10002, 10003, 10100, 10101, 10102, 10103, 10104, 10105, 10106, 10107, 10200,
    10201, 10202, 10203, 10204, 10205, 10206, 10207, 10208, 10209, 10300, 10301, 10302, 10303,
    10304, 10305, 10306, 10307, 10308, 10309, 10310, 10400, 10401, 10402, 10403, 10404, 10405};

bool IsAppCommandId(int id);
inline bool IsStepCommand(int id) { return id >= ID_STEP_CONNECTION && id <= ID_STEP_OUTPUT; }

// The three stages a command passes.
enum class CommandStage { Pane, View, Frame };

class CommandDispatcher {
public:
    using Handler = std::function<void(int id)>;
    using Tracer = std::function<void(CommandStage stage, int id)>;

    // The stage handlers; an empty one is skipped (no view yet, for example).
    void SetStage(CommandStage stage, Handler handler);
    // Sees every delivery before its stage runs (tests, diagnostics).
    void SetTracer(Tracer tracer) { tracer_ = std::move(tracer); }

    // To the step-menu pane: pane, then the main frame's routing.
    void SendToPane(int id);
    // To the main window: active view, then the frame itself.
    void SendToMainWindow(int id);

    // Commands being delivered, outermost first (nesting depth = size).
    const std::vector<int>& InFlight() const { return inFlight_; }

private:
    void Deliver(CommandStage stage, int id);
    std::array<Handler, 3> stages_;
    Tracer tracer_;
    std::vector<int> inFlight_;
};
