#pragma once
// Base of every transport backend. The Lnk layer reaches a transport only
// through these virtual operations; their order is fixed, and operations a
// backend adds follow them.
#include <atomic>
#include <cstdint>

#include "busgate.h"

class cCOMMBASE {
public:
    cCOMMBASE() = default;
    cCOMMBASE(const cCOMMBASE&) = delete;
    cCOMMBASE& operator=(const cCOMMBASE&) = delete;

    // 1. Releases handles, sockets, threads and buffers; works on an object
    // that never opened or failed to open.
    virtual ~cCOMMBASE();
    virtual int InitializeBoard(int board, int address);
    virtual int Initialize(const char* address);
    virtual int InitializeById(int address);
    virtual int SetIFC(int time);
    virtual int DeviceClear();
    virtual int DeviceTrigger();
    virtual int SendByLength(const char* data, int len);
    virtual int Send(const char* msg);
    virtual int SendSetup();
    virtual int SendOnly(const char* data, int len, int end);
    virtual int Receive(char* buf, int size, int* len);
    virtual int ReceiveSetup();
    virtual int ReceiveOnly(char* buf, int size, int* len);
    virtual int ReceiveBlockHeader(int* len);
    virtual int ReceiveBlockData(char* buf, int size, int* len, int* end);
    virtual int CheckEnd();
    virtual int SetCmd(const char* cmd);
    virtual int SetRen(int on);
    virtual int GetLastError();
    virtual int GetDetailLastError();
    virtual int CheckError(int status, const char* msg, char* text, int size);
    virtual int SetTerm(int eos, int eot);
    virtual int SetEos(int eos);
    virtual int SetTimeout(int ms);
    virtual int SetDma(int on);
    virtual int GetStatusByte(unsigned char* stb);
    virtual int Finish();
    virtual int SearchDevices(DeviceListEntry* list, int max, int* count, const char* option);
    virtual int SearchDevicesEx(DeviceListEntryEx* list, int max, int* count, const char* option);
    virtual int WaitSRQ(unsigned char* stb, int ms);
    virtual int AbortWaitSRQ();
    virtual int SetCallback(int id, LnkSrqCallback callback, int p1, int p2);
    virtual int ResetCallback();
    virtual int SendTestData(const char* data, int len);
    virtual int ReceiveTestData(char* buf, int size, int* len);
    virtual int SetLastError(int code);
    virtual int InitiateAbortBulkIn(int tag);
    virtual int InitiateAbortBulkOut(int tag);
    virtual int CheckAbortBulkInStatus();
    virtual int CheckAbortBulkOutStatus();
    virtual int GotoLocal();
    virtual int LocalLockout();
    virtual int AbortPipe(int pipe);
    virtual int ResetPipe(int pipe);
    virtual int CheckUSB();
    virtual int GetPipeNo(int kind, int* pipe);

    // Sets the last error through SetLastError and returns 1: the usual way
    // for an operation to fail.
    int Fail(int code) {
        SetLastError(code);
        return 1;
    }
    // Clears the last error and returns 0: the usual way to succeed.
    int Ok() {
        SetLastError(0);
        return 0;
    }

    // The decimal number at the start of an address text (0 when none),
    // kept in int range: the id of the wires that open by number.
    static int LeadingNumber(const char* address);

    // The error code that the last SetLastError on the calling thread stored.
    // The Lnk layer maps this value, so a service-request thread that writes
    // the shared field meanwhile cannot turn a caller's failure into success.
    static int ThreadLastError() { return t_opError; }
    static void ClearThreadLastError() { t_opError = kNoThreadError; }
    static constexpr int kNoThreadError = -1;

    // What a failed open adds to its error code: the socket error (WinSock
    // numbering) and the step it stopped at (LNK_OPEN_STEP_*). Per thread,
    // cleared by the Lnk layer before each candidate's open.
    struct OpenNote {
        int systemError;
        int step;
    };
    static OpenNote LastOpenNote() { return t_openNote; }
    static void ClearOpenNote() { t_openNote = {0, 0}; }
    static void NoteOpen(int step, int systemError) { t_openNote = {systemError, step}; }

    // Common fields, in their fixed order. Every backend starts from these.
    std::atomic<int32_t> m_open{0};          // 1 while the connection is open
    int32_t m_address = 1;                   // numeric address (InitializeById)
    int32_t m_timeout = 10000;               // I/O time-out, milliseconds
    int32_t m_term = 2;                      // 0 CR+LF, 1 CR, 2 LF, 3 none
    int32_t m_eoi = 1;                       // mark the end of a message
    int32_t m_savedTerm = 2;                 // kept by SendOnly for a piece
    int32_t m_savedEoi = 1;
    std::atomic<int32_t> m_lastError{0};     // CommError of the last operation
    int32_t m_blockLength = 0;               // announced block length, 0 = none pending
    int32_t m_blockRead = 0;                 // block bytes read so far
    int32_t m_wire = 0;                      // WireType, set by the Lnk layer

protected:
    // Whether the connection can carry an operation; a backend with a
    // handle of its own adds that handle to the test.
    virtual bool IsOpen() const { return m_open == 1; }
    // Open test: 0 without effect when open, else ErrNotOpen.
    int OpenTest();
    // Reads up to size raw bytes of a definite-length block, at least one on
    // success, within the current time-out: the piece ReceiveBlockData
    // counts against the announced length. *got tells how many arrived,
    // also on failure. By default a ReceiveOnly.
    virtual int ReadBlockBytes(char* buf, int size, int* got);
    // Bytes behind the block that end it (the terminator); 0 where a
    // transport carries none.
    virtual int BlockTrailer() const { return 1; }
    // Reads exactly n bytes with ReceiveOnly (a backend may hand out less).
    int ReceiveExact(char* buf, int n);

    // One time-out for a read made of several pieces: each piece gets only
    // what is left of it, and the original time-out comes back at the end.
    class ReadDeadline {
    public:
        explicit ReadDeadline(cCOMMBASE& c);
        ~ReadDeadline();
        // Before each piece: 0, or 1 with ErrTimeout once the time is spent.
        int BeforePiece();
        bool Expired() const;

    private:
        cCOMMBASE& c_;
        int32_t original_;
        int64_t deadline_;
        bool shortened_ = false;
    };

private:
    static inline thread_local int t_opError = kNoThreadError;
    static inline thread_local OpenNote t_openNote{0, 0};
};
