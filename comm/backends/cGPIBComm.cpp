#include "backends/cGPIBComm.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "backends/BackendFactory.h"

using gpib488::Status;

cCOMMBASE* CreateGpibComm() { return new cNICOMM2(); }

namespace {

constexpr int kPollSliceMs = 10;
constexpr int kTenMsCode = 7;
constexpr int kRqs = 0x40;

// Board names come from the driver's configuration; the prefix may differ.
std::string BoardName(int board) {
    const char* prefix = std::getenv("BUSGATE_GPIB_BOARD_PREFIX");
    return std::string(prefix && *prefix ? prefix : "GPIB") + std::to_string(board);
}

const char* ErrorFormat(int iberr) {
    switch (iberr) {
    case 0: return ">>System error! ; %s";
    case 1: return ">>Function requires GPIB board to be CIC! ; %s";
    case 2: return ">>Write function detected no Listeners! ; %s";
    case 3: return ">>interface board not addressed correctly! ; %s";
    case 4: return ">>Invalid argument to function call! ; %s";
    case 5: return ">>Function requires GPIB board to be SAC! ; %s";
    case 6: return ">>I/O operation aborted! ; %s";
    case 7: return ">>Non-existent interface board! ; %s";
    case 8: return ">>Error performing DMA! ; %s";
    case 10: return ">>I/O operation started before previous operation completed! ; %s";
    case 11: return ">>No capability for intended operation! ; %s";
    case 12: return ">>File system operation error! ; %s";
    case 14: return ">>Command error during device call! ; %s";
    case 15: return ">>Serial poll status byte lost! ; %s";
    case 16: return ">>SRQ remains asserted! ; %s";
    case 20: return ">>The return buffer is full! ; %s";
    case 21: return ">>Address or board is locked! ; %s";
    default: return ">>??? Error! ; %s";
    }
}

// The time-out code in force on each board, as far as we set it (-1: not
// known). Connections on one board share the board's time-out, which the
// transfers use: each transfer puts its own connection's code in first.
// Guarded by the library lock.
int16_t g_boardTmo[100] = {
#define M1 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1
    M1, M1, M1, M1, M1, M1, M1, M1, M1, M1
#undef M1
};

}  // namespace

std::unique_lock<std::recursive_mutex> cNICOMM2::Transfer() {
    auto hold = gpib488::Hold();
    int16_t& current = g_boardTmo[m_board];
    if (current != m_tmoCode && !gpib488::ibtmo(m_boardDesc, m_tmoCode).Failed()) current = m_tmoCode;
    return hold;
}

cNICOMM2::~cNICOMM2() {
    // A device left online would stay addressed by a descriptor nobody holds.
    if (m_devDesc >= 0) gpib488::ibonl(m_devDesc, 0);
}

