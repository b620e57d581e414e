/*
 * Runs the main view: a scrolled window that shows one face window at a time or paints the report
 * itself. Step and trend commands reach OnCmdMsg, which sets which face windows are shown and
 * picks the face and the scroll size in 0.01 mm. It then passes the id to the registered listeners
 * and repaints. LayoutFaces puts each shown face at the scrolled origin and sizes the virtual area
 * to cover the faces and the scroll size. Placeholder sheets fill the connection and measurement
 * slots until SetFaceWindow replaces them; the report slot stays empty so that OnPaint's drawing
 * shows.
 */
#include "app/ScrollPrintView.h"

#include <wx/dcbuffer.h>
#include <wx/dcscreen.h>
#include <wx/arrstr.h>
#include <wx/panel.h>

#include "app/AppCommands.h"
#include "app/PageContext.h"
#include "core/SettingData.h"
#include "report/ReportPainter.h"
#include "report/WxReportCanvas.h"

namespace {

// Stands in for a face's contents: a sheet with a heading and a note.
class FaceSheet : public wxPanel {
public:
    // A placeholder page; it is destroyed when a real face window takes its slot.
    FaceSheet(wxWindow* parent, const wxString& heading, const wxString& note)
        : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), heading_(heading),
          note_(note) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) { Paint(); });
        Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
            e.Skip();
            // The sheet is centred on the client size, so a resize must repaint the whole panel.
            Refresh(false);
        });
    }

private:
    void Paint() {
        wxAutoBufferedPaintDC dc(this);
        const wxSize c = GetClientSize();
        dc.SetBackground(wxBrush(wxColour(226, 230, 238)));
        dc.Clear();
        // The sheet is at most 520 by 300 with 20 pixels of margin each side. For example, a 400
        // by 200 client gives a 360 by 160 sheet at x 20. When either side comes out zero or less,
        // only the background is drawn.
        const int w = std::min(c.x - 40, 520), h = std::min(c.y - 40, 300);
        if (w <= 0 || h <= 0) return;
        const int x = (c.x - w) / 2, y = 24;
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(wxColour(200, 205, 215)));
        dc.DrawRectangle(x + 3, y + 3, w, h);
        dc.SetBrush(*wxWHITE_BRUSH);
        dc.SetPen(wxPen(wxColour(180, 186, 200)));
        dc.DrawRectangle(x, y, w, h);
        dc.SetBrush(wxBrush(wxColour(0, 0, 200)));
        dc.SetPen(*wxTRANSPARENT_PEN);
        // The 6-pixel band across the sheet's top edge is drawn over the white body.
        dc.DrawRectangle(x, y, w, 6);

        wxFont hf(wxFontInfo(14).Family(wxFONTFAMILY_SWISS).Bold());
        dc.SetFont(hf);
        dc.SetTextForeground(wxColour(10, 20, 110));
        dc.DrawText(heading_, x + 24, y + 26);
        dc.SetPen(wxPen(wxColour(210, 214, 224)));
        dc.DrawLine(x + 24, y + 60, x + w - 24, y + 60);
        dc.SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_SWISS)));
        dc.SetTextForeground(wxColour(70, 76, 90));
        int ty = y + 74;
        // The note is wrapped to the sheet width less the 24-pixel indents on both sides.
        for (const wxString& line : Wrap(dc, note_, w - 48)) {
            dc.DrawText(line, x + 24, ty);
            ty += dc.GetCharHeight() + 3;
        }
    }
    // Breaks the text at blanks so that each line fits the width; "\n" ends a line.
    static wxArrayString Wrap(wxDC& dc, const wxString& text, int width) {
        wxArrayString lines;
        for (const wxString& para : wxSplit(text, '\n', '\0')) {
            wxString line;
            for (const wxString& word : wxSplit(para, ' ', '\0')) {
                const wxString next = line.empty() ? word : line + " " + word;
                if (!line.empty() && dc.GetTextExtent(next).x > width) {
                    lines.Add(line);
                    line = word;
                } else {
                    line = next;
                }
            }
            lines.Add(line);
        }
        return lines;
    }
    wxString heading_, note_;
};

}  // namespace

