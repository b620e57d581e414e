/*
 * Checks the platform layer that the driver and report code build on. It covers how Windows
 * library names map to shared objects, loading libraries and binding their symbols, the XDG user
 * folders, local time read from the injectable clock, and the text shown when saving a file fails.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "TestSupport.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileError.h"
#include "platform/UserFolders.h"

using namespace platform;

// Windows names match without regard to case; some map to a fixed soname, and a path that already
// names a .so is returned unchanged.
TEST(Platform, LibraryNamesFollowThePlatform) {
    EXPECT_EQ(PlatformLibraryName("busgate.dll"), "libbusgate.so");
    EXPECT_EQ(PlatformLibraryName("BUSGATE.DLL"), "libbusgate.so");
    EXPECT_EQ(PlatformLibraryName("libhpdf.dll"), "libhpdf-2.3.0.so");
    EXPECT_EQ(PlatformLibraryName("GPIB-32.DLL"), "libgpib.so.0");
    EXPECT_EQ(PlatformLibraryName("/opt/x/libfoo.so"), "/opt/x/libfoo.so");
}

// A failed Load leaves the library unloaded with error text, and Symbol then yields null.
TEST(Platform, DynamicLibraryBindsAndReportsMissing) {
    DynamicLibrary lib;
    EXPECT_FALSE(lib.Load("libdoes-not-exist.so"));
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_FALSE(lib.LastError().empty());
    EXPECT_EQ(lib.Symbol("x"), nullptr);
    ASSERT_TRUE(lib.Load("libm.so.6"));
    auto cosf = lib.Function<double (*)(double)>("cos");
    ASSERT_NE(cosf, nullptr);
    EXPECT_DOUBLE_EQ(cosf(0.0), 1.0);
    EXPECT_EQ(lib.Symbol("no_such_symbol_here"), nullptr);
}

// EXPECTs don't abort, so the unsetenv calls always run and later tests don't inherit these
// folders.
TEST(Platform, FoldersFollowXdg) {
    testsupport::TempDir tmp;
    setenv("XDG_CONFIG_HOME", (tmp.Path() + "cfg").c_str(), 1);
    // The trailing slash is given here to show that UserDocumentsFolder strips it.
    setenv("XDG_DOCUMENTS_DIR", (tmp.Path() + "docs/").c_str(), 1);
    EXPECT_EQ(UserAppDataFolder(), tmp.Path() + "cfg");
    EXPECT_EQ(UserDocumentsFolder(), tmp.Path() + "docs");
    EXPECT_TRUE(MakeDirectories(tmp.Path() + "cfg/KELVARIN/Ostrelware/"));
    EXPECT_TRUE(MakeDirectory(tmp.Path() + "cfg/KELVARIN"));  // existing is fine
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
}

TEST(Platform, FakeClockDrivesLocalTime) {
    testsupport::FakeClock clock(testsupport::FakeClock::LocalTimePoint(2026, 12, 10, 22, 44, 10));
    auto t = LocalNow();
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.hour, 22);
    EXPECT_EQ(t.second, 10);
    // The fake clock advances on sleep, so 22:44:10.000 plus 1500 ms reads as 22:44:11.500.
    GetClock().SleepMs(1500);
    t = LocalNow();
    EXPECT_EQ(t.second, 11);
    EXPECT_EQ(t.millisecond, 500);
}

// Related errno values share one cause, 0 gives "unknown", and an unlisted value falls back to the
// system's message.
TEST(Platform, SaveErrorsNameTheFileAndACauseTheOperatorCanActOn) {
    const struct {
        int err;
        const char* cause;
    } cases[] = {{EACCES, "permission denied"},      {EROFS, "permission denied"},
                 {ENOENT, "the folder does not exist"}, {ENOTDIR, "the folder does not exist"},
                 {ENOSPC, "the disk is full"},         {EDQUOT, "the disk is full"},
                 {0, "unknown"},                       {EIO, "Input/output error"}};
    for (const auto& c : cases) EXPECT_EQ(platform::FileErrorCause(c.err), c.cause) << c.err;
    EXPECT_EQ(platform::SaveErrorDetails("/d/x.csv", ENOSPC), "\r\nFile: /d/x.csv\r\nCause: the disk is full");
}
