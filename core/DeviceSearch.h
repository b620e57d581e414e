#pragma once
// One device search of the connection page: the addresses at which a meter
// of the selected family answers, for GPIB, USB-TMC and VXI-11.
#include <cstddef>
#include <cstdint>
#include <string>

#include "busgate.h"

class QMConnect;

class DeviceSearch {
public:
    static constexpr int kMaxEntries = 127;

    // Host byte order.
    struct LocalAddress {
        uint32_t address = 0;
        uint32_t mask = 0;
    };

    explicit DeviceSearch(QMConnect& driver);

    // Runs the search for the driver's wire; out must hold 127 entries.
    bool Search(DeviceListEntry* out, int* count);
    // "%d.%d.%d.%d" of the local network's broadcast address, or empty.
    std::string GetBroadcastAddress();
    bool GetLocalAddressAndMask(LocalAddress& out);
    // inet_ntop into text; nullptr when it cannot be formatted.
    static const char* AddressToString(int family, const void* address, char* text, size_t size);
    static std::string BroadcastOf(const LocalAddress& a);

    DeviceListEntry entries[kMaxEntries] = {};
    int count = 0;

private:
    QMConnect& driver_;
};
