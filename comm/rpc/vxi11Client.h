#pragma once
// The ONC RPC client of one VXI-11 connection: portmapper look-up, the core
// channel calls, and the interrupt channel on which the instrument reports
// service requests. Results are 0 or the codes of RpcMessage.h.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/net/SocketUtil.h"
#include "comm/rpc/RpcStream.h"

class vxi11Client {
public:
    struct LinkReply {
        int32_t error = 0;
        int32_t lid = -1;
        uint32_t abortPort = 0;
        uint32_t maxRecvSize = 0;
    };
    // Replies are awaited this much longer than the device's io_timeout, so a
    // device that times out itself still gets its answer through.
    static constexpr int kReplyMarginMs = 2000;
    static constexpr size_t kSmallReplyCap = 512;
    static constexpr size_t kReadHeadLen = 36;
    static constexpr uint16_t kFirstIntrPort = 10002;

    vxi11Client();
    ~vxi11Client();
    vxi11Client(const vxi11Client&) = delete;
    vxi11Client& operator=(const vxi11Client&) = delete;

    // Addresses are IPv4 in network order.
    int GetPort(uint32_t host, int timeoutMs, uint16_t* port);
    int CreateLink(uint32_t host, uint16_t corePort, int32_t clientId, bool lockDevice, uint32_t lockTimeout,
                   const char* device, int timeoutMs, LinkReply* reply);
    int DeviceWrite(int32_t lid, uint32_t ioTimeout, uint32_t lockTimeout, int32_t flags, const void* data,
                    size_t len, int32_t* error, uint32_t* written);
    // Ordinary read: the data goes through a buffer of the client's own and
    // at most `space` bytes are copied to dst.
    int DeviceRead(int32_t lid, uint32_t requestSize, uint32_t ioTimeout, uint32_t lockTimeout, int32_t flags,
                   int32_t termChar, char* dst, size_t space, size_t* got, int32_t* error, int32_t* reason);
    // Direct read: requestSize a multiple of 4 and at most `space`; data and
    // padding land straight in dst.
    int DeviceReadDirect(int32_t lid, uint32_t requestSize, uint32_t ioTimeout, uint32_t lockTimeout,
                         int32_t flags, int32_t termChar, char* dst, size_t space, size_t* got, int32_t* error,
                         int32_t* reason);
    int DeviceReadStb(int32_t lid, int32_t flags, uint32_t lockTimeout, uint32_t ioTimeout, int32_t* error,
                      uint8_t* stb);
    // device_trigger, device_clear, device_remote, device_local.
    int DeviceGeneric(uint32_t proc, int32_t lid, int32_t flags, uint32_t lockTimeout, uint32_t ioTimeout,
                      int32_t* error);
    int DeviceEnableSrq(int32_t lid, bool enable, const std::string& handle, int32_t* error);
    int DeviceDocmd(int32_t lid, int32_t flags, uint32_t ioTimeout, uint32_t lockTimeout, int32_t cmd,
                    bool networkOrder, int32_t datasize, const void* data, size_t len, int32_t* error);
    int DestroyLink(int32_t* error);

    // Interrupt channel: listen from kFirstIntrPort upward, announce it with
    // create_intr_chan and accept the instrument's connection.
    int OpenIntrListen(uint16_t firstPort = kFirstIntrPort);
    int CreateIntrChan(int timeoutMs, int32_t* error);
    int DestroyIntrChan(int32_t* error);
    // Blocks until one device_intr_srq call arrives; a failure (including a
    // shut-down by StopIntr) means the channel is over.
    int ReceiveIntr(std::string* handle);
    // Wakes ReceiveIntr for good; the sockets stay until CloseIntr (after the
    // reader has been joined).
    void StopIntr();
    void CloseIntr();
    uint16_t IntrPort() const { return intrPort_; }

    // Drops what waits on the core socket.
    void DrainCore() { core_.Drain(); }
    // From here until EndClose every wait of the client (replies, sends,
    // graceful closes) fits into ms in all: a device that no longer answers
    // cannot make each step of a close wait its full time-out.
    void BeginClose(int ms);
    void EndClose() { closing_ = false; }
    // destroy_link when a link is known, graceful closes, wakes waiters.
    void Disconnect();
    void SetCoreTimeouts(int sendMs, int recvMs);
    void SetAbortTimeouts(int sendMs, int recvMs);

private:
    std::vector<uint8_t> BeginCall(uint32_t prog, uint32_t vers, uint32_t proc, uint32_t* xid);
    int SendRecord(std::vector<uint8_t>& rec);
    // Sends a call and reads its whole reply record (at most cap bytes) into
    // record; a record over the cap is drained from the socket.
    int Exchange(std::vector<uint8_t>& call, size_t cap, int waitMs, std::vector<uint8_t>* record);
    // Sends a call and reads a small reply; the results after the accepted
    // header go to results.
    int Transact(std::vector<uint8_t>& call, uint32_t xid, size_t cap, int waitMs, std::vector<uint8_t>* results);
    int ReadErrorOnly(std::vector<uint8_t>& call, uint32_t xid, int waitMs, int32_t* error);
    int ReadReplyHead(rpc::RecordReader& r, uint32_t xid, uint8_t* head, size_t headLen);
    int WaitMs(uint32_t ioTimeout) const;
    // A read's reply wait: its own io_timeout plus the margin, so a read
    // given what is left of a receive's time-out waits no longer.
    int ReadWaitMs(uint32_t ioTimeout) const;
    // ms, or what is left of the close budget when that is less.
    int Budget(int ms) const;
    void CloseCore();

    rpc::RpcStream core_;
    rpc::RpcStream intr_;
    int abortFd_ = -1;  // reserved for the abort channel, never connected
    int intrListen_ = -1;
    uint16_t intrPort_ = 0;
    sockutil::WakeEvent coreWake_;  // set when the client disconnects
    sockutil::WakeEvent intrWake_;  // set by StopIntr
    uint32_t host_ = 0;
    uint16_t corePort_ = 0;
    uint32_t localAddr_ = 0;
    LinkReply link_;
    uint32_t xid_ = 1;
    int coreSendMs_ = 10000, coreRecvMs_ = 10000;
    int abortSendMs_ = 10000, abortRecvMs_ = 10000;
    bool closing_ = false;
    rpc::Deadline closeEnd_{};
};

// Portmapper GETPORT for the VXI-11 core program by UDP broadcast (or to one
// address); the IPv4 addresses (network order) that answer with a port,
// each once, in the order they answered.
int BroadcastGetPort(const char* address, std::vector<uint32_t>* found, int waitMs = 1000);
