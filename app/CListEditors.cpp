/*
 * In-place editors for the settings grid. CListComboBox and CListEdit are created over a cell,
 * take the focus and end when they lose it; EndEditing runs once and reports through the handler
 * given at creation. Enter and Escape are caught before the dialog can use them and only send the
 * focus back to the grid, Escape also marking the edit as cancelled, so the loss of focus ends the
 * edit. CListEdit vets each typed character with the static FilterChar, which also moves the text
 * limit as a sign or dot appears.
 */
#include "app/CListEditors.h"

#include <cctype>
#include <charconv>

#include <wx/dc.h>
#include <wx/renderer.h>
#include <wx/utils.h>

// ---- CListComboBox ----

CListComboBox::CListComboBox(wxWindow* grid, int row, int column, const std::vector<std::string>& choices,
                             int initialSelection, int endMessage, EndHandler onEnd)
    : grid_(grid), row_(row), column_(column), choices_(choices), initial_(initialSelection),
      endMessage_(endMessage), onEnd_(std::move(onEnd)) {}

// The combo box's parent is the grid; the rectangle's height is used only as the height limit of
// the drop-down list.
bool CListComboBox::CreateOver(const wxRect& rect, long extraStyle) {
    wxArrayString items;
    for (const auto& c : choices_) items.Add(wxString::FromUTF8(c));
    if (!Create(grid_, 100, wxString(), rect.GetPosition(), wxSize(rect.width, -1), items,
                wxCB_READONLY | wxBORDER_SIMPLE | extraStyle))
        return false;
    SetFont(grid_->GetFont());
    // An initial selection outside the choices leaves nothing selected.
    if (initial_ >= 0 && initial_ < static_cast<int>(choices_.size())) SetSelection(initial_);
    SetPopupMaxHeight(rect.height);
    // The char hook sees Enter and Escape before the dialog does.
    Bind(wxEVT_CHAR_HOOK, &CListComboBox::OnCharHook, this);
    Bind(wxEVT_COMBOBOX_CLOSEUP, &CListComboBox::OnCloseUp, this);
    Bind(wxEVT_KILL_FOCUS, &CListComboBox::OnKillFocus, this);
    SetFocus();
    return true;
}

void CListComboBox::OnCharHook(wxKeyEvent& event) {
    // Enter and Escape belong to the list, never to the dialog's OK/Cancel.
    const int key = event.GetKeyCode();
    if (key == WXK_ESCAPE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
        // Escape and Enter both just move the focus to the grid; that loss of focus runs
        // EndEditing.
        if (key == WXK_ESCAPE) cancelled_ = 1;
        if (grid_) grid_->SetFocus();
        return;
    }
    event.Skip();
}

void CListComboBox::OnCloseUp(wxCommandEvent& event) {
    // Closing the drop-down ends the edit the same way, through the focus moving to the grid.
    event.Skip();
    if (grid_) grid_->SetFocus();
}

void CListComboBox::OnKillFocus(wxFocusEvent& event) {
    event.Skip();
    EndEditing();
}

void CListComboBox::EndEditing() {
    // Going down with its window: the holder may be half gone already.
    if (ended_ || IsBeingDeleted()) return;
    ended_ = true;
    const int selected = GetSelection();
    // Only a changed selection is reported; a cancelled edit after a change is still reported with
    // cancelled set, and the receiver decides.
    if (selected != initial_ && onEnd_) onEnd_(endMessage_, ListComboEnd{row_, column_, selected, cancelled_});
    // Destroy is deferred so the window outlives the event handler now running on it.
    CallAfter([this] { Destroy(); });
}

// ---- CListColorComboBox ----

CListColorComboBox::~CListColorComboBox() {
    // The edited swatch is drawn by the grid.
    if (grid_ && !grid_->IsBeingDeleted()) grid_->Refresh(false);
}

