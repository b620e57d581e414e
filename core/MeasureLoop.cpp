// The measurement run of QMConnect: its start and stop requests, the thread
// that polls the meter and stores the samples, and the rules that end a run.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "core/AppLog.h"
#include "core/DriverTexts.h"
#include "core/MeterFamilies.h"
#include "core/NumberText.h"
#include "core/QMConnect.h"

namespace {

using driver::Sleep;

// The extended event status bit of new values (the falling edge of "updating").
constexpr int64_t kStatusNewValues = 0x1;
// The automatic procedures end after three hours without a stable judgement.
constexpr int kTimeLimitSeconds = 10800;

// Whether the current second holds another update after `count` further ones
// (one update a second at an interval of 0).
bool RoomForUpdate(int count, double interval) { return interval > 0 && (count + 1) * interval < 1.0 - 1e-9; }

}  // namespace

int QMConnect::StartMeasuer(const RunConditions& conditions) {
    Log("StartMeasuer", "Start", "", LogDebug);
    // A new run waits until the previous one has fully ended.
    if (state.load() != WAIT_START) {
        Log("StartMeasuer", "Error", "busy", LogError);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(threadMu_);
        if (thread_.joinable()) thread_.join();
    }
    int expected = WAIT_START;
    if (!state.compare_exchange_strong(expected, START)) {
        Log("StartMeasuer", "Error", "busy", LogError);
        return 0;
    }
    errorText.clear();
    {
        std::lock_guard<std::mutex> lock(logMu_);
        if (!messageLog_.empty()) messageLog_ += "\r\n";
        messageLog_ += "[Starting]\r\n";
    }
    // The run's conditions are in place before the configuration reads them.
    const RunConditions previous = reportData.Conditions();
    reportData.SetConditions(conditions);
    reportData.SetMeterGroup(modelCode, harmonicsOption);
    // A start that fails keeps the last run's data as they were, its THD
    // included (the configuration measures that anew).
    const ReportData::ThdReading kept = reportData.TakeThd();
    const int result = FirstConfiguration();
    if (result == 0) {
        reportData.RestoreThd(kept);
        reportData.SetConditions(previous);
        Log("StartMeasuer", "Error", "", LogError);
        state = WAIT_START;
    } else {
        BeginRun();
    }
    Log("StartMeasuer", "End", "", LogDebug);
    return result;
}

void QMConnect::BeginRun() {
    const ReportData::ThdReading measured = reportData.TakeThd();
    reportData.ResetForStart();
    reportData.RestoreThd(measured);
    // The previous run's bits must not leak into this run's stop factor.
    reportData.resultBits = 0;
    elapsedSeconds = 0;
    // The meter answered the whole configuration.
    connectionLost_ = false;
    AppendMessageLog("00:00:00 Starting Measurement\r\n");
    std::lock_guard<std::mutex> lock(threadMu_);
    thread_ = std::thread([this] { MeasureThread(); });
}

