#pragma once
// Entry for a USB hot-plug source: forwards one device-interface event to the
// caller that started the notification (message 0x1400), if one is running.
#include <cstdint>

namespace busgate {

void ForwardDeviceChange(intptr_t wParam, intptr_t lParam);

}  // namespace busgate
