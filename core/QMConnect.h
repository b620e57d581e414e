#pragma once
// The power-meter driver: binds busgate at run time, connects to one meter,
// identifies it, configures it with its model group's script and runs the
// measurement thread that reads and stores the samples.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "busgate.h"
#include "core/ConfigScripts.h"
#include "core/ConnectFailure.h"
#include "core/ReportData.h"
#include "platform/DynamicLibrary.h"
#include "platform/KeepAwake.h"

// What the monitor shows together, read at one moment.
struct MeasureStatus {
    int state = 3;  // QMConnect::MeasureState
    int elapsedSeconds = 0;
    size_t logLength = 0;
    size_t sampleCount = 0;
};

class QMConnect {
public:
    // Measurement states (the hand-over between the UI, the monitor and the thread).
    enum MeasureState : int { START = 0, STOP = 1, RUN = 2, WAIT_START = 3 };

    // Binds the library by its program name ("busgate.dll" -> the platform's
    // file name). A different file name can be given (a loader setting).
    QMConnect();
    explicit QMConnect(const std::string& libraryFile);
    ~QMConnect();
    QMConnect(const QMConnect&) = delete;
    QMConnect& operator=(const QMConnect&) = delete;

    // 0, -1 (library missing) or -2 (an entry point missing).
    int LoadCommLibrary();

    int Connect();
    int CheckModel();
    int CheckOption();
    int Disconnect();
    int Query(int index, std::string& reply);
    int IsConnected() const { return deviceId.load() >= 0 ? 1 : 0; }
    // An exchange with the meter failed (no answer, or the link broke) since
    // the last connection or successful start: the operator must reconnect.
    bool IsConnectionLost() const { return connectionLost_.load(); }
    // 1 only when the library is loaded with all nine entry points bound.
    int IsLibraryLoaded() const;
    void SetSelectedModel(int code) { selectedModel = code; }
    int GetSelectedModel() const { return selectedModel; }
    int GetModelCode() const { return modelCode.load(); }
    int HasHarmonicsOption() const { return harmonicsOption.load(); }
    void EncodeUsbAddress();
    std::string GetTimePrefix() const;

    // Command exchange and configuration. reply == nullptr: no reply is read.
    int SendAnyCommand(const std::string& command, std::string* reply, bool checkErrors);
    int FirstConfiguration();
    int RunCommandScript(CommandScript script);

    // Measurement under the given conditions (the store keeps them for the
    // evaluation and the output).
    int StartMeasuer(const RunConditions& conditions);
    void StopMeasure();
    int GetState() const { return state.load(); }
    int GetMeasuredSeconds() const { return elapsedSeconds.load() - 1; }
    // Waits for a finished run's thread (no-op without one). A running
    // measurement is asked to stop first.
    void JoinMeasureThread();
    // The kept run's results are gone (the meter was disconnected): the run
    // ends and its samples, statistics, elapsed time and conditions are
    // forgotten, as before the first run.
    void DiscardResults();

    // Device search (no meter connected).
    bool SearchDevices(DeviceListEntry* list, int* count, const std::string& option);
    bool SearchGpibDevices(DeviceListEntry* list, int max, int* count);
    bool IsSelectedDevice(const std::string& idn, const std::string& opt) const;
    bool IsSelectedModel(const std::string& idn) const;
    bool IsSelectedOption(const std::string& opt) const;

    // The operator's message log: appended by the thread and the monitor,
    // emptied by the UI; every access is serialised.
    std::string GetMessageLog() const;
    MeasureStatus GetStatus() const;
    size_t GetMessageLogLength() const;
    void AppendMessageLog(const std::string& text);
    void ClearMessageLog();
    // Drops the first `length` bytes (an earlier run's lines) and the line
    // break that followed them; later lines stay.
    void DropMessageLogBefore(size_t length);

    ReportData& GetReportData() { return reportData; }
    const std::string& GetLibraryFile() const { return libraryFile_; }

