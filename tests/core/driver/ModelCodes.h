#pragma once
// For each model code 0..34: the code that identification from that meter's
// own replies, with its family selected, leads to. Sensor variants that only
// the configuration reaches, and the QM8400 codes that the option check
// always moves, give the code the identification rules lead to.
namespace drivertest {

inline constexpr int kModelCodes = 35;
inline constexpr int kIdentifiedCode[kModelCodes] = {
    0,  1,  2,  3,  4,  5,  6,  5,  6,  9,  10, 11, 12, 13, 14, 13, 14, 17,
    18, 19, 20, 21, 20, 21, 24, 25, 26, 27, 28, 29, 30, 33, 34, 33, 34};

}  // namespace drivertest
