/*
 * Runs USB-TMC over the driver access library, supplying the raw bulk, interrupt and class-request
 * transfers that cUSBTMCCommCore builds on. Initialize finds the instrument by matching each
 * device's encoded serial number against the address. It then reads its configuration and opens
 * its pipes through m_pipes. The slot table in the library State records the device numbers this
 * library holds, so searches skip or list those devices as they stand. Devices opened only for
 * inspection are tracked in Held and closed when the search ends.
 */
#include "backends/cUSBTMCComm2.h"

#include <cstring>

#include "LibraryState.h"
#include "usb/KlvUsb.h"

using namespace busgate;
using namespace busgate::usb;

cCOMMBASE* CreateUsbTmcComm2() { return new cUSBTMCComm2; }

namespace {

// The table is shared by every instance through State() and indexed by device number.
int* Slots() { return State().usbTmcDeviceSlots; }

// Devices this search or open holds so that the driver moves on; closed
// together at the end.
struct Held {
    std::vector<int> devices;
    ~Held() {
        for (int d : devices) KlvUsb().WE_Close(d);
    }
};

}  // namespace

cUSBTMCComm2::~cUSBTMCComm2() { Finish(); }

int cUSBTMCComm2::Initialize(const char* address) {
    if (m_initialized) return Fail(ErrAlreadyOpen);
    if (address == nullptr) return Fail(ErrParameter);
    if (LoadKlvUsb() != 0) return Fail(ErrInterface);
    const KlvUsbApi& a = KlvUsb();
    int dev = -1;
    {
        Held held;
        for (int slot = 0; slot < kKlvSlots && dev < 0; ++slot) {
            // A slot whose recorded device this library already has open is skipped.
            if (a.WE_Check(Slots()[slot]) == 0) continue;
            const int d = a.WE_Open_mask(4, 0, 0, kMakerVendor, 0, 0);
            if (d < 0) continue;
            held.devices.push_back(d);
            // A device number the slot table cannot hold, or a device that
            // cannot tell its serial number, is passed over.
            std::string serial;
            uint8_t dd[kDeviceDescriptorSize] = {};
            DeviceDescriptor desc;
            if (d >= kKlvSlots || a.WE_GetDeviceDescriptor(d, dd) == 0 ||
                !ParseDeviceDescriptor(dd, sizeof dd, &desc) || ReadSerialNumber(d, &serial) != 0)
                continue;
            // Each candidate overwrites these flags, so after a match they describe the matched
            // device.
            m_buffered = IsBufferedProduct(desc.product);
            m_skipClear = IsSkipClearProduct(desc.product);
            // A buffered product is compared on its first 9 serial characters only.
            if (m_buffered && serial.size() > 9) serial.resize(9);
            if (EncodedSerial(serial) != address) continue;
            // Removing the match from held keeps it open when held closes the others.
            held.devices.pop_back();
            dev = d;
            std::memcpy(m_descriptor, dd, sizeof dd);
            m_product = desc.product;
        }
    }
    // By now every probed device other than a match has been closed.
    if (dev < 0) return Fail(ErrNoDevice);
    m_device = dev;
    // Recording the device at its own index lets later searches see it as open.
    Slots()[dev] = dev;
    std::vector<uint8_t> cfg;
    InterfaceRef iface;
    // Byte 4 of the device descriptor is the device class. Any failure here closes the device
    // again.
    if (!ReadConfigSet(dev, &cfg) ||
        !CheckClass(cfg.data(), static_cast<int>(cfg.size()), m_descriptor[4], false, &iface) ||
        GetEndPointInf(cfg.data(), static_cast<int>(cfg.size()), iface, &m_Recv, &m_Send, &m_Status) != 0) {
        XferClose();
        return Fail(ErrInterface);
    }
    m_interface = static_cast<uint8_t>(iface.index);
    // Buffered mode takes no service requests: no interrupt pipe.
    if (m_pipes.Open(dev, m_interface, m_Recv, m_Send, m_buffered ? nullptr : &m_Status) != 0) {
        XferClose();
        return Fail(ErrInterface);
    }
    // A time-out from the session start is reported as ErrSystem; other codes pass through.
    if (const int r = OpenSession()) return Fail(r == ErrTimeout ? ErrSystem : r);
    return Ok();
}

