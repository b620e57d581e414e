/*
 * Declares the USB-TMC backend over the driver access library. It fills in cUSBTMCCommCore's
 * transfer hooks with the driver's pipes and sets the core's fixed size and pause values.
 */
#pragma once
// USB-TMC over the maker's driver access library (wire 7). The instrument
// is addressed by its encoded serial number.
#include "backends/cUSBTMCCommCore.h"
#include "usb/KlvUsb.h"

class cUSBTMCComm2 : public cUSBTMCCommCore {
public:
    cUSBTMCComm2() = default;
    ~cUSBTMCComm2() override;

    int Initialize(const char* address) override;
    int SendTestData(const char* data, int len) override;
    int ReceiveTestData(char* buf, int size, int* len) override;
    int InitiateAbortBulkOut(int tag) override;
    int CheckAbortBulkOutStatus() override;
    int AbortPipe(int pipe) override;
    int ResetPipe(int pipe) override;
    int CheckUSB() override;
    int GetPipeNo(int kind, int* pipe) override;

protected:
    int XferCheck() override;
    int XferWrite(const uint8_t* data, int len, int* done, int timeoutMs) override;
    int XferRead(uint8_t* buf, int len, int* got, int timeoutMs) override;
    int XferReadInterrupt(uint8_t* buf, int len, int* got, int timeoutMs) override;
    int XferClass(int recipient, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                  uint16_t length, int timeoutMs) override;
    void XferAbortIn() override;
    bool XferResetOut() override;
    void XferClose() override;
    uint16_t AbortIndex(bool bulkIn) const override;
    int MaxReply() const override { return 65524; }
    int FirstBlockRead() const override { return 32762; }
    int BlockReadAhead() const override { return 65524; }
    int ClearPause() const override { return 1; }

private:
    // Lists devices for the core's search, and returns ErrConnect or ErrInterface when the search
    // cannot run.
    int Enumerate(std::vector<Found>* found, int max) override;

    // -1 while closed; XferClose restores it.
    int m_device = -1;
    // Opened by Initialize and forgotten by XferClose.
    busgate::usb::KlvPipes m_pipes;
};
