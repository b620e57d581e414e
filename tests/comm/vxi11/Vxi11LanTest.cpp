// The device search by portmapper broadcast across a bridge of namespace
// hosts: two with a simulated meter, one with only a portmapper. Runs only
// inside the namespaces that netns-run.sh --lan builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "backends/cVXI11Comm.h"
#include "busgate.h"
#include "platform/DynamicLibrary.h"

namespace {

std::set<std::string> Expected() {
    std::set<std::string> out;
    std::istringstream in(std::getenv("OSTREL_LAN_METERS"));
    for (std::string a; in >> a;) out.insert(a);
    return out;
}

class Vxi11Lan : public testing::Test {
protected:
    void SetUp() override {
        // Never broadcast from the machine's own network.
        ASSERT_NE(std::getenv("OSTREL_NETNS"), nullptr) << "run through netns-run.sh --lan";
        ASSERT_NE(std::getenv("OSTREL_LAN_METERS"), nullptr) << "run through netns-run.sh --lan";
    }
};

TEST_F(Vxi11Lan, SearchFindsBothMetersAndNothingElse) {
    for (const char* option : {"", "255.255.255.255", "10.77.0.255"}) {
        cVXI11Comm c;
        DeviceListEntry list[8] = {};
        int count = -1;
        ASSERT_EQ(c.SearchDevices(list, 8, &count, option), 0) << option;
        std::set<std::string> found;
        for (int i = 0; i < count; ++i) found.insert(list[i].address);
        EXPECT_EQ(count, 2) << option;
        EXPECT_EQ(found, Expected()) << option;
    }
    // The list never takes more than max entries.
    cVXI11Comm c;
    DeviceListEntry one[1] = {};
    int count = -1;
    ASSERT_EQ(c.SearchDevices(one, 1, &count, ""), 0);
    EXPECT_EQ(count, 1);
}

TEST_F(Vxi11Lan, LibrarySearchKeepsTheMakersMeters) {
    platform::DynamicLibrary lib;
    ASSERT_TRUE(lib.Load(platform::PlatformLibraryName("busgate.dll"))) << lib.LastError();
    auto search = lib.Function<int (*)(int, DeviceListEntry*, int, int*, const char*)>("xLnkSearchDevices");
    ASSERT_NE(search, nullptr);
    DeviceListEntry list[16] = {};
    int count = -1;
    ASSERT_EQ(search(8, list, 16, &count, ""), 0);
    std::set<std::string> found;
    for (int i = 0; i < count; ++i) found.insert(list[i].address);
    EXPECT_EQ(found, Expected());
}

}  // namespace
