/*
 * Drives an instrument through a VISA library whose functions come from the table that Bound()
 * returns. Each method checks the function it needs and fails with ErrNoLibrary when that pointer
 * is empty. Initialize opens a session by resource name, or by the serial number of one of the
 * maker's USB resources, and sets m_kind from the session's own resource name. Later calls branch
 * on m_kind, and Outcome turns each VISA status into an error code while m_status keeps the raw
 * value. Service requests come either through the event queue (WaitSRQ, m_mechanism 1) or through
 * an installed handler (SetCallback, m_mechanism 2), and each of these tears the other down first.
 */
#include "backends/cVISAComm.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "backends/BackendFactory.h"

using namespace visa;

// The caller owns the returned object.
cCOMMBASE* CreateVisaComm() { return new cNIVISA(); }

namespace {

// Size of the buffers that receive resource names and status descriptions; the last byte is zeroed
// after each library call fills one.
constexpr int kFindBuffer = 256;

}  // namespace

// The handler is uninstalled only when a callback is set. That test is made under m_callbackLock,
// but the uninstall runs outside it because a handler that is still running takes the same lock.
cNIVISA::~cNIVISA() {
    const Api& a = Bound();
    bool installed = false;
    {
        std::lock_guard<std::mutex> g(m_callbackLock);
        installed = m_callback != nullptr;
    }
    if (installed && a.viUninstallHandler) {
        if (a.viDisableEvent) a.viDisableEvent(m_session, kEventServiceReq, kHandler);
        a.viUninstallHandler(m_session, kEventServiceReq, SrqHandler, this);
    }
    if (m_session != 0 && a.viClose) a.viClose(m_session);
}

