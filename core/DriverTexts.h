#pragma once
// What the driver's files share: the operator's texts of its failures and
// how long it waits for a meter that does not update.
#include <cstdint>

#include "platform/Clock.h"

namespace driver {

inline constexpr const char* kCommError = "Communication Error\r\nSend or Receive error.";
// The same as a message-log line: the next line must not run on after it.
inline constexpr const char* kCommErrorLine = "Communication Error\r\nSend or Receive error.\r\n";
inline constexpr const char* kInvalidData = "Error: Invalid data received.\r\n";
inline constexpr const char* kInitFailed =
    "Error: QM initialization failed. Please check Applicable Measuring Instruments in Ostrel's manual.\r\n";
// Added when the meter had stopped answering: the model is not the cause.
inline constexpr const char* kConnectionLostLine =
    "The connection to the QM was lost. Please connect again in the \"Connection\" step.\r\n";
// What becomes of a run's samples when the meter is lost.
inline constexpr const char* kDataKeptLine =
    " -The data measured until then are kept and can be saved in the \"Output\" step.\n";
// How long a configuration step, and a running measurement, wait for the
// meter's next update before giving up.
inline constexpr int64_t kPollLimitMs = 30000;

inline void Sleep(int ms) { platform::GetClock().SleepMs(ms); }

}  // namespace driver