int cUSBTMCComm2::Enumerate(std::vector<Found>* found, int max) {
    if (LoadKlvUsb() != 0) return ErrInterface;
    const KlvUsbApi& a = KlvUsb();
    Held held;
    bool opened = false, noMore = false;
    for (int slot = 0; slot < kKlvSlots && static_cast<int>(found->size()) < max; ++slot) {
        const int entry = Slots()[slot];
        std::string serial;
        int d = -1;
        // A device already open is listed without being reopened or checked for class.
        if (a.WE_Check(entry) == 0) {
            d = entry;  // a device this library has open: listed as it is
        } else {
            d = a.WE_Open_mask(4, 0xFE, 3, kMakerVendor, 0, 0);
            if (d < 0) {
                const int e = a.WE_GetLastError();
                // noMore notes whether a failed open left last error 0 or 87.
                noMore = noMore || e == 0 || e == 87;
                continue;
            }
            opened = true;
            held.devices.push_back(d);
            std::vector<uint8_t> cfg;
            InterfaceRef iface;
            uint8_t head[kDeviceDescriptorSize] = {};
            // A newly opened device is listed only if it has a USB-TMC interface.
            if (a.WE_GetDeviceDescriptor(d, head) == 0 || !ReadConfigSet(d, &cfg) ||
                !CheckClass(cfg.data(), static_cast<int>(cfg.size()), head[4], false, &iface))
                continue;  // no USB-TMC interface (or unreadable): passed over
        }
        uint8_t dd[kDeviceDescriptorSize] = {};
        DeviceDescriptor desc;
        if (a.WE_GetDeviceDescriptor(d, dd) == 0 || !ParseDeviceDescriptor(dd, sizeof dd, &desc) ||
            ReadSerialNumber(d, &serial) != 0)
            continue;
        found->push_back(FoundMeter(serial, desc.vendor, desc.product));
    }
    // ErrConnect is returned only when nothing opened, nothing was found, and a failed open met
    // the noMore test; otherwise an empty list is success.
    if (!opened && found->empty() && noMore) return ErrConnect;
    return 0;
}

int cUSBTMCComm2::XferCheck() { return KlvUsb().WE_Check(m_device); }

int cUSBTMCComm2::XferWrite(const uint8_t* data, int len, int* done, int timeoutMs) {
    return m_pipes.Write(data, len, done, timeoutMs);
}

int cUSBTMCComm2::XferRead(uint8_t* buf, int len, int* got, int timeoutMs) {
    return m_pipes.Read(buf, len, got, timeoutMs);
}

int cUSBTMCComm2::XferReadInterrupt(uint8_t* buf, int len, int* got, int timeoutMs) {
    return m_pipes.ReadInterrupt(buf, len, got, timeoutMs);
}

// The driver applies its own time-out to control transfers.
int cUSBTMCComm2::XferClass(int recipient, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                            uint16_t length, int /*timeoutMs*/) {
    // Returns the byte count, with any result of 0 or below turned into -1.
    const int n = KlvUsb().WE_ClassRequest(m_device, 1, recipient, request, value, index, length, data);
    return n > 0 ? n : -1;
}

void cUSBTMCComm2::XferAbortIn() { KlvUsb().WE_AbortPipe(m_pipes.recv); }

bool cUSBTMCComm2::XferResetOut() { return KlvUsb().WE_ResetPipe(m_pipes.send) != 0; }

// The driver takes the pipe index as the endpoint of a class request.
uint16_t cUSBTMCComm2::AbortIndex(bool bulkIn) const { return bulkIn ? m_Recv.pipe : m_Send.pipe; }

void cUSBTMCComm2::XferClose() {
    if (m_device >= 0) KlvUsb().WE_Close(m_device);  // closes its pipes too
    m_device = -1;
    // Dropping the pipe handles stops later transfers from reaching closed pipes.
    m_pipes.Forget();
}

int cUSBTMCComm2::SendTestData(const char* data, int len) {
    if (OpenTest() != 0) return 1;
    if (data == nullptr && len != 0) return Fail(ErrParameter);
    std::vector<uint8_t> t;
    // A length below 1 sends the data raw, -len bytes long. For example, len -5 sends 5 bytes.
    if (len < 1) {
        t.assign(data, data + (-static_cast<long>(len)));
    } else {
        // A 12-byte header plus data, padded to a multiple of 4. For example, len 5 gives
        // (12+5+3)&~3 = 20 bytes, with the length little-endian in bytes 4 to 7.
        t.assign(static_cast<size_t>((12 + len + 3) & ~3), 0);
        t[0] = 200;
        t[2] = 254;
        for (int k = 0; k < 4; ++k) t[4 + k] = static_cast<uint8_t>(static_cast<uint32_t>(len) >> (8 * k));
        std::memcpy(t.data() + 12, data, static_cast<size_t>(len));
    }
    std::lock_guard<std::mutex> g(SendLock());
    // A buffered device gets 60 ms before the write, while SendLock holds off other writers.
    if (m_buffered) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const int r = WriteOut(t.data(), static_cast<int>(t.size()), m_sendTimeout, ErrSend);
    return r != 0 ? Fail(r) : Ok();
}

