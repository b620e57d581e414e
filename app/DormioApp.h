#pragma once
// The application object: owns the long-lived objects of the program (driver,
// PDF writer, settings, trend setup, button texts), runs start-up and
// shut-down, and offers the shared formatters.
#include <cstdint>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/timer.h>

#include "app/AppCommands.h"
#include "app/ButtonTextTable.h"
#include "app/InstanceChannel.h"
#include "app/PageContext.h"
#include "core/QMConnect.h"
#include "core/SettingData.h"
#include "core/TrendSetup.h"
#include "platform/Notifier.h"
#include "report/PdfWriter.h"
#include "report/ReportTable.h"

class CMainFrame;
class WxNotifier;
class wxFileHistory;
class wxSingleInstanceChecker;
class wxTextCtrl;
class wxWindow;

// An operating-system version record that nothing fills (every field 0).
struct OsVersionRecord {
    uint32_t size = 0;
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint32_t platformId = 0;
    char servicePack[128] = {};
};

class CDormioApp : public wxApp {
public:
    CDormioApp();
    ~CDormioApp() override;

    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

    // Start-up and shut-down in their order; InitInstance returns 0 when the
    // program is to end at once (a second instance, a failed frame).
    int InitInstance();
    int ExitInstance();
    // The close sequence of the main window: stop request, at least 500 ms,
    // measurement thread joined, meter disconnected.
    void StopAndDisconnect();
    // Brings the main window to the front (asked for by a second start).
    void RaiseMainWindow();
    // Called by the main window as it goes.
    void ForgetMainFrame() { mainFrame_ = nullptr; }

    // The About box, modal (command 57664 of the Windows program's menu).
    void OnAppAbout();

    TrendSetup* GetTrendSetup() { return trendSetup.get(); }
    ButtonTextTable* GetButtonTextTable() { return &buttonTexts; }
    OsVersionRecord* GetHeaderCheckStyleRecord() { return &osVersionRecord; }
    CMainFrame* GetMainFrame() const { return mainFrame_; }
    // What the frame hands down to the pane, the pages and the view.
    PageContext& Context() { return context_; }
    CommandDispatcher& Commands() { return context_.Commands(); }

    // Shared helpers of the pages and the report.
    static void NormalizeDecimalEdit(wxTextCtrl* edit);
    // The text-too-long notice; returns the button pressed (1, OK).
    static int ShowInputTooLongMessage(wxWindow* parent);
    static void FormatHms(std::string* out, int seconds);
    static void FormatPeriod(std::string* out, int seconds);

    // --- set before OnInit (tests, other front ends)
    // The executable's name (single-instance lock, ini file, log file names).
    std::string programName;
    // Library files to bind; empty: the platform's name of the program's library.
    std::string busgateFile;
    std::string pdfLibraryFile;
    // Show message boxes through wx (tests keep their recorder).
    bool installWxNotifier = true;
    // Show the main window at the end of start-up.
    bool showMainWindow = true;

    // --- members, in construction order
    std::unique_ptr<QMConnect> meter;
    std::unique_ptr<PdfWriter> pdfWriter;
    std::unique_ptr<SettingData> settings;
    std::unique_ptr<ReportTable> reportTable;
    std::unique_ptr<TrendSetup> trendSetup;
    ButtonTextTable buttonTexts;
    OsVersionRecord osVersionRecord;
    std::string iniPath;
    int iniVersion = 0;
    std::string logFolder;
    uint32_t logLevel = 2;

    // What start-up found (for tests and the close sequence).
    bool IsSecondInstance() const { return secondInstance_; }
    bool IsLogRunning() const { return logStarted_; }
    int RaiseRequests() const { return raiseRequests_; }
    // The socket a second start asks through.
    std::string InstanceSocketPath() const;

private:
    void ConstructMembers();
    void ReadIni();
    void LoadRegistryState();
    void PollInstanceChannel(wxTimerEvent&);

    PageContext context_;
    CMainFrame* mainFrame_ = nullptr;
    std::unique_ptr<WxNotifier> wxNotifier_;
    platform::Notifier* previousNotifier_ = nullptr;
    std::unique_ptr<wxSingleInstanceChecker> instanceChecker_;
    InstanceChannel channel_;
    wxTimer channelTimer_;
    std::unique_ptr<wxFileHistory> recentFiles_;
    bool secondInstance_ = false;
    bool logStarted_ = false;
    bool exited_ = false;
    int raiseRequests_ = 0;
};

// The one application object.
CDormioApp& theApp();
