/*
 * Stands in for a real tray in tests by keeping icons, menus, popups and handlers in memory under
 * one mutex. An icon lives in two maps filled together: trays_ keeps the spec as created, menus_
 * the menu that later calls replace. The operations that return a Result ask failure() for an
 * injected error before they change state. choose() and click_icon() play the user and run the
 * registered handlers on the calling thread, with the mutex released.
 */
#include "core/platform/fake/fake_tray.hpp"

#include <utility>

namespace quorvel::platform {

Result<void> FakeTray::create_tray(const TraySpec& spec) {
  // Checked before the lock is taken, because failure() locks the same mutex and one thread must
  // not lock a std::mutex twice. An injected error leaves the recorded state untouched.
  if (auto error = failure("create_tray")) return fail(*error);
  std::lock_guard lock(mutex_);
  if (trays_.contains(spec.id)) return fail("a tray icon with the id " + spec.id + " exists");
  trays_.insert_or_assign(spec.id, spec);
  menus_.insert_or_assign(spec.id, spec.menu);
  return {};
}

bool FakeTray::has_tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  return trays_.find(id) != trays_.end();
}

Result<void> FakeTray::set_tray_menu(std::string_view id, Menu menu) {
  if (auto error = failure("set_tray_menu")) return fail(*error);
  std::lock_guard lock(mutex_);
  auto found = menus_.find(id);
  if (found == menus_.end()) return fail("no tray icon " + std::string(id));
  // trays_ is left alone, so after this tray() still reports the menu from creation while
  // tray_menu() reports the new one.
  found->second = std::move(menu);
  return {};
}

Result<void> FakeTray::popup_menu(std::string_view window, Menu menu, Point at) {
  if (auto error = failure("popup_menu")) return fail(*error);
  std::lock_guard lock(mutex_);
  popups_.push_back(FakePopup{std::string(window), std::move(menu), at});
  return {};
}

void FakeTray::add_menu_handler(std::function<void(const std::string& id)> handler) {
  std::lock_guard lock(mutex_);
  menu_handlers_.push_back(std::move(handler));
}

void FakeTray::add_icon_handler(std::function<void(TrayIconEvent)> handler) {
  std::lock_guard lock(mutex_);
  icon_handlers_.push_back(std::move(handler));
}

std::optional<TraySpec> FakeTray::tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto found = trays_.find(id);
  if (found == trays_.end()) return std::nullopt;
  return found->second;
}

std::optional<Menu> FakeTray::tray_menu(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto found = menus_.find(id);
  if (found == menus_.end()) return std::nullopt;
  return found->second;
}

std::vector<FakePopup> FakeTray::popups() const {
  std::lock_guard lock(mutex_);
  return popups_;
}

std::size_t FakeTray::menu_handler_count() const {
  std::lock_guard lock(mutex_);
  return menu_handlers_.size();
}

void FakeTray::choose(const std::string& id) {
  std::vector<std::function<void(const std::string&)>> handlers;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the handlers run without the mutex: one may call back into this object, and a
    // handler it adds first runs at the next choose().
    handlers = menu_handlers_;
  }
  for (const auto& handler : handlers) handler(id);
}

void FakeTray::click_icon(TrayIconEvent event) {
  std::vector<std::function<void(TrayIconEvent)>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = icon_handlers_;
  }
  for (const auto& handler : handlers) handler(event);
}

void FakeTray::set_failure(std::string operation, std::string error) {
  std::lock_guard lock(mutex_);
  failures_.insert_or_assign(std::move(operation), std::move(error));
}

void FakeTray::clear_failure(std::string_view operation) {
  std::lock_guard lock(mutex_);
  // Clearing an operation that was not set to fail does nothing.
  if (auto found = failures_.find(operation); found != failures_.end()) failures_.erase(found);
}

std::optional<std::string> FakeTray::failure(std::string_view operation) const {
  std::lock_guard lock(mutex_);
  auto found = failures_.find(operation);
  if (found == failures_.end()) return std::nullopt;
  return found->second;
}

}  // namespace quorvel::platform
