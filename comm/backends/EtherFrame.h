#pragma once
// Framing of the instrument's Ethernet protocol: every message travels as
// blocks of a 4-byte big-endian header (bit 31 END, bits 0-30 payload
// length) and the payload. The decoder is incremental, so a header or a
// payload split across TCP segments, and a stream that stops mid-block,
// are handled without losing the block boundaries.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace busgate {

constexpr uint32_t kEtherEndBit = 0x80000000u;
constexpr uint32_t kEtherLengthMask = 0x7fffffffu;
constexpr int kEtherHeaderSize = 4;
// Payload of one block we send (the send block is 262144 bytes).
constexpr int kEtherMaxSendPayload = 262140;
// Largest reply block we accept; a longer one is refused before anything is
// allocated for it.
constexpr uint32_t kEtherMaxReplyBlock = 64u << 20;

void EncodeEtherHeader(uint8_t out[kEtherHeaderSize], uint32_t length, bool end);

class EtherFrameDecoder {
public:
    enum class Event { NeedMore, Block, Oversized };

    explicit EtherFrameDecoder(uint32_t maxPayload = kEtherMaxReplyBlock) : max_(maxPayload) {}

    // Consumes bytes from data (at most n); *used tells how many. Returns
    // Block once a whole block is there (its payload stays available until
    // the next Feed), Oversized when a header announces more than the limit
    // (its payload is then skipped as it arrives), else NeedMore.
    Event Feed(const uint8_t* data, size_t n, size_t* used);

    // In discard mode payloads are skipped, not stored or size-checked, and
    // every block completes as a Block (its END bit tells where the message ends).
    void SetDiscard(bool on) { discard_ = on; }
    // A header or payload has been partly read.
    bool MidBlock() const { return state_ == State::Header ? have_ > 0 : state_ == State::Payload; }
    // Bytes still missing from the current block (header bytes while in the header).
    size_t Missing() const;

    bool End() const { return end_; }
    uint32_t Length() const { return length_; }
    std::vector<char>& Payload() { return payload_; }
    // Drops the stored payload and its memory.
    void ReleasePayload();

private:
    enum class State { Header, Payload, Complete };
    uint32_t max_;
    State state_ = State::Header;
    uint8_t header_[kEtherHeaderSize] = {};
    int have_ = 0;
    bool end_ = false;
    bool discard_ = false;
    bool store_ = true;
    uint32_t length_ = 0;
    uint32_t remaining_ = 0;
    std::vector<char> payload_;
};

}  // namespace busgate
