// Stand-in for the NI-488.2 driver library (libgpib.so.0): four boards
// "GPIB0".."GPIB3" with simulated meters at chosen primary addresses. Every
// call is logged; a test can make the next call of a routine fail, let a
// meter request service and read what the meters received. The routines and
// their numbering follow the library's C interface.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "sim/standin/StandInMeter.h"

// Marks a routine as an unmangled C symbol that stays visible from the shared library even when
// symbols are hidden by default.
#define EXPORT extern "C" __attribute__((visibility("default")))

using Addr4882_t = unsigned short;

extern "C" {
// Process-wide status globals of the C interface. SetStatus writes them together with thread-local
// copies, so concurrent callers can overwrite each other's globals, but the Thread* routines still
// give each thread its own last status.
__attribute__((visibility("default"))) volatile int ibsta = 0;
__attribute__((visibility("default"))) volatile int iberr = 0;
__attribute__((visibility("default"))) volatile int ibcnt = 0;
__attribute__((visibility("default"))) volatile long ibcntl = 0;
}

namespace {

// Ok always sets the completion and controller-in-charge bits. Error sets the error and completion
// bits and stores the error code in iberr.
constexpr int kErr = 0x8000, kTimo = 0x4000, kEnd = 0x2000, kCmpl = 0x0100, kCic = 0x0020;
constexpr int kEnol = 2, kEarg = 4, kEabo = 6, kEneb = 7;
constexpr int kBoards = 4;
// In Send, kNlEnd appends a newline, and kNullEnd leaves unfinished bytes waiting for a later
// newline. In a read, kStopEnd means no stop byte is looked for.
constexpr int kNullEnd = 0, kNlEnd = 2;
constexpr int kStopEnd = 0x100;

// State behind a unit descriptor returned by ibfind or ibdev.
struct Descriptor {
    int board = 0;
    int pad = -1;  // -1: a board descriptor
    // Time-out code, converted to milliseconds by MsOfCode; the default 13 gives 10000 ms.
    int tmoCode = 13;
};

// All simulated bus state. Every field except log and failures is touched only under mu; those two
// lock themselves. changed is notified when a meter gets a reply or a service request, so waiting
// reads and WaitSRQ check again.
struct Bus {
    std::mutex mu;
    std::condition_variable changed;
    std::map<int, Descriptor> descriptors;
    // Descriptors are numbered upward from 0 and are not reused after ibonl; only gpibsim_Reset
    // restarts the count.
    int nextDescriptor = 0;
    // Read and WaitSRQ wait this long. Only ibtmo or ibconfig on a board descriptor changes it; a
    // device descriptor's code is stored in the descriptor but waits do not use it.
    int boardTmo[kBoards] = {13, 13, 13, 13};
    // Set by ReceiveSetup for RcvRespMsg. With -1, MeterAt looks for address 255, finds no meter,
    // and the read waits out the time-out.
    int talker[kBoards] = {-1, -1, -1, -1};
    std::map<std::pair<int, int>, std::shared_ptr<standin::Meter>> meters;
    standin::CallLog log;
    standin::Failures failures;
};

// A function-local static, so it is built on first use regardless of the order in which globals
// are initialised.
Bus& TheBus() {
    static Bus bus;
    return bus;
}

thread_local int t_sta = 0, t_err = 0;
thread_local long t_cntl = 0;

void SetStatus(int sta, int err, long cnt) {
    t_sta = sta;
    t_err = err;
    t_cntl = cnt;
    ibsta = sta;
    iberr = err;
    ibcnt = static_cast<int>(cnt);
    ibcntl = cnt;
}

// A success keeps this thread's last iberr rather than clearing it.
void Ok(long cnt = 0, int extra = 0) { SetStatus(kCmpl | kCic | extra, t_err, cnt); }
void Error(int err, long cnt = 0, int extra = 0) { SetStatus(kErr | kCmpl | extra, err, cnt); }

// An injected failure of this routine, if one is due.
bool Injected(const char* routine) {
    // A due failure is used up: one FailNext makes exactly one later call of that routine fail
    // with the given code. That call has already been logged by then.
    int code = 0;
    if (!TheBus().failures.Take(routine, &code)) return false;
    Error(code);
    return true;
}

// Out-of-range codes fall back to 10000 ms. For example, code 13 gives 10000 and code 0 gives
// 60000.
int MsOfCode(int code) {
    static constexpr int kMs[] = {60000, 1, 1, 1, 1, 1, 3, 10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000, 300000, 1000000};
    return code >= 0 && code <= 17 ? kMs[code] : 10000;
}

// For example, {0, 5, 13} gives '0,5,13'.
std::string Args(std::initializer_list<long> values) {
    std::string s;
    for (long v : values) s += (s.empty() ? "" : ",") + std::to_string(v);
    return s;
}

void Log(const std::string& routine, const std::string& args) { TheBus().log.Add(routine + "(" + args + ")"); }

bool BoardOk(int board) { return board >= 0 && board < kBoards; }

std::shared_ptr<standin::Meter> MeterAt(Bus& b, int board, int pad) {
    // Only the low byte of the address is matched. A meter marked gone by a drop fault counts as
    // absent.
    auto it = b.meters.find({board, pad & 0xFF});
    if (it == b.meters.end() || it->second->gone) return nullptr;
    return it->second;
}

// Shared body of the one-value settings: it logs the call, applies any injected failure, then runs
// apply on the descriptor under the lock. An unknown ud gives the argument error. All routines
// except ibtmo pass an apply that does nothing, so they only log and succeed.
int Configure(int ud, const char* routine, int value, void (*apply)(Bus&, Descriptor&, int)) {
    Log(routine, Args({ud, value}));
    if (Injected(routine)) return ibsta;
    Bus& b = TheBus();
    std::lock_guard<std::mutex> g(b.mu);
    auto it = b.descriptors.find(ud);
    if (it == b.descriptors.end()) {
        Error(kEarg);
        return ibsta;
    }
    apply(b, it->second, value);
    Ok();
    return ibsta;
}

// A board descriptor also sets the board-wide time-out used by reads and WaitSRQ.
void SetTmo(Bus& b, Descriptor& d, int v) {
    d.tmoCode = v;
    if (d.pad < 0) b.boardTmo[d.board] = v;
}

// Reads the addressed talker's reply into buf. With nothing to read, or a
// reply that never ends, the call waits out the board's time-out.
void Read(int board, int pad, void* buffer, long count, int termination) {
    Bus& b = TheBus();
    std::unique_lock<std::mutex> g(b.mu);
    // -1 means there is no stop byte; otherwise the low byte of termination is the stop byte.
    const int stop = termination == kStopEnd ? -1 : termination & 0xFF;
    // A single deadline covers the whole call, so a partial reply followed by silence still ends
    // after the board's time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(MsOfCode(b.boardTmo[board]));
    long got = 0;
    for (;;) {
        auto m = MeterAt(b, board, pad);
        if (m && !m->output.empty() && got < count) {
            bool ended = false;
            got += static_cast<long>(standin::TakeOutput(*m, static_cast<char*>(buffer) + got,
                                                         static_cast<size_t>(count - got), stop, &ended));
            // END is reported when the stop byte arrives, or when a terminated reply runs out. A
            // full buffer without either is reported as success without END.
            if (ended) return Ok(got, kEnd);
            if (got == count) return Ok(got);
        }
        // Each wake-up checks the meter again. On time-out, the bytes already copied are still
        // counted in ibcntl.
        if (b.changed.wait_until(g, deadline) == std::cv_status::timeout) return Error(kEabo, got, kTimo);
    }
}

}  // namespace

