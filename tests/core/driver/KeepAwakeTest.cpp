#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/KeepAwake.h"

namespace {

// Without a system bus nothing is held and nothing fails; release is safe
// any number of times.
TEST(KeepAwake, WithoutASystemBusNothingIsHeld) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-test-bus", 1);
    platform::KeepAwake k;
    EXPECT_FALSE(k.Hold("test"));
    EXPECT_FALSE(k.Hold("test"));  // not retried until released
    EXPECT_FALSE(k.IsHeld());
    k.Release();
    k.Release();
    EXPECT_FALSE(k.Hold("test"));
}

}  // namespace
