#pragma once
// A running application over the fakes with a notch window on one 1920 x 1080 monitor whose work
// area is 1920 x 1040 (a panel at the bottom), the anchor cleared, and a helper that sends a
// command the way the notch window does.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/command_handlers.hpp"
#include "core/state/commands.hpp"
#include "core/state/status.hpp"
#include "core/notch/notch_state.hpp"
#include "module_fixture.hpp"

namespace quorvel::testing {

inline platform::Monitor monitor(std::string name, platform::Rect work, bool primary = false) {
  return platform::Monitor{std::move(name), work, work, 1.0, primary};
}

class NotchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_anchor_ = set_notch_anchor(std::nullopt);
    platform::FakeWindow window;
    window.rect = {0, 0, 1100, 600};
    t_.shell.add_window("notch", window);
    t_.desktop.set_monitors({monitor("Screen-1", {0, 0, 1920, 1040}, true)});
  }
  void TearDown() override { set_notch_anchor(previous_anchor_); }

  // The reply of one command, sent from the window that sends it (the notch window, or the
  // settings window for a setting).
  Result<Json> invoke(const std::string& command, Json args = Json::object()) {
    std::optional<Result<Json>> reply;
    platform::Invoke request;
    request.command = command;
    request.args = std::move(args);
    request.window = command_accepted_from("notch", command) ? "notch" : "settings";
    request.reply = [&](Result<Json> result) { reply.emplace(std::move(result)); };
    EXPECT_TRUE(command_handlers().dispatch(t_.app, request)) << command;
    if (!reply) return fail("no reply");
    return std::move(*reply);
  }

  platform::Rect window_rect() { return t_.shell.window("notch")->rect; }
  NotchState& notch() { return notch_state(t_.app); }
  std::size_t count(const std::string& event) { return t_.shell.events_named(event).size(); }
  std::size_t calls_of(const std::string& call) {
    std::size_t n = 0;
    for (const auto& c : t_.shell.calls()) n += c == call;
    return n;
  }

  TestApp t_;
  std::optional<double> previous_anchor_;
};

}  // namespace quorvel::testing
