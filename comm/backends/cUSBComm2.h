#pragma once
// The maker's USB protocol over the maker's driver access library (wire 9)
// and over the WinUSB-shaped libusb layer (wire 13). The instrument is
// addressed by the USB ID its identification request reports.
#include <memory>

#include "backends/cUSBCommCore.h"
#include "usb/KlvUsb.h"
#include "usb/WinUsb.h"

class cUSBComm2 : public cUSBCommCore {
public:
    cUSBComm2();
    ~cUSBComm2() override;
    int InitializeById(int id) override;
    int Finish() override;
    int AbortPipe(int pipe) override;
    int ResetPipe(int pipe) override;
    int CheckUSB() override;
    int GetPipeNo(int kind, int* pipe) override;

protected:
    int XferWrite(const uint8_t* data, int len, int* done, int timeoutMs) override;
    int XferRead(uint8_t* buf, int len, int* got, int timeoutMs) override;

private:
    int m_device = -1;
    busgate::usb::KlvPipes m_pipes;
};

class cUSBComm3 : public cUSBCommCore {
public:
    ~cUSBComm3() override;
    int InitializeById(int id) override;
    int Finish() override;
    int SearchDevices(DeviceListEntry* list, int max, int* count, const char* option) override;
    int SearchDevicesEx(DeviceListEntryEx* list, int max, int* count, const char* option) override;
    int AbortPipe(int pipe) override;
    int ResetPipe(int pipe) override;
    int GetPipeNo(int kind, int* pipe) override;

protected:
    int XferWrite(const uint8_t* data, int len, int* done, int timeoutMs) override;
    int XferRead(uint8_t* buf, int len, int* got, int timeoutMs) override;

private:
    struct Listed {
        int id;
        uint16_t vendor, product;
    };
    // The USB IDs of the maker's devices of class 0xFF, subclass 1; 0 or a CommError.
    int ListIds(std::vector<Listed>* found, int max);
    const UsbPipeInfo* Pipe(int pipe) const;
    std::unique_ptr<busgate::usb::WinUsbDevice> m_dev;
};

// The USB ID in a reply to the identification request; -1 when the reply
// is too short to carry one.
int MakerUsbId(const uint8_t* reply, int len);
