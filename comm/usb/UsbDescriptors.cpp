/*
 * Turns raw descriptor bytes from a device into the records the USB backends use: device identity,
 * the interface to claim, endpoint pipe records and string text. Each configuration parser first
 * reads wTotalLength from the 9-byte header and refuses a set longer than the bytes received, so
 * later offsets are checked only against that total. Interfaces are found either right behind the
 * header (device class 0xFF) or at a fixed stride worked out from the interface count. The
 * endpoint readers then fill bulk-in, bulk-out and interrupt records, taking an InterfaceRef or an
 * interface number.
 */
#include "usb/UsbDescriptors.h"

#include <algorithm>

namespace busgate::usb {

namespace {

// Descriptors store 16-bit fields low byte first: bytes 0x34, 0x12 give 0x1234.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool IsInterface(const uint8_t* cfg, int len, int offset) {
    // An interface descriptor has length 9 and type 4; requiring offset + 9 <= len keeps the reads
    // of bytes 2 to 6 inside the set.
    return offset >= 0 && offset + 9 <= len && cfg[offset] == 9 && cfg[offset + 1] == 4;
}

InterfaceRef RefAt(const uint8_t* cfg, int index, int offset) {
    InterfaceRef r;
    r.index = index;
    r.offset = offset;
    r.number = cfg[offset + 2];
    r.endpoints = cfg[offset + 4];
    return r;
}

// Interfaces at equal distances: the stride, or 0 when the layout does not fit.
int Stride(const uint8_t* cfg, int len) {
    const int total = ConfigTotalLength(cfg, len);
    const int count = cfg[4];
    if (total == 0 || total > len || count == 0) return 0;
    // Every interface block (interface plus its endpoints) must be the same size: total 55 with 2
    // interfaces gives (55 - 9) / 2 = 23, while total 54 leaves 45 % 2 = 1 and yields 0.
    if ((total - 9) % count != 0) return 0;
    return (total - 9) / count;
}

}  // namespace

bool ParseDeviceDescriptor(const uint8_t* d, int len, DeviceDescriptor* out) {
    if (d == nullptr || len < kDeviceDescriptorSize || d[0] != 18 || d[1] != 1) return false;
    out->deviceClass = d[4];
    out->deviceSubClass = d[5];
    out->vendor = Le16(d + 8);
    out->product = Le16(d + 10);
    out->serialIndex = d[16];
    return true;
}

int ConfigTotalLength(const uint8_t* d, int len) {
    if (d == nullptr || len < kConfigHeaderSize || d[0] != 9 || d[1] != 2) return 0;
    const int total = Le16(d + 2);
    return total < kConfigHeaderSize ? 0 : total;
}

bool CheckClass(const uint8_t* cfg, int len, uint8_t deviceClass, bool strictFF, InterfaceRef* out) {
    const int total = ConfigTotalLength(cfg, len);
    if (total == 0 || total > len) return false;
    // Class 0xFF looks only at the descriptor right behind the header; bytes 5 and 6 there are
    // bInterfaceClass and bInterfaceSubClass.
    if (deviceClass == 0xFF) {
        if (!IsInterface(cfg, total, 9)) return false;
        if (strictFF && (cfg[9 + 5] != 0xFE || cfg[9 + 6] != 3)) return false;
        *out = RefAt(cfg, 0, 9);
        return true;
    }
    const int stride = Stride(cfg, total);
    if (stride == 0) return false;
    // A slot that is not an interface descriptor ends the search, so a stride that does not match
    // the real layout fails instead of reading endpoint bytes as an interface.
    for (int i = 0; i < cfg[4]; ++i) {
        const int at = 9 + i * stride;
        if (!IsInterface(cfg, total, at)) return false;
        if (cfg[at + 5] == 0xFE && cfg[at + 6] == 3) {
            *out = RefAt(cfg, i, at);
            return true;
        }
    }
    return false;
}

int FindMakerInterface(const uint8_t* cfg, int len, uint8_t deviceClass, InterfaceRef* out) {
    const int total = ConfigTotalLength(cfg, len);
    if (total == 0 || total > len) return 16;
    if (deviceClass == 0xFF) {
        if (!IsInterface(cfg, total, 9)) return 17;
        *out = RefAt(cfg, 0, 9);
        out->number = 0;
        return 0;
    }
    const int stride = Stride(cfg, total);
    if (stride == 0) return 17;
    for (int i = 0; i < cfg[4]; ++i) {
        const int at = 9 + i * stride;
        if (!IsInterface(cfg, total, at)) return 27;
        if (cfg[at + 5] == 0xFF && cfg[at + 6] == 1) {
            *out = RefAt(cfg, i, at);
            return 0;
        }
    }
    return 25;
}

