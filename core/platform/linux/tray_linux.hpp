#pragma once
// The tray icon and native menus on Linux: an indicator (StatusNotifierItem with its menu over
// dbusmenu; it falls back to an XEmbed icon by itself where only such a tray exists) and GTK
// menus popped up over the program's windows.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string_view>

#include "core/platform/tray.hpp"

namespace quorvel::platform {

// `window_widget` gives the top-level widget of a window by its label, or null.
std::shared_ptr<Tray> make_linux_tray(std::function<GtkWidget*(std::string_view)> window_widget);

}  // namespace quorvel::platform
