// The Lnk export layer: opens connections into the handle table and passes
// every later call on an id to the row's backend.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "LnkInternal.h"
#include "backends/BackendFactory.h"
#include "cCOMMBASE.h"

using namespace busgate;

namespace busgate {

HandleRow* CheckedRow(int id) {
    LibraryState& st = State();
    // The unsigned cast turns a negative id into a huge value, so -1 and 128 both fail here; this
    // error goes to the process-wide value, since there is no row to hold it. Id 127 passes but is
    // never opened, so it fails below.
    if (static_cast<unsigned>(id) > 127u) {
        st.initializeError = ErrIllegalId;
        return nullptr;
    }
    HandleRow& row = st.rows[id];
    // Both must hold: a row that is marked in use but has no backend counts as not open, and the
    // error is recorded on that row.
    if (row.inUse != 1 || row.object == nullptr) {
        row.lastError = ErrNotOpen;
        return nullptr;
    }
    return &row;
}

int BackendCause(cCOMMBASE* obj) {
    // A cause recorded for this thread takes precedence over the object's own last error.
    const int t = cCOMMBASE::ThreadLastError();
    return t != cCOMMBASE::kNoThreadError ? t : obj->GetLastError();
}

int RowResult(HandleRow& row, cCOMMBASE* obj, int result) {
    // A success resets the row's error to 0; any non-zero result records the backend's cause, but
    // the backend's own result is returned unchanged.
    row.lastError = result != 0 ? BackendCause(obj) : 0;
    return result;
}

int RowFail(HandleRow& row, int code) {
    // Every refusal returns 1; the code is only readable afterwards through the row's last error.
    row.lastError = code;
    return 1;
}

}  // namespace busgate

