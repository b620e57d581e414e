#pragma once
// In-place editors of the settings grid: a drop-down list of fixed choices
// (with a colour-swatch variant) and a numeric edit that refuses characters
// which do not fit a decimal number. Both report their end to the grid
// through a callback and give the focus back to the grid.
#include <functional>
#include <string>
#include <vector>

#include <wx/odcombo.h>
#include <wx/textctrl.h>

// The grid's private notification codes.
enum SetupListCode : int {
    WM_SETUPLIST_COMBOEND = 2024,
    WM_SETUPLIST_EDITEND = 2025,
    WM_SETUPLIST_CHECKCLICK = 2026,
    WM_SETUPLIST_HEADERCHECK = 2027,
};

struct ListComboEnd {
    int row = 0;
    int column = 0;
    int selected = -1;
    int cancelled = 0;
};

class CListComboBox : public wxOwnerDrawnComboBox {
public:
    using EndHandler = std::function<void(int message, const ListComboEnd& end)>;

    // grid receives the focus back; onEnd gets (endMessage, data) when the
    // selection changed. The list destroys itself after it lost the focus.
    CListComboBox(wxWindow* grid, int row, int column, const std::vector<std::string>& choices, int initialSelection,
                  int endMessage, EndHandler onEnd);
    // Creates the window over the rectangle (the parent is the grid).
    bool CreateOver(const wxRect& rect, long extraStyle = 0);

    int GetRow() const { return row_; }
    int GetColumn() const { return column_; }
    bool IsCancelled() const { return cancelled_ != 0; }

    // Handlers, public so that tests can drive them.
    void OnCharHook(wxKeyEvent& event);
    void OnCloseUp(wxCommandEvent& event);
    void OnKillFocus(wxFocusEvent& event);
    // What the loss of focus does; once only.
    void EndEditing();

protected:
    wxWindow* grid_;
    int row_, column_;
    std::vector<std::string> choices_;
    int initial_;
    int endMessage_;
    EndHandler onEnd_;
    int cancelled_ = 0;
    bool ended_ = false;
};

// Each choice is a Windows colour value (0x00BBGGRR) written as decimal text,
// drawn as a swatch.
class CListColorComboBox : public CListComboBox {
public:
    using CListComboBox::CListComboBox;
    ~CListColorComboBox() override;
    static wxColour ColourOfChoice(const std::string& decimalText);

protected:
    void OnDrawItem(wxDC& dc, const wxRect& rect, int item, int flags) const override;
};

class CListEdit : public wxTextCtrl {
public:
    // text == nullptr: the edit was cancelled.
    using EndHandler = std::function<void(int row, int column, const std::string* text)>;

    CListEdit(int row, int column, const std::string& initialText);
    bool CreateOver(wxWindow* grid, const wxRect& rect, long alignStyle, EndHandler onEnd);
    void SetDecimalLimit(int n) { decimalLimit_ = n; }
    void SetDigitLimit(int n) { digitLimit_ = n; }
    int GetTextLimit() const { return textLimit_; }

    // The character filter as a pure rule: accepts or refuses ch for the
    // text and selection, and gives the text limit that follows.
    struct FilterState {
        std::string text;
        long start = 0, end = 0;
        int textLimit = 32767;
        int digitLimit = 11;
        int decimalLimit = 4;
    };
    struct FilterResult {
        bool accept = false;
        bool beep = false;
        int textLimit = 32767;
    };
    static FilterResult FilterChar(int ch, const FilterState& state);
    static bool CanAddDecimalDigit(const FilterState& state);

    // Handlers, public so that tests can drive them.
    void OnChar(wxKeyEvent& event);
    void OnKillFocus(wxFocusEvent& event);
    // What the loss of focus does; once only.
    void EndEditing();

private:
    FilterState State() const;
    void ApplyLimit(int limit);

    wxWindow* grid_ = nullptr;
    EndHandler onEnd_;
    int row_, column_;
    std::string initial_;
    int decimalLimit_ = 4;
    int digitLimit_ = 11;
    int textLimit_ = 32767;
    int cancelled_ = 0;
    int ended_ = 0;
};