int GetEndPointInf(const uint8_t* cfg, int len, const InterfaceRef& iface, UsbPipeInfo* bulkIn,
                   UsbPipeInfo* bulkOut, UsbPipeInfo* interrupt) {
    bulkIn->Clear();
    bulkOut->Clear();
    interrupt->Clear();
    const int total = ConfigTotalLength(cfg, len);
    if (total == 0 || total > len || !IsInterface(cfg, total, iface.offset)) return 1;
    const int n = cfg[iface.offset + 4];
    // The 2 or 3 endpoint descriptors must directly follow the interface, 7 bytes each, so
    // endpoint k starts at offset + 9 + 7k.
    if (n != 2 && n != 3) return 1;
    for (int k = 0; k < n; ++k) {
        const int at = iface.offset + 9 + 7 * k;
        if (at + 7 > total || cfg[at + 1] != 5) return 1;
        const bool in = (cfg[at + 2] & 0x80) != 0;
        const int type = cfg[at + 3] & 3;
        // Only IN bulk, IN interrupt and OUT bulk have a record; any other endpoint, or a second
        // one of the same kind, fails the whole call.
        UsbPipeInfo* rec = in && type == 2 ? bulkIn : in && type == 3 ? interrupt : !in && type == 2 ? bulkOut : nullptr;
        if (rec == nullptr || rec->Exists()) return 1;
        // Ordinal is the 1-based position and pipe the 0-based one: the third endpoint gets
        // ordinal 3 and pipe 2. The 0x7FF mask drops the high-bandwidth bits of wMaxPacketSize.
        rec->ordinal = static_cast<uint8_t>(k + 1);
        rec->pipe = static_cast<uint8_t>(k);
        rec->maxPacket = Le16(cfg + at + 4) & 0x7FF;
        rec->address = cfg[at + 2];
    }
    if (!bulkIn->Exists() || !bulkOut->Exists()) return 1;
    return 0;
}

int WalkEndpoints(const uint8_t* cfg, int len, uint8_t ifaceNumber, UsbPipeInfo* bulkIn,
                  UsbPipeInfo* bulkOut, UsbPipeInfo* interrupt) {
    bulkIn->Clear();
    bulkOut->Clear();
    interrupt->Clear();
    const int total = ConfigTotalLength(cfg, len);
    if (total == 0 || total > len) return 2;
    bool inInterface = false;
    // Steps by each descriptor's own length byte, so class-specific descriptors between endpoints
    // are skipped; a bLength below 2 could never advance the walk.
    for (int at = 0; at < total;) {
        const int dlen = cfg[at];
        if (dlen < 2 || at + dlen > total) return 2;
        const uint8_t type = cfg[at + 1];
        if (type == 4) {
            if (inInterface) break;  // the next interface: ours is complete
            // The first interface descriptor decides: if it does not carry ifaceNumber, the call
            // fails rather than search further.
            if (dlen < 9 || cfg[at + 2] != ifaceNumber) return 3;
            inInterface = true;
        } else if (type == 5 && inInterface && dlen >= 7) {
            const bool in = (cfg[at + 2] & 0x80) != 0;
            const int kind = cfg[at + 3] & 3;
            UsbPipeInfo* rec = in && kind == 2 ? bulkIn : in && kind == 3 ? interrupt : !in && kind == 2 ? bulkOut : nullptr;
            // Unlike GetEndPointInf, an unknown or repeated endpoint is ignored here and the first
            // of each kind is kept.
            if (rec != nullptr && !rec->Exists()) {
                const int number = cfg[at + 2] & 0x0F;
                if (number == 0) return 2;
                // Numbering comes from the address: endpoint 0x82 gives ordinal 2 and pipe 1;
                // number 0 is the control endpoint and is refused.
                rec->ordinal = static_cast<uint8_t>(number);
                rec->pipe = static_cast<uint8_t>(number - 1);
                rec->maxPacket = Le16(cfg + at + 4) & 0x7FF;
                rec->address = cfg[at + 2];
            }
        }
        at += dlen;
    }
    if (!inInterface) return 3;
    if (!bulkIn->Exists() || !bulkOut->Exists()) return 2;
    return 0;
}

bool StringDescriptorText(const uint8_t* d, int len, std::string* out) {
    if (d == nullptr || len < 2 || d[1] != 3 || d[0] < 2) return false;
    // Counts characters from the smaller of bLength and the bytes received: bLength 10 with len 7
    // gives (7 - 2) / 2 = 2 characters.
    const int n = (std::min(static_cast<int>(d[0]), len) - 2) / 2;
    out->clear();
    for (int k = 0; k < n && out->size() < 63; ++k) {
        const unsigned c = Le16(d + 2 + 2 * k);
        if (c == 0) break;
        out->push_back(c > 0xFF ? '?' : static_cast<char>(c));
    }
    return true;
}

}  // namespace busgate::usb

int GetPipeNoOf(const UsbPipeInfo& in, const UsbPipeInfo& out, const UsbPipeInfo& status, int kind, int* pipe) {
    const UsbPipeInfo* rec = kind == 0 ? &in : kind == 1 ? &out : kind == 2 ? &status : nullptr;
    if (rec == nullptr) {
        *pipe = -1;
        return 1;
    }
    *pipe = rec->Exists() ? rec->pipe : -1;
    return 0;
}
