#pragma once
// The context menu of a module in the notch: the pin or unpin entry and, for a right-clicked item
// of the module, the module's own groups of choices as submenus. The menu is built anew for every
// right click; nothing of it is kept. A chosen entry comes back by its id alone, so the id carries
// everything: "module-pin:<module>", "module-unpin:<module>", or "item-choice:" followed by the
// module id, a tab, the item id, a tab and the choice id.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/module.hpp"
#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/platform/shell.hpp"
#include "core/platform/tray.hpp"

namespace quorvel {

class App;
class CommandHandlers;
struct Config;

inline constexpr std::string_view MENU_PIN = "module-pin:";
inline constexpr std::string_view MENU_UNPIN = "module-unpin:";
inline constexpr std::string_view MENU_ITEM_CHOICE = "item-choice:";

// The id of a module's choice for one of its items.
std::string item_choice_id(std::string_view module, std::string_view item, std::string_view choice);

// What a chosen menu id asks for.
struct MenuRoute {
  enum class Kind { None, Pin, Unpin, Choice };
  Kind kind = Kind::None;
  std::string module;
  std::string item;
  std::string choice;  // everything after the second tab, tabs included
  bool operator==(const MenuRoute&) const = default;
};
MenuRoute route_menu_id(std::string_view id);

// The menu of a module: one submenu per group (a separator before each choice that asks for one,
// check marks on the selected ones), a separator when there is at least one group, then the pin
// entry: "Unpin" when the module is pinned, else "Pin", enabled only when `pinnable`.
platform::Menu module_menu_model(std::string_view module, std::string_view item,
                                 const std::vector<MenuEntry>& groups, bool pinned, bool pinnable);

// The menu for a right click on `module` (any registered module, enabled or not) and the item
// id as the content snapshot has it (with its module prefix), or none. None when no registered
// module has that id. The module is asked for its groups only when the item is its own.
std::optional<platform::Menu> build_module_menu(App& app, const std::string& module,
                                                const std::optional<std::string>& item);

// The module_menu command: builds the menu and pops it up over `window` at `at` (the window's
// logical pixels), or at the pointer when no point is given. Replies null, or the error's text.
Result<Json> module_menu(App& app, std::string_view window, const std::string& module,
                         const std::optional<std::string>& item,
                         std::optional<platform::Point> at = std::nullopt);

// The application-wide menu handler: pins, unpins, or hands a choice to the module's action.
// Ids of other menus (the tray's) are ignored.
void handle_menu_event(App& app, const std::string& id);

// module_menu.
void register_menu_commands(CommandHandlers& handlers);

}  // namespace quorvel
