/*
 * Encodes block headers and decodes incoming blocks with a three-state machine driven by Feed.
 * Header collects the four header bytes across as many calls as needed. Payload then takes bytes
 * until the announced length is used up, and Complete holds a finished block until the next Feed
 * resets it. A block over the size limit is reported once as Oversized, its payload is skipped
 * without being stored, and decoding resumes at the following header.
 */
#include "backends/EtherFrame.h"

#include <algorithm>

namespace busgate {

void EncodeEtherHeader(uint8_t out[kEtherHeaderSize], uint32_t length, bool end) {
    // The length is masked to 31 bits and END set in bit 31. For example, length 10 with end gives
    // 0x8000000A, sent as 80 00 00 0A.
    uint32_t h = (length & kEtherLengthMask) | (end ? kEtherEndBit : 0);
    out[0] = static_cast<uint8_t>(h >> 24);
    out[1] = static_cast<uint8_t>(h >> 16);
    out[2] = static_cast<uint8_t>(h >> 8);
    out[3] = static_cast<uint8_t>(h);
}

size_t EtherFrameDecoder::Missing() const {
    switch (state_) {
    // While in Header, counts the header bytes still due: after 3 of them, 1 is missing.
    case State::Header: return static_cast<size_t>(kEtherHeaderSize - have_);
    case State::Payload: return remaining_;
    case State::Complete: break;
    }
    // After a completed block, the next Feed starts a fresh header, so a full 4 header bytes are
    // needed.
    return kEtherHeaderSize;
}

void EtherFrameDecoder::ReleasePayload() {
    // Swapping with an empty vector frees the capacity, which clear() would keep.
    std::vector<char>().swap(payload_);
}

EtherFrameDecoder::Event EtherFrameDecoder::Feed(const uint8_t* data, size_t n, size_t* used) {
    *used = 0;
    // The finished block's payload stays readable until this point, where the next Feed clears it.
    if (state_ == State::Complete) {
        state_ = State::Header;
        have_ = 0;
        payload_.clear();
    }
    for (;;) {
        if (state_ == State::Header) {
            size_t take = std::min(n - *used, static_cast<size_t>(kEtherHeaderSize - have_));
            std::copy(data + *used, data + *used + take, header_ + have_);
            have_ += static_cast<int>(take);
            *used += take;
            if (have_ < kEtherHeaderSize) return Event::NeedMore;
            uint32_t h = uint32_t(header_[0]) << 24 | uint32_t(header_[1]) << 16 |
                         uint32_t(header_[2]) << 8 | header_[3];
            end_ = (h & kEtherEndBit) != 0;
            length_ = h & kEtherLengthMask;
            remaining_ = length_;
            state_ = State::Payload;
            payload_.clear();
            store_ = !discard_;
            // The size limit applies only when storing, so discard mode accepts any length.
            // Oversized returns right after the header, with *used covering only the header bytes.
            if (store_ && length_ > max_) {
                store_ = false;
                return Event::Oversized;
            }
            // Grow with the data that really arrives, not with the header's claim.
            if (store_) payload_.reserve(std::min<uint32_t>(length_, 65536));
        }
        if (state_ == State::Payload) {
            size_t take = std::min(n - *used, static_cast<size_t>(remaining_));
            if (store_) payload_.insert(payload_.end(), data + *used, data + *used + take);
            *used += take;
            remaining_ -= static_cast<uint32_t>(take);
            if (remaining_ > 0) return Event::NeedMore;
            // A refused block never completes as a Block; once its payload is skipped, the decoder
            // goes back to reading headers.
            if (!store_ && !discard_) {
                // The rest of a refused block is gone; look for the next header.
                state_ = State::Header;
                have_ = 0;
                // If the input ended exactly at the end of the refused block, the caller must feed
                // more. Otherwise parsing continues with the next header in the same buffer.
                if (*used == n) return Event::NeedMore;
                continue;
            }
            state_ = State::Complete;
            return Event::Block;
        }
        return Event::NeedMore;
    }
}

}  // namespace busgate
