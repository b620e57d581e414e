/*
 * Draws a scrollable grid of text cells under a header and edits single cells in place. Each row
 * holds its cell texts, a check flag and a 32-bit mask whose bit n makes column n editable, bit 0
 * also enabling the row's check box. A column's kind, from ColumnKind, decides what a click does:
 * toggle a check box, open a drop-down list of that kind's choices, or open a numeric edit.
 * Editors are child windows over the cell and report back through OnComboEnd and OnEditEnd, which
 * update the cell and pass a code to callback_. Vertical scrolling counts rows (topRow_),
 * horizontal counts pixels (scrollX_); layout changes go through UpdateScrollBars.
 */
#include "app/CSetupListCtrl.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdlib>

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/renderer.h>
#include <wx/settings.h>

#include "core/NumberText.h"

// With byTemplate 1 the decimals follow the template: "7.50" gives 2 decimals, "7" gives none,
// while a template ending in '.' or with more than 3 decimals is returned as it is. Otherwise
// digits is a total width: 123.456 with digits 5 puts the dot at 3 in "123.456", leaving 2
// decimals, "123.46".
std::string FormatLikeTemplate(const std::string& templ, double value, int digits, unsigned char byTemplate) {
    // Infinite or NaN values are written as 0.
    if (!std::isfinite(value)) value = 0;
    if (byTemplate == 1) {
        const size_t dot = templ.find('.');
        if (dot == std::string::npos) return numtext::FormatFixed(value, 0);
        const size_t n = templ.size() - dot - 1;
        if (n >= 1 && n <= 3) return numtext::FormatFixed(value, static_cast<int>(n));
        return templ;
    }
    const std::string three = numtext::FormatFixed(value, 3);
    const long p = static_cast<long>(three.find('.'));
    const long d = digits - p;
    return numtext::FormatFixed(value, static_cast<int>(std::clamp(d, 0L, 3L)));
}

// wxWANTS_CHARS keeps keys such as Tab and Enter coming to this window.
CSetupListCtrl::CSetupListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxWindow(parent, id, pos, size, wxBORDER_SUNKEN | wxWANTS_CHARS | wxVSCROLL | wxHSCROLL) {
    text_ = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    background_ = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // Row and header heights must exist before the first scrollbar update.
    OnSetFont();
    Bind(wxEVT_PAINT, &CSetupListCtrl::OnPaint, this);
    for (const auto type : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
                            wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
                            wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
        Bind(type, &CSetupListCtrl::OnScroll, this);
    Bind(wxEVT_MOUSEWHEEL, &CSetupListCtrl::OnWheel, this);
    // A resize changes how many rows fit, so the scroll ranges are recomputed.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        UpdateScrollBars();
        e.Skip();
    });
    Bind(wxEVT_LEFT_DOWN, &CSetupListCtrl::OnLeftDown, this);
    // Double clicks do nothing, but on a header divider, which sizes the column.
    Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) { DoubleClickAt(e.GetPosition()); });
    // Right clicks are swallowed: no context menu, no selection.
    Bind(wxEVT_RIGHT_DOWN, [](wxMouseEvent&) {});
}

void CSetupListCtrl::InsertColumn(int column, const std::string& title, int align, int width) {
    // A position past the end appends; every existing row gets an empty cell at the same place.
    column = std::clamp(column, 0, GetColumnCount());
    columns_.insert(columns_.begin() + column, Column{title, align, width});
    for (Row& r : rows_) r.cells.insert(r.cells.begin() + std::min<size_t>(column, r.cells.size()), "");
    UpdateScrollBars();
}

int CSetupListCtrl::GetColumnWidth(int c) const { return c >= 0 && c < GetColumnCount() ? columns_[c].width : 0; }
void CSetupListCtrl::SetColumnWidth(int c, int w) {
    if (c >= 0 && c < GetColumnCount()) columns_[c].width = w;
    UpdateScrollBars();
}

void CSetupListCtrl::DeleteAllItems() {
    rows_.clear();
    UpdateScrollBars();
    Refresh(false);
}

std::string CSetupListCtrl::GetItemText(int row, int column) const {
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= static_cast<int>(rows_[row].cells.size()))
        return {};
    return rows_[row].cells[column];
}

