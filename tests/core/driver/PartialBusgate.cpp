// A library that has only the first of the driver's entry points.
#include <cstring>
extern "C" __attribute__((visibility("default"))) int LnkEncodeSerialNumber(char* out, int size, const char* s) {
    if (!out || !s || size < 1) return 0x40;
    out[0] = '\0';
    return 0;
}
