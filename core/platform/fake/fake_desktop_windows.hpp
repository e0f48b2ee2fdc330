#pragma once
// Recording DesktopWindows for unit tests: the windows, their facts, the active window and the
// stacking order are set by the test; every action is recorded ("activate 7", "raise notch") and
// any of them can be made to fail.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/desktop_windows.hpp"

namespace quorvel::platform {

class FakeDesktopWindows : public DesktopWindows {
 public:
  // ---- DesktopWindows ----
  Result<NativeWindow> native_window(std::string_view label) override;
  NativeWindow active_window() override;
  std::optional<WindowInfo> window_info(NativeWindow window) override;
  std::vector<NativeWindow> stacking_order() override;
  Result<void> activate(NativeWindow window) override;
  Result<void> set_focusable(std::string_view label, bool focusable) override;
  Result<void> take_foreground(std::string_view label) override;
  Result<bool> restore_overlay_hints(std::string_view label) override;
  Result<void> raise(std::string_view label) override;
  Result<void> set_over_fullscreen(std::string_view label, bool over) override;
  void on_change(std::function<void(DesktopChange)> fn) override;

  // ---- Set by the test ----
  void set_native(std::string label, NativeWindow window);
  void set_window(NativeWindow window, WindowInfo info);
  void remove_window(NativeWindow window);
  void set_active(NativeWindow window);
  void set_stacking(std::vector<NativeWindow> bottom_first);
  // The next restore_overlay_hints reports hints as missing (once).
  void drop_overlay_hints();
  // Makes the named action fail with `error` until cleared.
  void set_failure(std::string operation, std::string error);
  void clear_failure(const std::string& operation);
  // Calls the change handler as the platform would.
  void change(DesktopChange what);

  // ---- Read by the test ----
  std::vector<std::string> calls() const;
  void clear_calls();
  bool focusable(const std::string& label) const;
  bool over_fullscreen(const std::string& label) const;

 private:
  std::optional<std::string> failure(const std::string& operation) const;
  void record(std::string call);

  mutable std::mutex mutex_;
  std::map<std::string, NativeWindow, std::less<>> natives_;
  std::map<NativeWindow, WindowInfo> windows_;
  NativeWindow active_ = 0;
  std::vector<NativeWindow> stacking_;
  bool hints_dropped_ = false;
  std::map<std::string, bool, std::less<>> focusable_;
  std::map<std::string, bool, std::less<>> over_;
  std::map<std::string, std::string, std::less<>> failures_;
  std::vector<std::string> calls_;
  std::function<void(DesktopChange)> on_change_;
};

}  // namespace quorvel::platform
