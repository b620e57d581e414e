#pragma once
// The USB-TMC message layer (USB488 subclass) shared by the backends over
// the maker's driver library (wire 7) and over the WinUSB-shaped libusb
// layer (wire 12): headers and tags, request/reply pairs, block reads with
// a read-ahead buffer, class requests, and the interrupt-pipe thread that
// delivers service requests. The driver below is reached through the
// transport operations each backend provides.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UsbTmcHeader.h"
#include "cCOMMBASE.h"
#include "usb/UsbDeadline.h"
#include "usb/UsbDescriptors.h"
#include "usb/UsbTmcRequests.h"

class cUSBTMCCommCore : public cCOMMBASE, public cUSBTMCRawAccess {
public:
    ~cUSBTMCCommCore() override;

    int DeviceClear() override;
    int DeviceTrigger() override;
    int SendByLength(const char* data, int len) override;
    int SendOnly(const char* data, int len, int end) override;
    int Receive(char* buf, int size, int* len) override;
    int ReceiveSetup() override;
    int ReceiveOnly(char* buf, int size, int* len) override;
    int ReceiveBlockHeader(int* len) override;
    int ReceiveBlockData(char* buf, int size, int* len, int* end) override;
    int CheckEnd() override;
    int SetRen(int on) override;
    int SetTimeout(int ms) override;
    int GetStatusByte(unsigned char* stb) override;
    int Finish() override;
    int WaitSRQ(unsigned char* stb, int ms) override;
    int AbortWaitSRQ() override;
    int SetCallback(int id, LnkSrqCallback callback, int p1, int p2) override;
    int ResetCallback() override;
    int InitiateAbortBulkIn(int tag) override;
    int CheckAbortBulkInStatus() override;
    int GotoLocal() override;
    int LocalLockout() override;

    // cUSBTMCRawAccess (the extras exports; wire 7 only).
    uint8_t CurrentTag() override;
    void AdvanceTag() override;
    int WriteBulkOut(const unsigned char* data, int len) override;
    int ReadDevDepMsgIn(char* buf, int size, int* len, int* end) override;

    // Product quirks by idProduct.
    static bool IsBufferedProduct(uint16_t product);
    static bool IsSkipClearProduct(uint16_t product);
    static bool IsSearchCutProduct(uint16_t product);

    // The address text of a serial number: its bytes as upper-case hex.
    static std::string EncodedSerial(const std::string& serial);

    int SearchDevices(DeviceListEntry* list, int max, int* count, const char* option) override;
    int SearchDevicesEx(DeviceListEntryEx* list, int max, int* count, const char* option) override;

protected:
    cUSBTMCCommCore();

    // Transport operations. Status results are busgate::usb::UsbStatus.
    virtual int XferCheck() = 0;  // 0 when the device works
    virtual int XferWrite(const uint8_t* data, int len, int* done, int timeoutMs) = 0;
    virtual int XferRead(uint8_t* buf, int len, int* got, int timeoutMs) = 0;
    virtual int XferReadInterrupt(uint8_t* buf, int len, int* got, int timeoutMs) = 0;
    // Device-to-host class request: bytes received or < 0.
    virtual int XferClass(int recipient, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                          uint16_t length, int timeoutMs) = 0;
    virtual void XferAbortIn() = 0;      // host side: drop the pending bulk-in
    virtual bool XferResetOut() = 0;
    virtual void XferClose() = 0;
    // wIndex of the abort requests for the bulk-in / bulk-out endpoint.
    virtual uint16_t AbortIndex(bool bulkIn) const = 0;
    // The largest reply asked for at once.
    virtual int MaxReply() const = 0;
    virtual int FirstBlockRead() const = 0;
    // How many bytes behind a block header a second receive may bring into
    // the read-ahead buffer (0: no second receive).
    virtual int BlockReadAhead() const = 0;
    // 10 ms pause between clear polls (WinUSB), none over the maker driver.
    virtual int ClearPause() const = 0;