// ---- NI-488.2 routines ----

EXPORT int ThreadIbsta(void) { return t_sta; }
EXPORT int ThreadIberr(void) { return t_err; }
EXPORT int ThreadIbcnt(void) { return static_cast<int>(t_cntl); }
EXPORT long ThreadIbcntl(void) { return t_cntl; }

EXPORT int ibfind(const char* name) {
    Log("ibfind", name ? name : "(null)");
    if (Injected("ibfind")) return -1;
    int board = -1;
    // Only 'GPIB0' to 'GPIB3' are accepted: the fifth character must be a board digit and the
    // sixth must be the terminating null.
    if (name && std::strncmp(name, "GPIB", 4) == 0 && name[4] >= '0' && name[4] < '0' + kBoards && !name[5])
        board = name[4] - '0';
    if (board < 0) {
        Error(kEneb);
        return -1;
    }
    Bus& b = TheBus();
    std::lock_guard<std::mutex> g(b.mu);
    const int ud = b.nextDescriptor++;
    // A board descriptor starts with the board's current time-out code.
    b.descriptors[ud] = Descriptor{board, -1, b.boardTmo[board]};
    Ok();
    return ud;
}

EXPORT int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    Log("ibdev", Args({board, pad, sad, tmo, eot, eos}));
    if (Injected("ibdev")) return -1;
    if (!BoardOk(board)) {
        Error(kEneb);
        return -1;
    }
    // sad, eot and eos are only logged; they are not checked or stored.
    if (pad < 0 || pad > 30 || tmo < 0 || tmo > 17) {
        Error(kEarg);
        return -1;
    }
    Bus& b = TheBus();
    std::lock_guard<std::mutex> g(b.mu);
    const int ud = b.nextDescriptor++;
    b.descriptors[ud] = Descriptor{board, pad, tmo};
    Ok();
    return ud;
}

