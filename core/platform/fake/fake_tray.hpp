#pragma once
// A recording Tray for unit tests: the icon and its menus are kept as built, popped-up menus are
// recorded with their window and point, any operation can be made to fail, and a test chooses
// an entry or clicks the icon as a user would.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/tray.hpp"

namespace quorvel::platform {

struct FakePopup {
  std::string window;
  Menu menu;
  Point at;
};

class FakeTray : public Tray {
 public:
  // ---- Tray ----
  Result<void> create_tray(const TraySpec& spec) override;
  bool has_tray(std::string_view id) override;
  Result<void> set_tray_menu(std::string_view id, Menu menu) override;
  Result<void> popup_menu(std::string_view window, Menu menu, Point at) override;
  void add_menu_handler(std::function<void(const std::string& id)> handler) override;
  void add_icon_handler(std::function<void(TrayIconEvent)> handler) override;

  // ---- What was built ----
  // The description the icon was created with (its menu as created).
  std::optional<TraySpec> tray(std::string_view id) const;
  // The icon's current menu.
  std::optional<Menu> tray_menu(std::string_view id) const;
  std::vector<FakePopup> popups() const;
  std::size_t menu_handler_count() const;

  // ---- The user ----
  // Sends an id to every menu handler, as a chosen entry would.
  void choose(const std::string& id);
  void click_icon(TrayIconEvent event);

  // Makes "create_tray", "set_tray_menu" or "popup_menu" fail until cleared.
  void set_failure(std::string operation, std::string error);
  void clear_failure(std::string_view operation);

 private:
  std::optional<std::string> failure(std::string_view operation) const;

  mutable std::mutex mutex_;
  std::map<std::string, TraySpec, std::less<>> trays_;
  std::map<std::string, Menu, std::less<>> menus_;
  std::vector<FakePopup> popups_;
  std::vector<std::function<void(const std::string&)>> menu_handlers_;
  std::vector<std::function<void(TrayIconEvent)>> icon_handlers_;
  std::map<std::string, std::string, std::less<>> failures_;
};

}  // namespace quorvel::platform
