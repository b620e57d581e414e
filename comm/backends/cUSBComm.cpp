/*
 * Opens a device by ID through a vendor library loaded at run time, with nine entry points
 * resolved by symbol name. It reads the configuration descriptor to find the interface's receive,
 * send and optional status endpoints, and opens a pipe for each. The XferWrite, XferRead and
 * ApplyTimeouts overrides carry the transfers for the cUSBCommCore base. Status turns the
 * library's nonzero-on-success results into kUsbOk, kUsbTimeout or kUsbFailed.
 */
#include "backends/cUSBComm.h"

#include "usb/KlvUsb.h"
#include "usb/WinUsb.h"

using namespace busgate::usb;

cCOMMBASE* CreateUsbComm() { return new cUSBComm; }

cUSBComm::~cUSBComm() { Finish(); }

// A zero result is a failure, and lastError tells a time-out from any other error.
int cUSBComm::Status(int ok) const {
    if (ok != 0) return kUsbOk;
    return api_.lastError() == kKlvTimeoutError ? kUsbTimeout : kUsbFailed;
}

int cUSBComm::InitializeById(int id) {
    if (m_initialized) return FailDetail(13, ErrAlreadyOpen);
    // If the library fails to load or any entry point is missing, the call fails with ErrInterface
    // before a device is touched.
    if (!lib_.Load(platform::PlatformLibraryName("kvlusb.dll"))) return Fail(ErrInterface);
    Api a{};
    a.open = lib_.Function<decltype(a.open)>("kvlusb_ord_2");
    a.close = lib_.Function<decltype(a.close)>("kvlusb_ord_3");
    a.openPipe = lib_.Function<decltype(a.openPipe)>("kvlusb_ord_4");
    a.config = lib_.Function<decltype(a.config)>("kvlusb_ord_5");
    a.ready = lib_.Function<decltype(a.ready)>("kvlusb_ord_7");
    a.lastError = lib_.Function<decltype(a.lastError)>("kvlusb_ord_8");
    a.timeout = lib_.Function<decltype(a.timeout)>("kvlusb_ord_13");
    a.read = lib_.Function<decltype(a.read)>("kvlusb_ord_15");
    a.write = lib_.Function<decltype(a.write)>("kvlusb_ord_16");
    if (!a.open || !a.close || !a.openPipe || !a.config || !a.ready || !a.lastError || !a.timeout || !a.read ||
        !a.write)
        return Fail(ErrInterface);
    api_ = a;
    m_handle = api_.open(id);
    if (m_handle == -1) return FailDetail(1, ErrNoDevice);
    // Every later failure closes the device handle before reporting, so a failed open leaves no
    // handle behind.
    auto fail = [&](int detail, int code) {
        api_.close(m_handle);
        m_handle = -1;
        return FailDetail(detail, code);
    };
    if (api_.ready(m_handle) != 0) return fail(2, ErrInterface);
    uint8_t head[kConfigHeaderSize] = {};
    // The configuration is read twice: the header gives the total length, then the whole
    // descriptor is fetched. A failed read or zero length gives detail 2.
    const int total = api_.config(m_handle, head, sizeof head) != 0 ? ConfigTotalLength(head, sizeof head) : 0;
    if (total == 0) return fail(2, ErrInterface);
    std::vector<uint8_t> cfg(static_cast<size_t>(total));
    if (api_.config(m_handle, cfg.data(), total) == 0) return fail(2, ErrInterface);
    const int walked = WalkEndpoints(cfg.data(), total, m_interface, &m_Recv, &m_Send, &m_Status);
    // WalkEndpoints returns its own nonzero detail code, which is passed on.
    if (walked != 0) return fail(walked, ErrInterface);
    m_recvPipe = api_.openPipe(m_handle, m_interface, m_Recv.pipe);
    m_sendPipe = api_.openPipe(m_handle, m_interface, m_Send.pipe);
    // The status pipe is optional and opened only when that endpoint exists.
    if (m_Status.Exists()) m_statusPipe = api_.openPipe(m_handle, m_interface, m_Status.pipe);
    if (m_recvPipe == -1 || m_sendPipe == -1 || (m_Status.Exists() && m_statusPipe == -1))
        return fail(2, ErrInterface);
    m_initialized = 1;
    m_open = 1;
    m_detail = 0;
    return Ok();
}

// When nothing is open, this only clears the last error and returns 0, so the destructor can call
// it after an explicit Finish.
int cUSBComm::Finish() {
    if (m_initialized) {
        api_.close(m_handle);  // its pipes go with it
        m_handle = m_recvPipe = m_sendPipe = m_statusPipe = -1;
        m_initialized = 0;
    }
    SetLastError(0);
    return 0;
}

bool cUSBComm::ApplyTimeouts() {
    // Selector 0 sets the receive time-out and 2 the send time-out. The send time-out is not set
    // if the receive one fails.
    return api_.timeout(m_handle, 0, m_recvTimeout) != 0 && api_.timeout(m_handle, 2, m_sendTimeout) != 0;
}

// The time-out argument is ignored; pipe time-outs come from ApplyTimeouts.
int cUSBComm::XferWrite(const uint8_t* data, int len, int* done, int) {
    return Status(api_.write(m_sendPipe, data, len, done, 0));
}

int cUSBComm::XferRead(uint8_t* buf, int len, int* got, int) {
    return Status(api_.read(m_recvPipe, buf, len, got, 0));
}
