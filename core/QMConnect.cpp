#include "core/QMConnect.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/AppLog.h"
#include "core/RangeTables.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"

namespace {

constexpr const char* kClass = "QMConnect";
constexpr int kReplySize = 1000;
// A meter that keeps reporting errors is not conforming; give up after this many.
constexpr int kMaxErrorEntries = 64;
// How long a configuration step, and a running measurement, wait for the
// meter's next update before giving up.
constexpr int64_t kPollLimitMs = 30000;

constexpr const char* kQueries[4] = {"*IDN?", "*OPT?", ":INPUT:MODULE? 1", ":STAT:ERR?"};
constexpr const char* kQM84xx[8] = {"", "QM8401", "QM8402", "QM8403", "QM8404", "QM8405", "QM8406", "QM8407"};

constexpr const char* kConnectInvalid =
    "Connection Error\r\nSelected interface or paramter is not valid. Please set valid parameter.";
constexpr const char* kConnectInitError = "Connection Error\r\nCommunication Initializing error.";
constexpr const char* kCommError = "Communication Error\r\nSend or Receive error.";
constexpr const char* kModelMismatch =
    "Connection Error\r\nThe connected QM differ from selected QM. Please check QM select.";
constexpr const char* kRefuseCommandType =
    "You can not connect online in CommandType QM2900 or QM4300.\n"
    "Is set to [Utility-Remort Controlc-Command Type = QM4300E].";
constexpr const char* kRefuseEmulate =
    "You can not connect online in QM6700 emulate mode.\n"
    "Is set to [Misc-Preference-EmulateMode = OFF], please reboot.";
constexpr const char* kRefuseAdvanced =
    "You can not connect online in QM6700 advanced mode.\n"
    "Is set to [Misc-Preference-AdvanceMode = OFF], please reboot.";
constexpr const char* kRefuseQM520HC = "Connection Error\r\nQM520HC Model is not support.";
constexpr const char* kDisconnectError =
    "Connection Error\r\nDisconnect operation failed. Please check QM status.";
constexpr const char* kInitFailed =
    "Error: QM initialization failed. Please check Applicable Measuring Instruments in Ostrel's manual.\r\n";
constexpr const char* kInvalidData = "Error: Invalid data received.\r\n";

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
bool StartsWith(const std::string& s, const char* part) { return s.rfind(part, 0) == 0; }

// Contains "<prefix><first>" .. "<prefix><last><suffix>" for single digits.
bool ContainsNumbered(const std::string& s, const char* prefix, int first, int last, const char* suffix = "") {
    for (int i = first; i <= last; ++i)
        if (Contains(s, (std::string(prefix) + char('0' + i) + suffix).c_str())) return true;
    return false;
}

// Leading decimal integer as atoi reads it (locale-free); 0 when there is none.
long long LeadingInt(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > 1000000000000LL) break;
    }
    return neg ? -v : v;
}

int ModelGroupOf(int code) {
    if (code >= 0 && code <= 2) return 0;
    if (code >= 3 && code <= 4) return 1;
    if (code >= 5 && code <= 8) return 2;
    if (code >= 9 && code <= 12) return 3;
    if (code >= 13 && code <= 16) return 4;
    if (code >= 17 && code <= 19) return 5;
    if (code >= 20 && code <= 23) return 6;
    if (code >= 24 && code <= 26) return 7;
    if (code >= 27 && code <= 30) return 8;
    if (code >= 31 && code <= 34) return 9;
    return -1;
}

void Sleep(int ms) { platform::GetClock().SleepMs(ms); }

// Whether the current second holds another update after `count` further ones
// (one update a second at an interval of 0).
bool RoomForUpdate(int count, double interval) { return interval > 0 && (count + 1) * interval < 1.0 - 1e-9; }

// The received bytes as text: at most the buffer, cut at the first NUL.
std::string ReplyText(const char* buf, int len) {
    if (len < 0) len = 0;
    if (len > kReplySize) len = kReplySize;
    return std::string(buf, strnlen(buf, static_cast<size_t>(len)));
}

}  // namespace

