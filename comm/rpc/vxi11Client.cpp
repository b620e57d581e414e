/*
 * Implements a VXI-11 client on the RPC helpers. GetPort asks the portmapper for the core port,
 * CreateLink opens the core connection with blocking reads and keeps the link, and each device
 * call builds a record with BeginCall, sends it with SendRecord and reads the reply through
 * Exchange or Transact. Reply waits come from WaitMs or ReadWaitMs, cut by Budget once BeginClose
 * has set a closing deadline. The interrupt channel has its own listener, connection and wake
 * event: ReceiveIntr blocks on them, StopIntr wakes it, and CloseIntr tears them down.
 */
#include "comm/rpc/vxi11Client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "comm/rpc/RpcMessage.h"
#include "comm/rpc/Xdr.h"

using namespace rpc;

namespace {
// The portmapper's well-known port.
constexpr uint16_t kPmapPort = 111;
// A device_intr_srq call needs 40 header bytes, a length word and at most 40 handle bytes, 84 in
// all, well under this cap.
constexpr size_t kIntrCap = 256;

void CloseFd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// A portmapper GETPORT call for the core program over TCP.
void AppendGetPortCall(std::vector<uint8_t>& rec, uint32_t xid) {
    // GETPORT arguments: program, version, protocol and a port of 0.
    AppendCallHeader(rec, xid, kPmapProg, kPmapVers, kPmapGetPort);
    XdrWriter w(rec);
    w.U32(kCoreProg);
    w.U32(kCoreVers);
    w.U32(kIpprotoTcp);
    w.U32(0);
}

void PutGenericParams(std::vector<uint8_t>& call, int32_t lid, int32_t flags, uint32_t lockTimeout,
                      uint32_t ioTimeout) {
    XdrWriter w(call);
    w.I32(lid);
    w.I32(flags);
    w.U32(lockTimeout);
    w.U32(ioTimeout);
}
}  // namespace

vxi11Client::vxi11Client() = default;

vxi11Client::~vxi11Client() { Disconnect(); }

// Negative times are clamped to 0.
void vxi11Client::SetCoreTimeouts(int sendMs, int recvMs) {
    coreSendMs_ = std::max(sendMs, 0);
    coreRecvMs_ = std::max(recvMs, 0);
}

void vxi11Client::SetAbortTimeouts(int sendMs, int recvMs) {
    abortSendMs_ = std::max(sendMs, 0);
    abortRecvMs_ = std::max(recvMs, 0);
}

int vxi11Client::WaitMs(uint32_t ioTimeout) const {
    // The wait covers the longer of the client's receive time-out and the device's I/O time-out,
    // plus a margin: coreRecvMs_ 2000 with ioTimeout 10000 gives 10000 + kReplyMarginMs.
    int64_t w = std::max<int64_t>(coreRecvMs_, ioTimeout) + kReplyMarginMs;
    return Budget(static_cast<int>(std::min<int64_t>(w, 0x7FFFFFFF)));
}

// Reads leave coreRecvMs_ out: only the device's own time-out plus the margin decides how long a
// read may take.
int vxi11Client::ReadWaitMs(uint32_t ioTimeout) const {
    return Budget(static_cast<int>(std::min<int64_t>(int64_t(ioTimeout) + kReplyMarginMs, 0x7FFFFFFF)));
}

void vxi11Client::BeginClose(int ms) {
    closing_ = true;
    closeEnd_ = DeadlineIn(ms);
}

// While closing, every wait is cut to what is left until closeEnd_.
int vxi11Client::Budget(int ms) const { return closing_ ? std::min(ms, RemainingMs(closeEnd_)) : ms; }

std::vector<uint8_t> vxi11Client::BeginCall(uint32_t prog, uint32_t vers, uint32_t proc, uint32_t* xid) {
    std::vector<uint8_t> rec;
    rec.reserve(128);
    rec.resize(4);  // record mark, filled in by SendRecord
    *xid = xid_++;
    AppendCallHeader(rec, *xid, prog, vers, proc);
    return rec;
}

