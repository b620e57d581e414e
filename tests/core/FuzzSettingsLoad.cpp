// Feeds arbitrary bytes to the settings loader as a file; afterwards the
// record must still save and load back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/SettingData.h"
#include "core/TrendSetup.h"
#include "platform/Notifier.h"

namespace {
// Answers every notice with Ok and shows nothing, so a message the loader raises over a bad file
// never waits for a person.
class SilentNotifier : public platform::Notifier {
public:
    platform::NotifyAnswer Show(const std::string&, const std::string&, platform::NotifyIcon,
                                platform::NotifyButtons) override {
        return platform::NotifyAnswer::Ok;
    }
};

// A fresh folder per input, removed afterwards (libFuzzer ends without
// running exit handlers).
struct Scratch {
    std::string dir;
    // mkdtemp replaces the XXXXXX in place, so each input gets its own folder; aborting on failure
    // keeps the fuzzer from running with no folder.
    Scratch() {
        char tmpl[] = "/tmp/fuzz_settings_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
    }
    ~Scratch() {
        // Files come first, then folders from the deepest up, and the empty suffix last removes
        // the scratch folder itself; std::remove takes a folder only once it is empty, so this
        // order matters.
        for (const char* f : {"/in.dorm", "/out.dorm", "/a/KELVARIN/Ostrelware", "/a/KELVARIN", "/a",
                              "/d/KELVARIN/Ostrelware", "/d/KELVARIN", "/d", ""})
            std::remove((dir + f).c_str());
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SilentNotifier silent;
    // Set on every input because SetNotifier takes a pointer to the static object, which lives for
    // the whole run.
    platform::SetNotifier(&silent);
    Scratch scratch;
    SettingData settings(scratch.dir + "/a", scratch.dir + "/d");
    const std::string path = scratch.dir + "/in.dorm";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // Every input starts from the same default record, so one load cannot carry values into the
    // next.
    settings.ResetDefaults();
    // The first byte picks load mode 0, 1 or 2; an empty file uses mode 0.
    int mode = size > 0 ? data[0] % 3 : 0;
    // Only a load that returns 1 goes on to the round trip; other results just end the input.
    if (settings.LoadFromFile(path, mode) == 1) {
        TrendSetup t;
        // Loading the trend setup from the record and saving it back must still leave a record
        // that saves and loads again.
        t.Load(settings, true);
        t.Save(settings);
        // __builtin_trap turns a failed save or reload into a crash that the fuzzer reports.
        if (settings.SaveToFile(scratch.dir + "/out.dorm") != 1) __builtin_trap();
        SettingData again(settings);
        if (again.LoadFromFile(scratch.dir + "/out.dorm", 0) != 1) __builtin_trap();
    }
    return 0;
}
