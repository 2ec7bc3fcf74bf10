/*
 * Asks the X server for the root window's direct children and picks the viewable one with the
 * largest area, ignoring any under 200 wide or 100 high; the result is empty when the query fails
 * or none qualifies.
 */
#pragma once

#include <X11/Xlib.h>

#include <optional>

// The biggest viewable top-level window: the terminal's, as no window manager runs.
inline std::optional<Window> findTerminalWindow(Display* display)
{
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Window> best;
    long bestArea = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        const long area = long(attributes.width) * attributes.height;
        // The strict comparison keeps the earlier child when areas tie.
        if (attributes.width >= 200 && attributes.height >= 100 && area > bestArea) {
            best = children[i];
            bestArea = area;
        }
    }
    if (children)
        XFree(children);
    return best;
}