void CSetupListCtrl::SetItemText(int row, int column, const std::string& text) {
    // Texts for columns beyond the column count are dropped.
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= GetColumnCount()) return;
    rows_[row].cells[column] = text;
    Refresh(false);
}

// Out-of-range rows read as mask 0, which makes all their cells read-only.
uint32_t CSetupListCtrl::GetItemData(int row) const { return row >= 0 && row < GetItemCount() ? rows_[row].mask : 0; }
void CSetupListCtrl::SetItemData(int row, uint32_t mask) {
    if (row >= 0 && row < GetItemCount()) rows_[row].mask = mask;
}
bool CSetupListCtrl::IsItemChecked(int row) const { return row >= 0 && row < GetItemCount() && rows_[row].checked; }
void CSetupListCtrl::CheckItem(int row, bool checked) {
    if (row >= 0 && row < GetItemCount()) rows_[row].checked = checked;
    Refresh(false);
}

// -1 for columns without a kind; kind 1 is the check-box column, 3 and 7 to 10 drop-down lists, 7
// drawn as colour swatches, 4 to 6 numeric edits.
int CSetupListCtrl::ColumnKind(int c) const { return c >= 0 && c < static_cast<int>(kinds_.size()) ? kinds_[c] : -1; }

namespace {
// Kinds 11 to 14 may hold choices, but a click opens a list only for 3 and 7 to 10.
bool HasChoices(int kind) { return kind == 3 || (kind >= 7 && kind <= 14); }
}  // namespace

void CSetupListCtrl::ClearColumnChoices(int kind) {
    // operator[] creates the entry, so after a clear Choices returns an empty list rather than
    // null.
    if (HasChoices(kind)) choices_[kind].clear();
}
void CSetupListCtrl::AddColumnChoice(int kind, const std::string& text) {
    if (HasChoices(kind)) choices_[kind].push_back(text);
}
// Null only for a kind never given choices or cleared.
const std::vector<std::string>* CSetupListCtrl::Choices(int kind) const {
    auto it = choices_.find(kind);
    return it == choices_.end() ? nullptr : &it->second;
}

int CSetupListCtrl::SetCell(int row, int column, const std::string& text, uint32_t itemData) {
    // Column 0 inserts a new row at the clamped position and returns its index; other columns set
    // text in an existing row and return 1, or -1 when the row or column does not exist.
    if (column == 0) {
        row = std::clamp(row, 0, GetItemCount());
        Row r;
        // At least one cell, so a row inserted before any column exists still holds its column-0
        // text.
        r.cells.assign(std::max(GetColumnCount(), 1), "");
        r.cells[0] = text;
        r.mask = itemData;
        rows_.insert(rows_.begin() + row, r);
        UpdateScrollBars();
        Refresh(false);
        return row;
    }
    if (row < 0 || row >= GetItemCount() || column >= GetColumnCount()) return -1;
    SetItemText(row, column, text);
    return 1;
}

void CSetupListCtrl::AutoSizeColumns(int column) {
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    // A negative column sizes every column.
    const int from = column < 0 ? 0 : column;
    const int to = column < 0 ? GetColumnCount() - 1 : column;
    for (int c = from; c <= to && c < GetColumnCount(); ++c) {
        int content = 0;
        for (const Row& r : rows_) content = std::max(content, dc.GetTextExtent(wxString::FromUTF8(r.cells[c])).x + 12);
        const int header = dc.GetTextExtent(wxString::FromUTF8(columns_[c].title)).x + 14;
        // Example: widest cell 80 pixels, title 50 gives max(30, 92, 64) = 92; column 0 gets 25
        // more, 117, whatever its kind.
        int width = std::max({30, content, header});
        if (c == 0) width += 5 + 20;  // the header check box and the row check boxes
        columns_[c].width = width;
    }
    UpdateScrollBars();
    Refresh(false);
}

int CSetupListCtrl::ColumnLeft(int column) const {
    int x = 0;
    // ColumnLeft(GetColumnCount()) is the total width of all columns.
    for (int c = 0; c < column && c < GetColumnCount(); ++c) x += columns_[c].width;
    return x;
}

