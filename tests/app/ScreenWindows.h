#pragma once
// What the X server itself shows of top-level windows, for windows whose
// geometry the toolkit does not report (the native file dialogs).
#include <optional>
#include <string>

#include <wx/gdicmn.h>

namespace screentest {
// The screen rectangle of the mapped top-level window with this title.
std::optional<wxRect> ShownWindowRect(const std::string& title);
}  // namespace screentest
