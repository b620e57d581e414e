// The measurement step's widgets without a meter: graph colours and sample
// places drawn into a memory bitmap, the page's layout rule, the settings
// grid and the trend detail dialog.
#include <cmath>
#include <ostream>
#include <limits>
#include <string>
#include <vector>

#include <wx/spinbutt.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include "GuiTestMain.h"
#include "app/CSetupListCtrl.h"
#include "app/CTrendSetupDlg.h"
#include "app/CSetupListCtrl.h"
#include "app/MainFrame.h"
#include "app/MeasureConfigDialog.h"
#include "app/StepMenuFrame.h"
#include "core/MeasureTrendModel.h"
#include "core/RunConditions.h"
#include "core/SettingData.h"
#include "core/TrendSetup.h"
#include "report/CGraphWindow.h"

// Colours print as r,g,b in failures.
void PrintTo(const wxColour& c, std::ostream* os) { *os << int(c.Red()) << "," << int(c.Green()) << "," << int(c.Blue()); }

namespace {

wxColour Pixel(const wxImage& img, int x, int y) {
    return wxColour(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
}

wxImage Draw(GraphModel& m, const TrendSetup* setup, int w = 200, int h = 100) {
    CGraphWindow g(&m, setup);
    wxBitmap bmp;
    g.Render(bmp, wxSize(w, h));
    return bmp.ConvertToImage();
}

TEST(GraphColours, TrendTraceGridAndBackground) {
    GraphModel m;
    m.SetCreated();
    m.scaleVisible = 0;
    m.xSpan = 50;
    m.SetTrace(0, 0x0000FF, 0, 1, 1);  // red in 0x00BBGGRR
    m.SetTraceRange(0, 10, 0);
    for (int i = 0; i < 50; ++i) m.AppendTraceSample(0, 5.0f);
    const wxImage img = Draw(m, nullptr);
    wxPoint p;
    ASSERT_TRUE(CGraphWindow::ValueToPoint(m, 200, 100, 25, 5, 10.5f, -0.5f, p));
    EXPECT_EQ(Pixel(img, 101, p.y), wxColour(255, 0, 0));
    EXPECT_EQ(Pixel(img, 0, 0), wxColour(128, 128, 128));    // frame line at the top
    EXPECT_EQ(Pixel(img, 7, 30), wxColour(0, 0, 0));         // background
    // A dotted vertical grid line at x = 40: grey with black gaps.
    int grey = 0;
    for (int y = 5; y < 95; ++y) grey += Pixel(img, 40, y) == wxColour(128, 128, 128) ? 1 : 0;
    EXPECT_GT(grey, 20);
    EXPECT_LT(grey, 80);
}

// One raised sample in a flat trace is drawn in the column of its time: the
// x axis counts trend samples of 0.4 s, ten divisions across the width. So
// it is while the store fills, and once the full store has wrapped and its
// newest samples lie at the front of the buffer.
TEST(GraphColours, ASpikeLandsInTheColumnOfItsSample) {
    constexpr int w = 200, h = 100, tdiv = 2;
    constexpr size_t onAxis = 10 * tdiv * 10 / 4;  // ten divisions of 0.4-s samples: 50, 4 px each
    const auto columnOf = [](int shown) { return w * shown * 4 / (10 * 10 * tdiv); };
    // The columns where the trace reaches its highest row.
    const auto spikeColumns = [](const wxImage& img) {
        std::vector<int> cols;
        for (int y = 0; y < h && cols.empty(); ++y)
            for (int x = 0; x < w; ++x)
                if (Pixel(img, x, y) == wxColour(255, 0, 0)) cols.push_back(x);
        return cols;
    };
    const size_t cap = GraphModel::StoreCap;
    const struct {
        const char* name;
        size_t samples, spike;  // appended in all; the spike's place among them
    } cases[] = {
        {"filling", 40, 20},
        // 20 past the cap: the newest 20 are at the front; the spike is the 5th newest.
        {"wrapped", cap + 20, cap + 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GraphModel m;
        m.SetCreated();
        m.scaleVisible = 0;
        m.gridStyle = 2;
        m.xSpan = static_cast<float>(MeasureTrendModel::ComputeTimeSpan(tdiv, false, 0));
        m.SetTrace(0, 0x0000FF, 0, 1, 1);
        m.SetTraceRange(0, 10, 0);
        for (size_t i = 0; i < c.samples; ++i) m.AppendTraceSample(0, i == c.spike ? 10.0f : 0.0f);
        // The newest samples that fill the axis are shown, the oldest at x = 0.
        const size_t firstShown = c.samples > onAxis ? c.samples - onAxis : 0;
        EXPECT_EQ(spikeColumns(Draw(m, nullptr, w, h)),
                  std::vector<int>{columnOf(static_cast<int>(c.spike - firstShown))});
    }
}

// Before the first point that the evaluation applied, the stability graph is
// shaded: the shade is OR-ed over black, the limit curve is red.
TEST(GraphColours, StabilityShadeAndLimit) {
    GraphModel m;
    m.SetCreated();
    m.scaleVisible = 0;
    m.gridStyle = 2;
    m.drawMode = 1;
    m.showAllPoints = 1;
    m.xSpan = 200;  // 8 points of 25 units
    m.SetModeTraces(0x00FFFF, 0, 1, 1);
    m.SetFixedRange(2.0f, 0.0f);
    for (int i = 0; i < 6; ++i) m.AppendSeriesA(StabilityPoint{1.5f, 0.5f, 10.0 * i, i >= 3 ? 1 : 0, 0});
    const wxImage img = Draw(m, nullptr);
    // The marker is the last point not evaluated: the third, at x = 3 x 25 units.
    EXPECT_EQ(Pixel(img, 20, 5), wxColour(0x3C, 0x3C, 0x3C));
    EXPECT_EQ(Pixel(img, 90, 5), wxColour(0, 0, 0));
    wxPoint limit;
    ASSERT_TRUE(CGraphWindow::ValueToPoint(m, 200, 100, 100, 0.5f, 3.4f, -1.4f, limit));
    EXPECT_EQ(Pixel(img, 110, limit.y), wxColour(255, 50, 50));
    wxPoint value;
    ASSERT_TRUE(CGraphWindow::ValueToPoint(m, 200, 100, 100, 1.5f, 3.4f, -1.4f, value));
    EXPECT_EQ(Pixel(img, 110, value.y), wxColour(255, 255, 0));
    // Where the shade lies under the measured curve, OR keeps the curve.
    EXPECT_EQ(Pixel(img, 40, value.y), wxColour(255, 255, 0x3C));
}

// Values that are no values, an empty range and a zero span draw without
// undefined conversions; the valid samples still show.
TEST(GraphColours, InvalidValuesAndEmptyRangesAreSafe) {
    GraphModel m;
    m.SetCreated();
    m.scaleVisible = 1;
    m.xSpan = 0;
    m.SetTrace(0, 0x00FF00, 0, 1, 1);
    m.SetTraceRange(0, 3, 3);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e38f,
                         -1e38f, 3.0f, 7.0f};
    for (float v : bad) m.AppendTraceSample(0, v);
    TrendSetup setup;
    setup.traceFunction[0] = 99;  // a damaged function number names nothing
    Draw(m, &setup);
    m.xSpan = 50;
    const wxImage img = Draw(m, &setup);
    wxPoint p;
    ASSERT_TRUE(CGraphWindow::ValueToPoint(m, 200, 100, 4, 3.0f, 3.0f, 3.0f, p));
    EXPECT_EQ(p.y, 50);  // equal ends: the middle of the window
    EXPECT_FALSE(CGraphWindow::ValueToPoint(m, 200, 100, 0, std::numeric_limits<float>::quiet_NaN(), 1, 0, p));
    GraphModel s;
    s.SetCreated();
    s.drawMode = 5;
    s.SetModeTraces(0x00FFFF, 0, 1, 1);
    s.AppendSeriesA(StabilityPoint{std::numeric_limits<float>::quiet_NaN(), 0.01f, 10, 0, 0});
    Draw(s, nullptr);
}

class MeasurePage : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        Make();
        ASSERT_TRUE(Start());
        page = dynamic_cast<MeasureConfigDialog*>(app->GetMainFrame()->GetStepMenuFrame()->GetPage(2));
        ASSERT_NE(page, nullptr);
        app->Commands().SetTracer([this](CommandStage stage, int id) {
            if (stage == CommandStage::View) sent.push_back(id);
        });
        ClearMessages();
    }
    void TearDown() override {
        if (app) app->Commands().SetTracer(nullptr);
        AppFixture::TearDown();
    }
    wxRect Rect(int id) { return page->Control(id)->GetRect(); }
    MeasureConfigDialog* page = nullptr;
    std::vector<int> sent;
};

