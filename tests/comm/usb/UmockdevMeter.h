#pragma once
// Simulated USB meters behind the real libusb: umockdev's testbed gives each
// one a sysfs entry and a device node, and answers the node's usbfs requests
// (URB submit, reap, discard) from the simulated device. The program must
// run under umockdev-wrapper.
#include <memory>
#include <string>

#include "sim/usb/SimUsbDevice.h"

namespace usbtest {

class UmockdevBus {
public:
    UmockdevBus();
    ~UmockdevBus();
    UmockdevBus(const UmockdevBus&) = delete;
    UmockdevBus& operator=(const UmockdevBus&) = delete;

    static bool InMockEnvironment();
    // Adds a meter ("tmc:serial=..." as for the stand-ins) on bus 1; nullptr
    // when the testbed refuses it.
    simusb::Device* Add(const std::string& spec);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace usbtest
