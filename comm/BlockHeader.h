#pragma once
// Pieces of an IEEE 488.2 definite-length block header ("#" n digits).

namespace busgate {

// The digit count after '#': 1..9, 0 for the indefinite form, -1 when the
// two bytes are not a block header.
int BlockDigitCount(char first, char second);

// The length spelt by n decimal digits; -1 when any character is not a digit.
int BlockLength(const char* digits, int n);

}  // namespace busgate
