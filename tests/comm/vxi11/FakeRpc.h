#pragma once
// A scriptable ONC RPC peer on TCP for the VXI-11 tests: records every call
// and answers with whatever bytes the handler builds (well-formed, split into
// fragments, late, or hostile).
#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vxitest {

struct Call {
    uint32_t xid = 0, prog = 0, vers = 0, proc = 0;
    std::vector<uint8_t> params;  // after the 40-byte header
    // Parameter words and opaque data, read in order.
    uint32_t Word(size_t i) const;
    std::string Opaque(size_t wordIndex) const;
};

// Bytes of XDR words; helpers to build replies.
void PutWord(std::vector<uint8_t>& out, uint32_t v);
void PutOpaque(std::vector<uint8_t>& out, const std::string& data);
// An accepted, successful reply record (without mark) for xid with the body.
std::vector<uint8_t> AcceptedReply(uint32_t xid, const std::vector<uint8_t>& body);
// One record mark plus record (last fragment), or split at the given sizes.
std::vector<uint8_t> Marked(const std::vector<uint8_t>& rec);
std::vector<uint8_t> MarkedFragments(const std::vector<uint8_t>& rec, const std::vector<size_t>& pieces);

class FakeRpcServer {
public:
    // Returns the raw bytes to send for a call (record marks included); an
    // empty result sends nothing.
    using Handler = std::function<std::vector<uint8_t>(const Call&)>;
    // port 0: an ephemeral port on any address.
    explicit FakeRpcServer(uint16_t port = 0);
    ~FakeRpcServer();
    uint16_t Port() const { return port_; }
    void SetHandler(Handler h);
    // Answers a call on the connection itself (a stream that goes on, or
    // nothing at all) when it returns true; the handler is then skipped.
    // It runs on the server's thread and must end by itself.
    using Streamer = std::function<bool(const Call&, int fd)>;
    void SetStreamer(Streamer s);
    std::vector<Call> Calls() const;
    std::vector<Call> CallsOf(uint32_t proc) const;
    void ClearCalls();
    bool Ok() const { return listen_ >= 0; }

private:
    void Run();
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    mutable std::mutex mu_;
    Handler handler_;
    Streamer streamer_;
    std::vector<Call> calls_;
    std::thread thread_;
};

// A VXI-11 instrument made of a portmapper on port 111 and a core channel
// server, with knobs for the edge cases. Runs in a private network namespace.
class FakeInstrument {
public:
    FakeInstrument();
    uint16_t CorePort() const { return core.Port(); }
    FakeRpcServer pmap{111};
    FakeRpcServer core;

    std::mutex mu;
    uint32_t maxRecvSize = 64;
    int32_t triggerError = 0;
    int32_t writeError = 0;
    bool writeReportsZero = false;
    bool writeReportsMore = false;  // claims one byte more than sent
    // Replies to device_read, consumed in order; when empty the rest of
    // `output` is served with END at its end.
    struct ReadStep {
        std::string data;
        int32_t reason = 0;
        int32_t error = 0;
    };
    std::vector<ReadStep> reads;
    std::string output;
    // Raw bytes for the next reply of a procedure (replaces the normal one).
    std::function<std::vector<uint8_t>(const Call&)> override;
    uint8_t stb = 0;

private:
    std::vector<uint8_t> Handle(const Call& c);
};

}  // namespace vxitest
