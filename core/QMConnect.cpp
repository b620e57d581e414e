/*
 * Drives one meter through the busgate communication library, whose entry points the constructor
 * binds. Connect opens the chosen wire, identifies the meter with *IDN? and *OPT? against the
 * selected family, and records its model code. Configure then picks a voltage range and runs the
 * model group's command scripts, while SearchDevices probes addresses for meters of the family.
 * Exchanges go through Query or SendAnyCommand, which log each step; connection failures end up in
 * errorText, and configuration problems are appended with a time prefix to a mutex-guarded message
 * log. deviceId is the one open link shared by connecting, configuring and the search probes, so
 * the search refuses to run while connected or outside WAIT_START.
 */
#include "core/QMConnect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/AppLog.h"
#include "core/DriverTexts.h"
#include "core/MeterFamilies.h"
#include "core/NameTables.h"
#include "platform/Notifier.h"

namespace {

using driver::kCommError;
using driver::kCommErrorLine;
using driver::kConnectionLostLine;
using driver::kInitFailed;
using driver::kInvalidData;
using driver::Sleep;

constexpr const char* kClass = "QMConnect";
// Receive capacity in bytes. ReceiveReply's buffer has one byte more, so the text is always
// NUL-terminated.
constexpr int kReplySize = 1000;
// A meter that keeps reporting errors is not conforming; give up after this many.
constexpr int kMaxErrorEntries = 64;

// Indexed by Query: 0 is identification, 1 options, 2 the first input module (asked during
// identification), and 3 one error-queue entry.
constexpr const char* kQueries[4] = {"*IDN?", "*OPT?", ":INPUT:MODULE? 1", ":STAT:ERR?"};

constexpr const char* kConnectInvalid =
    "Connection Error\r\nSelected interface or paramter is not valid. Please set valid parameter.";
constexpr const char* kConnectInitError = "Connection Error\r\nCommunication Initializing error.";
constexpr const char* kDisconnectError =
    "Connection Error\r\nDisconnect operation failed. Please check QM status.";

bool StartsWith(const std::string& s, const char* part) { return s.rfind(part, 0) == 0; }

// The received bytes as text: at most the buffer, cut at the first NUL.
std::string ReplyText(const char* buf, int len) {
    // A negative length counts as nothing received, and a longer one is cut to the buffer. The
    // text then ends at the first NUL inside that span.
    if (len < 0) len = 0;
    if (len > kReplySize) len = kReplySize;
    return std::string(buf, strnlen(buf, static_cast<size_t>(len)));
}

}  // namespace

