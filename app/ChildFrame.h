#pragma once
// The one document window (always filling the document area) with the main
// view over the document, and the document itself, which holds no data.
#include <string>

#include <wx/panel.h>

class PageContext;
class ReportTable;
class ScrollPrintView;
class SettingData;

class CDormioDoc {
public:
    bool OnNewDocument() { return true; }
    // Any title is replaced by an empty one: no document name in a title.
    void SetTitle(const std::string&) { title_.clear(); }
    const std::string& GetTitle() const { return title_; }

private:
    std::string title_;
};

class CChildFrame : public wxPanel {
public:
    CChildFrame(wxWindow* parent, CDormioDoc* document, PageContext& context, const SettingData& settings,
                ReportTable& report);
    ScrollPrintView* GetView() const { return view_; }
    CDormioDoc* GetDocument() const { return document_; }

private:
    CDormioDoc* document_;
    ScrollPrintView* view_;
};
