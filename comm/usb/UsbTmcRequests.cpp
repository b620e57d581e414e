/*
 * Runs the USB-TMC abort and clear handshakes through a caller-supplied class control request.
 * Each call sends an initiate request, reads its one status byte, then polls the matching check
 * request while the device answers pending. One Deadline bounds all the polls of a call. Aborts go
 * to the endpoint recipient with the transfer tag as wValue; the clear goes to the interface.
 */
#include "usb/UsbTmcRequests.h"

#include <chrono>
#include <thread>

namespace busgate::usb {

namespace {

// One status request; the status byte, or -1 when the request failed.
int Status(const ClassRequestFn& req, int recipient, uint8_t request, uint16_t value, uint16_t index,
           uint16_t length) {
    // Eight bytes cover the longest length used here; a reply of zero bytes counts as a failed
    // request.
    uint8_t reply[8] = {};
    const int n = req(recipient, request, value, index, reply, length);
    return n >= 1 ? reply[0] : -1;
}

int PollWhilePending(const ClassRequestFn& req, int recipient, uint8_t request, uint16_t index,
                     uint16_t length, const Deadline& d, int pauseMs) {
    for (;;) {
        const int s = Status(req, recipient, request, 0, index, length);
        if (s == kStatusSuccess) return 0;
        if (s != kStatusPending) return 1;
        // The deadline is tested only after a pending answer, so at least one poll is made even
        // when it has already passed.
        if (d.Passed()) return 2;
        if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

int Abort(const ClassRequestFn& req, uint8_t initiate, uint8_t check, uint16_t endpoint, uint8_t tag,
          const Deadline& d) {
    for (;;) {
        const int s = Status(req, 2, initiate, tag, endpoint, 2);
        // After SUCCESS the check request is polled 1 ms apart; its result 2 for a passed deadline
        // is folded into 1 here.
        if (s == kStatusSuccess) return PollWhilePending(req, 2, check, endpoint, 8, d, 1) == 0 ? 0 : 1;
        if (s == kStatusFailed) return 0;  // nothing to abort
        // NOT_IN_PROGRESS is retried every millisecond until the deadline; any other status,
        // including a failed request (-1), gives 1.
        if (s != kStatusNotInProgress || d.Passed()) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

int UsbTmcAbortBulkIn(const ClassRequestFn& req, uint16_t endpoint, uint8_t tag, const Deadline& d) {
    return Abort(req, kInitiateAbortBulkIn, kCheckAbortBulkInStatus, endpoint, tag, d);
}

int UsbTmcAbortBulkOut(const ClassRequestFn& req, uint16_t endpoint, uint8_t tag, const Deadline& d) {
    return Abort(req, kInitiateAbortBulkOut, kCheckAbortBulkOutStatus, endpoint, tag, d);
}

int UsbTmcCheckAbortStatus(const ClassRequestFn& req, uint8_t request, uint16_t endpoint, const Deadline& d) {
    return PollWhilePending(req, 2, request, endpoint, 8, d, 1) == 0 ? 0 : 1;
}

int UsbTmcInitiateClear(const ClassRequestFn& req, uint16_t iface, const Deadline& d, int pauseMs) {
    // The initiate must answer SUCCESS at once; only the check is polled, and its 2 for a passed
    // deadline is passed on as it is.
    if (Status(req, 1, kInitiateClear, 0, iface, 1) != kStatusSuccess) return 1;
    return PollWhilePending(req, 1, kCheckClearStatus, iface, 2, d, pauseMs);
}

}  // namespace busgate::usb
