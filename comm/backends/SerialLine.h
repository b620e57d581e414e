#pragma once
// Line settings of a serial port on termios2, so that every rate of the
// baud table can be set (BOTHER), and a check that the port took them.
#include <cstdint>

namespace serialline {

enum Parity { kParityNone, kParityEven, kParityOdd, kParityMark, kParitySpace };
enum StopBits { kStopOne, kStopOneHalf, kStopTwo };

struct Settings {
    int baud = 9600;
    int dataBits = 8;  // 7 or 8
    int parity = kParityNone;
    int stopBits = kStopOne;
    bool xonXoff = false;
    bool dtrDsr = false;
    bool rtsCts = false;
};

// The part of the kernel's termios2 record that the mapping touches.
struct Image {
    uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    uint32_t ispeed = 0, ospeed = 0;
    uint8_t vstart = 0, vstop = 0, vmin = 0, vtime = 0;
};

// Turns the settings into a raw-mode image on top of the port's current
// one. nullptr on success, else why this platform cannot set them.
const char* Map(const Settings& s, Image& image);
// True when what the port reports back keeps what was asked for (the
// driver may round the rate a little; a pty drops parity and 7-bit words).
bool Took(const Image& asked, const Image& got);

// Reads, sets and reads back the port. 0 on success, else an errno value
// (EINVAL with *why set when the line cannot take the settings).
int Apply(int fd, const Settings& s, const char** why);
// Discards both queues.
void Purge(int fd);
// Bytes still waiting in the output queue (0 when unknown).
int OutputQueued(int fd);
// Sets exclusive mode (further opens fail, except for privileged callers).
int SetExclusive(int fd);
// Clears exclusive mode. Due before the close: on a pty whose other end stays
// open the mode outlives the descriptor and keeps ordinary users out.
void ClearExclusive(int fd);

}  // namespace serialline