TEST_F(MeasurePage, LayoutFollowsTheEditionAndTheProcedure) {
    const struct {
        int standard, period;
        bool trend;
    } cases[] = {{0, 1, false}, {2, 1, false}, {1, 0, true}, {6, 0, true}};
    for (const auto& c : cases) {
        SettingData& s = *app->settings;
        s.SetEditionByStandard(c.standard);
        s.SetCheckPeriod(c.period);
        s.SetCheckTrendONOFF(1);
        page->TransferDataToWindow();
        sent.clear();
        page->SendTrendViewCommand();
        EXPECT_EQ(page->Control(1216)->IsShown(), c.trend) << c.standard;
        EXPECT_EQ(page->Control(1230)->IsShown(), !c.trend) << c.standard;
        for (int id : {1191, 1175, 1177, 1192, 1196}) EXPECT_EQ(page->Control(id)->IsShown(), c.trend) << id;
        for (const auto& place : MeasureConfigDialog::PageLayout()) {
            if (place.id != 1056 && place.id != 1037 && place.id != 1223 && place.id != 1050) continue;
            EXPECT_EQ(Rect(place.id).y, place.y - (c.trend ? 0 : MeasureConfigDialog::LogBlockRaise)) << place.id;
        }
        EXPECT_EQ(sent, std::vector<int>{c.trend ? ID_TREND_SHOW : ID_TREND_HIDE});
    }
}