// Upper-cases in place and returns the same pointer, so the result can be used directly as a text
// argument.
char* cNIVISA::ToUpper(char* text) {
    if (text == nullptr) return text;
    for (char* p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}

// Skips the first three characters without checking them, then reads the board, vendor and product
// fields, the serial text and an optional interface number. For "USB0::0x0A::0x0B::XY9::3::INSTR"
// it gives board 0, vendor 10, product 11, serial "XY9" and interface 3.
int cNIVISA::ParseUsbResource(const char* name, UsbResourceInfo* r) {
    if (name == nullptr || r == nullptr || std::strlen(name) < 3) return 1;
    *r = UsbResourceInfo{};
    const char* p = name + 3;
    // Decimal digits, or hexadecimal after an x; the field ends at ':'.
    auto number = [&](long* out) {
        long v = 0;
        bool hex = false;
        while (*p && *p != ':') {
            const unsigned char c = static_cast<unsigned char>(*p++);
            if (c == 'x' || c == 'X') {
                hex = true;
                v = 0;
            } else if (hex && std::isxdigit(c)) {
                v = v * 16 + (std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
            } else if (std::isdigit(c)) {
                v = v * 10 + (c - '0');
            }
            // The cap keeps long digit runs from overflowing v.
            if (v > 0xFFFFFFL) v = 0xFFFFFFL;
        }
        if (*p == '\0') return false;
        // Takes "::" as one separator, and a single ':' as well.
        p += p[1] == ':' ? 2 : 1;
        *out = v;
        return true;
    };
    long board = 0, vendor = 0, product = 0;
    // A name that stops after the product field has no serial and is refused.
    if (!number(&board) || !number(&vendor) || !number(&product) || *p == '\0') return 1;
    r->board = static_cast<int32_t>(board);
    r->vendor = static_cast<uint16_t>(vendor);
    r->product = static_cast<uint16_t>(product);
    // The serial is cut at 63 characters; the rest up to the next ':' is skipped below.
    size_t n = 0;
    while (p[n] && p[n] != ':' && n < sizeof r->serial - 1) ++n;
    std::memcpy(r->serial, p, n);
    r->serial[n] = 0;
    p += n;
    while (*p && *p != ':') ++p;
    // The interface number is optional. It counts only when "::" is followed by a digit and the
    // digits end at ':' or the end of the name; otherwise it stays 0. It is capped at 0xFFFF.
    if (p[0] == ':' && p[1] == ':' && std::isdigit(static_cast<unsigned char>(p[2]))) {
        p += 2;
        long iface = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) iface = std::min(iface * 10 + (*p++ - '0'), 0xFFFFL);
        if (*p == ':' || *p == '\0') r->interfaceNumber = static_cast<int32_t>(iface);
    }
    return 0;
}

// The words are tested in this order, so a name holding both GPIB and USB counts as GPIB. A
// resource that is not INSTR, such as "TCPIP0::host::5025::SOCKET", gives 0 for every kind.
int cNIVISA::KindOf(const char* name) {
    const bool instr = std::strstr(name, "INSTR") != nullptr;
    if (std::strstr(name, "GPIB")) return instr ? 1 : 0;
    // VISA names serial ports ASRL; the word "Serial" is kept as well.
    if (std::strstr(name, "Serial") || std::strstr(name, "ASRL")) return instr ? 2 : 0;
    if (std::strstr(name, "USB")) return instr ? 7 : 0;
    if (std::strstr(name, "TCPIP")) return instr ? 8 : 0;
    return 0;
}

// Warnings, being non-negative, count as success. A time-out maps to ErrTimeout whatever failure
// code is passed.
int cNIVISA::Outcome(ViStatus s, int failure) {
    m_status = s;
    if (s >= 0) return SetLastError(0);
    return Fail(s == kErrorTmo ? ErrTimeout : failure);
}

int cNIVISA::SetAttribute(ViAttr attr, ViAttrState value) {
    const Api& a = Bound();
    if (!a.viSetAttribute) return Fail(ErrNoLibrary);
    return Outcome(a.viSetAttribute(m_session, attr, value), ErrSystem);
}

// When setting the term character fails, the enable attribute is left unchanged.
int cNIVISA::SetTermAttributes(uint8_t termChar, uint16_t enable) {
    if (SetAttribute(kAttrTermChar, termChar) != 0) return 1;
    return SetAttribute(kAttrTermCharEn, enable);
}

// The library is checked before the address, so without VISA even an empty address reports
// ErrNoLibrary.
int cNIVISA::Initialize(const char* address) {
    const Api& a = Bound();
    ViSession rm = 0;
    if (!LoadVisa(&rm) || !a.viOpen || !a.viGetAttribute || !a.viSetAttribute) return Fail(ErrNoLibrary);
    if (address == nullptr || *address == '\0') return Fail(ErrParameter);
    if (m_session != 0) return Fail(ErrAlreadyOpen);
    ViStatus s = kError;
    ViSession session = 0;
    if (std::strchr(address, ':') != nullptr) {
        s = a.viOpen(rm, address, 0, 0, &session);
    } else {
        // A serial number: the maker's USB resource whose serial field is
        // exactly this text (no other field may match it).
        std::vector<DeviceListEntry> names(128);
        int n = 0;
        // Passing the pattern as the option makes the list hold full resource names rather than
        // serials, which ParseUsbResource needs. The first resource whose serial matches exactly,
        // case included, is opened.
        if (SearchDevices(names.data(), 128, &n, kMakerPattern) == 0) {
            for (int i = 0; i < n; ++i) {
                UsbResourceInfo info;
                if (ParseUsbResource(names[i].address, &info) == 0 && std::strcmp(info.serial, address) == 0) {
                    s = a.viOpen(rm, names[i].address, 0, 0, &session);
                    break;
                }
            }
        }
    }
    // When no resource matched, s is still kError, and GetDetailLastError reports that.
    m_status = s;
    if (s < 0) return Fail(ErrNoDevice);
    m_session = session;
    char name[kFindBuffer] = {};
    // The session's own resource name is read because the address may have been a serial or an
    // alias that KindOf could not classify.
    const ViStatus g = a.viGetAttribute(session, kAttrRsrcName, name);
    name[kFindBuffer - 1] = 0;
    int cause = 0;
    if (g < 0) {
        m_status = g;
        cause = ErrNoDevice;
    } else if ((m_kind = KindOf(name)) == 0) {
        cause = ErrConnect;
    }
    if (cause != 0) {
        if (a.viClose) a.viClose(session);
        m_session = 0;
        return Fail(cause);
    }
    m_open = 1;
    return SetLastError(0);
}

// Only a GPIB session sends IFC; the other kinds succeed at once, and the time argument is not
// used.
int cNIVISA::SetIFC(int) {
    if (OpenTest() != 0) return 1;
    if (m_kind != 1) return SetLastError(0);
    const Api& a = Bound();
    if (!a.viGpibSendIFC) return Fail(ErrNoLibrary);
    return Outcome(a.viGpibSendIFC(m_session), ErrSystem);
}

int cNIVISA::DeviceClear() {
    if (OpenTest() != 0) return 1;
    const Api& a = Bound();
    if (!a.viClear) return Fail(ErrNoLibrary);
    return Outcome(a.viClear(m_session), ErrSystem);
}

int cNIVISA::DeviceTrigger() {
    if (OpenTest() != 0) return 1;
    const Api& a = Bound();
    if (!a.viAssertTrigger) return Fail(ErrNoLibrary);
    return Outcome(a.viAssertTrigger(m_session, 0), ErrSystem);
}

// A length of 0 with null data is allowed and still goes to viWrite. A failure maps to ErrSend, or
// to ErrTimeout on a time-out.
int cNIVISA::SendByLength(const char* data, int len) {
    if (OpenTest() != 0) return 1;
    if (len < 0 || (data == nullptr && len > 0)) return Fail(ErrParameter);
    const Api& a = Bound();
    if (!a.viWrite) return Fail(ErrNoLibrary);
    uint32_t written = 0;
    return Outcome(a.viWrite(m_session, reinterpret_cast<const unsigned char*>(data), static_cast<uint32_t>(len),
                             &written),
                   ErrSend);
}

int cNIVISA::Send(const char* msg) {
    if (OpenTest() != 0) return 1;
    if (msg == nullptr) return Fail(ErrParameter);
    return SendByLength(msg, static_cast<int>(std::strlen(msg)));
}

// The END-on-last-byte attribute follows end for this one write and is then set back from m_eoi.
// Restoring it rewrites m_status and the last error, so the write's values are saved here and put
// back afterwards.
int cNIVISA::SendOnly(const char* data, int len, int end) {
    if (OpenTest() != 0) return 1;
    if (len < 0) return Fail(ErrParameter);
    m_sendEnd = end != 0;
    SetAttribute(kAttrSendEndEn, m_sendEnd);
    const int r = SendByLength(data, len);
    const int cause = m_lastError;
    const int32_t status = m_status;
    m_sendEnd = m_eoi != 0;
    SetAttribute(kAttrSendEndEn, m_sendEnd);
    // The write's outcome decides.
    m_status = status;
    SetLastError(cause);
    return r;
}

int cNIVISA::Receive(char* buf, int size, int* len) {
    if (OpenTest() != 0) return 1;
    if (size < 0) return Fail(ErrParameter);
    return ReceiveOnly(buf, size, len);
}

// State 1 makes CheckEnd report 1 until a read ends with END or the term character.
int cNIVISA::ReceiveSetup() {
    if (OpenTest() != 0) return 1;
    m_readState = 1;
    return SetLastError(0);
}

// *len is zeroed before the size checks, so the caller sees 0 whenever a later step fails.
int cNIVISA::ReceiveOnly(char* buf, int size, int* len) {
    if (OpenTest() != 0) return 1;
    if (len == nullptr || buf == nullptr) return Fail(ErrParameter);
    *len = 0;
    if (size < 0) return Fail(ErrParameter);
    if (size == 0) return SetLastError(0);
    const Api& a = Bound();
    if (!a.viRead) return Fail(ErrNoLibrary);
    // The request is capped at 0x40000000 bytes.
    const uint32_t want = static_cast<uint32_t>(std::min(size, 0x40000000));
    uint32_t got = 0;
    const ViStatus s = a.viRead(m_session, reinterpret_cast<unsigned char*>(buf), want, &got);
    *len = static_cast<int>(std::min(got, want));  // never past the buffer
    m_status = s;
    // A full buffer is not a failure: the call returns 0 with ErrBufferTooSmall, and state 3 tells
    // CheckEnd that more data waits.
    if (s == kSuccessMaxCnt) {
        m_readState = 3;
        SetLastError(ErrBufferTooSmall);
        return 0;
    }
    if (s == kSuccessTermChar) {
        m_readState = 2;
        return SetLastError(0);
    }
    if (s >= 0) {
        m_readState = 0;
        return SetLastError(0);
    }
    return Fail(s == kErrorTmo ? ErrTimeout : ErrReceive);
}

// Reads pieces of the pending block counted by m_blockLength and m_blockRead. Except over USB,
// term-character detection is off during the read so that data bytes equal to the term character
// do not cut a piece short; it is restored afterwards. The block ends only once m_blockRead
// exceeds m_blockLength; filling the buffer first returns with end 0.
int cNIVISA::ReceiveBlockData(char* buf, int size, int* len, int* end) {
    if (OpenTest() != 0) return 1;
    if (len == nullptr || end == nullptr) return Fail(ErrParameter);
    if (!Bound().viSetAttribute) return Fail(ErrNoLibrary);
    *len = 0;
    *end = 0;
    // Nothing pending, or no room asked for: the block has ended.
    if (m_blockLength == 0 || size <= 0) {
        *end = 1;
        return SetLastError(0);
    }
    if (buf == nullptr) return Fail(ErrParameter);
    const bool terms = m_kind != 7;
    if (terms && SetTermAttributes(0, 0) != 0) return 1;
    int result = 0;
    {
        ReadDeadline deadline(*this);
        bool first = true;
        while (*len < size) {
            // ReadDeadline bounds the whole loop; the first piece is not checked against it.
            if (!first && deadline.BeforePiece() != 0) {
                result = 1;
                break;
            }
            first = false;
            int n = 0;
            const int r = ReceiveOnly(buf + *len, size - *len, &n);
            // State 3 (buffer full) is the normal result of a piece that filled its room, so it is
            // not a failure.
            if (r != 0 && m_readState != 3) {
                result = 1;
                break;
            }
            if (n <= 0) {  // an empty piece would repeat for ever
                result = Fail(ErrReceive);
                break;
            }
            m_blockRead += n;
            *len += n;
            if (m_blockRead > m_blockLength) {
                m_blockLength = 0;
                *end = 1;
                break;
            }
        }
    }
    // The cause is saved before the term attributes are restored, because restoring rewrites the
    // last error.
    const int cause = m_lastError;
    if (terms) SetTermAttributes(m_termChar, m_termEnable);
    SetLastError(result != 0 ? cause : 0);
    return result;
}

// Returns 1 when no read has ended since ReceiveSetup or the last read filled the buffer, and 0
// when it ended by END or by the term character.
int cNIVISA::CheckEnd() {
    if (OpenTest() != 0) return 1;
    return (m_readState == 1 || m_readState == 3) ? 1 : 0;
}

// Only GPIB and USB sessions act; other kinds succeed with nothing sent. Turning REN off makes two
// calls, and only the second one's status decides the result.
int cNIVISA::SetRen(int on) {
    if (OpenTest() != 0) return 1;
    if (m_kind != 1 && m_kind != 7) return SetLastError(0);
    const Api& a = Bound();
    if (!a.viGpibControlREN) return Fail(ErrNoLibrary);
    if (on == 1) return Outcome(a.viGpibControlREN(m_session, 1), ErrSystem);
    a.viGpibControlREN(m_session, 0);
    return Outcome(a.viGpibControlREN(m_session, 6), ErrSystem);
}

// The raw VISA status of the last call.
int cNIVISA::GetDetailLastError() { return m_status; }

// Copies the library's description of m_status, cut to size. The text is empty when viStatusDesc
// is missing, and the method always returns 0.
int cNIVISA::CheckError(int, const char*, char* text, int size) {
    if (text == nullptr || size <= 0) return 0;
    const Api& a = Bound();
    char desc[kFindBuffer] = {};
    if (a.viStatusDesc) a.viStatusDesc(m_session, m_status, desc);
    desc[kFindBuffer - 1] = 0;
    std::snprintf(text, static_cast<size_t>(size), "%s", desc);
    return 0;
}

// eos 0 and 1 select CR, 2 selects LF, and 3 switches the term character off. A USB session forces
// EOI on and leaves its term attributes alone. On GPIB, eos 2 with eot 0 gives term character 10,
// enable 1 and END-on-send off.
int cNIVISA::SetTerm(int eos, int eot) {
    if (OpenTest() != 0) return 1;
    if (!Bound().viSetAttribute) return Fail(ErrNoLibrary);
    if (eos < 0 || eos > 3) return Fail(ErrParameter);
    m_term = eos;
    m_eoi = m_kind == 7 ? 1 : eot;
    m_termChar = eos == 2 ? 10 : eos == 3 ? 0 : 13;
    m_termEnable = eos == 3 ? 0 : 1;
    if (m_kind != 7 && SetTermAttributes(m_termChar, m_termEnable) != 0) return 1;
    m_sendEnd = m_eoi != 0;
    return SetAttribute(kAttrSendEndEn, m_sendEnd);
}

// Only the low byte is kept; a USB session stores it without touching the attribute.
int cNIVISA::SetEos(int eos) {
    if (OpenTest() != 0) return 1;
    m_termChar = static_cast<uint8_t>(eos & 0xFF);
    if (m_kind == 7) return SetLastError(0);
    return SetAttribute(kAttrTermChar, m_termChar);
}

// Both fields change before the attribute is set, so they keep the new value even if the library
// call fails.
int cNIVISA::SetTimeout(int ms) {
    if (OpenTest() != 0) return 1;
    if (ms < 0) return Fail(ErrParameter);
    m_timeout = ms;
    m_visaTimeout = ms;
    return SetAttribute(kAttrTmoValue, static_cast<ViAttrState>(ms));
}

// Waits 100 ms before reading the status byte, and keeps the low byte of the 16-bit status.
int cNIVISA::GetStatusByte(unsigned char* stb) {
    if (OpenTest() != 0) return 1;
    if (stb == nullptr) return Fail(ErrParameter);
    *stb = 0;
    const Api& a = Bound();
    if (!a.viReadSTB) return Fail(ErrNoLibrary);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    uint16_t status = 0;
    if (Outcome(a.viReadSTB(m_session, &status), ErrSystem) != 0) return 1;
    *stb = static_cast<unsigned char>(status & 0xFF);
    return 0;
}

// The session is forgotten only when viClose succeeds; after a failure it stays open.
int cNIVISA::Finish() {
    if (OpenTest() != 0) return 1;
    const Api& a = Bound();
    if (!a.viClose) return Fail(ErrNoLibrary);
    if (Outcome(a.viClose(m_session), ErrSystem) != 0) return 1;
    m_session = 0;
    m_open = 0;
    return 0;
}

// Without an option the maker's pattern is used and entries get upper-case serials; with one they
// get full resource names. When nothing is found, or the find call fails, the result is success
// with *count 0. viFindNext is called only while room is left. When it fails, the entries already
// filled stay counted and ErrParameter is returned.
template <class Entry, class Fill>
int cNIVISA::Search(Entry* list, int max, int* count, const char* option, Fill fill) {
    if (count == nullptr || (list == nullptr && max > 0)) return Fail(ErrParameter);
    *count = 0;
    const Api& a = Bound();
    ViSession rm = 0;
    if (!LoadVisa(&rm) || !a.viFindRsrc || !a.viFindNext) return Fail(ErrNoLibrary);
    const bool ownPattern = option != nullptr && *option != '\0';
    char name[kFindBuffer] = {};
    ViFindList found = 0;
    uint32_t n = 0;
    if (a.viFindRsrc(rm, ownPattern ? option : kMakerPattern, &found, &n, name) < 0 || n == 0)
        return SetLastError(0);
    int result = 0;
    for (uint32_t i = 0; i < n && *count < max; ++i) {
        name[kFindBuffer - 1] = 0;
        fill(list[*count], name, !ownPattern);
        ++*count;
        if (i + 1 < n && *count < max && a.viFindNext(found, name) < 0) {
            result = Fail(ErrParameter);
            break;
        }
    }
    if (a.viClose) a.viClose(found);
    return result == 0 ? SetLastError(0) : result;
}

int cNIVISA::SearchDevices(DeviceListEntry* list, int max, int* count, const char* option) {
    // A name that does not parse is copied as it is; snprintf cuts it to the address field.
    return Search(list, max, count, option, [](DeviceListEntry& e, const char* name, bool serials) {
        UsbResourceInfo info;
        const char* text = name;
        if (serials && ParseUsbResource(name, &info) == 0) text = ToUpper(info.serial);
        std::snprintf(e.address, sizeof e.address, "%s", text);
    });
}

// The vendor and product are 0 when the name does not parse. With the caller's own pattern they
// are not written at all.
int cNIVISA::SearchDevicesEx(DeviceListEntryEx* list, int max, int* count, const char* option) {
    return Search(list, max, count, option, [](DeviceListEntryEx& e, const char* name, bool serials) {
        UsbResourceInfo info;
        const char* text = name;
        if (serials) {
            const bool parsed = ParseUsbResource(name, &info) == 0;
            if (parsed) text = ToUpper(info.serial);
            e.idVendor = parsed ? info.vendor : 0;
            e.idProduct = parsed ? info.product : 0;
        }
        std::snprintf(e.address, sizeof e.address, "%s", text);
    });
}

// Waits on the event queue in slices of at most 1000 ms, so an AbortWaitSRQ that clears m_waiting
// ends the wait within a second; 2500 ms waits 1000, 1000 and 500. A callback set through
// SetCallback is dropped here. With ms of 0 or less there is no wait, and the status byte is read
// at once.
int cNIVISA::WaitSRQ(unsigned char* stb, int ms) {
    if (OpenTest() != 0) return 1;
    if (stb == nullptr) return Fail(ErrParameter);
    const Api& a = Bound();
    if (!a.viEnableEvent || !a.viWaitOnEvent || !a.viReadSTB) return Fail(ErrNoLibrary);
    m_waiting = 1;
    m_status = 0;
    *stb = 0;
    // The handler and the queue do not go together: waiting takes the queue.
    if (m_mechanism == 2) {
        {
            std::lock_guard<std::mutex> g(m_callbackLock);
            m_callback = nullptr;
        }
        // Outside the lock: uninstalling may wait for a handler that runs.
        if (a.viDisableEvent) a.viDisableEvent(m_session, kEventServiceReq, kHandler);
        if (a.viUninstallHandler) a.viUninstallHandler(m_session, kEventServiceReq, SrqHandler, this);
        m_mechanism = 0;
    }
    if (m_mechanism != 1) {
        const ViStatus e = a.viEnableEvent(m_session, kEventServiceReq, kQueue, 0);
        if (e < 0) {
            m_waiting = 0;
            return Outcome(e, ErrSystem);
        }
        m_mechanism = 1;
    }
    ViStatus s = 0;
    while (ms > 0 && m_waiting == 1) {
        const int slice = std::min(ms, 1000);
        ms -= slice;
        ViEventType type = 0;
        s = a.viWaitOnEvent(m_session, kEventServiceReq, static_cast<uint32_t>(slice), &type, nullptr);
        // Any status other than a time-out, event or error, ends the wait.
        if (s != kErrorTmo) break;
    }
    // Queued events are discarded so the next wait does not return an old request.
    if (a.viDiscardEvents) a.viDiscardEvents(m_session, kEventServiceReq, kQueue);
    // m_waiting already being 0 means AbortWaitSRQ ended the wait; the call then succeeds with stb
    // 0.
    const bool aborted = m_waiting.exchange(0) == 0;
    if (aborted) return SetLastError(0);
    if (s == kErrorTmo) return Outcome(s, ErrTimeout);
    // Anything else negative is a failure, not a service request.
    if (s < 0) return Outcome(s, ErrSystem);
    uint16_t status = 0;
    if (Outcome(a.viReadSTB(m_session, &status), ErrSystem) != 0) return 1;
    *stb = static_cast<unsigned char>(status & 0xFF);
    return 0;
}

// Succeeds only while a WaitSRQ is waiting (m_waiting 1) and takes that wait over; otherwise it
// fails with ErrNotOpen.
int cNIVISA::AbortWaitSRQ() {
    if (!Bound().viDisableEvent) return Fail(ErrNoLibrary);
    int32_t expected = 1;
    if (m_waiting.compare_exchange_strong(expected, 0)) return SetLastError(0);
    return Fail(ErrNotOpen);
}

// user is the object registered in SetCallback. The callback fields are copied under the lock and
// the callback runs without it. The status byte is read on vi after a 100 ms pause, and a failed
// read passes 0.
ViStatus cNIVISA::SrqHandler(ViSession vi, ViEventType, ViEvent, void* user) {
    auto* self = static_cast<cNIVISA*>(user);
    LnkSrqCallback callback = nullptr;
    int id = 0, p1 = 0, p2 = 0;
    {
        std::lock_guard<std::mutex> g(self->m_callbackLock);
        callback = self->m_callback;
        id = self->m_callbackId;
        p1 = self->m_callbackP1;
        p2 = self->m_callbackP2;
    }
    if (callback == nullptr) return 0;
    // Runs on the library's thread while the caller may be inside a read on
    // this object: the status byte goes into locals only.
    const Api& a = Bound();
    uint16_t status = 0;
    if (a.viReadSTB) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (a.viReadSTB(vi, &status) < 0) status = 0;
    }
    callback(id, status & 0xFF, p1, p2);
    return 0;
}

