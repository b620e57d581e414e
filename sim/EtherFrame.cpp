/*
 * Builds length-prefixed blocks and turns a byte stream of them back into messages. EncodeFrame
 * writes one header and its payload. FrameDecoder buffers the bytes it is fed, joins block
 * payloads until a block carries END, and hands back each finished message from Next. Once a limit
 * is broken, the decoder drops everything and stays broken.
 */
#include "sim/EtherFrame.h"

namespace qmsim {

std::string EncodeFrame(std::string_view payload, bool end) {
    // The length is cut to 31 bits so it never touches the END bit; "abc" with end gives the bytes
    // 80 00 00 03 followed by the payload.
    const uint32_t h = static_cast<uint32_t>(payload.size() & 0x7FFFFFFFu) | (end ? kFrameEndBit : 0u);
    std::string out;
    out.reserve(payload.size() + 4);
    out.push_back(static_cast<char>(h >> 24));
    out.push_back(static_cast<char>(h >> 16));
    out.push_back(static_cast<char>(h >> 8));
    out.push_back(static_cast<char>(h));
    out.append(payload);
    return out;
}

FrameDecoder::FrameDecoder(size_t maxBlock, size_t maxMessage) : maxBlock_(maxBlock), maxMessage_(maxMessage) {}

void FrameDecoder::Feed(const void* data, size_t len) {
    if (broken_) return;
    buffer_.append(static_cast<const char*>(data), len);
}

FrameDecoder::Status FrameDecoder::Next(std::string& message) {
    for (;;) {
        if (broken_) return Status::Oversized;
        if (buffer_.size() < 4) return Status::NeedMore;
        const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
        const uint32_t h = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        const size_t len = h & 0x7FFFFFFFu;
        // The limits are checked from the header alone, before the payload arrives, so an
        // oversized block is refused without buffering it.
        if (len > maxBlock_ || partial_.size() + len > maxMessage_) {
            broken_ = true;
            buffer_.clear();
            partial_.clear();
            return Status::Oversized;
        }
        if (buffer_.size() < 4 + len) return Status::NeedMore;
        partial_.append(buffer_, 4, len);
        buffer_.erase(0, 4 + len);
        if (h & kFrameEndBit) {
            // Swapping hands over the message without copying, and clearing drops whatever the
            // caller's string held before.
            message.swap(partial_);
            partial_.clear();
            return Status::Message;
        }
    }
}

}  // namespace qmsim