int CSetupListCtrl::HitTestCell(const wxPoint& p, int* column) const {
    if (column) *column = 0;
    // The header is no cell: -1, with column left at 0.
    if (p.y < headerHeight_) return -1;
    // Example: header 22, row height 20, topRow_ 3, y 65 gives 3 + 43 / 20 = 5.
    const int row = topRow_ + (p.y - headerHeight_) / rowHeight_;
    if (row < 0 || row >= GetItemCount()) return -1;
    int x = -scrollX_;
    for (int c = 0; c < GetColumnCount(); ++c) {
        // A point on a border belongs to the left column.
        if (p.x >= x && p.x <= x + columns_[c].width) {
            if (column) *column = c;
            return row;
        }
        x += columns_[c].width;
    }
    // Right of the last column nothing is hit.
    return -1;
}

bool CSetupListCtrl::GetCellRect(int row, int column, wxRect& out) const {
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= GetColumnCount()) return false;
    // In client coordinates after scrolling, so the rectangle may lie partly or wholly outside the
    // client area.
    out = wxRect(ColumnLeft(column) - scrollX_, headerHeight_ + (row - topRow_) * rowHeight_, columns_[column].width,
                 rowHeight_);
    return true;
}

// Exact text match only; -1 when the text is none of the choices.
int CSetupListCtrl::FindChoiceIndex(const std::vector<std::string>& choices, const std::string& text) {
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == text) return static_cast<int>(i);
    return -1;
}

bool CSetupListCtrl::Editable(int row, int column) const {
    // Mask 0b101 makes columns 0 and 2 editable; columns from 32 on never are.
    return column >= 0 && column < 32 && (GetItemData(row) >> column & 1u) != 0;
}

// ---- scrolling ----

int CSetupListCtrl::GetCountPerPage() const {
    // Only whole rows below the header count; 0 when the window is shorter than the header.
    return std::max(0, (GetClientSize().y - headerHeight_) / rowHeight_);
}

bool CSetupListCtrl::EnsureVisible(int row) {
    if (row < 0 || row >= GetItemCount()) return false;
    // A row counts as shown when its top is inside the client area, even if its bottom is cut off.
    const bool shown = row >= topRow_ && headerHeight_ + (row - topRow_) * rowHeight_ < GetClientSize().y;
    if (row < topRow_) ScrollRowsTo(row);
    else if (!shown) ScrollRowsTo(row - std::max(GetCountPerPage(), 1) + 1);
    return true;
}

void CSetupListCtrl::ScrollRowsTo(int top) {
    // The top stays in 0 to rows minus page: 30 rows, 10 per page, gives at most 20.
    top = std::clamp(top, 0, std::max(0, GetItemCount() - std::max(GetCountPerPage(), 1)));
    if (top == topRow_) return;
    topRow_ = top;
    SetScrollPos(wxVERTICAL, topRow_);
    Refresh(false);
}

void CSetupListCtrl::ScrollXTo(int x) {
    // Scrolls at most until the last column's right edge reaches the client's right edge.
    x = std::clamp(x, 0, std::max(0, ColumnLeft(GetColumnCount()) - GetClientSize().x));
    if (x == scrollX_) return;
    scrollX_ = x;
    SetScrollPos(wxHORIZONTAL, scrollX_);
    Refresh(false);
}

void CSetupListCtrl::UpdateScrollBars() {
    const int page = std::max(GetCountPerPage(), 1);
    const int width = ColumnLeft(GetColumnCount());
    // Keep the positions inside the new ranges first.
    topRow_ = std::clamp(topRow_, 0, std::max(0, GetItemCount() - page));
    scrollX_ = std::clamp(scrollX_, 0, std::max(0, width - GetClientSize().x));
    // The vertical bar counts rows, the horizontal one pixels.
    SetScrollbar(wxVERTICAL, topRow_, page, GetItemCount());
    SetScrollbar(wxHORIZONTAL, scrollX_, GetClientSize().x, width);
}

int CSetupListCtrl::ScrollTarget(const wxScrollWinEvent& event) const {
    const bool vertical = event.GetOrientation() == wxVERTICAL;
    const int now = vertical ? topRow_ : scrollX_;
    // A line is 1 row or 10 pixels; a page is the rows per page or the client width.
    const int line = vertical ? 1 : 10;
    const int page = vertical ? std::max(GetCountPerPage(), 1) : std::max(GetClientSize().x, 1);
    const wxEventType t = event.GetEventType();
    if (t == wxEVT_SCROLLWIN_TOP) return 0;
    if (t == wxEVT_SCROLLWIN_BOTTOM) return INT_MAX / 2;  // clamped by the scroll
    if (t == wxEVT_SCROLLWIN_LINEUP) return now - line;
    if (t == wxEVT_SCROLLWIN_LINEDOWN) return now + line;
    if (t == wxEVT_SCROLLWIN_PAGEUP) return now - page;
    if (t == wxEVT_SCROLLWIN_PAGEDOWN) return now + page;
    // Thumb track and release carry their own position.
    return event.GetPosition();
}

