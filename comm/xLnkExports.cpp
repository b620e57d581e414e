// The xLnk export layer: every call on an id under that id's lock, results
// as single codes, error-queue checks around commands and queries, binary
// blocks and the service-request handler thread.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "LnkInternal.h"
#include "backends/BackendFactory.h"
#include "cCOMMBASE.h"
#include "xLnkInternal.h"

using namespace busgate;

namespace busgate {

int ToExtendedError(int code) {
    switch (code) {
    case ErrTimeout: return XLNK_TIMEOUT;
    case ErrNoDevice: return XLNK_NO_DEVICE;
    case ErrConnect: return XLNK_CONNECT;
    case ErrNotOpen: return XLNK_NOT_OPEN;
    case ErrAlreadyOpen: return XLNK_ALREADY_OPEN;
    case ErrInterface: return XLNK_INTERFACE;
    case ErrParameter: return XLNK_PARAMETER;
    case ErrSend: return XLNK_SEND;
    case ErrReceive: return XLNK_RECEIVE;
    case ErrNotBlock: return XLNK_NOT_BLOCK;
    case ErrSystem: return XLNK_SYSTEM;
    case ErrIllegalId: return XLNK_ILLEGAL_ID;
    case ErrNotSupported: return XLNK_NOT_SUPPORTED;
    case ErrBufferTooSmall: return XLNK_BUFFER_TOO_SMALL;
    case ErrNoLibrary: return XLNK_NO_LIBRARY;
    default: return code;
    }
}

// A failure never maps to success: a failure without a cause is a system error.
static int FailureCode(int cause) { return cause == 0 ? XLNK_SYSTEM : ToExtendedError(cause); }

// True for a free row, whose last error then says so.
static bool MarkedNotOpen(HandleRow& row) {
    if (row.inUse == 1) return false;
    row.lastError = ErrNotOpen;
    return true;
}

int ResultToExtendedError(int id, int result) {
    if (result == 0) return 0;
    LibraryState& st = State();
    if (static_cast<unsigned>(id) > 127u) return FailureCode(st.initializeError);
    HandleRow& row = st.rows[id];
    if (MarkedNotOpen(row)) return XLNK_NOT_OPEN;
    return FailureCode(row.lastError);
}

bool IsCommandClassError(int n) {
    return (n >= 100 && n <= 299) || (n >= 400 && n <= 499) || (n >= 700 && n <= 899) ||
           n == 912 || (n >= 1600 && n <= 1699);
}

int LeadingInteger(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > 2147483647LL) v = 2147483647LL;  // saturate, never overflow
    }
    return static_cast<int>(negative ? -v : v);
}

int BuildBinaryHeader(const char* cmd, int len, char* out, int size) {
    if (cmd == nullptr || len < 0 || size <= 0) return -1;
    const int digits = std::snprintf(nullptr, 0, "%d", len);
    const int n = std::snprintf(out, static_cast<size_t>(size), "%s #%d%0*d", cmd, digits, digits, len);
    if (n < 0 || n >= size) return -1;
    return n;
}

}  // namespace busgate

namespace {

constexpr int kDrainRounds = 1024;
constexpr int kReplySize = 256;

bool BadId(int id) { return static_cast<unsigned>(id) > 127u; }

IdLock& LockOf(int id) { return State().idLocks[id]; }

// Asks the instrument for its next error; *number is the reply's leading
// integer. Returns the xLnk code of the exchange.
int QueryErrorNumber(int id, int* number) {
    int r = LnkSend(id, "STATUS:ERROR?");
    if (r != 0) return ResultToExtendedError(id, r);
    char reply[kReplySize + 1] = {};
    int n = 0;
    r = LnkReceive(id, reply, kReplySize, &n);
    if (r != 0) return ResultToExtendedError(id, r);
    *number = LeadingInteger(reply);
    return 0;
}

// Empties the instrument's error queue: command-class numbers become the id's
// last device error, others go to the id's error queue. Bounded, so an
// instrument that never answers 0 cannot hang the caller.
int Drain(int id) {
    LibraryState& st = State();
    if (BadId(id)) return XLNK_ILLEGAL_ID;
    if (MarkedNotOpen(st.rows[id])) return XLNK_NOT_OPEN;
    for (int round = 0; round < kDrainRounds; ++round) {
        int number = 0;
        const int r = QueryErrorNumber(id, &number);
        if (r != 0) return r;
        if (number == 0) return 0;
        if (IsCommandClassError(number))
            st.lastDeviceError[id] = number;
        else
            st.errorQueues[id].Push(number);
    }
    return XLNK_SYSTEM;
}

int DeviceErrorOr(int id, int otherwise) {
    const int e = State().lastDeviceError[id];
    return e != 0 ? e : otherwise;
}

// The checked form around op: the error queue is drained before and after,
// and a command-class error found there is the result. op returns a code
// that ends the call at once, or 0 with *pending the result it leaves for
// the drain to override.
template <class Op>
int Checked(int id, Op op) {
    int d = Drain(id);
    if (d != 0) return d;
    State().lastDeviceError[id] = 0;
    int pending = 0;
    const int r = op(&pending);
    if (r != 0) return r;
    d = Drain(id);
    if (d != 0) return d;
    return DeviceErrorOr(id, pending);
}

bool HasQuestionMark(const char* q) { return q != nullptr && std::strchr(q, '?') != nullptr; }

bool ExactlyOneQuestionMark(const char* q) {
    if (q == nullptr || q[0] == 0) return false;
    const char* first = std::strchr(q, '?');
    return first != nullptr && std::strchr(first + 1, '?') == nullptr;
}

// The command and block header of binary data, built (and so checked) before
// the first byte goes out, so a bad call never leaves half a command at the
// instrument.
struct BinaryHeader {
    BinaryHeader(const char* cmd, const char* data, int len) {
        if (cmd != nullptr && data != nullptr && len > 0)
            length = BuildBinaryHeader(cmd, len, text, sizeof text);
    }
    bool Ok() const { return length > 0; }

