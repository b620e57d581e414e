/*
 * Speaks VXI-11 through vxi11Client. Initialize resolves the host, asks the port mapper for the
 * server's port and creates a link to "inst0". Link calls run under the recursive lock_, and most
 * of them drain late core replies first. WaitSRQ and SetCallback start an interrupt channel and
 * thread the first time they are used. That thread takes interrupts that carry this object's
 * handle text, reads the status byte, and hands it to a waiting WaitSRQ through evMu_ and evCv_ or
 * to the callback. Finish and the destructor bound the close with one time budget and stop the
 * thread, and t_intrDetached covers a callback that closes the connection itself.
 */
#include "backends/cVXI11Comm.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "backends/BackendFactory.h"
#include "net/SocketUtil.h"
#include "comm/rpc/RpcMessage.h"

namespace {
// Set on an interrupt thread that a callback of its own finished: from then
// on the thread touches nothing of its object.
thread_local bool t_intrDetached = false;

// Values passed as they are to CreateLink, to the error checks and to DeviceDocmd.
constexpr int32_t kClientId = static_cast<int32_t>(0xC0A80001u);
constexpr int32_t kDeviceErrNotSupported = 8;
constexpr int32_t kDeviceErrIoTimeout = 15;
constexpr int32_t kDocmdSendCommand = 0x20000;
constexpr char kDeviceName[] = "inst0";

// InterruptThread ignores interrupts whose handle differs from this text. The time is split into
// its low 32 bits in hex and its high bits in decimal, so 0x100000005 gives "SRQ INTR STRING 0x5
// 1".
std::string MakeHandleText() {
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    char buf[64];
    std::snprintf(buf, sizeof buf, "SRQ INTR STRING 0x%X %d", static_cast<unsigned>(now & 0xFFFFFFFFu),
                  static_cast<int>(now >> 32));
    return buf;
}

// Directed broadcast addresses of the interfaces that are up and can
// broadcast (no loopback, no point-to-point).
std::vector<std::string> InterfaceBroadcasts() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        const unsigned f = i->ifa_flags;
        if (!(f & IFF_UP) || !(f & IFF_BROADCAST) || (f & IFF_LOOPBACK) || (f & IFF_POINTOPOINT)) continue;
        const uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        const uint32_t m = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        const uint32_t b = a | ~m;
        char text[20];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", b >> 24, (b >> 16) & 0xFF, (b >> 8) & 0xFF, b & 0xFF);
        if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    freeifaddrs(list);
    return out;
}
}  // namespace

cCOMMBASE* CreateVxi11Comm() { return new cVXI11Comm(); }

// The handle text is fixed for the life of the object.
cVXI11Comm::cVXI11Comm() : client_(std::make_unique<vxi11Client>()), handleText_(MakeHandleText()) {}

// BeginClose limits any call still running to the close budget before the thread is stopped
// without the lock.
cVXI11Comm::~cVXI11Comm() {
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        client_->BeginClose(CloseBudgetMs());
    }
    StopInterruptThread();
    std::lock_guard<std::recursive_mutex> g(lock_);
    client_->Disconnect();
    linkId_ = -1;
}

// The flag and StopIntr are set under lock_, and the join happens outside it because the thread
// takes lock_ to handle an interrupt. When called from the thread itself, through a callback that
// closes the connection, the thread is detached and marked so InterruptThread returns without
// touching the object.
void cVXI11Comm::StopInterruptThread() {
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        intrRunning_ = false;
        client_->StopIntr();
    }
    // Joined outside the lock: the thread may be waiting for it.
    if (intrThread_.joinable()) {
        if (intrThread_.get_id() == std::this_thread::get_id()) {
            intrThread_.detach();  // finished from its own callback; nothing else can join it
            t_intrDetached = true;
        } else
            intrThread_.join();
    }
    std::lock_guard<std::recursive_mutex> g(lock_);
    client_->CloseIntr();
}