std::string FormatElapsedPrefix(int seconds) {
    if (seconds < 0) seconds = 0;
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d ", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

QMConnect::QMConnect() : QMConnect(platform::PlatformLibraryName("busgate.dll")) {}

QMConnect::QMConnect(const std::string& libraryFile) : libraryFile_(libraryFile) { LoadCommLibrary(); }

QMConnect::~QMConnect() {
    JoinMeasureThread();
    library_.Unload();
}

void QMConnect::Log(const char* method, const std::string& description, const std::string& details,
                    unsigned level) const {
    LogWrite("", kClass, method, description, details, level);
}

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
    loadResult_ = 0;
    return loadResult_;
}

int QMConnect::IsLibraryLoaded() const { return library_.IsLoaded() && loadResult_ == 0 ? 1 : 0; }

std::string QMConnect::GetTimePrefix() const {
    switch (state.load()) {
    case START: return "00:00:00 ";
    case RUN: return FormatElapsedPrefix(elapsedSeconds.load());
    default: return "";
    }
}

// ---- message log -------------------------------------------------------

MeasureStatus QMConnect::GetStatus() const {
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

// ---- connection --------------------------------------------------------

int QMConnect::Connect() {
    int result = 0;
    if (!IsLibraryLoaded()) {
        // Without every entry point nothing may be called; say why.
        errorText = "Connection Error\r\n" + libraryFile_ + " is not available. Please check the installation.";
        ClearMessageLog();
        return 0;
    }
    const std::string addr = address.substr(0, 511);
    std::string reply;
    auto fail = [&](const char* text) {
        if (text) errorText = text;
        const std::string kept = errorText;
        Disconnect();
        errorText = kept;
        result = 0;
    };
    if (wire == -1 || addr.empty()) {
        fail(kConnectInvalid);
    } else {
        Disconnect();
        errorText.clear();
        int id = -1;
        if (initialize_(wire, addr.c_str(), &id) != 0) {
            deviceId = -1;
            fail(kConnectInvalid);
        } else {
            deviceId = id;
            if (setTerm_(id, 2, 1) != 0 || setTimeout_(id, 40) != 0) {
                fail(kConnectInitError);
            } else if (!Query(0, reply)) {
                fail(kCommError);
            } else {
                Log("Connect", "IDN: ", reply, LogDebug);
                reportData.idnText = reply;
                reportData.ParseIdn(reply);
                if (!CheckModel()) {
                    fail(nullptr);
                } else if (!Query(1, reply)) {
                    fail(kCommError);
                } else {
                    Log("Connect", "OPT: ", reply, LogDebug);
                    reportData.optionText = reply;
                    if (!CheckOption()) {
                        fail(nullptr);
                    } else {
                        reportData.SetUpdateRate(selectedModel, wire);
                        result = 1;
                    }
                }
            }
        }
    }
    ClearMessageLog();
    return result;
}

int QMConnect::CheckModel() {
    const std::string model = reportData.model;
    const std::string& idn = reportData.idnText;
    int code = selectedModel;
    modelCode = code;
    const char* refusal = kModelMismatch;
    bool accepted = false;
    int over = 0x100, peak = 0x8000;
    switch (selectedModel) {
    case 0:
        if (Contains(model, "531401")) { accepted = true; code = 0; over = 0x40; peak = 0x180; }
        break;
    case 3:
        if (Contains(model, "531201") || Contains(model, "531202") || Contains(model, "531203")) {
            accepted = true;
            code = 3;
        }
        break;
    case 5:
        if (Contains(model, "531101")) { accepted = true; code = Contains(idn, "-0") ? 6 : 5; }
        break;
    case 9:
        if (Contains(idn, "EM")) {
            refusal = kRefuseCommandType;
            break;
        }
        if (ContainsNumbered(model, "QM430", 1, 6)) {
            accepted = true;
            code = Contains(idn, "-0") ? 10 : 9;
        }
        if (ContainsNumbered(model, "QM430", 1, 6, "E")) {
            accepted = true;
            code = ContainsNumbered(idn, "-5A", 1, 6) ? 27 : 28;
        }
        break;
    case 13:
        if (ContainsNumbered(model, "53130", 1, 4) || ContainsNumbered(model, "QM670", 1, 4, "E")) {
            if (Contains(idn, "EM")) { refusal = kRefuseEmulate; break; }
            if (Contains(idn, "AD")) { refusal = kRefuseAdvanced; break; }
            accepted = true;
            if (Contains(idn, "-0")) code = 14;
            else if (ContainsNumbered(idn, "-2A", 1, 4)) code = 20;
            else if (ContainsNumbered(idn, "-30A", 1, 4)) code = 21;
            else code = 13;
        }
        break;
    case 17:
        if (Contains(model, "QM520") || Contains(model, "QM520E")) {
            if (Contains(model, "QM520HC") || Contains(model, "QM520EH")) { refusal = kRefuseQM520HC; break; }
            accepted = true;
            code = Contains(model, "QM520E") ? 24 : 17;
            over = 0x40;
            peak = 0x180;
        }
        break;
    case 31:
        if (ContainsNumbered(model, "QM840", 1, 7)) {
            std::string module;
            if (!Query(2, module)) { refusal = kCommError; break; }
            accepted = true;
            code = Contains(module, "531901") ? 32 : 31;
        }
        break;
    default: break;
    }
    if (!accepted) {
        errorText = refusal;
        modelCode = 255;
        return 0;
    }
    modelCode = code;
    overRangeMask = over;
    peakOverMask = peak;
    return 1;
}

int QMConnect::CheckOption() {
    const std::string& opt = reportData.optionText;
    int code = modelCode;
    int harm = 0;
    harmonicsOption = 0;
    switch (code) {
    case 0:
        harm = Contains(opt, "HARM");
        if (Contains(opt, "EXT1")) code = 1;
        if (Contains(opt, "EXT2")) code = 2;
        break;
    case 3:
        harm = Contains(opt, "G5");
        if (Contains(opt, "EX")) code = 4;
        break;
    case 5: case 6: harm = 1; break;
    case 9: case 10:
        harm = Contains(opt, "G5") || Contains(opt, "G6");
        if (Contains(opt, "EX")) code = code == 9 ? 11 : 12;
        break;
    case 13: case 14: case 20: case 21: harm = Contains(opt, "G6"); break;
    case 17:
        harm = Contains(opt, "G5");
        if (Contains(opt, "EX1")) code = 18;
        if (Contains(opt, "EX2")) code = 19;
        break;
    case 24:
        harm = Contains(opt, "G5");
        if (Contains(opt, "EX1")) code = 25;
        if (Contains(opt, "EX2")) code = 26;
        break;
    case 27: case 28:
        harm = Contains(opt, "G5") || Contains(opt, "G6");
        if (Contains(opt, "EX")) code = code == 27 ? 29 : 30;
        break;
    case 31: case 32:
        harm = 1;
        code = code == 31 ? 33 : 34;
        break;
    default: return 0;
    }
    harmonicsOption = harm;
    modelCode = code;
    return 1;
}

int QMConnect::Disconnect() {
    // The thread uses the connection: it ends before the meter is closed.
    JoinMeasureThread();
    if (!IsConnected()) return 1;
    SendAnyCommand("*RST", nullptr, true);
    if (!finish_ || finish_(deviceId) != 0) {
        errorText = kDisconnectError;
        return 0;
    }
    deviceId = -1;
    return 1;
}

int QMConnect::ReceiveReply(std::string& reply) {
    char buf[kReplySize + 1] = {};
    int len = 0;
    const int rc = receive_(deviceId, buf, kReplySize, &len);
    if (rc != 0) return 0;
    reply = ReplyText(buf, len);
    return 1;
}

int QMConnect::Query(int index, std::string& reply) {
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
    if (index == 0 && Contains(out, "QM8400")) {
        // The module list tells which QM8400 variant answers.
        std::string modules;
        Log("Query", "Send", ":INPUT:MODULE?", LogInformation);
        if (send_(deviceId, ":INPUT:MODULE?") == 0) {
            Sleep(10);
            Log("Query", "Receive", ":INPUT:MODULE?", LogInformation);
            if (ReceiveReply(modules)) {
                int k = 0;
                size_t pos = 0;
                for (;;) {
                    const size_t comma = modules.find(',', pos);
                    if (LeadingInt(modules.substr(pos, comma == std::string::npos ? std::string::npos
                                                                                  : comma - pos)) != 0)
                        ++k;
                    if (comma == std::string::npos) break;
                    pos = comma + 1;
                }
                if (k > 0 && k < 8) {
                    for (size_t at = out.find("QM8400"); at != std::string::npos; at = out.find("QM8400", at + 6))
                        out.replace(at, 6, kQM84xx[k]);
                    Log("Query", "Receive buffer change", out, LogInformation);
                }
            }
        }
    }
    reply = out;
    return 1;
}

void QMConnect::EncodeUsbAddress() {
    if (!IsLibraryLoaded()) return;
    char out[512] = {};
    if (encodeSerial_(out, sizeof out, address.c_str()) == 0) {
        out[sizeof out - 1] = '\0';
        address = out;
    }
}

// ---- command exchange --------------------------------------------------

int QMConnect::ErrorQueueCheck() {
    Sleep(20);
    std::string r;
    if (!Query(3, r)) {
        // A failed query ends the check; the previous answer means nothing.
        AppendMessageLog(GetTimePrefix() + kCommError);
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
            AppendMessageLog(GetTimePrefix() + kCommError);
            return 0;
        }
    }
    // Any entry, even one not shown, fails the check.
    return entries == 0 ? 1 : 0;
}

