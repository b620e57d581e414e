#pragma once
// Wire 1: one instrument on a GPIB bus through the NI-488.2 driver library.
// Configuration goes through the board and device descriptors, traffic
// through the multi-device calls on the board index and primary address.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "backends/Gpib488.h"
#include "cCOMMBASE.h"

class cNICOMM1 : public cCOMMBASE {};

class cNICOMM2 : public cNICOMM1 {
public:
    cNICOMM2() = default;
    ~cNICOMM2() override;

    int InitializeBoard(int board, int address) override;
    int Initialize(const char* address) override;
    int InitializeById(int address) override;
    int SetIFC(int time) override;
    int DeviceClear() override;
    int DeviceTrigger() override;
    int SendByLength(const char* data, int len) override;
    int Send(const char* msg) override;
    int Receive(char* buf, int size, int* len) override;
    int ReceiveSetup() override;
    int ReceiveOnly(char* buf, int size, int* len) override;
    int ReceiveBlockData(char* buf, int size, int* len, int* end) override;
    int CheckEnd() override;
    int SetCmd(const char* cmd) override;
    int SetRen(int on) override;
    int GetDetailLastError() override;
    int CheckError(int status, const char* msg, char* text, int size) override;
    int SetTerm(int eos, int eot) override;
    int SetEos(int eos) override;
    int SetTimeout(int ms) override;
    int SetDma(int on) override;
    int GetStatusByte(unsigned char* stb) override;
    int Finish() override;
    int WaitSRQ(unsigned char* stb, int ms) override;
    int AbortWaitSRQ() override;

    // Send with the caller's end mode: 0 no EOI, 1 LF and EOI, 2 EOI with
    // the last byte.
    int SendWithEotMode(const char* data, int len, int mode);

    // The driver's time-out code for a time-out in milliseconds.
    static int TimeoutCode(int ms);

    int16_t m_board = 0;
    int16_t m_boardDesc = -1;
    int16_t m_devDesc = -1;
    int16_t m_tmoCode = 13;
    int16_t m_eosMode = 0x0C0A;
    int16_t m_eotMode = 1;
    std::atomic<int32_t> m_niError{0};  // also set by the service-request thread

private:
    int Open(int board, int pad);
    // Keeps the status of this object's own last call; true when it failed.
    bool Note(const gpib488::Status& s);
    int DriverFail(int code);
    int ApplyBoardAndDevice(gpib488::Status (*call)(int, int), int value);
    int SendWithLibraryMode(const char* data, int len, int mode);
    int Read(char* buf, int size, int* len, bool addressed);
    int PollSrqOnce(bool* ours, unsigned char* stb);
    // The library lock for one transfer, with this connection's time-out on the board.
    std::unique_lock<std::recursive_mutex> Transfer();

    int m_lastSta = 0;
    int m_lastErr = 0;
    std::atomic<bool> m_abort{false};
};
