#pragma once
// A simulated power meter of the QM family: answers the text command set of
// every model group (identification, error queue, configuration, status
// register, integration, numeric and harmonics values) with values from a
// scripted load, on a clock that may run faster than real time.
//
// Thread-safe: every public member may be called from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/LoadProfile.h"

namespace qmsim {

// One row of the model table: model code 0..34, the family the operator
// selects (0, 3, 5, 9, 13, 17, 31) and the model group 0..9.
struct ModelInfo {
    int code;
    int family;
    int group;
    const char* name;
};

// The row of a model code, or nullptr outside 0..34.
const ModelInfo* FindModel(int code);
// A code ("13"), a table name ("QM6700, 30A Model") or a family name ("QM4300E")
// to a model code; nullopt when nothing matches.
std::optional<int> ModelCodeFromText(const std::string& text);

enum class FaultKind {
    OverRange,   // the over-range event bit from the fault time on
    PeakOver,    // the peak-over event bit
    Unreadable,  // the next numeric reply cannot be read
    NoReply,     // the next query is not answered
    Drop,        // the next message closes the connection
    QueueError,  // an error enters the error queue
    Trickle,     // from then on every reply goes out one byte at a time
};

// The pause between two bytes of a trickled reply.
constexpr int kTrickleGapMs = 200;

// A fault fires once, when the integration's elapsed time (meter seconds)
// reaches atSeconds while the meter integrates.
struct Fault {
    FaultKind kind = FaultKind::OverRange;
    double atSeconds = 0;
    int errorCode = -200;  // QueueError only
};

// "overrange@30", "peakover@12.5", "unreadable@40", "noreply@20", "drop@20",
// "trickle@20", "error@10" or "error@10:846". False with a reason in error.
bool ParseFault(const std::string& spec, Fault& fault, std::string& error);
// "1S", "0.25S", "200MS", "500MS" ... to milliseconds (1..60000); nullopt otherwise.
std::optional<int> ParseRateText(const std::string& text);

struct MeterOptions {
    int modelCode = 13;
    std::string optionsText;       // "*OPT?" reply; empty: the model's usual options
    std::string idnText;           // whole "*IDN?" reply; empty: built from the model
    std::string serial = "91Q100001";
    std::string firmware = "F1.01";
    int elements = 1;              // input elements (model name digit, QM8400 modules)
    double speed = 1.0;            // meter seconds per real second
    int updateMs = 1000;           // update interval at power-on and after "*RST"
    LoadProfile load;
    std::vector<Fault> faults;
    // Real time in microseconds from any fixed start; empty: the steady clock.
    std::function<int64_t()> realMicros;
    // The clock stands still until the controller waits for it: a status poll
    // that finds no new update lets the next one fall due. A controller of any
    // speed then reads every update exactly once (speed and realMicros unused).
    bool stepped = false;
};

// What a transport does with one message.
struct Response {
    enum class Kind {
        Reply,    // send text (no terminator included)
        Nothing,  // no reply (a command, or a query that failed)
        Silent,   // injected fault: answer nothing at all, not even an empty frame
        Drop,     // injected fault: close the connection
    };
    Kind kind = Kind::Nothing;
    std::string text;
    bool trickle = false;  // injected fault: send it one byte per kTrickleGapMs
};

struct MeterState;

class MeterModel {
public:
    explicit MeterModel(MeterOptions options);
    ~MeterModel();
    MeterModel(const MeterModel&) = delete;
    MeterModel& operator=(const MeterModel&) = delete;

    // One message (commands separated by ";"; a trailing CR/LF is ignored).
    // Returns the reply of its queries joined by ";", or nothing.
    std::optional<std::string> Handle(const std::string& commandLine);
    // The same with the fault actions a transport must carry out.
    Response Process(const std::string& commandLine);

    // Every message received, in order (as received, without line end).
    std::vector<std::string> Transcript() const;
    void ClearTranscript();

    // Meter clock: seconds since construction, at the speed factor.
    double ClockSeconds() const;
    // Elapsed integration time in meter seconds (0 after a reset).
    double IntegrationSeconds() const;
    bool Integrating() const;

    void AddFault(const Fault& fault);
    // Puts an error into the queue at once ("code,\"text\"").
    void PushError(int code, const std::string& text);

    const ModelInfo& Model() const { return *info_; }
    int UpdateMs() const;

private:
    const ModelInfo* info_;
    mutable std::mutex mu_;
    std::unique_ptr<MeterState> st_;
};

}  // namespace qmsim