// Reads the decimal text as a 0x00BBGGRR value: "255" is pure red, "65280" pure green, "16711680"
// pure blue. Text that is not a number leaves v at 0, which is black.
wxColour CListColorComboBox::ColourOfChoice(const std::string& decimalText) {
    long long v = 0;
    std::from_chars(decimalText.data(), decimalText.data() + decimalText.size(), v);
    // Only the low 24 bits are used; higher bits are dropped.
    const unsigned long u = static_cast<unsigned long>(v);
    return wxColour(static_cast<unsigned char>(u & 0xFF), static_cast<unsigned char>((u >> 8) & 0xFF),
                    static_cast<unsigned char>((u >> 16) & 0xFF));
}

void CListColorComboBox::OnDrawItem(wxDC& dc, const wxRect& rect, int item, int flags) const {
    if (item < 0 || item >= static_cast<int>(choices_.size())) return;
    const wxColour c = ColourOfChoice(choices_[static_cast<size_t>(item)]);
    wxRect inner = rect;
    inner.Deflate(2);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(c));
    dc.DrawRectangle(inner);
    // Same colour as the swatch, so the text does not stand out.
    dc.SetTextForeground(c);
    dc.DrawText(wxString::FromUTF8(choices_[static_cast<size_t>(item)]), inner.GetTopLeft());
    // The highlighted item gets a focus rectangle inside the swatch.
    if (flags & wxODCB_PAINTING_SELECTED)
        wxRendererNative::Get().DrawFocusRect(const_cast<CListColorComboBox*>(this), dc, inner);
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // A black frame around the whole item row separates neighbouring swatches.
    dc.DrawRectangle(rect);
}

// ---- CListEdit ----

CListEdit::CListEdit(int row, int column, const std::string& initialText)
    : row_(row), column_(column), initial_(initialText) {}

// The grid becomes parent and focus target. wxTE_PROCESS_ENTER lets Enter reach the edit instead
// of the dialog.
bool CListEdit::CreateOver(wxWindow* grid, const wxRect& rect, long alignStyle, EndHandler onEnd) {
    grid_ = grid;
    onEnd_ = std::move(onEnd);
    if (!Create(grid, 1, wxString::FromUTF8(initial_), rect.GetPosition(), rect.GetSize(),
                wxBORDER_SIMPLE | alignStyle | wxTE_PROCESS_ENTER))
        return false;
    SetFont(grid->GetFont());
    Bind(wxEVT_CHAR, &CListEdit::OnChar, this);
    // Enter and Escape are routed to OnChar from the char hook so the dialog never gets them.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        // Enter and Escape end the edit; they are not dialog keys here.
        if (e.GetKeyCode() == WXK_ESCAPE || e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER)
            OnChar(e);
        else
            e.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, &CListEdit::OnKillFocus, this);
    SetFocus();
    // Everything is selected so the first typed character replaces the old value.
    SelectAll();
    return true;
}

// A digit may be added when there is no dot, a selection is being replaced, or the caret is at or
// before the dot; behind the dot only while fewer than decimalLimit decimals exist. With limit 3,
// "1.23" and caret at 4 allows a digit, "1.234" does not.
bool CListEdit::CanAddDecimalDigit(const FilterState& s) {
    const auto p = s.text.find('.');
    if (p == std::string::npos || s.start != s.end || s.start <= static_cast<long>(p)) return true;
    return static_cast<long>(s.text.size() - p - 1) < s.decimalLimit;
}

