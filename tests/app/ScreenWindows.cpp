/*
 * Opens its own connection to the X server, walks the root window's direct children, and returns
 * the position and size of the first viewable one whose name equals the title exactly. A missing
 * display, a failed tree query or no match all give an empty result.
 */
#include "ScreenWindows.h"

// Xlib's macros (None, Status, ...) stay inside this file.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace screentest {

std::optional<wxRect> ShownWindowRect(const std::string& title) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return std::nullopt;
    std::optional<wxRect> found;
    Window root = DefaultRootWindow(dpy), parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes a;
            char* name = nullptr;
            // Windows that are not currently viewable are skipped, so a matching title on an
            // unmapped window is never reported.
            if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
            if (XFetchName(dpy, children[i], &name) && name) {
                // Setting found also ends the loop, so only the first match counts.
                if (title == name) found = wxRect(a.x, a.y, a.width, a.height);
                XFree(name);
            }
        }
        if (children) XFree(children);
    }
    XCloseDisplay(dpy);
    return found;
}

}  // namespace screentest