TEST_F(MeasurePage, ViewOnEnablesOnlyTheChecksOfEnabledMethods) {
    SettingData& s = *app->settings;
    s.SetEditionByStandard(1);
    s.SetCheckPeriod(0);
    s.SetCheckTrendONOFF(0);
    s.SetCheckAlgorithmLR(1);
    s.SetCheckAlgorithmCA(0);
    s.SetCheckAlgorithmSP1(0);
    s.SetCheckAlgorithmSP2(1);
    s.SetCheckAlgorithmSAE(0);
    page->TransferDataToWindow();
    EXPECT_FALSE(page->Control(1177)->IsEnabled());
    for (int m = 0; m < 5; ++m) EXPECT_FALSE(page->MethodCheck(m)->IsEnabled());
    page->ViewOn()->SetValue(true);
    page->OnBnClickedCheckTrend();
    EXPECT_EQ(s.GetCheckTrendONOFF(), 1);
    EXPECT_TRUE(page->Control(1177)->IsEnabled());
    const bool expected[5] = {true, false, false, true, false};
    for (int m = 0; m < 5; ++m) EXPECT_EQ(page->MethodCheck(m)->IsEnabled(), expected[m]) << m;
    page->MethodCheck(3)->SetValue(false);
    sent.clear();
    page->OnBnClickedCheckMethod(3);
    EXPECT_EQ(s.GetCheckTrendSP2(), 0);
    EXPECT_EQ(sent, std::vector<int>{ID_TREND_SETUP_CHANGED});
}

