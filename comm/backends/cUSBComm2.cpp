/*
 * Two back ends open the maker device whose vendor-reported USB ID equals the requested one:
 * cUSBComm2 scans slots through the KlvUsb library, and cUSBComm3 scans device paths through
 * WinUsbDevice. For each candidate, both read the device and configuration descriptors, find the
 * maker interface, apply a class filter and ask for the ID with a vendor request. After a match,
 * GetEndPointInf fills the receive, send and status pipe records used by the transfer, abort and
 * reset calls. While scanning, m_detail keeps the code of the last step that failed, which NoMatch
 * reports when nothing matches. cUSBComm3 also lists the IDs of all maker devices for
 * SearchDevices and SearchDevicesEx.
 */
#include "backends/cUSBComm2.h"

#include <cstdio>

#include "LibraryState.h"
#include "usb/KlvUsb.h"

using namespace busgate;
using namespace busgate::usb;

cCOMMBASE* CreateUsbComm2() { return new cUSBComm2; }
cCOMMBASE* CreateUsbComm3() { return new cUSBComm3; }

namespace {

// Size of the reply buffer for the ID request.
constexpr int kIdReply = 30;

}  // namespace

// Bytes 2 and 3 form the ID little-endian: 0x34 then 0x12 gives 0x1234, which is 4660. A reply
// shorter than 4 bytes, including a negative error length, gives -1.
int MakerUsbId(const uint8_t* reply, int len) {
    if (len < 4) return -1;
    return reply[2] | (reply[3] << 8);
}

// ---- over the maker's driver access library ----

cUSBComm2::cUSBComm2() = default;
cUSBComm2::~cUSBComm2() { Finish(); }

// Each opened device is kept in held until the scan ends; only the matching one is taken out, so
// all others are closed after the loop.
int cUSBComm2::InitializeById(int id) {
    if (m_initialized) return FailDetail(13, ErrAlreadyOpen);
    if (LoadKlvUsb() != 0) return Fail(ErrInterface);
    const KlvUsbApi& a = KlvUsb();
    int* slots = State().usbDeviceSlots;
    std::vector<int> held;
    int dev = -1;
    m_detail = 0;
    std::vector<uint8_t> cfg;
    InterfaceRef iface;
    // The loop stops at the first match, so cfg and iface still describe the matched device when
    // they are used below.
    for (int slot = 0; slot < kKlvSlots && dev < 0; ++slot) {
        if (a.WE_Check(slots[slot]) == 0) continue;
        const int d = a.WE_Open();
        if (d < 0) continue;
        held.push_back(d);
        // Devices that cannot be read or asked are passed over; the last
        // step that failed is the detail when nothing matches.
        uint8_t dd[kDeviceDescriptorSize] = {};
        DeviceDescriptor desc;
        // A device number at or above kKlvSlots is rejected because it later indexes the slot
        // table.
        if (d >= kKlvSlots || a.WE_GetDeviceDescriptor(d, dd) == 0 || !ParseDeviceDescriptor(dd, sizeof dd, &desc)) {
            m_detail = 15;
            continue;
        }
        if (!ReadConfigSet(d, &cfg)) {
            m_detail = 16;
            continue;
        }
        const int found = FindMakerInterface(cfg.data(), static_cast<int>(cfg.size()), desc.deviceClass, &iface);
        if (found != 0) {
            // Code 25 keeps the earlier detail; any other code replaces it.
            m_detail = found == 25 ? m_detail : found;
            continue;
        }
        // Class 0xFF devices must have subclass 1; others are skipped with no detail.
        if (desc.deviceClass == 0xFF && desc.deviceSubClass != 1) continue;
        uint8_t reply[kIdReply] = {};
        const int n = a.WE_VendorRequest(d, 1, 3, 1, 0, 0, kIdReply, reply);
        // A reply length of zero or less counts as no ID.
        const int usbId = n > 0 ? MakerUsbId(reply, n) : -1;
        if (usbId < 0) {
            m_detail = 18;
            continue;
        }
        // A device with another ID stays in held and is closed after the scan.
        if (usbId != id) continue;
        held.pop_back();
        dev = d;
    }
    for (int d : held) a.WE_Close(d);
    if (dev < 0) return NoMatch();
    // The slot records the device number, and CheckUSB later passes it to WE_Check.
    slots[dev] = dev;
    m_device = dev;
    if (GetEndPointInf(cfg.data(), static_cast<int>(cfg.size()), iface, &m_Recv, &m_Send, &m_Status) != 0) {
        a.WE_Close(dev);
        m_device = -1;
        return FailDetail(1, ErrInterface);
    }
    m_interface = iface.number;
    // A nonzero result is the failing step's detail. Forget drops the partly opened pipe state.
    if (const int failed = m_pipes.Open(dev, m_interface, m_Recv, m_Send, &m_Status)) {
        a.WE_Close(dev);
        m_device = -1;
        m_pipes.Forget();
        return FailDetail(failed, ErrInterface);
    }
    m_initialized = 1;
    m_open = 1;
    m_detail = 0;
    return Ok();
}

