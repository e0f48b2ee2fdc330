/*
 * Simulates a shell in memory, with one mutex guarding windows, events, queues, failures and the
 * call log. Window operations that change something log the call, then check for a set failure,
 * then look up the label, so a call that fails still appears in calls. The getters that return a
 * Result skip the log but can fail in the same ways. Callbacks and tasks run with the mutex
 * released, so they may call back into the shell.
 */
#include "core/platform/fake/fake_shell.hpp"

#include <utility>

namespace quorvel::platform {

void FakeShell::emit(std::string_view event, const Json& payload) {
  std::unique_lock lock(mutex_);
  if (!hold_event_.empty() && event == hold_event_) {
    // The hold is cleared as soon as it matches, so it catches one emit and later ones of that
    // name pass straight through.
    hold_event_.clear();
    // The payload is both the data for wait_for_held_emit and the flag that an emit is parked.
    // Waiting gives up the mutex, so other threads can emit meanwhile and their events land in
    // events_ before this one. There is no time limit: another thread has to call
    // release_held_emit.
    held_payload_ = payload;
    held_changed_.notify_all();
    held_changed_.wait(lock, [&] { return !held_payload_.has_value(); });
  }
  events_.push_back(FakeEvent{"", std::string(event), payload});
}

void FakeShell::emit_to(std::string_view window, std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back(FakeEvent{std::string(window), std::string(event), payload});
}

void FakeShell::run_on_main(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (queue_main_) {
      main_queue_.push_back(std::move(fn));
      return;
    }
  }
  // Runs only after the lock scope ends, since fn may emit or touch windows and would block on
  // mutex_.
  fn();
}

void FakeShell::spawn_task(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (queue_tasks_) {
      task_queue_.push_back(std::move(task));
      return;
    }
  }
  task();
}

bool FakeShell::window_exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

Result<void> FakeShell::create_window(const WindowSpec& spec) {
  record("create_window", spec.label);
  // record and failure each lock mutex_ themselves, so both must run before the lock below is
  // taken.
  if (auto error = failure("create_window")) return fail(*error);
  std::lock_guard lock(mutex_);
  FakeWindow window;
  window.spec = spec;
  window.visible = spec.visible;
  window.theme = spec.theme;
  window.rect = Rect{0, 0, spec.width, spec.height};
  // A label already in use gets a fresh window: position 0,0, scale 1.0, not focused, no input
  // region.
  windows_.insert_or_assign(spec.label, std::move(window));
  return {};
}

template <class T>
Result<T> FakeShell::missing(std::string_view label) const {
  // Takes no lock, because callers already hold mutex_ when the lookup fails. T only shapes the
  // Result, so each operation can return the same error text.
  return fail("no window labelled " + std::string(label));
}

Result<void> FakeShell::show_window(std::string_view label) {
  record("show_window", label);
  if (auto error = failure("show_window")) return fail(*error);
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return missing<void>(label);
  found->second.visible = true;
  return {};
}

Result<void> FakeShell::hide_window(std::string_view label) {
  record("hide_window", label);
  if (auto error = failure("hide_window")) return fail(*error);
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return missing<void>(label);
  found->second.visible = false;
  // A hidden window gives up focus, and showing it again does not bring focus back.
  found->second.focused = false;
  return {};
}

Result<void> FakeShell::focus_window(std::string_view label) {
  record("focus_window", label);
  if (auto error = failure("focus_window")) return fail(*error);
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return missing<void>(label);
  // Focus is cleared everywhere first, so only this window has it afterwards. An unknown label has
  // already returned, leaving the old focus in place.
  for (auto& [name, window] : windows_) window.focused = false;
  found->second.focused = true;
  return {};
}

Result<void> FakeShell::unminimize_window(std::string_view label) {
  record("unminimize_window", label);
  if (auto error = failure("unminimize_window")) return fail(*error);
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return missing<void>(label);
  found->second.minimized = false;
  return {};
}

Result<void> FakeShell::set_window_title(std::string_view label, const std::string& title) {
  record("set_window_title", label);
  if (auto error = failure("set_window_title")) return fail(*error);
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return missing<void>(label);
  found->second.spec.title = title;
  return {};
}

Result<void> FakeShell::set_window_theme(std::string_view label, std::optional<WindowTheme> theme) {
  record("set_window_theme", label);
  if (auto error = failure("set_window_theme")) return fail(*error);
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return missing<void>(label);
  // The theme in the stored spec keeps its value from creation; an empty optional is stored as no
  // theme.
  found->second.theme = theme;
  return {};
}

Result<bool> FakeShell::window_visible(std::string_view label) {
  if (auto error = failure("window_visible")) return fail(*error);
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return missing<bool>(label);
  return found->second.visible;
}

Result<double> FakeShell::scale_factor(std::string_view label) {
  if (auto error = failure("scale_factor")) return fail(*error);
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return missing<double>(label);
  return found->second.scale;
}

Result<void> FakeShell::set_window_rect(std::string_view label, Rect rect) {
  record("set_window_rect", label);
  if (auto error = failure("set_window_rect")) return fail(*error);
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return missing<void>(label);
  found->second.rect = rect;
  return {};
}

Result<Rect> FakeShell::window_rect(std::string_view label) {
  if (auto error = failure("window_rect")) return fail(*error);
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return missing<Rect>(label);
  return found->second.rect;
}

