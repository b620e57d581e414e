/*
 * Encodes and decodes big-endian XDR words and padded opaques. A reader that fails keeps ok_
 * false, so every later read on it returns zeros or false and never advances past n_.
 */
#include "comm/rpc/Xdr.h"

namespace rpc {

uint32_t LoadBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void StoreBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void XdrWriter::U32(uint32_t v) {
    uint8_t b[4];
    StoreBE32(b, v);
    out_.insert(out_.end(), b, b + 4);
}

void XdrWriter::Opaque(const void* data, size_t len) {
    U32(static_cast<uint32_t>(len));
    const auto* p = static_cast<const uint8_t*>(data);
    if (len > 0) out_.insert(out_.end(), p, p + len);
    // Pads with zeros to the next multiple of 4: a 5-byte opaque gets 3 zero bytes.
    out_.insert(out_.end(), XdrPad(len) - len, uint8_t(0));
}

uint32_t XdrReader::U32() {
    // Written as n_ - pos_ < 4 rather than pos_ + 4 > n_: pos_ never exceeds n_, so the
    // subtraction cannot wrap.
    if (!ok_ || n_ - pos_ < 4) {
        ok_ = false;
        return 0;
    }
    uint32_t v = LoadBE32(p_ + pos_);
    pos_ += 4;
    return v;
}

bool XdrReader::Skip(size_t n) {
    if (!ok_ || n_ - pos_ < n) {
        ok_ = false;
        return false;
    }
    pos_ += n;
    return true;
}

bool XdrReader::Opaque(size_t maxLen, const uint8_t** data, size_t* len) {
    uint32_t l = U32();
    // The padded length is tested against what remains, so the padding must lie inside the span as
    // well.
    if (!ok_ || l > maxLen || XdrPad(l) > n_ - pos_) {
        ok_ = false;
        return false;
    }
    *data = p_ + pos_;
    *len = l;
    // The cursor also skips the padding, while *len reports only the data bytes.
    pos_ += XdrPad(l);
    return true;
}

}  // namespace rpc