void QMConnect::StopMeasure() {
    for (;;) {
        const int s = state.load();
        if (s == RUN) {
            std::lock_guard<std::mutex> lock(stateMu_);
            if (state.load() != RUN) continue;
            reportData.resultBits = ReportData::BitUserStop;
            state = STOP;
            return;
        }
        if (s != START && s != STOP) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void QMConnect::JoinMeasureThread() {
    std::lock_guard<std::mutex> lock(threadMu_);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) return;
    StopMeasure();
    thread_.join();
}

void QMConnect::DiscardResults() {
    JoinMeasureThread();
    elapsedSeconds = 0;
    reportData.DiscardRun();
}

void QMConnect::StopFromThread(const char* why, unsigned bit, const char* line) {
    std::lock_guard<std::mutex> lock(stateMu_);
    const bool meterReported = bit == ReportData::BitOverRange || bit == ReportData::BitPeakOver;
    if (state.load() != RUN) {
        // Already stopping: keep that factor, add and log what the meter reported.
        if (meterReported) {
            Log("MeasureThread", "Migration", std::string("RUN -> STOP (") + why + ")", LogInformation);
            reportData.resultBits |= bit;
            if (line) AppendMessageLog(line);
        }
        return;
    }
    Log("MeasureThread", "Migration", std::string("RUN -> STOP (") + why + ")", LogInformation);
    state = STOP;
    if (meterReported) reportData.resultBits |= bit;
    else if (bit != 0) reportData.resultBits = bit;
    if (line) AppendMessageLog(line);
}

int QMConnect::PeriodLimit() const {
    const RunConditions& c = reportData.Conditions();
    const int period = c.period;
    char text[160];
    if (c.standard == 0) {
        std::snprintf(text, sizeof text, "%d seconds", period);
        Log("MeasureThread", "ED1", text, LogInformation);
        return period;
    }
    // A cycle time read from a file can be large: ten of them must not wrap.
    const long long cycles = 10LL * c.cycle;
    const int p = period < cycles ? period : static_cast<int>(cycles);
    std::snprintf(text, sizeof text, "min %d seconds (period = %d seconds, cycle = %lld seconds)", p, period, cycles);
    Log("MeasureThread", "ED2", text, LogInformation);
    return p;
}

void QMConnect::MeasureThread() {
    pthread_setname_np(pthread_self(), "MeasureThread");
    // Best effort: the meter is polled on time even on a busy machine.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
    Log("MeasureThread", "Start", "", LogDebug);
    elapsedSeconds = 0;
    reportData.subSecondCount = 0;
    RunContext run;
    if (const meters::MeterGroup* group = meters::GroupOfCode(modelCode)) {
        run.valueQuery = group->valueQuery;
        run.checkIntegrationStart = group->checkIntegrationStart;
    }
    run.period = PeriodLimit();
    run.lastUpdateMs = platform::GetClock().MonotonicMs();
    for (;;) {
        if (state.load() == WAIT_START) {
            keepAwake_.Release();
            Log("MeasureThread", "End", "", LogDebug);
            return;
        }
        Sleep(50);
        const int s = state.load();
        if (s == START) {
            if (!StartIntegration(run)) return;
        } else if (s == STOP) {
            FinishRun();
            return;
        } else if (s == RUN) {
            if (!RunStep(run)) return;
        }
    }
}

bool QMConnect::StartIntegration(RunContext& run) {
    std::string reply;
    if (!SendAnyCommand(":INTEG:START", &reply, run.checkIntegrationStart)) {
        ErrorExit(false);
        return false;
    }
    Log("MeasureThread", "Migration", "START -> RUN", LogInformation);
    std::lock_guard<std::mutex> lock(stateMu_);
    reportData.resultBits = 0;
    state = RUN;
    run.lastUpdateMs = platform::GetClock().MonotonicMs();
    return true;
}

bool QMConnect::RunStep(RunContext& run) {
    if (run.step == 0) {
        // The first status reply may announce values from before the start.
        std::string reply;
        if (!SendAnyCommand("STAT:EESR?", &reply, true)) {
            ErrorExit(false);
            return false;
        }
        run.step = 1;
        return true;
    }
    return run.step == 1 ? PollStatus(run) : ReadValues(run);
}

bool QMConnect::PollStatus(RunContext& run) {
    std::string reply;
    if (!SendAnyCommand("STAT:EESR?", &reply, true)) {
        ErrorExit(false);
        return false;
    }
    const int64_t v = numtext::ParseLeadingInt(reply);
    if (v & overRangeMask)
        StopFromThread("Over Range detected", ReportData::BitOverRange, "[Error] Over Range detected.\r\n");
    if (v & peakOverMask) StopFromThread("Peak Over detected", ReportData::BitPeakOver, "[Error] Peak Over detected.\r\n");
    const int64_t now = platform::GetClock().MonotonicMs();
    if (v & kStatusNewValues) {
        run.step = 2;
        run.lastUpdateMs = now;
    } else if (now - run.lastUpdateMs > driver::kPollLimitMs) {
        // A meter that answers but never updates must not hold the run for ever.
        AppendMessageLog(GetTimePrefix() + "Error: No data from QM.\r\n");
        ErrorExit(false);
        return false;
    }
    return true;
}

bool QMConnect::ReadValues(RunContext& run) {
    std::string reply;
    if (!SendAnyCommand(run.valueQuery, &reply, true)) {
        Log("MeasureThread", "RUN", "Error", LogInformation);
        ErrorExit(false);
        return false;
    }
    const int secs = reportData.ParseElapsedTime(reply);
    const int elapsed = elapsedSeconds.load();
    // Within a run the meter's time never goes back: such a reply is not this run's data.
    if (secs == -1 || secs < elapsed) {
        ErrorExit(true);
        return false;
    }
    // The meter may update between the status poll and this reading; the next poll
    // then reports that update again. Stored twice, its time would repeat.
    if (secs == elapsed && !RoomForUpdate(reportData.subSecondCount, reportData.updateInterval)) {
        run.step = 1;
        return true;
    }
    // A stop keeps this reply out of the samples; the next pass finishes the run.
    if (StopRules(elapsed, run.period)) return true;
    reportData.subSecondCount = secs == elapsed ? reportData.subSecondCount + 1 : 0;
    if (!reportData.ParseSample(reply)) {
        ErrorExit(true);
        return false;
    }
    elapsedSeconds = secs;
    run.step = 1;
    keepAwake_.Hold("Standby power measurement running");
    return true;
}

bool QMConnect::StopRules(int elapsed, int period) {
    if (reportData.Conditions().FixedPeriod()) {
        if (elapsed < period) return false;
        StopFromThread("Reached the period", ReportData::BitMeasurePeriod, nullptr);
        return true;
    }
    // The automatic procedures judge on the reply after a sample at a whole ten seconds.
    if (elapsed % 10 != 0 || reportData.subSecondCount != 0) return false;
    const int stable = reportData.EvalStability();
    const std::string trace = reportData.GetStabilityTrace();
    if (!trace.empty()) AppendMessageLog(FormatElapsedPrefix(elapsed) + trace + "\r\n");
    if (stable) {
        StopFromThread("Power value stabilized", 0, nullptr);
        reportData.OnStabilized();
        return true;
    }
    if (elapsed >= kTimeLimitSeconds) {
        StopFromThread("3 Hours elapsed", ReportData::BitTimeLimit, "[Abort] 3 Hours elapsed.\r\n");
        return true;
    }
    return false;
}

void QMConnect::FinishRun() {
    std::string line = FormatElapsedPrefix(elapsedSeconds.load()) + "Finishing Measurement";
    {
        // The operator's stop sets its bit together with the state.
        std::lock_guard<std::mutex> lock(stateMu_);
        reportData.AppendStopFactorText(line);
    }
    AppendMessageLog(line + "\r\n");
    Log("MeasureThread", "Migration", "STOP -> WAIT_START", LogInformation);
    std::string reply;
    SendAnyCommand(":INTEG:STOP;:INTEG:RESET", &reply, false);
    keepAwake_.Release();
    Log("MeasureThread", "End", "", LogDebug);
    // Idle only once the meter has been told to stop: nothing of this run is left.
    state = WAIT_START;
}

void QMConnect::ErrorExit(bool dataError) {
    if (dataError) {
        Log("MeasureThread", "End", "Error data", LogError);
        reportData.resultBits = ReportData::BitDataError;
        AppendMessageLog(driver::kInvalidData);
    }
    Log("MeasureThread", "End", "Error thread", LogError);
    if (!dataError) reportData.resultBits |= ReportData::BitCommError;
    std::string reply;
    SendAnyCommand(":INTEG:STOP;:INTEG:RESET", &reply, true);
    keepAwake_.Release();
    state = WAIT_START;
}
