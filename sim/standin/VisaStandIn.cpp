// Stand-in for a VISA library (libvisa.so): resources with simulated meters
// behind them, reads and writes, service-request events through the queue or
// a handler. Every call is logged; a test can set the status the next call of
// a routine returns (a negative one makes it fail, a positive one is a
// warning on a call that still does its work) and let a meter request
// service.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/standin/StandInMeter.h"

// EXPORT gives every entry point C linkage and default visibility, so a loader that resolves
// symbols by name finds them even when the library is built with hidden visibility.
#define EXPORT extern "C" __attribute__((visibility("default")))

using ViStatus = int32_t;
using ViSession = uint32_t;
using ViAttrState = uint64_t;
using ViHndlr = ViStatus (*)(ViSession, uint32_t, uint32_t, void*);

namespace {

constexpr ViStatus kOk = 0;
// Positive completion codes: viRead returns kTermChar or kMaxCnt when it stops on the termination
// character or on a full buffer, and the event routines return the others for a mechanism already
// enabled or disabled or for an empty queue.
constexpr ViStatus kTermChar = 0x3FFF0005, kMaxCnt = 0x3FFF0006;
constexpr ViStatus kEventEn = 0x3FFF0002, kEventDis = 0x3FFF0003, kQueueEmpty = 0x3FFF0004;
// The casts turn these high-bit patterns into negative ViStatus values, which is what the preset <
// 0 test in Call relies on.
constexpr ViStatus kErrInvObject = static_cast<ViStatus>(0xBFFF000E);
constexpr ViStatus kErrRsrcNfound = static_cast<ViStatus>(0xBFFF0011);
constexpr ViStatus kErrTmo = static_cast<ViStatus>(0xBFFF0015);
constexpr ViStatus kErrNsupAttr = static_cast<ViStatus>(0xBFFF001D);
constexpr ViStatus kErrNsupOper = static_cast<ViStatus>(0xBFFF0067);
constexpr ViStatus kErrInvEvent = static_cast<ViStatus>(0xBFFF0026);
// The only attribute ids viSetAttribute and viGetAttribute accept; any other id gets kErrNsupAttr.
constexpr uint32_t kAttrRsrcName = 0xBFFF0002, kAttrSendEndEn = 0x3FFF0016, kAttrTermChar = 0x3FFF0018,
                   kAttrTmoValue = 0x3FFF001A, kAttrTermCharEn = 0x3FFF0038;
// The only event type the event routines accept; any other type gets kErrInvEvent.
constexpr uint32_t kSrq = 0x3FFF200B;
// The resource-manager handle from viOpenDefaultRM is never stored in sessions, and session and
// find-list ids start at 100, so the two cannot collide.
constexpr ViSession kRm = 1;

// Per-session settings and service-request delivery state, stored in Visa::sessions under
// Visa::mu.
struct Session {
    std::string resource;
    // Bounds each viRead wait; viWaitOnEvent uses its own timeout argument instead.
    uint32_t timeoutMs = 2000;
    int termChar = '\n';
    // Off by default, so a read ends only at the meter's end mark, at a full buffer or at the
    // deadline.
    bool termEnabled = false;
    // When on, viWrite delivers a trailing message that has no newline.
    bool sendEnd = true;
    bool queueOn = false, handlerOn = false;
    ViHndlr handler = nullptr;
    void* userHandle = nullptr;
    // Handler threads started by visasim_RequestService that have not yet returned;
    // viUninstallHandler waits for this to drop to zero.
    int handlersRunning = 0;
    // One entry per service request that arrived while queueOn was set; viWaitOnEvent pops from
    // the front and viDiscardEvents empties it.
    std::deque<int> events;
};

// All library state sits behind mu; changed is notified whenever output, events or handler counts
// change, so blocked viRead, viWaitOnEvent and viUninstallHandler calls recheck.
struct Visa {
    std::mutex mu;
    std::condition_variable changed;
    // A vector keeps viFindRsrc results in the order tests added resources; lookups compare names
    // case-insensitively.
    std::vector<std::pair<std::string, std::shared_ptr<standin::Meter>>> resources;  // in order of adding
    std::map<ViSession, Session> sessions;
    // Maps a find-list id to its matched names and the index of the next name viFindNext returns.
    std::map<uint32_t, std::pair<std::vector<std::string>, size_t>> findLists;
    // One counter serves both sessions and find lists, so viClose can erase either kind by id.
    uint32_t next = 100;
    standin::CallLog log;
    standin::Failures statuses;
};

// The function-local static is built on first use, and C++ makes that initialisation thread-safe
// whichever entry point runs first.
Visa& V() {
    static Visa v;
    return v;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The VISA pattern forms the library is asked for: '?' one character, '*'
// any run (so "?*" is one or more); case does not matter.
bool Match(const char* p, const char* s) {
    if (*p == '\0') return *s == '\0';
    // '*' first tries matching an empty run, then takes one more character of s and retries; for
    // example, "?*INSTR" on "USB0::INSTR" lets '?' take 'U' and '*' grow until "INSTR" remains.
    if (*p == '*') return Match(p + 1, s) || (*s && Match(p, s + 1));
    // Any pattern character other than '*' needs a character of s.
    if (*s == '\0') return false;
    if (*p == '?' || std::tolower(static_cast<unsigned char>(*p)) == std::tolower(static_cast<unsigned char>(*s)))
        return Match(p + 1, s + 1);
    return false;
}

// Caller holds Visa::mu; returns nullptr both for an unknown name and for a meter marked gone, so
// callers treat a dropped meter as absent.
std::shared_ptr<standin::Meter> MeterOf(Visa& v, const std::string& resource) {
    for (auto& [name, m] : v.resources)
        if (Lower(name) == Lower(resource)) return m->gone ? nullptr : m;
    return nullptr;
}

// A status set for this routine's next call: negative skips the work.
bool Preset(const char* routine, ViStatus* status) {
    int code = 0;
    // Take consumes the injected status, so it applies to one call only.
    if (!V().statuses.Take(routine, &code)) return false;
    *status = static_cast<ViStatus>(code);
    return true;
}

// Entries read like "viRead(101,64)", with the session id first for session routines.
void Log(const std::string& routine, const std::string& args) { V().log.Add(routine + "(" + args + ")"); }

std::string Hex(uint32_t v) {
    char b[16];
    // Attribute ids are logged as eight hex digits so tests can match them exactly.
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Runs the routine's body unless a failing status was preset.
template <class Body>
ViStatus Call(const char* routine, const std::string& args, Body body) {
    // Logging comes before the preset check, so calls made to fail still appear in the log.
    Log(routine, args);
    ViStatus preset = 0;
    const bool has = Preset(routine, &preset);
    if (has && preset < 0) return preset;
    const ViStatus s = body();
    // A non-negative preset replaces only a successful result: with preset 5, a body returning kOk
    // yields 5, but a body returning kErrTmo still yields kErrTmo.
    return has && s >= 0 ? preset : s;
}

// The same on an open session.
template <class Body>
ViStatus OnSession(const char* routine, ViSession vi, const std::string& extra, Body body) {
    return Call(routine, std::to_string(vi) + extra, [&] {
        Visa& v = V();
        // The lock is held for the whole body, so bodies may read and change shared state but must
        // not block.
        std::lock_guard<std::mutex> g(v.mu);
        auto it = v.sessions.find(vi);
        if (it == v.sessions.end()) return kErrInvObject;
        return body(it->second);
    });
}

}  // namespace

EXPORT ViStatus viOpenDefaultRM(ViSession* rm) {
    return Call("viOpenDefaultRM", "", [&] {
        *rm = kRm;
        return kOk;
    });
}

EXPORT ViStatus viFindRsrc(ViSession, const char* expr, uint32_t* list, uint32_t* count, char* desc) {
    return Call("viFindRsrc", expr ? expr : "", [&] {
        Visa& v = V();
        std::lock_guard<std::mutex> g(v.mu);
        std::vector<std::string> found;
        for (auto& [name, m] : v.resources)
            if (expr && Match(expr, name.c_str())) found.push_back(name);
        if (count) *count = static_cast<uint32_t>(found.size());
        if (found.empty()) return kErrRsrcNfound;
        // desc must hold 256 bytes; the first match goes out here.
        std::snprintf(desc, 256, "%s", found[0].c_str());
        const uint32_t id = v.next++;
        // With three matches, desc already has the first and the list starts at index 1, so two
        // viFindNext calls return the rest and a third gives kErrRsrcNfound; the list lives until
        // viClose or visasim_Reset.
        v.findLists[id] = {found, 1};
        if (list) *list = id;
        return kOk;
    });
}

EXPORT ViStatus viFindNext(uint32_t list, char* desc) {
    return Call("viFindNext", std::to_string(list), [&] {
        Visa& v = V();
        std::lock_guard<std::mutex> g(v.mu);
        auto it = v.findLists.find(list);
        if (it == v.findLists.end()) return kErrInvObject;
        auto& [names, at] = it->second;
        if (at >= names.size()) return kErrRsrcNfound;
        std::snprintf(desc, 256, "%s", names[at++].c_str());
        return kOk;
    });
}

EXPORT ViStatus viOpen(ViSession, const char* name, uint32_t mode, uint32_t timeout, ViSession* vi) {
    // mode and timeout are only logged.
    return Call("viOpen", std::string(name ? name : "") + "," + std::to_string(mode) + "," + std::to_string(timeout),
                [&] {
                    Visa& v = V();
                    std::lock_guard<std::mutex> g(v.mu);
                    for (auto& [resource, m] : v.resources) {
                        // A meter marked gone can still be opened; the failure shows up on I/O
                        // through MeterOf.
                        if (name && Lower(resource) == Lower(name)) {
                            const ViSession id = v.next++;
                            // operator[] creates the session with default settings and stores the
                            // registered spelling of the name, which viGetAttribute later returns.
                            v.sessions[id].resource = resource;
                            *vi = id;
                            return kOk;
                        }
                    }
                    return kErrRsrcNfound;
                });
}

EXPORT ViStatus viClose(uint32_t object) {
    return Call("viClose", std::to_string(object), [&] {
        Visa& v = V();
        std::lock_guard<std::mutex> g(v.mu);
        // Sessions are tried first, then find lists; an id in neither gives kErrInvObject.
        if (v.sessions.erase(object) == 0 && v.findLists.erase(object) == 0) return kErrInvObject;
        return kOk;
    });
}

EXPORT ViStatus viSetAttribute(uint32_t vi, uint32_t attr, ViAttrState value) {
    return OnSession("viSetAttribute", vi, "," + Hex(attr) + "," + std::to_string(value), [&](Session& s) {
        switch (attr) {
        case kAttrTmoValue: s.timeoutMs = static_cast<uint32_t>(value); break;
        // Masking keeps the stop byte in the 0..255 range TakeOutput expects.
        case kAttrTermChar: s.termChar = static_cast<int>(value & 0xFF); break;
        case kAttrTermCharEn: s.termEnabled = value != 0; break;
        case kAttrSendEndEn: s.sendEnd = value != 0; break;
        default: return kErrNsupAttr;
        }
        return kOk;
    });
}

EXPORT ViStatus viGetAttribute(uint32_t vi, uint32_t attr, void* out) {
    return OnSession("viGetAttribute", vi, "," + Hex(attr), [&](Session& s) {
        if (attr != kAttrRsrcName) return kErrNsupAttr;
        // out must hold 256 bytes.
        std::snprintf(static_cast<char*>(out), 256, "%s", s.resource.c_str());
        return kOk;
    });
}

EXPORT ViStatus viWrite(ViSession vi, const unsigned char* buf, uint32_t count, uint32_t* written) {
    const char* bytes = reinterpret_cast<const char*>(buf);
    return Call("viWrite", std::to_string(vi) + "," + standin::Escape(bytes, count), [&] {
        Visa& v = V();
        std::lock_guard<std::mutex> g(v.mu);
        auto it = v.sessions.find(vi);
        if (it == v.sessions.end()) return kErrInvObject;
        auto m = MeterOf(v, it->second.resource);
        // A missing or dropped meter looks like a device that never answers.
        if (!m) return kErrTmo;
        m->pending.append(bytes, count);
        size_t nl;
        // Bytes pile up in pending across writes, and each newline ends one message (the newline
        // is dropped): writing "A\nB" delivers "A" and leaves "B" pending.
        while ((nl = m->pending.find('\n')) != std::string::npos) {
            const std::string message = m->pending.substr(0, nl);
            m->pending.erase(0, nl + 1);
            standin::Deliver(*m, message);
        }
        // With send-end on, the leftover counts as a complete message; with it off, it waits for a
        // later write to bring a newline.
        if (it->second.sendEnd && !m->pending.empty()) {
            const std::string message = m->pending;
            m->pending.clear();
            standin::Deliver(*m, message);
        }
        // Reports the full count even when part of it stays pending.
        if (written) *written = count;
        // Wakes readers waiting for the reply the deliveries queued.
        v.changed.notify_all();
        return kOk;
    });
}

EXPORT ViStatus viRead(ViSession vi, unsigned char* buf, uint32_t count, uint32_t* got) {
    // Zeroed before Call, so a preset failure also reports 0 bytes.
    if (got) *got = 0;
    return Call("viRead", std::to_string(vi) + "," + std::to_string(count), [&] {
        Visa& v = V();
        std::unique_lock<std::mutex> g(v.mu);
        auto it = v.sessions.find(vi);
        if (it == v.sessions.end()) return kErrInvObject;
        // A copy, because wait_until releases mu and viClose may erase the map entry while this
        // read waits.
        const Session s = it->second;
        // One deadline for the whole read, so data that arrives piece by piece does not extend the
        // timeout.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.timeoutMs);
        uint32_t n = 0;
        for (;;) {
            // Looked up again on each pass, since the meter may be dropped while the lock is
            // released.
            auto m = MeterOf(v, s.resource);
            if (m && !m->output.empty()) {
                // Sampled before TakeOutput, which removes the bytes the flag describes.
                const bool endMark = m->outputEnds;
                bool ended = false;
                n += static_cast<uint32_t>(standin::TakeOutput(*m, reinterpret_cast<char*>(buf) + n, count - n,
                                                               s.termEnabled ? s.termChar : -1, &ended));
                if (got) *got = n;
                if (ended) {
                    // An end-mark ending needs the marked last byte taken, so output is now empty;
                    // for example, "1.5\nX" with '\n' enabled stops after the newline with "X"
                    // left and returns kTermChar.
                    const bool byEnd = endMark && m->output.empty();
                    return byEnd ? kOk : kTermChar;
                }
                // A full buffer before any ending leaves the rest for the next read.
                if (n == count) return kMaxCnt;
            }
            // Woken by writes, service requests and handler exits; a timeout after partial data
            // still returns kErrTmo, with *got holding the bytes copied.
            if (v.changed.wait_until(g, deadline) == std::cv_status::timeout) return kErrTmo;
        }
    });
}

EXPORT ViStatus viReadSTB(ViSession vi, uint16_t* status) {
    return OnSession("viReadSTB", vi, "", [&](Session& s) {
        // Visa::mu is already held by OnSession.
        auto m = MeterOf(V(), s.resource);
        if (!m) return kErrTmo;
        *status = static_cast<uint16_t>(m->statusByte);
        // Polling clears only the request-service bit, so the next poll sees no request but keeps
        // the other bits.
        m->statusByte &= ~0x40;
        return kOk;
    });
}

EXPORT ViStatus viClear(ViSession vi) {
    return OnSession("viClear", vi, "", [](Session& s) {
        // Drops the queued reply and any partial input but leaves the status byte; succeeds even
        // without a meter.
        if (auto m = MeterOf(V(), s.resource)) {
            m->output.clear();
            m->pending.clear();
        }
        return kOk;
    });
}

EXPORT ViStatus viAssertTrigger(ViSession vi, uint16_t protocol) {
    return OnSession("viAssertTrigger", vi, "," + std::to_string(protocol), [](Session&) { return kOk; });
}

EXPORT ViStatus viGpibSendIFC(ViSession vi) {
    return OnSession("viGpibSendIFC", vi, "", [](Session& s) {
        // Only names stored with a leading "GPIB" (case-sensitive) support it; any other gets
        // kErrNsupOper.
        return s.resource.rfind("GPIB", 0) == 0 ? kOk : kErrNsupOper;
    });
}

EXPORT ViStatus viGpibControlREN(ViSession vi, uint16_t mode) {
    return OnSession("viGpibControlREN", vi, "," + std::to_string(mode), [](Session&) { return kOk; });
}

EXPORT ViStatus viEnableEvent(ViSession vi, uint32_t type, uint16_t mechanism, uint32_t) {
    return OnSession("viEnableEvent", vi, "," + std::to_string(mechanism), [&](Session& s) {
        if (type != kSrq) return kErrInvEvent;
        // Mechanism 1 selects the queue, and any other value selects the handler mechanism.
        bool& on = mechanism == 1 ? s.queueOn : s.handlerOn;
        // Enabling twice gives the positive kEventEn and changes nothing.
        if (on) return kEventEn;
        on = true;
        return kOk;
    });
}

EXPORT ViStatus viDisableEvent(ViSession vi, uint32_t type, uint16_t mechanism) {
    return OnSession("viDisableEvent", vi, "," + std::to_string(mechanism), [&](Session& s) {
        if (type != kSrq) return kErrInvEvent;
        bool& on = mechanism == 1 ? s.queueOn : s.handlerOn;
        if (!on) return kEventDis;
        on = false;
        return kOk;
    });
}

EXPORT ViStatus viDiscardEvents(ViSession vi, uint32_t, uint16_t mechanism) {
    return OnSession("viDiscardEvents", vi, "," + std::to_string(mechanism), [](Session& s) {
        // Empties the queue whatever the mechanism.
        if (s.events.empty()) return kQueueEmpty;
        s.events.clear();
        return kOk;
    });
}

EXPORT ViStatus viWaitOnEvent(ViSession vi, uint32_t type, uint32_t timeout, uint32_t* outType, uint32_t* outContext) {
    return Call("viWaitOnEvent", std::to_string(vi) + "," + std::to_string(timeout), [&] {
        Visa& v = V();
        std::unique_lock<std::mutex> g(v.mu);
        if (type != kSrq || outContext != nullptr) return kErrInvEvent;  // we hand out no event objects
        // Uses the caller's timeout, not the session's.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
        for (;;) {
            // Looked up on each pass, so a session closed while waiting gives kErrInvObject.
            auto it = v.sessions.find(vi);
            if (it == v.sessions.end()) return kErrInvObject;
            if (!it->second.events.empty()) {
                // Each call consumes one request.
                it->second.events.pop_front();
                if (outType) *outType = kSrq;
                return kOk;
            }
            if (v.changed.wait_until(g, deadline) == std::cv_status::timeout) return kErrTmo;
        }
    });
}

EXPORT ViStatus viInstallHandler(ViSession vi, uint32_t, ViHndlr handler, void* user) {
    return OnSession("viInstallHandler", vi, "", [&](Session& s) {
        // Replaces any earlier handler; delivery also needs handlerOn from viEnableEvent.
        s.handler = handler;
        s.userHandle = user;
        return kOk;
    });
}

// Returns once no handler of the session runs any more.
EXPORT ViStatus viUninstallHandler(ViSession vi, uint32_t, ViHndlr, void*) {
    // Logs directly and never consults presets, so visasim_StatusNext has no effect here.
    Log("viUninstallHandler", std::to_string(vi));
    Visa& v = V();
    std::unique_lock<std::mutex> g(v.mu);
    auto it = v.sessions.find(vi);
    if (it == v.sessions.end()) return kErrInvObject;
    // Clearing the handler first stops visasim_RequestService from starting new threads while
    // running ones finish.
    it->second.handler = nullptr;
    // A handler must not call this on its own session, since its own count would never reach zero;
    // a closed session also ends the wait.
    v.changed.wait(g, [&] {
        auto s = v.sessions.find(vi);
        return s == v.sessions.end() || s->second.handlersRunning == 0;
    });
    return kOk;
}

EXPORT ViStatus viStatusDesc(uint32_t, ViStatus status, char* desc) {
    const char* text = "Unknown status.";
    // Only these four statuses have text; any other, including positive completion codes, gets
    // "Unknown status." in desc, which must hold 256 bytes.
    switch (status) {
    case kOk: text = "VI_SUCCESS: Operation completed successfully."; break;
    case kErrTmo: text = "VI_ERROR_TMO: Timeout expired before operation completed."; break;
    case kErrRsrcNfound: text = "VI_ERROR_RSRC_NFOUND: Insufficient location information or resource not present."; break;
    case kErrInvObject: text = "VI_ERROR_INV_OBJECT: The given session or object reference is invalid."; break;
    default: break;
    }
    std::snprintf(desc, 256, "%s", text);
    return kOk;
}

// ---- control (tests) ----

EXPORT void visasim_Reset(void) {
    Visa& v = V();
    std::lock_guard<std::mutex> g(v.mu);
    // next is not reset, so ids keep growing across tests.
    v.resources.clear();
    v.sessions.clear();
    v.findLists.clear();
    v.log.Clear();
    v.statuses.Clear();
}

// A resource with a meter behind it; options as for the other stand-ins.
EXPORT int visasim_AddResource(const char* name, const char* options) {
    // A malformed option string gives -1; a duplicate name is stored too, but lookups find the
    // first one.
    auto m = standin::MakeMeter(options ? options : "");
    if (!m || !name) return -1;
    Visa& v = V();
    std::lock_guard<std::mutex> g(v.mu);
    v.resources.emplace_back(name, m);
    return 0;
}

// The next call of routine returns status (negative: without doing its work).
EXPORT void visasim_StatusNext(const char* routine, int status) { V().statuses.FailNext(routine ? routine : "", status); }

// The meter behind resource requests service: queued for sessions waiting
// on the queue, handed to installed handlers on a thread of this library
// (joined before this returns).
EXPORT int visasim_RequestService(const char* resource, int stb) {
    Visa& v = V();
    std::vector<std::thread> handlers;
    {
        std::lock_guard<std::mutex> g(v.mu);
        auto m = MeterOf(v, resource ? resource : "");
        if (!m) return -1;
        // For example, stb 0x10 becomes 0x50, which viReadSTB reports and then clears back to
        // 0x10.
        m->statusByte = (stb & 0xFF) | 0x40;
        for (auto& [id, s] : v.sessions) {
            // Every open session on that resource gets the request.
            if (Lower(s.resource) != Lower(resource)) continue;
            // Queued only if the queue is enabled right now; earlier requests are not replayed.
            if (s.queueOn) s.events.push_back(1);
            if (s.handlerOn && s.handler) {
                // Counted under the lock before the thread starts, so viUninstallHandler cannot
                // see zero in between.
                ++s.handlersRunning;
                // Handler and user are captured by value and run without Visa::mu, so a handler
                // may call other routines such as viReadSTB.
                handlers.emplace_back([id = id, h = s.handler, user = s.userHandle] {
                    h(id, kSrq, 1, user);
                    Visa& vv = V();
                    std::lock_guard<std::mutex> gg(vv.mu);
                    auto it = vv.sessions.find(id);
                    // The session may have been closed while the handler ran.
                    if (it != vv.sessions.end()) --it->second.handlersRunning;
                    vv.changed.notify_all();
                });
            }
        }
        v.changed.notify_all();
    }
    // Joined only after the lock is released, because each handler thread must take mu to drop its
    // count.
    for (auto& t : handlers) t.join();
    return 0;
}

// Returns the full text length, so a test can retry with a large enough buffer.
EXPORT int visasim_CallLog(char* buf, int size) { return V().log.Copy(buf, size); }
EXPORT void visasim_ClearLog(void) { V().log.Clear(); }
