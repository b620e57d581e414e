#pragma once
// A simulated USB power meter for the stand-in driver libraries: standard
// descriptors, a bulk-out, bulk-in and interrupt-in endpoint, the USB-TMC
// class requests or the maker's identification request, and the meter's
// text command set behind them (qmsim::MeterModel). Faults can be injected,
// and every request is logged for tests.
//
// Thread-safe: transfers block only on their own endpoint.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/MeterModel.h"

namespace simusb {

enum class Kind { Tmc, Maker };

constexpr uint16_t kMakerVendor = 0x1F5C;
constexpr uint8_t kBulkOutEp = 0x01;
constexpr uint8_t kBulkInEp = 0x82;
constexpr uint8_t kInterruptEp = 0x83;

// Transfer results below 0.
constexpr int kTimeout = -1;
constexpr int kGone = -2;
constexpr int kStall = -3;

struct DeviceSpec {
    Kind kind = Kind::Tmc;
    uint16_t vendor = kMakerVendor;
    uint16_t product = 0x4C01;
    std::string serial = "91Q100001";
    int usbId = 1;              // maker protocol: the id the instrument reports
    int modelCode = 13;
    int packet = 64;            // wMaxPacketSize of the bulk endpoints
    bool interrupt = true;      // has an interrupt-in endpoint
    double speed = 50.0;        // meter clock factor
    bool stepped = false;       // the meter clock moves only while the host waits for an update
    std::vector<uint8_t> config;  // replaces the configuration descriptor set when not empty
};

// "tmc:serial=91Q1,model=13,product=0x4C01,packet=64,nointr,stepped" or
// "maker:id=3,model=5"; "config=<hex>" replaces the configuration
// descriptor set. False with a reason in error.
bool ParseSpec(const std::string& text, DeviceSpec& spec, std::string& error);

class Device {
public:
    explicit Device(const DeviceSpec& spec);

    const DeviceSpec& Spec() const { return spec_; }
    std::vector<uint8_t> DeviceDescriptor() const;
    std::vector<uint8_t> ConfigDescriptor() const;
    // Index 0: the language list; else the serial number (index 3), or empty.
    std::vector<uint8_t> StringDescriptor(int index) const;

    // A control transfer (standard GET_DESCRIPTOR, the USB-TMC class requests,
    // the maker's identification request). The bytes returned, or
    // kStall/kGone; kTimeout when the answer comes later than timeoutMs
    // (0 or below: the caller waits as long as the device takes).
    int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                uint8_t* data, uint16_t length, int timeoutMs = 0);
    // One bulk-out transfer; the bytes taken or kGone.
    int BulkOut(const uint8_t* data, int len);
    // One bulk-in transfer: ends with a short packet, the end of a device
    // transfer, or len bytes. The bytes read, kTimeout or kGone.
    int BulkIn(uint8_t* buf, int len, int timeoutMs);
    int InterruptIn(uint8_t* buf, int len, int timeoutMs);
    // Ends waiting reads (host side cancel).
    void Cancel();

    void Unplug();
    bool Present() const;

    // Faults: "late" (the next reply arrives only after the read that waits
    // for it has timed out), "short:N" (the next bulk-in transfer is cut to N
    // bytes), "liar" (the next reply claims more than it carries),
    // "oversize" (the next reply ignores the size asked for),
    // "wrongtag", "empty" (the next reply is a zero-length packet),
    // "pending:N" (abort and clear answer 0x02 N times), "srq:X" (an
    // interrupt-in notification with status byte X), "stb:X", "block:N"
    // (the next query is answered by an N-byte "#" block), "idshort" (the
    // identification reply carries 2 bytes), "delay:MS" (the next bulk-in
    // transfer becomes readable MS ms after it was queued), "silent:N" (after
    // N more bulk-in transfers the device sends nothing until a clear or an
    // abort that names the tag of the request it holds), "endless" (the next
    // reply of a maker meter never ends: full packets for as long as the host
    // reads, until the meter is unplugged), "slowabort:MS" (the device
    // carries out the next bulk-in abort at once but answers it MS ms late).
    // False for an unknown fault.
    bool Inject(const std::string& fault);