EXPORT int ibeos(int ud, int v) { return Configure(ud, "ibeos", v, [](Bus&, Descriptor&, int) {}); }
EXPORT int ibeot(int ud, int v) { return Configure(ud, "ibeot", v, [](Bus&, Descriptor&, int) {}); }
EXPORT int ibtmo(int ud, int v) { return Configure(ud, "ibtmo", v, SetTmo); }
EXPORT int ibsre(int ud, int v) { return Configure(ud, "ibsre", v, [](Bus&, Descriptor&, int) {}); }
EXPORT int ibdma(int ud, int v) { return Configure(ud, "ibdma", v, [](Bus&, Descriptor&, int) {}); }

EXPORT int ibonl(int ud, int v) {
    Log("ibonl", Args({ud, v}));
    if (Injected("ibonl")) return ibsta;
    Bus& b = TheBus();
    std::lock_guard<std::mutex> g(b.mu);
    // Any value of v removes the descriptor, so a second call on the same ud gives the argument
    // error.
    if (b.descriptors.erase(ud) == 0) Error(kEarg);
    else Ok();
    return ibsta;
}

EXPORT int ibconfig(int ud, int option, int value) {
    Log("ibconfig", Args({ud, option, value}));
    if (Injected("ibconfig")) return ibsta;
    Bus& b = TheBus();
    std::lock_guard<std::mutex> g(b.mu);
    auto it = b.descriptors.find(ud);
    // Only option 3 is accepted, and it sets the time-out just as ibtmo does.
    if (it == b.descriptors.end() || option != 3) {
        Error(kEarg);
        return ibsta;
    }
    SetTmo(b, it->second, value);
    Ok();
    return ibsta;
}

EXPORT void SendIFC(int board) {
    Log("SendIFC", Args({board}));
    if (Injected("SendIFC")) return;
    if (!BoardOk(board)) return Error(kEneb);
    Ok();
}

EXPORT void DevClear(int board, Addr4882_t addr) {
    Log("DevClear", Args({board, addr}));
    if (Injected("DevClear")) return;
    Bus& b = TheBus();
    std::lock_guard<std::mutex> g(b.mu);
    auto m = BoardOk(board) ? MeterAt(b, board, addr) : nullptr;
    if (!m) return Error(kEnol);
    // Discards both a partly sent message and any unread reply.
    m->pending.clear();
    m->output.clear();
    Ok();
}

