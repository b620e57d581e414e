// Arbitrary bytes through the Ethernet frame decoder, and every message it
// yields through the meter model, in the piece sizes the input chooses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/EtherFrame.h"
#include "sim/MeterModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    qmsim::MeterOptions o;
    o.modelCode = data[0] % 35;
    o.realMicros = [] { return int64_t{0}; };
    qmsim::MeterModel model(o);
    qmsim::FrameDecoder dec(4096, 16384);
    const size_t piece = 1 + data[1] % 64;
    std::string msg;
    for (size_t off = 2; off < size; off += piece) {
        dec.Feed(data + off, std::min(piece, size - off));
        for (;;) {
            const auto st = dec.Next(msg);
            if (st == qmsim::FrameDecoder::Status::Oversized) return 0;
            if (st == qmsim::FrameDecoder::Status::NeedMore) break;
            model.Process(msg);
        }
    }
    return 0;
}
