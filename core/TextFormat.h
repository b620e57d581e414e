#pragma once
// Text helpers the pages and the report share. Locale-independent.
#include <string>

// "%02d:%02d:%02d" of hours, minutes, seconds; "--:--:--" for negative seconds.
// Hours are not limited (100 hours give "100:00:00"). A null out does nothing.
void FormatHms(std::string* out, int seconds);
// "period (%02d :%02d :%02d)", or "period (-- :-- :--)" for negative seconds.
void FormatPeriod(std::string* out, int seconds);

// The decimal edit-box rule: the leading number of the text, at most 9999.9,
// as an integer when the text has no "." or ends with one, else with one
// decimal; empty when the text does not start with a finite number.
std::string NormalizeDecimalText(const std::string& text);
