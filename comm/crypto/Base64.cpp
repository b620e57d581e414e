/*
 * Encodes bytes as Base64 text with a CR LF after every 72nd output character, and decodes such
 * text back into bytes. Base64EncodedSize gives the buffer size that Base64Encode checks before it
 * writes anything. The decoder reads four characters at a time, skips CR and LF, and treats each
 * group's padding on its own. Both overloads of Base64Decode share the group loop, which checks
 * every group and the output room before it writes.
 */
#include "comm/crypto/Base64.h"

#include <climits>
#include <cstring>

namespace busgate {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kLineLength = 72;

// Maps a character to its 6-bit value in kAlphabet order; '=' and all other characters give -1,
// which the decoder rejects.
int DecodeChar(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

int Base64EncodedSize(int len) {
    if (len <= 0) return 1;
    // Example: len 54 gives 18 groups and 72 characters, which adds one CR LF pair and the NUL, so
    // the total is 75.
    long long chars = (static_cast<long long>(len) + 2) / 3 * 4;
    long long total = chars + chars / kLineLength * 2 + 1;
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

int Base64Encode(char* out, int outSize, const void* in, int len) {
    if (len <= 0) return 0;
    // A size clamped to INT_MAX is refused even when outSize is INT_MAX, because the true size
    // could be larger.
    if (!out || !in || Base64EncodedSize(len) > outSize || Base64EncodedSize(len) == INT_MAX) return -1;
    const unsigned char* p = static_cast<const unsigned char*>(in);
    int n = 0;
    int onLine = 0;
    auto put = [&](char c) {
        out[n++] = c;
        // A line that ends exactly at the last character still gets its CR LF, so the output can
        // end with a line break.
        if (++onLine == kLineLength) {
            out[n++] = '\r';
            out[n++] = '\n';
            onLine = 0;
        }
    };
    for (int i = 0; i < len; i += 3) {
        unsigned v = unsigned(p[i]) << 16;
        if (i + 1 < len) v |= unsigned(p[i + 1]) << 8;
        if (i + 2 < len) v |= p[i + 2];
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        // For 4 input bytes, the second group holds one byte, so its last two characters are '='.
        put(i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=');
        put(i + 2 < len ? kAlphabet[v & 63] : '=');
    }
    out[n] = '\0';
    return n;
}

int Base64Decode(unsigned char* out, int outSize, const char* text, size_t textLen) {
    if (!out || !text || outSize < 0) return -1;
    char quad[4];
    int inQuad = 0;
    int n = 0;
    for (size_t i = 0; i < textLen; ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') continue;
        quad[inQuad++] = c;
        if (inQuad < 4) continue;
        inQuad = 0;
        // Each group stands alone: '=' third gives one byte, '=' fourth two.
        const int bytes = quad[2] == '=' ? 1 : quad[3] == '=' ? 2 : 3;
        int v[4] = {DecodeChar(quad[0]), DecodeChar(quad[1]), 0, 0};
        if (bytes > 1) v[2] = DecodeChar(quad[2]);
        if (bytes > 2) v[3] = DecodeChar(quad[3]);
        // What the group ignores must still be Base64 text.
        if (bytes == 1 && quad[3] != '=' && DecodeChar(quad[3]) < 0) return -1;
        if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0) return -1;
        // The room is checked before this group is written. Earlier groups stay in out when a
        // later group fails.
        if (n + bytes > outSize) return -1;
        // Example: "QQ==" gives 16 and 16, so bits >> 16 is 65.
        const unsigned bits = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
        out[n++] = static_cast<unsigned char>(bits >> 16);
        if (bytes > 1) out[n++] = static_cast<unsigned char>(bits >> 8);
        if (bytes > 2) out[n++] = static_cast<unsigned char>(bits);
    }
    // Characters left over once CR and LF are dropped, not a full group of four, fail the whole
    // decode.
    if (inQuad != 0) return -1;
    return n;
}

int Base64Decode(unsigned char* out, int outSize, const char* text) {
    if (!text) return -1;
    return Base64Decode(out, outSize, text, std::strlen(text));
}

}  // namespace busgate
