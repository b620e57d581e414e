#pragma once
// Shared pieces of the stand-in driver libraries: device numbers are the
// bus positions, pipe index n is the n-th endpoint of the interface (bulk
// out, bulk in, interrupt in), and every call is logged.
#include <cstdint>
#include <memory>
#include <string>

#include "sim/usb/SimUsbDevice.h"

#define SIMUSB_EXPORT extern "C" __attribute__((visibility("default")))

namespace simusb {

inline std::shared_ptr<Device> DeviceAt(int number) { return Bus::Instance().At(number); }

// Pipe handles carry the device number and the pipe index.
inline intptr_t PipeHandle(int dev, int pipe) { return (static_cast<intptr_t>(dev) << 8) | (pipe + 1); }
inline int PipeDevice(intptr_t h) { return static_cast<int>(h >> 8); }
inline int PipeIndex(intptr_t h) { return static_cast<int>(h & 0xFF) - 1; }

// The serial number as the library's address text: its bytes in upper-case hex.
inline std::string Encoded(const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

inline void Call(const std::string& line) { Bus::Instance().Note(line); }

}  // namespace simusb
