/*
 * Creates one CGraphWindow per model graph, all hidden, and stacks the ones the model marks shown
 * in equal rows of frame_. OnViewCommand turns main-view commands into model steps followed by a
 * layout or repaint. UpdateAll recomputes the model from the meter's report data and redraws only
 * the shown graphs. frame_ follows the client size, so every resize lays the graphs out again.
 */
#include "app/MeasureTrendDialog.h"

#include "app/AppCommands.h"
#include "core/QMConnect.h"
#include "core/SettingData.h"
#include "core/TrendSetup.h"

MeasureTrendDialog::MeasureTrendDialog(wxWindow* parent, MeasureTrendModel& model, const Context& context)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(FrameWidth, FrameHeight), wxBORDER_NONE),
      model_(model),
      context_(context) {
    SetBackgroundColour(*wxWHITE);
    for (int i = 0; i < MeasureTrendModel::GraphCount; ++i) {
        // Window i draws model graph i, takes the id 256 + i and uses i as its draw mode.
        graphs_[i] = new CGraphWindow(&model_.GetGraph(i), context_.setup);
        graphs_[i]->Create(this, 256 + i, frame_);
        graphs_[i]->Hide();
        model_.GetGraph(i).drawMode = i;
    }
    Bind(wxEVT_SIZE, &MeasureTrendDialog::OnSize, this);
}

TrendInputs MeasureTrendDialog::Inputs() const {
    TrendInputs in;
    in.setup = context_.setup;
    // Without a meter there is no harmonics option and the THD validity is 0.
    in.harmonicsOption = context_.meter && context_.meter->HasHarmonicsOption();
    in.thdValid = context_.meter ? context_.meter->GetReportData().GetAppThdValid() : 0;
    return in;
}

void MeasureTrendDialog::LoadGraphSelection() {
    if (context_.settings) model_.LoadGraphSelection(*context_.settings);
}

void MeasureTrendDialog::OnViewCommand(int id) {
    switch (id) {
        case ID_MEASURE_STARTED:
        case ID_TREND_CLEAR:
            // Both a start and a clear empty the model from the current report data; nothing
            // happens without a meter.
            if (context_.meter) model_.ClearForStart(context_.meter->GetReportData());
            break;
        case ID_TREND_SHOW:
            // A show first sets up the stability graphs, then does everything a setup change does.
            model_.SetupStabilityGraphs();
            [[fallthrough]];
        case ID_TREND_SETUP_CHANGED:
            LoadGraphSelection();
            model_.CountVisibleGraphs();
            LayoutGraphs();
            UpdateAll(false);
            break;
        // A layout change reloads the selection and places the graphs without recomputing their
        // data.
        case ID_TREND_LAYOUT:
            LoadGraphSelection();
            model_.CountVisibleGraphs();
            LayoutGraphs();
            break;
        case ID_TREND_REFRESH:
            UpdateAll(true);
            break;
        case ID_MEASURE_RESET:
            model_.ClearAll();
            RedrawAll();
            break;
        case ID_TREND_FUNCTION_CHANGED:
            model_.ClearAll();
            UpdateAll(false);
            break;
        default:
            break;
    }
}

void MeasureTrendDialog::UpdateAll(bool force) {
    // Nothing is computed or drawn without both a meter and a setup.
    if (!context_.meter || !context_.setup) return;
    model_.UpdateAll(force, context_.meter->GetReportData(), Inputs());
    RedrawAll();
}

void MeasureTrendDialog::RedrawAll() {
    for (CGraphWindow* g : graphs_)
        if (g->IsShown()) g->Redraw();
}

void MeasureTrendDialog::LayoutGraphs() {
    // At least one row avoids a division by zero; a height of 626 with 3 shown graphs gives rows
    // of 208, each 205 tall after a 3-pixel gap.
    const int shown = std::max(model_.ShownCount(), 1);
    const int h = frame_.height / shown;
    int row = 0;
    for (int i = 0; i < MeasureTrendModel::GraphCount; ++i) {
        model_.GetGraph(i).drawMode = i;
        if (model_.GraphShown(i)) {
            const int top = frame_.y + h * row;
            graphs_[i]->SetSize(frame_.x, top, frame_.width, std::max(h - 3, 1));
            graphs_[i]->Show();
            graphs_[i]->Redraw();
            ++row;
        } else {
            graphs_[i]->Hide();
        }
    }
}

void MeasureTrendDialog::OnSize(wxSizeEvent& event) {
    event.Skip();
    const wxSize size = GetClientSize();
    // The frame keeps its origin and fills the rest of the page, never below 1 pixel.
    frame_.width = std::max(size.x - frame_.x, 1);
    frame_.height = std::max(size.y - frame_.y, 1);
    LayoutGraphs();
}
