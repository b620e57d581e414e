/*
 * Default behaviour for every transport backend: most operations only run the open test, while the
 * composite ones (SendOnly, the block reads, GetStatusByte, SearchDevicesEx) are built on virtual
 * primitives that a backend overrides, such as SendByLength, ReceiveOnly, SetTerm and SetTimeout.
 * Failures go through Fail and SetLastError, which write both the shared error field and the
 * per-thread code. A read made of several pieces shares one time-out through ReadDeadline.
 * ReceiveBlockHeader must come before ReceiveBlockData, because it sets the m_blockLength and
 * m_blockRead that the data read counts against.
 */
#include "cCOMMBASE.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "BlockHeader.h"

cCOMMBASE::~cCOMMBASE() = default;

namespace {
// The steady clock keeps deadlines from moving when the wall clock is changed.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

cCOMMBASE::ReadDeadline::ReadDeadline(cCOMMBASE& c)
    : c_(c), original_(c.m_timeout), deadline_(NowMs() + std::max<int32_t>(c.m_timeout, 0)) {}

cCOMMBASE::ReadDeadline::~ReadDeadline() {
    // SetTimeout is called only if BeforePiece lowered the time-out, so an untouched time-out is
    // never re-applied.
    if (!shortened_) return;
    // Restoring must not disturb the outcome the read left behind.
    const int keep = c_.m_lastError;
    const int keepThread = t_opError;
    c_.SetTimeout(original_);
    c_.m_lastError = keep;
    t_opError = keepThread;
}

bool cCOMMBASE::ReadDeadline::Expired() const { return deadline_ - NowMs() <= 0; }

// Example: original 10000 ms and 3000 ms spent, so 7000 is left and SetTimeout(7000) runs. The
// time-out is only ever lowered, never raised above the original.
int cCOMMBASE::ReadDeadline::BeforePiece() {
    const int64_t left = deadline_ - NowMs();
    if (left <= 0) return c_.Fail(ErrTimeout);
    if (left < original_) {
        c_.SetTimeout(static_cast<int>(left));
        shortened_ = true;
    }
    return 0;
}

int cCOMMBASE::OpenTest() {
    if (IsOpen()) return 0;
    return Fail(ErrNotOpen);
}

// The board is ignored and the result of InitializeById is dropped, so this always reports
// success.
int cCOMMBASE::InitializeBoard(int /*board*/, int address) {
    InitializeById(address);
    return 0;
}

int cCOMMBASE::LeadingNumber(const char* address) {
    int number = 0;
    if (address != nullptr) {
        for (const char* p = address; *p >= '0' && *p <= '9'; ++p) {
            // 214748363 * 10 + 9 still fits in int32, so no product can overflow; further digits
            // are dropped. For example, "9999999999" gives 999999999, "12abc" gives 12, and null
            // or "abc" gives 0.
            if (number > 214748363) break;  // keep the leading number in range
            number = number * 10 + (*p - '0');
        }
    }
    return number;
}

int cCOMMBASE::Initialize(const char* address) { return InitializeById(LeadingNumber(address)); }

int cCOMMBASE::InitializeById(int address) {
    // The base open only records the address and the open flag, with no I/O.
    m_address = address;
    m_open = 1;
    return 0;
}

int cCOMMBASE::SetIFC(int) { return OpenTest(); }
int cCOMMBASE::DeviceClear() { return OpenTest(); }
int cCOMMBASE::DeviceTrigger() { return OpenTest(); }
int cCOMMBASE::SendByLength(const char*, int) { return OpenTest(); }

int cCOMMBASE::Send(const char* msg) {
    if (msg == nullptr) return Fail(ErrParameter);
    // Length comes from strlen, so a message sent this way cannot hold a NUL byte.
    return SendByLength(msg, static_cast<int>(std::strlen(msg)));
}

int cCOMMBASE::SendSetup() { return OpenTest(); }

int cCOMMBASE::SendOnly(const char* data, int len, int end) {
    // For a middle piece, terminator 3 (none) and no end mark go out, then the saved settings are
    // restored even when the send failed.
    if (end == 0) {
        m_savedTerm = m_term;
        m_savedEoi = m_eoi;
        const int r = SetTerm(3, 0);
        if (r != 0) return r;
        const int sent = SendByLength(data, len);
        // The send's error is captured before SetTerm can overwrite it.
        const int sentError = sent != 0 ? GetLastError() : 0;
        m_term = m_savedTerm;
        m_eoi = m_savedEoi;
        const int restored = SetTerm(m_term, m_eoi);
        if (sent != 0) {
            // The send's cause is what the caller must see, not the restore's.
            SetLastError(sentError);
            return sent;
        }
        return restored;
    }
    const int sent = SendByLength(data, len);
    if (sent != 0) return sent;
    // A final piece re-applies the current settings after the send.
    return SetTerm(m_term, m_eoi);
}

int cCOMMBASE::Receive(char* buf, int size, int* len) {
    if (OpenTest() != 0) return 1;
    if (buf != nullptr && size > 0) buf[0] = 0;
    if (len != nullptr) *len = 0;
    return 0;
}

int cCOMMBASE::ReceiveSetup() { return OpenTest(); }

int cCOMMBASE::ReceiveOnly(char* buf, int size, int* len) { return Receive(buf, size, len); }

// The first piece gets the full time-out; each later piece only what is left. A time-out ends the
// loop with 1 and ErrTimeout.
int cCOMMBASE::ReceiveExact(char* buf, int n) {
    ReadDeadline deadline(*this);
    int got = 0;
    while (got < n) {
        if (got > 0 && deadline.BeforePiece() != 0) return 1;
        int piece = 0;
        const int r = ReceiveOnly(buf + got, n - got, &piece);
        if (r != 0) return r;
        // An empty piece would repeat for ever; a longer one is a backend fault.
        if (piece <= 0 || piece > n - got) return Fail(ErrReceive);
        got += piece;
    }
    return 0;
}

int cCOMMBASE::ReceiveBlockHeader(int* len) {
    if (OpenTest() != 0) return 1;
    if (len == nullptr) return Fail(ErrParameter);
    *len = 0;
    m_blockLength = 0;
    m_blockRead = 0;
    int r = ReceiveSetup();
    if (r != 0) return r;
    // One time-out for every piece of the header.
    ReadDeadline deadline(*this);
    char head[16] = {};
    r = ReceiveExact(head, 2);
    if (r != 0) return r;
    const int digits = busgate::BlockDigitCount(head[0], head[1]);
    if (digits < 0) return Fail(ErrNotBlock);
    if (digits == 0) {
        // Indefinite-length form: not a definite block, and a cause is given
        // so that no caller mistakes it for success.
        *len = -1;
        return Fail(ErrNotBlock);
    }
    // The digit read gets only the time that the two-byte read left over.
    if (deadline.BeforePiece() != 0) return 1;
    r = ReceiveExact(head, digits);
    if (r != 0) return r;
    const int length = busgate::BlockLength(head, digits);
    if (length < 0) return Fail(ErrNotBlock);
    *len = length;
    m_blockLength = length;
    m_blockRead = 0;
    // A zero-length block never reaches ReceiveBlockData's read loop, so its single terminator
    // byte is read here. The result is ignored, and the read is skipped once the time is spent.
    if (length == 0 && !deadline.Expired() && deadline.BeforePiece() == 0) {
        int n = 0;
        char term[4] = {};
        ReceiveOnly(term, 1, &n);
    }
    return 0;
}

int cCOMMBASE::ReadBlockBytes(char* buf, int size, int* got) {
    const int r = ReceiveOnly(buf, size, got);
    // In the base, a failed piece counts no bytes; an override may report them.
    if (r != 0) *got = 0;  // a failed piece hands nothing out
    return r;
}

int cCOMMBASE::ReceiveBlockData(char* buf, int size, int* len, int* end) {
    if (len == nullptr || end == nullptr) return Fail(ErrParameter);
    *len = 0;
    *end = 0;
    // No block pending or the block already finished: the end is reported at once without reading.
    if (m_blockLength == 0) {
        *end = 1;
        return 0;
    }
    if (buf == nullptr) return Fail(ErrParameter);
    ReadDeadline deadline(*this);
    bool first = true;
    while (size > 0) {
        if (!first && deadline.BeforePiece() != 0) return 1;
        first = false;
        int n = 0;
        const int r = ReadBlockBytes(buf, size, &n);
        // Bytes are counted before the status is checked, so a failed piece that still delivered
        // bytes is accounted for.
        const bool counted = n > 0 && n <= size;
        if (counted) {
            m_blockRead += n;
            *len += n;
        }
        if (r != 0) return r;
        // An empty piece would repeat for ever; a longer one is a backend fault.
        if (!counted) return Fail(ErrReceive);
        // The trailer counts toward the total and lands in buf. Example: 10 announced plus trailer
        // 1 ends at 11 bytes read. Clearing m_blockLength makes a later call report the end at
        // once.
        if (m_blockRead >= m_blockLength + BlockTrailer()) {
            m_blockLength = 0;
            *end = 1;
            return 0;
        }
        size -= n;
        buf += n;
    }
    // A full buffer before the end returns 0 with *end 0, and the caller reads on.
    return 0;
}

int cCOMMBASE::CheckEnd() { return OpenTest(); }
int cCOMMBASE::SetCmd(const char*) { return OpenTest(); }

int cCOMMBASE::SetRen(int on) {
    if (OpenTest() != 0) return 1;
    // Remote enable is carried as a command text.
    return Send(on == 1 ? "COMM:REM 1" : "COMM:REM 0");
}

int cCOMMBASE::GetLastError() { return m_lastError; }
int cCOMMBASE::GetDetailLastError() { return 0; }

int cCOMMBASE::CheckError(int status, const char* msg, char* text, int size) {
    if (text != nullptr && size > 0) {
        const char* src = msg != nullptr ? msg : "";
        // The text is cut to size-1 bytes so the NUL always fits; the status is returned
        // unchanged.
        const size_t n = std::min(std::strlen(src), static_cast<size_t>(size - 1));
        std::memcpy(text, src, n);
        text[n] = 0;
    }
    return status;
}

int cCOMMBASE::SetTerm(int eos, int eot) {
    if (OpenTest() != 0) return 1;
    m_term = eos;
    m_eoi = eot;
    return 0;
}

int cCOMMBASE::SetEos(int) { return OpenTest(); }

int cCOMMBASE::SetTimeout(int ms) {
    if (OpenTest() != 0) return 1;
    m_timeout = ms;
    return 0;
}

int cCOMMBASE::SetDma(int) { return OpenTest(); }

int cCOMMBASE::GetStatusByte(unsigned char* stb) {
    if (OpenTest() != 0) return 1;
    if (stb == nullptr) return Fail(ErrParameter);
    *stb = 0;
    int r = Send("*STB?");
    if (r != 0) return r;
    char reply[101] = {};
    int n = 0;
    r = Receive(reply, 100, &n);
    if (r != 0) return r;
    if (n < 0) n = 0;
    if (n > 100) n = 100;
    // The trailing LF is dropped only when more than one byte arrived. atoi and the 0xFF mask then
    // give, for example, "65\n" as 65.
    if (n > 1 && reply[n - 1] == '\n') --n;
    reply[n] = 0;
    *stb = static_cast<unsigned char>(std::atoi(reply) & 0xFF);
    return 0;
}

int cCOMMBASE::Finish() {
    if (OpenTest() != 0) return 1;
    // Only the flag is cleared, so a second Finish fails with ErrNotOpen.
    m_open = 0;
    return 0;
}

int cCOMMBASE::SearchDevices(DeviceListEntry*, int, int*, const char*) {
    return Fail(ErrNotSupported);
}

int cCOMMBASE::SearchDevicesEx(DeviceListEntryEx* list, int max, int* count, const char* option) {
    if (list == nullptr || count == nullptr || max < 0) return Fail(ErrParameter);
    // Entries are value-initialised; with max 0 a null list is passed on.
    DeviceListEntry* scratch = max > 0 ? new (std::nothrow) DeviceListEntry[max]() : nullptr;
    if (max > 0 && scratch == nullptr) return Fail(ErrSystem);
    *count = 0;
    const int r = SearchDevices(scratch, max, count, option);
    if (r == 0) {
        // The count is clamped so a backend that reports more than max cannot overrun list.
        if (*count > max) *count = max;
        for (int i = 0; i < *count; ++i) {
            std::memcpy(list[i].address, scratch[i].address, sizeof list[i].address);
            list[i].address[sizeof list[i].address - 1] = 0;
            // Base entries carry no vendor or product ids, so both are zero.
            list[i].idVendor = 0;
            list[i].idProduct = 0;
        }
    }
    delete[] scratch;
    return r;
}

int cCOMMBASE::WaitSRQ(unsigned char*, int) { return OpenTest(); }
int cCOMMBASE::AbortWaitSRQ() { return OpenTest(); }
int cCOMMBASE::SetCallback(int, LnkSrqCallback, int, int) { return OpenTest(); }
int cCOMMBASE::ResetCallback() { return OpenTest(); }
int cCOMMBASE::SendTestData(const char*, int) { return OpenTest(); }
int cCOMMBASE::ReceiveTestData(char*, int, int*) { return OpenTest(); }

int cCOMMBASE::SetLastError(int code) {
    m_lastError = code;
    // The per-thread copy lets ThreadLastError see this thread's own result, whatever another
    // thread writes to m_lastError.
    t_opError = code;
    return 0;
}

int cCOMMBASE::InitiateAbortBulkIn(int) { return OpenTest(); }
int cCOMMBASE::InitiateAbortBulkOut(int) { return OpenTest(); }
int cCOMMBASE::CheckAbortBulkInStatus() { return OpenTest(); }
int cCOMMBASE::CheckAbortBulkOutStatus() { return OpenTest(); }
int cCOMMBASE::GotoLocal() { return OpenTest(); }
int cCOMMBASE::LocalLockout() { return OpenTest(); }
int cCOMMBASE::AbortPipe(int) { return OpenTest(); }
int cCOMMBASE::ResetPipe(int) { return OpenTest(); }
int cCOMMBASE::CheckUSB() { return OpenTest(); }
int cCOMMBASE::GetPipeNo(int, int*) { return OpenTest(); }