CListEdit::FilterResult CListEdit::FilterChar(int ch, const FilterState& s) {
    // A refused character also asks for a beep; an accepted one keeps the current limit unless a
    // branch changes it.
    FilterResult refuse{false, true, s.textLimit};
    FilterResult r{true, false, s.textLimit};
    const std::string& t = s.text;
    const auto dot = t.find('.');
    const bool signed_ = !t.empty() && (t[0] == '+' || t[0] == '-');
    // A dot must follow a digit directly: in "12" a caret at 2 may take one, a caret at 0 may not.
    if (ch == '.') {
        if (s.start <= 0 || s.start > static_cast<long>(t.size()) ||
            !std::isdigit(static_cast<unsigned char>(t[static_cast<size_t>(s.start - 1)])))
            return refuse;
        // With a dot already present, a dot is accepted only when the selection's start is at or
        // before that dot and its end at or after it.
        if (dot != std::string::npos)
            return s.start <= static_cast<long>(dot) && static_cast<long>(dot) <= s.end ? r : refuse;
        // The first dot raises the limit by one for itself, unless the caret stands exactly at the
        // current limit.
        if (s.start != s.textLimit) r.textLimit = s.textLimit + 1;
        return r;
    }
    if (ch == '+' || ch == '-') {
        // A sign only at the very start; with a sign already there it must be replaced through a
        // non-empty selection.
        if (s.start != 0) return refuse;
        if (signed_) return s.end > s.start ? r : refuse;
        // A new sign raises the limit by one for itself.
        r.textLimit = s.textLimit + 1;
        return r;
    }
    if (ch >= '0' && ch <= '9') {
        if (!CanAddDecimalDigit(s)) return refuse;
        // At a full text, replacing a single sign or dot with a digit is refused.
        if (static_cast<int>(t.size()) == s.textLimit && s.end - s.start == 1 && s.start >= 0 &&
            s.start < static_cast<long>(t.size())) {
            const char c = t[static_cast<size_t>(s.start)];
            if (c == '+' || c == '-' || c == '.') return refuse;
        }
        // Digits get digitLimit characters plus one each for an existing dot and sign: with 11
        // digits, "-1.5" allows 13 characters.
        r.textLimit = s.digitLimit + (dot != std::string::npos ? 1 : 0) + (signed_ ? 1 : 0);
        return r;
    }
    return refuse;
}

// A snapshot of the text, selection and limits, so FilterChar needs no window.
CListEdit::FilterState CListEdit::State() const {
    FilterState s;
    s.text = GetValue().ToStdString();
    GetSelection(&s.start, &s.end);
    s.textLimit = textLimit_;
    s.digitLimit = digitLimit_;
    s.decimalLimit = decimalLimit_;
    return s;
}

void CListEdit::ApplyLimit(int limit) {
    textLimit_ = limit;
    // A negative limit is passed on as 0.
    SetMaxLength(static_cast<unsigned long>(limit > 0 ? limit : 0));
}

void CListEdit::OnChar(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    // Copy, cut, paste and backspace pass without the filter.
    if (key == WXK_CONTROL_C || key == WXK_BACK || key == WXK_CONTROL_V || key == WXK_CONTROL_X) {
        event.Skip();
        return;
    }
    // Escape marks the edit cancelled; moving the focus then ends it with no text.
    if (key == WXK_ESCAPE) {
        cancelled_ = 1;
        if (grid_) grid_->SetFocus();
        return;
    }
    if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
        if (grid_) grid_->SetFocus();
        return;
    }
    // Keys from WXK_START on, Delete and Control chords are not typed characters and pass
    // unchecked.
    if (key == WXK_DELETE || key >= WXK_START || event.ControlDown()) {
        event.Skip();  // navigation and editing keys are not characters
        return;
    }
    const FilterState s = State();
    FilterResult r = FilterChar(key, s);
    if (!r.accept) {
        if (r.beep) wxBell();
        return;
    }
    ApplyLimit(r.textLimit);
    // The control's own limit: no room left unless a selection is replaced.
    if (static_cast<long>(s.text.size()) - (s.end - s.start) + 1 > textLimit_) {
        wxBell();
        return;
    }
    event.Skip();
}

void CListEdit::OnKillFocus(wxFocusEvent& event) {
    event.Skip();
    EndEditing();
}

void CListEdit::EndEditing() {
    // Going down with its window: the holder may be half gone already.
    if (ended_ || IsBeingDeleted()) return;
    // Set before the focus moves, so the loss of focus that SetFocus can cause finds the edit
    // already ended.
    ended_ = 1;
    // The text is read before the focus moves, while the control still holds it.
    const std::string text = GetValue().ToStdString();
    if (grid_) grid_->SetFocus();
    // A cancelled edit reports a null text; text lives only during the call.
    if (onEnd_) onEnd_(row_, column_, cancelled_ ? nullptr : &text);
}
