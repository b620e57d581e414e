// Feeds arbitrary bytes, in arbitrary pieces, to the Ethernet frame decoder
// and checks that block boundaries and lengths stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "backends/EtherFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // First byte: piece size; second: limit and discard pattern.
    const size_t piece = static_cast<size_t>(data[0] % 17) + 1;
    const uint32_t limit = static_cast<uint32_t>(data[1] & 0x3f) * 7;
    const uint8_t discardBits = data[1];
    data += 2;
    size -= 2;

    busgate::EtherFrameDecoder dec(limit);
    size_t pos = 0;
    int round = 0;
    while (pos < size) {
        dec.SetDiscard((discardBits >> (round++ % 8)) & 1);
        const size_t n = size - pos < piece ? size - pos : piece;
        size_t used = 0;
        auto ev = dec.Feed(data + pos, n, &used);
        if (used > n) abort();
        if (used == 0 && ev == busgate::EtherFrameDecoder::Event::NeedMore) abort();  // no progress
        pos += used;
        if (ev == busgate::EtherFrameDecoder::Event::Block) {
            if (!dec.Payload().empty() && dec.Payload().size() != dec.Length()) abort();
            if (dec.Payload().size() > limit && !dec.Payload().empty()) abort();
            if (dec.MidBlock()) abort();
        }
        if (dec.Missing() > busgate::kEtherLengthMask) abort();
    }
    return 0;
}
