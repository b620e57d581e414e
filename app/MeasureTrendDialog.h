#pragma once
// The trend page beside the live values: up to six graphs stacked in its
// frame (trend, LR, CA, SP1, SP2, SAE). The numbers come from the display-free
// MeasureTrendModel; this page lays the graphs out and repaints them.
// UI thread only.
#include <array>

#include <wx/panel.h>

#include "core/MeasureTrendModel.h"
#include "report/CGraphWindow.h"

class QMConnect;
class SettingData;
struct TrendSetup;

class MeasureTrendDialog : public wxPanel {
public:
    static constexpr int FrameWidth = 450;
    static constexpr int FrameHeight = 626;

    struct Context {
        QMConnect* meter = nullptr;
        SettingData* settings = nullptr;
        TrendSetup* setup = nullptr;
    };

    MeasureTrendDialog(wxWindow* parent, MeasureTrendModel& model, const Context& context);

    // The view's command routing.
    void OnViewCommand(int id);
    void SetLatestValue(float value, int function) { model_.SetLatestValue(value, function); }
    void UpdateAll(bool force);
    void ClearAll() { model_.ClearAll(); }
    void LoadGraphSelection();
    void LayoutGraphs();
    CGraphWindow* GetGraph(int i) { return graphs_[i]; }
    MeasureTrendModel& Model() { return model_; }
    wxRect FrameRect() const { return frame_; }

private:
    void OnSize(wxSizeEvent& event);
    TrendInputs Inputs() const;
    void RedrawAll();

    MeasureTrendModel& model_;
    Context context_;
    std::array<CGraphWindow*, MeasureTrendModel::GraphCount> graphs_{};
    wxRect frame_{0, 0, FrameWidth, FrameHeight};
};