TEST_F(MeasurePage, AutomaticProcedureWithoutAMethodRefusesToStart) {
    app->settings->SetEditionByStandard(1);
    app->settings->SetStandard("IEC62301 Ed.2(Auto)");
    for (int m = 0; m < kMethodCount; ++m) app->settings->SetCheckAlgorithm(m, 0);
    sent.clear();
    page->OnBnClickedButtonMeasCtrl();
    const auto boxes = notifier->Entries();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Measurement Error\r\nNo Algorithm selected. Please select algorithm in \"Preparing for Measurement\" "
              "step.");
    EXPECT_EQ(boxes[0].title, "Ostrel");
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(page->StartButton()->GetLabel(), "START");
    EXPECT_TRUE(page->StartButton()->IsEnabled());
}

TEST_F(MeasurePage, ViewSetupCancelPutsTheRecordBackAndOkSavesIt) {
    TrendSetup& t = *app->GetTrendSetup();
    t.tdivTime = 10;
    page->runTrendSetupDialog = [&](wxWindow*) {
        t.tdivTime = 77;  // as an Apply in the dialog would
        return int(wxID_CANCEL);
    };
    sent.clear();
    page->OnBnClickedButtonViewSetup();
    EXPECT_EQ(t.tdivTime, 10);
    EXPECT_EQ(sent, std::vector<int>{ID_TREND_SETUP_CHANGED});
    page->runTrendSetupDialog = [&](wxWindow*) {
        t.tdivTime = 30;
        return int(wxID_OK);
    };
    page->OnBnClickedButtonViewSetup();
    EXPECT_EQ(app->settings->GetTrendSetupTdivTime(), "30");
}

TEST(SettingsGrid, FormatLikeTemplate) {
    const struct {
        const char* templ;
        double value;
        int digits;
        unsigned char byTemplate;
        const char* out;
    } cases[] = {
        {"1.50", 1.5, 11, 1, "1.50"},   {"007", 7, 11, 1, "7"},          {"+5", 5, 11, 1, "5"},
        {"1.", 1, 11, 1, "1."},         {"abc", 0, 11, 1, "0"},          {"0.10", 0.1, 11, 1, "0.10"},
        {"1.23456", 1.23456, 11, 1, "1.23456"},  {"2.5", 2.46, 11, 1, "2.5"},
        {"", 1.23456, 11, 0, "1.235"},  {"", 12345678.9, 11, 0, "12345678.900"}, {"", 123456789.5, 11, 0, "123456789.50"},
        {"", -1234567890.25, 11, 0, "-1234567890"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatLikeTemplate(c.templ, c.value, c.digits, c.byTemplate), c.out) << c.templ << " " << c.value;
    EXPECT_EQ(FormatLikeTemplate("", std::numeric_limits<double>::quiet_NaN(), 11, 0), "0.000");
}

class Grid : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "grid", wxDefaultPosition, wxSize(400, 300));
        grid = new CSetupListCtrl(frame, 1178, wxPoint(0, 0), wxSize(380, 260));
        for (int c = 0; c < 3; ++c) grid->InsertColumn(c, c == 0 ? "Trace" : "Value", wxALIGN_RIGHT, 80);
        grid->AddColumnKind(1);
        grid->AddColumnKind(4);
        grid->AddColumnKind(7);
        grid->AddColumnChoice(7, "255");
        grid->AddColumnChoice(7, "65280");
        grid->SetCell(0, 0, "TRACE1", 0x7);
        grid->SetCell(0, 1, "1.50", 0);
        grid->SetCell(0, 2, "255", 0);
        grid->SetCell(1, 0, "TRACE2", 0x0);  // read-only row
        grid->SetNotifyCallback([this](CSetupListCtrl*, int code, int, const void*) { codes.push_back(code); });
        frame->Show();
    }
    void TearDown() override {
        if (frame) frame->Destroy();
    }
    wxPoint CellPoint(int row, int column) {
        wxRect r;
        grid->GetCellRect(row, column, r);
        return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
    }
    wxFrame* frame = nullptr;
    CSetupListCtrl* grid = nullptr;
    std::vector<int> codes;
};

