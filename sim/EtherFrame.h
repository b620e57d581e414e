#pragma once
// Blocks of the maker's Ethernet protocol: a 4-byte big-endian header (bit 31
// END, bits 0..30 payload length) and the payload. A message is the payload
// of the blocks up to and including the one with END.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qmsim {

constexpr uint32_t kFrameEndBit = 0x80000000u;
constexpr size_t kMaxBlockPayload = 262140;  // the largest block a client sends

std::string EncodeFrame(std::string_view payload, bool end = true);

class FrameDecoder {
public:
    enum class Status { NeedMore, Message, Oversized };
    explicit FrameDecoder(size_t maxBlock = kMaxBlockPayload, size_t maxMessage = 1u << 20);
    void Feed(const void* data, size_t len);
    // The next whole message, or NeedMore; Oversized when a block or a message
    // exceeds its limit (the stream cannot be trusted any more).
    Status Next(std::string& message);

private:
    size_t maxBlock_, maxMessage_;
    std::string buffer_;   // undecoded bytes
    std::string partial_;  // payload of the blocks without END so far
    bool broken_ = false;
};

}  // namespace qmsim
