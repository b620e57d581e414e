// Feeds arbitrary bytes, in arbitrary piece sizes, to the "#" block reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cCOMMBASE.h"

namespace {

// MemComm serves the fuzz input as a stream, with each read returning at most pieceMax_ bytes. The
// block reader therefore meets the header split at any point.
class MemComm : public cCOMMBASE {
public:
    MemComm(const uint8_t* data, size_t size, int pieceMax)
        : data_(reinterpret_cast<const char*>(data)), size_(size), pieceMax_(pieceMax) {
        InitializeById(1);
    }
    int ReceiveOnly(char* buf, int size, int* len) override {
        *len = 0;
        // Once the input is used up, every read fails with ErrTimeout, as a device would when it
        // has nothing more to send.
        if (pos_ >= size_) return Fail(ErrTimeout);
        const size_t n = std::min({static_cast<size_t>(size), size_ - pos_, static_cast<size_t>(pieceMax_)});
        std::memcpy(buf, data_ + pos_, n);
        pos_ += n;
        *len = static_cast<int>(n);
        return 0;
    }
    int Receive(char* buf, int size, int* len) override { return ReceiveOnly(buf, size, len); }

private:
    const char* data_;
    size_t size_;
    size_t pos_ = 0;
    int pieceMax_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks a piece size from 1 to 16. For example, byte 35 gives 35 % 16 = 3, so
    // pieceMax is 4.
    const int pieceMax = 1 + data[0] % 16;
    MemComm comm(data + 1, size - 1, pieceMax);
    int len = -7;
    const int r = comm.ReceiveBlockHeader(&len);
    if (r == 0 && (len < 0 || len > 999999999)) std::abort();
    if (r != 0 && comm.GetLastError() == 0) std::abort();  // a failure always has a cause
    char buf[512];
    for (int round = 0; round < 8; ++round) {
        int got = -1, end = -1;
        // After a good header, each read asks for len + 1 bytes, capped at 512; otherwise it asks
        // for 64. The eight rounds bound the loop.
        const int want = r == 0 ? std::min(len + 1, static_cast<int>(sizeof buf)) : 64;
        if (comm.ReceiveBlockData(buf, want, &got, &end) != 0) break;
        // Each read must report a count from 0 to want and an end flag of exactly 0 or 1.
        if (got < 0 || got > want || (end != 0 && end != 1)) std::abort();
        if (end == 1) break;
    }
    return 0;
}
