#pragma once
// Names controls for screen readers and for whatever drives the window by
// name: a text field by its caption, a button whose caption repeats on its
// page ("Save") or is painted, by what it does.
#include <wx/string.h>

class wxWindow;

void SetAccessibleName(wxWindow* w, const wxString& name);

// The name the accessibility bus reports for the control ("" when the
// toolkit gives none, or there is no such bus).
wxString AccessibleNameOf(wxWindow* w);