void CSetupListCtrl::OnScroll(wxScrollWinEvent& event) {
    // Editors sit at fixed positions over cells, so they are ended before the rows move.
    EndOpenEditors();
    if (editorShown_) {
        // editorShown_ is set only when a list opened; the repaint clears where it stood.
        Refresh(false);
        editorShown_ = 0;
    }
    const int target = ScrollTarget(event);
    if (event.GetOrientation() == wxVERTICAL)
        ScrollRowsTo(target);
    else
        ScrollXTo(target);
}

void CSetupListCtrl::OnWheel(wxMouseEvent& event) {
    // The integer division drops rotations smaller than one wheel step; rotation 120, delta 120
    // and 3 lines per action moves the top up 3 rows.
    const int lines = event.GetWheelRotation() / std::max(event.GetWheelDelta(), 1) * event.GetLinesPerAction();
    if (lines == 0) return;
    // Sent as a thumb position, so ScrollRowsTo clamps it like any other target.
    wxScrollWinEvent scroll(wxEVT_SCROLLWIN_THUMBTRACK, topRow_ - lines, wxVERTICAL);
    OnScroll(scroll);
}

void CSetupListCtrl::EndOpenEditors() {
    // Taking the focus ends an editor through its loss of focus; where the
    // toolkit delivers that late (or not, without a window manager), the
    // editor is ended here all the same: it ends only once either way.
    wxWindow* focus = FindFocus();
    if (focus != nullptr && focus != this) SetFocus();
    for (wxWindow* child : GetChildren()) {
        // Each editor's end runs at most once, so calling it here after the focus change is
        // harmless when that already ended it.
        if (auto* edit = dynamic_cast<CListEdit*>(child)) edit->EndEditing();
        if (auto* box = dynamic_cast<CListComboBox*>(child)) box->EndEditing();
    }
}

// Brings the row into view and, when the cell's left edge is outside the
// client area, scrolls it there. False when the row cannot be shown or the
// column does not exist.
bool CSetupListCtrl::PlaceCell(int row, int column, wxRect& cell) {
    if (!EnsureVisible(row)) return false;
    if (column < 0 || column >= GetColumnCount()) return false;
    const int left = ColumnLeft(column) - scrollX_;
    // A column whose left edge is out of view is scrolled so that edge lands at the client's left.
    if (left < 0 || left > GetClientSize().x) ScrollXTo(scrollX_ + left);
    return GetCellRect(row, column, cell);
}

void CSetupListCtrl::OnSetFont() {
    // The rows and the header follow the height of the new font.
    rowHeight_ = std::max(GetCharHeight() + 8, 20);
    headerHeight_ = rowHeight_ + 2;
    UpdateScrollBars();
    Refresh(false);
}

bool CSetupListCtrl::SetFont(const wxFont& font) {
    // The heights change only when the font was actually set.
    if (!wxWindow::SetFont(font)) return false;
    OnSetFont();
    return true;
}

// ---- editors ----

CListComboBox* CSetupListCtrl::ShowInPlaceComboBox(int row, int column, const std::vector<std::string>& choices) {
    wxRect cell;
    if (!PlaceCell(row, column, cell)) return nullptr;
    // A list opens only when the cell's current text is one of the choices.
    const int index = FindChoiceIndex(choices, GetItemText(row, column));
    if (index < 0) return nullptr;
    const int kind = ColumnKind(column);
    auto end = [this](int, const ListComboEnd& e) { OnComboEnd(e); };
    // Colour columns get the swatch list; both report through OnComboEnd. The box is a child of
    // this grid and destroys itself once editing ends.
    CListComboBox* box = kind == 7 ? new CListColorComboBox(this, row, column, choices, index, WM_SETUPLIST_COMBOEND, end)
                                   : new CListComboBox(this, row, column, choices, index, WM_SETUPLIST_COMBOEND, end);
    // The height passed is the limit for the drop-down list, so it reaches below the cell.
    const wxRect r(cell.x + 4, cell.y, cell.width + 7, cell.height + 5 * rowHeight_ + 100);
    if (!box->CreateOver(r)) {
        delete box;
        return nullptr;
    }
    editorShown_ = 1;
    return box;
}

