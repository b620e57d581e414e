/*
 * Runs USB-TMC by handing the framing to an external access library, which is loaded at Initialize
 * and called through the api_ table. Sends pass begin and end flags to the library's write:
 * SendByLength writes a complete message, and SendSetup marks the next SendOnly as a message's
 * first piece. Receives read kPiece-sized chunks through ReadInto, which reads the library's
 * flags: bit 1 marks the message end and bit 2 starts a new one on the next read. Bytes that do
 * not fit a ReceiveOnly buffer wait in m_pending, and m_end mirrors a finished message for
 * CheckEnd.
 */
#include "backends/cUSBTMCComm.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "backends/cUSBCommCore.h"

// Each call returns a new, unopened instance.
cCOMMBASE* CreateUsbTmcComm() { return new cUSBTMCComm; }

namespace {

constexpr int kPiece = 4096;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// Closes the library handle if the object is still open.
cUSBTMCComm::~cUSBTMCComm() { Finish(); }

int cUSBTMCComm::Initialize(const char* address) {
    if (address == nullptr) return Fail(ErrParameter);
    if (m_initialized) return Fail(ErrAlreadyOpen);
    // All eight entry points must resolve, otherwise the call fails with ErrInterface before any
    // device is opened.
    if (!lib_.Load(platform::PlatformLibraryName("UCLSAPI.dll"))) return Fail(ErrInterface);
    Api a{};
    a.open = lib_.Function<decltype(a.open)>("UCLSAPI_ord_1");
    a.write = lib_.Function<decltype(a.write)>("UCLSAPI_ord_2");
    a.read = lib_.Function<decltype(a.read)>("UCLSAPI_ord_3");
    a.close = lib_.Function<decltype(a.close)>("UCLSAPI_ord_6");
    a.timeout = lib_.Function<decltype(a.timeout)>("UCLSAPI_ord_7");
    a.clear = lib_.Function<decltype(a.clear)>("UCLSAPI_ord_13");
    a.stb = lib_.Function<decltype(a.stb)>("UCLSAPI_ord_17");
    a.ren = lib_.Function<decltype(a.ren)>("UCLSAPI_ord_18");
    if (!a.open || !a.write || !a.read || !a.close || !a.timeout || !a.clear || !a.stb || !a.ren)
        return Fail(ErrInterface);
    // The table is stored only once every entry is present.
    api_ = a;
    // A refused open says why: the device was not found.
    if (api_.open(address, &m_handle) != 1) return FailDetail(1, ErrConnect);
    m_initialized = 1;
    m_open = 1;
    return Ok();
}

int cUSBTMCComm::SendByLength(const char* data, int len) {
    if (OpenTest() != 0) return 1;
    if (len < 0 || (len > 0 && data == nullptr)) return Fail(ErrParameter);
    // A whole message carries both flags, so any SendOnly after it without SendSetup sends no
    // begin flag.
    m_firstPiece = 0;
    // Waits 50 ms before a whole send, and likewise in SendSetup.
    Pause(50);
    return api_.write(m_handle, data, len, 1, 1) == 1 ? Ok() : FailDetail(7, ErrSend);
}

int cUSBTMCComm::SendSetup() {
    if (OpenTest() != 0) return 1;
    m_firstPiece = 1;
    Pause(50);
    return Ok();
}

int cUSBTMCComm::SendOnly(const char* data, int len, int end) {
    if (OpenTest() != 0) return 1;
    if (len < 0 || (len > 0 && data == nullptr)) return Fail(ErrParameter);
    // Only the first SendOnly after SendSetup carries begin, and end is set when end == 1.
    const int begin = m_firstPiece;
    m_firstPiece = 0;
    return api_.write(m_handle, data, len, begin, end == 1) == 1 ? Ok() : FailDetail(7, ErrSend);
}

int cUSBTMCComm::ReadInto(char* buf, int size, int* len, bool keep) {
    std::vector<char> piece(kPiece);
    for (;;) {
        int got = 0, flags = 0;
        // 1 on the first read of a message, and again after a read that reports flag bit 2.
        const int begin = m_receiveBegin;
        // A failed read ends the message short (its end flag stays clear);
        // only a receive that brought no byte at all is an error.
        if (api_.read(m_handle, piece.data(), kPiece, begin, &got, &flags) != 1)
            return *len > 0 ? 0 : FailDetail(8, ErrReceive);
        // The count is bounded to the piece, so a bad value from the library cannot drive memcpy
        // out of range.
        got = std::clamp(got, 0, kPiece);
        m_receiveBegin = (flags & 2) ? 1 : 0;
        const int room = size - *len;
        const int take = std::min(room, got);
        std::memcpy(buf + *len, piece.data(), static_cast<size_t>(take));
        *len += take;
        // Only ReceiveOnly keeps the overflow; Receive drops it. For example, with room 100 and
        // got 4096, 100 bytes are taken and 3996 are kept.
        if (got > room && keep) m_pending.assign(piece.begin() + take, piece.begin() + got);
        if (flags & 1) m_messageRead = true;
        // Reading stops at the end flag, at an empty read, or once the buffer is full.
        if ((flags & 1) || got == 0 || got >= room) return 0;
    }
}

int cUSBTMCComm::Receive(char* buf, int size, int* len) {
    if (len != nullptr) *len = 0;
    if (OpenTest() != 0) return 1;
    if (buf == nullptr || len == nullptr || size < 0) return Fail(ErrParameter);
    m_end = 0;
    // Each Receive starts a fresh message with the begin flag.
    m_receiveBegin = 1;
    m_messageRead = false;
    m_pending.clear();
    const int r = size > 0 ? ReadInto(buf, size, len, false) : 0;
    m_end = m_messageRead ? 1 : 0;
    if (*len < size) buf[*len] = '\0';
    Pause(1);
    if (r != 0) return r;
    if (*len == 0 && size > 0) return FailDetail(8, ErrReceive);
    return Ok();
}

int cUSBTMCComm::ReceiveSetup() {
    if (OpenTest() != 0) return 1;
    m_pending.clear();
    m_end = 0;
    m_receiveBegin = 1;
    m_messageRead = false;
    return Ok();
}

int cUSBTMCComm::ReceiveOnly(char* buf, int size, int* len) {
    if (len != nullptr) *len = 0;
    if (OpenTest() != 0) return 1;
    if (buf == nullptr || len == nullptr || size < 0) return Fail(ErrParameter);
    const int fromPending = std::min(size, static_cast<int>(m_pending.size()));
    if (fromPending > 0) std::memcpy(buf, m_pending.data(), static_cast<size_t>(fromPending));
    m_pending.erase(m_pending.begin(), m_pending.begin() + fromPending);
    *len = fromPending;
    int r = 0;
    // No read is made once the message has ended, so leftovers are all that is returned.
    if (*len < size && !m_messageRead) r = ReadInto(buf, size, len, true);
    m_end = m_messageRead && m_pending.empty() ? 1 : 0;
    if (*len < size) buf[*len] = '\0';
    Pause(1);
    if (r != 0) return r;
    if (*len == 0 && size > 0 && !m_end) return FailDetail(8, ErrReceive);
    return Ok();
}

int cUSBTMCComm::CheckEnd() {
    if (OpenTest() != 0) return 1;
    return m_end ? 0 : 1;
}

int cUSBTMCComm::DeviceClear() {
    if (OpenTest() != 0) return 1;
    int status = 0;
    // The library reports failure as 0, which is recorded as detail 2.
    return api_.clear(m_handle, &status) != 0 ? Ok() : FailDetail(2, ErrSystem);
}

int cUSBTMCComm::SetRen(int on) {
    if (OpenTest() != 0) return 1;
    int status = 0;
    return api_.ren(m_handle, on != 0, &status) != 0 ? Ok() : FailDetail(2, ErrSystem);
}

int cUSBTMCComm::GetStatusByte(unsigned char* stb) {
    if (OpenTest() != 0) return 1;
    if (stb == nullptr) return Fail(ErrParameter);
    unsigned char s = 0;
    // *stb is written only on success.
    if (api_.stb(m_handle, &s) == 0) return FailDetail(2, ErrSystem);
    *stb = s;
    return Ok();
}

int cUSBTMCComm::SetTimeout(int ms) {
    if (OpenTest() != 0) return 1;
    m_recvTimeout = m_sendTimeout = ms;
    // The library's handling of the value is not checked, and the call always succeeds.
    api_.timeout(m_handle, ms);
    return Ok();
}

int cUSBTMCComm::CheckError(int status, const char* msg, char* text, int size) {
    // This library's texts name no endpoint.
    std::string t = cUSBCommCore::DetailText(status, 0, 0, msg);
    // With endpoint 0 the text reads "(Host->Device:EP0)"; removing ":EP0" leaves
    // "(Host->Device)".
    const size_t ep = t.find(":EP0");
    if (ep != std::string::npos) t.erase(ep, 4);
    return t.empty() ? 0 : cCOMMBASE::CheckError(0, t.c_str(), text, size);
}

// A second call only clears the last error, and the result is always 0.
int cUSBTMCComm::Finish() {
    if (m_initialized) {
        api_.close(m_handle);
        m_initialized = 0;
    }
    SetLastError(0);
    return 0;
}
