// Many threads through the xLnk layer over real TCP connections to a
// loopback peer: ids of their own, and one id shared by all.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "busgate.h"

namespace {

// Answers "Q<n>?" with "R<n>" and the error query with 0; one thread per client.
class QueryPeer {
public:
    // Address of the loopback server, which hands each accepted client socket to Serve.
    std::string Address() const { return server_.Address(); }

private:
    // Reads one byte at a time and builds a line up to '\n'. A line that is neither form, such as
    // "SILENT?", gets no reply, which the time-out test relies on. MSG_NOSIGNAL keeps a client
    // that has closed from raising SIGPIPE.
    static void Serve(int c) {
        std::string line;
        char ch;
        while (recv(c, &ch, 1, 0) == 1) {
            if (ch != '\n') {
                line += ch;
                continue;
            }
            std::string reply;
            if (line == "STATUS:ERROR?") reply = "0,\"No error\"\n";
            else if (line.size() > 2 && line[0] == 'Q' && line.back() == '?')
                reply = "R" + line.substr(1, line.size() - 2) + "\n";
            if (!reply.empty()) send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            line.clear();
        }
        close(c);
    }
    testsupport::LoopbackServer server_{Serve, 64};
};

// Sends "Q<n>?" through xLnkGet or xLnkGetNE and copies the reply. Passing 63 keeps buf
// terminated, and a negative len is taken as an empty reply.
int Query(int id, int n, bool checked, std::string* reply) {
    char buf[64] = {};
    int len = 0;
    const std::string q = "Q" + std::to_string(n) + "?";
    const int r = checked ? xLnkGet(id, q.c_str(), buf, 63, &len) : xLnkGetNE(id, q.c_str(), buf, 63, &len);
    reply->assign(buf, static_cast<size_t>(len > 0 ? len : 0));
    return r;
}

// Six threads share one id and alternate checked and unchecked queries, while six more each open,
// use and close an id of their own. Every n is unique, so a reply meant for another query counts
// as a mismatch; replies keep the peer's '\n'.
TEST(BusgateThreads, DistinctIdsAndOneSharedIdOverTcp) {
    QueryPeer peer;
    const std::string address = peer.Address();
    int shared = -1;
    ASSERT_EQ(xLnkInitialize(WireSocketTcp, address.c_str(), &shared), 0);
    std::atomic<int> failures{0}, mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                std::string reply;
                const int n = t * 1000 + i;
                if (Query(shared, n, i % 2 == 0, &reply) != 0) ++failures;
                else if (reply != "R" + std::to_string(n) + "\n") ++mismatches;
            }
        });
    }
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            int id = -1;
            if (xLnkInitialize(WireSocketTcp, address.c_str(), &id) != 0) {
                ++failures;
                return;
            }
            for (int i = 0; i < 60; ++i) {
                std::string reply;
                const int n = 100000 + t * 1000 + i;
                if (Query(id, n, true, &reply) != 0) ++failures;
                else if (reply != "R" + std::to_string(n) + "\n") ++mismatches;
            }
            if (xLnkFinish(id) != 0) ++failures;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(xLnkFinish(shared), 0);
}

// The silent query must fail with XLNK_TIMEOUT after at least 150 ms and well under 1500 ms of
// wall time, whatever the reads do in between.
TEST(BusgateThreads, TimeoutIsAWallClockBound) {
    QueryPeer peer;
    int id = -1;
    ASSERT_EQ(xLnkInitialize(WireSocketTcp, peer.Address().c_str(), &id), 0);
    ASSERT_EQ(xLnkSetTimeout(id, 2), 0);  // 200 ms
    char buf[16];
    int len = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(xLnkGetNE(id, "SILENT?", buf, 16, &len), XLNK_TIMEOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(150));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_EQ(xLnkFinish(id), 0);
}

}  // namespace
