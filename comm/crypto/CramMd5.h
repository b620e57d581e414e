#pragma once
// The CRAM-MD5 answer (RFC 2195) to an instrument's login challenge.
#include <cstddef>

namespace busgate {

constexpr int kCramMaxChallenge = 64;  // decoded challenge bytes
constexpr int kCramMaxPassword = 64;   // password characters (one HMAC key block)
constexpr int kCramResponseBuffer = 104;  // the login's buffer: user names up to 42 fit

// Writes Base64("<user> <32 lower-case hex digits of HMAC-MD5>") with its NUL
// into out. challenge is the Base64 text as received (challengeLen bytes, CR
// and LF allowed). Returns 0, or -1 when the challenge does not decode, is
// longer than 64 bytes, the password is longer than 64 characters or the
// answer does not fit outSize.
int MakeCramMd5Response(char* out, int outSize, const char* user, const char* password,
                        const char* challenge, size_t challengeLen);

}  // namespace busgate