CListEdit* CSetupListCtrl::ShowInPlaceEdit(int row, int column) {
    wxRect cell;
    if (!PlaceCell(row, column, cell)) return nullptr;
    // One edit at a time: a previous one is destroyed before the new one is made.
    if (edit_) {
        edit_->Destroy();
        edit_ = nullptr;
    }
    const int align = columns_[column].align;
    const long style = align == wxALIGN_RIGHT ? wxTE_RIGHT : align == wxALIGN_CENTER ? wxTE_CENTER : wxTE_LEFT;
    // The edit's right edge stops at the client area; its width is at least 10 pixels.
    const int right = std::min(cell.x + 4 + cell.width - 3, GetClientSize().x);
    auto* edit = new CListEdit(row, column, GetItemText(row, column));
    const wxRect r(cell.x + 4, cell.y, std::max(right - cell.x - 4, 10), cell.height);
    if (!edit->CreateOver(this, r, style, [this](int rw, int c, const std::string* t) { OnEditEnd(rw, c, t); })) {
        delete edit;
        return nullptr;
    }
    // Set after creation, before any typed character reaches the filter.
    edit->SetDecimalLimit(3);
    edit->SetDigitLimit(11);
    edit_ = edit;
    return edit;
}

void CSetupListCtrl::Notify(int code, const void* data) {
    // data points to a ListComboEnd for a list end and is null otherwise; it is valid only during
    // the callback.
    if (callback_) callback_(this, code, 0, data);
}

void CSetupListCtrl::OnComboEnd(const ListComboEnd& end) {
    // A cancelled list changes nothing and sends no notification.
    if (end.cancelled) return;
    const int kind = ColumnKind(end.column);
    // Only these kinds write the chosen text into the cell.
    if (kind == 3 || (kind >= 7 && kind <= 10)) {
        const auto* list = Choices(kind);
        if (list && end.selected >= 0 && end.selected < static_cast<int>(list->size()))
            SetItemText(end.row, end.column, (*list)[end.selected]);
    }
    Notify(WM_SETUPLIST_COMBOEND, &end);
}

void CSetupListCtrl::OnEditEnd(int row, int column, const std::string* text) {
    if (text) {
        double value = 0;
        if (!numtext::ParseLeadingDouble(*text, value) || !std::isfinite(value)) value = 0;
        // The stored text takes the decimals of what was typed: "4.25" stays "4.25", text without
        // a number is stored as "0".
        SetItemText(row, column, FormatLikeTemplate(*text, value, 11, 1));
    }
    // The edit goes once its own handling has returned.
    if (CListEdit* e = edit_) {
        edit_ = nullptr;
        // Destroy is deferred because this runs from the edit's own handler.
        e->CallAfter([e] { e->Destroy(); });
    }
    // Sent for cancelled edits too, with the cell unchanged.
    Notify(WM_SETUPLIST_EDITEND, nullptr);
}

void CSetupListCtrl::ClickAt(const wxPoint& p) {
    int column = 0;
    const int row = HitTestCell(p, &column);
    if (row < 0) return;
    const int kind = ColumnKind(column);
    if (kind == 1) {
        // The row's check box reacts only when bit 0 of its mask is set.
        if (GetItemData(row) & 1u) rows_[row].checked = !rows_[row].checked;
        Refresh(false);
        Notify(WM_SETUPLIST_CHECKCLICK, nullptr);
        return;
    }
    // Read-only cells and columns without a kind ignore clicks.
    if (!Editable(row, column) || kind < 0) return;
    if (kind == 3 || (kind >= 7 && kind <= 10)) {
        if (const auto* list = Choices(kind)) ShowInPlaceComboBox(row, column, *list);
    } else if (kind >= 4 && kind <= 6) {
        ShowInPlaceEdit(row, column);
    }
}

void CSetupListCtrl::ClickHeaderAt(const wxPoint& p) {
    if (p.y >= headerHeight_ || ColumnKind(0) != 1) return;
    // Only the header check box's area, the first 20 pixels or the column width if narrower; the
    // header image itself is not changed here.
    if (p.x < 0 || p.x > std::min(20, GetColumnWidth(0))) return;
    Refresh(false);
    Notify(WM_SETUPLIST_HEADERCHECK, nullptr);
}

