#pragma once
// A scripted backend for tests: records what is sent and answers from a
// responder, as a small instrument would. Plugged in per wire through
// ReplaceBackendFactory.
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LibraryState.h"
#include "backends/BackendFactory.h"
#include "cCOMMBASE.h"

namespace bgtest {

struct Device {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> sent;      // every SendByLength, as sent
    std::vector<int> sentTerm;          // the terminator kind each one used
    std::deque<std::string> rx;         // messages waiting to be received
    // Called for every message sent; returns replies to queue (may be empty).
    std::function<std::vector<std::string>(const std::string&)> responder;
    int failOpen = 0;                   // InitializeById / Initialize fails with this cause (-1: none)
    int failReceive = 0;                // Receive fails with this cause
    // Block reads report the end of the message, as message-based wires do,
    // instead of the end of the block.
    bool endWithMessage = false;
    int openedWith = -1;                // InitializeById argument
    std::string openedAddress;
    std::atomic<int> finishes{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> objects{0};
    int lastTimeout = -1;               // ms given to SetTimeout
    std::vector<int> timeouts;
    // Service requests: status bytes to hand out; waits block until one
    // arrives, the time-out ends or an abort comes.
    std::deque<int> srq;
    bool srqAbort = false;
    std::atomic<int> waits{0};
    std::atomic<int> lastWaitMs{-1};
    // When set, an abort that ends a wait returns only once the waiter has
    // acted on it: waited again, or made this true. What happens between an
    // abort and its return then shows every time, not by luck.
    std::function<bool()> abortHeldUntil;
    // Search: addresses found (with ids for the Ex form), or a failure cause.
    std::vector<std::string> found;
    int searchFail = 0;
    std::string searchOption;
    std::atomic<bool> inWait{false};

    void Queue(const std::string& reply) {
        std::lock_guard<std::mutex> g(mu);
        QueueLocked(reply);
    }
    void QueueLocked(const std::string& reply) {
        rx.push_back(reply);
        cv.notify_all();
    }
    void PostSrq(int stb) {
        std::lock_guard<std::mutex> g(mu);
        srq.push_back(stb);
        cv.notify_all();
    }
    std::vector<std::string> Sent() {
        std::lock_guard<std::mutex> g(mu);
        return sent;
    }
};

class FakeComm : public cCOMMBASE {
public:
    explicit FakeComm(Device* d) : d_(d) { ++d_->objects; }
    ~FakeComm() override { ++d_->destroyed; }

