/*
 * Builds the white panel that shows the chosen model and the state of the meter link, and keeps it
 * in step with the view's commands. The panel holds five read-only fields, a computer picture, two
 * link pictures at one spot and seven model pictures at another. After each Show method exactly
 * one link picture is visible. Install makes the panel the view's connection face and adds a
 * listener. The listener sends connect, disconnect and measurement commands to the Show methods,
 * and every other command to ShowModelPicture. The panel starts in the disconnected state with the
 * QM140 picture.
 */
#include "app/ConnectMainDialog.h"

#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "app/AppCommands.h"
#include "app/CDisMenuEdit.h"
#include "app/ModelPictures.h"
#include "app/ScrollPrintView.h"
#include "core/NameTables.h"
#include "core/QMConnect.h"

namespace {

// Model pictures in the connection page's column order (QM140, QM640,
// QM6700, QM4300, QM2900, QM520, QM8400) with their commands.
constexpr int kPictureIds[7] = {1091, 1092, 1066, 1157, 1088, 1073, 1231};
// Paired by index with kPictureIds. ShowModelPicture finds a command's position here and shows the
// picture at the same position, so both tables must keep the same order.
constexpr int kCommands[7] = {ID_MODEL_QM140,  ID_MODEL_QM640, ID_MODEL_QM6700, ID_MODEL_QM4300,
                              ID_MODEL_QM2900, ID_MODEL_QM520, ID_MODEL_QM8400};

}  // namespace

ConnectMainDialog::ConnectMainDialog(wxWindow* parent, QMConnect& meter)
    : wxPanel(parent, wxID_ANY, wxPoint(0, 0), wxSize(590, 624), wxBORDER_NONE), meter_(meter) {
    SetBackgroundColour(*wxWHITE);
    new wxStaticBox(this, wxID_ANY, "Connection Information", wxPoint(20, 16), wxSize(540, 206));
    const char* const labels[5] = {"Connection Status", "Connected QM Type", "Manufacture", "Model",
                                   "Firmware Version"};
    const int ids[5] = {IDC_STATUS, IDC_TYPE, IDC_MAKER, IDC_MODEL, IDC_FIRMWARE};
    for (int i = 0; i < 5; ++i) {
        new wxStaticText(this, wxID_ANY, labels[i], wxPoint(44, 50 + i * 34));
        // Each field sits 5 px above its label, so the fields line up with the labels. For i = 2
        // (Manufacture) the label is at y 118 and the field at y 113.
        auto* f = new CDisMenuEdit(this, ids[i], wxString(), wxPoint(200, 45 + i * 34), wxSize(330, 26),
                                   wxTE_READONLY);
        f->SetBackgroundColour(*wxWHITE);
        fields_[static_cast<size_t>(i)] = f;
    }
    new wxStaticBitmap(this, IDC_COMPUTER, MakeComputerBitmap(), wxPoint(30, 276), wxSize(120, 110));
    // Both link pictures share one position; the Show methods always show one and hide the other.
    notConnected_ = new wxStaticBitmap(this, IDC_NOT_CONNECTED, MakeLinkBitmap(false), wxPoint(160, 300), wxSize(120, 60));
    connected_ = new wxStaticBitmap(this, IDC_CONNECTED, MakeLinkBitmap(true), wxPoint(160, 300), wxSize(120, 60));
    for (int c = 0; c < 7; ++c) {
        auto* b = new wxStaticBitmap(this, kPictureIds[c], MakeModelBitmap(c), wxPoint(296, 256), wxSize(240, 150));
        // Only the first column's picture (1091, QM140) is visible at start.
        b->Show(kPictureIds[c] == 1091);
        models_[static_cast<size_t>(c)] = b;
    }
    ShowDisconnected();
}

void ConnectMainDialog::ShowConnected() {
    const int code = meter_.GetModelCode();
    const ReportData& r = meter_.GetReportData();
    // The Type text is looked up by the meter's model code. A code outside InputConfigNames leaves
    // the field empty rather than reading past the table.
    const std::string values[5] = {
        "Successfully Connected",
        code >= 0 && code < static_cast<int>(InputConfigNames.size()) ? InputConfigNames[static_cast<size_t>(code)] : "",
        r.maker, r.model, r.firmwareVersion};
    // ChangeValue sets the text without sending a text-change event.
    for (int i = 0; i < 5; ++i) fields_[static_cast<size_t>(i)]->ChangeValue(wxString::FromUTF8(values[i]));
    Refresh();
    notConnected_->Hide();
    connected_->Show();
}

void ConnectMainDialog::ShowLinkState() {
    if (!meter_.IsConnected()) return;
    ShowConnected();
    // A link still marked lost keeps the refilled identity fields but overwrites the status and
    // swaps back to the not-connected picture.
    if (!meter_.IsConnectionLost()) return;
    fields_[0]->ChangeValue(LostText);
    connected_->Hide();
    notConnected_->Show();
}

void ConnectMainDialog::ShowDisconnected() {
    for (wxTextCtrl* f : fields_) f->ChangeValue("N/A");
    Refresh();
    notConnected_->Show();
    connected_->Hide();
}

// A command that is in no table entry leaves every picture as it is.
void ConnectMainDialog::ShowModelPicture(int command) {
    for (int c = 0; c < 7; ++c)
        if (kCommands[c] == command)
            for (int k = 0; k < 7; ++k) models_[static_cast<size_t>(k)]->Show(k == c);
}

std::string ConnectMainDialog::FieldText(int i) const {
    // An index outside 0..4 gives an empty string.
    return i >= 0 && i < 5 ? fields_[static_cast<size_t>(i)]->GetValue().utf8_string() : std::string();
}

int ConnectMainDialog::ShownModelPicture() const {
    for (wxStaticBitmap* b : models_)
        if (b->IsShown()) return b->GetId();
    return -1;
}

bool ConnectMainDialog::IsConnectedPictureShown() const { return connected_->IsShown(); }

void ConnectMainDialog::Install(ScrollPrintView& view, QMConnect& meter) {
    // The panel is created as a child of the view, so the view's window owns it.
    view.SetFaceWindow(ViewFace::Connection, new ConnectMainDialog(&view, meter));
    ScrollPrintView* v = &view;
    view.AddCommandListener([v](int id) {
        // The face is looked up on each command instead of being captured. If it is not this
        // class, the command is ignored.
        auto* page = dynamic_cast<ConnectMainDialog*>(v->GetFaceWindow(ViewFace::Connection));
        if (!page) return;
        if (id == ID_METER_CONNECTED)
            page->ShowConnected();
        else if (id == ID_METER_DISCONNECTED)
            page->ShowDisconnected();
        else if (id == ID_MEASURE_STARTED || id == ID_MEASURE_ENDED || id == ID_MEASURE_LOG_SHOW)
            // A refused START sends only the log: the link may have been lost then.
            page->ShowLinkState();
        else
            page->ShowModelPicture(id);
    });
}
