/*
 * Builds a module's right-click menu, pops it up at a point in a window, and carries out the entry
 * chosen later. The module_menu command reads the arguments, build_module_menu gathers the pin
 * state and the module's groups, and module_menu_model turns them into a menu. The choice returns
 * through handle_menu_event as a bare id, which route_menu_id takes apart. No state links the two
 * halves, so item_choice_id and route_menu_id must agree on the id format and change together.
 */
#include "core/menus/context_menu.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/state/commands.hpp"
#include "core/base/log.hpp"
#include "core/i18n/i18n.hpp"
#include "core/platform/tray.hpp"
#include "core/settings/config.hpp"
#include "core/state/settings_steps.hpp"

namespace quorvel {

namespace {

constexpr std::string_view TARGET = "quorvel_lib::context_menu";

// Compares ids by exact equality and returns the first match, or null. The shared pointer keeps
// the module alive while the caller uses it.
std::shared_ptr<Module> find_module(const ModuleList& modules, std::string_view id) {
  for (const auto& module : modules) {
    if (module->id() == id) return module;
  }
  return nullptr;
}

// The point where the menu opens, in the window's logical pixels: the one the front end sent,
// else where the pointer is now.
Result<platform::Point> popup_point(App& app, std::string_view window,
                                    std::optional<platform::Point> at) {
  if (at) return *at;
  std::optional<platform::Point> cursor = app.desktop().cursor_position();
  if (!cursor) return fail("the pointer position is not known");
  Result<platform::Rect> rect = app.shell().window_rect(window);
  if (!rect) return fail(rect.error());
  Result<double> scale = app.shell().scale_factor(window);
  // An unknown or non-positive scale counts as 1.0, which keeps the division below valid; a
  // missing pointer position or window rectangle is an error instead.
  const double factor = scale && scale.value() > 0 ? scale.value() : 1.0;
  // The window's corner is taken off first, then the scale: a pointer at x 500, a window at x 200
  // and a factor of 1.5 give (500 - 200) / 1.5 = 200.
  return platform::Point{
      static_cast<std::int32_t>(std::lround((cursor->x - rect.value().x) / factor)),
      static_cast<std::int32_t>(std::lround((cursor->y - rect.value().y) / factor))};
}

// A coordinate the front end may add to the command: a finite number, or nothing.
std::optional<std::int32_t> coordinate(const Json& args, const char* name) {
  auto found = args.find(name);
  if (found == args.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  // Tested before rounding, because lround has no dependable result for NaN, infinity or values
  // too large for its type. 12.6 becomes 13, while 2000000 counts as not given.
  if (!std::isfinite(value) || std::abs(value) > 1e6) return std::nullopt;
  return static_cast<std::int32_t>(std::lround(value));
}

}  // namespace

std::string item_choice_id(std::string_view module, std::string_view item,
                           std::string_view choice) {
  std::string id(MENU_ITEM_CHOICE);
  // Nothing is escaped: a tab in the module or item id would move the points where route_menu_id
  // splits, while one in the choice id does no harm because the choice comes last.
  id.append(module).append("\t").append(item).append("\t").append(choice);
  return id;
}

MenuRoute route_menu_id(std::string_view id) {
  MenuRoute route;
  // None of the three prefixes is the start of another, so the order of the tests does not matter.
  // An id that matches none keeps Kind::None and empty fields.
  if (id.starts_with(MENU_PIN)) {
    route.kind = MenuRoute::Kind::Pin;
    route.module = id.substr(MENU_PIN.size());
  } else if (id.starts_with(MENU_UNPIN)) {
    route.kind = MenuRoute::Kind::Unpin;
    route.module = id.substr(MENU_UNPIN.size());
  } else if (id.starts_with(MENU_ITEM_CHOICE)) {
    std::string_view rest = id.substr(MENU_ITEM_CHOICE.size());
    const auto first = rest.find('\t');
    // Kind is set after both tabs are found, so an id with too few of them stays Kind::None and
    // handle_menu_event does nothing.
    if (first == std::string_view::npos) return route;
    const auto second = rest.find('\t', first + 1);
    if (second == std::string_view::npos) return route;
    route.kind = MenuRoute::Kind::Choice;
    route.module = rest.substr(0, first);
    // With "ab", a tab, "c", a tab and "d" as the rest, first is 2 and second is 4, so the item
    // starts at 3 and has length 4 - 2 - 1 = 1.
    route.item = rest.substr(first + 1, second - first - 1);
    route.choice = rest.substr(second + 1);
  }
  return route;
}

platform::Menu module_menu_model(std::string_view module, std::string_view item,
                                 const std::vector<MenuEntry>& groups, bool pinned, bool pinnable) {
  platform::Menu menu;
  for (const MenuEntry& group : groups) {
    platform::MenuItem submenu{.kind = platform::MenuItem::Kind::Submenu, .label = group.label};
    for (const MenuChoice& choice : group.choices) {
      if (choice.separator) submenu.children.push_back(platform::menu_separator());
      submenu.children.push_back(platform::MenuItem{.kind = platform::MenuItem::Kind::Check,
                                                    .id = item_choice_id(module, item, choice.id),
                                                    .label = choice.label,
                                                    .checked = choice.selected});
    }
    menu.push_back(std::move(submenu));
  }
  if (!groups.empty()) menu.push_back(platform::menu_separator());
  if (pinned) {
    menu.push_back(platform::menu_entry(std::string(MENU_UNPIN).append(module),
                                        translate("notch.menu.unpin")));
  } else {
    menu.push_back(platform::menu_entry(std::string(MENU_PIN).append(module),
                                        translate("notch.menu.pin"), pinnable));
  }
  return menu;
}

std::optional<platform::Menu> build_module_menu(App& app, const std::string& module_id,
                                                const std::optional<std::string>& item) {
  std::shared_ptr<AppState> state = app.state<AppState>();
  if (!state) return std::nullopt;
  const Config config = state->config_copy();
  std::shared_ptr<Module> module = find_module(state->modules, module_id);
  if (!module) return std::nullopt;
  // Registered ids hold neither ":" nor a tab; from here on only the module's own id is used.
  const std::string id = module->id();

  const bool pinned = config.pins.contains(id);
  std::shared_ptr<Module> first = first_module(state->modules, config);
  // Pin is enabled for a module other than the one first_module returns; when it returns none, the
  // entry is disabled.
  const bool pinnable = first && first->id() != id;

  std::vector<MenuEntry> groups;
  std::string own_item;
  if (item) {
    const auto colon = item->find(':');
    // Splits at the first colon, so later ones stay in the item id: for module "blank",
    // "blank:a:b" gives "a:b". An item with another module's prefix, or with none, leaves the
    // groups empty, and the menu holds just the pin entry.
    if (colon != std::string::npos && item->substr(0, colon) == id) {
      own_item = item->substr(colon + 1);
      // The entry ids are split at tabs: an item id holding one could not be told apart from its
      // choice, so such an item gets no choices rather than misrouted ones.
      if (own_item.find('\t') == std::string::npos) {
        groups = module->menu(own_item);
      } else {
        log::warn(TARGET, "no menu for an item id with a tab in module " + id);
      }
    }
  }
  return module_menu_model(id, own_item, groups, pinned, pinnable);
}

Result<Json> module_menu(App& app, std::string_view window, const std::string& module,
                         const std::optional<std::string>& item,
                         std::optional<platform::Point> at) {
  std::optional<platform::Menu> menu = build_module_menu(app, module, item);
  if (!menu) return Json(nullptr);
  std::shared_ptr<platform::Tray> menus = app.state<platform::Tray>();
  if (!menus) return fail("native menus are not available on this desktop");
  Result<platform::Point> point = popup_point(app, window, at);
  if (!point) return fail(point.error());
  if (Result<void> shown = menus->popup_menu(window, std::move(*menu), point.value()); !shown) {
    return fail(shown.error());
  }
  return Json(nullptr);
}

void handle_menu_event(App& app, const std::string& id) {
  const MenuRoute route = route_menu_id(id);
  switch (route.kind) {
    case MenuRoute::Kind::Pin:
      pin_module(app, route.module, PinPreference::Auto);
      return;
    case MenuRoute::Kind::Unpin:
      pin_module(app, route.module, std::nullopt);
      return;
    case MenuRoute::Kind::Choice: {
      // The choice arrives some time after the menu was built, so state and module are looked up
      // afresh; if either is missing, the call ends quietly.
      std::shared_ptr<AppState> state = app.state<AppState>();
      if (!state) return;
      // Exact match on the whole id field: a tab or anything else in it names no module.
      if (std::shared_ptr<Module> module = find_module(state->modules, route.module)) {
        module->action(route.item, route.choice);
      }
      return;
    }
    case MenuRoute::Kind::None:
      return;
  }
}

void register_menu_commands(CommandHandlers& handlers) {
  handlers.add("module_menu", [](CommandCall& call) -> Result<Json> {
    std::optional<platform::Point> at;
    const auto x = coordinate(call.invoke.args, "x");
    const auto y = coordinate(call.invoke.args, "y");
    // Both coordinates are needed: with one missing or unusable, the menu opens at the pointer.
    if (x && y) at = platform::Point{*x, *y};
    return module_menu(call.app, call.invoke.window, call.args.string("module"),
                       call.args.optional_string("item"), at);
  });
}

}  // namespace quorvel
