#pragma once
// ONC RPC version 2 messages: call headers, the reply check and the decoders
// of the few replies and calls the VXI-11 client handles. Pure functions over
// byte spans, so they can be tested and fuzzed without sockets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rpc {

// Program numbers and procedures.
constexpr uint32_t kPmapProg = 100000, kPmapVers = 2, kPmapGetPort = 3;
constexpr uint32_t kCoreProg = 395183, kCoreVers = 1;
constexpr uint32_t kAbortProg = 395184, kAbortVers = 1;
constexpr uint32_t kIntrProg = 395185, kIntrVers = 1;
constexpr uint32_t kProcCreateLink = 10, kProcDeviceWrite = 11, kProcDeviceRead = 12,
                   kProcDeviceReadStb = 13, kProcDeviceTrigger = 14, kProcDeviceClear = 15,
                   kProcDeviceRemote = 16, kProcDeviceLocal = 17, kProcEnableSrq = 20,
                   kProcDeviceDocmd = 22, kProcDestroyLink = 23, kProcCreateIntrChan = 25,
                   kProcDestroyIntrChan = 26, kProcIntrSrq = 30;
constexpr uint32_t kIpprotoTcp = 6;

// Result codes of the client's functions.
constexpr int kOk = 0;
constexpr int kErrFormat = -1;     // bad events, record too long, bad interrupt call
constexpr int kErrTimeout = -2;
constexpr int kErrIo = -4;         // send, receive or connect failure
constexpr int kErrPmapTooLong = -5;
constexpr int kErrWait = -6;
constexpr int kErrClosed = -60001;
constexpr int kErrNotLastFragment = -30001;
constexpr int kErrXid = -30002;
constexpr int kErrNotReply = -30003;
constexpr int kErrReplyStat = -30004;
constexpr int kErrRpcMismatch = -30005;
constexpr int kErrAuthBase = -30005;  // auth_stat 1..7 -> -30006..-30012
constexpr int kErrAuthOther = -30013;
constexpr int kErrRejectOther = -30014;
constexpr int kErrVerfFlavor = -30015;
constexpr int kErrVerfBody = -30016;
constexpr int kErrAcceptBase = -30016;  // accept_stat 1..5 -> -30017..-30021
constexpr int kErrAcceptOther = -30022;

// Bytes of an accepted reply's header: xid, type, status, verifier flavor and
// length, accept status.
constexpr size_t kReplyHeaderLen = 24;
// Bytes of a call header without record mark.
constexpr size_t kCallHeaderLen = 40;
// Longest handle of device_enable_srq / device_intr_srq.
constexpr size_t kMaxSrqHandle = 40;

// Appends the 40-byte call header (AUTH_NULL credentials and verifier).
void AppendCallHeader(std::vector<uint8_t>& out, uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc);

// Checks a reply record against the call's xid. 0 when it is an accepted,
// successful reply whose results start at kReplyHeaderLen; else the code.
// A record too short for the field a test needs gives kErrFormat.
int CheckReply(const uint8_t* rec, size_t len, uint32_t xid);

// A GETPORT reply: the reply check, then the port word.
int DecodeGetPortReply(const uint8_t* rec, size_t len, uint32_t xid, uint32_t* port);

// A device_read reply: the reply check, error, reason and data, where the
// data may hold at most maxData bytes and must lie inside the record.
struct ReadReply {
    int32_t error = 0;
    int32_t reason = 0;
    const uint8_t* data = nullptr;
    size_t length = 0;
};
int DecodeReadReply(const uint8_t* rec, size_t len, uint32_t xid, size_t maxData, ReadReply* out);

// A device_intr_srq call on the interrupt channel: version 2, program
// 395185 version 1, procedure 30, AUTH_NULL, handle of at most 40 bytes.
int DecodeIntrSrqCall(const uint8_t* rec, size_t len, std::string* handle);

}  // namespace rpc
