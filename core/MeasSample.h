#pragma once
// One sample of the meter's numeric reply. The field order is fixed: the CSV
// writer, the graphs and the stability evaluation all rely on it.

struct MeasSample {
    double voltage = 0;        // V, rms voltage of element 1
    double frequency = 0;      // Hz
    double thd = 0;            // %, 0 when the reply carries none
    double crestFactorU = 0;   // crest factor of the voltage
    double crestFactorI = 0;   // crest factor of the current
    double power = 0;          // W, active power
    double energy = 0;         // Wh, accumulated since the integration started
    double powerFactor = 0;    // real power factor
    double apparentPower = 0;  // VA
    double time = 0;           // s since the integration started
};

// The store keeps 54,001 samples for a three-hour run: keep the record flat.
static_assert(sizeof(MeasSample) == 10 * sizeof(double), "MeasSample must stay ten packed doubles");
