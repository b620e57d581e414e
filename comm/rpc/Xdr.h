#pragma once
// XDR encoding of the few types the VXI-11 calls use: big-endian 32-bit words
// and opaque data padded to a multiple of 4 bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace rpc {

inline size_t XdrPad(size_t n) { return (n + 3u) & ~size_t(3); }

class XdrWriter {
public:
    explicit XdrWriter(std::vector<uint8_t>& out) : out_(out) {}
    void U32(uint32_t v);
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    // Variable-length opaque: length word, bytes, zero padding.
    void Opaque(const void* data, size_t len);
    void String(std::string_view s) { Opaque(s.data(), s.size()); }

private:
    std::vector<uint8_t>& out_;
};

// Reads from a bounded span; any read past the end sets the failed state and
// returns zeros, so a short record can never be read beyond its length.
class XdrReader {
public:
    XdrReader(const uint8_t* data, size_t len) : p_(data), n_(len) {}
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    // Variable-length opaque of at most maxLen bytes; points into the record.
    bool Opaque(size_t maxLen, const uint8_t** data, size_t* len);
    bool Skip(size_t n);
    bool Ok() const { return ok_; }
    size_t Position() const { return pos_; }
    size_t Remaining() const { return n_ - pos_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    bool ok_ = true;
};

uint32_t LoadBE32(const uint8_t* p);
void StoreBE32(uint8_t* p, uint32_t v);

}  // namespace rpc
