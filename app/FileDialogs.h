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

// Whether something (a file, a folder) is at the path.
bool FileExists(const std::string& path);
// Whether the path ends in the extension (".csv"), in any case.
bool HasExtension(const std::string& path, const std::string& extension);
// The path a save dialog's choice will write: the extension added when the
// name lacks it (the toolkit does not add it), then our own question when that
// file is already there. Ours has No as its default button; the toolkit's own
// replaces the file on Return, so save dialogs do not ask it. Empty when the
// old file is kept.
std::string ConfirmSavePath(std::string path, const std::string& extension);