TEST_F(Grid, EditsCommitLikeTheirTextAndReportTheirEnd) {
    const struct {
        const char *typed, *cell;
    } cases[] = {{"1.50", "1.50"}, {"007", "7"}, {"+5", "5"}, {"1.", "1."}, {"abc", "0"}, {"1e999", "0"}};
    for (const auto& c : cases) {
        const std::string typed = c.typed;
        grid->OnEditEnd(0, 1, &typed);
        EXPECT_EQ(grid->GetItemText(0, 1), c.cell) << c.typed;
    }
    codes.clear();
    grid->OnEditEnd(0, 1, nullptr);  // cancelled: unchanged, still reported
    EXPECT_EQ(grid->GetItemText(0, 1), "0");
    EXPECT_EQ(codes, std::vector<int>{WM_SETUPLIST_EDITEND});
}

TEST_F(Grid, ComboEndsAndClicks) {
    grid->OnComboEnd(ListComboEnd{0, 2, 1, 1});  // cancelled
    EXPECT_EQ(grid->GetItemText(0, 2), "255");
    EXPECT_TRUE(codes.empty());
    grid->OnComboEnd(ListComboEnd{0, 2, 1, 0});
    EXPECT_EQ(grid->GetItemText(0, 2), "65280");
    EXPECT_EQ(codes, std::vector<int>{WM_SETUPLIST_COMBOEND});

    codes.clear();
    grid->ClickAt(CellPoint(0, 0));  // the row's check box
    EXPECT_TRUE(grid->IsItemChecked(0));
    grid->ClickAt(CellPoint(1, 0));  // bit 0 clear: no toggle, still reported
    EXPECT_FALSE(grid->IsItemChecked(1));
    EXPECT_EQ(codes, (std::vector<int>{WM_SETUPLIST_CHECKCLICK, WM_SETUPLIST_CHECKCLICK}));
    codes.clear();
    grid->ClickHeaderAt(wxPoint(10, 5));
    grid->ClickHeaderAt(wxPoint(40, 5));  // too far right
    EXPECT_EQ(codes, std::vector<int>{WM_SETUPLIST_HEADERCHECK});
    // A read-only cell opens nothing; an editable number cell opens the edit.
    EXPECT_EQ(grid->HitTestCell(CellPoint(1, 1), nullptr), 1);
    grid->ClickAt(CellPoint(1, 1));
    EXPECT_EQ(grid->FindWindow(1), nullptr);
    grid->SetItemData(0, 0x7);
    grid->ClickAt(CellPoint(0, 1));
    EXPECT_NE(grid->FindWindow(1), nullptr);
    EXPECT_EQ(CSetupListCtrl::FindChoiceIndex({"a", "b"}, "b"), 1);
    EXPECT_EQ(CSetupListCtrl::FindChoiceIndex({"a", "b"}, "c"), -1);
    grid->SetColumnWidth(1, 5);
    grid->DoubleClickAt(wxPoint(grid->GetColumnWidth(0) + 5, 5));  // the divider after column 1
    EXPECT_GE(grid->GetColumnWidth(1), 30);
    grid->DoubleClickAt(CellPoint(0, 1));  // on a cell: nothing
    EXPECT_EQ(grid->GetItemText(0, 1), "1.50");
}

