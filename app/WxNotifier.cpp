/*
 * Shows the program's message boxes as wx message dialogs. Show turns the icon and button kinds
 * into one wx style. On the main thread it runs the dialog modally and maps the button pressed to
 * a NotifyAnswer. From any other thread it queues the dialog onto the UI thread and returns Ok at
 * once. Every dialog is parented on the top window only while that window is shown.
 * ShowQuestionWithLabels uses the relabelled OK/Cancel dialog only when the installed notifier is
 * a WxNotifier.
 */
#include "app/WxNotifier.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>
#include <wx/toplevel.h>

namespace {

// NotifyIcon::None, or any value outside the switch, adds no icon flag, so the buttons alone set
// the style.
long IconStyle(platform::NotifyIcon icon) {
    switch (icon) {
    case platform::NotifyIcon::Error: return wxICON_ERROR;
    case platform::NotifyIcon::Exclamation: return wxICON_WARNING;
    case platform::NotifyIcon::Information: return wxICON_INFORMATION;
    case platform::NotifyIcon::Question: return wxICON_QUESTION;
    case platform::NotifyIcon::None: break;
    }
    return 0;
}

// Every id other than Yes, No and Cancel, wxID_OK included, counts as Ok.
platform::NotifyAnswer Answer(int id) {
    switch (id) {
    case wxID_YES: return platform::NotifyAnswer::Yes;
    case wxID_NO: return platform::NotifyAnswer::No;
    case wxID_CANCEL: return platform::NotifyAnswer::Cancel;
    default: return platform::NotifyAnswer::Ok;
    }
}

// The visible main window, so that the box stays in front of it.
wxWindow* Owner() {
    wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    return top && top->IsShown() ? top : nullptr;
}

}  // namespace

platform::NotifyAnswer WxNotifier::Show(const std::string& text, const std::string& title,
                                        platform::NotifyIcon icon, platform::NotifyButtons buttons) {
    long style = IconStyle(icon);
    switch (buttons) {
    case platform::NotifyButtons::YesNo: style |= wxYES_NO; break;
    case platform::NotifyButtons::YesNoDefaultNo: style |= wxYES_NO | wxNO_DEFAULT; break;
    case platform::NotifyButtons::OkCancel: style |= wxOK | wxCANCEL; break;
    case platform::NotifyButtons::Ok: style |= wxOK; break;
    }
    const wxString msg = wxString::FromUTF8(text), cap = wxString::FromUTF8(title);
    // A caller on another thread always gets Ok, whatever is clicked later; the lambda holds its
    // own copies of the texts and style.
    if (!wxIsMainThread()) {
        // Windows belong to the UI thread: show it there, without waiting.
        if (wxTheApp) wxTheApp->CallAfter([msg, cap, style] { wxMessageDialog(Owner(), msg, cap, style).ShowModal(); });
        return platform::NotifyAnswer::Ok;
    }
    wxMessageDialog dlg(Owner(), msg, cap, style);
    // For example, Escape on a YesNoDefaultNo box returns wxID_CANCEL, which maps to Cancel here.
    const platform::NotifyAnswer answer = Answer(dlg.ShowModal());
    // Escape and the close box give Cancel: on a Yes/No question that is No.
    if (style & wxYES_NO) return answer == platform::NotifyAnswer::Yes ? answer : platform::NotifyAnswer::No;
    return answer;
}

platform::NotifyAnswer WxNotifier::ShowOkCancelWithLabels(const std::string& text, const std::string& title,
                                                          platform::NotifyIcon icon, const std::string& okLabel,
                                                          const std::string& cancelLabel) {
    wxMessageDialog dlg(Owner(), wxString::FromUTF8(text), wxString::FromUTF8(title),
                        wxOK | wxCANCEL | wxCANCEL_DEFAULT | IconStyle(icon));
    // The labels change only when at least one is given; an empty label keeps the translated
    // default text.
    if (!okLabel.empty() || !cancelLabel.empty())
        dlg.SetOKCancelLabels(okLabel.empty() ? wxString(_("OK")) : wxString::FromUTF8(okLabel),
                              cancelLabel.empty() ? wxString(_("Cancel")) : wxString::FromUTF8(cancelLabel));
    return Answer(dlg.ShowModal());
}

platform::NotifyAnswer ShowQuestionWithLabels(const std::string& text, const std::string& title,
                                              const std::string& okLabel, const std::string& cancelLabel) {
    platform::Notifier& n = platform::GetNotifier();
    // Any other notifier gets a plain OK/Cancel question, and both labels are dropped.
    if (auto* wxn = dynamic_cast<WxNotifier*>(&n))
        return wxn->ShowOkCancelWithLabels(text, title, platform::NotifyIcon::Question, okLabel, cancelLabel);
    return n.Show(text, title, platform::NotifyIcon::Question, platform::NotifyButtons::OkCancel);
}
