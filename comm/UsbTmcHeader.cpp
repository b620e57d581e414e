// USB-TMC header codec and the extras exports built on it.
#include "UsbTmcHeader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "LnkInternal.h"
#include "backends/BackendFactory.h"
#include "cCOMMBASE.h"

namespace busgate {

// Writes the fixed 12-byte layout. transferSize goes out little-endian in bytes 4 to 7, so
// 0x00000104 becomes 04 01 00 00.
void EncodeUsbTmcHeader(const UsbTmcHeader& h, unsigned char out[kUsbTmcHeaderSize]) {
    out[0] = h.msgId;
    out[1] = h.bTag;
    out[2] = h.bTagInverse;
    out[3] = h.reserved;
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<unsigned char>(h.transferSize >> (8 * i));
    out[8] = h.attributes;
    out[9] = h.termChar;
    out[10] = h.reserved2[0];
    out[11] = h.reserved2[1];
}

bool DecodeUsbTmcHeader(const unsigned char* in, int len, UsbTmcHeader* h) {
    if (in == nullptr || h == nullptr || len < kUsbTmcHeaderSize) return false;
    // The inverse byte must be the bitwise complement of bTag, so tag 0x05 needs 0xFA. On a
    // mismatch *h is left untouched.
    if (static_cast<uint8_t>(~in[1]) != in[2]) return false;
    h->msgId = in[0];
    h->bTag = in[1];
    h->bTagInverse = in[2];
    h->reserved = in[3];
    h->transferSize = 0;
    for (int i = 0; i < 4; ++i) h->transferSize |= static_cast<uint32_t>(in[4 + i]) << (8 * i);
    h->attributes = in[8];
    h->termChar = in[9];
    h->reserved2[0] = in[10];
    h->reserved2[1] = in[11];
    return true;
}

// 255 wraps to 1, so the sequence never yields 0.
uint8_t NextUsbTmcTag(uint8_t tag) { return tag >= 255 ? 1 : static_cast<uint8_t>(tag + 1); }

UsbTmcHeader RequestDevDepMsgIn(uint8_t tag, uint32_t len) {
    UsbTmcHeader h;
    h.msgId = kRequestDevDepMsgIn;
    h.bTag = tag;
    h.bTagInverse = static_cast<uint8_t>(~tag);
    h.transferSize = len;
    return h;
}

std::vector<unsigned char> BuildDevDepMsgOut(uint8_t tag, const char* data, int copyLen,
                                             int len, bool addLf) {
    UsbTmcHeader h;
    h.msgId = kDevDepMsgOut;
    h.bTag = tag;
    h.bTagInverse = static_cast<uint8_t>(~tag);
    // The LF counts toward transferSize and sets the EOM attribute bit. For example, len 5 with
    // addLf gives transferSize 6 and attributes 1.
    h.transferSize = static_cast<uint32_t>(len) + (addLf ? 1 : 0);
    h.attributes = addLf ? 1 : 0;
    size_t total = kUsbTmcHeaderSize + h.transferSize;
    // Rounds up to a multiple of 4: 12 + 6 = 18 becomes 20. The extra bytes are zero from the
    // vector's initial fill.
    total = (total + 3) & ~static_cast<size_t>(3);
    std::vector<unsigned char> out(total, 0);
    EncodeUsbTmcHeader(h, out.data());
    // copyLen is clamped to 0..len. Bytes from take up to len stay zero, so the transfer always
    // carries len data bytes.
    const int take = std::clamp(copyLen, 0, len);
    if (take > 0) std::memcpy(out.data() + kUsbTmcHeaderSize, data, static_cast<size_t>(take));
    if (addLf) out[kUsbTmcHeaderSize + static_cast<size_t>(len)] = 0x0A;
    return out;
}

}  // namespace busgate

using namespace busgate;

namespace {

// The wire-7 backend's raw access, or nullptr (then ErrNotSupported).
cUSBTMCRawAccess* RawAccess(HandleRow& row) {
    // Only wires whose row has kRawUsbTmc qualify. The dynamic_cast also gives nullptr when the
    // backend object does not implement cUSBTMCRawAccess.
    if (!WireHas(row.wire, kRawUsbTmc)) return nullptr;
    return dynamic_cast<cUSBTMCRawAccess*>(row.object.load());
}

}  // namespace

