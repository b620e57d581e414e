/*
 * Builds the CRAM-MD5 login answer. It decodes the Base64 challenge into a fixed buffer and keys
 * HMAC-MD5 with the password over it. It then Base64-encodes the user name, a space and the digest
 * as lower-case hex into out. The digest and the plain text are wiped before any result is
 * returned.
 */
#include "comm/crypto/CramMd5.h"

#include <cstring>
#include <string>

#include "comm/crypto/Base64.h"
#include "comm/crypto/Md5.h"

namespace busgate {

int MakeCramMd5Response(char* out, int outSize, const char* user, const char* password,
                        const char* challenge, size_t challengeLen) {
    if (!out || outSize <= 0 || !user || !password || !challenge) return -1;
    // The output is emptied first, so every failure after this point leaves an empty string.
    out[0] = '\0';
    // At most 65 characters are read, so any longer password is rejected without scanning it to
    // its end.
    const size_t passwordLen = strnlen(password, kCramMaxPassword + 1);
    if (passwordLen > static_cast<size_t>(kCramMaxPassword)) return -1;
    const size_t userLen = std::strlen(user);
    if (userLen > static_cast<size_t>(outSize)) return -1;

    unsigned char decoded[kCramMaxChallenge];
    // A challenge that decodes to more than 64 bytes does not fit here, so Base64Decode returns -1
    // for it.
    int decodedLen = Base64Decode(decoded, sizeof decoded, challenge, challengeLen);
    if (decodedLen < 0) return -1;

    unsigned char digest[kMd5DigestSize];
    HmacMd5(digest, password, passwordLen, decoded, static_cast<size_t>(decodedLen));

    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(userLen + 1 + 2 * kMd5DigestSize);  // no reallocation leaves a copy behind
    text.assign(user, userLen);
    text += ' ';
    for (unsigned char b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    int rc = Base64Encode(out, outSize, text.data(), static_cast<int>(text.size()));
    // The wipes come before the result is checked, so both the success and the failure path clear
    // the secrets.
    SecureWipe(digest, sizeof digest);
    SecureWipe(text.data(), text.size());
    // The text is never empty, so rc is only 0 or less when out is too small. Example: a
    // 42-character user gives 75 bytes, 100 characters, one CR LF and the NUL, which is 103.
    if (rc <= 0) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

}  // namespace busgate
