#pragma once
// How code without a toolkit shows a message box. The program installs a
// wx-backed notifier; tests install a recorder; the default writes to stderr.
#include <string>

namespace platform {

enum class NotifyIcon { None, Error, Exclamation, Information, Question };
// YesNoDefaultNo: for a question whose Yes discards or overwrites data, so
// that Return (and Escape, or the close box) answer No.
enum class NotifyButtons { Ok, OkCancel, YesNo, YesNoDefaultNo };
enum class NotifyAnswer { Ok, Cancel, Yes, No };

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual NotifyAnswer Show(const std::string& text, const std::string& title,
                              NotifyIcon icon, NotifyButtons buttons) = 0;
};

// Installs a notifier (nullptr restores the default); returns the previous one.
Notifier* SetNotifier(Notifier* n);
Notifier& GetNotifier();
// Shorthand for an OK message box.
NotifyAnswer Notify(const std::string& text, const std::string& title,
                    NotifyIcon icon, NotifyButtons buttons = NotifyButtons::Ok);

}  // namespace platform
