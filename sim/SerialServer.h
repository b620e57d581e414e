#pragma once
// Serves one simulated meter on a serial line (a tty device, such as one end
// of a pty pair): text lines ending in LF, replies ending in LF. A pty has no
// baud clock, so the server keeps the line's pace itself: a message counts as
// received once its bytes would have crossed the line, and replies go out no
// faster than the baud rate allows.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/MeterModel.h"

namespace qmsim {

struct SerialOptions {
    std::string path;
    int baud = 9600;
    bool xonXoff = true;
    bool paced = true;
    size_t maxLineBytes = 65536;
};

class SerialServer {
public:
    SerialServer(std::shared_ptr<MeterModel> model, SerialOptions options);
    ~SerialServer();  // Stop()
    SerialServer(const SerialServer&) = delete;
    SerialServer& operator=(const SerialServer&) = delete;

    // Opens and sets up the line; false with a reason in error.
    bool Start(std::string* error = nullptr);
    void Stop();
    // True once the line has gone away (the other end closed) or a fault
    // dropped it.
    bool LineGone() const { return gone_.load(); }
    MeterModel& Model() { return *model_; }

private:
    void Serve();
    bool WriteReply(const std::string& text);
    // The stalling-meter fault: one byte per kTrickleGapMs.
    bool WriteTrickled(const std::string& text);
    // Microseconds the line needs for n bytes (10 bits a byte).
    int64_t LineMicros(size_t n) const;

    std::shared_ptr<MeterModel> model_;
    SerialOptions opt_;
    int fd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false}, gone_{false};
    std::thread thread_;
};

}  // namespace qmsim