// Only the connection and measurement slots get placeholders; the report slot stays null.
ScrollPrintView::ScrollPrintView(wxWindow* parent, CDormioDoc* document, PageContext& context,
                                 const SettingData& settings, ReportTable& report)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      document_(document),
      context_(context),
      settings_(settings),
      report_(report) {
    SetBackgroundColour(*wxWHITE);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    faces_[0] = new FaceSheet(this, "Connection information",
                              "No power meter is connected.\n\nChoose the interface and the address on the "
                              "Connection page at the left and press Connect. The identity, options and "
                              "input configuration of the connected meter are shown here.");
    faces_[2] = new FaceSheet(this, "Measuring monitor",
                              "Live values, limit checks and the trend and stability graphs are shown here "
                              "while a measurement runs.");
    SetScrollRate(10, 10);
    // The initial scroll size matches the connection step's, and it is set before SetFace so the
    // first layout already uses it.
    SetScrollSizes(19300, 5000);
    SetFace(ViewFace::Connection);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        LayoutFaces();
        // The report follows the client width.
        if (face_ == ViewFace::Report) Refresh(false);
    });
    Bind(wxEVT_PAINT, &ScrollPrintView::OnPaint, this);
}

void ScrollPrintView::LayoutFaces() {
    const wxSize c = GetClientSize();
    // A face wider or taller than the view keeps its own size and the view
    // scrolls; so does the scroll size the last step or trend command set.
    // The monitor lays itself out in the room it gets (the graphs take what
    // the values leave), so only its own minimum counts: no scrolling sideways
    // at the window's start size.
    wxSize shown = face_ == ViewFace::Measurement ? wxSize(0, 0) : scrollPixels_;
    for (wxWindow* f : faces_)
        if (f && f->IsShown()) {
            const wxSize s(std::max(c.x, f->GetMinSize().x), std::max(c.y, f->GetMinSize().y));
            // Each face is placed at the scrolled origin, so it moves with the scroll position as
            // one large child.
            const wxPoint o = CalcScrolledPosition(wxPoint(0, 0));
            f->SetSize(o.x, o.y, s.x, s.y);
            shown.IncTo(s);
        }
    SetVirtualSize(shown);
}

void ScrollPrintView::SetFace(ViewFace face) {
    face_ = face;
    for (size_t i = 0; i < faces_.size(); ++i)
        if (faces_[i]) faces_[i]->Show(i == static_cast<size_t>(face));
    LayoutFaces();
}

void ScrollPrintView::SetFaceWindow(ViewFace face, wxWindow* window) {
    wxWindow*& slot = faces_[static_cast<size_t>(face)];
    // A null window or the window already in the slot changes nothing; otherwise the old window is
    // destroyed.
    if (!window || slot == window) return;
    if (slot) slot->Destroy();
    slot = window;
    if (window->GetParent() != this) window->Reparent(this);
    // Reapplying the current face shows the new window only if its slot is the current face.
    SetFace(face_);
}

void ScrollPrintView::AddCommandListener(CommandListener listener) { listeners_.push_back(std::move(listener)); }

void ScrollPrintView::SetScrollSizes(int widthHimetric, int heightHimetric) {
    scrollSizes_ = wxSize(widthHimetric, heightHimetric);
    // 0.01 mm at the screen's resolution.
    const wxSize ppi = wxScreenDC().GetPPI();
    // himetric times dpi over 2540, computed in 64 bits and truncated. At 96 dpi, 19300 gives 729
    // pixels, 16500 gives 623, 32750 gives 1237 and 150000 gives 5669.
    const auto px = [](int himetric, int dpi) { return static_cast<int>(static_cast<long long>(himetric) * dpi / 2540); };
    scrollPixels_ = wxSize(px(widthHimetric, ppi.x > 0 ? ppi.x : 96), px(heightHimetric, ppi.y > 0 ? ppi.y : 96));
    LayoutFaces();
}

