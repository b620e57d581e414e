#pragma once
// The main window: the step-menu pane docked at the left, the one document
// window with the main view in the centre. It takes part in the command
// routing, closes down the measurement and the meter when it closes, and
// migrates old application data at start-up.
#include <string>

#include <wx/aui/framemanager.h>
#include <wx/frame.h>

class CChildFrame;
class ScrollPrintView;
class StepMenuFrame;

class CMainFrame : public wxFrame {
public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 690;

    CMainFrame();
    ~CMainFrame() override;

    // Creates and docks the step-menu pane; false when it could not be made.
    bool CreateDockingWindows();
    // 1024 x 690 unless maximised; the pane back to its default width.
    void RestoreWindowSize();
    // The frame's stage of the command routing.
    void OnCmdMsg(int id);
    StepMenuFrame* GetStepMenuFrame() const { return pane_; }
    CChildFrame* GetChildFrame() const { return child_; }
    ScrollPrintView* GetView() const;
    // Invalidates the frame with all its children and repaints at once.
    void Redraw();

    // Always 1; see Migration.h for where the old data is looked for.
    int MigrateOldVersionData();
    static int IsWow64();
    // The migration question: OK reads "Delete", Cancel reads "Move" (the
    // default). 1 OK, 2 Cancel.
    int MessageBoxWithButtonTexts(const std::string& text);

private:
    void OnClose(wxCloseEvent& event);

    wxAuiManager aui_;
    StepMenuFrame* pane_ = nullptr;
    CChildFrame* child_ = nullptr;
};
