#pragma once
// A recording Shell for unit tests: events are kept in the order emitted, main-loop work and
// asynchronous tasks run inline or wait in queues until a test runs them, windows live in a map,
// one event can be held back on the thread that sends it, and any operation can be made to fail.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/shell.hpp"

namespace quorvel::platform {

// One emitted event. `window` is empty for an event sent to every web view.
struct FakeEvent {
  std::string window;
  std::string name;
  Json payload;
};

struct FakeWindow {
  WindowSpec spec;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  std::optional<WindowTheme> theme;  // as last set (or as built)
  Rect rect;
  double scale = 1.0;
  std::optional<std::vector<Rect>> input_region;  // none until one is set
};

// Thrown by exit(), so a test can see the code without ending the test run.
struct FakeExit {
  int code = 0;
};

class FakeShell : public Shell {
 public:
  FakeShell() = default;

  // ---- Shell ----
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view window, std::string_view event, const Json& payload) override;
  void run_on_main(std::function<void()> fn) override;
  void spawn_task(std::function<void()> task) override;
  bool window_exists(std::string_view label) override;
  Result<void> create_window(const WindowSpec& spec) override;
  Result<void> show_window(std::string_view label) override;
  Result<void> hide_window(std::string_view label) override;
  Result<void> focus_window(std::string_view label) override;
  Result<void> unminimize_window(std::string_view label) override;
  Result<void> set_window_title(std::string_view label, const std::string& title) override;
  Result<void> set_window_theme(std::string_view label, std::optional<WindowTheme> theme) override;
  Result<bool> window_visible(std::string_view label) override;
  Result<double> scale_factor(std::string_view label) override;
  Result<void> set_window_rect(std::string_view label, Rect rect) override;
  Result<Rect> window_rect(std::string_view label) override;
  Result<void> set_window_size(std::string_view label, std::int32_t width,
                               std::int32_t height) override;
  Result<void> set_window_position(std::string_view label, Point position) override;
  Result<void> set_input_region(std::string_view label, const std::vector<Rect>& rects) override;
  std::string version() const override;
  [[noreturn]] void exit(int code) override;

  // ---- Events ----
  std::vector<FakeEvent> events() const;
  // The events of one name, in order.
  std::vector<FakeEvent> events_named(std::string_view name) const;
  // The names of all events, in order.
  std::vector<std::string> event_names() const;
  void clear_events();

  // ---- Holding back one event ----
  // The next emit of `event` waits on the thread that sends it and is recorded only once
  // released, as a shell would whose sending of one event is slow while other threads go on.
  void hold_next_emit(std::string event);
  // Waits up to `limit` for the held emit to arrive; its payload, or none when it did not.
  std::optional<Json> wait_for_held_emit(std::chrono::milliseconds limit);
  // Lets the held emit through (and drops a hold that no emit reached yet).
  void release_held_emit();

  // ---- Main loop and task pool ----
  // Inline by default; when queued, the work waits until run_main_queue / run_task_queue.
  void set_queue_main(bool queued);
  void set_queue_tasks(bool queued);
  // Runs what is queued (including what that queues in turn); returns how many ran.
  std::size_t run_main_queue();
  std::size_t run_task_queue();
  std::size_t queued_tasks() const;

  // ---- Windows ----
  // Adds a window as if the shell had made it (visible or not).
  void add_window(std::string label, FakeWindow window = {});
  std::optional<FakeWindow> window(std::string_view label) const;
  void set_scale(std::string_view label, double scale);
  void remove_window(std::string_view label);
  void set_minimized(std::string_view label, bool minimized);

  // ---- Failures and the call record ----
  // Makes the named operation ("show_window", "scale_factor", ...) fail with `error` until
  // cleared.
  void set_failure(std::string operation, std::string error);
  void clear_failure(std::string_view operation);
  // "operation label" for every window operation, in order.
  std::vector<std::string> calls() const;
  void clear_calls();

  void set_version(std::string version);

 private:
  std::optional<std::string> failure(std::string_view operation) const;
  void record(std::string_view operation, std::string_view label);
  template <class T>
  Result<T> missing(std::string_view label) const;

  mutable std::mutex mutex_;
  std::vector<FakeEvent> events_;
  std::condition_variable held_changed_;
  std::string hold_event_;            // the event whose next emit is held; empty for none
  std::optional<Json> held_payload_;  // the payload of the emit waiting to be released
  bool queue_main_ = false;
  bool queue_tasks_ = false;
  std::deque<std::function<void()>> main_queue_;
  std::deque<std::function<void()>> task_queue_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::map<std::string, std::string, std::less<>> failures_;
  std::vector<std::string> calls_;
  std::string version_ = "0.1.4";
};

}  // namespace quorvel::platform