    std::vector<std::string> Log() const;
    void ClearLog();
    qmsim::MeterModel& Meter() { return *meter_; }

private:
    void Note(const std::string& line);
    void Answer(const std::string& message);
    void QueueIn(std::vector<uint8_t> transfer);
    int TmcOut(const uint8_t* data, int len);
    int MakerOut(const uint8_t* data, int len);
    int ClassRequest(uint8_t request, uint16_t value, uint8_t* data, uint16_t length);
    // Control's answer, under mu_.
    int Respond(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length);

    DeviceSpec spec_;
    std::unique_ptr<qmsim::MeterModel> meter_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool present_ = true;
    unsigned cancelGen_ = 0;
    std::deque<std::vector<uint8_t>> in_;     // device transfers waiting for the host
    std::vector<uint8_t> late_;               // a reply held back by "late"
    bool lateArmed_ = false;
    bool lateHeld_ = false;
    std::deque<std::vector<uint8_t>> intr_;
    std::string message_;                     // message being assembled
    std::string reply_;                       // reply text not yet asked for
    bool replyReady_ = false;
    uint8_t lastTag_ = 0;
    int shortNext_ = -1;
    bool oversize_ = false, liar_ = false, wrongTag_ = false, emptyNext_ = false, idShort_ = false;
    bool endlessArmed_ = false, endless_ = false;
    int pendingAnswers_ = 0;
    int pendingLeft_ = 0;
    int slowAbort_ = 0;                       // "slowabort": how late the next abort is answered
    int answerLate_ = 0;                      // how late the request being answered is
    uint8_t stb_ = 0;
    long blockNext_ = -1;
    int delayNext_ = 0;
    std::chrono::steady_clock::time_point releaseAt_{};  // transfers wait for this time
    int silentAfter_ = -1;                    // transfers left before silence, -1: never
    bool ren_ = false;
    std::vector<std::string> log_;
};

// The devices of one stand-in library: plugged and unplugged by tests, seen
// by the library's enumeration. Hot-plug events are queued for the library.
class Bus {
public:
    struct Event {
        bool arrived;
        std::shared_ptr<Device> device;
    };
    // Devices from the library's environment variable (specs separated by
    // ';', see EnvironmentName) at first use.
    static Bus& Instance();

    std::shared_ptr<Device> Plug(const DeviceSpec& spec);
    void Unplug(int index);
    void Clear();
    std::vector<std::shared_ptr<Device>> Present() const;
    std::shared_ptr<Device> At(int index) const;
    int Count() const;

    bool NextEvent(Event& e);

    // A library call made to fail by a test ("WE_OpenPipe_Overlapped").
    void FailCall(const std::string& name);
    bool ShouldFail(const char* name) const;
    void Note(const std::string& line);
    std::vector<std::string> CallLog() const;

private:
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Device>> devices_;
    std::deque<Event> events_;
    std::vector<std::string> failing_;
    std::vector<std::string> calls_;
};

// The variable that names a stand-in's simulated meters; each stand-in
// library defines it ("OSTREL_SIM_KLVUSB", ...), so one meter is not seen
// through two libraries at once.
const char* EnvironmentName();

}  // namespace simusb

// The control entry points every stand-in library exports for tests.
extern "C" {
int SimUsb_Plug(const char* spec);          // index, or -1 for a bad spec
int SimUsb_Unplug(int index);
void SimUsb_Clear(void);
int SimUsb_Inject(int index, const char* fault);
void SimUsb_FailCall(const char* name);     // nullptr clears
// The device's log (or the library's call log for index -1) as lines.
int SimUsb_Log(int index, char* text, int size);
int SimUsb_Transcript(int index, char* text, int size);
}
