/*
 * Sets and reads a window's accessibility name by calling toolkit functions found at run time with
 * dlsym, so nothing of the toolkit is linked here. The three pointers are looked up once, on first
 * use, through a function-local static. When any of them is missing, setting only renames the wx
 * window and reading gives an empty string.
 */
#include "app/AccessibleName.h"

#include <dlfcn.h>

#include <wx/window.h>

namespace {

// The toolkit's accessibility objects, looked up in the running process:
// the toolkit is loaded already and no headers of it are needed here.
struct Atk {
    void* (*accessibleOf)(void*) = nullptr;
    void (*setName)(void*, const char*) = nullptr;
    const char* (*getName)(void*) = nullptr;
    Atk() {
        accessibleOf = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_accessible"));
        setName = reinterpret_cast<void (*)(void*, const char*)>(dlsym(RTLD_DEFAULT, "atk_object_set_name"));
        getName = reinterpret_cast<const char* (*)(void*)>(dlsym(RTLD_DEFAULT, "atk_object_get_name"));
    }
    // All three pointers must resolve: with one missing, the whole toolkit path is off.
    bool Usable() const { return accessibleOf && setName && getName; }
};

const Atk& TheAtk() {
    static const Atk atk;
    return atk;
}

}  // namespace

void SetAccessibleName(wxWindow* w, const wxString& name) {
    w->SetName(name);
    const Atk& atk = TheAtk();
    // The wx name is set first, so it holds even when the window has no native handle yet or the
    // toolkit lookup failed.
    if (!atk.Usable() || w->GetHandle() == nullptr) return;
    if (void* a = atk.accessibleOf(w->GetHandle())) atk.setName(a, name.utf8_str());
}

wxString AccessibleNameOf(wxWindow* w) {
    const Atk& atk = TheAtk();
    if (!atk.Usable() || w->GetHandle() == nullptr) return wxString();
    void* a = atk.accessibleOf(w->GetHandle());
    // Either a missing accessible object or a missing name gives an empty string.
    const char* name = a ? atk.getName(a) : nullptr;
    return name ? wxString::FromUTF8(name) : wxString();
}
