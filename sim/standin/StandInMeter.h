#pragma once
// Shared by the stand-in driver libraries: a simulated meter behind a driver
// address, the call log that tests read, and failures injected per routine.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/MeterModel.h"

namespace standin {

// One meter on a simulated bus. Options: "model=13;speed=20;serial=...;
// idn=...;noterm;silent;stepped" (noterm: replies end without terminator or
// end mark; silent: queries are never answered; stepped: the meter clock
// moves only while the caller waits for an update).
struct Meter {
    std::shared_ptr<qmsim::MeterModel> model;
    bool noTerminator = false;
    bool silent = false;
    bool gone = false;        // dropped off the bus (an injected fault)
    std::string pending;      // bytes of a message still arriving
    std::string output;       // reply bytes waiting to be read
    bool outputEnds = false;  // the last output byte carries the end mark
    int statusByte = 0;       // bit 0x40 while it requests service
};

// nullptr with a reason when the options cannot be read.
std::shared_ptr<Meter> MakeMeter(const std::string& options, std::string* why = nullptr);

// Hands one complete message to the meter and queues its reply.
void Deliver(Meter& m, const std::string& message);

// Copies up to size bytes of the queued reply, stopping after the byte
// `stop` when it is 0..255. Returns the count; *ended tells whether the
// message's end mark (or the stop byte) was reached.
size_t TakeOutput(Meter& m, char* buf, size_t size, int stop, bool* ended);

// Calls as tests read them: "Name(arg,arg)" per line.
class CallLog {
public:
    void Add(const std::string& line);
    // Lines joined by '\n' into buf (cut to size with a NUL); returns the
    // length of the whole text.
    int Copy(char* buf, int size);
    void Clear();

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

// Failures injected by name: the next call of that routine fails with the
// given code (once per request).
class Failures {
public:
    void FailNext(const std::string& routine, int code);
    // True (with the code) when routine is due to fail now.
    bool Take(const std::string& routine, int* code);
    void Clear();

private:
    std::mutex mu_;
    std::vector<std::pair<std::string, int>> due_;
};

// Printable form of data for the log.
std::string Escape(const char* data, size_t n);

// Milliseconds for a wait that must end; 0 stays 0.
void SleepMs(int ms);

}  // namespace standin
