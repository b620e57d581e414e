// Serial number <-> address text of the USB-TMC wires (upper-case hex pairs).
#include <cstring>

#include "busgate.h"

namespace {

// Maps one hex digit to its value 0 to 15, or to -1 for any other character. Lower-case digits
// decode too, although the encoder only emits upper case.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;  // accepted as well
    return -1;
}

}  // namespace

extern "C" {

BUSGATE_API int LnkEncodeSerialNumber(char* out, int size, const char* serial) {
    if (out == nullptr || serial == nullptr) return ErrParameter;
    const size_t n = std::strlen(serial);
    // Each serial byte needs two digits, plus one byte for the terminator, so a 5-byte serial
    // needs size 11. A negative size is refused before the unsigned comparison can turn it into a
    // huge value.
    if (size < 0 || static_cast<size_t>(size) < 2 * n + 1) return ErrBufferTooSmall;
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(serial[i]);
        // The high nibble comes first, so byte 0x3F is written as "3F".
        out[2 * i] = kDigits[b >> 4];
        out[2 * i + 1] = kDigits[b & 0xF];
    }
    out[2 * n] = 0;
    return 0;
}

BUSGATE_API int LnkDecodeSerialNumber(char* out, int size, const char* hex) {
    if (out == nullptr || hex == nullptr) return ErrParameter;
    const size_t n = std::strlen(hex);
    // Needs room for n/2 bytes and the terminator. An odd trailing digit is never read, because
    // the loop needs i + 1 < n.
    if (size < 0 || static_cast<size_t>(size) < n / 2 + 1) return ErrBufferTooSmall;
    size_t o = 0;
    for (size_t i = 0; i + 1 < n; i += 2) {
        const int hi = HexValue(hex[i]);
        const int lo = HexValue(hex[i + 1]);
        // A pair with a non-hex digit ends decoding. The bytes decoded before it are kept,
        // terminated and returned with result 0.
        if (hi < 0 || lo < 0) break;  // not an encoded serial beyond this point
        out[o++] = static_cast<char>((hi << 4) | lo);
    }
    out[o] = 0;
    return 0;
}

}  // extern "C"
