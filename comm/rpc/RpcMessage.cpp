/*
 * Builds ONC RPC call headers and parses reply and interrupt-call records with XdrReader, turning
 * each rejection or accept status into its own negative code. CheckReply is the shared gate: the
 * GETPORT and device_read decoders run it first and, only on kOk, start a fresh reader at
 * kReplyHeaderLen. That offset is exact because a reply that passes the check has a zero-length
 * verifier. Each read is followed by an Ok() test before its value is used, so a truncated record
 * gives kErrFormat rather than a misleading status.
 */
#include "comm/rpc/RpcMessage.h"

#include "comm/rpc/Xdr.h"

namespace rpc {

namespace {
// Message type, reply status, protocol version and auth flavor numbers of the RPC message layout.
constexpr uint32_t kCall = 0, kReply = 1;
constexpr uint32_t kAccepted = 0, kDenied = 1;
constexpr uint32_t kRpcVersion = 2;
constexpr uint32_t kAuthNull = 0;
}  // namespace

void AppendCallHeader(std::vector<uint8_t>& out, uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc) {
    XdrWriter w(out);
    w.U32(xid);
    w.U32(kCall);
    w.U32(kRpcVersion);
    w.U32(prog);
    w.U32(vers);
    w.U32(proc);
    // AUTH_NULL with an empty body, written as flavor then a zero length, for the credentials and
    // again for the verifier: ten words in all, kCallHeaderLen bytes.
    w.U32(kAuthNull);  // credentials
    w.U32(0);
    w.U32(kAuthNull);  // verifier
    w.U32(0);
}

int CheckReply(const uint8_t* rec, size_t len, uint32_t xid) {
    XdrReader r(rec, len);
    uint32_t gotXid = r.U32();
    if (!r.Ok()) return kErrFormat;
    // A stale reply to an earlier call is told apart from malformed data.
    if (gotXid != xid) return kErrXid;
    uint32_t type = r.U32();
    if (!r.Ok()) return kErrFormat;
    if (type != kReply) return kErrNotReply;
    uint32_t stat = r.U32();
    if (!r.Ok()) return kErrFormat;
    if (stat == kDenied) {
        uint32_t reject = r.U32();
        if (!r.Ok()) return kErrFormat;
        // Rejection 0 is an RPC version mismatch; 1 is an authentication error whose auth_stat
        // follows.
        if (reject == 0) return kErrRpcMismatch;
        if (reject != 1) return kErrRejectOther;
        uint32_t auth = r.U32();
        if (!r.Ok()) return kErrFormat;
        // auth_stat 3 maps to kErrAuthBase - 3 = -30008; values outside 1..7 share kErrAuthOther.
        if (auth >= 1 && auth <= 7) return kErrAuthBase - static_cast<int>(auth);
        return kErrAuthOther;
    }
    if (stat != kAccepted) return kErrReplyStat;
    uint32_t flavor = r.U32();
    uint32_t verfLen = r.U32();
    // One Ok test covers both reads: once the first read fails, the second fails as well and
    // returns 0.
    if (!r.Ok()) return kErrFormat;
    if (flavor != kAuthNull) return kErrVerfFlavor;
    if (verfLen != 0) return kErrVerfBody;
    uint32_t accept = r.U32();
    if (!r.Ok()) return kErrFormat;
    if (accept == 0) return kOk;
    // accept_stat 2 becomes -30018; anything above 5 shares kErrAcceptOther.
    if (accept <= 5) return kErrAcceptBase - static_cast<int>(accept);
    return kErrAcceptOther;
}

int DecodeGetPortReply(const uint8_t* rec, size_t len, uint32_t xid, uint32_t* port) {
    int rc = CheckReply(rec, len, xid);
    if (rc != kOk) return rc;
    XdrReader r(rec + kReplyHeaderLen, len - kReplyHeaderLen);
    uint32_t p = r.U32();
    if (!r.Ok()) return kErrFormat;
    *port = p;
    return kOk;
}

int DecodeReadReply(const uint8_t* rec, size_t len, uint32_t xid, size_t maxData, ReadReply* out) {
    int rc = CheckReply(rec, len, xid);
    if (rc != kOk) return rc;
    XdrReader r(rec + kReplyHeaderLen, len - kReplyHeaderLen);
    ReadReply rr;
    rr.error = r.I32();
    rr.reason = r.I32();
    if (!r.Ok() || !r.Opaque(maxData, &rr.data, &rr.length)) return kErrFormat;
    *out = rr;
    return kOk;
}

int DecodeIntrSrqCall(const uint8_t* rec, size_t len, std::string* handle) {
    XdrReader r(rec, len);
    r.U32();  // xid: the instrument chooses it, nothing to match
    uint32_t type = r.U32(), rpcvers = r.U32(), prog = r.U32(), vers = r.U32(), proc = r.U32();
    uint32_t credFlavor = r.U32(), credLen = r.U32(), verfFlavor = r.U32(), verfLen = r.U32();
    // r.Ok() is tested first, so a record too short for any header field also ends here.
    if (!r.Ok() || type != kCall || rpcvers != kRpcVersion || prog != kIntrProg || vers != kIntrVers ||
        proc != kProcIntrSrq || credFlavor != kAuthNull || credLen != 0 || verfFlavor != kAuthNull ||
        verfLen != 0)
        return kErrFormat;
    const uint8_t* data = nullptr;
    size_t n = 0;
    if (!r.Opaque(kMaxSrqHandle, &data, &n)) return kErrFormat;
    // The handle bytes are copied out of the record into the caller's string.
    handle->assign(reinterpret_cast<const char*>(data), n);
    return kOk;
}

}  // namespace rpc
