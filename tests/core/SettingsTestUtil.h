/*
 * Gives each test a fresh SettingData on "appdata" and "docs" paths inside a temporary folder,
 * plus a notifier that records message boxes. Messages() returns the recorded texts and checks
 * that each one carries the Ostrel title and the error icon.
 */
#pragma once
// A settings record below a temporary folder, with message boxes recorded.
#include <gtest/gtest.h>

#include <memory>

#include "TestSupport.h"
#include "core/SettingData.h"

class SettingsFixture : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    testsupport::RecordingNotifier notifier;
    std::unique_ptr<SettingData> s;

    void SetUp() override { s = std::make_unique<SettingData>(dir.File("appdata"), dir.File("docs")); }

    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const auto& e : notifier.Entries()) {
            EXPECT_EQ(e.title, "Ostrel");
            EXPECT_EQ(e.icon, platform::NotifyIcon::Error);
            out.push_back(e.text);
        }
        return out;
    }
    // Block("A", "x") gives "<A>", "x" and "<A_END>", each ended by CRLF, then one empty CRLF
    // line.
    static std::string Block(const std::string& key, const std::string& text) {
        return "<" + key + ">\r\n" + text + "\r\n<" + key + "_END>\r\n\r\n";
    }
};
