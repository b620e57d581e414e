#pragma once
// Answers the program's message boxes in the real window by key, as an
// operator does: the program's own wx notifier shows the box, and once the
// box has the keyboard a real key press goes to it through the X server.
// What each box showed is kept for the test.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include "app/WxNotifier.h"
#include "platform/Notifier.h"

class BoxKeys : public wxModalDialogHook, public wxTimer {
public:
    struct Box {
        std::string title, text;
        long style = 0;
        bool keyed = false;  // the key was pressed on it (else it was closed by force)
    };
    explicit BoxKeys(int key) : key_(key), previous_(platform::SetNotifier(&wx_)) { Register(); }
    ~BoxKeys() override {
        wxTimer::Stop();
        Unregister();
        platform::SetNotifier(previous_);
    }
    void SetKey(int key) { key_ = key; }
    // The next box is photographed into the build's artefacts before its key.
    void ShootNext(const std::string& name) { shot_ = name; }
    const std::vector<Box>& Boxes() const { return boxes_; }

protected:
    int Enter(wxDialog* dialog) override {
        auto* m = dynamic_cast<wxMessageDialog*>(dialog);
        if (!m) return wxID_NONE;
        boxes_.push_back({m->GetCaption().utf8_string(), m->GetMessage().utf8_string(), m->GetMessageDialogStyle()});
        box_ = dialog;
        ticks_ = drawnTicks_ = 0;
        wxTimer::Start(20);
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {
        box_ = nullptr;
        wxTimer::Stop();
    }
    void Notify() override {
        if (!box_ || !box_->GetHandle()) return;
        // About 10 s for the box to be shown and take the keyboard.
        void* w = box_->GetHandle();
        const bool active = Gtk<int (*)(void*)>("gtk_window_is_active")(w) != 0;
        // A few ticks more once it has the keyboard, so that it is drawn.
        if (active && !shot_.empty() && ++drawnTicks_ < 10) return;
        if (!active && ++ticks_ < 500) {
            // Without a window manager nobody gives the new box the keyboard.
            if (Gtk<int (*)(void*)>("gtk_widget_get_mapped")(w)) Gtk<void (*)(void*)>("gtk_window_present")(w);
            return;
        }
        wxTimer::Stop();
        if (active) {
            boxes_.back().keyed = true;
            if (!shot_.empty()) Shoot(w);
            wxUIActionSimulator().Char(key_);
        } else {
            // Never left open: the test would hang. The box counts as not keyed.
            Gtk<void (*)(void*, int)>("gtk_dialog_response")(w, -4 /* GTK_RESPONSE_DELETE_EVENT */);
        }
    }

private:
    // The box's own window: without a window manager the screen shows no
    // box drawn in its place.
    void Shoot(void* w) {
        void* gdk = Gtk<void* (*)(void*)>("gtk_widget_get_window")(w);
        const unsigned long id = gdk ? Gtk<unsigned long (*)(void*)>("gdk_x11_window_get_xid")(gdk) : 0;
        const std::string folder = testsupport::BuildDir() + "/artifacts";
        std::filesystem::create_directories(folder);
        const std::string cmd =
            "xwd -silent -id " + std::to_string(id) + " | convert xwd:- png:'" + folder + "/" + shot_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        shot_.clear();
    }

    // The toolkit's own functions, from the toolkit the program has loaded.
    template <class F>
    static F Gtk(const char* name) {
        return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
    }

    int key_;
    WxNotifier wx_;
    platform::Notifier* previous_;
    wxDialog* box_ = nullptr;
    int ticks_ = 0, drawnTicks_ = 0;
    std::string shot_;
    std::vector<Box> boxes_;
};
