#pragma once
// The NI-488.2 interface of the GPIB driver library, bound at run time.
// Every call runs under one process-wide lock together with the read of the
// status it leaves (ibsta, iberr, ibcntl), so no other thread's call can
// change that status in between, and a caller that changes a board setting
// for a moment (the service-request poll) does it without a transfer running.
#include <cstdint>
#include <mutex>

namespace gpib488 {

constexpr int kErr = 0x8000;
constexpr int kTimo = 0x4000;
constexpr int kEnd = 0x2000;

// End modes of Send and the termination of Receive, as the library numbers them.
constexpr int kNullEnd = 0;  // no EOI
constexpr int kDabEnd = 1;   // EOI with the last byte
constexpr int kNlEnd = 2;    // LF appended, with EOI
constexpr int kStopEnd = 0x100;
constexpr int kIbcTmo = 3;   // ibconfig option: time-out

using Addr = unsigned short;

struct Status {
    int sta = kErr;
    int err = 0;
    long cnt = 0;
    bool Failed() const { return (sta & (kErr | kTimo)) != 0; }
};

// True when the library and every routine the backend calls are there.
bool Available();
// The file that was (or will be) loaded.
const char* LibraryFile();

// Holds the library lock for several calls in a row (reentrant).
std::unique_lock<std::recursive_mutex> Hold();

Status ibfind(const char* name, int* ud);
Status ibdev(int board, int pad, int sad, int tmo, int eot, int eos, int* ud);
Status ibeos(int ud, int v);
Status ibeot(int ud, int v);
Status ibtmo(int ud, int v);
Status ibsre(int ud, int v);
Status ibdma(int ud, int v);
Status ibonl(int ud, int v);
Status ibconfig(int ud, int option, int value);
Status SendIFC(int board);
Status DevClear(int board, Addr addr);
Status Trigger(int board, Addr addr);
Status Send(int board, Addr addr, const void* data, long count, int endMode);
Status Receive(int board, Addr addr, void* buf, long count, int termination);
Status ReceiveSetup(int board, Addr addr);
Status RcvRespMsg(int board, void* buf, long count, int termination);
Status SendCmds(int board, const void* cmds, long count);
Status ReadStatusByte(int board, Addr addr, short* result);
Status WaitSRQ(int board, short* result);

}  // namespace gpib488
