/*
 * Implements the transport hooks of the shared USB-TMC core over a WinUsbDevice. Initialize scans
 * the device paths, opens each one, reads its device descriptor and serial, and keeps the first
 * device whose encoded serial equals the given address. It then reads the configuration, finds the
 * class interface and its bulk-in, bulk-out and interrupt endpoints, claims the interface and
 * hands over to the core's OpenSession. The Xfer methods pass each transfer to the held device by
 * endpoint address and fail while no device is held; XferClose releases it. Enumerate runs the
 * same identification without claiming anything, for the core's device search.
 */
#include "backends/cUSBTMCComm3.h"

#include <cstdio>
#include <cstring>
#include <thread>

using namespace busgate;
using namespace busgate::usb;

// The caller owns the returned object.
cCOMMBASE* CreateUsbTmcComm3() { return new cUSBTMCComm3; }

namespace {

// Device descriptor and serial number of an opened device.
bool Identify(WinUsbDevice& d, uint8_t* dd, DeviceDescriptor* desc, std::string* serial) {
    // Fails unless the full device descriptor arrives and parses. The serial is then read from the
    // string descriptor at the descriptor's serial index, in the US English language ID, at most
    // 64 bytes into a zeroed 128-byte buffer.
    if (d.GetDescriptor(1, 0, 0, dd, kDeviceDescriptorSize) != kDeviceDescriptorSize ||
        !ParseDeviceDescriptor(dd, kDeviceDescriptorSize, desc))
        return false;
    uint8_t s[128] = {};
    const int n = d.GetDescriptor(3, desc->serialIndex, 0x0409, s, 64);
    // Fewer than 2 bytes cannot hold even the string descriptor's length and type bytes, so the
    // serial counts as unreadable.
    return n >= 2 && StringDescriptorText(s, n, serial);
}

// Reads the configuration in two steps: the header alone gives the total length, then the whole
// configuration is fetched at that length. A total of zero is treated as failure.
bool ReadConfig(WinUsbDevice& d, std::vector<uint8_t>* cfg) {
    uint8_t head[kConfigHeaderSize] = {};
    const int n = d.GetDescriptor(2, 0, 0, head, kConfigHeaderSize);
    const int total = ConfigTotalLength(head, n);
    if (total == 0) return false;
    cfg->assign(static_cast<size_t>(total), 0);
    const int got = d.GetDescriptor(2, 0, 0, cfg->data(), total);
    // A reply shorter than the header is refused. A reply shorter than announced is kept at what
    // arrived, so later parsing only sees real bytes.
    if (got < kConfigHeaderSize) return false;
    cfg->resize(static_cast<size_t>(got));  // never trust more than arrived
    return true;
}

}  // namespace

cUSBTMCComm3::~cUSBTMCComm3() { Finish(); }

int cUSBTMCComm3::Initialize(const char* address) {
    if (address == nullptr) return Fail(ErrParameter);
    if (LoadWinUsb() != 0) return Fail(ErrInterface);
    // A second Initialize on an open object is refused instead of replacing the held device.
    if (m_dev && m_dev->IsOpen()) return Fail(ErrAlreadyOpen);
    std::string path;
    auto dev = std::make_unique<WinUsbDevice>();
    uint8_t dd[kDeviceDescriptorSize] = {};
    DeviceDescriptor desc;
    bool matched = false;
    // Tries at most 127 path indexes and stops at the first match or when no further path exists.
    // One WinUsbDevice is reused and freed after each candidate that fails or does not match.
    for (int i = 0; i < 127 && !matched && GetWinUsbDevicePath(i, &path); ++i) {
        std::string serial;
        if (!dev->Open(path) || !Identify(*dev, dd, &desc, &serial)) {
            dev->Free();
            continue;
        }
        // The product flags are set from every candidate, so after the loop they describe the
        // matched device.
        m_buffered = IsBufferedProduct(desc.product);
        m_skipClear = IsSkipClearProduct(desc.product);
        // For buffered products only the first 9 serial characters take part in the match; for
        // example, a 12-character serial is compared by its first 9.
        if (m_buffered && serial.size() > 9) serial.resize(9);
        // The address is compared in encoded form, the same form that the device search reports.
        if (EncodedSerial(serial) == address) {
            matched = true;
            m_serial = serial;
        } else {
            dev->Free();
        }
    }
    if (!matched) return Fail(ErrNoDevice);
    // dd still holds the matched device's descriptor, because the loop ends right after the match.
    std::memcpy(m_descriptor, dd, sizeof dd);
    m_product = desc.product;
    std::vector<uint8_t> cfg;
    InterfaceRef iface;
    // If any step fails, ErrInterface is returned and the device is destroyed with dev when it
    // goes out of scope; m_dev stays empty.
    if (!ReadConfig(*dev, &cfg) ||
        !CheckClass(cfg.data(), static_cast<int>(cfg.size()), desc.deviceClass, true, &iface) ||
        GetEndPointInf(cfg.data(), static_cast<int>(cfg.size()), iface, &m_Recv, &m_Send, &m_Status) != 0 ||
        !dev->ClaimInterface(iface.number))
        return Fail(ErrInterface);
    // Endpoint records hold the endpoint number over this driver.
    for (UsbPipeInfo* p : {&m_Recv, &m_Send, &m_Status})
        if (p->Exists()) {
            // The low four bits of the address are the endpoint number; for example, address 0x81
            // gives ordinal 1, and the direction bit is dropped.
            p->ordinal = p->address & 0x0F;
            dev->SetMaxPacket(p->address, p->maxPacket);
        }
    m_interface = iface.number;
    // m_dev is set only after the interface is claimed, so on any earlier return the Xfer hooks
    // keep failing.
    m_dev = std::move(dev);
    m_path = path;
    // The device needs a moment after being claimed before the clear.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A device that does not take the clear (or whose interrupt reader
    // cannot start) is not one this wire can use.
    if (OpenSession() != 0) return Fail(ErrNoDevice);
    return Ok();
}