// Only one callback at a time: a second call fails with ErrSystem and changes nothing. The queue
// mechanism is torn down first. Handler events are enabled only when they are not already on. If
// installing or enabling fails, the callback is cleared and any installed handler is removed.
int cNIVISA::SetCallback(int id, LnkSrqCallback callback, int p1, int p2) {
    if (OpenTest() != 0) return 1;
    const Api& a = Bound();
    if (!a.viInstallHandler || !a.viEnableEvent) return Fail(ErrNoLibrary);
    {
        std::lock_guard<std::mutex> g(m_callbackLock);
        if (m_callback != nullptr) return Fail(ErrSystem);
        m_callback = callback;
        m_callbackId = id;
        m_callbackP1 = p1;
        m_callbackP2 = p2;
    }
    if (m_mechanism == 1) {
        if (a.viDiscardEvents) a.viDiscardEvents(m_session, kEventServiceReq, kQueue);
        if (a.viDisableEvent) a.viDisableEvent(m_session, kEventServiceReq, kQueue);
        m_mechanism = 0;
    }
    ViStatus s = a.viInstallHandler(m_session, kEventServiceReq, SrqHandler, this);
    const bool installed = s >= 0;
    if (installed && m_mechanism != 2) s = a.viEnableEvent(m_session, kEventServiceReq, kHandler, 0);
    m_status = s;
    if (s < 0) {
        {
            std::lock_guard<std::mutex> g(m_callbackLock);
            m_callback = nullptr;
        }
        if (installed && a.viUninstallHandler) a.viUninstallHandler(m_session, kEventServiceReq, SrqHandler, this);
        return Fail(ErrSystem);
    }
    m_mechanism = 2;
    return SetLastError(0);
}

// Fails with ErrSystem when no callback is set. When both steps fail, m_status keeps the disable
// status.
int cNIVISA::ResetCallback() {
    if (OpenTest() != 0) return 1;
    const Api& a = Bound();
    if (!a.viDisableEvent || !a.viUninstallHandler) return Fail(ErrNoLibrary);
    {
        std::lock_guard<std::mutex> g(m_callbackLock);
        if (m_callback == nullptr) return Fail(ErrSystem);
        m_callback = nullptr;
    }
    // No lock here: uninstalling may wait for a handler that is running.
    const ViStatus d = a.viDisableEvent(m_session, kEventServiceReq, kHandler);
    const ViStatus u = a.viUninstallHandler(m_session, kEventServiceReq, SrqHandler, this);
    // Nothing is enabled any more: the next SetCallback enables again.
    m_mechanism = 0;
    m_status = d < 0 ? d : u;
    if (d < 0 || u < 0) return Fail(ErrSystem);
    return SetLastError(0);
}
