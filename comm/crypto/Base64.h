#pragma once
// Base64 (RFC 4648 standard alphabet, '=' padding) with the line breaks the
// Ethernet login uses: CR LF after every 72nd output character.
#include <cstddef>

namespace busgate {

// Characters Base64Encode writes for len input bytes, CR LF pairs and the NUL included.
int Base64EncodedSize(int len);

// Encodes len bytes into out (outSize bytes, room for the NUL). Returns the
// number of characters written before the NUL; 0 and nothing written for
// empty input; -1 when out is too small (nothing useful written).
int Base64Encode(char* out, int outSize, const void* in, int len);

// Decodes textLen characters, skipping CR and LF. Returns the number of bytes
// written, or -1 for a character outside the alphabet, misplaced padding, an
// incomplete group or more bytes than outSize.
int Base64Decode(unsigned char* out, int outSize, const char* text, size_t textLen);
// The same over a NUL-terminated text.
int Base64Decode(unsigned char* out, int outSize, const char* text);

}  // namespace busgate