// A name starting with a letter is resolved; anything else must be a dotted address. host_ keeps
// the address cut to its size.
int cVXI11Comm::Initialize(const char* address) {
    if (HasLink()) return Fail(ErrAlreadyOpen);
    if (address == nullptr) return Fail(ErrParameter);
    std::snprintf(host_, sizeof host_, "%s", address);
    in_addr ip{};
    if (std::isalpha(static_cast<unsigned char>(host_[0])) ? !sockutil::ResolveIPv4(host_, &ip)
                                                           : inet_aton(host_, &ip) == 0) {
        return Fail(ErrConnect);
    }

    std::lock_guard<std::recursive_mutex> g(lock_);
    uint16_t port = 0;
    int rc = client_->GetPort(ip.s_addr, rpcTimeout_, &port);
    if (rc != rpc::kOk) return Fail(rc == rpc::kErrTimeout ? ErrTimeout : ErrConnect);
    // Port 0 means no VXI-11 server is registered on that host.
    if (port == 0) return Fail(ErrConnect);  // no VXI-11 server registered there
    vxi11Client::LinkReply link;
    rc = client_->CreateLink(ip.s_addr, port, kClientId, false, static_cast<uint32_t>(lockTimeout_), kDeviceName,
                             rpcTimeout_, &link);
    if (rc != rpc::kOk || link.error != 0) {
        client_->Disconnect();
        return Fail(ErrConnect);
    }
    linkId_ = link.lid;
    // The device's largest accepted write, capped to int; SendByLength splits data by it.
    maxWrite_ = static_cast<int32_t>(std::min<uint32_t>(link.maxRecvSize, 0x7FFFFFFF));
    client_->SetCoreTimeouts(rpcTimeout_, rpcTimeout_);
    m_open = 1;
    // m_address holds the address in network byte order.
    m_address = static_cast<int32_t>(ip.s_addr);
    return Ok();
}

// One value sets the I/O, RPC and abort time-outs, and the lock time-out becomes 0. Waiting for
// the lock is on only for a non-zero time-out; a negative value counts as 0.
int cVXI11Comm::SetTimeout(int ms) {
    if (ms < 0) ms = 0;
    std::lock_guard<std::recursive_mutex> g(lock_);
    m_timeout = ms;
    ioTimeout_ = ms;
    lockTimeout_ = 0;
    flags_ = ms != 0 ? (flags_ | kFlagWaitLock) : (flags_ & ~kFlagWaitLock);
    rpcTimeout_ = ms;
    client_->SetCoreTimeouts(ms, ms);
    client_->SetAbortTimeouts(ms, ms);
    return 0;
}

// Splits data into chunks of maxWrite_, with END only on the last and only when m_eoi is 1: 2500
// bytes with maxWrite_ 1024 go as 1024, 1024 and 452. After a short write the next chunk starts at
// the first byte not written. A write of 0 bytes, or more than was sent, fails so the loop always
// advances.
int cVXI11Comm::SendByLength(const char* data, int len) {
    endSeen_ = false;
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (OpenTest() != 0) return 1;
    if (data == nullptr || len <= 0) return Fail(ErrParameter);
    // A device that takes no bytes would keep the loop from advancing.
    if (maxWrite_ <= 0) return Fail(ErrSend);
    client_->DrainCore();
    int done = 0;
    while (done < len) {
        const int left = len - done;
        const bool last = left <= maxWrite_;
        const int chunk = last ? left : maxWrite_;
        const int32_t flags = flags_ | ((last && m_eoi == 1) ? kFlagEnd : 0);
        int32_t error = 0;
        uint32_t written = 0;
        int rc = client_->DeviceWrite(linkId_, static_cast<uint32_t>(ioTimeout_), static_cast<uint32_t>(lockTimeout_),
                                      flags, data + done, static_cast<size_t>(chunk), &error, &written);
        if (rc != rpc::kOk || error != 0) return Fail(ErrSend);
        if (written == 0 || written > static_cast<uint32_t>(chunk)) return Fail(ErrSend);
        done += static_cast<int>(written);
    }
    return Ok();
}