// The message layer adds LF with the end of message itself.
int cUSBTMCComm3::Send(const char* msg) {
    if (msg == nullptr) return Fail(ErrParameter);
    int len = static_cast<int>(std::strlen(msg));
    // Only one trailing LF is stripped. For example, "*IDN?\n" goes out as 5 bytes, and
    // SendByLength then appends the LF together with the end-of-message attribute. A message
    // without LF is sent whole.
    if (len > 0 && msg[len - 1] == '\n') --len;
    return SendByLength(msg, len);
}

// Adds each openable device of the class through FoundMeter until max entries are found. Devices
// that fail to open, identify or match the class are skipped, and each WinUsbDevice is destroyed
// at the end of its iteration.
int cUSBTMCComm3::Enumerate(std::vector<Found>* found, int max) {
    if (LoadWinUsb() != 0) return ErrInterface;
    std::string path;
    bool any = false;
    for (int i = 0; i < 127 && static_cast<int>(found->size()) < max && GetWinUsbDevicePath(i, &path); ++i) {
        any = true;
        WinUsbDevice d;
        uint8_t dd[kDeviceDescriptorSize] = {};
        DeviceDescriptor desc;
        std::string serial;
        std::vector<uint8_t> cfg;
        InterfaceRef iface;
        if (!d.Open(path) || !Identify(d, dd, &desc, &serial) || !ReadConfig(d, &cfg) ||
            !CheckClass(cfg.data(), static_cast<int>(cfg.size()), desc.deviceClass, true, &iface))
            continue;
        found->push_back(FoundMeter(serial, desc.vendor, desc.product));
    }
    (void)any;  // no device path at all is a successful, empty search
    return 0;
}

int cUSBTMCComm3::XferWrite(const uint8_t* data, int len, int* done, int timeoutMs) {
    // Returns kUsbFailed while no device is held, as the other transfer hooks do.
    return m_dev ? m_dev->WritePipe(m_Send.address, data, len, done, timeoutMs) : kUsbFailed;
}

int cUSBTMCComm3::XferRead(uint8_t* buf, int len, int* got, int timeoutMs) {
    return m_dev ? m_dev->ReadPipe(m_Recv.address, buf, len, got, timeoutMs) : kUsbFailed;
}

int cUSBTMCComm3::XferReadInterrupt(uint8_t* buf, int len, int* got, int timeoutMs) {
    return m_dev ? m_dev->ReadInterrupt(m_Status.address, buf, len, got, timeoutMs) : kUsbFailed;
}

int cUSBTMCComm3::XferClass(int recipient, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                            uint16_t length, int timeoutMs) {
    if (!m_dev) return -1;
    // Class request type, device-to-host: 0xA2 addresses an endpoint (recipient 2), and every
    // other recipient value addresses the interface (0xA1).
    const uint8_t type = recipient == 2 ? 0xA2 : 0xA1;
    return m_dev->ControlTransfer(type, request, value, index, data, length, timeoutMs);
}

void cUSBTMCComm3::XferAbortIn() {
    if (m_dev) m_dev->AbortPipe(m_Recv.address);
}

// False when no device is held or when the bulk-out pipe reset fails.
bool cUSBTMCComm3::XferResetOut() { return m_dev && m_dev->ResetPipe(m_Send.address); }

// Destroying the device closes it; the endpoint records are cleared later by the core's Finish.
void cUSBTMCComm3::XferClose() { m_dev.reset(); }