int cUSBTMCComm2::ReceiveTestData(char* buf, int size, int* len) {
    if (len != nullptr) *len = 0;
    if (OpenTest() != 0) return 1;
    if (buf == nullptr || len == nullptr || size < 0) return Fail(ErrParameter);
    {
        std::lock_guard<std::mutex> g(SendLock());
        UsbTmcHeader h;
        h.msgId = 201;
        h.bTag = CurrentTag();
        h.bTagInverse = static_cast<uint8_t>(~h.bTag);
        h.transferSize = static_cast<uint32_t>(size);
        uint8_t header[12];
        EncodeUsbTmcHeader(h, header);
        // The tag is advanced after the header is encoded with the current value.
        AdvanceTag();
        if (const int w = WriteOut(header, 12, m_sendTimeout, ErrSend)) return Fail(w);
    }
    // For example, size 10 gives (10+13+3)&~3 = 24 bytes, room for the 12-byte header and the
    // payload.
    std::vector<uint8_t> t(static_cast<size_t>((size + 13 + 3) & ~3));
    int got = 0;
    const int st = XferRead(t.data(), static_cast<int>(t.size()), &got, m_recvTimeout);
    if (st == kUsbTimeout) return Fail(ErrTimeout);
    if (st != kUsbOk || got < 12) return Fail(ErrReceive);
    const uint32_t claimed = t[4] | (t[5] << 8) | (t[6] << 16) | (static_cast<uint32_t>(t[7]) << 24);
    // The smallest of the claimed length, the bytes received after the header and size. For
    // example, claimed 50, got 40 and size 100 give n = 28, and bytes 28 to 99 are zeroed.
    const int n = static_cast<int>(std::min<uint32_t>({claimed, static_cast<uint32_t>(got - 12),
                                                       static_cast<uint32_t>(size)}));
    std::memcpy(buf, t.data() + 12, static_cast<size_t>(n));
    if (n < size) std::memset(buf + n, 0, static_cast<size_t>(size - n));
    *len = n;
    return Ok();
}

int cUSBTMCComm2::InitiateAbortBulkOut(int tag) {
    if (OpenTest() != 0) return 1;
    const Deadline d = ReceiveDeadline();
    // The tag is cut to 8 bits, and the request shares the receive deadline.
    return UsbTmcAbortBulkOut(Requests(d), AbortIndex(false), static_cast<uint8_t>(tag), d) != 0
               ? Fail(ErrSystem)
               : Ok();
}

int cUSBTMCComm2::CheckAbortBulkOutStatus() {
    if (OpenTest() != 0) return 1;
    const Deadline d = ReceiveDeadline();
    return UsbTmcCheckAbortStatus(Requests(d), kCheckAbortBulkOutStatus, AbortIndex(false), d) != 0
               ? Fail(ErrSystem)
               : Ok();
}

int cUSBTMCComm2::AbortPipe(int pipe) {
    if (OpenTest() != 0) return 1;
    // A refused abort returns 1 without setting a new error, unlike ResetPipe.
    return m_pipes.Abort(pipe, m_Recv, m_Send, m_Status) ? Ok() : 1;
}

int cUSBTMCComm2::ResetPipe(int pipe) {
    if (OpenTest() != 0) return 1;
    return m_pipes.Reset(pipe, m_Recv, m_Send, m_Status) ? Ok() : Fail(ErrParameter);
}

int cUSBTMCComm2::CheckUSB() {
    if (OpenTest() != 0) return 1;
    // Returns the driver's check value as it is, with 0 for a device held open.
    return KlvUsb().WE_Check(m_device);
}

int cUSBTMCComm2::GetPipeNo(int kind, int* pipe) {
    if (OpenTest() != 0) return 1;
    if (pipe == nullptr) return Fail(ErrParameter);
    return GetPipeNoOf(m_Recv, m_Send, m_Status, kind, pipe) == 0 ? Ok() : 1;
}
