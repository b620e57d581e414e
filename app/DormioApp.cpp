#include "app/DormioApp.h"

#include <csignal>

#include <wx/config.h>
#include <wx/docview.h>
#include <wx/fileconf.h>
#include <wx/msgdlg.h>
#include <wx/snglinst.h>
#include <wx/textctrl.h>
#include <wx/tooltip.h>

#include "app/AboutDlg.h"
#include "core/TextFormat.h"
#include "app/IniFile.h"
#include "app/MainFrame.h"
#include "app/StepMenuFrame.h"
#include "app/WxNotifier.h"
#include "core/AppLog.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"
#include "platform/UserFolders.h"

CDormioApp& theApp() { return *static_cast<CDormioApp*>(wxApp::GetInstance()); }

CDormioApp::CDormioApp() : programName(platform::ExecutableName()) {
    channelTimer_.SetOwner(this);
    Bind(wxEVT_TIMER, &CDormioApp::PollInstanceChannel, this, channelTimer_.GetId());
}

CDormioApp::~CDormioApp() {
    // OnExit normally did this; a test that never ran the loop may not have.
    if (!exited_) ExitInstance();
    if (previousNotifier_ || wxNotifier_) platform::SetNotifier(previousNotifier_);
}

bool CDormioApp::OnInit() {
    // The framework's own start-up, with its command-line handling.
    if (!wxApp::OnInit()) return false;
    // A second start that handed over to the running window has done its
    // job: it goes on to OnRun, which ends at once with status 0.
    return InitInstance() != 0 || secondInstance_;
}

int CDormioApp::OnRun() {
    if (secondInstance_) return 0;
    return wxApp::OnRun();
}

int CDormioApp::OnExit() {
    ExitInstance();
    return wxApp::OnExit();
}

void CDormioApp::ConstructMembers() {
    // The libraries' messages need the toolkit, so the members that may show
    // one are built here rather than with the application object.
    if (installWxNotifier && !wxNotifier_) {
        wxNotifier_ = std::make_unique<WxNotifier>();
        previousNotifier_ = platform::SetNotifier(wxNotifier_.get());
    }
    meter = busgateFile.empty() ? std::make_unique<QMConnect>() : std::make_unique<QMConnect>(busgateFile);
    // The settings record first: its folder holds the ini file, which may
    // name the PDF library's file (SYSTEM/PdfLibrary). Making the folders
    // shows nothing, so the library messages keep their order.
    settings = std::make_unique<SettingData>();
    std::string pdfFile = pdfLibraryFile;
    if (pdfFile.empty()) {
        IniFile ini(settings->GetAppDataFolder() + programName + ".ini");
        if (auto name = ini.ReadString("SYSTEM", "PdfLibrary")) pdfFile = *name;
    }
    pdfWriter = pdfFile.empty() ? std::make_unique<PdfWriter>() : std::make_unique<PdfWriter>(pdfFile);
    reportTable = std::make_unique<ReportTable>(*settings, *meter);
    pdfWriter->BindReport(reportTable.get());
    trendSetup = std::make_unique<TrendSetup>();
}

std::string CDormioApp::InstanceSocketPath() const {
    return settings ? settings->GetAppDataFolder() + programName + ".sock" : std::string();
}

void CDormioApp::ReadIni() {
    IniFile ini(iniPath);
    iniVersion = static_cast<int>(ini.ReadInt("SYSTEM", "Version", 0));
    if (iniVersion == 0) {
        iniVersion = 101;
        ini.WriteString("SYSTEM", "Version", "101");
    }
    logLevel = ini.ReadInt("SYSTEM", "LogLevel", 2);
    // The report's permissions password is a setting; it is never written
    // here, so the file carries it only when someone put it there.
    if (auto pw = ini.ReadString("SYSTEM", "PdfOwnerPassword")) pdfWriter->SetOwnerPassword(*pw);
}

void CDormioApp::LoadRegistryState() {
    // The workspace state and the recent-file list live in a config file in
    // the application-data folder, under the maker's name.
    const std::string path = settings->GetAppDataFolder() + "Kelvarin.conf";
    auto* config = new wxFileConfig(wxString::FromUTF8(programName), "Kelvarin", wxString::FromUTF8(path),
                                    wxString(), wxCONFIG_USE_LOCAL_FILE);
    delete wxConfigBase::Set(config);
    recentFiles_ = std::make_unique<wxFileHistory>(4);
    config->SetPath("/Recent File List");
    recentFiles_->Load(*config);
    config->SetPath("/");
}