EXPORT void Trigger(int board, Addr4882_t addr) {
    Log("Trigger", Args({board, addr}));
    if (Injected("Trigger")) return;
    Bus& b = TheBus();
    std::lock_guard<std::mutex> g(b.mu);
    if (!BoardOk(board) || !MeterAt(b, board, addr)) return Error(kEnol);
    Ok();
}

EXPORT void Send(int board, Addr4882_t addr, const void* data, long count, int eotMode) {
    const char* bytes = static_cast<const char*>(data);
    Log("Send", Args({board, addr}) + "," + standin::Escape(bytes, count > 0 ? size_t(count) : 0) + "," +
                    Args({count, eotMode}));
    if (Injected("Send")) return;
    if (!BoardOk(board) || count < 0) return Error(kEarg);
    Bus& b = TheBus();
    std::lock_guard<std::mutex> g(b.mu);
    auto m = MeterAt(b, board, addr);
    if (!m) return Error(kEnol);
    // Bytes build up across Send calls until a newline or an end mode completes a message.
    m->pending.append(bytes, static_cast<size_t>(count));
    if (eotMode == kNlEnd) m->pending += '\n';
    // A message ends at a line end, or where EOI marks its last byte.
    size_t nl;
    while ((nl = m->pending.find('\n')) != std::string::npos) {
        const std::string message = m->pending.substr(0, nl);
        m->pending.erase(0, nl + 1);
        standin::Deliver(*m, message);
    }
    // Any end mode other than kNullEnd delivers the leftover bytes as a message, so '*IDN?' sent
    // without a newline is still processed.
    if (eotMode != kNullEnd && !m->pending.empty()) {
        const std::string message = m->pending;
        m->pending.clear();
        standin::Deliver(*m, message);
    }
    // Wakes readers blocked in Read so they see the reply that Deliver produced.
    b.changed.notify_all();
    // The reported count includes the newline that kNlEnd added.
    Ok(count + (eotMode == kNlEnd ? 1 : 0));
}

EXPORT void Receive(int board, Addr4882_t addr, void* buffer, long count, int termination) {
    Log("Receive", Args({board, addr, count, termination}));
    if (Injected("Receive")) return;
    if (!BoardOk(board) || count < 0 || buffer == nullptr) return Error(kEarg);
    Read(board, addr, buffer, count, termination);
}

EXPORT void ReceiveSetup(int board, Addr4882_t addr) {
    Log("ReceiveSetup", Args({board, addr}));
    if (Injected("ReceiveSetup")) return;
    if (!BoardOk(board)) return Error(kEarg);
    Bus& b = TheBus();
    std::lock_guard<std::mutex> g(b.mu);
    b.talker[board] = addr & 0xFF;
    Ok();
}

EXPORT void RcvRespMsg(int board, void* buffer, long count, int termination) {
    Log("RcvRespMsg", Args({board, count, termination}));
    if (Injected("RcvRespMsg")) return;
    if (!BoardOk(board) || count < 0 || buffer == nullptr) return Error(kEarg);
    int talker = -1;
    {
        std::lock_guard<std::mutex> g(TheBus().mu);
        talker = TheBus().talker[board];
    }
    // The talker is copied under the lock, which is released before Read, because Read takes the
    // same mutex itself.
    Read(board, talker, buffer, count, termination);
}

EXPORT void SendCmds(int board, const void* cmds, long count) {
    Log("SendCmds", Args({board}) + "," + standin::Escape(static_cast<const char*>(cmds), size_t(count)));
    if (Injected("SendCmds")) return;
    if (!BoardOk(board)) return Error(kEarg);
    Ok(count);
}

EXPORT void ReadStatusByte(int board, Addr4882_t addr, short* result) {
    Log("ReadStatusByte", Args({board, addr}));
    if (Injected("ReadStatusByte")) return;
    Bus& b = TheBus();
    std::lock_guard<std::mutex> g(b.mu);
    auto m = BoardOk(board) ? MeterAt(b, board, addr) : nullptr;
    if (!m || result == nullptr) return Error(kEnol);
    *result = static_cast<short>(m->statusByte);
    // Only the request bit is cleared, so a second poll returns the rest of the status byte
    // unchanged.
    m->statusByte &= ~0x40;  // a serial poll takes the request back
    Ok();
}

