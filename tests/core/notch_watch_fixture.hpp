#pragma once
// The notch fixture with the desktop's windows faked and the notch's clock set by hand: the
// notch window is native window 1, hidden or shown as the test needs.
#include <memory>

#include "core/platform/fake/fake_desktop_windows.hpp"
#include "manual_clock.hpp"
#include "notch_fixture.hpp"

namespace quorvel::testing {

inline constexpr platform::NativeWindow NOTCH_NATIVE = 1;

class NotchWatchTest : public NotchTest {
 protected:
  void SetUp() override {
    NotchTest::SetUp();
    windows_ = std::make_shared<platform::FakeDesktopWindows>();
    windows_->set_native("notch", NOTCH_NATIVE);
    t_.app.manage<platform::DesktopWindows>(windows_);
    clock_ = std::make_shared<ManualClock>();
    notch().clock = clock_;
  }

  bool notch_visible() { return t_.shell.window("notch")->visible; }
  void set_notch_visible(bool visible) {
    if (visible) {
      ASSERT_TRUE(t_.shell.show_window("notch"));
    } else {
      ASSERT_TRUE(t_.shell.hide_window("notch"));
    }
  }

  std::shared_ptr<platform::FakeDesktopWindows> windows_;
  std::shared_ptr<ManualClock> clock_;
};

}  // namespace quorvel::testing