// Thirty rows and a wide middle column: a few rows and columns show at a time.
class ScrolledGrid : public Grid {
protected:
    void SetUp() override {
        Grid::SetUp();
        for (int r = 2; r < 30; ++r) {
            grid->SetCell(r, 0, "TRACE" + std::to_string(r + 1), 0x7);
            grid->SetCell(r, 1, "1.0", 0);
            grid->SetCell(r, 2, "255", 0);
        }
        grid->SetItemData(0, 0x7);
        // Let the frame settle the grid's size before anything is measured.
        for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
        wide = grid->GetClientSize().x + 200;
    }
    void Scroll(wxEventType type, int orientation, int position = 0) {
        wxScrollWinEvent e(type, position, orientation);
        grid->GetEventHandler()->ProcessEvent(e);
    }
    // An editor lies inside the rows' part of the grid.
    void ExpectInView(const wxWindow* editor) {
        ASSERT_NE(editor, nullptr);
        const wxRect r = editor->GetRect();
        EXPECT_GE(r.y, grid->HeaderHeight());
        EXPECT_LT(r.y, grid->GetClientSize().y);
        EXPECT_GE(r.x, 0);
        EXPECT_LT(r.x, grid->GetClientSize().x);
    }
    int wide = 0;  // a column width that puts the next column out of view
};

TEST_F(ScrolledGrid, ScrollBarsMoveRowsAndColumns) {
    const int page = grid->GetCountPerPage();
    ASSERT_GT(page, 2);
    ASSERT_LT(page, 30);
    EXPECT_EQ(grid->GetScrollRange(wxVERTICAL), 30);
    EXPECT_EQ(grid->GetScrollThumb(wxVERTICAL), page);
    const struct {
        wxEventType type;
        int position, top;
    } steps[] = {{wxEVT_SCROLLWIN_LINEDOWN, 0, 1},         {wxEVT_SCROLLWIN_PAGEDOWN, 0, 1 + page},
                 {wxEVT_SCROLLWIN_BOTTOM, 0, 30 - page},   {wxEVT_SCROLLWIN_LINEDOWN, 0, 30 - page},
                 {wxEVT_SCROLLWIN_PAGEUP, 0, 30 - 2 * page}, {wxEVT_SCROLLWIN_TOP, 0, 0},
                 {wxEVT_SCROLLWIN_LINEUP, 0, 0},           {wxEVT_SCROLLWIN_THUMBTRACK, 5, 5}};
    for (const auto& s : steps) {
        Scroll(s.type, wxVERTICAL, s.position);
        EXPECT_EQ(grid->GetTopIndex(), s.top);
        EXPECT_EQ(grid->GetScrollPos(wxVERTICAL), s.top);
    }
    // The first row shown is the one a click there hits.
    int column = -1;
    EXPECT_EQ(grid->HitTestCell(wxPoint(100, grid->HeaderHeight() + 2), &column), 5);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(grid->HitTestCell(CellPoint(9, 2), &column), 9);

    grid->SetColumnWidth(1, wide);
    EXPECT_EQ(grid->GetScrollRange(wxHORIZONTAL), 80 + wide + 80);
    Scroll(wxEVT_SCROLLWIN_THUMBTRACK, wxHORIZONTAL, 100);
    wxRect cell;
    grid->GetCellRect(5, 1, cell);
    EXPECT_EQ(cell.x, 80 - 100);
    EXPECT_EQ(grid->HitTestCell(wxPoint(0, cell.y + 2), &column), 5);
    EXPECT_EQ(column, 1);
}

TEST_F(ScrolledGrid, EditorsBringTheirCellIntoView) {
    ExpectInView(grid->ShowInPlaceEdit(25, 1));
    EXPECT_GT(grid->GetTopIndex(), 0);
    // Back up for row 0, and sideways for a column right of the client area.
    grid->SetColumnWidth(1, wide);
    CListComboBox* box = grid->ShowInPlaceComboBox(0, 2, *grid->Choices(7));
    ExpectInView(box);
    EXPECT_EQ(grid->GetTopIndex(), 0);
    EXPECT_GT(grid->GetScrollPos(wxHORIZONTAL), 0);
    // No such row, no such column: nothing opens.
    EXPECT_EQ(grid->ShowInPlaceEdit(30, 1), nullptr);
    EXPECT_EQ(grid->ShowInPlaceEdit(0, 3), nullptr);
}

