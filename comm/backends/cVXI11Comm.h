#pragma once
// Wire 8: VXI-11 over ONC RPC. One link to "inst0"; service requests arrive
// on the interrupt channel and are read by a thread of the object's own.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cCOMMBASE.h"
#include "comm/rpc/vxi11Client.h"

class cVXI11Comm : public cCOMMBASE {
public:
    cVXI11Comm();
    ~cVXI11Comm() override;

    int Initialize(const char* address) override;
    int DeviceClear() override;
    int DeviceTrigger() override;
    int SendByLength(const char* data, int len) override;
    int Receive(char* buf, int size, int* len) override;
    int ReceiveSetup() override;
    int CheckEnd() override;
    int SetCmd(const char* cmd) override;
    int SetRen(int on) override;
    int GetDetailLastError() override;
    int CheckError(int status, const char* msg, char* text, int size) override;
    int SetTimeout(int ms) override;
    int GetStatusByte(unsigned char* stb) override;
    int Finish() override;
    int SearchDevices(DeviceListEntry* list, int max, int* count, const char* option) override;
    int WaitSRQ(unsigned char* stb, int ms) override;
    int AbortWaitSRQ() override;
    int SetCallback(int id, LnkSrqCallback callback, int p1, int p2) override;
    int ResetCallback() override;
    // Added after the common operations.
    virtual int SendBlockHeader(int len);
    virtual int SendBlockData(const char* data, int len, int end);

    // VXI-11 flag bits.
    static constexpr int32_t kFlagWaitLock = 0x1;
    static constexpr int32_t kFlagEnd = 0x8;
    static constexpr int32_t kFlagTermChrSet = 0x80;
    // device_read reasons.
    static constexpr int32_t kReasonReqCnt = 0x1, kReasonChr = 0x2, kReasonEnd = 0x4;

    const std::string& HandleText() const { return handleText_; }
    int32_t LinkId() const { return linkId_; }

protected:
    bool IsOpen() const override { return HasLink(); }

private:
    bool HasLink() const { return linkId_ != -1; }
    // A generic device call on the link with its flags and time-outs.
    int LinkGeneric(uint32_t proc, int32_t* error);
    // Interrupt channel, create_intr_chan and the thread; 0 or a CommError.
    int StartInterruptChannel();
    void InterruptThread();
    void StopInterruptThread();
    // What a close may take in all: the time-out and the reply margin.
    int CloseBudgetMs() const;

    char host_[256] = {};
    bool endSeen_ = false;
    int rpcTimeout_ = 10000;
    std::unique_ptr<vxi11Client> client_;
    std::atomic<int32_t> linkId_{-1};
    int32_t flags_ = kFlagWaitLock;
    int lockTimeout_ = 10000;
    int ioTimeout_ = 10000;
    int32_t maxWrite_ = 0;

    std::recursive_mutex lock_;  // serialises the use of the client
    std::thread intrThread_;
    std::atomic<bool> intrRunning_{false};

    // SRQ and abort events and the pending status byte, under evMu_.
    std::mutex evMu_;
    std::condition_variable evCv_;
    bool srqEvent_ = false;
    bool abortEvent_ = false;
    uint8_t pendingStb_ = 0;

    LnkSrqCallback callback_ = nullptr;  // under evMu_
    int cbId_ = -1, cbP1_ = -1, cbP2_ = -1;
    std::string handleText_;
};