int vxi11Client::SendRecord(std::vector<uint8_t>& rec) {
    // The record goes out as one last fragment whose length leaves out the 4-byte mark itself.
    StoreBE32(rec.data(), 0x80000000u | static_cast<uint32_t>(rec.size() - 4));
    return core_.SendAll(rec.data(), rec.size(), DeadlineIn(Budget(coreSendMs_)), coreWake_.fd());
}

int vxi11Client::ReadReplyHead(RecordReader& r, uint32_t xid, uint8_t* head, size_t headLen) {
    // The first three words tell whether the reply is accepted; a denied
    // reply is shorter than the accepted header and is read whole.
    int rc = r.Read(head, 12);
    if (rc != kOk) return rc;
    // The status word at offset 8 must be 0 (accepted), the xid must match and the type must be 1
    // (reply). Anything else is read to its end so that the stream stays aligned on the next
    // record.
    if (LoadBE32(head + 8) != 0 || LoadBE32(head) != xid || LoadBE32(head + 4) != 1) {
        std::vector<uint8_t> all(head, head + 12);
        rc = r.ReadRest(all);
        if (rc != kOk) return rc;
        rc = CheckReply(all.data(), all.size(), xid);
        // A record that failed the quick test but passes the full check is inconsistent, so it
        // counts as kErrFormat.
        return rc == kOk ? kErrFormat : rc;
    }
    // Accepted header first: a failing accept status ends the record there.
    rc = r.Read(head + 12, kReplyHeaderLen - 12);
    if (rc != kOk) return rc;
    rc = CheckReply(head, kReplyHeaderLen, xid);
    if (rc != kOk) return rc;
    // The rest of the head is read only after the accepted header has passed.
    return r.Read(head + kReplyHeaderLen, headLen - kReplyHeaderLen);
}

int vxi11Client::Exchange(std::vector<uint8_t>& call, size_t cap, int waitMs, std::vector<uint8_t>* record) {
    if (!core_.IsOpen()) return kErrClosed;
    int rc = SendRecord(call);
    if (rc != kOk) return rc;
    RecordReader r(core_, cap, DeadlineIn(waitMs), coreWake_.fd());
    rc = r.ReadRest(*record);
    // An oversize or bad record leaves unread bytes on the stream; Drain drops them so that the
    // next reply starts at a record mark.
    if (rc == kErrFormat) core_.Drain();
    return rc;
}

int vxi11Client::Transact(std::vector<uint8_t>& call, uint32_t xid, size_t cap, int waitMs,
                          std::vector<uint8_t>* results) {
    std::vector<uint8_t> all;
    int rc = Exchange(call, cap, waitMs, &all);
    if (rc != kOk) return rc;
    rc = CheckReply(all.data(), all.size(), xid);
    if (rc != kOk) return rc;
    // An accepted reply that passed CheckReply is at least kReplyHeaderLen bytes long, so the
    // results start inside the record.
    results->assign(all.begin() + kReplyHeaderLen, all.end());
    return kOk;
}

int vxi11Client::ReadErrorOnly(std::vector<uint8_t>& call, uint32_t xid, int waitMs, int32_t* error) {
    std::vector<uint8_t> res;
    int rc = Transact(call, xid, kSmallReplyCap, waitMs, &res);
    if (rc != kOk) return rc;
    XdrReader x(res.data(), res.size());
    int32_t e = x.I32();
    if (!x.Ok()) return kErrFormat;
    *error = e;
    return kOk;
}