int CDormioApp::InitInstance() {
    ConstructMembers();

    // 1. One instance: a second start asks the first to come to the front
    //    and ends without reading or writing anything.
    const std::string appData = settings->GetAppDataFolder();
    instanceChecker_ = std::make_unique<wxSingleInstanceChecker>();
    // A lock that cannot be made at all (an unwritable folder) does not stop
    // the program; only a running instance does.
    if (instanceChecker_->Create(wxString::FromUTF8(programName + ".lock"), wxString::FromUTF8(appData)) &&
        instanceChecker_->IsAnotherRunning()) {
        secondInstance_ = true;
        InstanceChannel::RequestRaise(InstanceSocketPath());
        return 0;
    }

    // 3.-6. The ini file and the log folder.
    iniPath = appData + programName + ".ini";
    logFolder = appData + "LOG/";
    platform::MakeDirectory(logFolder);
    ReadIni();

    // 7.-8. The log.
    logStarted_ = LogInit(logFolder, programName, logLevel, LogFormatTextFile);
    LogWrite("", "CDormioApp", "InitInstance", programName, "", LogInformation);

    // 9.-10. Registry state and tooltips.
    LoadRegistryState();
    wxToolTip::Enable(true);

    // 11.-13. The main frame with its pane and the one document window.
    mainFrame_ = new CMainFrame();
    if (!mainFrame_->CreateDockingWindows()) {
        mainFrame_->Destroy();
        mainFrame_ = nullptr;
        return 0;
    }
    SetTopWindow(mainFrame_);
    // The end of a session (or Ctrl+C beside ./run) closes the window as the
    // operator would, so that a measurement is stopped and the meter closed.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        SetSignalHandler(sig, [](int) {
            if (wxTheApp && wxTheApp->GetTopWindow()) wxTheApp->GetTopWindow()->Close(true);
        });
    channel_.Listen(InstanceSocketPath());
    channelTimer_.Start(250);

    // The report view wraps its text to the paper width: an A4 width from the
    // start, so that it never wraps to a width of 0 before the output page
    // has set the paper.
    OutputState& paper = context_.Output();
    if (paper.paperWidthMm <= 0.0 || paper.paperHeightMm <= 0.0) {
        paper.paperWidthMm = paper.paperType == 0 ? 210.0 : 215.9;
        paper.paperHeightMm = paper.paperType == 0 ? 297.0 : 279.4;
    }

    // 14.-16.
    buttonTexts.Fill();
    mainFrame_->MigrateOldVersionData();
    mainFrame_->RestoreWindowSize();

    // 17.
    if (showMainWindow) {
        mainFrame_->Show();
        mainFrame_->Update();
    }
    return 1;
}

void CDormioApp::PollInstanceChannel(wxTimerEvent&) {
    if (channel_.PollRaiseRequest()) RaiseMainWindow();
}

void CDormioApp::RaiseMainWindow() {
    ++raiseRequests_;
    if (!mainFrame_) return;
    if (mainFrame_->IsIconized()) mainFrame_->Iconize(false);
    mainFrame_->Show();
    mainFrame_->Raise();
}

void CDormioApp::StopAndDisconnect() {
    if (!meter) return;
    const int64_t start = platform::GetClock().MonotonicMs();
    meter->StopMeasure();
    // At least 500 ms in every case, then the thread must really be gone
    // before the meter is closed.
    const int64_t waited = platform::GetClock().MonotonicMs() - start;
    if (waited < 500) platform::GetClock().SleepMs(static_cast<int>(500 - waited));
    meter->JoinMeasureThread();
    meter->Disconnect();
}

int CDormioApp::ExitInstance() {
    if (exited_) return 0;
    exited_ = true;
    channelTimer_.Stop();
    channel_.Close();
    if (secondInstance_) {
        // Nothing was started, so nothing is written.
        instanceChecker_.reset();
    } else {
        if (logLevel < 5) {
            LogWrite("", "CDormioApp", "ExitInstance", "", "", LogInformation);
            LogClose();
            LogDisable();
        }
        // Written only when this run loaded or reset the record.
        if (settings) settings->SaveAtExit();
        recentFiles_.reset();
        delete wxConfigBase::Set(nullptr);
    }
    // The members go in reverse order; the driver's destructor joins its
    // thread before it unloads busgate.
    trendSetup.reset();
    if (pdfWriter) pdfWriter->BindReport(nullptr);
    reportTable.reset();
    settings.reset();
    pdfWriter.reset();
    meter.reset();
    instanceChecker_.reset();
    return 0;
}

void CDormioApp::OnAppAbout() {
    CAboutDlg dlg(mainFrame_);
    dlg.ShowModal();
}

// ---- shared helpers ----

void CDormioApp::FormatHms(std::string* out, int seconds) { ::FormatHms(out, seconds); }
void CDormioApp::FormatPeriod(std::string* out, int seconds) { ::FormatPeriod(out, seconds); }

void CDormioApp::NormalizeDecimalEdit(wxTextCtrl* edit) {
    if (!edit) return;
    const std::string old = edit->GetValue().utf8_string();
    long from = 0, to = 0;
    edit->GetSelection(&from, &to);
    const std::string now = NormalizeDecimalText(old);
    if (now == old) return;
    // ChangeValue: no text event, so a text handler may call this safely.
    edit->ChangeValue(wxString::FromUTF8(now));
    const long len = edit->GetLastPosition();
    edit->SetSelection(std::min(from, len), std::min(to, len));
    edit->ShowPosition(std::min(to, len));
}

int CDormioApp::ShowInputTooLongMessage(wxWindow*) {
    platform::Notify("Input string is too long. Please change shortly.", "Ostrel", platform::NotifyIcon::Exclamation);
    // An OK-only box: its one answer is the OK button (id 1), as the
    // program's other boxes number their buttons.
    return 1;
}
