#pragma once
// USB descriptor reading shared by the USB backends. Every descriptor comes
// from the device and is checked against the bytes that really arrived
// before it is used.
#include <cstdint>
#include <string>
#include <vector>

// One endpoint of a USB backend (bulk-in "m_Recv", bulk-out "m_Send",
// interrupt-in "m_Status").
struct UsbPipeInfo {
    uint8_t ordinal = 0xFF;   // position in the interface (1..3) or endpoint number
    uint8_t pipe = 0xFF;      // driver pipe index 0..2; 0xFF: no such endpoint
    int32_t maxPacket = 0;    // wMaxPacketSize & 0x7FF
    uint8_t address = 0;      // bEndpointAddress

    bool Exists() const { return pipe != 0xFF; }
    void Clear() { *this = UsbPipeInfo{}; }
};

// The pipe index of kind 0 bulk-in, 1 bulk-out, 2 interrupt (-1 when the
// endpoint does not exist): 0, or 1 with -1 for another kind.
int GetPipeNoOf(const UsbPipeInfo& in, const UsbPipeInfo& out, const UsbPipeInfo& status, int kind, int* pipe);

namespace busgate::usb {

// Transfer outcomes of every driver below the backends.
enum UsbStatus { kUsbOk = 0, kUsbTimeout = 1, kUsbGone = 2, kUsbFailed = 3 };

constexpr int kDeviceDescriptorSize = 18;
constexpr int kConfigHeaderSize = 9;
constexpr uint16_t kMakerVendor = 0x1F5C;

struct DeviceDescriptor {
    uint8_t deviceClass = 0, deviceSubClass = 0;
    uint16_t vendor = 0, product = 0;
    uint8_t serialIndex = 0;
};
// False unless 18 bytes of length 18, type 1.
bool ParseDeviceDescriptor(const uint8_t* d, int len, DeviceDescriptor* out);

// wTotalLength of a 9-byte configuration header; 0 unless length 9, type 2
// and a total of at least 9 bytes.
int ConfigTotalLength(const uint8_t* d, int len);

// Where an interface was found in a configuration set.
struct InterfaceRef {
    int index = -1;       // position among the interfaces
    int offset = -1;      // byte offset of its descriptor
    uint8_t number = 0;   // bInterfaceNumber (what the host claims)
    uint8_t endpoints = 0;
};

// The USB-TMC interface. A device of class 0xFF takes the descriptor right
// behind the configuration header (strictFF: it must itself be USB-TMC);
// otherwise interfaces are taken at equal distances.
bool CheckClass(const uint8_t* cfg, int len, uint8_t deviceClass, bool strictFF, InterfaceRef* out);

// The maker interface (class 0xFF, subclass 1) by the same layout rules.
// 0, or the detail code of the step that failed (17 layout, 27 not an
// interface descriptor, 25 none of class 0xFF/1).
int FindMakerInterface(const uint8_t* cfg, int len, uint8_t deviceClass, InterfaceRef* out);

// Endpoint records from the 7-byte endpoint descriptors behind the
// interface descriptor: 2 or 3 endpoints; IN bulk, OUT bulk, IN interrupt.
// With two endpoints the interrupt record says none. 0 or 1.
int GetEndPointInf(const uint8_t* cfg, int len, const InterfaceRef& iface, UsbPipeInfo* bulkIn,
                   UsbPipeInfo* bulkOut, UsbPipeInfo* interrupt);

// The descriptor walk of the class-driver maker backend: by each
// descriptor's length byte; the first interface must carry ifaceNumber, the
// first IN bulk, OUT bulk and IN interrupt endpoints behind it are taken
// (pipe index = endpoint number - 1). 0, or detail 2 (walk out of bounds or
// bLength < 2, no bulk pair) or 3 (wrong interface / none).
int WalkEndpoints(const uint8_t* cfg, int len, uint8_t ifaceNumber, UsbPipeInfo* bulkIn,
                  UsbPipeInfo* bulkOut, UsbPipeInfo* interrupt);

// The text of a string descriptor (length byte, type 3, UTF-16LE) as
// single-byte text, at most 63 characters; characters above 0xFF become '?'.
// False when the descriptor is malformed.
bool StringDescriptorText(const uint8_t* d, int len, std::string* out);

}  // namespace busgate::usb