int vxi11Client::GetPort(uint32_t host, int timeoutMs, uint16_t* port) {
    *port = 0;
    coreWake_.Clear();  // a fresh connection: earlier wake-ups no longer apply
    int fd = -1;
    int rc = ConnectTcp(host, kPmapPort, timeoutMs, &fd);
    if (rc != kOk) return rc;
    RpcStream s;
    s.Attach(fd);
    std::vector<uint8_t> rec(4);
    uint32_t xid = xid_++;
    AppendGetPortCall(rec, xid);
    // Same record mark as SendRecord uses: one last fragment.
    StoreBE32(rec.data(), 0x80000000u | static_cast<uint32_t>(rec.size() - 4));
    rc = s.SendAll(rec.data(), rec.size(), DeadlineIn(timeoutMs), coreWake_.fd());
    std::vector<uint8_t> all;
    if (rc == kOk) {
        RecordReader r(s, kSmallReplyCap, DeadlineIn(timeoutMs), coreWake_.fd());
        rc = r.ReadRest(all);
        // An oversize portmapper reply gets its own code.
        if (rc == kErrFormat) rc = kErrPmapTooLong;
    }
    uint32_t p = 0;
    if (rc == kOk) rc = DecodeGetPortReply(all.data(), all.size(), xid, &p);
    // The portmapper connection is closed whatever the outcome; an RPC failure is reported before
    // a close failure.
    fd = s.Detach();
    int crc = GracefulClose(&fd, timeoutMs);
    if (rc != kOk) return rc;
    if (crc != kOk) return crc;
    *port = static_cast<uint16_t>(p);
    return kOk;
}

int vxi11Client::CreateLink(uint32_t host, uint16_t corePort, int32_t clientId, bool lockDevice,
                            uint32_t lockTimeout, const char* device, int timeoutMs, LinkReply* reply) {
    *reply = LinkReply{};
    // An open link or abort connection makes a second CreateLink fail.
    if (core_.IsOpen() || abortFd_ >= 0) return kErrFormat;
    SetCoreTimeouts(timeoutMs, timeoutMs);
    SetAbortTimeouts(timeoutMs, timeoutMs);
    coreWake_.Clear();  // a fresh connection: earlier wake-ups no longer apply
    int fd = -1;
    int rc = ConnectTcp(host, corePort, timeoutMs, &fd);
    if (rc != kOk) return rc;
    // With blocking reads the core stream waits in recv under SO_RCVTIMEO, and coreWake_ does not
    // cut those reads short.
    core_.Attach(fd, true);
    host_ = host;
    corePort_ = corePort;
    sockaddr_in local{};
    socklen_t ll = sizeof local;
    // Kept for create_intr_chan; when getsockname fails, localAddr_ keeps its earlier value.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) == 0) localAddr_ = local.sin_addr.s_addr;

    uint32_t xid = 0;
    auto call = BeginCall(kCoreProg, kCoreVers, kProcCreateLink, &xid);
    XdrWriter w(call);
    w.I32(clientId);
    w.U32(lockDevice ? 1 : 0);
    w.U32(lockTimeout);
    // A null device name is sent as an empty string.
    w.String(device != nullptr ? device : "");
    std::vector<uint8_t> res;
    rc = Transact(call, xid, kSmallReplyCap, std::max(timeoutMs, 0), &res);
    if (rc == kOk) {
        XdrReader x(res.data(), res.size());
        reply->error = x.I32();
        reply->lid = x.I32();
        reply->abortPort = x.U32();
        reply->maxRecvSize = x.U32();
        if (!x.Ok()) rc = kErrFormat;
    }
    // A device error still returns kOk with reply->error set, but closes the connection; only a
    // transport or format failure also clears the reply.
    if (rc != kOk || reply->error != 0) {
        CloseCore();
        if (rc != kOk) *reply = LinkReply{};
        return rc;
    }
    link_ = *reply;
    return kOk;
}

int vxi11Client::DeviceWrite(int32_t lid, uint32_t ioTimeout, uint32_t lockTimeout, int32_t flags,
                             const void* data, size_t len, int32_t* error, uint32_t* written) {
    *written = 0;
    uint32_t xid = 0;
    auto call = BeginCall(kCoreProg, kCoreVers, kProcDeviceWrite, &xid);
    // Reserves room for four parameter words, the opaque length word and the padded data before
    // the append.
    call.reserve(call.size() + 20 + XdrPad(len));
    XdrWriter w(call);
    w.I32(lid);
    w.U32(ioTimeout);
    w.U32(lockTimeout);
    w.I32(flags);
    w.Opaque(data, len);
    std::vector<uint8_t> res;
    int rc = Transact(call, xid, kSmallReplyCap, WaitMs(ioTimeout), &res);
    if (rc != kOk) return rc;
    XdrReader x(res.data(), res.size());
    *error = x.I32();
    *written = x.U32();
    // *error and *written are stored even from a short reply, where they may hold zeros, and the
    // result is then kErrFormat.
    return x.Ok() ? kOk : kErrFormat;
}

