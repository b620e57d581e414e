#pragma once
// A report's sources without a meter: settings below a temporary folder, a
// driver whose library is absent, and a helper that fills in a run.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestSupport.h"
#include "core/QMConnect.h"
#include "core/SettingData.h"
#include "report/ReportTable.h"

class ReportFixture : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    testsupport::RecordingNotifier notifier;
    std::unique_ptr<SettingData> settings;
    std::unique_ptr<QMConnect> meter;
    std::unique_ptr<ReportTable> table;

    void SetUp() override {
        settings = std::make_unique<SettingData>(dir.File("appdata"), dir.File("docs"));
        settings->ResetDefaults();
        meter = std::make_unique<QMConnect>(dir.File("no-such-busgate.so"));
        table = std::make_unique<ReportTable>(*settings, *meter);
        ReportData& d = meter->GetReportData();
        d.model = "QM640";
        d.serialNumber = "91K000123";
        d.firmwareVersion = "2.05";
        d.ratedVoltage = "230";
        d.ratedFrequency = "50";
        d.voltageRange = "300V";
        d.currentRange = "0.5A";
        d.startTime.year = 2026, d.startTime.month = 1, d.startTime.day = 3;
        d.startTime.hour = 9, d.startTime.minute = 5;
    }

    // A finished run of n samples, one per second, at a steady power; the
    // meter's energy count starts at startEnergy.
    void Run(int n, double power = 0.5, double voltage = 230.0, double frequency = 50.0, double startEnergy = 0) {
        ReportData& d = meter->GetReportData();
        for (int i = 1; i <= n; ++i) {
            MeasSample s;
            s.voltage = voltage, s.frequency = frequency, s.crestFactorU = 1.41;
            s.power = power, s.energy = startEnergy + power * i / 3600.0, s.powerFactor = 0.5;
            s.apparentPower = power * 2, s.time = i;
            d.AppendSample(s);
        }
        meter->elapsedSeconds = n + 1;
        d.resultBits = ReportData::BitLR | ReportData::BitSP1;
    }

    static std::string Value(const ReportRows& rows, const std::string& item) {
        for (const ReportRow& r : rows)
            if (r.item == item) return r.appliance;
        ADD_FAILURE() << "no row " << item;
        return {};
    }
    static std::vector<std::string> Items(const ReportRows& rows) {
        std::vector<std::string> out;
        for (const ReportRow& r : rows) out.push_back(r.item);
        return out;
    }
};