    int Initialize(const char* address) override {
        d_->openedAddress = address ? address : "";
        if (d_->failOpen == -1) return 1;
        if (d_->failOpen) return Fail(d_->failOpen);
        return cCOMMBASE::Initialize(address);
    }
    int InitializeById(int address) override {
        d_->openedWith = address;
        if (d_->failOpen) return Fail(d_->failOpen);
        return cCOMMBASE::InitializeById(address);
    }
    int SetTimeout(int ms) override {
        d_->lastTimeout = ms;
        d_->timeouts.push_back(ms);
        return cCOMMBASE::SetTimeout(ms);
    }
    int SendByLength(const char* data, int len) override {
        if (m_open != 1) return Fail(ErrNotOpen);
        std::string msg(data, static_cast<size_t>(len));
        std::lock_guard<std::mutex> g(d_->mu);
        d_->sent.push_back(msg);
        d_->sentTerm.push_back(m_term);
        if (d_->responder)
            for (auto& r : d_->responder(msg)) d_->QueueLocked(r);
        return 0;
    }
    int Receive(char* buf, int size, int* len) override {
        if (m_open != 1) return Fail(ErrNotOpen);
        *len = 0;
        if (d_->failReceive) return Fail(d_->failReceive);
        return Take(buf, size, len);
    }
    int ReceiveOnly(char* buf, int size, int* len) override {
        if (m_open != 1) return Fail(ErrNotOpen);
        *len = 0;
        return Take(buf, size, len);
    }
    int ReceiveBlockData(char* buf, int size, int* len, int* end) override {
        const int r = cCOMMBASE::ReceiveBlockData(buf, size, len, end);
        if (r == 0 && d_->endWithMessage && *end == 1 && more_) *end = 0;
        return r;
    }
    int CheckEnd() override { return m_open == 1 && more_ ? 1 : OpenTest(); }
    int Finish() override {
        ++d_->finishes;
        return cCOMMBASE::Finish();
    }
    int WaitSRQ(unsigned char* stb, int ms) override {
        if (m_open != 1) return Fail(ErrNotOpen);
        ++d_->waits;
        d_->lastWaitMs = ms;
        std::unique_lock<std::mutex> g(d_->mu);
        d_->inWait = true;
        const bool got = d_->cv.wait_for(g, std::chrono::milliseconds(ms),
                                         [&] { return !d_->srq.empty() || d_->srqAbort; });
        d_->inWait = false;
        if (d_->srqAbort) {
            d_->srqAbort = false;
            return Fail(ErrSystem);
        }
        if (!got) return Fail(ErrTimeout);
        *stb = static_cast<unsigned char>(d_->srq.front());
        d_->srq.pop_front();
        return 0;
    }
    int SearchDevices(DeviceListEntry* list, int max, int* count, const char* option) override {
        d_->searchOption = option ? option : "";
        if (d_->searchFail) return Fail(d_->searchFail);
        *count = 0;
        for (const auto& a : d_->found) {
            if (*count >= max) break;
            std::snprintf(list[(*count)++].address, 64, "%s", a.c_str());
        }
        return 0;
    }
    int SearchDevicesEx(DeviceListEntryEx* list, int max, int* count, const char* option) override {
        d_->searchOption = option ? option : "";
        if (d_->searchFail) return Fail(d_->searchFail);
        *count = 0;
        for (const auto& a : d_->found) {
            if (*count >= max) break;
            DeviceListEntryEx& e = list[(*count)++];
            std::snprintf(e.address, 64, "%s", a.c_str());
            e.idVendor = 0x1F5C;
            e.idProduct = static_cast<uint16_t>(*count);
        }
        return 0;
    }
    int AbortWaitSRQ() override {
        if (m_open != 1) return Fail(ErrNotOpen);
        bool ended = false;
        int waits = 0;
        {
            std::lock_guard<std::mutex> g(d_->mu);
            ended = d_->inWait;
            if (ended) d_->srqAbort = true;
            waits = d_->waits;
            d_->cv.notify_all();
        }
        if (ended && d_->abortHeldUntil) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (d_->waits == waits && !d_->abortHeldUntil() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }

private:
    // Up to size bytes of the front message; the rest stays for the next read.
    int Take(char* buf, int size, int* len) {
        std::lock_guard<std::mutex> g(d_->mu);
        if (d_->rx.empty()) return Fail(ErrTimeout);
        std::string& m = d_->rx.front();
        const size_t n = std::min(m.size(), static_cast<size_t>(size));
        m.copy(buf, n);
        if (static_cast<int>(n) < size) buf[n] = 0;
        *len = static_cast<int>(n);
        m.erase(0, n);
        more_ = !m.empty();
        if (m.empty()) d_->rx.pop_front();
        return 0;
    }
    Device* d_;
    bool more_ = false;
};

// One device per wire, installed for the lifetime of the object.
template <int Wire>
class FakeWire {
public:
    FakeWire() {
        current() = &device;
        previous_ = ReplaceBackendFactory(Wire, [] () -> cCOMMBASE* { return new FakeComm(current()); });
    }
    ~FakeWire() {
        ReplaceBackendFactory(Wire, previous_);
        current() = nullptr;
    }
    Device device;

private:
    static Device*& current() {
        static Device* d = nullptr;
        return d;
    }
    BackendFactoryFn previous_;
};

// Makes wire w unavailable (factory gives nullptr) for the object's lifetime.
class NoBackend {
public:
    explicit NoBackend(int w) : w_(w) { previous_ = ReplaceBackendFactory(w, [] () -> cCOMMBASE* { return nullptr; }); }
    ~NoBackend() { ReplaceBackendFactory(w_, previous_); }

private:
    int w_;
    BackendFactoryFn previous_;
};

// Brings the library back to its state right after load: every open row
// finished, the initialise error 0. Lets a test rely on a fresh library
// whatever ran before it.
inline void ResetLibraryState() {
    for (int id = 0; id < busgate::kHandedOutRows; ++id)
        if (busgate::State().rows[id].inUse == 1) LnkFinish(id);
    for (int id = 0; id < busgate::kRows; ++id) busgate::State().rows[id].lastError = ErrIllegalId;
    busgate::State().initializeError = 0;
}

}  // namespace bgtest