namespace {
void PutReadParams(std::vector<uint8_t>& call, int32_t lid, uint32_t requestSize, uint32_t ioTimeout,
                   uint32_t lockTimeout, int32_t flags, int32_t termChar) {
    XdrWriter w(call);
    w.I32(lid);
    w.U32(requestSize);
    w.U32(ioTimeout);
    w.U32(lockTimeout);
    w.I32(flags);
    w.I32(termChar);
}
}  // namespace

int vxi11Client::DeviceRead(int32_t lid, uint32_t requestSize, uint32_t ioTimeout, uint32_t lockTimeout,
                            int32_t flags, int32_t termChar, char* dst, size_t space, size_t* got,
                            int32_t* error, int32_t* reason) {
    *got = 0;
    uint32_t xid = 0;
    auto call = BeginCall(kCoreProg, kCoreVers, kProcDeviceRead, &xid);
    PutReadParams(call, lid, requestSize, ioTimeout, lockTimeout, flags, termChar);
    // The record can hold no more than the requested data, its padding and
    // the head.
    const size_t cap = XdrPad(requestSize) + kReadHeadLen;
    std::vector<uint8_t> all;
    int rc = Exchange(call, cap, ReadWaitMs(ioTimeout), &all);
    if (rc != kOk) return rc;
    // The data may neither exceed the request nor the space the caller has.
    ReadReply rr;
    rc = DecodeReadReply(all.data(), all.size(), xid, std::min<size_t>(requestSize, space), &rr);
    if (rc != kOk) return rc;
    *error = rr.error;
    *reason = rr.reason;
    if (rr.length > 0) std::memcpy(dst, rr.data, rr.length);
    *got = rr.length;
    return kOk;
}

int vxi11Client::DeviceReadDirect(int32_t lid, uint32_t requestSize, uint32_t ioTimeout, uint32_t lockTimeout,
                                  int32_t flags, int32_t termChar, char* dst, size_t space, size_t* got,
                                  int32_t* error, int32_t* reason) {
    *got = 0;
    // A multiple of 4 makes XdrPad(n) <= requestSize for every n <= requestSize, so the padding
    // can be read into dst as well.
    if (requestSize % 4 != 0 || requestSize > space || !core_.IsOpen()) return kErrFormat;
    uint32_t xid = 0;
    auto call = BeginCall(kCoreProg, kCoreVers, kProcDeviceRead, &xid);
    PutReadParams(call, lid, requestSize, ioTimeout, lockTimeout, flags, termChar);
    int rc = SendRecord(call);
    if (rc != kOk) return rc;
    // The cap adds no padding to requestSize, because requestSize is already a multiple of 4.
    RecordReader r(core_, size_t(requestSize) + kReadHeadLen, DeadlineIn(ReadWaitMs(ioTimeout)), coreWake_.fd());
    uint8_t head[kReadHeadLen];
    rc = ReadReplyHead(r, xid, head, sizeof head);
    if (rc == kOk) {
        *error = static_cast<int32_t>(LoadBE32(head + 24));
        *reason = static_cast<int32_t>(LoadBE32(head + 28));
        uint32_t n = LoadBE32(head + 32);
        if (n > requestSize) {
            rc = kErrFormat;
        } else {
            // Data and padding fit: requestSize is a multiple of 4 and <= space.
            rc = r.Read(reinterpret_cast<uint8_t*>(dst), XdrPad(n));
            // Nothing but empty fragments may follow the data.
            if (rc == kOk) rc = r.ExpectEnd();
            if (rc == kOk) *got = n;
        }
    }
    // Format and xid failures drain the stream so that leftover bytes of this reply do not become
    // the start of the next one.
    if (rc == kErrFormat || rc == kErrXid) core_.Drain();
    return rc;
}

