#include "app/FileDialogs.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/filedlg.h>

#include "platform/Notifier.h"

namespace {

// The main window's rectangle and the usable area of its screen.
wxRect MainWindowRect(wxRect* area) {
    wxWindow* main = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    const int index = main ? wxDisplay::GetFromWindow(main) : wxNOT_FOUND;
    *area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
    return main ? main->GetScreenRect() : *area;
}

// No larger than the main window, centred on it, and inside the usable area
// of its screen.
wxRect FittedRect(const wxRect& main, const wxRect& area) {
    wxRect r(wxSize(std::min(main.width, area.width), std::min(main.height, area.height)));
    r = r.CenterIn(main);
    r.x = std::clamp(r.x, area.x, area.GetRight() + 1 - r.width);
    r.y = std::clamp(r.y, area.y, area.GetBottom() + 1 - r.height);
    return r;
}

template <class Dialog>
class FittedDialog : public Dialog {
public:
    using Dialog::Dialog;

    int ShowModal() override {
        // The toolkit sizes the dialog when it maps it: fit it once it is up.
        this->CallAfter([this] { FitToMainWindow(); });
        return Dialog::ShowModal();
    }

private:
    void FitToMainWindow() {
#ifdef __WXGTK__
        wxRect area;
        const wxRect main = MainWindowRect(&area);
        const wxRect r = FittedRect(main, area);
        // The native dialogs ignore their own SetSize; the top-level window
        // below them does not. What wx holds as the position and size is not
        // where the toolkit put the window, so it is not let skip the move.
        this->m_x = this->m_y = std::numeric_limits<int>::min();
        this->m_width = this->m_height = 0;
        this->wxDialog::DoSetSize(r.x, r.y, r.width, r.height, wxSIZE_ALLOW_MINUS_ONE);
#endif
    }
};

}  // namespace

std::string RunFileDialog(wxWindow* parent, const wxString& message, const std::string& folder,
                          const std::string& name, const wxString& filter, long style) {
    FittedDialog<wxFileDialog> dlg(parent, message, wxString::FromUTF8(folder), wxString::FromUTF8(name), filter,
                                   style);
    if (dlg.ShowModal() != wxID_OK) return {};
    return dlg.GetPath().utf8_string();
}

std::string RunFolderDialog(wxWindow* parent, const wxString& title, const std::string& start) {
    FittedDialog<wxDirDialog> dlg(parent, title, wxString::FromUTF8(start), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dlg.ShowModal() != wxID_OK) return {};
    return dlg.GetPath().utf8_string();
}

bool FileExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

bool HasExtension(const std::string& path, const std::string& extension) {
    return path.size() >= extension.size() &&
           strcasecmp(path.c_str() + path.size() - extension.size(), extension.c_str()) == 0;
}

std::string ConfirmSavePath(std::string path, const std::string& extension) {
    if (path.empty()) return {};
    if (!HasExtension(path, extension)) path += extension;
    if (FileExists(path) &&
        platform::Notify(path + " already exists.\nDo you want to replace it?", "Ostrel",
                         platform::NotifyIcon::Exclamation,
                         platform::NotifyButtons::YesNoDefaultNo) != platform::NotifyAnswer::Yes)
        return {};
    return path;
}