void CSetupListCtrl::DoubleClickAt(const wxPoint& p) {
    if (p.y >= headerHeight_) return;
    int right = 0;
    for (int c = 0; c < GetColumnCount(); ++c) {
        right += columns_[c].width;
        // A divider is hit within 3 pixels of a column's right edge, summed from the left.
        if (std::abs(p.x - right) <= 3) {
            AutoSizeColumns(c);
            return;
        }
    }
}

void CSetupListCtrl::OnLeftDown(wxMouseEvent& event) {
    // Taking the focus first ends any open editor through its loss of focus.
    SetFocus();
    if (event.GetY() < headerHeight_)
        ClickHeaderAt(event.GetPosition());
    else
        ClickAt(event.GetPosition());
}

void CSetupListCtrl::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    Render(dc);
}

void CSetupListCtrl::Render(wxDC& dc) {
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(background_));
    dc.Clear();
    dc.SetFont(GetFont());
    wxRendererNative& native = wxRendererNative::Get();
    const wxColour grey = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    const wxColour lines(210, 210, 210);

    // Header: it scrolls sideways with the columns, never down.
    int x = -scrollX_;
    for (int c = 0; c < GetColumnCount(); ++c) {
        const wxRect h(x, 0, columns_[c].width, headerHeight_);
        native.DrawHeaderButton(this, dc, h);
        wxRect label = h.Deflate(4, 0);
        if (c == 0 && ColumnKind(0) == 1) {
            // The header box is checked only while headerImage_ is 1.
            native.DrawCheckBox(this, dc, wxRect(h.x + 3, h.y + (h.height - 15) / 2, 15, 15),
                                headerImage_ == 1 ? int(wxCONTROL_CHECKED) : 0);
            label.x += 20, label.width -= 20;
        }
        dc.SetTextForeground(text_);
        dc.DrawLabel(wxString::FromUTF8(columns_[c].title), label, wxALIGN_CENTER_VERTICAL | wxALIGN_CENTER_HORIZONTAL);
        x += columns_[c].width;
    }
    // Rows: editable text in the text colour, read-only in grey; colours as swatches.
    for (int r = topRow_; r < GetItemCount() && headerHeight_ + (r - topRow_) * rowHeight_ < size.y; ++r) {
        for (int c = 0; c < GetColumnCount(); ++c) {
            wxRect cell;
            GetCellRect(r, c, cell);
            dc.SetPen(wxPen(lines));
            dc.SetBrush(*wxTRANSPARENT_BRUSH);
            // One pixel wider and higher, so neighbouring cells share their grid lines.
            dc.DrawRectangle(cell.x, cell.y, cell.width + 1, cell.height + 1);
            const std::string& t = rows_[r].cells[c];
            // Colour columns show only a swatch, no text.
            if (ColumnKind(c) == 7) {
                const wxRect sw = cell.Deflate(3);
                dc.SetBrush(wxBrush(CListColorComboBox::ColourOfChoice(t)));
                dc.SetPen(*wxBLACK_PEN);
                dc.DrawRectangle(sw);
                continue;
            }
            wxRect label = cell.Deflate(5, 0);
            if (c == 0 && ColumnKind(0) == 1) {
                // Rows without bit 0 in their mask show a disabled check box.
                native.DrawCheckBox(this, dc, wxRect(cell.x + 3, cell.y + (cell.height - 15) / 2, 15, 15),
                                    (rows_[r].checked ? int(wxCONTROL_CHECKED) : 0) |
                                        ((rows_[r].mask & 1u) ? 0 : int(wxCONTROL_DISABLED)));
                label.x += 20, label.width -= 20;
            }
            // Read-only cells are drawn in the grey-text colour.
            dc.SetTextForeground(Editable(r, c) ? text_ : grey);
            const int align = columns_[c].align == wxALIGN_RIGHT    ? wxALIGN_RIGHT
                              : columns_[c].align == wxALIGN_CENTER ? wxALIGN_CENTER_HORIZONTAL
                                                                    : wxALIGN_LEFT;
            dc.DrawLabel(wxString::FromUTF8(t), label, align | wxALIGN_CENTER_VERTICAL);
        }
    }
}
