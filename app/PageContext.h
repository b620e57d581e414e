#pragma once
// What the step pages, the step pane and the main view share beyond their
// own controls: the command dispatcher, a redraw of the main window, the step
// whose page is shown, and the report's paper. The application object owns
// the one context and hands it down; nothing below the main frame asks the
// application object for it.
#include <functional>
#include <utility>

#include "app/AppCommands.h"

// The report's paper as the Output page sets it.
struct OutputState {
    int paperType = 0;  // 0 A4, 1 Letter
    // The report view wraps its text to this width; 0 until the page sets it.
    double paperWidthMm = 0.0;
    double paperHeightMm = 0.0;
};

class PageContext {
public:
    CommandDispatcher& Commands() { return commands_; }

    // The main window sets how it is redrawn while it exists; until then a
    // request does nothing.
    void SetRedraw(std::function<void()> redraw) { redraw_ = std::move(redraw); }
    void RequestRedraw() const {
        if (redraw_) redraw_();
    }

    // The command id of the step whose page is shown (ID_STEP_CONNECTION ..
    // ID_STEP_OUTPUT). The strip commits a new step only after its command
    // has been routed, so the handlers of that command still see the old one.
    int CurrentStep() const { return currentStep_; }
    void SetCurrentStep(int id) { currentStep_ = id; }

    OutputState& Output() { return output_; }
    const OutputState& Output() const { return output_; }

private:
    CommandDispatcher commands_;
    std::function<void()> redraw_;
    int currentStep_ = ID_STEP_CONNECTION;
    OutputState output_;
};