int cUSBComm2::Finish() {
    if (m_initialized) {
        KlvUsb().WE_Close(m_device);
        m_pipes.Forget();
        m_initialized = 0;
    }
    SetLastError(0);
    return 0;
}

int cUSBComm2::XferWrite(const uint8_t* data, int len, int* done, int timeoutMs) {
    return m_pipes.Write(data, len, done, timeoutMs);
}

int cUSBComm2::XferRead(uint8_t* buf, int len, int* got, int timeoutMs) {
    return m_pipes.Read(buf, len, got, timeoutMs);
}

int cUSBComm2::AbortPipe(int pipe) {
    if (OpenTest() != 0) return 1;
    // A failed abort returns 1 without Fail, while a failed reset reports ErrParameter.
    return m_pipes.Abort(pipe, m_Recv, m_Send, m_Status) ? Ok() : 1;
}

int cUSBComm2::ResetPipe(int pipe) {
    if (OpenTest() != 0) return 1;
    return m_pipes.Reset(pipe, m_Recv, m_Send, m_Status) ? Ok() : Fail(ErrParameter);
}

int cUSBComm2::CheckUSB() {
    if (OpenTest() != 0) return 1;
    // A negative device number falls back to slot 0.
    return KlvUsb().WE_Check(State().usbDeviceSlots[m_device >= 0 ? m_device : 0]);
}

int cUSBComm2::GetPipeNo(int kind, int* pipe) {
    if (OpenTest() != 0) return 1;
    if (pipe == nullptr) return Fail(ErrParameter);
    return GetPipeNoOf(m_Recv, m_Send, m_Status, kind, pipe) == 0 ? Ok() : 1;
}

// ---- over the WinUSB-shaped libusb layer ----

namespace {

// Opens a path and asks a maker device for its USB ID: the ID, or -1 with
// the failing step's detail code.
int AskId(WinUsbDevice& d, const std::string& path, DeviceDescriptor* desc, std::vector<uint8_t>* cfg,
          InterfaceRef* iface, int* detail) {
    // The steps are: open; full-size device descriptor (detail 15); configuration header, then the
    // whole configuration (16); maker interface (its own code unless 25); class filter; ID request
    // (18). A failed open returns -1 without setting a detail.
    uint8_t dd[kDeviceDescriptorSize] = {};
    if (!d.Open(path)) return -1;
    if (d.GetDescriptor(1, 0, 0, dd, sizeof dd) != kDeviceDescriptorSize || !ParseDeviceDescriptor(dd, sizeof dd, desc)) {
        *detail = 15;
        return -1;
    }
    uint8_t head[kConfigHeaderSize] = {};
    // The length GetDescriptor returns is what ConfigTotalLength gets to read from the header.
    const int total = ConfigTotalLength(head, d.GetDescriptor(2, 0, 0, head, sizeof head));
    if (total == 0) {
        *detail = 16;
        return -1;
    }
    cfg->assign(static_cast<size_t>(total), 0);
    const int got = d.GetDescriptor(2, 0, 0, cfg->data(), total);
    if (got < total) {
        *detail = 16;
        return -1;
    }
    const int found = FindMakerInterface(cfg->data(), total, desc->deviceClass, iface);
    if (found != 0) {
        if (found != 25) *detail = found;
        return -1;
    }
    if (desc->deviceClass == 0xFF && desc->deviceSubClass != 1) return -1;
    uint8_t reply[kIdReply] = {};
    // The control transfer's returned length goes straight to MakerUsbId, with a 5000 ms time-out.
    const int id = MakerUsbId(reply, d.ControlTransfer(0xC3, 1, 0, 0, reply, kIdReply, 5000));
    if (id < 0) *detail = 18;
    return id;
}

}  // namespace

cUSBComm3::~cUSBComm3() { Finish(); }

