#include "BlockHeader.h"

namespace busgate {

int BlockDigitCount(char first, char second) {
    if (first != '#') return -1;
    if (second < '0' || second > '9') return -1;
    return second - '0';
}

int BlockLength(const char* digits, int n) {
    // At most nine digits, so the value always fits an int.
    if (n < 1 || n > 9) return -1;
    int value = 0;
    for (int i = 0; i < n; ++i) {
        const char c = digits[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace busgate