int QMConnect::SendAnyCommand(const std::string& command, std::string* reply, bool checkErrors) {
    if (!IsLibraryLoaded()) return 0;
    Log("SendAnyCommand", "Send", command, LogInformation);
    if (send_(deviceId, command.c_str()) != 0) {
        Log("SendAnyCommand", "Send", "Error", LogError);
        AppendMessageLog(GetTimePrefix() + kCommError);
        return 0;
    }
    if (command == "*RST") {
        const int wait = (selectedModel == 9 || selectedModel == 31) ? 4000 : 1000;
        Log("SendAnyCommand", wait == 4000 ? "4000" : "1000", "", LogDebug);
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
            AppendMessageLog(GetTimePrefix() + kCommError);
            return 0;
        }
        *reply = text;
        Log("SendAnyCommand", "Receive buffer", text, LogInformation);
        return 1;
    }
    return 1;
}

int QMConnect::RunCommandScript(CommandScript script) {
    int64_t pollStart = -1;
    const bool direct = reportData.currentRange.find('A') != std::string::npos;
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
        case ScriptCrestFactor: command += reportData.crestFactor6 == 1 ? "6" : "3"; break;
        case ScriptUpdateRate: command += reportData.updateRate; break;
        case ScriptCurrentRange: command += reportData.currentRange; break;
        case ScriptDirectOnly: run = direct; break;
        case ScriptDirectRange: run = direct; command += reportData.currentRange; break;
        case ScriptSensorOnly: run = !direct; break;
        case ScriptSensorRange: run = !direct; command += reportData.currentRange; break;
        case ScriptSensorRatio: run = !direct; command += reportData.sensorRatio; break;
        case ScriptWithHarmonics: run = harmonicsOption == 1; break;
        case ScriptWithoutHarmonics: run = harmonicsOption != 1; break;
        case ScriptVoltageRange: command += reportData.voltageRange; break;
        default: break;
        }
        if (!run) {
            ++i;
            continue;
        }
        if (command.size() > 511) command.resize(511);
        std::string reply;
        if (!SendAnyCommand(command, &reply, true)) {
            const bool harm = step.kind == ScriptHarm140 || step.kind == ScriptHarm2900;
            AppendMessageLog(GetTimePrefix() + (harm ? std::string(kCommError) : std::string(kInitFailed)));
            return 0;
        }
        if (step.kind == ScriptPollReady) {
            if (!reply.empty() && reply[0] == '1') {
                pollStart = -1;
                ++i;
                continue;
            }
            // A meter that never updates must not hold the configuration for ever.
            const int64_t now = platform::GetClock().MonotonicMs();
            if (pollStart < 0) pollStart = now;
            if (now - pollStart > kPollLimitMs) {
                AppendMessageLog(GetTimePrefix() + kInitFailed);
                return 0;
            }
            continue;
        }
        if (step.kind == ScriptHarm140 || step.kind == ScriptHarm2900) {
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
    int result = 0;
    const int g = ModelGroupOf(modelCode);
    if (g < 0) {
        AppendMessageLog(GetTimePrefix() + "Error: Illigal QM.\r\n");
    } else {
        const bool cf6 = reportData.crestFactor6 == 1;
        std::string range;
        const long long rated = LeadingInt(reportData.ratedVoltage);
        if (const RangeText* row = VoltageRangeRow(g, cf6)) {
            for (int i = 0; i < kVoltageRangeColumns && row[i] && std::strcmp(row[i], "END") != 0; ++i) {
                if (LeadingInt(row[i]) >= rated) {
                    range = std::string(row[i]) + "V";
                    break;
                }
            }
        }
        reportData.voltageRange = range;
        Log("FirstConfiguration", cf6 ? "Set the voltage CF6" : "Set the voltage CF3", range, LogDebug);
        if (range.empty()) {
            AppendMessageLog(GetTimePrefix() +
                             "Error: Selected voltage range is too big. Please set smaller voltage value in "
                             "\"Preparing for Measurement\" step.\r\n");
        } else {
            AppendMessageLog("Initializing QM\r\n");
            const bool direct = reportData.currentRange.find('A') != std::string::npos;
            switch (g) {
            case 0:
                result = RunCommandScript(ScriptQM140);
                if (result) {
                    AppendMessageLog("Checking : General Condition\r\n");
                    if (harmonicsOption == 1) result = RunCommandScript(ScriptQM140Harmonics);
                }
                break;
            case 1: result = RunCommandScript(ScriptQM640); break;
            case 2:
                if (!direct) {
                    if (modelCode == 5) modelCode = 7;
                    else if (modelCode == 6) modelCode = 8;
                }
                result = RunCommandScript(ScriptQM2900Setup);
                if (result) {
                    AppendMessageLog("Checking : General Condition\r\n");
                    result = RunCommandScript(ScriptQM2900Check);
                }
                break;
            case 3: result = RunCommandScript(ScriptQM4300); break;
            case 4:
                if (!direct) {
                    if (modelCode == 13) modelCode = 15;
                    else if (modelCode == 14) modelCode = 16;
                }
                result = RunCommandScript(ScriptQM6700);
                break;
            case 5: result = RunCommandScript(ScriptQM520); break;
            case 6:
                if (!direct) {
                    if (modelCode == 20) modelCode = 22;
                    else if (modelCode == 21) modelCode = 23;
                }
                result = RunCommandScript(ScriptQM6700E);
                break;
            case 7: result = RunCommandScript(ScriptQM520E); break;
            case 8: result = RunCommandScript(ScriptQM4300); break;
            case 9: result = RunCommandScript(ScriptQM8400); break;
            default: break;
            }
        }
    }
    if (result == 1 && harmonicsOption == 0) AppendMessageLog("Information: No Harmonics Option.\r\n");
    Log("FirstConfiguration", "End", result == 1 ? "ret = OK" : "ret = NG", LogDebug);
    return result;
}

