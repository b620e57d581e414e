#pragma once
// The program's file and folder dialogs. The toolkit opens them at a default
// size of its own, larger than the main window: on a small screen their
// buttons lay below its edge. These open no larger than the main window,
// centred on it and wholly on its screen.
#include <string>

#include <wx/string.h>

class wxWindow;

// A file dialog (wxFD_* style); the chosen path, or empty when cancelled.
std::string RunFileDialog(wxWindow* parent, const wxString& message, const std::string& folder,
                          const std::string& name, const wxString& filter, long style);
// A folder dialog; the chosen folder, or empty when cancelled.
std::string RunFolderDialog(wxWindow* parent, const wxString& title, const std::string& start);