void ScrollPrintView::ApplyFaceVisibility(int id) {
    // Connection commands are the connection step and the id range from meter connected to device
    // search; any other id hides the connection face.
    const bool connection = id == ID_STEP_CONNECTION || (id >= ID_METER_CONNECTED && id <= ID_DEVICE_SEARCH);
    // The monitor's own commands show it on any page; the trend commands
    // only on the measurement page.
    const bool monitorCommand = id == ID_MEASURE_STARTED || id == ID_MEASURE_ENDED || id == ID_TREND_SETUP_CHANGED ||
                                (id >= ID_MEASURE_LOG_SHOW && id <= ID_MEASURE_RESET);
    // Range ids beyond the monitor's own show the monitor only while the context's current step is
    // the measurement step.
    const bool measurement = id == ID_STEP_MEASUREMENT || monitorCommand ||
                             (id >= ID_MEASURE_STARTED && id <= ID_MEASURE_RESET &&
                              context_.CurrentStep() == ID_STEP_MEASUREMENT);
    if (faces_[0]) faces_[0]->Show(connection);
    if (faces_[2]) faces_[2]->Show(measurement);
    LayoutFaces();
}

void ScrollPrintView::OnCmdMsg(int id) {
    ApplyFaceVisibility(id);
    // face_ is set directly here; which windows are shown was already decided by
    // ApplyFaceVisibility.
    switch (id) {
    case ID_STEP_CONNECTION:
        face_ = ViewFace::Connection;
        SetScrollSizes(19300, 5000);
        Scroll(0, 0);
        break;
    case ID_STEP_PREPARATION:
    case ID_STEP_OUTPUT:
        face_ = ViewFace::Report;
        // The report steps share one tall scroll area; their scroll position is kept, while the
        // other steps scroll back to the top.
        SetScrollSizes(2160, 150000);
        break;
    case ID_STEP_MEASUREMENT: {
        face_ = ViewFace::Measurement;
        const SettingData& s = settings_;
        // The wide area is used only outside edition index 0, with the period check off and the
        // trend on.
        const bool wide = s.GetEditionIndex() != 0 && !s.GetCheckPeriod() && s.GetCheckTrendONOFF();
        SetScrollSizes(wide ? 32750 : 16500, 5000);
        Scroll(0, 0);
        break;
    }
    case ID_TREND_SHOW:
        SetScrollSizes(32750, 5000);
        break;
    case ID_TREND_HIDE:
        SetScrollSizes(16500, 5000);
        break;
    default:
        break;
    }
    // A copy: a listener may add another while it runs.
    const auto listeners = listeners_;
    for (const auto& l : listeners) l(id);
    // The reserved ids from 10100 to 10105 skip the immediate repaint.
    if (id < ID_RESERVED_10100 || id > ID_RESERVED_10105) {
        Refresh(false);
        Update();
    }
}

void ScrollPrintView::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    DoPrepareDC(dc);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    const int page = context_.CurrentStep();
    // On the connection and measurement steps the face windows cover the view, so only the white
    // background is painted. Without a document, no report is drawn.
    if (page == ID_STEP_CONNECTION || page == ID_STEP_MEASUREMENT || !document_) return;
    DrawReport(dc, GetClientSize().x, true);
}

void ScrollPrintView::DrawReport(wxDC& dc, int clientWidth, bool onScreen) {
    const OutputState& paper = context_.Output();
    // Millimetres become tenths of a millimetre, truncated; for example, 210 mm gives 2100.
    const int paperWidth = static_cast<int>(paper.paperWidthMm * 10);
    const int paperHeight = static_cast<int>(paper.paperHeightMm * 10);
    WxReportCanvas canvas(dc, clientWidth);
    ReportPainter painter(report_, canvas, paperWidth, paperHeight);
    // The paper edge marks the sheet on screen only; other callers pass false to get the report
    // alone.
    if (onScreen) painter.DrawPaperEdge();
    painter.DrawReport(ReportMargins{});
}