extern "C" {

BUSGATE_API int LnkWriteHeader(int id, int len) {
    HandleRow* row = CheckedRow(id);
    // CheckedRow has already recorded the cause; 1 is the failure result these exports share.
    if (row == nullptr) return 1;
    if (len < 0) return RowFail(*row, ErrParameter);
    cUSBTMCRawAccess* raw = RawAccess(*row);
    if (raw == nullptr) return RowFail(*row, ErrNotSupported);
    unsigned char header[kUsbTmcHeaderSize];
    // The request uses the current tag. The tag is advanced only after the write succeeds, so a
    // failed write leaves the tag unchanged.
    EncodeUsbTmcHeader(RequestDevDepMsgIn(raw->CurrentTag(), static_cast<uint32_t>(len)), header);
    const int r = raw->WriteBulkOut(header, kUsbTmcHeaderSize);
    if (r != 0) return RowFail(*row, r);
    raw->AdvanceTag();
    return 0;
}

BUSGATE_API int LnkReceiveWithoutWriteHeader(int id, char* buf, int size, int* len, int* end) {
    // Zeroed before any check, so every early failure with a non-null len reports 0 bytes.
    if (len != nullptr) *len = 0;
    HandleRow* row = CheckedRow(id);
    if (row == nullptr) return 1;
    if (buf == nullptr || size < 0 || len == nullptr || end == nullptr)
        return RowFail(*row, ErrParameter);
    cUSBTMCRawAccess* raw = RawAccess(*row);
    if (raw == nullptr) return RowFail(*row, ErrNotSupported);
    *end = 0;
    const int r = raw->ReadDevDepMsgIn(buf, size, len, end);
    if (r != 0) return RowFail(*row, r);
    // A reply whose end flag stays 0 did not finish within this buffer, so it is reported as
    // ErrBufferTooSmall.
    if (*end == 0) return RowFail(*row, ErrBufferTooSmall);
    row->lastError = 0;
    return 0;
}

BUSGATE_API int LnkGetTagNo(int id, unsigned char* tag) {
    HandleRow* row = CheckedRow(id);
    if (row == nullptr) return 1;
    cUSBTMCRawAccess* raw = RawAccess(*row);
    if (raw == nullptr) return RowFail(*row, ErrNotSupported);
    if (tag == nullptr) return RowFail(*row, ErrParameter);
    *tag = raw->CurrentTag();
    row->lastError = 0;
    return 0;
}

BUSGATE_API int LnkSendByLength2(int id, const char* data, int copyLen, int len, int addLf) {
    HandleRow* row = CheckedRow(id);
    if (row == nullptr) return 1;
    // The upper bound keeps len + 1, the 12-byte header and the rounding to 4 below INT_MAX, which
    // the int cast of the transfer size relies on.
    if (data == nullptr || len <= 0 || len > 0x7FFFFF00) return RowFail(*row, ErrParameter);
    cUSBTMCRawAccess* raw = RawAccess(*row);
    if (raw == nullptr) return RowFail(*row, ErrNotSupported);
    std::vector<unsigned char> transfer;
    try {
        transfer = BuildDevDepMsgOut(raw->CurrentTag(), data, copyLen, len, addLf != 0);
    } catch (const std::bad_alloc&) {
        // A failure to allocate the transfer buffer is reported as ErrSystem.
        return RowFail(*row, ErrSystem);
    }
    // Here the tag advances before the write, so a send that then fails has still used up its tag.
    raw->AdvanceTag();
    const int r = raw->WriteBulkOut(transfer.data(), static_cast<int>(transfer.size()));
    // Time-out and system errors are passed through unchanged; any other write failure becomes
    // ErrSend.
    if (r != 0) return RowFail(*row, r == ErrTimeout || r == ErrSystem ? r : ErrSend);
    row->lastError = 0;
    return 0;
}

}  // extern "C"
