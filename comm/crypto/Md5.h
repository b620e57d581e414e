#pragma once
// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104), as the Ethernet login needs them.
#include <cstddef>
#include <cstdint>

namespace busgate {

constexpr int kMd5DigestSize = 16;
constexpr int kMd5BlockSize = 64;

struct Md5Context {
    uint32_t state[4];
    uint64_t bitCount;
    uint8_t buffer[kMd5BlockSize];
};

void Md5Init(Md5Context* ctx);
void Md5Update(Md5Context* ctx, const void* data, size_t len);
// Writes the digest and wipes the context.
void Md5Final(Md5Context* ctx, uint8_t digest[kMd5DigestSize]);
// One 64-byte block into the state.
void Md5Transform(uint32_t state[4], const uint8_t block[kMd5BlockSize]);
// Digest of a byte string in one call.
void Md5String(uint8_t digest[kMd5DigestSize], const void* data, size_t len);

// HMAC-MD5 of data under key; keys longer than the block are hashed first.
void HmacMd5(uint8_t digest[kMd5DigestSize], const void* key, size_t keyLen,
             const void* data, size_t dataLen);

// Clears memory that held a secret in a way the optimiser keeps.
void SecureWipe(void* p, size_t len);

}  // namespace busgate