int vxi11Client::DeviceReadStb(int32_t lid, int32_t flags, uint32_t lockTimeout, uint32_t ioTimeout,
                               int32_t* error, uint8_t* stb) {
    uint32_t xid = 0;
    auto call = BeginCall(kCoreProg, kCoreVers, kProcDeviceReadStb, &xid);
    PutGenericParams(call, lid, flags, lockTimeout, ioTimeout);
    std::vector<uint8_t> res;
    int rc = Transact(call, xid, kSmallReplyCap, WaitMs(ioTimeout), &res);
    if (rc != kOk) return rc;
    XdrReader x(res.data(), res.size());
    *error = x.I32();
    uint32_t s = x.U32();
    if (!x.Ok()) return kErrFormat;
    *stb = static_cast<uint8_t>(s);
    return kOk;
}

int vxi11Client::DeviceGeneric(uint32_t proc, int32_t lid, int32_t flags, uint32_t lockTimeout,
                               uint32_t ioTimeout, int32_t* error) {
    uint32_t xid = 0;
    auto call = BeginCall(kCoreProg, kCoreVers, proc, &xid);
    PutGenericParams(call, lid, flags, lockTimeout, ioTimeout);
    return ReadErrorOnly(call, xid, WaitMs(ioTimeout), error);
}

int vxi11Client::DeviceEnableSrq(int32_t lid, bool enable, const std::string& handle, int32_t* error) {
    // A handle over the 40-byte limit is refused before any record is built.
    if (handle.size() > kMaxSrqHandle) return kErrFormat;
    uint32_t xid = 0;
    auto call = BeginCall(kCoreProg, kCoreVers, kProcEnableSrq, &xid);
    XdrWriter w(call);
    w.I32(lid);
    w.U32(enable ? 1 : 0);
    w.String(handle);
    // enable_srq has no I/O time-out, so WaitMs(0) comes down to the receive time-out plus the
    // margin.
    return ReadErrorOnly(call, xid, WaitMs(0), error);
}

int vxi11Client::DeviceDocmd(int32_t lid, int32_t flags, uint32_t ioTimeout, uint32_t lockTimeout, int32_t cmd,
                             bool networkOrder, int32_t datasize, const void* data, size_t len, int32_t* error) {
    uint32_t xid = 0;
    auto call = BeginCall(kCoreProg, kCoreVers, kProcDeviceDocmd, &xid);
    XdrWriter w(call);
    w.I32(lid);
    w.I32(flags);
    w.U32(ioTimeout);
    w.U32(lockTimeout);
    w.I32(cmd);
    w.U32(networkOrder ? 1 : 0);
    w.I32(datasize);
    w.Opaque(data, len);
    std::vector<uint8_t> res;
    int rc = Transact(call, xid, kSmallReplyCap, WaitMs(ioTimeout), &res);
    if (rc != kOk) return rc;
    XdrReader x(res.data(), res.size());
    *error = x.I32();
    const uint8_t* out = nullptr;
    size_t n = 0;
    // data_out is checked to lie inside the results and then dropped.
    if (!x.Ok() || !x.Opaque(kSmallReplyCap, &out, &n)) return kErrFormat;  // data_out is dropped
    return kOk;
}

int vxi11Client::DestroyLink(int32_t* error) {
    uint32_t xid = 0;
    auto call = BeginCall(kCoreProg, kCoreVers, kProcDestroyLink, &xid);
    XdrWriter w(call);
    w.I32(link_.lid);
    int rc = ReadErrorOnly(call, xid, WaitMs(0), error);
    // The link is forgotten and the connection closed only on a clean destroy; after any error
    // both stay.
    if (rc == kOk && *error == 0) {
        link_ = LinkReply{};
        CloseCore();
    }
    return rc;
}