TEST_F(ScrolledGrid, ScrollingEndsAnOpenEditor) {
    grid->ClickAt(CellPoint(0, 1));
    auto* edit = dynamic_cast<CListEdit*>(grid->FindWindow(1));
    ASSERT_NE(edit, nullptr);
    edit->ChangeValue("2.5");
    codes.clear();
    Scroll(wxEVT_SCROLLWIN_LINEDOWN, wxVERTICAL);
    EXPECT_EQ(grid->GetItemText(0, 1), "2.5");
    EXPECT_EQ(codes, std::vector<int>{WM_SETUPLIST_EDITEND});
    EXPECT_EQ(grid->GetTopIndex(), 1);

    CListComboBox* box = grid->ShowInPlaceComboBox(3, 2, *grid->Choices(7));
    ASSERT_NE(box, nullptr);
    box->SetSelection(1);
    codes.clear();
    Scroll(wxEVT_SCROLLWIN_LINEUP, wxVERTICAL);
    EXPECT_EQ(grid->GetItemText(3, 2), "65280");
    EXPECT_EQ(codes, std::vector<int>{WM_SETUPLIST_COMBOEND});
}

TEST_F(ScrolledGrid, RowHeightFollowsTheFont) {
    const int before = grid->RowHeight();
    const int page = grid->GetCountPerPage();
    grid->SetFont(wxFont(wxFontInfo(28)));
    EXPECT_GT(grid->RowHeight(), before + 10);
    EXPECT_LT(grid->GetCountPerPage(), page);
    EXPECT_EQ(grid->GetScrollThumb(wxVERTICAL), grid->GetCountPerPage());
    wxRect cell;
    grid->GetCellRect(1, 1, cell);
    EXPECT_EQ(cell.height, grid->RowHeight());
    EXPECT_EQ(grid->HitTestCell(CellPoint(1, 1), nullptr), 1);
}

// The holder goes with an editor open (the window closed from outside): the
// editor ends without reporting to a holder that is half gone.
TEST_F(ScrolledGrid, ClosingWithAnOpenEditorReportsNothing) {
    grid->ClickAt(CellPoint(0, 1));
    ASSERT_NE(grid->FindWindow(1), nullptr);
    grid->ShowInPlaceComboBox(2, 2, *grid->Choices(7))->SetSelection(1);
    for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
    codes.clear();
    frame->Destroy();
    frame = nullptr;
    for (int i = 0; i < 5; ++i) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
    }
    EXPECT_TRUE(codes.empty());
}

class TrendDetail : public ::testing::Test {
protected:
    void SetUp() override {
        record.autoRange = 1;
        record.tdivTime = 10;
        for (int i = 0; i < TrendSetup::TraceCount; ++i) {
            record.traceOn[i] = 1;
            record.traceFunction[i] = i;
            record.traceUpper[i] = 100;
            record.traceLower[i] = -100;
            record.traceColor[i] = 0x00FFFF;
        }
        record.traceOn[10] = 0;
        dlg = new CTrendSetupDlg(nullptr, record, false);
        dlg->sendCommand = [this](int id) { sent.push_back(id); };
    }
    void TearDown() override { dlg->Destroy(); }
    bool Editable(int row, int column) { return (dlg->List()->GetItemData(row) >> column) & 1u; }
    TrendSetup record;
    CTrendSetupDlg* dlg = nullptr;
    std::vector<int> sent;
};

