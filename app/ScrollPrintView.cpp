#include "app/ScrollPrintView.h"

#include <wx/dcbuffer.h>
#include <wx/arrstr.h>
#include <wx/panel.h>

#include "app/AppCommands.h"

namespace {

// Stands in for a face's contents: a sheet with a heading and a note.
class FaceSheet : public wxPanel {
public:
    FaceSheet(wxWindow* parent, const wxString& heading, const wxString& note)
        : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), heading_(heading),
          note_(note) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) { Paint(); });
        Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
            e.Skip();
            Refresh(false);
        });
    }

private:
    void Paint() {
        wxAutoBufferedPaintDC dc(this);
        const wxSize c = GetClientSize();
        dc.SetBackground(wxBrush(wxColour(226, 230, 238)));
        dc.Clear();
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

ScrollPrintView::ScrollPrintView(wxWindow* parent, CDormioDoc* document)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), document_(document) {
    SetBackgroundColour(wxColour(226, 230, 238));
    faces_[0] = new FaceSheet(this, "Connection information",
                              "No power meter is connected.\n\nChoose the interface and the address on the "
                              "Connection page at the left and press Connect. The identity, options and "
                              "input configuration of the connected meter are shown here.");
    faces_[1] = new FaceSheet(this, "Test report",
                              "The test report is previewed here as it will be printed: appliance, test "
                              "conditions, measured values and the stability judgement.");
    faces_[2] = new FaceSheet(this, "Measuring monitor",
                              "Live values, limit checks and the trend and stability graphs are shown here "
                              "while a measurement runs.");
    SetScrollRate(10, 10);
    SetFace(ViewFace::Connection);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        LayoutFaces();
    });
}

void ScrollPrintView::LayoutFaces() {
    const wxSize c = GetClientSize();
    // A face wider or taller than the view (the monitor with its graphs)
    // keeps its own size and the view scrolls.
    wxSize shown = c;
    for (wxWindow* f : faces_)
        if (f && f->IsShown()) {
            const wxSize s(std::max(c.x, f->GetMinSize().x), std::max(c.y, f->GetMinSize().y));
            const wxPoint o = CalcScrolledPosition(wxPoint(0, 0));
            f->SetSize(o.x, o.y, s.x, s.y);
            shown = s;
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
    if (!window || slot == window) return;
    if (slot) slot->Destroy();
    slot = window;
    if (window->GetParent() != this) window->Reparent(this);
    SetFace(face_);
}

void ScrollPrintView::AddCommandListener(CommandListener listener) { listeners_.push_back(std::move(listener)); }

void ScrollPrintView::OnCmdMsg(int id) {
    switch (id) {
    case ID_STEP_CONNECTION:
    case ID_DEVICE_SEARCH:
        SetFace(ViewFace::Connection);
        break;
    case ID_STEP_PREPARATION:
    case ID_STEP_OUTPUT:
        SetFace(ViewFace::Report);
        break;
    case ID_STEP_MEASUREMENT:
        SetFace(ViewFace::Measurement);
        break;
    default:
        break;
    }
    // A copy: a listener may add another while it runs.
    const auto listeners = listeners_;
    for (const auto& l : listeners) l(id);
}
