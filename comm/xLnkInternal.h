#pragma once
// Pieces of the xLnk layer that tests and the other layers reach directly.

namespace busgate {

// Internal CommError -> xLnk code (10001..10015); unmapped values unchanged.
int ToExtendedError(int code);
// A Lnk result -> xLnk code; a failure without a cause gives 10011.
int ResultToExtendedError(int id, int result);
bool IsCommandClassError(int number);
// The decimal number at the start of a reply (sign allowed, saturating).
int LeadingInteger(const char* text);
// "<cmd> #<n><len in n digits>" into out; its length, or -1 when it does not fit.
int BuildBinaryHeader(const char* cmd, int len, char* out, int size);

}  // namespace busgate
