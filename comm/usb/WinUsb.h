#pragma once
// Device-path enumeration and per-device pipe access shaped like the
// Windows USB interface the backends were written for, built on libusb-1.0
// loaded at run time ("libusb-1.0.so.0"). Without the library or without a
// USB subsystem every call fails cleanly.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "usb/UsbDescriptors.h"

struct libusb_device_handle;

namespace busgate::usb {

// 0, or 1 when the library cannot be loaded or started.
int LoadWinUsb();

// The path of the index-th present device of the maker (vendor 0x1F5C), in
// a stable order; false when there is none.
bool GetWinUsbDevicePath(int index, std::string* path);

class WinUsbDevice {
public:
    WinUsbDevice() = default;
    ~WinUsbDevice() { Free(); }
    WinUsbDevice(const WinUsbDevice&) = delete;
    WinUsbDevice& operator=(const WinUsbDevice&) = delete;

    // Opens the device at the path.
    bool Open(const std::string& path);
    bool IsOpen() const { return handle_ != nullptr; }
    // Claims the interface (detaching a kernel driver that holds it).
    bool ClaimInterface(uint8_t number);
    // Standard GET_DESCRIPTOR: the bytes received, or -1.
    int GetDescriptor(uint8_t type, uint8_t index, uint16_t langId, uint8_t* buf, int len);
    // Device-to-host or host-to-device control transfer: bytes moved, or
    // -1 (failed) / -2 (device gone).
    int ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length, int timeoutMs);
    // The read size is rounded up to whole packets through a scratch buffer;
    // bytes beyond len wait for the next read of that endpoint.
    void SetMaxPacket(uint8_t endpoint, int size);
    int ReadPipe(uint8_t endpoint, uint8_t* buf, int len, int* got, int timeoutMs);
    // A zero length sends a zero-length packet.
    int WritePipe(uint8_t endpoint, const uint8_t* buf, int len, int* got, int timeoutMs);
    int ReadInterrupt(uint8_t endpoint, uint8_t* buf, int len, int* got, int timeoutMs);
    // Transfers here are synchronous, so nothing is left pending: dropping
    // what the pipe holds back is all an abort has to do.
    bool AbortPipe(uint8_t endpoint);
    bool ResetPipe(uint8_t endpoint);
    void Free();

private:
    libusb_device_handle* handle_ = nullptr;
    int claimed_ = -1;
    std::map<uint8_t, int> maxPacket_;
    std::map<uint8_t, std::vector<uint8_t>> held_;
};

// Hot-plug events of the maker's devices. Poll runs the library's event
// handling and calls the function for every arrival or removal.
class UsbHotplug {
public:
    using Fn = void (*)(void* context, bool arrived, const char* path);
    // False when the library offers no hot-plug (then nothing is reported).
    bool Start(Fn fn, void* context);
    void Poll(int timeoutMs);
    void Stop();

private:
    int handle_ = 0;
    bool started_ = false;
};

}  // namespace busgate::usb
