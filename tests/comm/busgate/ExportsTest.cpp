// The shared library as a C program sees it: exactly the 126 exports, each
// callable through dlopen/dlsym without crashing on bad input.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "LoopbackPeer.h"
#include "TestSupport.h"
#include "busgate.h"

// The caller is written in C, so it is declared with C linkage to match its unmangled name.
extern "C" int busgate_c_caller(const char* library, int port, char* report, int size);

namespace {

std::string LibraryPath() { return testsupport::BuildDir() + "/lib/libbusgate.so"; }

// HeaderExports takes the text between "BUSGATE_API int " and the first "(" on each line that
// starts with that prefix. For example, "BUSGATE_API int LnkSend(int id, ...)" yields "LnkSend". A
// declaration with another return type or split across lines is not counted.
std::set<std::string> HeaderExports() {
    std::ifstream in(testsupport::SourceDir() + "/comm/include/busgate.h");
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        const std::string lead = "BUSGATE_API int ";
        if (line.rfind(lead, 0) != 0) continue;
        names.insert(line.substr(lead.size(), line.find('(') - lead.size()));
    }
    return names;
}

TEST(BusgateExports, ExactlyTheDeclaredFunctions) {
    // nm -D --defined-only lists the dynamic symbols the library itself defines. The name is the
    // last space-separated field of each line, once the line ending is stripped.
    FILE* p = popen(("nm -D --defined-only '" + LibraryPath() + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> exported;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        s.erase(s.find_last_not_of("\r\n") + 1);
        const auto sp = s.rfind(' ');
        exported.insert(s.substr(sp + 1));
    }
    // A nonzero status means nm itself failed, so the set it produced cannot be trusted.
    ASSERT_EQ(pclose(p), 0);
    const auto declared = HeaderExports();
    EXPECT_EQ(declared.size(), 126u);
    EXPECT_EQ(exported, declared);
}

// Echoes every byte back until the peer closes.
class EchoPeer {
public:
    int Port() const { return server_.Port(); }
    bool Closed() const { return closed_; }

private:
    std::atomic<bool> closed_{false};
    // closed_ is declared before server_ and so is built first, before the server can run this
    // lambda. It is atomic so the test can poll it while the lambda sets it after recv returns 0
    // or an error.
    testsupport::LoopbackServer server_{[this](int c) {
        char buf[256];
        ssize_t r;
        while ((r = recv(c, buf, sizeof buf, 0)) > 0) send(c, buf, static_cast<size_t>(r), MSG_NOSIGNAL);
        close(c);
        closed_ = true;
    }};
};

TEST(BusgateExports, PlainCCallerThroughDlopen) {
    EchoPeer peer;
    char report[8192];
    const int failures = busgate_c_caller(LibraryPath().c_str(), peer.Port(), report, sizeof report);
    EXPECT_EQ(failures, 0) << report;
}

// This test checks that unloading the library closes connections still open. RTLD_NOLOAD returning
// nullptr shows the library is really unmapped. The loop then waits up to 1000 × 5 ms, or 5 s, for
// the peer to see the close.
TEST(BusgateExports, UnloadClosesConnectionsStillOpen) {
    EchoPeer peer;
    void* lib = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto open = reinterpret_cast<int (*)(int, const char*, int*)>(dlsym(lib, "xLnkInitialize"));
    ASSERT_NE(open, nullptr);
    int id = -1;
    const std::string address = testsupport::LoopbackAddress(peer.Port());
    ASSERT_EQ(open(WireSocketTcp, address.c_str(), &id), 0);
    EXPECT_FALSE(peer.Closed());
    ASSERT_EQ(dlclose(lib), 0);
    EXPECT_EQ(dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);  // really gone
    for (int i = 0; i < 1000 && !peer.Closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(peer.Closed());
}

}  // namespace
