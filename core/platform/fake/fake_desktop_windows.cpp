/*
 * Models the window system as maps and lists that the test fills, and logs the actions requested
 * of it as text in calls_. An action checks for a planted error, logs itself, and then updates the
 * little state it affects, such as the active window or a per-label flag. Changing the state does
 * not report anything: the test sets up the new situation and then calls change() to run the
 * registered handler. One mutex guards all of it, and the helpers failure() and record() lock it
 * themselves, so callers must not hold it when using them.
 */
#include "core/platform/fake/fake_desktop_windows.hpp"

#include <utility>

namespace quorvel::platform {

Result<NativeWindow> FakeDesktopWindows::native_window(std::string_view label) {
  if (auto error = failure("native_window")) return fail(*error);
  std::lock_guard lock(mutex_);
  auto it = natives_.find(label);
  // A label has to be registered with set_native first; otherwise this is an error, not window 0.
  if (it == natives_.end()) return fail("no window labelled " + std::string(label));
  return it->second;
}

NativeWindow FakeDesktopWindows::active_window() {
  std::lock_guard lock(mutex_);
  return active_;
}

std::optional<WindowInfo> FakeDesktopWindows::window_info(NativeWindow window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<NativeWindow> FakeDesktopWindows::stacking_order() {
  std::lock_guard lock(mutex_);
  return stacking_;
}

Result<void> FakeDesktopWindows::activate(NativeWindow window) {
  if (auto error = failure("activate")) return fail(*error);
  // Logged before the lock below is taken, because record() locks the same non-recursive mutex.
  record("activate " + std::to_string(window));
  std::lock_guard lock(mutex_);
  // An unknown window leaves the active one alone, yet the call is logged and succeeds: with just
  // window 3 known, activate(5) logs "activate 5" and changes nothing else.
  if (windows_.count(window)) active_ = window;
  return {};
}

Result<void> FakeDesktopWindows::set_focusable(std::string_view label, bool focusable) {
  if (auto error = failure("set_focusable")) return fail(*error);
  record(std::string(focusable ? "focusable " : "unfocusable ") + std::string(label));
  std::lock_guard lock(mutex_);
  focusable_[std::string(label)] = focusable;
  return {};
}

Result<void> FakeDesktopWindows::take_foreground(std::string_view label) {
  if (auto error = failure("take_foreground")) return fail(*error);
  record("take_foreground " + std::string(label));
  std::lock_guard lock(mutex_);
  // A label without a native window keeps the active window as it was, and still reports success.
  if (auto it = natives_.find(label); it != natives_.end()) active_ = it->second;
  return {};
}

Result<bool> FakeDesktopWindows::restore_overlay_hints(std::string_view label) {
  if (auto error = failure("restore_overlay_hints")) return fail(*error);
  std::lock_guard lock(mutex_);
  // Reads and resets the flag in one step, so a second call returns false until hints are dropped
  // again. There is one flag for all labels, so the first restore clears it whichever label it
  // names.
  const bool dropped = std::exchange(hints_dropped_, false);
  // Appended directly because mutex_ is already held and record() would deadlock. A call that
  // finds nothing to restore leaves no trace.
  if (dropped) calls_.push_back("restore_overlay_hints " + std::string(label));
  return dropped;
}

Result<void> FakeDesktopWindows::raise(std::string_view label) {
  if (auto error = failure("raise")) return fail(*error);
  // The request is just logged; stacking_ keeps the order the test gave it.
  record("raise " + std::string(label));
  return {};
}

Result<void> FakeDesktopWindows::set_over_fullscreen(std::string_view label, bool over) {
  if (auto error = failure("set_over_fullscreen")) return fail(*error);
  record(std::string(over ? "over_fullscreen " : "not_over_fullscreen ") + std::string(label));
  std::lock_guard lock(mutex_);
  over_[std::string(label)] = over;
  return {};
}

void FakeDesktopWindows::on_change(std::function<void(DesktopChange)> fn) {
  std::lock_guard lock(mutex_);
  // There is a single slot, so a later handler replaces the earlier one.
  on_change_ = std::move(fn);
}

void FakeDesktopWindows::set_native(std::string label, NativeWindow window) {
  std::lock_guard lock(mutex_);
  natives_[std::move(label)] = window;
}

void FakeDesktopWindows::set_window(NativeWindow window, WindowInfo info) {
  std::lock_guard lock(mutex_);
  windows_[window] = std::move(info);
}

void FakeDesktopWindows::remove_window(NativeWindow window) {
  std::lock_guard lock(mutex_);
  windows_.erase(window);
  // Removed from the order and from the keyboard focus as well, so neither refers to a window that
  // window_info no longer knows. Labels set with set_native keep their number.
  std::erase(stacking_, window);
  if (active_ == window) active_ = 0;
}

void FakeDesktopWindows::set_active(NativeWindow window) {
  std::lock_guard lock(mutex_);
  // Unlike activate, this accepts a window without any stored info, for which window_info then
  // returns none.
  active_ = window;
}

void FakeDesktopWindows::set_stacking(std::vector<NativeWindow> bottom_first) {
  std::lock_guard lock(mutex_);
  stacking_ = std::move(bottom_first);
}

void FakeDesktopWindows::drop_overlay_hints() {
  std::lock_guard lock(mutex_);
  hints_dropped_ = true;
}

void FakeDesktopWindows::set_failure(std::string operation, std::string error) {
  std::lock_guard lock(mutex_);
  failures_[std::move(operation)] = std::move(error);
}

void FakeDesktopWindows::clear_failure(const std::string& operation) {
  std::lock_guard lock(mutex_);
  failures_.erase(operation);
}

void FakeDesktopWindows::change(DesktopChange what) {
  std::function<void(DesktopChange)> fn;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the handler runs with the lock released and can query this object. It runs on
    // the calling thread, before change() returns.
    fn = on_change_;
  }
  if (fn) fn(what);
}

std::vector<std::string> FakeDesktopWindows::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeDesktopWindows::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

bool FakeDesktopWindows::focusable(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = focusable_.find(label);
  // A label that was never set reads as false, the same as one set to false.
  return it != focusable_.end() && it->second;
}

bool FakeDesktopWindows::over_fullscreen(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = over_.find(label);
  return it != over_.end() && it->second;
}

std::optional<std::string> FakeDesktopWindows::failure(const std::string& operation) const {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(operation);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

void FakeDesktopWindows::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

}  // namespace quorvel::platform
