#pragma once
// The tray icon and native menus on Linux: our own StatusNotifierItem on the session bus, with its
// menu over dbusmenu, registered with whatever StatusNotifierWatcher runs; an XEmbed icon
// (GtkStatusIcon) where none does; and GTK menus popped up over the program's windows.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string_view>

#include "core/platform/tray.hpp"

namespace quorvel::platform {

// The object data key under which a window keeps a copy of the last button press it received:
// a menu popped up for that click is given it as its trigger.
inline constexpr const char* TRIGGER_EVENT_KEY = "quorvel-trigger-event";

// `window_widget` gives the top-level widget of a window by its label, or null.
std::shared_ptr<Tray> make_linux_tray(std::function<GtkWidget*(std::string_view)> window_widget);

}  // namespace quorvel::platform