std::string FormatElapsedPrefix(int seconds) {
    if (seconds < 0) seconds = 0;
    char text[48];
    // Hours are not wrapped: 3725 seconds gives "01:02:05 " and 90000 gives "25:00:00 ".
    std::snprintf(text, sizeof text, "%02d:%02d:%02d ", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

QMConnect::QMConnect() : QMConnect(platform::PlatformLibraryName("busgate.dll")) {}

QMConnect::QMConnect(const std::string& libraryFile) : libraryFile_(libraryFile) { LoadCommLibrary(); }

QMConnect::~QMConnect() {
    JoinMeasureThread();
    // The program ends normally all the same.
    if (library_.IsLoaded() && !library_.Unload())
        platform::Notify(libraryFile_ + " unloading failed.", "Ostrel", platform::NotifyIcon::Exclamation);
}

void QMConnect::Log(const char* method, const std::string& description, const std::string& details,
                    unsigned level) const {
    LogWrite("", kClass, method, description, details, level);
}

// Every entry point is cleared first, so a failed load leaves no pointer from an earlier load.
// loadResult_ becomes -1 when the library does not load, -2 when a required symbol is missing
// (binding stops there), and 0 otherwise. IsLibraryLoaded accepts only 0.
int QMConnect::LoadCommLibrary() {
    encodeSerial_ = nullptr;
    finish_ = nullptr;
    initialize_ = nullptr;
    receive_ = nullptr;
    send_ = nullptr;
    setTerm_ = nullptr;
    setTimeout_ = nullptr;
    decodeSerial_ = nullptr;
    search_ = nullptr;
    openFailure_ = nullptr;
    if (!library_.Load(libraryFile_)) {
        platform::Notify(libraryFile_ + " loading failed.", "Ostrel", platform::NotifyIcon::Error);
        loadResult_ = -1;
        return loadResult_;
    }
    struct Binding { const char* name; void** slot; };
    const Binding bindings[] = {
        {"LnkEncodeSerialNumber", reinterpret_cast<void**>(&encodeSerial_)},
        {"xLnkFinish", reinterpret_cast<void**>(&finish_)},
        {"xLnkInitialize", reinterpret_cast<void**>(&initialize_)},
        {"xLnkReceive", reinterpret_cast<void**>(&receive_)},
        {"xLnkSend", reinterpret_cast<void**>(&send_)},
        {"xLnkSetTerm", reinterpret_cast<void**>(&setTerm_)},
        {"xLnkSetTimeout", reinterpret_cast<void**>(&setTimeout_)},
        {"LnkDecodeSerialNumber", reinterpret_cast<void**>(&decodeSerial_)},
        {"xLnkSearchDevices", reinterpret_cast<void**>(&search_)},
    };
    for (const Binding& b : bindings) {
        void* p = library_.Symbol(b.name);
        if (!p) {
            platform::Notify(std::string(b.name) + " not found.\n(GetProcAddress)", "Ostrel",
                             platform::NotifyIcon::Exclamation);
            loadResult_ = -2;
            return loadResult_;
        }
        *b.slot = p;
    }
    // This entry point is optional. It may stay null, which OpenAndIdentify checks before asking
    // for open-failure details.
    openFailure_ = reinterpret_cast<OpenFailureFn>(library_.Symbol("xLnkGetOpenFailure"));
    loadResult_ = 0;
    return loadResult_;
}

int QMConnect::IsLibraryLoaded() const { return library_.IsLoaded() && loadResult_ == 0 ? 1 : 0; }

std::string QMConnect::GetTimePrefix() const {
    // Log lines carry the elapsed run time only in RUN. START always shows zero, and other states
    // get no prefix.
    switch (state.load()) {
    case START: return "00:00:00 ";
    case RUN: return FormatElapsedPrefix(elapsedSeconds.load());
    default: return "";
    }
}

// ---- message log -------------------------------------------------------

MeasureStatus QMConnect::GetStatus() const {
    // The atomics are read alongside the log length under the log mutex, so the length matches the
    // log at that moment.
    std::lock_guard<std::mutex> lock(logMu_);
    MeasureStatus s;
    s.state = state.load();
    s.elapsedSeconds = elapsedSeconds.load();
    s.logLength = messageLog_.size();
    s.sampleCount = reportData.SampleCount();
    return s;
}

std::string QMConnect::GetMessageLog() const {
    std::lock_guard<std::mutex> lock(logMu_);
    return messageLog_;
}

size_t QMConnect::GetMessageLogLength() const {
    std::lock_guard<std::mutex> lock(logMu_);
    return messageLog_.size();
}

void QMConnect::AppendMessageLog(const std::string& text) {
    std::lock_guard<std::mutex> lock(logMu_);
    messageLog_ += text;
}

void QMConnect::ClearMessageLog() {
    std::lock_guard<std::mutex> lock(logMu_);
    messageLog_.clear();
}

// The cut point is clamped to the log, and a CRLF right after it is removed too. For "ab\r\ncd"
// and length 2, only "cd" remains.
void QMConnect::DropMessageLogBefore(size_t length) {
    std::lock_guard<std::mutex> lock(logMu_);
    length = std::min(length, messageLog_.size());
    if (length > 0 && messageLog_.compare(length, 2, "\r\n") == 0) length += 2;
    messageLog_.erase(0, length);
}

// ---- connection --------------------------------------------------------

int QMConnect::Connect() {
    // Returns 1 when the meter is open, identified and its options accepted. Otherwise it returns
    // 0 with the reason in errorText. The message log is cleared on each path.
    if (!IsLibraryLoaded()) {
        // Without every entry point nothing may be called; say why.
        errorText = "Connection Error\r\n" + libraryFile_ + " is not available. Please check the installation.";
        ClearMessageLog();
        return 0;
    }
    const std::string addr = address.substr(0, 511);
    int result = 0;
    lastFailure = {};
    if (wire == -1 || addr.empty()) {
        errorText = kConnectInvalid;
        lastFailure.cause = connectfail::Cause::BadAddress;
    } else {
        // Any earlier connection is closed, and the measurement thread joined, before the new one
        // opens.
        Disconnect();
        errorText.clear();
        connectionLost_ = false;
        result = OpenAndIdentify(addr);
    }
    if (result == 0) {
        // The disconnection's own message must not replace the cause.
        const std::string kept = errorText;
        Disconnect();
        errorText = kept;
    }
    // Lines appended during the attempt, such as communication failures, are discarded. The
    // outcome is reported only through the return value and errorText.
    ClearMessageLog();
    return result;
}

// Always returns 0, so callers can return its result. A null text keeps the errorText already set
// (CheckModel's refusal); the cause line and address line are appended. A USB-TMC address that is
// EncodeUsbAddress's encoded form is shown as the serial the operator typed.
int QMConnect::FailConnect(const char* text, connectfail::Cause cause, const std::string& addr) {
    lastFailure.cause = cause;
    if (text) errorText = text;
    const std::string line = connectfail::CauseLine(lastFailure, connectfail::LoginUser(wire, addr));
    if (!line.empty()) errorText += "\r\n" + line;
    const bool encoded = wire == WireUsbTmc2 && !encodedSerial_.empty() && addr == encodedSerial_;
    errorText += "\r\n" + connectfail::AddressLine(wire, encoded ? typedSerial_ : addr);
    return 0;
}

int QMConnect::OpenAndIdentify(const std::string& addr) {
    using connectfail::Cause;
    int id = -1;
    const int code = initialize_(wire, addr.c_str(), &id);
    if (code != 0) {
        deviceId = -1;
        LnkOpenFailure& open = lastFailure.open;
        // The library's detailed failure record is used only when that optional entry point
        // exists, succeeds and reports the same code. Otherwise a record holding just the code is
        // classified.
        if (openFailure_ == nullptr || openFailure_(&open) != 0 || open.code != code) open = {code, 0, 0, 0};
        return FailConnect(kConnectInvalid, connectfail::Classify(wire, open), addr);
    }
    deviceId = id;
    // Terminator and timeout are set before the first query; a failure here is reported as an
    // initialization error.
    if (setTerm_(id, 2, 1) != 0 || setTimeout_(id, 40) != 0) return FailConnect(kConnectInitError, Cause::Other, addr);
    std::string reply;
    if (!Query(0, reply)) return FailConnect(kCommError, Cause::NotIdentified, addr);
    Log("Connect", "IDN: ", reply, LogDebug);
    reportData.idnText = reply;
    reportData.ParseIdn(reply);
    if (!CheckModel()) {
        // The meter found, so that the operator sees what answered.
        if (errorText != kCommError)
            errorText += "\r\nMeter found: " + meters::DescribeMeter(reportData.model, reportData.idnText);
        // When the module query failed, errorText is still kCommError and the cause is
        // NotIdentified. Any other refusal counts as a wrong family.
        return FailConnect(nullptr, errorText == kCommError ? Cause::NotIdentified : Cause::WrongFamily, addr);
    }
    if (!Query(1, reply)) return FailConnect(kCommError, Cause::NotIdentified, addr);
    Log("Connect", "OPT: ", reply, LogDebug);
    reportData.optionText = reply;
    if (!CheckOption()) return FailConnect(nullptr, Cause::NotIdentified, addr);
    // The update rate is set only after both the model and the options have been accepted.
    reportData.SetUpdateRate(selectedModel, wire);
    return 1;
}

int QMConnect::CheckModel() {
    // modelCode starts as the selected family. It is replaced by the identified code, or by 255 on
    // refusal. The masks change only on acceptance, and the module exchange goes through Query
    // index 2.
    modelCode = selectedModel;
    const meters::Identity id = meters::IdentifyMeter(selectedModel, reportData.model, reportData.idnText,
                                                      [this](std::string& module) { return Query(2, module) == 1; });
    if (id.outcome != meters::Identity::Accepted) {
        errorText = id.outcome == meters::Identity::ModuleQueryFailed ? kCommError : id.refusal;
        modelCode = 255;
        return 0;
    }
    modelCode = id.code;
    overRangeMask = id.overRangeMask;
    peakOverMask = id.peakOverMask;
    return 1;
}

int QMConnect::CheckOption() {
    // The harmonics option is reset first. A code without options rules therefore leaves it 0 and
    // leaves modelCode unchanged.
    harmonicsOption = 0;
    int code = 0, harm = 0;
    if (!meters::ApplyOptions(modelCode, reportData.optionText, code, harm)) return 0;
    harmonicsOption = harm;
    modelCode = code;
    return 1;
}

int QMConnect::Disconnect() {
    // The thread uses the connection: it ends before the meter is closed.
    JoinMeasureThread();
    // Returns 1 when nothing is open. A reset is sent with error checking before closing, but its
    // result does not stop the close. When finish fails, deviceId stays set.
    if (!IsConnected()) return 1;
    SendAnyCommand("*RST", nullptr, true);
    if (!finish_ || finish_(deviceId) != 0) {
        errorText = kDisconnectError;
        return 0;
    }
    deviceId = -1;
    connectionLost_ = false;
    return 1;
}

int QMConnect::ReceiveReply(std::string& reply) {
    // The buffer is zeroed, so the text ends at a NUL even when the library reports more bytes
    // than it wrote.
    char buf[kReplySize + 1] = {};
    int len = 0;
    const int rc = receive_(deviceId, buf, kReplySize, &len);
    if (rc != 0) return 0;
    reply = ReplyText(buf, len);
    return 1;
}

int QMConnect::Query(int index, std::string& reply) {
    // Query only sends and receives; a 10 ms pause separates the two. Unlike SendAnyCommand, it
    // neither appends to the message log nor marks the connection lost, so each caller decides.
    if (index < 0 || index > 3 || !IsLibraryLoaded()) return 0;
    const char* q = kQueries[index];
    Log("Query", "Send", q, LogInformation);
    if (send_(deviceId, q) != 0) {
        Log("Query", "Send", "Error", LogError);
        return 0;
    }
    Sleep(10);
    Log("Query", "Receive", q, LogInformation);
    std::string out;
    if (!ReceiveReply(out)) {
        Log("Query", "Receive", "Error", LogError);
        return 0;
    }
    Log("Query", "Receive buffer", out, LogInformation);
    // Only an identification reply containing "QM8400" triggers the extra module-list exchange. If
    // that exchange fails, or the count is outside 1..7, the original reply is kept and Query
    // still succeeds.
    if (index == 0 && out.find(meters::kGenericQM8400) != std::string::npos) {
        // The module list tells which QM8400 variant answers.
        std::string modules;
        Log("Query", "Send", ":INPUT:MODULE?", LogInformation);
        if (send_(deviceId, ":INPUT:MODULE?") == 0) {
            Sleep(10);
            Log("Query", "Receive", ":INPUT:MODULE?", LogInformation);
            if (ReceiveReply(modules)) {
                const std::string named = meters::NameByModules(out, modules);
                if (named != out) {
                    out = named;
                    Log("Query", "Receive buffer change", out, LogInformation);
                }
            }
        }
    }
    reply = out;
    return 1;
}

// On success the encoded form replaces address, and the typed text is kept for error messages. On
// failure address is left as typed.
void QMConnect::EncodeUsbAddress() {
    if (!IsLibraryLoaded()) return;
    char out[512] = {};
    if (encodeSerial_(out, sizeof out, address.c_str()) == 0) {
        out[sizeof out - 1] = '\0';
        typedSerial_ = address;
        address = encodedSerial_ = out;
    }
}

// ---- command exchange --------------------------------------------------

void QMConnect::CommFailure() {
    // connectionLost_ tells RunCommandScript to add the connection-lost line after its own failure
    // line.
    AppendMessageLog(GetTimePrefix() + kCommErrorLine);
    connectionLost_ = true;
}

// Reads one entry per :STAT:ERR? until an entry starting "0," appears. Entries starting 846 get a
// range message, 844 entries are counted but not shown, and others are shown verbatim. Returns 1
// only when the first read is already "0,".
int QMConnect::ErrorQueueCheck() {
    Sleep(20);
    std::string r;
    if (!Query(3, r)) {
        // A failed query ends the check; the previous answer means nothing.
        CommFailure();
        return 0;
    }
    int entries = 0;
    while (!StartsWith(r, "0,")) {
        if (StartsWith(r, "846")) {
            AppendMessageLog(GetTimePrefix() + "Error: Selected voltage / current range is too small.\r\n" + "\r\n");
        } else if (!StartsWith(r, "844")) {
            AppendMessageLog(GetTimePrefix() + "Message from QM : " + r + "\r\n");
        }
        if (++entries >= kMaxErrorEntries) {
            AppendMessageLog(GetTimePrefix() + "Error: Too many messages from QM.\r\n");
            return 0;
        }
        if (!Query(3, r)) {
            CommFailure();
            return 0;
        }
    }
    // Any entry, even one not shown, fails the check.
    return entries == 0 ? 1 : 0;
}

// A command counts as a query when it contains '?'. A non-query with checkErrors returns the
// error-queue result, and a query with a reply pointer returns whether the reply arrived. Anything
// else returns 1 once sent, without reading.
int QMConnect::SendAnyCommand(const std::string& command, std::string* reply, bool checkErrors) {
    if (!IsLibraryLoaded()) return 0;
    Log("SendAnyCommand", "Send", command, LogInformation);
    if (send_(deviceId, command.c_str()) != 0) {
        Log("SendAnyCommand", "Send", "Error", LogError);
        CommFailure();
        return 0;
    }
    if (command == "*RST") {
        // *RST is followed by the family's reset wait before anything else is checked or sent.
        const int wait = meters::ResetWaitMs(selectedModel);
        Log("SendAnyCommand", std::to_string(wait), "", LogDebug);
        Sleep(wait);
    }
    const bool isQuery = command.find('?') != std::string::npos;
    if (!isQuery && checkErrors) return ErrorQueueCheck();
    if (isQuery && reply) {
        Sleep(10);
        *reply = " ";
        Log("SendAnyCommand", "Receive", "", LogInformation);
        std::string text;
        if (!ReceiveReply(text)) {
            Log("SendAnyCommand", "Receive", "Error", LogError);
            CommFailure();
            return 0;
        }
        *reply = text;
        Log("SendAnyCommand", "Receive buffer", text, LogInformation);
        return 1;
    }
    return 1;
}

// Runs steps in order until ScriptEnd or the end of the list, returning 1, or until a step fails,
// returning 0 with a line in the message log. Step kinds either append a run condition to the
// command or skip the step by sensor use or harmonics option.
int QMConnect::RunCommandScript(CommandScript script) {
    int64_t pollStart = -1;
    const RunConditions& c = reportData.Conditions();
    const bool direct = !c.SensorRange();
    for (size_t i = 0; i < script.size();) {
        const ScriptStep& step = script[i];
        if (step.kind == ScriptEnd) return 1;
        if (step.kind == ScriptWait) {
            Sleep(1000);
            ++i;
            continue;
        }
        bool run = true;
        std::string command = step.text;
        switch (step.kind) {
        case ScriptCrestFactor: command += c.crestFactor6 ? "6" : "3"; break;
        case ScriptUpdateRate: command += reportData.updateRate; break;
        case ScriptCurrentRange: command += c.range; break;
        case ScriptDirectOnly: run = direct; break;
        case ScriptDirectRange: run = direct; command += c.range; break;
        case ScriptSensorOnly: run = !direct; break;
        case ScriptSensorRange: run = !direct; command += c.range; break;
        case ScriptSensorRatio: run = !direct; command += c.sensorRatio; break;
        case ScriptWithHarmonics: run = harmonicsOption == 1; break;
        case ScriptWithoutHarmonics: run = harmonicsOption != 1; break;
        case ScriptVoltageRange: command += configVoltageRange_; break;
        default: break;
        }
        if (!run) {
            ++i;
            continue;
        }
        if (command.size() > 511) command.resize(511);
        std::string reply;
        if (!SendAnyCommand(command, &reply, true)) {
            // Harmonics readings report a communication error, and other steps an initialization
            // failure. The connection-lost line follows only after CommFailure has marked the
            // connection lost.
            const bool harm = step.kind == ScriptHarm140 || step.kind == ScriptHarm2900;
            AppendMessageLog(GetTimePrefix() + (harm ? std::string(kCommErrorLine) : std::string(kInitFailed)));
            if (connectionLost_) AppendMessageLog(kConnectionLostLine);
            return 0;
        }
        // A poll step repeats without advancing until the reply starts with '1'. The clock starts
        // at the first not-ready reply and is cleared once ready, so each poll step gets its own
        // kPollLimitMs limit.
        if (step.kind == ScriptPollReady) {
            if (!reply.empty() && reply[0] == '1') {
                pollStart = -1;
                ++i;
                continue;
            }
            // A meter that never updates must not hold the configuration for ever.
            const int64_t now = platform::GetClock().MonotonicMs();
            if (pollStart < 0) pollStart = now;
            if (now - pollStart > driver::kPollLimitMs) {
                AppendMessageLog(GetTimePrefix() + kInitFailed);
                return 0;
            }
            continue;
        }
        if (step.kind == ScriptHarm140 || step.kind == ScriptHarm2900) {
            // Harmonics replies are parsed into reportData; a reply that does not parse ends the
            // script.
            const int ok = step.kind == ScriptHarm140 ? reportData.ParseHarm140(reply) : reportData.ParseHarm2900(reply);
            if (!ok) {
                AppendMessageLog(GetTimePrefix() + kInvalidData);
                return 0;
            }
        }
        ++i;
    }
    return 1;
}

int QMConnect::FirstConfiguration() {
    Log("FirstConfiguration", "Start", "", LogDebug);
    const int result = Configure();
    // The missing-option note is added only after a successful configuration.
    if (result == 1 && harmonicsOption == 0) AppendMessageLog("Information: No Harmonics Option.\r\n");
    Log("FirstConfiguration", "End", result == 1 ? "ret = OK" : "ret = NG", LogDebug);
    return result;
}

int QMConnect::Configure() {
    const meters::MeterGroup* group = meters::GroupOfCode(modelCode);
    if (!group) {
        AppendMessageLog(GetTimePrefix() + "Error: Illigal QM.\r\n");
        return 0;
    }
    const RunConditions& c = reportData.Conditions();
    const bool cf6 = c.crestFactor6;
    // The range comes from the model group's row (the ModelNames index of the code). It is stored
    // before any script runs, because ScriptVoltageRange steps append it. An empty range means the
    // rated voltage exceeds every range.
    const std::string range = meters::ChooseVoltageRange(ModelGroupOf(modelCode), cf6, c.ratedVoltage);
    configVoltageRange_ = range;
    Log("FirstConfiguration", cf6 ? "Set the voltage CF6" : "Set the voltage CF3", range, LogDebug);
    if (range.empty()) {
        AppendMessageLog(GetTimePrefix() +
                         "Error: Selected voltage range is too big. Please set smaller voltage value in "
                         "\"Preparing for Measurement\" step.\r\n");
        return 0;
    }
    AppendMessageLog("Initializing QM\r\n");
    // With an external sensor the model code names the sensor variant until the next connection.
    if (c.SensorRange()) {
        // Only the first matching move is applied; without a sensor range modelCode stays as
        // identified.
        for (const auto& move : group->sensorMoves) {
            if (modelCode == move.from) {
                modelCode = move.to;
                break;
            }
        }
    }
    int result = RunCommandScript(group->setup);
    if (result && !group->check.empty()) {
        AppendMessageLog("Checking : General Condition\r\n");
        // A check that needs harmonics is skipped when there is no harmonics option, and the setup
        // result stands.
        if (!group->checkNeedsHarmonics || harmonicsOption == 1) result = RunCommandScript(group->check);
    }
    // A refused configuration leaves the kept run's range to its files.
    if (result == 1) reportData.voltageRange = range;
    return result;
}

// ---- device search -----------------------------------------------------

bool QMConnect::IsSelectedModel(const std::string& idn) const { return meters::IsFamilyReply(selectedModel, idn); }

// Every option reply is accepted, so only the identification filters.
bool QMConnect::IsSelectedOption(const std::string&) const { return true; }

bool QMConnect::IsSelectedDevice(const std::string& idn, const std::string& opt) const {
    return IsSelectedModel(idn) && IsSelectedOption(opt);
}

// Probes GPIB addresses 1 to 31 by their decimal text and lists each one that answers *IDN?, up to
// max; each opened id is closed again. SearchDevices applies the family filter afterwards by
// probing the listed addresses once more.
bool QMConnect::SearchGpibDevices(DeviceListEntry* list, int max, int* count) {
    int n = 0;
    for (int addr = 1; addr <= 31; ++addr) {
        deviceId = -1;
        int id = -1;
        char text[8];
        std::snprintf(text, sizeof text, "%d", addr);
        if (initialize_(1, text, &id) != 0 || id < 0) continue;
        deviceId = id;
        std::string idn;
        if (setTerm_(id, 2, 1) == 0) {
            setTimeout_(id, 30);
            if (Query(0, idn) && n < max) {
                std::memset(list[n].address, 0, sizeof list[n].address);
                std::snprintf(list[n].address, sizeof list[n].address, "%s", text);
                ++n;
            }
        }
        finish_(id);
    }
    deviceId = -1;
    *count = n;
    return true;
}

bool QMConnect::SearchDevices(DeviceListEntry* list, int* count, const std::string& option) {
    if (!list || !count || !IsLibraryLoaded()) return false;
    // The probes reuse the connection id; a connected meter would be lost.
    if (IsConnected() || state.load() != WAIT_START) return false;
    constexpr int kMax = 127;
    static_assert(sizeof(DeviceListEntry) == 64);
    DeviceListEntry found[kMax] = {};
    int n = 0;
    switch (wire) {
    case WireGpib: SearchGpibDevices(found, kMax, &n); break;
    case WireUsbTmc2:
        // A failing library search counts as finding nothing and still returns true.
        if (search_(WireUsbTmc2, found, kMax, &n, nullptr) != 0) n = 0;
        break;
    case WireVxi11:
        // An empty option passes null to the VXI-11 search.
        if (search_(WireVxi11, found, kMax, &n, option.empty() ? nullptr : option.c_str()) != 0) n = 0;
        break;
    default: return false;
    }
    if (n < 0) n = 0;
    if (n > kMax) n = kMax;
    if (n == 0) {
        *count = 0;
        return true;
    }
    // New entries are appended after the first *count entries already in list, up to kMax in
    // total, so list must hold kMax entries. A negative *count starts at 0.
    int kept = *count < 0 ? 0 : *count;
    for (int i = 0; i < n && kept < kMax; ++i) {
        found[i].address[sizeof found[i].address - 1] = '\0';
        deviceId = -1;
        int id = -1;
        std::string idn, opt;
        // Each candidate is opened, asked *IDN? and *OPT?, and closed whenever an id was given,
        // before the family filter decides.
        bool ok = initialize_(wire, found[i].address, &id) == 0 && id >= 0;
        if (ok) {
            deviceId = id;
            ok = setTerm_(id, 2, 1) == 0 && setTimeout_(id, 30) == 0 && Query(0, idn) && Query(1, opt);
        }
        if (id >= 0) finish_(id);
        deviceId = -1;
        if (!ok || !IsSelectedDevice(idn, opt)) continue;
        std::string text = found[i].address;
        // USB-TMC addresses are listed as the decoded serial number; a decode failure drops the
        // entry.
        if (wire == WireUsbTmc2) {
            char decoded[256] = {};
            if (decodeSerial_(decoded, sizeof decoded, found[i].address) != 0) continue;
            decoded[sizeof decoded - 1] = '\0';
            text = decoded;
        }
        std::memset(list[kept].address, 0, sizeof list[kept].address);
        std::snprintf(list[kept].address, sizeof list[kept].address, "%s", text.c_str());
        ++kept;
    }
    *count = kept;
    deviceId = -1;
    return true;
}
