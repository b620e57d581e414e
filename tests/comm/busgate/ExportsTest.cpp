// The shared library as a C program sees it: exactly the 125 exports, each
// callable through dlopen/dlsym without crashing on bad input.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "TestSupport.h"

extern "C" int busgate_c_caller(const char* library, int port, char* report, int size);

namespace {

std::string LibraryPath() { return testsupport::BuildDir() + "/lib/libbusgate.so"; }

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
    ASSERT_EQ(pclose(p), 0);
    const auto declared = HeaderExports();
    EXPECT_EQ(declared.size(), 125u);
    EXPECT_EQ(exported, declared);
}

// Echoes every byte back until the peer closes.
class EchoPeer {
public:
    EchoPeer() {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 4);
        socklen_t n = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            const int c = accept(listen_, nullptr, nullptr);
            if (c < 0) return;
            char buf[256];
            ssize_t r;
            while ((r = recv(c, buf, sizeof buf, 0)) > 0) send(c, buf, static_cast<size_t>(r), MSG_NOSIGNAL);
            close(c);
        });
    }
    ~EchoPeer() {
        shutdown(listen_, SHUT_RDWR);
        close(listen_);
        thread_.join();
    }
    int Port() const { return port_; }

private:
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(BusgateExports, PlainCCallerThroughDlopen) {
    EchoPeer peer;
    char report[8192];
    const int failures = busgate_c_caller(LibraryPath().c_str(), peer.Port(), report, sizeof report);
    EXPECT_EQ(failures, 0) << report;
}

}  // namespace