// *len is zeroed before the lock, so every failure reports 0 or the bytes already taken.
int cVXI11Comm::Receive(char* buf, int size, int* len) {
    if (len == nullptr) return Fail(ErrParameter);
    *len = 0;
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (OpenTest() != 0) return 1;
    if (size < 0 || buf == nullptr) return Fail(ErrParameter);
    if (size == 0) return 0;
    endSeen_ = false;
    client_->DrainCore();  // a reply that came after its call gave up
    // A buffer of a multiple of 4 is read directly, in requests rounded down
    // to a multiple of 4 while more than 3 bytes are left; else ordinarily.
    const bool direct = size % 4 == 0;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ioTimeout_);
    bool first = true;
    int got = 0;
    while (!endSeen_ && got < size) {
        // Each further chunk gets what is left of the time-out, at least 1 ms.
        uint32_t io = static_cast<uint32_t>(ioTimeout_);
        if (!first && ioTimeout_ > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            io = static_cast<uint32_t>(std::clamp<int64_t>(left, 1, ioTimeout_));
        }
        first = false;
        const size_t space = static_cast<size_t>(size - got);
        int32_t error = 0, reason = 0;
        size_t n = 0;
        int rc;
        if (direct && space > 3) {
            const size_t request = space & ~size_t(3);
            rc = client_->DeviceReadDirect(linkId_, static_cast<uint32_t>(request), io,
                                           static_cast<uint32_t>(lockTimeout_), flags_ & kFlagWaitLock, '\n',
                                           buf + got, space, &n, &error, &reason);
        } else {
            rc = client_->DeviceRead(linkId_, static_cast<uint32_t>(space), io, static_cast<uint32_t>(lockTimeout_),
                                     flags_ & kFlagWaitLock, '\n', buf + got, space, &n, &error, &reason);
        }
        if (rc != rpc::kOk) return Fail(rc == rpc::kErrTimeout ? ErrTimeout : ErrReceive);
        got += static_cast<int>(n);
        *len = got;
        if (error != 0) return Fail(error == kDeviceErrIoTimeout ? ErrTimeout : ErrReceive);
        // END or the term character end the message; a full request alone does not.
        if (reason & (kReasonEnd | kReasonChr)) endSeen_ = true;
        // Chunks that keep coming without END do not extend the time-out.
        const bool more = !endSeen_ && got < size;
        // With a time-out set, a missed deadline ends the read. With ioTimeout_ 0 the deadline is
        // the start, so only a chunk that brought nothing fails.
        if (more && (n == 0 || ioTimeout_ > 0) && Clock::now() >= deadline) return Fail(ErrTimeout);
    }
    return Ok();
}

// CheckEnd then reports 1 until a read sees END or the term character.
int cVXI11Comm::ReceiveSetup() {
    endSeen_ = false;
    if (OpenTest() != 0) return 1;
    return 0;
}

// 0 when the last read ended by END or the term character, 1 otherwise or when nothing is open.
int cVXI11Comm::CheckEnd() {
    if (OpenTest() != 0) return 1;
    return endSeen_ ? 0 : 1;
}

// A generic link call with the current flags and time-outs; the RPC status is returned and the
// device error goes to error.
int cVXI11Comm::LinkGeneric(uint32_t proc, int32_t* error) {
    return client_->DeviceGeneric(proc, linkId_, flags_, static_cast<uint32_t>(lockTimeout_),
                                  static_cast<uint32_t>(ioTimeout_), error);
}

int cVXI11Comm::DeviceClear() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (OpenTest() != 0) return 1;
    client_->DrainCore();
    int32_t error = 0;
    int rc = LinkGeneric(rpc::kProcDeviceClear, &error);
    if (rc != rpc::kOk || error != 0) return Fail(ErrSend);
    return Ok();
}

// A device that does not support trigger still counts as success.
int cVXI11Comm::DeviceTrigger() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (OpenTest() != 0) return 1;
    int32_t error = 0;
    int rc = LinkGeneric(rpc::kProcDeviceTrigger, &error);
    if (rc != rpc::kOk || (error != 0 && error != kDeviceErrNotSupported)) return Fail(ErrSystem);
    return Ok();
}

// The text goes without a terminator, its length taken by strlen.
int cVXI11Comm::SetCmd(const char* cmd) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (OpenTest() != 0) return 1;
    if (cmd == nullptr) return Fail(ErrParameter);
    client_->DrainCore();
    int32_t error = 0;
    int rc = client_->DeviceDocmd(linkId_, flags_, static_cast<uint32_t>(ioTimeout_),
                                  static_cast<uint32_t>(lockTimeout_), kDocmdSendCommand, true, 1, cmd,
                                  std::strlen(cmd), &error);
    if (rc != rpc::kOk || error != 0) return Fail(ErrSend);
    return Ok();
}

int cVXI11Comm::SetRen(int on) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (OpenTest() != 0) return 1;
    client_->DrainCore();
    int32_t error = 0;
    // Non-zero selects remote, 0 selects local.
    int rc = LinkGeneric(on != 0 ? rpc::kProcDeviceRemote : rpc::kProcDeviceLocal, &error);
    if (rc != rpc::kOk || error != 0) return Fail(ErrSend);
    return Ok();
}

// No detail is kept; always 0.
int cVXI11Comm::GetDetailLastError() { return 0; }

// The text is always emptied; the result shows only whether the connection is open.
int cVXI11Comm::CheckError(int, const char*, char* text, int size) {
    if (text != nullptr && size > 0) text[0] = '\0';
    if (OpenTest() != 0) return 1;
    return 0;
}

