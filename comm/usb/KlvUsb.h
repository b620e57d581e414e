#pragma once
// The maker's USB driver access library, loaded by name once per process.
// Pipe transfers block for at most the given time-out (no overlapped I/O
// here); a time-out leaves 258 in WE_GetLastError.
#include <cstdint>
#include <string>
#include <vector>

#include "usb/UsbDescriptors.h"

namespace busgate::usb {

struct KlvUsbApi {
    int (*WE_Open_mask)(int, int, int, int, int, int);
    int (*WE_Open)();
    int (*WE_Close)(int dev);
    intptr_t (*WE_OpenPipe)(int dev, int iface, int pipe);
    intptr_t (*WE_OpenPipe_Overlapped)(int dev, int iface, int pipe);
    int (*WE_Check)(int dev);
    int (*WE_AbortPipe)(intptr_t pipe);
    int (*WE_ResetPipe)(intptr_t pipe);
    int (*WE_ResetDevice)(int dev);
    int (*WE_GetDeviceDescriptor)(int dev, unsigned char* buf);
    int (*WE_GetDeviceQualifierDescriptor)(int dev, unsigned char* buf);
    int (*WE_GetConfigurationDescriptor)(int dev, unsigned char* buf, int len);
    int (*WE_GetStringDescriptor)(int dev, int index, unsigned char* buf, int len);
    int (*WE_GetOtherSpeedConfigurationDescriptor)(int dev, unsigned char* buf, int len);
    int (*WE_GetStatusEndpoint)(int dev, int ep, unsigned char* buf);
    int (*WE_FeatureRequest)(int dev, int dir, int recipient, int request, int value, int index);
    int (*WE_ClassRequest)(int dev, int dir, int recipient, int request, int value, int index, int length,
                           unsigned char* buf);
    int (*WE_VendorRequest)(int dev, int dir, int recipient, int request, int value, int index, int length,
                            unsigned char* buf);
    int (*WE_ReadFile)(intptr_t pipe, void* buf, int len, int* done, int timeoutMs);
    int (*WE_WriteFile)(intptr_t pipe, const void* buf, int len, int* done, int timeoutMs);
    int (*WE_GetLastError)();
};

constexpr int kKlvTimeoutError = 258;
constexpr int kKlvSlots = 127;

// Loads and binds the library the first time; 0, or -1 when it cannot be
// loaded or lacks an entry point the backends call.
int LoadKlvUsb();
// The binding; valid after LoadKlvUsb returned 0.
const KlvUsbApi& KlvUsb();

// The device's serial number (at most 63 characters); 0 or 1.
int ReadSerialNumber(int dev, std::string* text);

// The device's configuration set, checked against its own length.
bool ReadConfigSet(int dev, std::vector<uint8_t>* cfg);

// The pipes of a device opened through the library, and the transfers the
// maker-protocol and USB-TMC backends make on them. Transfers give
// UsbStatus results; a time-out aborts the pipe's transfer.
struct KlvPipes {
    intptr_t recv = -1, send = -1, status = -1;

    // Opens the bulk pipes and the interrupt pipe when wanted: 0, or 19, 20
    // or 21 for the pipe that failed.
    int Open(int dev, int iface, const UsbPipeInfo& in, const UsbPipeInfo& out, const UsbPipeInfo* interrupt);
    void Forget() { recv = send = status = -1; }
    int Read(uint8_t* buf, int len, int* got, int timeoutMs) const;
    int Write(const uint8_t* data, int len, int* done, int timeoutMs) const;
    int ReadInterrupt(uint8_t* buf, int len, int* got, int timeoutMs) const;
    // Abort or reset the pipe with that index among the records (interrupt
    // first); false for an unknown index or a refusal.
    bool Abort(int pipe, const UsbPipeInfo& in, const UsbPipeInfo& out, const UsbPipeInfo& interrupt) const;
    bool Reset(int pipe, const UsbPipeInfo& in, const UsbPipeInfo& out, const UsbPipeInfo& interrupt) const;

private:
    const intptr_t* ByIndex(int pipe, const UsbPipeInfo& in, const UsbPipeInfo& out,
                            const UsbPipeInfo& interrupt) const;
};

}  // namespace busgate::usb
