#pragma once
// The 12-byte USB-TMC bulk header and the raw message access that the
// maker-driver USB-TMC backend (wire 7) offers to the extras exports.
#include <cstdint>
#include <vector>

struct UsbTmcHeader {
    uint8_t msgId = 0;         // 1 DEV_DEP_MSG_OUT, 2 REQUEST_DEV_DEP_MSG_IN / DEV_DEP_MSG_IN
    uint8_t bTag = 0;
    uint8_t bTagInverse = 0;
    uint8_t reserved = 0;
    uint32_t transferSize = 0;
    uint8_t attributes = 0;    // bit 0: EOM (OUT) / end of message (IN)
    uint8_t termChar = 0;
    uint8_t reserved2[2] = {0, 0};
};

namespace busgate {

constexpr int kUsbTmcHeaderSize = 12;
constexpr uint8_t kDevDepMsgOut = 1;
constexpr uint8_t kRequestDevDepMsgIn = 2;

void EncodeUsbTmcHeader(const UsbTmcHeader& h, unsigned char out[kUsbTmcHeaderSize]);
// False when fewer than 12 bytes are given or bTag and its inverse disagree.
bool DecodeUsbTmcHeader(const unsigned char* in, int len, UsbTmcHeader* h);

// The tag that follows tag (255 is followed by 1; 0 is never used).
uint8_t NextUsbTmcTag(uint8_t tag);

// REQUEST_DEV_DEP_MSG_IN for up to len bytes.
UsbTmcHeader RequestDevDepMsgIn(uint8_t tag, uint32_t len);

// One DEV_DEP_MSG_OUT transfer: header, copyLen data bytes (at most len,
// zero-filled up to len), LF when addLf, zero padding to a multiple of 4.
std::vector<unsigned char> BuildDevDepMsgOut(uint8_t tag, const char* data, int copyLen,
                                             int len, bool addLf);

}  // namespace busgate

// Raw USB-TMC message access of the wire-7 backend. Calls return 0 or a
// CommError code.
class cUSBTMCRawAccess {
public:
    virtual ~cUSBTMCRawAccess() = default;
    // The bTag the next message will use.
    virtual uint8_t CurrentTag() = 0;
    virtual void AdvanceTag() = 0;
    // Writes the bytes to the bulk-out pipe within the send time-out.
    virtual int WriteBulkOut(const unsigned char* data, int len) = 0;
    // Reads one DEV_DEP_MSG_IN reply as after a request of its own.
    virtual int ReadDevDepMsgIn(char* buf, int size, int* len, int* end) = 0;
};
