#pragma once
// Message boxes of the program: the notifier that core code and the pages
// show their messages through, implemented with wx message dialogs.
#include <string>

#include "platform/Notifier.h"

class wxWindow;

class WxNotifier : public platform::Notifier {
public:
    platform::NotifyAnswer Show(const std::string& text, const std::string& title, platform::NotifyIcon icon,
                                platform::NotifyButtons buttons) override;
    // OK/Cancel with the buttons relabelled; the Cancel button is the default.
    platform::NotifyAnswer ShowOkCancelWithLabels(const std::string& text, const std::string& title,
                                                  platform::NotifyIcon icon, const std::string& okLabel,
                                                  const std::string& cancelLabel);
};

// The one place the program shows a message box from: the installed notifier
// (the wx one in the program, a recorder in tests). okLabel/cancelLabel are
// used only by the wx notifier.
platform::NotifyAnswer ShowQuestionWithLabels(const std::string& text, const std::string& title,
                                              const std::string& okLabel, const std::string& cancelLabel);