int vxi11Client::OpenIntrListen(uint16_t firstPort) {
    if (intrListen_ >= 0) return kOk;
    // A 32-bit counter lets the loop end after port 65535, which a 16-bit one could never pass.
    for (uint32_t port = firstPort; port <= 65535; ++port) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return kErrIo;
        int one = 1;
        // The result is not checked; the bind goes ahead either way.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        sa.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            // A port taken between bind and listen moves the loop on to the next one.
            if (listen(fd, 4) != 0) {
                int e = errno;
                close(fd);
                if (e == EADDRINUSE) continue;
                return kErrIo;
            }
            intrListen_ = fd;
            intrPort_ = static_cast<uint16_t>(port);
            return kOk;
        }
        int e = errno;
        close(fd);
        if (e != EADDRINUSE) return kErrIo;
    }
    return kErrIo;  // every port up to 65535 is taken
}

int vxi11Client::CreateIntrChan(int timeoutMs, int32_t* error) {
    if (intrListen_ < 0) return kErrIo;
    uint32_t xid = 0;
    auto call = BeginCall(kCoreProg, kCoreVers, kProcCreateIntrChan, &xid);
    XdrWriter w(call);
    // localAddr_ is in network order and U32 writes big-endian, so converting to host order first
    // puts the address bytes on the wire unchanged.
    w.U32(ntohl(localAddr_));
    w.U32(intrPort_);
    w.U32(kIntrProg);
    w.U32(kIntrVers);
    w.U32(0);  // DEVICE_TCP
    // The core connection must be open before anything is sent.
    if (!core_.IsOpen()) return kErrClosed;
    int rc = SendRecord(call);
    if (rc != kOk) return rc;
    // Wait for the instrument's connection; a reply that comes first with an
    // error means none will come.
    Deadline d = DeadlineIn(timeoutMs);
    bool replied = false;
    std::vector<uint8_t> all;
    // Reads and checks the reply record, which must hold the error word.
    auto readReply = [&] {
        // Each read gets its own deadline from WaitMs(0), apart from the channel-creation time-out
        // d.
        RecordReader r(core_, kSmallReplyCap, DeadlineIn(WaitMs(0)), coreWake_.fd());
        int crc = r.ReadRest(all);
        if (crc == kOk) crc = CheckReply(all.data(), all.size(), xid);
        if (crc == kOk && all.size() < kReplyHeaderLen + 4) crc = kErrFormat;
        return crc;
    };
    while (!intr_.IsOpen()) {
        // Watches the listener and the core connection together; once the reply has been read,
        // only the listener is polled.
        pollfd p[2] = {{intrListen_, POLLIN, 0}, {core_.Fd(), POLLIN, 0}};
        int n = poll(p, replied ? 1 : 2, RemainingMs(d));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return kErrWait;
        // Time-out without a connection: the reply is still read below and its error returned.
        if (n == 0) break;
        if (p[0].revents & POLLIN) {
            int c = accept4(intrListen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c >= 0) intr_.Attach(c);
            // A failed accept just polls again.
            continue;
        }
        if (!replied && p[1].revents) {
            rc = readReply();
            if (rc != kOk) return rc;
            replied = true;
            // A non-zero error in the reply means the instrument will not connect, so the wait
            // ends.
            if (LoadBE32(all.data() + kReplyHeaderLen) != 0) break;
        }
    }
    // No reply seen yet: it is read now, after the connection arrived or the wait ran out.
    if (!replied) {
        rc = readReply();
        if (rc != kOk) return rc;
    }
    *error = static_cast<int32_t>(LoadBE32(all.data() + kReplyHeaderLen));
    return kOk;
}

int vxi11Client::DestroyIntrChan(int32_t* error) {
    uint32_t xid = 0;
    auto call = BeginCall(kCoreProg, kCoreVers, kProcDestroyIntrChan, &xid);
    return ReadErrorOnly(call, xid, WaitMs(0), error);
}

