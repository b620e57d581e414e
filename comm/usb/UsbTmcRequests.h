#pragma once
// The USB-TMC abort and clear sequences over whatever control transfer the
// driver offers. Every poll is bounded by a time-out: a device that keeps
// answering "pending" or "not in progress" cannot hold the caller.
#include <cstdint>
#include <functional>

#include "usb/UsbDeadline.h"

namespace busgate::usb {

// A device-to-host class control request: bytes received, or < 0 on failure.
// recipient: 1 interface, 2 endpoint.
using ClassRequestFn =
    std::function<int(int recipient, uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length)>;

enum TmcRequest : uint8_t {
    kInitiateAbortBulkOut = 1,
    kCheckAbortBulkOutStatus = 2,
    kInitiateAbortBulkIn = 3,
    kCheckAbortBulkInStatus = 4,
    kInitiateClear = 5,
    kCheckClearStatus = 6,
    kReadStatusByte = 128,
    kRenControl = 160,
    kGoToLocal = 161,
    kLocalLockout = 162,
};

constexpr uint8_t kStatusSuccess = 0x01;
constexpr uint8_t kStatusPending = 0x02;
constexpr uint8_t kStatusFailed = 0x80;
constexpr uint8_t kStatusNotInProgress = 0x81;

// Results: 0 done, 1 failed, and for the clear 2 when the time ran out.
// Every poll ends by the deadline.
int UsbTmcAbortBulkIn(const ClassRequestFn& req, uint16_t endpoint, uint8_t tag, const Deadline& d);
int UsbTmcAbortBulkOut(const ClassRequestFn& req, uint16_t endpoint, uint8_t tag, const Deadline& d);
// CHECK_ABORT_BULK_*_STATUS while pending.
int UsbTmcCheckAbortStatus(const ClassRequestFn& req, uint8_t request, uint16_t endpoint, const Deadline& d);
// pauseMs between the polls (0: none).
int UsbTmcInitiateClear(const ClassRequestFn& req, uint16_t iface, const Deadline& d, int pauseMs);

}  // namespace busgate::usb