namespace {

// Runs op on the backend of a row that passed the id checks; arguments are
// checked by the caller through the bad flag.
template <class Op>
int RunOn(HandleRow& row, bool bad, Op op) {
    // Argument failures are checked only after the id, so a bad id wins over a bad argument.
    if (bad) return RowFail(row, ErrParameter);
    cCOMMBASE* obj = row.object;
    // Clearing first makes BackendCause see only what this call records, not an earlier call's
    // error on the same thread.
    cCOMMBASE::ClearThreadLastError();
    return RowResult(row, obj, op(obj));
}

template <class Op>
int Dispatch(int id, bool bad, Op op) {
    HandleRow* row = CheckedRow(id);
    if (row == nullptr) return 1;
    return RunOn(*row, bad, op);
}

// Dispatch for operations that only wires with the trait offer; any other
// wire fails with the given code.
template <class Op>
int DispatchOnWires(int id, WireTrait trait, int otherwise, bool bad, Op op) {
    HandleRow* row = CheckedRow(id);
    if (row == nullptr) return 1;
    // The wire check comes before the argument check, so an unsupported wire reports its own code
    // even with bad arguments.
    if (!WireHas(row->wire, trait)) return RowFail(*row, otherwise);
    return RunOn(*row, bad, op);
}

// Caps the units before scaling so that the product fits an int: 100 gives 10000, and 20000000 is
// capped to 10000000, giving 1000000000.
int ClampUnits(int units, int cap) { return std::min(units, cap) * 100; }

// The row keeps the address for reference only; an Ethernet address ends
// with the login password, which is not kept.
void StoreAddress(HandleRow& row, const char* address, int wire) {
    row.address[0] = 0;
    if (address == nullptr) return;
    // At most 100 characters are copied, and the byte at index 100 is set to zero because strncpy
    // leaves a truncated copy unterminated.
    std::strncpy(row.address, address, 100);
    row.address[100] = 0;
    if (WireHas(wire, kPasswordInAddress)) {
        int commas = 0;
        for (const char* p = row.address; *p; ++p) commas += *p == ',';
        // With two or more commas the text is cut just after the last one: "host,user,secret" is
        // kept as "host,user,".
        if (commas >= 2) *(std::strrchr(row.address, ',') + 1) = 0;
    }
}

// Per thread, so concurrent opens on different threads each read back only their own failure.
thread_local busgate::OpenOutcome t_lastOpen;

// One candidate of the chain: the open object, or nullptr with the cause and
// the backend's non-zero result.
cCOMMBASE* TryOpen(int wire, const char* address, int ms, int* cause, int* result) {
    cCOMMBASE* obj = CreateBackend(wire);
    if (obj == nullptr) {
        *cause = ErrNoLibrary;
        *result = 1;
        return nullptr;
    }
    // The time-out goes in before the open so that the open itself already runs under it.
    obj->SetTimeout(ms);
    // The base refuses a time-out before the open; that refusal is no cause
    // for a later failure of the open itself.
    obj->m_lastError = 0;
    cCOMMBASE::ClearThreadLastError();
    cCOMMBASE::ClearOpenNote();
    // Wires that open by number get only the leading number of the address.
    int r = WireHas(wire, kOpensById)
                ? obj->InitializeById(cCOMMBASE::LeadingNumber(address))
                : obj->Initialize(address);
    // Records the candidate wire that actually opened, which the row later stores instead of the
    // wire that was asked for.
    obj->m_wire = wire;
    if (r == 0 && WireHas(wire, kClearsInterface)) {
        cCOMMBASE::ClearThreadLastError();
        // After a successful open these wires also clear the interface; a failure here counts as a
        // failed open and deletes the object.
        r = obj->SetIFC(1);
    }
    if (r != 0) {
        *cause = BackendCause(obj);
        *result = r;
        const cCOMMBASE::OpenNote note = cCOMMBASE::LastOpenNote();
        // Keeps the failing candidate's cause, detail code and open note for LastOpenOutcome
        // before the object is deleted.
        t_lastOpen = {*cause, obj->GetDetailLastError(), note.systemError, note.step};
        delete obj;
        return nullptr;
    }
    return obj;
}

// The USB-TMC wires address a meter by its hex-encoded serial number; a
// candidate that takes and lists the serial itself (VISA) gets it decoded
// and has its entries encoded, so that a search entry opens on every
// candidate.
bool TranslatesSerials(int wire, int candidate) {
    // True only when the requested wire uses encoded serials and this candidate does not.
    return WireHas(wire, kEncodedSerials) && !WireHas(candidate, kEncodedSerials);
}

// The serial number behind an encoded address; any other address (a
// resource name, a serial given as it is) unchanged.
std::string DecodedAddress(const char* address) {
    const size_t n = std::strlen(address);
    // An address counts as encoded only if it is non-empty, of even length and made up solely of
    // digits and uppercase A to F; lowercase or odd-length text passes unchanged.
    const bool hex = n > 0 && n % 2 == 0 && std::strspn(address, "0123456789ABCDEF") == n;
    if (!hex) return address;
    // Each two hex digits give one byte, plus one byte for the terminator.
    std::string out(n / 2 + 1, '\0');
    LnkDecodeSerialNumber(out.data(), static_cast<int>(out.size()), address);
    // Trims the string to the decoded text, dropping the unused trailing zeros.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Arguments of the receive calls, in the order callers have always seen them
// checked: a missing length or end flag still leaves an empty text (and a
// zero length) behind. hasEnd: the call reports the end flag through end.
bool ReceiveArgsOk(char* buf, int size, int* len, bool hasEnd, const int* end) {
    if (buf == nullptr) return false;
    // When either output is missing the call is refused, but the length (if given) is set to 0 and
    // a non-empty buffer is made an empty string first.
    if (len == nullptr || (hasEnd && end == nullptr)) {
        if (len != nullptr) *len = 0;
        if (size > 0) buf[0] = 0;
        return false;
    }
    // A size of zero is accepted; only a negative size is refused.
    return size >= 0;
}

}  // namespace

namespace busgate {

OpenOutcome LastOpenOutcome() { return t_lastOpen; }
// Records a refusal that has no backend detail.
void NoteOpenRefused(int cause) { t_lastOpen = {cause, 0, 0, 0}; }

int OpenRow(int wire, const char* address, int* id, int timeout, int* causeOut) {
    LibraryState& st = State();
    // The cause goes to the caller directly as well: the process-wide value
    // may be rewritten meanwhile by another thread.
    auto setCause = [&](int c) {
        *causeOut = c;
        st.initializeError = c;
        // The candidate that failed last has filled in the rest.
        if (t_lastOpen.cause != c) t_lastOpen = {c, 0, 0, 0};
    };
    // Clears any outcome left by an earlier open on this thread.
    t_lastOpen = {};
    // Checked before the table lock, so a NULL id fails without waiting on other opens.
    if (id == nullptr) {
        setCause(ErrParameter);
        return 1;
    }
    // Holding the table lock from the search for a free row until inUse is set keeps two opens
    // from taking the same row.
    std::lock_guard<std::recursive_mutex> g(st.tableLock);
    *id = -1;
    setCause(0);
    int free = -1;
    // Takes the lowest free row among 0..126.
    for (int i = 0; i < kHandedOutRows; ++i) {
        if (st.rows[i].inUse == 0) {
            free = i;
            break;
        }
    }
    // All 127 rows are in use.
    if (free < 0) {
        setCause(ErrSystem);
        return 1;
    }
    // A negative open time-out would make a poll wait for ever.
    const int ms = timeout < 0 ? 0 : ClampUnits(timeout, 10000000);
    const WireTraits* traits = WireTraitsOf(wire);
    if (traits == nullptr) {
        setCause(ErrParameter);
        return 1;
    }
    cCOMMBASE* obj = nullptr;
    int cause = 0, result = 1;
    // Tries the wire's candidates in order until one opens or a zero entry ends the chain; if all
    // fail, the cause and result of the last one are kept.
    for (int candidate : traits->chain) {
        if (candidate == 0 || obj != nullptr) break;
        const bool decode = address != nullptr && TranslatesSerials(wire, candidate);
        // The decoded string is a temporary that lives until the end of this full expression, so
        // its c_str stays valid for the whole TryOpen call.
        obj = TryOpen(candidate, decode ? DecodedAddress(address).c_str() : address, ms, &cause, &result);
    }
    if (obj == nullptr) {
        setCause(cause);
        return result;
    }
    // After the open the object gets terminators (2, 1) and a 30000 time-out in place of the open
    // time-out; if setting the time-out fails, the object is deleted and the row stays free.
    obj->SetTerm(2, 1);
    cCOMMBASE::ClearThreadLastError();
    const int r = obj->SetTimeout(30000);
    if (r != 0) {
        setCause(BackendCause(obj));
        delete obj;
        return r;
    }
    HandleRow& row = st.rows[free];
    StoreAddress(row, address, obj->m_wire);
    // The object and the wire are stored before inUse is set to 1, so a thread that sees the row
    // in use also finds its backend.
    row.object = obj;
    row.wire = obj->m_wire;
    row.lastError = 0;
    row.inUse = 1;
    *id = free;
    // On success the outcome is reset, so a candidate that failed earlier in the chain is not
    // reported.
    t_lastOpen = {};  // an earlier candidate's failure is no longer the story
    return 0;
}

}  // namespace busgate

extern "C" {

BUSGATE_API int LnkInitializeEx(int wire, const char* address, int* id, int timeout) {
    // The cause is dropped here; callers read it through LnkGetInitializeError.
    int cause = 0;
    return OpenRow(wire, address, id, timeout, &cause);
}

BUSGATE_API int LnkInitialize(int wire, const char* address, int* id) {
    return LnkInitializeEx(wire, address, id, 100);
}

BUSGATE_API int LnkGetInitializeError(void) { return State().initializeError; }

BUSGATE_API int LnkSetIFC(int id, int time) {
    // A negative time becomes 1.
    return Dispatch(id, false, [&](cCOMMBASE* o) { return o->SetIFC(time < 0 ? 1 : time); });
}

BUSGATE_API int LnkDeviceClear(int id) {
    return Dispatch(id, false, [](cCOMMBASE* o) { return o->DeviceClear(); });
}

BUSGATE_API int LnkDeviceTrigger(int id) {
    return Dispatch(id, false, [](cCOMMBASE* o) { return o->DeviceTrigger(); });
}

BUSGATE_API int LnkSend(int id, const char* msg) {
    return Dispatch(id, msg == nullptr, [&](cCOMMBASE* o) { return o->Send(msg); });
}

BUSGATE_API int LnkSendByLength(int id, const char* data, int len) {
    return Dispatch(id, data == nullptr || len <= 0,
                    [&](cCOMMBASE* o) { return o->SendByLength(data, len); });
}

BUSGATE_API int LnkSendSetup(int id) {
    return Dispatch(id, false, [](cCOMMBASE* o) { return o->SendSetup(); });
}

BUSGATE_API int LnkSendOnly(int id, const char* data, int len, int end) {
    // The end flag must be exactly 0 or 1.
    return Dispatch(id, data == nullptr || len <= 0 || (end != 0 && end != 1),
                    [&](cCOMMBASE* o) { return o->SendOnly(data, len, end); });
}

BUSGATE_API int LnkReceive(int id, char* buf, int size, int* len) {
    // The length is zeroed before the id check, so even a call with a bad id leaves 0 behind.
    if (len != nullptr) *len = 0;
    HandleRow* row = CheckedRow(id);
    if (row == nullptr) return 1;
    if (buf == nullptr || size < 0 || len == nullptr) return RowFail(*row, ErrParameter);
    cCOMMBASE* obj = row->object;
    cCOMMBASE::ClearThreadLastError();
    const int r = RowResult(*row, obj, obj->Receive(buf, size, len));
    // A read that succeeds is still reported as a failure (ErrBufferTooSmall) on these wires when
    // CheckEnd then returns 1; the data and length already written stay in place.
    if (r == 0 && WireHas(row->wire, kReportsMoreData) && obj->CheckEnd() == 1)
        return RowFail(*row, ErrBufferTooSmall);
    return r;
}

BUSGATE_API int LnkReceiveSetup(int id) {
    return Dispatch(id, false, [](cCOMMBASE* o) { return o->ReceiveSetup(); });
}

BUSGATE_API int LnkReceiveOnly(int id, char* buf, int size, int* len) {
    HandleRow* row = CheckedRow(id);
    if (row == nullptr) return 1;
    return RunOn(*row, !ReceiveArgsOk(buf, size, len, false, nullptr),
                 [&](cCOMMBASE* o) { return o->ReceiveOnly(buf, size, len); });
}

BUSGATE_API int LnkReceiveBlockHeader(int id, int* len) {
    return Dispatch(id, len == nullptr, [&](cCOMMBASE* o) { return o->ReceiveBlockHeader(len); });
}

BUSGATE_API int LnkReceiveBlockData(int id, char* buf, int size, int* len, int* end) {
    HandleRow* row = CheckedRow(id);
    if (row == nullptr) return 1;
    return RunOn(*row, !ReceiveArgsOk(buf, size, len, true, end),
                 [&](cCOMMBASE* o) { return o->ReceiveBlockData(buf, size, len, end); });
}

BUSGATE_API int LnkCheckEnd(int id) {
    HandleRow* row = CheckedRow(id);
    if (row == nullptr) return 1;
    // The backend's answer is returned as it is, and the row's last error is not updated.
    return row->object.load()->CheckEnd();
}

BUSGATE_API int LnkSetCmd(int id, const char* cmd) {
    return Dispatch(id, cmd == nullptr, [&](cCOMMBASE* o) { return o->SetCmd(cmd); });
}

BUSGATE_API int LnkSetRen(int id, int on) {
    return Dispatch(id, on != 0 && on != 1, [&](cCOMMBASE* o) { return o->SetRen(on); });
}

BUSGATE_API int LnkGetLastError(int id) {
    LibraryState& st = State();
    // Ids out of range return the process-wide value; this is how an open failure, which leaves no
    // valid id, reaches the caller.
    if (static_cast<unsigned>(id) > 127u) return st.initializeError;
    HandleRow& row = st.rows[id];
    // A row that is not in use always reads as ErrNotOpen.
    if (row.inUse != 1) row.lastError = ErrNotOpen;
    return row.lastError;
}

BUSGATE_API int LnkGetDetailLastError(int id) {
    LibraryState& st = State();
    // Checked here so that a bad id returns ErrIllegalId itself; CheckedRow alone would lead to
    // the ErrNotOpen return below.
    if (static_cast<unsigned>(id) > 127u) {
        st.initializeError = ErrIllegalId;
        return ErrIllegalId;
    }
    HandleRow* row = CheckedRow(id);
    if (row == nullptr) return ErrNotOpen;
    return row->object.load()->GetDetailLastError();
}

BUSGATE_API int LnkCheckError(int id, int status, const char* msg, char* text) {
    HandleRow* row = CheckedRow(id);
    if (row == nullptr) return 1;
    if (msg == nullptr || text == nullptr) return RowFail(*row, ErrParameter);
    // The backend writes into this 1024-byte buffer, which is then forced to end in a zero, so at
    // most 1024 bytes, terminator included, reach text; the row's last error is not changed.
    char buffer[1024] = {};
    const int r = row->object.load()->CheckError(status, msg, buffer, sizeof buffer);
    buffer[sizeof buffer - 1] = 0;
    // Copied with its NUL, so the caller gets a terminated text.
    std::memcpy(text, buffer, std::strlen(buffer) + 1);
    return r;
}

BUSGATE_API int LnkSetTerm(int id, int eos, int eot) {
    // The unsigned casts also reject negative values, so eos must be 0..3 and eot 0..1.
    return Dispatch(id, static_cast<unsigned>(eos) > 3u || static_cast<unsigned>(eot) > 1u,
                    [&](cCOMMBASE* o) { return o->SetTerm(eos, eot); });
}

BUSGATE_API int LnkSetEos(int id, int eos) {
    return Dispatch(id, false, [&](cCOMMBASE* o) { return o->SetEos(eos); });
}

BUSGATE_API int LnkSetTimeout(int id, int timeout) {
    // Only negative time-outs are refused; large ones are capped by ClampUnits.
    return Dispatch(id, timeout < 0,
                    [&](cCOMMBASE* o) { return o->SetTimeout(ClampUnits(timeout, 10000000)); });
}

BUSGATE_API int LnkSetDma(int id, int on) {
    return Dispatch(id, false, [&](cCOMMBASE* o) { return o->SetDma(on); });
}

BUSGATE_API int LnkGetStatusByte(int id, unsigned char* stb) {
    return Dispatch(id, stb == nullptr, [&](cCOMMBASE* o) { return o->GetStatusByte(stb); });
}

BUSGATE_API int LnkGotoLocal(int id) {
    // Wires without kLocalLockout fail with ErrIllegalId, even though the id itself is open.
    return DispatchOnWires(id, kLocalLockout, ErrIllegalId, false,
                           [](cCOMMBASE* o) { return o->GotoLocal(); });
}

BUSGATE_API int LnkLocalLockout(int id) {
    return DispatchOnWires(id, kLocalLockout, ErrIllegalId, false,
                           [](cCOMMBASE* o) { return o->LocalLockout(); });
}

BUSGATE_API int LnkFinish(int id) {
    HandleRow* row = CheckedRow(id);
    if (row == nullptr) return 1;
    // The service-request thread works in the backend: end it first.
    StopSrqThread(id);
    cCOMMBASE* obj = row->object;
    // The row is freed whatever Finish returns, and Finish's result is passed back; FreeRow's own
    // stop then finds no thread left.
    const int r = obj->Finish();
    FreeRow(id);
    return r;
}

}  // extern "C"

namespace {

template <class Entry>
void EncodeSerials(Entry* list, int count) {
    for (int i = 0; i < count; ++i) {
        // Sized as the entry's address field, so an encoded serial is written only if it fits
        // there.
        char out[sizeof list->address];
        // One that cannot be encoded in the field stays as listed: it still opens.
        if (LnkEncodeSerialNumber(out, sizeof out, list[i].address) == 0)
            std::memcpy(list[i].address, out, sizeof out);
    }
}

template <class Entry>
int SearchOne(int wire, Entry* list, int max, int* count, const char* option, int* cause) {
    // Each search uses a new backend object, which is deleted before returning.
    cCOMMBASE* obj = CreateBackend(wire);
    if (obj == nullptr) {
        *cause = ErrNoLibrary;
        return 1;
    }
    cCOMMBASE::ClearThreadLastError();
    int r;
    if constexpr (std::is_same_v<Entry, DeviceListEntry>)
        r = obj->SearchDevices(list, max, count, option);
    else
        r = obj->SearchDevicesEx(list, max, count, option);
    *cause = r != 0 ? BackendCause(obj) : 0;
    delete obj;
    // For example, a backend that reports 12 entries with max 10 gives a count of 10.
    if (r == 0 && *count > max) *count = max;  // never more than the list holds
    if (r == 0 && *count < 0) *count = 0;
    return r;
}

}  // namespace

namespace busgate {

template <class Entry>
int SearchRows(int wire, Entry* list, int max, int* count, const char* option, int* causeOut) {
    LibraryState& st = State();
    // Each assignment writes the cause both to the caller and to the process-wide value.
    struct CauseSink {
        LibraryState& st;
        int* out;
        CauseSink& operator=(int c) {
            *out = c;
            st.initializeError = c;
            return *this;
        }
    };
    CauseSink cs{st, causeOut};
    *causeOut = 0;
    if (list == nullptr || count == nullptr || max < 0) {
        cs = ErrParameter;
        return 1;
    }
    // An unknown wire fails with ErrSystem here, while the open refuses it with ErrParameter.
    const WireTraits* traits = WireTraitsOf(wire);
    if (traits == nullptr) {
        cs = ErrSystem;
        return 1;
    }
    // One lock per wire: searches on the same wire run one at a time, while searches on different
    // wires may overlap; the wire is a valid index because traits were found.
    std::lock_guard<std::recursive_mutex> g(st.searchLocks[wire]);
    cs = 0;
    const int* route = traits->search;
    int cause = 0;
    if (route[0] == 0) {
        cs = ErrNotSupported;
        return 1;
    }
    if (route[1] == 0) {
        if constexpr (!std::is_same_v<Entry, DeviceListEntry>)
            if (traits->Has(kExSearchClearsCount)) *count = 0;
        const int r = SearchOne(route[0], list, max, count, option, &cause);
        if (r != 0) cs = cause;
        else if (TranslatesSerials(wire, route[0])) EncodeSerials(list, *count);
        return r;
    }
    // Several searches into one list; only the first one's failure is the cause.
    *count = 0;
    int found = 0;
    const int first = SearchOne(route[0], list, max, &found, option, &cause);
    if (first != 0) {
        cs = cause;
        found = 0;
    }
    if (TranslatesSerials(wire, route[0])) EncodeSerials(list, found);
    int total = found;
    bool any = first == 0;
    for (int i = 1; i < 3 && route[i] != 0; ++i) {
        int more = 0, ignored = 0;
        // Stops once the list is full, so later routes are not searched.
        if (total >= max) break;
        // The failures of later routes leave no cause and do not change the result.
        if (SearchOne(route[i], list + total, max - total, &more, option, &ignored) == 0) {
            if (TranslatesSerials(wire, route[i])) EncodeSerials(list + total, more);
            total += more;
            any = true;
        }
    }
    *count = total;
    // Succeeds if any route succeeded: if the first fails and the second finds 3, the call returns
    // 0 with a count of 3, while the first failure's cause stays recorded.
    return any ? 0 : first;
}

// Explicit instantiations for both entry types, so the template is also built for code outside
// this file.
template int SearchRows(int, DeviceListEntry*, int, int*, const char*, int*);
template int SearchRows(int, DeviceListEntryEx*, int, int*, const char*, int*);

}  // namespace busgate

extern "C" {

BUSGATE_API int LnkSearchDevices(int wire, DeviceListEntry* list, int max, int* count,
                                 const char* option) {
    int cause = 0;
    return SearchRows(wire, list, max, count, option, &cause);
}

BUSGATE_API int LnkSearchDevicesEx(int wire, DeviceListEntryEx* list, int max, int* count,
                                   const char* option) {
    int cause = 0;
    return SearchRows(wire, list, max, count, option, &cause);
}

BUSGATE_API int LnkWaitSRQ(int id, unsigned char* stb, int timeout) {
    // For example, 50 becomes 5000 after scaling; anything above 10000000 is replaced by 1000000
    // before scaling.
    const int units = timeout > 10000000 ? 1000000 : timeout;
    return Dispatch(id, stb == nullptr || timeout < 0,
                    [&](cCOMMBASE* o) { return o->WaitSRQ(stb, units * 100); });
}

BUSGATE_API int LnkAbortWaitSRQ(int id) {
    return Dispatch(id, false, [](cCOMMBASE* o) { return o->AbortWaitSRQ(); });
}

BUSGATE_API int LnkSetCallback(int id, LnkSrqCallback callback, int p1, int p2) {
    // The backend also receives the id, so the callback can tell which connection raised it.
    return Dispatch(id, callback == nullptr,
                    [&](cCOMMBASE* o) { return o->SetCallback(id, callback, p1, p2); });
}

BUSGATE_API int LnkResetCallback(int id) {
    return Dispatch(id, false, [](cCOMMBASE* o) { return o->ResetCallback(); });
}

BUSGATE_API int LnkSendTestData(int id, const char* data, int len) {
    // A length below 1 is meaningful: the backend writes -len raw bytes.
    return Dispatch(id, data == nullptr,
                    [&](cCOMMBASE* o) { return o->SendTestData(data, len); });
}

BUSGATE_API int LnkReceiveTestData(int id, char* buf, int size, int* len) {
    return Dispatch(id, buf == nullptr || len == nullptr || size < 0,
                    [&](cCOMMBASE* o) { return o->ReceiveTestData(buf, size, len); });
}

BUSGATE_API int LnkInitiateAbortBulkIn(int id, int tag) {
    return Dispatch(id, false, [&](cCOMMBASE* o) { return o->InitiateAbortBulkIn(tag); });
}

BUSGATE_API int LnkInitiateAbortBulkOut(int id, int tag) {
    return Dispatch(id, false, [&](cCOMMBASE* o) { return o->InitiateAbortBulkOut(tag); });
}

BUSGATE_API int LnkCheckAbortBulkInStatus(int id) {
    return Dispatch(id, false, [](cCOMMBASE* o) { return o->CheckAbortBulkInStatus(); });
}

BUSGATE_API int LnkCheckAbortBulkOutStatus(int id) {
    return Dispatch(id, false, [](cCOMMBASE* o) { return o->CheckAbortBulkOutStatus(); });
}

BUSGATE_API int LnkAbortPipe(int id, int pipe) {
    // Wires without pipes fail with code 0: the call returns 1 but the row's last error reads 0.
    return DispatchOnWires(id, kPipes, 0, false,
                           [&](cCOMMBASE* o) { return o->AbortPipe(pipe); });
}

BUSGATE_API int LnkResetPipe(int id, int pipe) {
    return DispatchOnWires(id, kPipes, 0, false,
                           [&](cCOMMBASE* o) { return o->ResetPipe(pipe); });
}

BUSGATE_API int LnkGetPipeNo(int id, int kind, int* pipe) {
    // Here an unsupported wire fails with ErrNotSupported, unlike the two pipe calls above.
    return DispatchOnWires(id, kPipes, ErrNotSupported, pipe == nullptr,
                           [&](cCOMMBASE* o) { return o->GetPipeNo(kind, pipe); });
}

BUSGATE_API int LnkCheckUSB(int id) {
    HandleRow* row = CheckedRow(id);
    if (row == nullptr) return 1;
    if (!WireHas(row->wire, kChecksUsb)) return RowFail(*row, ErrNotSupported);
    // The row's last error is set to 0 whatever CheckUSB returns.
    const int r = row->object.load()->CheckUSB();
    row->lastError = 0;
    return r;
}

BUSGATE_API int LnkGetWireInfo(int id, int* wire) {
    // With no row to hold the error, a NULL output is recorded in the process-wide value.
    if (wire == nullptr) {
        State().initializeError = ErrParameter;
        return 1;
    }
    *wire = 0;
    HandleRow* row = CheckedRow(id);
    if (row == nullptr) return 1;
    *wire = row->wire;
    row->lastError = 0;
    return 0;
}

// The older names of these five are the same functions.
BUSGATE_API int LnGetInitializeError(void) __attribute__((alias("LnkGetInitializeError")));
// Aliases share the same code, so the old names get the same checks and the same error recording.
BUSGATE_API int LnCheckEnd(int id) __attribute__((alias("LnkCheckEnd")));
BUSGATE_API int LnGetLastError(int id) __attribute__((alias("LnkGetLastError")));
BUSGATE_API int LnGetDetailLastError(int id) __attribute__((alias("LnkGetDetailLastError")));
BUSGATE_API int LnCheckUSB(int id) __attribute__((alias("LnkCheckUSB")));

}  // extern "C"
