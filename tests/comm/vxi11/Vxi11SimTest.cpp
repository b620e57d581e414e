// The wire 8 backend, libbusgate.so and lxi-tools against vxi11sim, with a
// private rpcbind, inside a private network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "../sockets/BusgateLib.h"
#include "SimProcess.h"
#include "backends/cVXI11Comm.h"

using namespace vxitest;
using namespace std::chrono_literals;

namespace {

// The simulator starts with --max-recv 16, so any longer command must be written in chunks.
class Vxi11Sim : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("OSTREL_NETNS"), nullptr) << "run through netns-run.sh --rpcbind";
        ASSERT_TRUE(sim.Ready());
    }
    // Returns an error text in place of the reply so a failed expectation shows which step broke;
    // one Receive of at most 512 bytes.
    static std::string Query(cVXI11Comm& c, const char* q) {
        if (c.Send(q) != 0) return "send failed";
        char buf[512];
        int len = 0;
        if (c.Receive(buf, sizeof buf, &len) != 0) return "receive failed";
        return std::string(buf, static_cast<size_t>(len));
    }
    SimProcess sim{{"--max-recv", "16"}};
};

TEST_F(Vxi11Sim, QueryRoundTripWithChunkedWritesAndPartialReads) {
    cVXI11Comm c;
    c.SetTimeout(3000);
    ASSERT_EQ(c.Initialize("127.0.0.1"), 0) << std::hex << c.GetLastError();
    const std::string idn = Query(c, "*IDN?");
    // rfind at position 0 checks the prefix only.
    EXPECT_EQ(idn.rfind("KELVARIN,", 0), 0u) << idn;
    EXPECT_EQ(idn.back(), '\n');
    // A command longer than maxRecvSize (16) goes out in chunks and still works.
    ASSERT_EQ(c.Send("*CLS;*CLS;*CLS;*CLS;*CLS;*IDN?"), 0);
    // Eight bytes is less than the reply, so Receive fills the buffer and CheckEnd reports 1 until
    // the rest has been read.
    char part[8];
    int len = 0;
    ASSERT_EQ(c.Receive(part, sizeof part, &len), 0);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(c.CheckEnd(), 1);
    char rest[512];
    ASSERT_EQ(c.Receive(rest, sizeof rest, &len), 0);
    // Both parts joined must equal the first reply: no bytes lost or repeated across the split
    // read or the chunked write.
    EXPECT_EQ(std::string(part, 8) + std::string(rest, static_cast<size_t>(len)), idn);
    EXPECT_EQ(c.CheckEnd(), 0);

    // Starts at 0xFF so a call that fails to write the byte shows up.
    unsigned char stb = 0xFF;
    EXPECT_EQ(c.GetStatusByte(&stb), 0);
    EXPECT_EQ(stb & 0x10, 0);  // nothing waiting
    EXPECT_EQ(c.DeviceClear(), 0);
    EXPECT_EQ(c.SetRen(1), 0);
    EXPECT_EQ(c.SetRen(0), 0);
    EXPECT_EQ(c.DeviceTrigger(), 0);
    EXPECT_EQ(c.Finish(), 0);
}

TEST_F(Vxi11Sim, ServiceRequestReachesCallbackOutsideTheLockAndWaitSRQ) {
    cVXI11Comm c;
    c.SetTimeout(3000);
    ASSERT_EQ(c.Initialize("127.0.0.1"), 0);
    struct Seen {
        std::mutex mu;
        std::condition_variable cv;
        int calls = 0;
        int stb = 0;
        bool lockFree = false;
        cVXI11Comm* comm = nullptr;
    };
    // Static because cb captures nothing and reaches its state only through this object.
    static Seen seen;
    seen.comm = &c;
    // The callback uses the connection from another thread: that only works
    // when the interrupt thread holds no lock of the object meanwhile.
    auto cb = [](int id, int stb, int p1, int p2) {
        EXPECT_EQ(id, 3);
        EXPECT_EQ(p1, 11);
        EXPECT_EQ(p2, 22);
        // GetStatusByte runs on a third thread; if the interrupt thread held the object's lock
        // while calling cb, the probe would block and wait_for would give up after 2 s.
        auto probe = std::async(std::launch::async, [] {
            unsigned char s = 0;
            return seen.comm->GetStatusByte(&s);
        });
        const bool done = probe.wait_for(2s) == std::future_status::ready;
        std::lock_guard<std::mutex> g(seen.mu);
        // get() runs only once the probe is ready, through the short-circuit; otherwise it would
        // block.
        seen.lockFree = done && probe.get() == 0;
        seen.stb = stb;
        ++seen.calls;
        seen.cv.notify_all();
    };
    // The first wait sets up the interrupt channel and times out.
    unsigned char stb = 0xFF;
    // Returns 1 with ErrTimeout and zeroes the status byte.
    EXPECT_EQ(c.WaitSRQ(&stb, 50), 1);
    EXPECT_EQ(c.GetLastError(), ErrTimeout);
    EXPECT_EQ(stb, 0);
    ASSERT_EQ(c.Send("*OPC"), 0);
    ASSERT_EQ(c.WaitSRQ(&stb, 5000), 0) << std::hex << c.GetLastError();
    // Bit 0x40 is the request-service bit of the status byte.
    EXPECT_EQ(stb & 0x40, 0x40);
    // Taken: the next wait times out.
    EXPECT_EQ(c.WaitSRQ(&stb, 100), 1);
    EXPECT_EQ(c.GetLastError(), ErrTimeout);

    // Id 3 and the values 11 and 22 come back unchanged as cb's arguments.
    ASSERT_EQ(c.SetCallback(3, cb, 11, 22), 0) << std::hex << c.GetLastError();
    ASSERT_EQ(c.Send("*OPC"), 0);
    {
        std::unique_lock<std::mutex> g(seen.mu);
        // With the predicate, wait_for returns false if no call arrived within 5 s.
        ASSERT_TRUE(seen.cv.wait_for(g, 5s, [] { return seen.calls > 0; }));
        EXPECT_TRUE(seen.lockFree);
        EXPECT_EQ(seen.stb & 0x40, 0x40);
    }
    ASSERT_EQ(c.ResetCallback(), 0);

    EXPECT_EQ(c.Finish(), 0);
}