int cVXI11Comm::GetStatusByte(unsigned char* stb) {
    if (stb == nullptr) return Fail(ErrParameter);
    *stb = 0;
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (OpenTest() != 0) return 1;
    client_->DrainCore();
    int32_t error = 0;
    uint8_t s = 0;
    int rc = client_->DeviceReadStb(linkId_, flags_, static_cast<uint32_t>(lockTimeout_),
                                    static_cast<uint32_t>(ioTimeout_), &error, &s);
    if (rc != rpc::kOk || error != 0) return Fail(ErrSend);
    *stb = s;
    return Ok();
}

// The callback is cleared and linkId_ set to -1 before the thread is stopped, so the thread makes
// no further callback and HasLink turns false. The notify then wakes a WaitSRQ, whose predicate
// checks the link. Returns Ok even when nothing was open.
int cVXI11Comm::Finish() {
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        // The whole close within one time-out: a device that stopped
        // answering does not make every step wait for it.
        client_->BeginClose(CloseBudgetMs());
        client_->DrainCore();
        if (HasLink()) {
            {
                std::lock_guard<std::mutex> e(evMu_);
                callback_ = nullptr;
            }
            int32_t error = 0;
            client_->DestroyIntrChan(&error);
            // From here no call starts a new channel or uses the link.
            linkId_ = -1;
            maxWrite_ = 0;
        }
        m_open = 0;
    }
    {
        // A service-request wait on a closing connection ends now.
        std::lock_guard<std::mutex> e(evMu_);
        evCv_.notify_all();
    }
    StopInterruptThread();
    std::lock_guard<std::recursive_mutex> g(lock_);
    client_->Disconnect();  // destroy_link with the link the client still knows
    client_->EndClose();
    return Ok();
}

// The RPC time-out plus the client's reply margin, computed in 64 bits and capped to int.
int cVXI11Comm::CloseBudgetMs() const {
    return static_cast<int>(std::min<int64_t>(int64_t(rpcTimeout_) + vxi11Client::kReplyMarginMs, 0x7FFFFFFF));
}

// The list check comes after *count is zeroed. An empty option or the limited broadcast makes each
// interface's directed broadcast be asked instead. Addresses come back in network order and are
// printed dotted, at most max of them.
int cVXI11Comm::SearchDevices(DeviceListEntry* list, int max, int* count, const char* option) {
    if (count == nullptr) return Fail(ErrParameter);
    *count = 0;
    if (list == nullptr) return Fail(ErrParameter);
    std::vector<uint32_t> found;
    if (option != nullptr && option[0] != '\0' && std::strcmp(option, "255.255.255.255") != 0) {
        BroadcastGetPort(option, &found);
    } else {
        for (const std::string& b : InterfaceBroadcasts()) BroadcastGetPort(b.c_str(), &found);
    }
    int n = 0;
    for (uint32_t a : found) {
        if (n >= max) break;
        const uint32_t h = ntohl(a);
        std::snprintf(list[n].address, sizeof list[n].address, "%u.%u.%u.%u", h >> 24, (h >> 16) & 0xFF,
                      (h >> 8) & 0xFF, h & 0xFF);
        ++n;
    }
    *count = n;
    return Ok();
}

// Returns a CommError rather than calling Fail, so callers report it. A thread that ended on its
// own is joined and its channel closed before a new one opens. If the thread cannot be created,
// the channel is closed and ErrSystem returned.
int cVXI11Comm::StartInterruptChannel() {
    // Under lock_. A thread that ended on its own is collected first.
    if (intrThread_.joinable()) {
        intrThread_.join();
        client_->CloseIntr();
    }
    if (client_->OpenIntrListen() != rpc::kOk) return ErrConnect;
    int32_t error = 0;
    int rc = client_->CreateIntrChan(rpcTimeout_, &error);
    if (rc != rpc::kOk || error != 0) {
        client_->CloseIntr();
        return ErrConnect;
    }
    intrRunning_ = true;
    try {
        intrThread_ = std::thread([this] { InterruptThread(); });
    } catch (...) {
        intrRunning_ = false;
        client_->CloseIntr();
        return ErrSystem;
    }
    return 0;
}