    // Fields written by the connection page before Connect.
    int wire = -1;
    std::string address;
    std::string errorText;
    // Why the last Connect failed (None after a success).
    connectfail::Failure lastFailure;
    // Model family chosen on the connection page: 0, 3, 5, 9, 13, 17, 31; 255 none.
    int selectedModel = 255;
    ReportData reportData;

    // Detected meter (written by Connect and the configuration, before a run).
    std::atomic<int> modelCode{255};
    std::atomic<int> harmonicsOption{0};
    std::atomic<int> deviceId{-1};
    int overRangeMask = 0;
    int peakOverMask = 0;

    // Written by the measurement thread, read anywhere.
    std::atomic<int> elapsedSeconds{0};
    std::atomic<int> state{WAIT_START};

private:
    using EncodeFn = int (*)(char*, int, const char*);
    using FinishFn = int (*)(int);
    using InitializeFn = int (*)(int, const char*, int*);
    using ReceiveFn = int (*)(int, char*, int, int*);
    using SendFn = int (*)(int, const char*);
    using SetTermFn = int (*)(int, int, int);
    using SetTimeoutFn = int (*)(int, int);
    using DecodeFn = int (*)(char*, int, const char*);
    using SearchFn = int (*)(int, DeviceListEntry*, int, int*, const char*);
    using OpenFailureFn = int (*)(LnkOpenFailure*);

    // What the poll steps of one run carry from one pass to the next.
    struct RunContext {
        int step = 0;  // 0: the first status poll, 1: status poll, 2: read the values
        int period = 0;
        int64_t lastUpdateMs = 0;
        const char* valueQuery = ":NUMERIC:NORMAL:VALUE?";
        bool checkIntegrationStart = true;
    };

    // Opens the connection and identifies the meter; 0 with errorText set.
    int OpenAndIdentify(const std::string& addr);
    // errorText := text, the cause and the address tried; the failure end.
    int FailConnect(const char* text, connectfail::Cause cause, const std::string& addr);
    int Configure();
    // Notes a failed exchange in the message log; the meter counts as lost.
    void CommFailure();
    // A start whose configuration succeeded: the new run's data replace the kept ones.
    void BeginRun();
    void MeasureThread();
    int PeriodLimit() const;
    // Each returns false when the run has ended (the thread leaves).
    bool StartIntegration(RunContext& run);
    bool RunStep(RunContext& run);
    bool PollStatus(RunContext& run);
    bool ReadValues(RunContext& run);
    // True when a stop rule ends the run at this reply (which is then not stored).
    bool StopRules(int elapsed, int period);
    void FinishRun();
    void ErrorExit(bool dataError);
    void StopFromThread(const char* why, unsigned bit, const char* line);
    int ErrorQueueCheck();
    int ReceiveReply(std::string& reply);
    void Log(const char* method, const std::string& description, const std::string& details,
             unsigned level) const;

    std::string libraryFile_;
    // The serial as the operator typed it and its encoded address: a failed
    // connect names the serial, not the hex.
    std::string typedSerial_, encodedSerial_;
    platform::DynamicLibrary library_;
    int loadResult_ = -1;
    EncodeFn encodeSerial_ = nullptr;
    FinishFn finish_ = nullptr;
    InitializeFn initialize_ = nullptr;
    ReceiveFn receive_ = nullptr;
    SendFn send_ = nullptr;
    SetTermFn setTerm_ = nullptr;
    SetTimeoutFn setTimeout_ = nullptr;
    DecodeFn decodeSerial_ = nullptr;
    SearchFn search_ = nullptr;
    // Optional: without it a failed open names no cause beyond its code.
    OpenFailureFn openFailure_ = nullptr;

    // The voltage range the configuration under way sends.
    std::string configVoltageRange_;
    std::atomic<bool> connectionLost_{false};
    mutable std::mutex logMu_;
    std::string messageLog_;
    // Serialises the compound state changes (state word with result bits).
    std::mutex stateMu_;
    std::mutex threadMu_;
    std::thread thread_;
    platform::KeepAwake keepAwake_;
};

// Hours, minutes of the hour and seconds of the minute: "%02d:%02d:%02d ".
std::string FormatElapsedPrefix(int seconds);