TEST_F(TrendDetail, AutoScaleLocksTheLimitsAndTrace11NeedsTheOption) {
    EXPECT_EQ(dlg->List()->GetItemText(0, 2), "100.000");
    EXPECT_FALSE(Editable(0, 2));
    EXPECT_FALSE(Editable(0, 1));  // the function is always read-only
    EXPECT_FALSE(dlg->ApplyButton()->IsEnabled());
    dlg->AutoScale()->SetValue(false);
    dlg->OnAutoScale();
    EXPECT_TRUE(Editable(0, 2));
    EXPECT_TRUE(Editable(0, 3));
    EXPECT_FALSE(Editable(10, 0));
    EXPECT_FALSE(Editable(10, 4));
    EXPECT_TRUE(Editable(10, 2));
    EXPECT_TRUE(dlg->ApplyButton()->IsEnabled());

    const std::string typed = "1.23456";
    dlg->List()->OnEditEnd(0, 2, &typed);
    dlg->OnApply();
    EXPECT_FALSE(dlg->ApplyButton()->IsEnabled());
    EXPECT_EQ(sent, std::vector<int>{ID_TREND_SETUP_CHANGED});
    EXPECT_EQ(record.traceUpper[0], static_cast<double>(1.23456f));
    EXPECT_EQ(record.autoRange, 0);
}

TEST_F(TrendDetail, HeaderCheckFollowsTheRows) {
    EXPECT_EQ(dlg->List()->GetHeaderImage(), 0);  // trace 11 is off
    dlg->List()->CheckItem(10, true);
    dlg->OnListNotify(WM_SETUPLIST_CHECKCLICK);
    EXPECT_EQ(dlg->List()->GetHeaderImage(), 1);
    dlg->OnListNotify(WM_SETUPLIST_HEADERCHECK);
    EXPECT_EQ(dlg->List()->GetHeaderImage(), 0);
    for (int row = 0; row < 11; ++row) EXPECT_FALSE(dlg->List()->IsItemChecked(row));
}

// Both halves of the time spin, every column and all eleven traces are in
// sight, and the buttons lie below the list inside the dialog.
TEST_F(TrendDetail, EverythingIsInSight) {
    wxSpinButton* spin = dlg->TimeSpin();
    EXPECT_GE(spin->GetSize().x, spin->GetBestSize().x);
    CSetupListCtrl* list = dlg->List();
    int columns = 0;
    for (int c = 0; c < list->GetColumnCount(); ++c) columns += list->GetColumnWidth(c);
    EXPECT_LE(columns, list->GetClientSize().x);
    EXPECT_GE(list->GetSize().y, (list->GetItemCount() + 1) * list->RowHeight());
    const wxRect client(wxPoint(0, 0), dlg->GetClientSize());
    for (int id : {static_cast<int>(wxID_OK), static_cast<int>(wxID_CANCEL), CTrendSetupDlg::IdApply}) {
        const wxRect b = dlg->FindWindow(id)->GetRect();
        EXPECT_TRUE(client.Contains(b)) << id;
        EXPECT_GT(b.y, list->GetRect().GetBottom()) << id;
    }
}

// A time outside 1..1200, or not a number, becomes the nearest bound when
// the field is left, and the operator is told so; a leading 0 is no change.
TEST_F(TrendDetail, TimePerDivisionStaysWithin1To1200) {
    const struct {
        const char *typed, *left;
        bool told;
    } cases[] = {{"0", "1", true},        {"5000", "1200", true}, {"-3", "1", true}, {"12a", "12", true},
                 {"", "1", true},         {"060", "60", false},   {"60", "60", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        testsupport::RecordingNotifier notes;
        dlg->TimeEdit()->ChangeValue(c.typed);
        dlg->OnTimeEditKillFocus();
        wxTheApp->ProcessPendingEvents();
        EXPECT_EQ(dlg->TimeEdit()->GetValue(), c.left);
        const auto shown = notes.Entries();
        ASSERT_EQ(shown.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(shown[0].text, "Please enter an integer between 1 and 1200.");
            EXPECT_EQ(shown[0].icon, platform::NotifyIcon::Exclamation);
        }
    }
    dlg->OnOk();
    EXPECT_EQ(record.tdivTime, 60);
    EXPECT_EQ(sent, std::vector<int>{ID_TREND_SETUP_CHANGED});
}

}  // namespace