int cVXI11Comm::WaitSRQ(unsigned char* stb, int ms) {
    if (stb == nullptr) return Fail(ErrParameter);
    *stb = 0;
    if (OpenTest() != 0) return 1;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (OpenTest() != 0) return 1;
        // The channel and SRQ enabling are set up once, while no interrupt thread runs.
        if (!intrRunning_) {
            int err = StartInterruptChannel();
            if (err != 0) return Fail(err);
            int32_t error = 0;
            int rc = client_->DeviceEnableSrq(linkId_, true, handleText_, &error);
            if (rc != rpc::kOk) return Fail(ErrSend);
        }
    }
    std::unique_lock<std::mutex> e(evMu_);
    // An abort requested before this wait has no effect, since the flag is reset here. A negative
    // ms waits 0.
    abortEvent_ = false;
    const bool woke = evCv_.wait_for(e, std::chrono::milliseconds(std::max(ms, 0)),
                                     [this] { return srqEvent_ || abortEvent_ || !HasLink(); });
    // A timed-out wait fails with ErrTimeout; a closed link fails the open test below.
    if (!woke) return Fail(ErrTimeout);
    if (OpenTest() != 0) return 1;
    if (srqEvent_) {
        // Read, clear and reset together, so a request arriving now is kept.
        *stb = pendingStb_;
        pendingStb_ = 0;
        srqEvent_ = false;
        return Ok();
    }
    // A wait ended by AbortWaitSRQ fails with a code of its own.
    return Fail(0xFFFF);
}

// The flag stays set until the next WaitSRQ resets it.
int cVXI11Comm::AbortWaitSRQ() {
    if (OpenTest() != 0) return 1;
    std::lock_guard<std::mutex> e(evMu_);
    abortEvent_ = true;
    evCv_.notify_all();
    return 0;
}

// There is no open test: without a link the call fails with ErrSend. If the channel fails but
// device_enable_srq succeeds, the callback is still stored and ErrConnect is returned.
int cVXI11Comm::SetCallback(int id, LnkSrqCallback callback, int p1, int p2) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    int result = 0;
    if (!intrRunning_) {
        int err = StartInterruptChannel();
        // device_enable_srq goes out even when the channel failed.
        int32_t error = 0;
        int rc = HasLink() ? client_->DeviceEnableSrq(linkId_, true, handleText_, &error) : rpc::kErrClosed;
        if (rc != rpc::kOk) return Fail(ErrSend);
        if (err != 0) result = Fail(ErrConnect);
    }
    std::lock_guard<std::mutex> e(evMu_);
    callback_ = callback;
    cbId_ = id;
    cbP1_ = p1;
    cbP2_ = p2;
    return result;
}

// The interrupt channel and thread keep running.
int cVXI11Comm::ResetCallback() {
    std::lock_guard<std::mutex> e(evMu_);
    callback_ = nullptr;
    cbId_ = cbP1_ = cbP2_ = -1;
    return 0;
}

// Runs until intrRunning_ is cleared or receiving fails. Status bytes are ORed into pendingStb_
// until WaitSRQ or the callback takes them. When a callback is set it takes the pending byte, so a
// WaitSRQ woken by the same request returns 0.
void cVXI11Comm::InterruptThread() {
    std::string handle;
    while (intrRunning_) {
        if (client_->ReceiveIntr(&handle) != rpc::kOk) break;
        if (handle != handleText_ || !HasLink()) continue;
        LnkSrqCallback cb = nullptr;
        int id = -1, p1 = -1, p2 = -1;
        uint8_t stb = 0;
        {
            std::lock_guard<std::recursive_mutex> g(lock_);
            if (!intrRunning_ || !HasLink()) break;
            client_->DrainCore();
            int32_t error = 0;
            uint8_t s = 0;
            int rc = client_->DeviceReadStb(linkId_, flags_, static_cast<uint32_t>(lockTimeout_),
                                            static_cast<uint32_t>(ioTimeout_), &error, &s);
            std::lock_guard<std::mutex> e(evMu_);
            if (rc == rpc::kOk && error == 0) {
                pendingStb_ |= s;
                srqEvent_ = true;
                evCv_.notify_all();
            }
            if (callback_ != nullptr) {
                cb = callback_;
                id = cbId_;
                p1 = cbP1_;
                p2 = cbP2_;
                stb = pendingStb_;
                pendingStb_ = 0;
            }
        }
        // Called with no lock held: the callback may use the connection.
        if (cb != nullptr) {
            cb(id, stb, p1, p2);
            // The callback finished the connection, which may be deleted by now.
            if (t_intrDetached) return;
        }
    }
    // The next WaitSRQ or SetCallback sees the thread stopped and starts a new channel.
    intrRunning_ = false;
}

// Sends a definite-length block header "#" plus the digit count plus the length, without END: 1500
// gives "#41500". The range keeps the count to one digit.
int cVXI11Comm::SendBlockHeader(int len) {
    if (len < 1 || len > 999999999) return Fail(ErrParameter);
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%d", len);
    char header[24];
    const int h = std::snprintf(header, sizeof header, "#%d%s", n, digits);
    return SendOnly(header, h, 0);
}

// The END choice passes straight to SendOnly.
int cVXI11Comm::SendBlockData(const char* data, int len, int end) { return SendOnly(data, len, end); }