Result<void> FakeShell::set_window_size(std::string_view label, std::int32_t width,
                                        std::int32_t height) {
  record("set_window_size", label);
  if (auto error = failure("set_window_size")) return fail(*error);
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return missing<void>(label);
  // Position is left alone: a window at 10,20 resized to 300 by 200 keeps x 10 and y 20.
  found->second.rect.width = width;
  found->second.rect.height = height;
  return {};
}

Result<void> FakeShell::set_window_position(std::string_view label, Point position) {
  record("set_window_position", label);
  if (auto error = failure("set_window_position")) return fail(*error);
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return missing<void>(label);
  found->second.rect.x = position.x;
  found->second.rect.y = position.y;
  return {};
}

Result<void> FakeShell::set_input_region(std::string_view label, const std::vector<Rect>& rects) {
  record("set_input_region", label);
  if (auto error = failure("set_input_region")) return fail(*error);
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return missing<void>(label);
  // An empty list is stored as a region that was set, which a test can tell apart from the nullopt
  // of a window never given one.
  found->second.input_region = rects;
  return {};
}

std::string FakeShell::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

// Throwing keeps the noreturn promise while unwinding to the test, which catches FakeExit to read
// the code.
void FakeShell::exit(int code) { throw FakeExit{code}; }

std::vector<FakeEvent> FakeShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<FakeEvent> FakeShell::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<FakeEvent> named;
  for (const auto& event : events_) {
    if (event.name == name) named.push_back(event);
  }
  return named;
}

std::vector<std::string> FakeShell::event_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& event : events_) names.push_back(event.name);
  return names;
}

void FakeShell::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void FakeShell::hold_next_emit(std::string event) {
  std::lock_guard lock(mutex_);
  hold_event_ = std::move(event);
}

std::optional<Json> FakeShell::wait_for_held_emit(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before waiting, so an emit that arrived earlier returns at once. The
  // payload is copied and the emit stays parked; after a timeout the hold is still armed.
  held_changed_.wait_for(lock, limit, [&] { return held_payload_.has_value(); });
  return held_payload_;
}

void FakeShell::release_held_emit() {
  {
    std::lock_guard lock(mutex_);
    hold_event_.clear();
    // Emptying the payload is what ends the wait in emit; the notify only wakes it to look again.
    held_payload_.reset();
  }
  held_changed_.notify_all();
}

void FakeShell::set_queue_main(bool queued) {
  std::lock_guard lock(mutex_);
  // Switching back to inline leaves earlier work in the queue until run_main_queue is called.
  queue_main_ = queued;
}

void FakeShell::set_queue_tasks(bool queued) {
  std::lock_guard lock(mutex_);
  queue_tasks_ = queued;
}

namespace {
// Takes one entry per lock and runs it unlocked, so an entry can queue more, which the same loop
// then picks up: one task that queues a second gives 2. The entry is popped before it runs, so if
// it throws, as exit does, the rest stay queued and the thrower is not run again.
std::size_t drain(std::mutex& mutex, std::deque<std::function<void()>>& queue) {
  std::size_t ran = 0;
  while (true) {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex);
      if (queue.empty()) return ran;
      next = std::move(queue.front());
      queue.pop_front();
    }
    next();
    ++ran;
  }
}
}  // namespace

std::size_t FakeShell::run_main_queue() { return drain(mutex_, main_queue_); }

std::size_t FakeShell::run_task_queue() { return drain(mutex_, task_queue_); }

std::size_t FakeShell::queued_tasks() const {
  std::lock_guard lock(mutex_);
  return task_queue_.size();
}

void FakeShell::add_window(std::string label, FakeWindow window) {
  std::lock_guard lock(mutex_);
  // Must come before the insert, which moves label away.
  if (window.spec.label.empty()) window.spec.label = label;
  windows_.insert_or_assign(std::move(label), std::move(window));
}

std::optional<FakeWindow> FakeShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  return found->second;
}

void FakeShell::set_scale(std::string_view label, double scale) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  // An unknown label is ignored here, and likewise in remove_window and set_minimized; these
  // setters do not log.
  if (found != windows_.end()) found->second.scale = scale;
}

void FakeShell::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found != windows_.end()) windows_.erase(found);
}

void FakeShell::set_minimized(std::string_view label, bool minimized) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found != windows_.end()) found->second.minimized = minimized;
}

void FakeShell::set_failure(std::string operation, std::string error) {
  std::lock_guard lock(mutex_);
  failures_.insert_or_assign(std::move(operation), std::move(error));
}

void FakeShell::clear_failure(std::string_view operation) {
  std::lock_guard lock(mutex_);
  auto found = failures_.find(operation);
  if (found != failures_.end()) failures_.erase(found);
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeShell::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void FakeShell::set_version(std::string version) {
  std::lock_guard lock(mutex_);
  version_ = std::move(version);
}

std::optional<std::string> FakeShell::failure(std::string_view operation) const {
  std::lock_guard lock(mutex_);
  auto found = failures_.find(operation);
  if (found == failures_.end()) return std::nullopt;
  // Reading a failure does not use it up; it applies to each later call until clear_failure.
  return found->second;
}

void FakeShell::record(std::string_view operation, std::string_view label) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::string(operation) + " " + std::string(label));
}

}  // namespace quorvel::platform
