#pragma once
// The maker's own USB message protocol, shared by its three backends (over
// the class-driver library, wire 3; over the driver access library, wire 9;
// over the WinUSB-shaped libusb layer, wire 13): text messages with the
// connection's terminator in bulk transfers whose end is a short packet.
#include <cstdint>
#include <string>
#include <vector>

#include "cCOMMBASE.h"
#include "usb/UsbDeadline.h"
#include "usb/UsbDescriptors.h"

class cUSBCommCore : public cCOMMBASE {
public:
    int SendByLength(const char* data, int len) override;
    int SendSetup() override;
    int SendOnly(const char* data, int len, int end) override;
    int Receive(char* buf, int size, int* len) override;
    int ReceiveSetup() override;
    int ReceiveOnly(char* buf, int size, int* len) override;
    int CheckEnd() override;
    int GetDetailLastError() override;
    int CheckError(int status, const char* msg, char* text, int size) override;
    int SetTerm(int eos, int eot) override;
    int SetTimeout(int ms) override;

    // The detail code's text for a failed call (empty: none).
    static std::string DetailText(int detail, int sendEp, int recvEp, const char* msg);

protected:
    static constexpr int kPiece = 4096;

    // Transport: UsbStatus results.
    virtual int XferWrite(const uint8_t* data, int len, int* done, int timeoutMs) = 0;
    virtual int XferRead(uint8_t* buf, int len, int* got, int timeoutMs) = 0;
    // The class-driver backend writes the last piece of SendOnly in packets.
    virtual bool LastPieceInPackets() const { return false; }
    // Applies both pipe time-outs to the driver; false when refused.
    virtual bool ApplyTimeouts() { return true; }
    virtual bool ReceiveAcceptsEmpty() const { return false; }

    int FailDetail(int detail, int code) {
        m_detail = detail;
        return Fail(code);
    }
    // A search by USB ID that found nothing: the step that failed last on a
    // device passed over, else "no device with this ID".
    int NoMatch() { return m_detail != 0 ? Fail(ErrInterface) : FailDetail(25, ErrNoDevice); }
    std::string Terminated(const char* data, int len) const;
    int WritePackets(const uint8_t* data, int len);
    int WriteAll(const uint8_t* data, int len);
    // One read of pieces: pending bytes are kept when keep is set. 0, or
    // 1 with the last error set.
    int ReadPieces(char* buf, int size, int* len, bool keep, const busgate::usb::Deadline& dl);
    int ReadPiece(uint8_t* piece, int* got, const busgate::usb::Deadline& dl);
    int FinishFull(uint8_t* piece, bool lost, bool ended, const busgate::usb::Deadline& dl);

    int m_initialized = 0;
    uint8_t m_interface = 0;
    UsbPipeInfo m_Recv, m_Send, m_Status;
    int m_detail = 0;
    int m_recvTimeout = 10000;
    int m_sendTimeout = 10000;
    int m_end = 0;

private:
    std::vector<uint8_t> sendPending_;
    std::vector<uint8_t> recvPending_;
    bool lastPieceShort_ = false;
};
