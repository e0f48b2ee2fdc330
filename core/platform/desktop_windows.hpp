#pragma once
// What the notch needs to know about the other programs' windows, and to do about its own place
// among them: the active window, each window's kind, state and rectangle, the stacking order,
// handing the keyboard to a window, and the notch window's overlay hints. One implementation per
// platform (EWMH on X11); platform/fake records for tests. Every call runs on the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/platform/shell.hpp"

namespace quorvel::platform {

// A native top-level window of any program; 0 is none.
using NativeWindow = std::uint64_t;

struct WindowInfo {
  std::string class_name;     // empty when the window has none
  std::string program;        // the file name of its program, empty when unknown
  bool desktop_part = false;  // one of the desktop's own windows: its background, panels, docks
  bool fullscreen = false;    // the window asked the window manager for fullscreen
  bool titled = false;        // it has a title bar
  bool visible = false;       // shown and not minimised
  bool above = false;         // kept above ordinary windows
  Rect frame;                 // the outer rectangle on the screen, frame included
};

// What changed on the desktop.
enum class DesktopChange {
  ActiveWindow,  // another window has the keyboard
  Stacking,      // a window was raised, lowered, shown or hidden
  Screens,       // monitors, panels or work areas
  OwnWindow,     // one of our windows was shown or hidden, or its window-manager state changed
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;

  // ---- Facts ----
  // The native window of one of our own windows.
  virtual Result<NativeWindow> native_window(std::string_view label) = 0;
  // The window that has the keyboard; 0 when none has.
  virtual NativeWindow active_window() = 0;
  // None when the window is gone.
  virtual std::optional<WindowInfo> window_info(NativeWindow window) = 0;
  // The managed windows, bottom first.
  virtual std::vector<NativeWindow> stacking_order() = 0;

  // ---- Actions ----
  // Gives the keyboard to another program's window.
  virtual Result<void> activate(NativeWindow window) = 0;
  // Whether one of our windows may take the keyboard at all.
  virtual Result<void> set_focusable(std::string_view label, bool focusable) = 0;
  // Brings one of our windows to the front with the keyboard, even from a program that does not
  // have the keyboard now.
  virtual Result<void> take_foreground(std::string_view label) = 0;
  // Puts back what the window manager dropped of the overlay hints (kept above, out of the
  // taskbar and the pager); true when something was missing.
  virtual Result<bool> restore_overlay_hints(std::string_view label) = 0;
  // Raises the window above the others of its layer.
  virtual Result<void> raise(std::string_view label) = 0;
  // While set, the window is shown above every window, fullscreen ones included, outside the
  // window manager's stacking; it takes effect when the window is next shown.
  virtual Result<void> set_over_fullscreen(std::string_view label, bool over) = 0;

  // fn runs on the main thread after each change; set once.
  virtual void on_change(std::function<void(DesktopChange)> fn) = 0;
};

}  // namespace quorvel::platform