    char text[512];
    int length = -1;
};

// Header piece and data piece; only the data piece ends the message.
int SendBinary(int id, const BinaryHeader& header, const char* data, int len) {
    LnkSendSetup(id);
    int r = LnkSendOnly(id, header.text, header.length, 0);
    if (r != 0) return ResultToExtendedError(id, r);
    r = LnkSendOnly(id, data, len, 1);
    return ResultToExtendedError(id, r);
}

// Lets the instrument finish a command: "*IDN?" and its reply, outcome ignored.
void SettleWithIdn(int id) {
    if (LnkSend(id, "*IDN?") != 0) return;
    char reply[kReplySize + 1] = {};
    int n = 0;
    LnkReceive(id, reply, kReplySize, &n);
}

// Arguments of the query calls, checked before the query goes out, so that
// no reply is left unread. Binary queries take exactly one question mark.
bool QueryArgsOk(const char* query, bool binary, const char* buf, int size, const int* len) {
    const bool queryOk = binary ? ExactlyOneQuestionMark(query) : HasQuestionMark(query);
    return queryOk && buf != nullptr && len != nullptr && size >= 0;
}

// Reads a definite-length block into buf; withDrain adds the error-queue
// checks of the checked form. Returns the xLnk code.
int ReadBlock(int id, char* buf, int size, int* len, bool withDrain) {
    auto drain = [&]() { return withDrain ? Drain(id) : 0; };
    int n = 0;
    int r = LnkReceiveBlockHeader(id, &n);
    if (r != 0) {
        const int f = ResultToExtendedError(id, r);
        const int d = drain();
        if (f == XLNK_NOT_BLOCK || !withDrain) return d != 0 ? d : f;
        return d != 0 ? d : DeviceErrorOr(id, f);
    }
    if (n > size) {
        const int d = drain();
        return d != 0 ? d : XLNK_BUFFER_TOO_SMALL;
    }
    int end = 0;
    r = LnkReceiveBlockData(id, buf, n, len, &end);
    int got = *len;
    if (r == 0) {
        char scratch[4];
        int extra = 0;
        r = LnkReceiveBlockData(id, scratch, 1, &extra, &end);
    }
    if (r != 0) {
        const int f = ResultToExtendedError(id, r);
        const int d = drain();
        return d != 0 ? d : f;
    }
    *len = got;
    if (end == 0 || got != n) {
        const int d = drain();
        return d != 0 ? d : XLNK_RECEIVE;
    }
    return 0;
}

// Sends a binary query and reads its block; *len is 0 unless it all arrived.
int QueryBlock(int id, const char* query, char* buf, int size, int* len, bool withDrain) {
    const int r = LnkSend(id, query);
    if (r != 0) return ResultToExtendedError(id, r);
    const int b = ReadBlock(id, buf, size, len, withDrain);
    if (b != 0) *len = 0;
    return b;
}

// ---- service-request handler thread ----

void SrqThreadMain(unsigned msg, BusgateMessageSink sink, cCOMMBASE* obj,
                   std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> done) {
    unsigned char stb = 0;
    auto post = [&](intptr_t w, intptr_t l) { sink.post(sink.context, msg, w, l); };
    while (!stop->load()) {
        cCOMMBASE::ClearThreadLastError();
        const int r = obj->WaitSRQ(&stb, 10000);
        if (stop->load()) break;
        if (r == 0) {
            post(static_cast<intptr_t>(static_cast<int8_t>(stb)), 0);
            continue;
        }
        // This thread's own cause: the row's last error belongs to callers.
        const int cause = BackendCause(obj);
        if (cause == ErrTimeout) continue;
        if (cause == ErrNotOpen) break;
        post(0, -1);
        post(stb, -1);
        // A wait that fails at once must not turn into a flood of posts.
        for (int i = 0; i < 20 && !stop->load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done->store(true);
}

}  // namespace

#define XLNK_ID_GUARD(id)                              \
    if (BadId(id)) return XLNK_ILLEGAL_ID;             \
    IdLockGuard idGuard_(LockOf(id))

extern "C" {

BUSGATE_API int xLnkInitializeEx(int wire, const char* address, int* id, int timeout) {
    if (!WireHas(wire, kExtended)) {
        NoteOpenRefused(ErrParameter);
        return XLNK_PARAMETER;
    }
    std::lock_guard<std::recursive_mutex> g(State().openLock);
    int cause = 0;
    const int r = OpenRow(wire, address, id, timeout, &cause);
    if (r == 0) return 0;
    return FailureCode(cause);
}

BUSGATE_API int xLnkInitialize(int wire, const char* address, int* id) {
    return xLnkInitializeEx(wire, address, id, 50);
}

BUSGATE_API int xLnkGetOpenFailure(LnkOpenFailure* out) {
    if (out == nullptr) return XLNK_PARAMETER;
    const OpenOutcome o = LastOpenOutcome();
    out->code = o.cause == 0 ? 0 : FailureCode(o.cause);
    out->detail = o.detail;
    out->systemError = o.systemError;
    out->step = o.step;
    return 0;
}

BUSGATE_API int xLnkFinish(int id) {
    XLNK_ID_GUARD(id);
    return ResultToExtendedError(id, LnkFinish(id));
}

BUSGATE_API int xLnkSend(int id, const char* msg) {
    XLNK_ID_GUARD(id);
    return ResultToExtendedError(id, LnkSend(id, msg));
}

BUSGATE_API int xLnkSendByLength(int id, const char* data, int len) {
    XLNK_ID_GUARD(id);
    return ResultToExtendedError(id, LnkSendByLength(id, data, len));
}

BUSGATE_API int xLnkSendSetup(int id) {
    XLNK_ID_GUARD(id);
    return ResultToExtendedError(id, LnkSendSetup(id));
}

BUSGATE_API int xLnkSendOnly(int id, const char* data, int len, int end) {
    XLNK_ID_GUARD(id);
    return ResultToExtendedError(id, LnkSendOnly(id, data, len, end));
}

BUSGATE_API int xLnkReceive(int id, char* buf, int size, int* len) {
    XLNK_ID_GUARD(id);
    return ResultToExtendedError(id, LnkReceive(id, buf, size, len));
}

BUSGATE_API int xLnkReceiveSetup(int id) {
    XLNK_ID_GUARD(id);
    return ResultToExtendedError(id, LnkReceiveSetup(id));
}

BUSGATE_API int xLnkReceiveOnly(int id, char* buf, int size, int* len) {
    XLNK_ID_GUARD(id);
    return ResultToExtendedError(id, LnkReceiveOnly(id, buf, size, len));
}

BUSGATE_API int xLnkReceiveBlockHeader(int id, int* len) {
    XLNK_ID_GUARD(id);
    return ResultToExtendedError(id, LnkReceiveBlockHeader(id, len));
}

BUSGATE_API int xLnkReceiveBlockData(int id, char* buf, int size, int* len, int* end) {
    XLNK_ID_GUARD(id);
    return ResultToExtendedError(id, LnkReceiveBlockData(id, buf, size, len, end));
}

BUSGATE_API int xLnkCheckEnd(int id) {
    XLNK_ID_GUARD(id);
    const int r = LnkCheckEnd(id);
    if (r == 0) return 0;
    HandleRow& row = State().rows[id];
    if (row.inUse != 1) return ResultToExtendedError(id, r);
    // More data follows: the mapped last error, 0 after a good receive.
    return ToExtendedError(row.lastError);
}

BUSGATE_API int xLnkDeviceClear(int id) {
    XLNK_ID_GUARD(id);
    return ResultToExtendedError(id, LnkDeviceClear(id));
}

BUSGATE_API int xLnkSetRen(int id, int on) {
    XLNK_ID_GUARD(id);
    return ResultToExtendedError(id, LnkSetRen(id, on));
}

BUSGATE_API int xLnkSetTerm(int id, int eos, int eot) {
    XLNK_ID_GUARD(id);
    return ResultToExtendedError(id, LnkSetTerm(id, eos, eot));
}

BUSGATE_API int xLnkSetTimeout(int id, int timeout) {
    XLNK_ID_GUARD(id);
    return ResultToExtendedError(id, LnkSetTimeout(id, timeout));
}

BUSGATE_API int xLnkGetWireInfo(int id, int* wire) {
    XLNK_ID_GUARD(id);
    if (wire == nullptr) return XLNK_PARAMETER;
    return ResultToExtendedError(id, LnkGetWireInfo(id, wire));
}

BUSGATE_API int xLnkGetLastError(int id) {
    XLNK_ID_GUARD(id);
    return LnkGetLastError(id);
}

BUSGATE_API int xLnkSet(int id, const char* cmd) {
    XLNK_ID_GUARD(id);
    return Checked(id, [&](int*) { return ResultToExtendedError(id, LnkSend(id, cmd)); });
}

BUSGATE_API int xLnkSetBinary(int id, const char* cmd, const char* data, int len) {
    XLNK_ID_GUARD(id);
    const BinaryHeader header(cmd, data, len);
    if (!header.Ok()) return XLNK_PARAMETER;
    return Checked(id, [&](int*) { return SendBinary(id, header, data, len); });
}

BUSGATE_API int xLnkGet(int id, const char* query, char* buf, int size, int* len) {
    if (BadId(id)) return XLNK_ILLEGAL_ID;
    if (!QueryArgsOk(query, false, buf, size, len)) return XLNK_PARAMETER;
    IdLockGuard g(LockOf(id));
    return Checked(id, [&](int* pending) {
        int r = LnkSend(id, query);
        if (r != 0) return ResultToExtendedError(id, r);
        r = LnkReceive(id, buf, size, len);
        if (r == 0) return 0;
        // A time-out still drains: the queue may say why the reply is missing.
        const int f = ResultToExtendedError(id, r);
        if (f != XLNK_TIMEOUT) return f;
        *pending = f;
        return 0;
    });
}

BUSGATE_API int xLnkGetBinary(int id, const char* query, char* buf, int size, int* len) {
    if (BadId(id)) return XLNK_ILLEGAL_ID;
    if (!QueryArgsOk(query, true, buf, size, len)) return XLNK_PARAMETER;
    IdLockGuard g(LockOf(id));
    *len = 0;
    return Checked(id, [&](int*) { return QueryBlock(id, query, buf, size, len, true); });
}

BUSGATE_API int xLnkGetErrorQueue(int id) {
    XLNK_ID_GUARD(id);
    int queued = 0;
    if (State().errorQueues[id].Pop(&queued)) return queued;
    int number = 0;
    const int r = QueryErrorNumber(id, &number);
    return r != 0 ? r : number;
}

BUSGATE_API int xLnkSetNE(int id, const char* cmd) {
    XLNK_ID_GUARD(id);
    return ResultToExtendedError(id, LnkSend(id, cmd));
}

BUSGATE_API int xLnkSetBinaryNE(int id, const char* cmd, const char* data, int len) {
    XLNK_ID_GUARD(id);
    const BinaryHeader header(cmd, data, len);
    if (!header.Ok()) return XLNK_PARAMETER;
    return SendBinary(id, header, data, len);
}

BUSGATE_API int xLnkGetNE(int id, const char* query, char* buf, int size, int* len) {
    if (BadId(id)) return XLNK_ILLEGAL_ID;
    if (!QueryArgsOk(query, false, buf, size, len)) return XLNK_PARAMETER;
    IdLockGuard g(LockOf(id));
    int r = LnkSend(id, query);
    if (r != 0) return ResultToExtendedError(id, r);
    r = LnkReceive(id, buf, size, len);
    return ResultToExtendedError(id, r);
}

BUSGATE_API int xLnkGetBinaryNE(int id, const char* query, char* buf, int size, int* len) {
    if (BadId(id)) return XLNK_ILLEGAL_ID;
    if (!QueryArgsOk(query, true, buf, size, len)) return XLNK_PARAMETER;
    IdLockGuard g(LockOf(id));
    *len = 0;
    const int b = QueryBlock(id, query, buf, size, len, false);
    return b != 0 ? b : Drain(id);
}

BUSGATE_API int xLnkSetNES(int id, const char* cmd) {
    XLNK_ID_GUARD(id);
    const int res = ResultToExtendedError(id, LnkSend(id, cmd));
    if (res == 0) SettleWithIdn(id);
    return res;
}

BUSGATE_API int xLnkSetBinaryNES(int id, const char* cmd, const char* data, int len) {
    XLNK_ID_GUARD(id);
    const BinaryHeader header(cmd, data, len);
    if (!header.Ok()) return XLNK_PARAMETER;
    const int res = SendBinary(id, header, data, len);
    if (res == 0) SettleWithIdn(id);
    return res;
}

BUSGATE_API int xLnkLock(int id) {
    if (BadId(id)) return XLNK_ILLEGAL_ID;
    LockOf(id).Lock();
    return 0;
}

BUSGATE_API int xLnkUnlock(int id) {
    if (BadId(id)) return XLNK_ILLEGAL_ID;
    LockOf(id).Unlock();  // an unlock by a thread that holds nothing does nothing
    return 0;
}

BUSGATE_API int xLnkCreateSRQHandler(int id, unsigned int msg, BusgateWindow hwnd) {
    XLNK_ID_GUARD(id);
    LibraryState& st = State();
    SrqSlot& slot = st.srqSlots[id];
    {
        std::lock_guard<std::mutex> g(slot.mutex);
        if (slot.thread.joinable()) return 0;
    }
    HandleRow& row = st.rows[id];
    if (MarkedNotOpen(row)) return XLNK_NOT_OPEN;
    if (hwnd == nullptr || hwnd->post == nullptr) return XLNK_PARAMETER;
    // The base wait returns at once; a handler there would only spin.
    if (!WireHas(row.wire, kServiceRequests)) return XLNK_NOT_SUPPORTED;
    std::lock_guard<std::mutex> g(slot.mutex);
    try {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        auto done = std::make_shared<std::atomic<bool>>(false);
        cCOMMBASE* obj = row.object;
        slot.thread = std::thread(SrqThreadMain, msg, *hwnd, obj, stop, done);
        slot.stop = stop;
        slot.done = done;
        slot.backend = obj;
    } catch (...) {
        return XLNK_SYSTEM;
    }
    return 0;
}

BUSGATE_API int xLnkDleateSRQHandler(int id) {
    XLNK_ID_GUARD(id);
    // Stop first: the abort ends the wait, and the thread must not read that
    // as a failed wait and post it.
    MarkSrqStopping(id);
    const int res = ResultToExtendedError(id, LnkAbortWaitSRQ(id));
    StopSrqThread(id);
    return res;
}

}  // extern "C"

namespace {

template <class Entry>
int ProbeSearch(int wire, Entry* list, int max, int* count, const char* option) {
    if (!WireHas(wire, kExtended)) return XLNK_PARAMETER;
    if (list == nullptr || count == nullptr || max <= 0) return XLNK_PARAMETER;
    std::unique_ptr<Entry[]> found(new (std::nothrow) Entry[static_cast<size_t>(max)]());
    if (!found) return XLNK_SYSTEM;
    int n = 0, cause = 0;
    if (SearchRows(wire, found.get(), max, &n, option, &cause) != 0) return XLNK_ILLEGAL_ID;
    if (n > max) n = max;
    int kept = 0;
    std::lock_guard<std::recursive_mutex> g(State().searchLocks[wire]);
    for (int i = 0; i < n; ++i) {
        char address[64];
        std::memcpy(address, found[i].address, sizeof address);
        address[63] = 0;
        int id = -1, openCause = 0;
        if (OpenRow(wire, address, &id, 500, &openCause) != 0) continue;
        bool ours = false;
        if (LnkSend(id, "*IDN?") == 0) {
            char reply[kReplySize + 1] = {};
            int len = 0;
            if (LnkReceive(id, reply, kReplySize, &len) == 0)
                ours = std::strlen(reply) >= 8 && std::strncmp(reply, "KELVARIN", 8) == 0;
        }
        LnkFinish(id);
        if (!ours) continue;
        Entry& out = list[kept++];
        std::memset(out.address, 0, sizeof out.address);
        std::memcpy(out.address, address, 64);
        if constexpr (std::is_same_v<Entry, DeviceListEntryEx>) {
            out.idVendor = found[i].idVendor;
            out.idProduct = found[i].idProduct;
        }
    }
    *count = kept;
    return 0;
}

}  // namespace

extern "C" {

BUSGATE_API int xLnkSearchDevices(int wire, DeviceListEntry* list, int max, int* count,
                                  const char* option) {
    return ProbeSearch(wire, list, max, count, option);
}

BUSGATE_API int xLnkSearchDevicesEx(int wire, DeviceListEntryEx* list, int max, int* count,
                                    const char* option) {
    return ProbeSearch(wire, list, max, count, option);
}

}  // extern "C"