TEST_F(Vxi11Sim, FinishJoinsTheInterruptThreadAndEndsAPendingWait) {
    cVXI11Comm c;
    c.SetTimeout(3000);
    ASSERT_EQ(c.Initialize("127.0.0.1"), 0);
    unsigned char stb = 0;
    EXPECT_EQ(c.WaitSRQ(&stb, 20), 1);  // sets up the channel and its thread
    // A wait far longer than the 2 s bound, so only Finish can end it in time.
    auto pending = std::async(std::launch::async, [&] {
        unsigned char s = 0;
        return c.WaitSRQ(&s, 10000);
    });
    // Gives the pending wait time to block before Finish runs.
    std::this_thread::sleep_for(100ms);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.Finish(), 0);
    ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(pending.get(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    // After Finish every call fails with ErrNotOpen.
    EXPECT_EQ(c.Send("*IDN?"), 1);
    EXPECT_EQ(c.GetLastError(), ErrNotOpen);
}

TEST_F(Vxi11Sim, CallbackMayFinishAndDeleteItsOwnConnection) {
    // As the library's finish does from a service-request callback: the
    // interrupt thread must not touch the object once the callback returns.
    struct Owner {
        std::mutex mu;
        std::condition_variable cv;
        cVXI11Comm* comm = nullptr;
        bool done = false;
    };
    static Owner owner;
    // On the heap because the callback deletes it.
    owner.comm = new cVXI11Comm;
    owner.comm->SetTimeout(3000);
    ASSERT_EQ(owner.comm->Initialize("127.0.0.1"), 0);
    auto cb = [](int, int, int, int) {
        // Runs on the interrupt thread, which then must not touch the deleted object.
        EXPECT_EQ(owner.comm->Finish(), 0);
        delete owner.comm;
        std::lock_guard<std::mutex> g(owner.mu);
        owner.comm = nullptr;
        owner.done = true;
        owner.cv.notify_all();
    };
    ASSERT_EQ(owner.comm->SetCallback(1, cb, 0, 0), 0);
    ASSERT_EQ(owner.comm->Send("*OPC"), 0);
    std::unique_lock<std::mutex> g(owner.mu);
    ASSERT_TRUE(owner.cv.wait_for(g, 5s, [] { return owner.done; }));
    g.unlock();
    std::this_thread::sleep_for(200ms);  // the thread's last steps, seen by the sanitizers
}

TEST_F(Vxi11Sim, LoopbackBroadcastFindsTheSimulator) {
    cVXI11Comm c;
    DeviceListEntry list[4] = {};
    int count = -1;
    // On loopback only the simulator answers, at 127.0.0.1.
    ASSERT_EQ(c.SearchDevices(list, 4, &count, "127.255.255.255"), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0].address, "127.0.0.1");
}

TEST_F(Vxi11Sim, LibraryExportsTalkToTheSimulator) {
    BusgateLib bg;
    ASSERT_TRUE(bg.Load()) << bg.lib.LastError();
    int id = -1;
    // Wire 8 is the VXI-11 backend.
    ASSERT_EQ(bg.Initialize(8, "127.0.0.1", &id), 0);
    ASSERT_GE(id, 0);
    ASSERT_EQ(bg.Send(id, "*IDN?"), 0);
    char buf[256] = {};
    int len = 0;
    ASSERT_EQ(bg.Receive(id, buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)).rfind("KELVARIN,", 0), 0u) << buf;
    EXPECT_EQ(bg.Finish(id), 0);
}

TEST_F(Vxi11Sim, LxiToolsTalkToTheSimulator) {
    // Merges stderr into the output so failures are shown; pclose returns 0 only when the tool
    // exits with status 0.
    FILE* p = popen("lxi scpi -a 127.0.0.1 -t 5 '*IDN?' 2>&1", "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_NE(out.find("KELVARIN,"), std::string::npos) << out;
}

}  // namespace
