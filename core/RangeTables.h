#pragma once
// Constant range tables: the texts the operator chooses from and the driver sends.

using RangeText = const char*;

constexpr int kCurrentRangeRows = 36;     // model codes 0..34, then "END"
constexpr int kCurrentRangeColumns = 19;
constexpr int kVoltageRangeRows = 11;     // model groups 0..9, then "END"
constexpr int kVoltageRangeColumns = 13;

extern const RangeText CurrentRangeTable[kCurrentRangeRows][kCurrentRangeColumns];
extern const RangeText CurrentRangeTableCF6[kCurrentRangeRows][kCurrentRangeColumns];
extern const RangeText VoltageRangeTable[kVoltageRangeRows][kVoltageRangeColumns];
extern const RangeText VoltageRangeTableCF6[kVoltageRangeRows][kVoltageRangeColumns];

// The row of a table for crest factor 6 or 3; nullptr for a row out of range.
const RangeText* CurrentRangeRow(int modelCode, bool crestFactor6);
const RangeText* VoltageRangeRow(int modelGroup, bool crestFactor6);