    // One meter a search lists.
    struct Found {
        std::string serial;  // encoded, cut for the search-cut products
        uint16_t vendor = 0, product = 0;
    };
    // The entry of a meter by its serial number as the device gives it.
    static Found FoundMeter(const std::string& serial, uint16_t vendor, uint16_t product);
    // The USB-TMC meters of the maker, at most max; 0 or a CommError.
    virtual int Enumerate(std::vector<Found>* found, int max) = 0;

    // After the device is found: starts the interrupt thread and clears the
    // device. 0, or the CommError of the failing step.
    int StartSession();
    void StopSession();
    // The end of an open once the pipes are there: the session starts, or
    // everything is closed again. 0 or the CommError of the failing step.
    int OpenSession();
    int SendMessage(const char* data, int len, int eom);
    int WriteTagged(uint8_t msgId, uint32_t size, uint8_t attributes, const char* data, int len, bool lf);
    // One request/reply pair; reply without request when request is false.
    // Every wait ends by the caller's deadline.
    int ReadMessage(char* buf, int size, int* count, bool request, const busgate::usb::Deadline& dl);
    int ClassStatus(uint8_t request, uint16_t value, uint16_t length, uint8_t* reply);
    // Class requests whose control transfers end by the deadline.
    busgate::usb::ClassRequestFn Requests(const busgate::usb::Deadline& d);
    busgate::usb::Deadline ReceiveDeadline() const { return busgate::usb::Deadline(m_recvTimeout); }
    // After a failed reply: abort it at the device and drain the pipe, by a
    // fixed margin behind the caller's deadline.
    void AbortAndDrain(uint8_t tag, const busgate::usb::Deadline& dl);
    // A bulk-out write within timeoutMs; 0 or a CommError (refused: the
    // error when the device check fails).
    int WriteOut(const unsigned char* data, int len, int timeoutMs, int refused);
    std::mutex& SendLock() { return sendLock_; }
    // How long the abort and the drain after a failed reply may run beyond
    // the caller's time-out.
    static constexpr int kCleanupMs = 500;

    std::atomic<int16_t> m_initialized{0};
    uint8_t m_interface = 0xFF;
    UsbPipeInfo m_Recv, m_Send, m_Status;
    uint8_t m_descriptor[18] = {};
    uint16_t m_product = 0;
    bool m_buffered = false;
    bool m_skipClear = false;
    int m_recvTimeout = 10000;
    int m_sendTimeout = 10000;
    int m_end = 0;
    int m_detail = 0;

private:
    void InterruptLoop();
    int ReceiveInto(char* buf, int size, int* len, int limit, const busgate::usb::Deadline& dl);
    // Buffered mode: one request for a very long reply, read 64 KiB at a time.
    int ReadMessageBuffered(char* buf, int size, int* count, const busgate::usb::Deadline& dl);
    // Takes the rest of a reply longer than asked for off the pipe.
    void DrainOversize(const busgate::usb::Deadline& cleanup);
    int ReadAhead(int n, const busgate::usb::Deadline& dl);
    int ParseBlockHeader(int* length, const busgate::usb::Deadline& dl);
    void ResetBuffered();

    uint8_t nextTag_ = 1;
    std::mutex sendLock_;
    std::mutex xferLock_;          // one request/reply pair at a time
    std::mutex srqLock_;           // pending status, callback, wait
    std::condition_variable srqCv_;
    uint8_t pending_ = 0;
    bool srqAborted_ = false;
    bool hasSrq_ = false;
    LnkSrqCallback callback_ = nullptr;
    int cbId_ = -1, cbP1_ = 0, cbP2_ = 0;
    std::atomic<bool> stop_{false};
    std::thread interrupt_;
    std::vector<char> readAhead_;
    size_t readAheadPos_ = 0;
    std::vector<uint8_t> buffered_;   // buffered mode: bytes of the transfer under way
    size_t bufferedPos_ = 0;
    int64_t bufferedLeft_ = 0;        // transfer bytes still to come
    bool bufferedInTransfer_ = false;
    int bufferedEnd_ = 1;
};
