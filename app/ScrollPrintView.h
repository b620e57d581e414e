#pragma once
// The main view. It shows one of three faces: the connection face (the
// connection information), the report face (the test report drawn at the
// client width) and the measurement face (the measuring monitor with its
// trend graphs). The connection and measurement contents are windows given
// by the pages that own them; until then a placeholder stands in. The report
// face is painted by the view itself.
#include <array>
#include <functional>
#include <vector>

#include <wx/scrolwin.h>

class CDormioDoc;
class PageContext;
class ReportTable;
class SettingData;
class wxDC;

enum class ViewFace { Connection = 0, Report = 1, Measurement = 2 };

class ScrollPrintView : public wxScrolledWindow {
public:
    using CommandListener = std::function<void(int id)>;

    // The view draws the report from the tables on the context's paper and
    // picks its face by the context's step.
    ScrollPrintView(wxWindow* parent, CDormioDoc* document, PageContext& context, const SettingData& settings,
                    ReportTable& report);

    // The view's stage of the command routing: the face follows the step
    // commands, then the listeners of the face contents run.
    void OnCmdMsg(int id);
    void AddCommandListener(CommandListener listener);

    void SetFace(ViewFace face);
    ViewFace GetFace() const { return face_; }
    // Replaces a face's placeholder; the view owns the window from then on.
    void SetFaceWindow(ViewFace face, wxWindow* window);
    wxWindow* GetFaceWindow(ViewFace face) const { return faces_[static_cast<size_t>(face)]; }
    CDormioDoc* GetDocument() const { return document_; }

    // Scroll sizes in 0.01 mm, as the step and trend commands set them.
    void SetScrollSizes(int widthHimetric, int heightHimetric);
    wxSize GetScrollSizes() const { return scrollSizes_; }
    // Draws the report for a client width (the paper edge only on screen).
    void DrawReport(wxDC& dc, int clientWidth, bool onScreen);

private:
    void LayoutFaces();
    void OnPaint(wxPaintEvent& event);
    // The embedded pages' visibility for a routed command.
    void ApplyFaceVisibility(int id);

    CDormioDoc* document_;
    PageContext& context_;
    const SettingData& settings_;
    ReportTable& report_;
    std::array<wxWindow*, 3> faces_{};
    ViewFace face_ = ViewFace::Connection;
    wxSize scrollSizes_{19300, 5000};
    wxSize scrollPixels_;
    std::vector<CommandListener> listeners_;
};