int vxi11Client::ReceiveIntr(std::string* handle) {
    for (;;) {
        if (!intr_.IsOpen()) {
            // No connection yet: wait for a late one, or for the stop.
            if (intrListen_ < 0) return kErrClosed;
            pollfd p[2] = {{intrListen_, POLLIN, 0}, {intrWake_.fd(), POLLIN, 0}};
            // No time limit: only a connection or intrWake_ ends this wait.
            int n = poll(p, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return kErrWait;
            // The stop signal takes precedence over a pending connection.
            if (p[1].revents & POLLIN) return kErrClosed;
            int c = accept4(intrListen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c >= 0) intr_.Attach(c);
            continue;
        }
        // No reply is sent to device_intr_srq; the record is read and checked.
        RecordReader r(intr_, kIntrCap, DeadlineIn(0x7FFFFFFF), intrWake_.fd());
        std::vector<uint8_t> rec;
        int rc = r.ReadRest(rec);
        if (rc == kErrTimeout) continue;
        if (rc != kOk) return rc;
        return DecodeIntrSrqCall(rec.data(), rec.size(), handle);
    }
}

void vxi11Client::StopIntr() {
    // Every wait of the interrupt reader watches intrWake_; the connection
    // itself belongs to the reader until it has been joined.
    intrWake_.Signal();
    if (intrListen_ >= 0) shutdown(intrListen_, SHUT_RDWR);
}

void vxi11Client::CloseIntr() {
    if (intr_.IsOpen()) {
        int fd = intr_.Detach();
        // The interrupt connection gets at most a second to close, less while closing.
        GracefulClose(&fd, Budget(std::min(coreRecvMs_, 1000)));
    }
    CloseFd(&intrListen_);
    intrPort_ = 0;
    // Clearing the wake event lets a later interrupt channel start unsignalled.
    intrWake_.Clear();
}

void vxi11Client::CloseCore() {
    if (core_.IsOpen()) {
        int fd = core_.Detach();
        GracefulClose(&fd, Budget(coreRecvMs_));
    }
}

void vxi11Client::Disconnect() {
    // The link is destroyed on the instrument only while the core connection is up; otherwise it
    // is just forgotten.
    if (link_.lid != -1 && core_.IsOpen()) {
        int32_t e = 0;
        DestroyLink(&e);
    }
    link_ = LinkReply{};
    if (abortFd_ >= 0) GracefulClose(&abortFd_, Budget(abortRecvMs_));
    CloseCore();
    StopIntr();
    CloseIntr();
    // Signalled last, so any thread still waiting on coreWake_ returns; GetPort and CreateLink
    // clear it again.
    coreWake_.Signal();
}

int BroadcastGetPort(const char* address, std::vector<uint32_t>* found, int waitMs) {
    in_addr to{};
    // Only a dotted IPv4 address is accepted; no name lookup is done.
    if (address == nullptr || inet_aton(address, &to) == 0) return kErrIo;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kErrIo;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    std::vector<uint8_t> call;
    // UDP carries no record mark; the fixed xid 1 is what every reply must match.
    AppendGetPortCall(call, 1);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = to;
    sa.sin_port = htons(kPmapPort);
    if (sendto(fd, call.data(), call.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
        close(fd);
        return kErrIo;
    }
    uint8_t buf[vxi11Client::kSmallReplyCap];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // waitMs starts over for each reply, so listening lasts until a full waitMs passes in
        // silence.
        int n = poll(&p, 1, waitMs);
        if (n < 0 && errno == EINTR) continue;
        // An error or silence ends the collection; the result is kOk either way.
        if (n <= 0) break;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t got = recvfrom(fd, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fl);
        // MSG_TRUNC makes got the datagram's real length, so a reply longer than the buffer is
        // caught and ends the loop.
        if (got < 0 || static_cast<size_t>(got) > sizeof buf) break;
        uint32_t port = 0;
        if (DecodeGetPortReply(buf, static_cast<size_t>(got), 1, &port) != kOk) break;
        // Port 0 means the core program is not registered on that host.
        if ((port & 0xFFFF) == 0) continue;
        // Each replying address is recorded once, in network order.
        if (std::find(found->begin(), found->end(), from.sin_addr.s_addr) == found->end())
            found->push_back(from.sin_addr.s_addr);
    }
    close(fd);
    return kOk;
}
