// Feeds arbitrary configuration sets and string descriptors, as a device
// could report them, to the descriptor readers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "usb/UsbDescriptors.h"

using namespace busgate::usb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the device class and the interface to walk to.
    const uint8_t deviceClass = data[0] & 1 ? 0xFF : 0x00;
    const std::vector<uint8_t> cfg(data + 1, data + size);  // exactly what arrived
    const int len = static_cast<int>(cfg.size());
    InterfaceRef ref;
    UsbPipeInfo in, out, intr;
    if (CheckClass(cfg.data(), len, deviceClass, (data[0] & 2) != 0, &ref))
        GetEndPointInf(cfg.data(), len, ref, &in, &out, &intr);
    if (FindMakerInterface(cfg.data(), len, deviceClass, &ref) == 0) GetEndPointInf(cfg.data(), len, ref, &in, &out, &intr);
    WalkEndpoints(cfg.data(), len, static_cast<uint8_t>(data[0] >> 4), &in, &out, &intr);
    DeviceDescriptor dd;
    ParseDeviceDescriptor(cfg.data(), len, &dd);
    std::string text;
    StringDescriptorText(cfg.data(), len, &text);
    return 0;
}
