#pragma once
// The maker's USB protocol over the maker's class-driver library (wire 3),
// loaded at every open. ELF has no ordinals: entry point n of the library
// is the symbol "kvlusb_ord_<n>".
#include "backends/cUSBCommCore.h"
#include "platform/DynamicLibrary.h"

class cUSBComm : public cUSBCommCore {
public:
    ~cUSBComm() override;
    int InitializeById(int id) override;
    int Finish() override;

protected:
    int XferWrite(const uint8_t* data, int len, int* done, int timeoutMs) override;
    int XferRead(uint8_t* buf, int len, int* got, int timeoutMs) override;
    bool LastPieceInPackets() const override { return true; }
    bool ApplyTimeouts() override;
    bool ReceiveAcceptsEmpty() const override { return true; }

private:
    struct Api {
        intptr_t (*open)(int id);
        void (*close)(intptr_t handle);
        intptr_t (*openPipe)(intptr_t handle, int iface, int pipe);
        int (*config)(intptr_t handle, unsigned char* buf, int len);
        int (*ready)(intptr_t handle);
        int (*lastError)();
        int (*timeout)(intptr_t handle, int which, int ms);
        int (*read)(intptr_t pipe, void* buf, int len, int* got, int flags);
        int (*write)(intptr_t pipe, const void* buf, int len, int* done, int flags);
    };
    int Status(int ok) const;

    platform::DynamicLibrary lib_;
    Api api_{};
    intptr_t m_handle = -1;
    intptr_t m_recvPipe = -1, m_sendPipe = -1, m_statusPipe = -1;
};
