#pragma once
// A small settings grid edited in place: each column has an editor kind, each
// row a mask of its editable columns. A click on an editable cell opens a
// drop-down list of choices (colour swatches for kind 7) or a numeric edit
// over it; read-only cells are drawn grey. Every change is reported through
// one callback with the codes 2024..2027. The grid draws itself and its
// header into one off-screen bitmap, so it never flickers.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <wx/window.h>

#include "app/CListEditors.h"

// A number formatted with the decimals of a template text (byTemplate 1), or
// so that it has about `digits` digits (any other flag). C locale.
std::string FormatLikeTemplate(const std::string& templ, double value, int digits, unsigned char byTemplate);

class CSetupListCtrl : public wxWindow {
public:
    // (grid, code, 0, data): data points at a ListComboEnd for 2024, else null.
    using Callback = std::function<void(CSetupListCtrl* grid, int code, int zero, const void* data)>;

    CSetupListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);

    // Columns and rows.
    void InsertColumn(int column, const std::string& title, int align = wxALIGN_RIGHT, int width = 10);
    int GetColumnCount() const { return static_cast<int>(columns_.size()); }
    int GetColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);
    int GetItemCount() const { return static_cast<int>(rows_.size()); }
    void DeleteAllItems();
    std::string GetItemText(int row, int column) const;
    void SetItemText(int row, int column, const std::string& text);
    uint32_t GetItemData(int row) const;
    void SetItemData(int row, uint32_t mask);
    bool IsItemChecked(int row) const;
    void CheckItem(int row, bool checked);
    // Image 0 (empty box) or 1 (ticked box) on the first column's header.
    void SetHeaderImage(int image) { headerImage_ = image, Refresh(false); }
    int GetHeaderImage() const { return headerImage_; }

    void AddColumnKind(int kind) { kinds_.push_back(kind); }
    int ColumnKind(int column) const;
    void ClearColumnChoices(int kind);
    void AddColumnChoice(int kind, const std::string& text);
    const std::vector<std::string>* Choices(int kind) const;
    // Column 0 inserts a row at that index; other columns set the cell.
    int SetCell(int row, int column, const std::string& text, uint32_t itemData);
    void SetNotifyCallback(Callback cb) { callback_ = std::move(cb); }
    void AutoSizeColumns(int column = -1);
    int HitTestCell(const wxPoint& point, int* column) const;
    bool GetCellRect(int row, int column, wxRect& out) const;
    static int FindChoiceIndex(const std::vector<std::string>& choices, const std::string& text);
    CListComboBox* ShowInPlaceComboBox(int row, int column, const std::vector<std::string>& choices);
    CListEdit* ShowInPlaceEdit(int row, int column);

    // What the mouse does, public so that tests click as the operator would.
    void ClickAt(const wxPoint& point);
    void ClickHeaderAt(const wxPoint& point);
    // A double click on a header divider sizes the column to its contents.
    void DoubleClickAt(const wxPoint& point);
    // The ends of the in-place editors as the grid receives them.
    void OnComboEnd(const ListComboEnd& end);
    void OnEditEnd(int row, int column, const std::string* text);

    // Scrolling: the first row shown, the rows that fit whole, and bringing
    // a row into view (partly shown is enough; false for no such row).
    int GetTopIndex() const { return topRow_; }
    int GetCountPerPage() const;
    bool EnsureVisible(int row);
    // Ends an open editor (through the focus), then scrolls.
    void OnScroll(wxScrollWinEvent& event);
    // The row height follows the font.
    bool SetFont(const wxFont& font) override;

    int RowHeight() const { return rowHeight_; }
    int HeaderHeight() const { return headerHeight_; }
    // Paints the grid into a bitmap of its size (tests look at it).
    void Render(wxDC& dc);

private:
    struct Column {
        std::string title;
        int align;
        int width;
    };
    struct Row {
        std::vector<std::string> cells;
        uint32_t mask = 0;
        bool checked = false;
    };
    void Notify(int code, const void* data);
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    int ColumnLeft(int column) const;
    bool Editable(int row, int column) const;
    bool PlaceCell(int row, int column, wxRect& cell);
    void OnSetFont();
    void OnWheel(wxMouseEvent& event);
    void EndOpenEditors();
    int ScrollTarget(const wxScrollWinEvent& event) const;
    void ScrollRowsTo(int top);
    void ScrollXTo(int x);
    void UpdateScrollBars();

    std::vector<Column> columns_;
    std::vector<Row> rows_;
    std::vector<int> kinds_;
    std::map<int, std::vector<std::string>> choices_;
    Callback callback_;
    CListEdit* edit_ = nullptr;
    int editorShown_ = 0;  // set when a drop-down list opened, cleared by a scroll
    int topRow_ = 0;
    int scrollX_ = 0;      // pixels
    int headerImage_ = 0;
    int rowHeight_ = 22;
    int headerHeight_ = 24;
    wxColour text_, background_;
};
