#pragma once
// USB-TMC over the WinUSB-shaped layer on libusb (wire 12): reaches USB-TMC
// meters of the maker on Linux without the maker's libraries.
#include <memory>

#include "backends/cUSBTMCCommCore.h"
#include "usb/WinUsb.h"

class cUSBTMCComm3 : public cUSBTMCCommCore {
public:
    cUSBTMCComm3() = default;
    ~cUSBTMCComm3() override;

    int Initialize(const char* address) override;
    int Send(const char* msg) override;

protected:
    int XferCheck() override { return 0; }
    int XferWrite(const uint8_t* data, int len, int* done, int timeoutMs) override;
    int XferRead(uint8_t* buf, int len, int* got, int timeoutMs) override;
    int XferReadInterrupt(uint8_t* buf, int len, int* got, int timeoutMs) override;
    int XferClass(int recipient, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                  uint16_t length, int timeoutMs) override;
    void XferAbortIn() override;
    bool XferResetOut() override;
    void XferClose() override;
    // Requests go to the endpoint by its address, as the class defines it.
    uint16_t AbortIndex(bool bulkIn) const override { return bulkIn ? m_Recv.address : m_Send.address; }
    int MaxReply() const override { return 0x7FFFFFF0; }
    int FirstBlockRead() const override { return 65524; }
    int BlockReadAhead() const override { return 0; }
    int ClearPause() const override { return 10; }

private:
    int Enumerate(std::vector<Found>* found, int max) override;

    std::unique_ptr<busgate::usb::WinUsbDevice> m_dev;
    std::string m_path;
    std::string m_serial;
};
