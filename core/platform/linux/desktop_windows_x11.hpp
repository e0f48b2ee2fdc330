#pragma once
// The desktop's windows on X11 through the window manager's EWMH properties: the active window,
// window types and states, frame extents, the stacking list, and the root window's property
// changes as change reports.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string_view>

#include "core/platform/desktop_windows.hpp"
#include "core/platform/struts.hpp"

namespace quorvel::platform {

// `find` gives the GTK window of one of our windows by label (null when there is none).
std::shared_ptr<DesktopWindows> make_x11_desktop_windows(
    std::function<GtkWidget*(std::string_view)> find);

// The space the managed windows (panels, docks) reserve along the screen's edges, from their
// _NET_WM_STRUT_PARTIAL, else _NET_WM_STRUT; none when the window manager lists no clients.
std::optional<std::vector<Strut>> x11_struts();

}  // namespace quorvel::platform