int cNICOMM2::TimeoutCode(int ms) {
    static constexpr int kLimits[] = {0, 1, 3, 10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000, 300000, 1000000};
    static constexpr int kCodes[] = {0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    for (int i = 0; i < 14; ++i)
        if (kLimits[i] >= ms) return kCodes[i];
    return 17;
}

bool cNICOMM2::Note(const Status& s) {
    m_lastSta = s.sta;
    m_lastErr = s.err;
    if (s.Failed()) m_niError = s.err;
    return s.Failed();
}

int cNICOMM2::DriverFail(int code) {
    m_niError = m_lastErr;
    return Fail(code);
}

int cNICOMM2::Open(int board, int pad) {
    int desc = -1;
    Note(gpib488::ibfind(BoardName(board).c_str(), &desc));
    if (desc < 0) return DriverFail(ErrInterface);
    m_boardDesc = static_cast<int16_t>(desc);
    m_board = static_cast<int16_t>(board);
    {
        auto hold = gpib488::Hold();
        g_boardTmo[board] = -1;  // a fresh descriptor: what the board has is not known
    }
    m_address = pad;
    Note(gpib488::ibdev(board, pad, 0, m_tmoCode, m_eotMode, m_eosMode, &desc));
    if (desc < 0) return DriverFail(ErrNoDevice);
    m_devDesc = static_cast<int16_t>(desc);
    m_open = 1;
    m_niError = 0;
    return SetLastError(0);
}

int cNICOMM2::Initialize(const char* address) {
    if (address == nullptr) return Fail(ErrParameter);
    // "0000000005" must not turn into pad 0 by a cut.
    if (std::strlen(address) > 9) return Fail(ErrParameter);
    const char* p = address;
    long board = 0, value = 0;
    auto digits = [&] {
        while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
    };
    digits();
    if (*p == ',') {
        board = value;
        ++p;
        if (*p != '\0') {
            if (*p < '0' || *p > '9') return Fail(ErrParameter);
            value = 0;
            digits();
        }
    }
    if (*p != '\0' || board > 99 || value > 30) return Fail(ErrParameter);
    return Open(static_cast<int>(board), static_cast<int>(value));
}

int cNICOMM2::InitializeById(int address) {
    if (address < 0 || address > 30) return Fail(ErrParameter);
    return Open(0, address);
}

int cNICOMM2::InitializeBoard(int board, int address) {
    if (address < 0 || address > 30 || board < 0 || board > 3) return Fail(ErrParameter);
    return Open(board, address);
}

int cNICOMM2::SetIFC(int) {
    if (OpenTest() != 0) return 1;
    if (Note(gpib488::SendIFC(m_board))) return DriverFail(ErrSystem);
    return SetLastError(0);
}

int cNICOMM2::DeviceClear() {
    if (OpenTest() != 0) return 1;
    auto hold = Transfer();
    if (Note(gpib488::DevClear(m_board, static_cast<gpib488::Addr>(m_address)))) return DriverFail(ErrSystem);
    return SetLastError(0);
}

int cNICOMM2::DeviceTrigger() {
    if (OpenTest() != 0) return 1;
    auto hold = Transfer();
    if (Note(gpib488::Trigger(m_board, static_cast<gpib488::Addr>(m_address)))) return DriverFail(ErrSystem);
    return SetLastError(0);
}

int cNICOMM2::SendWithLibraryMode(const char* data, int len, int mode) {
    if (OpenTest() != 0) return 1;
    if (len < 0 || (data == nullptr && len > 0)) return Fail(ErrParameter);
    auto hold = Transfer();
    if (Note(gpib488::Send(m_board, static_cast<gpib488::Addr>(m_address), data, len, mode)))
        return DriverFail(ErrSend);
    return SetLastError(0);
}

int cNICOMM2::SendByLength(const char* data, int len) {
    // CR and CR LF add nothing on this bus: EOI marks the end.
    const int mode = m_term == 2 ? gpib488::kNlEnd : m_eoi ? gpib488::kDabEnd : gpib488::kNullEnd;
    return SendWithLibraryMode(data, len, mode);
}

int cNICOMM2::Send(const char* msg) {
    if (OpenTest() != 0) return 1;
    if (msg == nullptr) return Fail(ErrParameter);
    return SendByLength(msg, static_cast<int>(std::strlen(msg)));
}

int cNICOMM2::SendWithEotMode(const char* data, int len, int mode) {
    const int library = mode == 1 ? gpib488::kNlEnd : mode == 2 ? gpib488::kDabEnd : gpib488::kNullEnd;
    return SendWithLibraryMode(data, len, library);
}

int cNICOMM2::Read(char* buf, int size, int* len, bool addressed) {
    if (OpenTest() != 0) return 1;
    if (buf == nullptr || len == nullptr || size < 0) return Fail(ErrParameter);
    const int termination = m_term == 3 ? gpib488::kStopEnd : (m_eosMode & 0xFF);
    auto hold = Transfer();
    const Status s = addressed ? gpib488::Receive(m_board, static_cast<gpib488::Addr>(m_address), buf, size,
                                                  termination)
                               : gpib488::RcvRespMsg(m_board, buf, size, termination);
    if (Note(s)) return DriverFail(ErrReceive);
    // Never more than the buffer holds, whatever the driver claims.
    const long n = s.cnt < 0 ? 0 : s.cnt > size ? size : s.cnt;
    *len = static_cast<int>(n);
    if (n < size) buf[n] = 0;
    return SetLastError(0);
}

int cNICOMM2::Receive(char* buf, int size, int* len) { return Read(buf, size, len, true); }
int cNICOMM2::ReceiveOnly(char* buf, int size, int* len) { return Read(buf, size, len, false); }

int cNICOMM2::ReceiveSetup() {
    if (OpenTest() != 0) return 1;
    auto hold = Transfer();
    if (Note(gpib488::ReceiveSetup(m_board, static_cast<gpib488::Addr>(m_address)))) return DriverFail(ErrReceive);
    return SetLastError(0);
}

int cNICOMM2::ReceiveBlockData(char* buf, int size, int* len, int* end) {
    // Block data may hold the EOS byte: read it up to EOI.
    const int32_t kept = m_term;
    m_term = 3;
    const int r = cCOMMBASE::ReceiveBlockData(buf, size, len, end);
    m_term = kept;
    return r;
}

int cNICOMM2::CheckEnd() {
    if (OpenTest() != 0) return 1;
    SetLastError(0);
    return (m_lastSta & gpib488::kEnd) ? 0 : 1;
}

int cNICOMM2::SetCmd(const char* cmd) {
    if (OpenTest() != 0) return 1;
    if (cmd == nullptr) return Fail(ErrParameter);
    auto hold = Transfer();
    if (Note(gpib488::SendCmds(m_board, cmd, static_cast<long>(std::strlen(cmd))))) return DriverFail(ErrSend);
    return SetLastError(0);
}

int cNICOMM2::SetRen(int on) {
    if (OpenTest() != 0) return 1;
    if (Note(gpib488::ibsre(m_boardDesc, on == 1 ? 1 : 0))) return DriverFail(ErrSystem);
    return SetLastError(0);
}

int cNICOMM2::GetDetailLastError() { return m_niError; }

int cNICOMM2::CheckError(int status, const char* msg, char* text, int size) {
    if (status == 0) return 0;
    const char* format = nullptr;
    if (m_lastSta & gpib488::kTimo) format = ">>Timeout! ; %s";
    if (m_lastSta & gpib488::kErr) format = ErrorFormat(m_lastErr);
    if (format != nullptr && text != nullptr && size > 0)
        std::snprintf(text, static_cast<size_t>(size), format, msg ? msg : "");
    return status;
}

int cNICOMM2::ApplyBoardAndDevice(Status (*call)(int, int), int value) {
    if (Note(call(m_boardDesc, value)) || Note(call(m_devDesc, value))) return DriverFail(ErrSystem);
    return SetLastError(0);
}

int cNICOMM2::SetTerm(int eos, int eot) {
    if (OpenTest() != 0) return 1;
    m_term = eos;
    m_eoi = eot;
    if (eos == 0) {
        m_eosMode = 0x0C0A;
        return Fail(ErrNotSupported);
    }
    if (eos == 1) m_eosMode = 0x0C0D;
    else if (eos == 2) m_eosMode = 0x0C0A;
    else if (eos == 3) m_eosMode = 0;
    else return Fail(ErrParameter);
    m_eotMode = eot != 0 ? 1 : 0;
    if (ApplyBoardAndDevice(gpib488::ibeos, m_eosMode) != 0) return 1;
    return ApplyBoardAndDevice(gpib488::ibeot, m_eotMode);
}

int cNICOMM2::SetEos(int eos) {
    if (OpenTest() != 0) return 1;
    m_eosMode = static_cast<int16_t>((eos & 0xFF) | 0x0C00);
    return ApplyBoardAndDevice(gpib488::ibeos, m_eosMode);
}

int cNICOMM2::SetTimeout(int ms) {
    if (OpenTest() != 0) return 1;
    if (ms < 0) return Fail(ErrParameter);
    m_timeout = ms;
    // Under the lock: the service-request poll puts this code back on the board.
    auto hold = gpib488::Hold();
    m_tmoCode = static_cast<int16_t>(TimeoutCode(ms));
    if (ApplyBoardAndDevice(gpib488::ibtmo, m_tmoCode) != 0) {
        g_boardTmo[m_board] = -1;
        return 1;
    }
    g_boardTmo[m_board] = m_tmoCode;
    return 0;
}

int cNICOMM2::SetDma(int on) {
    if (OpenTest() != 0) return 1;
    if (Note(gpib488::ibdma(m_boardDesc, on == 1 ? 1 : 0))) return DriverFail(ErrSystem);
    return SetLastError(0);
}

int cNICOMM2::GetStatusByte(unsigned char* stb) {
    if (OpenTest() != 0) return 1;
    if (stb == nullptr) return Fail(ErrParameter);
    short result = 0;
    auto hold = Transfer();
    if (Note(gpib488::ReadStatusByte(m_board, static_cast<gpib488::Addr>(m_address), &result))) {
        *stb = 0;
        return DriverFail(ErrSystem);
    }
    *stb = static_cast<unsigned char>(result & 0xFF);
    return SetLastError(0);
}

int cNICOMM2::Finish() {
    if (OpenTest() != 0) return 1;
    if (Note(gpib488::ibonl(m_devDesc, 0))) return DriverFail(ErrSystem);
    m_devDesc = -1;
    return SetLastError(0);
}

// One poll of the bus's SRQ line with the board's time-out at 10 ms, and the
// serial poll of our instrument when the line is asserted. The lock keeps
// every other caller's transfer out while the short time-out is in force.
// Runs on the service-request thread beside the caller's own calls on this
// object: the status stays in locals, so the caller's last status (CheckEnd,
// CheckError) is never replaced by a poll's.
int cNICOMM2::PollSrqOnce(bool* ours, unsigned char* stb) {
    auto hold = gpib488::Hold();
    Status s = gpib488::ibconfig(m_boardDesc, gpib488::kIbcTmo, kTenMsCode);
    if (s.Failed()) {
        m_niError = s.err;
        return Fail(ErrSystem);
    }
    short result = 0;
    s = gpib488::WaitSRQ(m_board, &result);
    g_boardTmo[m_board] = gpib488::ibconfig(m_boardDesc, gpib488::kIbcTmo, m_tmoCode).Failed() ? -1 : m_tmoCode;
    // A time-out only says that no SRQ came; any other error is the cause.
    if ((s.sta & gpib488::kErr) && !(s.sta & gpib488::kTimo)) {
        m_niError = s.err;
        return Fail(ErrSystem);
    }
    *ours = false;
    if (result != 1) return 0;
    short polled = 0;
    s = gpib488::ReadStatusByte(m_board, static_cast<gpib488::Addr>(m_address), &polled);
    if (s.Failed()) {
        m_niError = s.err;
        return Fail(ErrSystem);
    }
    // Another instrument's request: ours is not the one to report.
    *ours = (polled & kRqs) != 0;
    *stb = static_cast<unsigned char>(polled & 0xFF);
    return 0;
}

int cNICOMM2::WaitSRQ(unsigned char* stb, int ms) {
    if (OpenTest() != 0) return 1;
    if (stb == nullptr) return Fail(ErrParameter);
    m_abort = false;
    // One poll at the start of each 10-ms slice of the wait, on the
    // monotonic clock; a poll running late by more than a slice ends it.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto hardEnd = start + std::chrono::milliseconds(static_cast<int64_t>(ms) + kPollSliceMs);
    for (int64_t k = 0; k * kPollSliceMs < ms && !m_abort; ++k) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(k * kPollSliceMs));
        if (Clock::now() >= hardEnd) break;
        bool ours = false;
        unsigned char polled = 0;
        if (PollSrqOnce(&ours, &polled) != 0) return 1;
        if (ours) {
            *stb = polled;
            return SetLastError(0);
        }
    }
    return Fail(ErrTimeout);
}

int cNICOMM2::AbortWaitSRQ() {
    // Lets a finish stop the service-request thread without waiting out its wait.
    m_abort = true;
    return OpenTest();
}