EXPORT void WaitSRQ(int board, short* result) {
    Log("WaitSRQ", Args({board}));
    if (Injected("WaitSRQ")) return;
    if (!BoardOk(board) || result == nullptr) return Error(kEarg);
    Bus& b = TheBus();
    std::unique_lock<std::mutex> g(b.mu);
    // True when any present meter on this board has its request bit set; meters marked gone are
    // skipped.
    auto requesting = [&] {
        for (const auto& [key, m] : b.meters)
            if (key.first == board && !m->gone && (m->statusByte & 0x40)) return true;
        return false;
    };
    // wait_for with a predicate checks first, so a request that is already pending returns at
    // once.
    const bool srq = b.changed.wait_for(g, std::chrono::milliseconds(MsOfCode(b.boardTmo[board])), requesting);
    *result = srq ? 1 : 0;
    // A time-out here is not an error: the time-out bit is set without the error bit, and result
    // is 0.
    if (srq) Ok();
    else SetStatus(kCmpl | kCic | kTimo, t_err, 0);
}

// ---- control of the simulated bus (tests) ----

EXPORT void gpibsim_Reset(void) {
    // Returns the bus to its freshly loaded state between tests, including meters, log and queued
    // failures.
    Bus& b = TheBus();
    std::lock_guard<std::mutex> g(b.mu);
    b.meters.clear();
    b.descriptors.clear();
    b.nextDescriptor = 0;
    std::fill(std::begin(b.boardTmo), std::end(b.boardTmo), 13);
    std::fill(std::begin(b.talker), std::end(b.talker), -1);
    b.log.Clear();
    b.failures.Clear();
}

// 0, or -1 when the board, address or options are bad.
EXPORT int gpibsim_AddMeter(int board, int pad, const char* options) {
    // A bad option string makes MakeMeter return null, which also gives -1.
    if (!BoardOk(board) || pad < 0 || pad > 30) return -1;
    auto m = standin::MakeMeter(options ? options : "");
    if (!m) return -1;
    Bus& b = TheBus();
    std::lock_guard<std::mutex> g(b.mu);
    // Adding at an address that already has a meter replaces that meter.
    b.meters[{board, pad}] = m;
    return 0;
}

// The meter asserts SRQ with this status byte (bit 0x40 is added).
EXPORT int gpibsim_RequestService(int board, int pad, int stb) {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> g(b.mu);
    auto m = MeterAt(b, board, pad);
    if (!m) return -1;
    // Only the low 8 bits of stb are kept; for example, stb 0x01 is stored as 0x41.
    m->statusByte = (stb & 0xFF) | 0x40;
    b.changed.notify_all();
    return 0;
}

EXPORT void gpibsim_FailNext(const char* routine, int err) { TheBus().failures.FailNext(routine ? routine : "", err); }
EXPORT int gpibsim_CallLog(char* buf, int size) { return TheBus().log.Copy(buf, size); }
EXPORT void gpibsim_ClearLog(void) { TheBus().log.Clear(); }

// The messages a meter received, one a line.
EXPORT int gpibsim_Transcript(int board, int pad, char* buf, int size) {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> g(b.mu);
    // A meter marked gone is still found here, so its transcript can be read after a drop fault.
    auto it = b.meters.find({board, pad});
    if (it == b.meters.end()) return -1;
    std::string all;
    for (const auto& line : it->second->model->Transcript()) all += line + "\n";
    // The text is cut to size-1 bytes and null-terminated. The full length is returned, so a
    // return value not below size means a larger buffer is needed.
    if (buf && size > 0) std::snprintf(buf, static_cast<size_t>(size), "%s", all.c_str());
    return static_cast<int>(all.size());
}