// ---- measurement -------------------------------------------------------

int QMConnect::StartMeasuer() {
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
    elapsedSeconds = 0;
    reportData.SetMeterGroup(modelCode, harmonicsOption);
    reportData.ResetForStart();
    // The previous run's bits must not leak into this run's stop factor.
    reportData.resultBits = 0;
    const int result = FirstConfiguration();
    if (result == 0) {
        Log("StartMeasuer", "Error", "", LogError);
        state = WAIT_START;
    } else {
        AppendMessageLog("00:00:00 Starting Measurement\r\n");
        std::lock_guard<std::mutex> lock(threadMu_);
        thread_ = std::thread([this] { MeasureThread(); });
    }
    Log("StartMeasuer", "End", "", LogDebug);
    return result;
}

void QMConnect::StopMeasure() {
    for (;;) {
        const int s = state.load();
        if (s == RUN) {
            std::lock_guard<std::mutex> lock(stateMu_);
            if (state.load() != RUN) continue;
            reportData.resultBits = 0x1000;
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

void QMConnect::StopFromThread(const char* why, unsigned bit, const char* line) {
    std::lock_guard<std::mutex> lock(stateMu_);
    const bool meterReported = bit == 0x40000 || bit == 0x80000;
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

void QMConnect::MeasureThread() {
    pthread_setname_np(pthread_self(), "MeasureThread");
    // Best effort: the meter is polled on time even on a busy machine.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
    Log("MeasureThread", "Start", "", LogDebug);
    int step = 0;
    elapsedSeconds = 0;
    reportData.subSecondCount = 0;
    const int code = modelCode;
    const bool startCheck = !(code >= 5 && code <= 8);
    int period = reportData.periodTime;
    char text[160];
    if (reportData.standardIndex == 0) {
        std::snprintf(text, sizeof text, "%d seconds", period);
        Log("MeasureThread", "ED1", text, LogInformation);
    } else {
        // A cycle time read from a file can be large: ten of them must not wrap.
        const long long cycles = 10LL * reportData.cycleTime;
        const int p = period < cycles ? period : static_cast<int>(cycles);
        std::snprintf(text, sizeof text, "min %d seconds (period = %d seconds, cycle = %lld seconds)", p, period,
                      cycles);
        Log("MeasureThread", "ED2", text, LogInformation);
        period = p;
    }
    int64_t lastData = platform::GetClock().MonotonicMs();
    for (;;) {
        if (state.load() == WAIT_START) {
            keepAwake_.Release();
            Log("MeasureThread", "End", "", LogDebug);
            return;
        }
        Sleep(50);
        std::string reply;
        const int s = state.load();
        if (s == START) {
            if (!SendAnyCommand(":INTEG:START", &reply, startCheck)) {
                ErrorExit(false);
                return;
            }
            Log("MeasureThread", "Migration", "START -> RUN", LogInformation);
            std::lock_guard<std::mutex> lock(stateMu_);
            reportData.resultBits = 0;
            state = RUN;
            lastData = platform::GetClock().MonotonicMs();
        } else if (s == STOP) {
            FinishRun();
            return;
        } else if (s == RUN) {
            if (step == 0) {
                if (!SendAnyCommand("STAT:EESR?", &reply, true)) { ErrorExit(false); return; }
                step = 1;
            } else if (step == 1) {
                if (!SendAnyCommand("STAT:EESR?", &reply, true)) { ErrorExit(false); return; }
                const long long v = LeadingInt(reply);
                if (v & overRangeMask)
                    StopFromThread("Over Range detected", 0x40000, "[Error] Over Range detected.\r\n");
                if (v & peakOverMask)
                    StopFromThread("Peak Over detected", 0x80000, "[Error] Peak Over detected.\r\n");
                if (v & 1) {
                    step = 2;
                    lastData = platform::GetClock().MonotonicMs();
                } else if (platform::GetClock().MonotonicMs() - lastData > kPollLimitMs) {
                    // A meter that answers but never updates must not hold the run for ever.
                    AppendMessageLog(GetTimePrefix() + "Error: No data from QM.\r\n");
                    ErrorExit(false);
                    return;
                }
            } else {
                const char* query = code <= 2 ? "MEASURE:NORM:VAL?" : ":NUMERIC:NORMAL:VALUE?";
                if (!SendAnyCommand(query, &reply, true)) {
                    Log("MeasureThread", "RUN", "Error", LogInformation);
                    ErrorExit(false);
                    return;
                }
                const int secs = reportData.ParseElapsedTime(reply);
                const int elapsed = elapsedSeconds.load();
                // Within a run the meter's time never goes back: such a reply is not this run's data.
                if (secs == -1 || secs < elapsed) { ErrorExit(true); return; }
                // The meter may update between the status poll and this reading; the next poll
                // then reports that update again. Stored twice, its time would repeat.
                if (secs == elapsed && !RoomForUpdate(reportData.subSecondCount, reportData.updateInterval)) {
                    step = 1;
                    continue;
                }
                if (reportData.fixedPeriodMode == 1) {
                    if (elapsed >= period) {
                        StopFromThread("Reached the period", 0x100, nullptr);
                        continue;
                    }
                } else if (elapsed % 10 == 0 && reportData.subSecondCount == 0) {
                    const int stable = reportData.EvalStability();
                    const std::string trace = reportData.GetStabilityTrace();
                    if (!trace.empty()) AppendMessageLog(FormatElapsedPrefix(elapsed) + trace + "\r\n");
                    if (stable) {
                        StopFromThread("Power value stabilized", 0, nullptr);
                        reportData.OnStabilized();
                        continue;
                    }
                    if (elapsed >= 10800) {
                        StopFromThread("3 Hours elapsed", 0x200, "[Abort] 3 Hours elapsed.\r\n");
                        continue;
                    }
                }
                if (secs == elapsed) reportData.subSecondCount = reportData.subSecondCount + 1;
                else reportData.subSecondCount = 0;
                if (!reportData.ParseSample(reply)) { ErrorExit(true); return; }
                elapsedSeconds = secs;
                step = 1;
                keepAwake_.Hold("Standby power measurement running");
            }
        }
    }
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
        reportData.resultBits = 0x20000;
        AppendMessageLog(kInvalidData);
    }
    Log("MeasureThread", "End", "Error thread", LogError);
    if (!dataError) reportData.resultBits |= 0x10000;
    std::string reply;
    SendAnyCommand(":INTEG:STOP;:INTEG:RESET", &reply, true);
    keepAwake_.Release();
    state = WAIT_START;
}

// ---- device search -----------------------------------------------------

bool QMConnect::IsSelectedModel(const std::string& idn) const {
    switch (selectedModel) {
    case 0: return Contains(idn, "531401");
    case 3: return Contains(idn, "531201") || Contains(idn, "531202") || Contains(idn, "531203");
    case 5: return Contains(idn, "531101");
    case 9: return ContainsNumbered(idn, "QM430", 1, 6) || ContainsNumbered(idn, "QM430", 1, 6, "E");
    case 13: return ContainsNumbered(idn, "53130", 1, 4) || ContainsNumbered(idn, "QM670", 1, 4, "E");
    case 17:
        return (Contains(idn, "QM520") || Contains(idn, "QM520E")) && !Contains(idn, "QM520HC") &&
               !Contains(idn, "QM520EH");
    case 31: return ContainsNumbered(idn, "QM840", 1, 7);
    default: return false;
    }
}

bool QMConnect::IsSelectedOption(const std::string&) const { return true; }

bool QMConnect::IsSelectedDevice(const std::string& idn, const std::string& opt) const {
    return IsSelectedModel(idn) && IsSelectedOption(opt);
}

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
        if (search_(WireUsbTmc2, found, kMax, &n, nullptr) != 0) n = 0;
        break;
    case WireVxi11:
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
    int kept = *count < 0 ? 0 : *count;
    for (int i = 0; i < n && kept < kMax; ++i) {
        found[i].address[sizeof found[i].address - 1] = '\0';
        deviceId = -1;
        int id = -1;
        std::string idn, opt;
        bool ok = initialize_(wire, found[i].address, &id) == 0 && id >= 0;
        if (ok) {
            deviceId = id;
            ok = setTerm_(id, 2, 1) == 0 && setTimeout_(id, 30) == 0 && Query(0, idn) && Query(1, opt);
        }
        if (id >= 0) finish_(id);
        deviceId = -1;
        if (!ok || !IsSelectedDevice(idn, opt)) continue;
        std::string text = found[i].address;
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
