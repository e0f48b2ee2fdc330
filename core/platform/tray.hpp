#pragma once
// Native menus and the tray icon: what the program needs of the desktop to show its icon in the
// notification area with a menu, and to pop up a context menu over one of its windows. Every
// chosen entry, from the tray menu or from a popped-up menu, is handed by its id to every menu
// handler. Implemented by platform/linux (an indicator with a GTK menu) and platform/fake.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/platform/shell.hpp"

namespace quorvel::platform {

// One row of a native menu.
struct MenuItem {
  enum class Kind { Entry, Check, Separator, Submenu };
  Kind kind = Kind::Entry;
  std::string id;  // sent to the menu handlers when chosen (entries and check entries)
  std::string label;
  bool enabled = true;
  bool checked = false;            // check entries: the check mark is shown
  std::vector<MenuItem> children;  // submenus
  bool operator==(const MenuItem&) const = default;
};

using Menu = std::vector<MenuItem>;

inline MenuItem menu_entry(std::string id, std::string label, bool enabled = true) {
  return MenuItem{.kind = MenuItem::Kind::Entry,
                  .id = std::move(id),
                  .label = std::move(label),
                  .enabled = enabled};
}
inline MenuItem menu_separator() { return MenuItem{.kind = MenuItem::Kind::Separator}; }

// What happened on the tray icon. Only a released left button means anything to the program;
// the rest is there so a platform can report everything it sees.
enum class TrayIconEvent { LeftUp, LeftDown, RightUp, RightDown, MiddleUp, DoubleClick, Other };

struct TraySpec {
  std::string id;       // the icon is found again by this id
  std::string tooltip;  // the product name
  std::span<const unsigned char> icon_png;
  Menu menu;
};

class Tray {
 public:
  virtual ~Tray() = default;

  // Creates the tray icon. On the main thread.
  virtual Result<void> create_tray(const TraySpec& spec) = 0;
  // Whether a tray icon with this id exists. Any thread.
  virtual bool has_tray(std::string_view id) = 0;
  // Replaces the menu of the icon; the old one is dropped. Any thread: the platform applies it
  // on the main loop.
  virtual Result<void> set_tray_menu(std::string_view id, Menu menu) = 0;
  // Pops a menu up over a window at a point given in the window's logical pixels (where the
  // front end saw the pointer). On the main thread.
  virtual Result<void> popup_menu(std::string_view window, Menu menu, Point at) = 0;

  // Handlers, added once at set-up: every chosen menu entry goes to every menu handler; tray
  // icon events go to every icon handler. Called on the main thread.
  virtual void add_menu_handler(std::function<void(const std::string& id)> handler) = 0;
  virtual void add_icon_handler(std::function<void(TrayIconEvent)> handler) = 0;
};

}  // namespace quorvel::platform
