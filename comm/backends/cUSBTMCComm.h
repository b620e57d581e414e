/*
 * Declares the USB-TMC backend whose framing is done by the external library. It keeps only the
 * flags and leftover bytes that piecewise sends and receives need between calls.
 */
#pragma once
// USB-TMC over the maker's USB-TMC access library (wire 5), which does the
// framing itself; loaded at every open. Entry point n of the library is the
// symbol "UCLSAPI_ord_<n>".
#include <vector>

#include "cCOMMBASE.h"
#include "platform/DynamicLibrary.h"

class cUSBTMCComm : public cCOMMBASE {
public:
    ~cUSBTMCComm() override;
    int Initialize(const char* address) override;
    int DeviceClear() override;
    int SendByLength(const char* data, int len) override;
    int SendSetup() override;
    int SendOnly(const char* data, int len, int end) override;
    int Receive(char* buf, int size, int* len) override;
    int ReceiveSetup() override;
    int ReceiveOnly(char* buf, int size, int* len) override;
    int CheckEnd() override;
    int SetRen(int on) override;
    int GetDetailLastError() override { return m_detail; }
    int CheckError(int status, const char* msg, char* text, int size) override;
    int SetTimeout(int ms) override;
    int GetStatusByte(unsigned char* stb) override;
    int Finish() override;

private:
    // Resolved at Initialize. open, write and read report success as 1, while clear, stb and ren
    // report it as any nonzero value.
    struct Api {
        int (*open)(const char* address, intptr_t* handle);
        int (*write)(intptr_t handle, const char* data, int len, int begin, int end);
        int (*read)(intptr_t handle, char* buf, int size, int begin, int* got, int* flags);
        void (*close)(intptr_t handle);
        void (*timeout)(intptr_t handle, int ms);
        int (*clear)(intptr_t handle, int* status);
        int (*stb)(intptr_t handle, unsigned char* status);
        int (*ren)(intptr_t handle, int on, int* status);
    };
    int FailDetail(int detail, int code) {
        m_detail = detail;
        return Fail(code);
    }
    int ReadInto(char* buf, int size, int* len, bool keep);

    platform::DynamicLibrary lib_;
    Api api_{};
    intptr_t m_handle = 0;
    int m_initialized = 0;
    int m_recvTimeout = 10000, m_sendTimeout = 10000;
    int m_detail = 0;
    int m_end = 0;
    // Stays 1 until the first SendOnly after SendSetup has passed the begin flag.
    int m_firstPiece = 1;
    // The begin flag handed to the library's next read.
    int m_receiveBegin = 1;
    // Set once a read in this message has reported flag bit 1.
    bool m_messageRead = false;
    // Bytes of a piece that did not fit a ReceiveOnly buffer; the next ReceiveOnly serves them
    // first.
    std::vector<char> m_pending;
};
