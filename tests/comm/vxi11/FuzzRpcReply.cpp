// Fuzzes the RPC reply decoders and the record reader (fragments joined under
// a cap) with arbitrary bytes from the wire.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/rpc/RpcMessage.h"
#include "comm/rpc/RpcStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t xid = data[0];
    const size_t maxData = static_cast<size_t>(data[1]) * 4;
    const uint8_t* rec = data + 2;
    const size_t len = size - 2;

    rpc::CheckReply(rec, len, xid);
    uint32_t port = 0;
    rpc::DecodeGetPortReply(rec, len, xid, &port);
    rpc::ReadReply rr;
    if (rpc::DecodeReadReply(rec, len, xid, maxData, &rr) == rpc::kOk) {
        // The data lies inside the record and within the limit.
        if (rr.length > maxData || rr.data < rec || rr.data + rr.length > rec + len) __builtin_trap();
    }
    std::string handle;
    if (rpc::DecodeIntrSrqCall(rec, len, &handle) == rpc::kOk && handle.size() > rpc::kMaxSrqHandle) __builtin_trap();

    // The same bytes as a TCP stream of record-marked replies.
    int sv[2];
    if (len > 60000 || socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    if (write(sv[0], rec, len) != static_cast<ssize_t>(len)) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    shutdown(sv[0], SHUT_WR);
    rpc::RpcStream s;
    s.Attach(sv[1]);
    for (int i = 0; i < 64; ++i) {
        rpc::RecordReader r(s, maxData + 36, rpc::DeadlineIn(5), -1);
        std::vector<uint8_t> all;
        if (r.ReadRest(all) != rpc::kOk) break;
        if (all.size() > maxData + 36) __builtin_trap();
        rpc::CheckReply(all.data(), all.size(), xid);
    }
    close(s.Detach());
    close(sv[0]);
    return 0;
}