// One device object is reused: it is freed after each miss and kept on a match. At most 127 paths
// are tried, and the scan stops when no further path exists.
int cUSBComm3::InitializeById(int id) {
    if (m_initialized) return FailDetail(13, ErrAlreadyOpen);
    if (LoadWinUsb() != 0) return Fail(ErrInterface);
    auto dev = std::make_unique<WinUsbDevice>();
    std::string path;
    DeviceDescriptor desc;
    std::vector<uint8_t> cfg;
    InterfaceRef iface;
    bool matched = false;
    m_detail = 0;
    for (int i = 0; i < 127 && !matched && GetWinUsbDevicePath(i, &path); ++i) {
        if (AskId(*dev, path, &desc, &cfg, &iface, &m_detail) == id) matched = true;
        else dev->Free();
    }
    if (!matched) return NoMatch();
    // dev is a local unique_ptr, so the device is released on these early returns.
    if (GetEndPointInf(cfg.data(), static_cast<int>(cfg.size()), iface, &m_Recv, &m_Send, &m_Status) != 0)
        return FailDetail(1, ErrInterface);
    if (!dev->ClaimInterface(iface.number)) return FailDetail(19, ErrInterface);
    for (UsbPipeInfo* p : {&m_Recv, &m_Send, &m_Status})
        if (p->Exists()) {
            // The ordinal is the low four bits of the endpoint address, so 0x82 gives 2.
            p->ordinal = p->address & 0x0F;
            dev->SetMaxPacket(p->address, p->maxPacket);
        }
    // Class 0xFF devices store interface 0 rather than the interface number.
    m_interface = desc.deviceClass == 0xFF ? 0 : iface.number;
    m_dev = std::move(dev);
    m_initialized = 1;
    m_open = 1;
    m_detail = 0;
    return Ok();
}

int cUSBComm3::Finish() {
    m_dev.reset();
    m_initialized = 0;
    SetLastError(0);
    return 0;
}

// Each path gets its own device object, released at the end of its iteration. Only class 0xFF,
// subclass 1 devices with a valid ID are listed, up to max. Errors are returned as codes, not
// through Fail, and m_detail is overwritten.
int cUSBComm3::ListIds(std::vector<Listed>* found, int max) {
    if (LoadWinUsb() != 0) return ErrInterface;
    std::string path;
    for (int i = 0; i < 127 && static_cast<int>(found->size()) < max && GetWinUsbDevicePath(i, &path); ++i) {
        WinUsbDevice d;
        DeviceDescriptor desc;
        std::vector<uint8_t> cfg;
        InterfaceRef iface;
        const int id = AskId(d, path, &desc, &cfg, &iface, &m_detail);
        if (id >= 0 && desc.deviceClass == 0xFF && desc.deviceSubClass == 1) found->push_back({id, desc.vendor, desc.product});
    }
    return 0;
}

int cUSBComm3::SearchDevices(DeviceListEntry* list, int max, int* count, const char* /*option*/) {
    if (list == nullptr || count == nullptr) return Fail(ErrParameter);
    *count = 0;
    std::vector<Listed> found;
    if (const int r = ListIds(&found, max)) return Fail(r);
    // The list must have room for max entries; ListIds stops at max, so *count never exceeds it.
    for (const Listed& f : found) std::snprintf(list[(*count)++].address, sizeof list->address, "%d", f.id);
    return Ok();
}

int cUSBComm3::SearchDevicesEx(DeviceListEntryEx* list, int max, int* count, const char* /*option*/) {
    if (list == nullptr || count == nullptr) return Fail(ErrParameter);
    *count = 0;
    std::vector<Listed> found;
    if (const int r = ListIds(&found, max)) return Fail(r);
    for (const Listed& f : found) {
        DeviceListEntryEx& e = list[(*count)++];
        std::snprintf(e.address, sizeof e.address, "%d", f.id);
        e.idVendor = f.vendor;
        e.idProduct = f.product;
    }
    return Ok();
}

int cUSBComm3::XferWrite(const uint8_t* data, int len, int* done, int timeoutMs) {
    return m_dev ? m_dev->WritePipe(m_Send.address, data, len, done, timeoutMs) : kUsbFailed;
}

int cUSBComm3::XferRead(uint8_t* buf, int len, int* got, int timeoutMs) {
    return m_dev ? m_dev->ReadPipe(m_Recv.address, buf, len, got, timeoutMs) : kUsbFailed;
}

const UsbPipeInfo* cUSBComm3::Pipe(int pipe) const {
    // Finds the record whose pipe number matches, checking status, receive and send in that order,
    // and skips endpoints that do not exist.
    for (const UsbPipeInfo* p : {&m_Status, &m_Recv, &m_Send})
        if (p->Exists() && p->pipe == pipe) return p;
    return nullptr;
}

int cUSBComm3::AbortPipe(int pipe) {
    if (OpenTest() != 0) return 1;
    const UsbPipeInfo* p = Pipe(pipe);
    // An unknown pipe returns 1, the same as a failed abort.
    return p != nullptr && m_dev && m_dev->AbortPipe(p->address) ? Ok() : 1;
}

int cUSBComm3::ResetPipe(int pipe) {
    if (OpenTest() != 0) return 1;
    const UsbPipeInfo* p = Pipe(pipe);
    return p != nullptr && m_dev && m_dev->ResetPipe(p->address) ? Ok() : Fail(ErrParameter);
}

int cUSBComm3::GetPipeNo(int kind, int* pipe) {
    if (OpenTest() != 0) return 1;
    if (pipe == nullptr) return Fail(ErrParameter);
    return GetPipeNoOf(m_Recv, m_Send, m_Status, kind, pipe) == 0 ? Ok() : 1;
}
