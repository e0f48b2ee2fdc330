#pragma once
// What the program needs of the desktop shell: web-view windows, events into the web documents,
// the main loop, an asynchronous task pool and the end of the process. Implemented by
// platform/linux (GTK + WebKitGTK) and by platform/fake for tests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace quorvel::platform {

// A rectangle in physical pixels.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// One command from a web document: a name, one JSON object of arguments, the label of the
// window that sent it, and the reply, which must be called exactly once (from any thread).
struct Invoke {
  std::string command;
  Json args = Json::object();
  std::string window;
  std::function<void(Result<Json>)> reply;
  // Where set, a reply that is already JSON text goes out through this instead, as it is.
  std::function<void(JsonText)> reply_text;
};

// The light or dark look of a window: its frame and the colour scheme its document is told.
enum class WindowTheme { Light, Dark };

// How a window is made. Sizes in logical pixels.
struct WindowSpec {
  std::string label;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool focus_on_create = true;
  bool focusable = true;
  bool visible = true;
  bool centered = false;
  std::optional<WindowTheme> theme;  // none follows the desktop
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Events: callable from any thread; delivered on the main loop in the order emitted.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual void emit_to(std::string_view window, std::string_view event, const Json& payload) = 0;
  // The same as emit with a payload already written out as JSON text, which is sent as it is. A
  // shell that keeps values (a test's) reads it back.
  virtual void emit_text(std::string_view event, const JsonText& payload) {
    Result<Json> value = parse_json(payload ? payload->str() : std::string("null"));
    emit(event, value.ok() ? value.value() : Json());
  }

  // Runs fn on the main loop (at once when already there is not promised).
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Runs fn on the main loop once the delay has passed. A shell without timers runs it as
  // run_on_main does.
  virtual void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    (void)delay;
    run_on_main(std::move(fn));
  }
  // Runs a task on the asynchronous pool.
  virtual void spawn_task(std::function<void()> task) = 0;

  // Windows, by label. All of these are called on the main thread.
  virtual bool window_exists(std::string_view label) = 0;
  virtual Result<void> create_window(const WindowSpec& spec) = 0;
  virtual Result<void> show_window(std::string_view label) = 0;
  virtual Result<void> hide_window(std::string_view label) = 0;
  virtual Result<void> focus_window(std::string_view label) = 0;
  // Restores a minimized window (nothing to do for one that is not).
  virtual Result<void> unminimize_window(std::string_view label) = 0;
  virtual Result<void> set_window_title(std::string_view label, const std::string& title) = 0;
  // None follows the desktop's light or dark preference. Where the desktop keeps one preference
  // for the whole program (GTK), the theme applies to every window of the program.
  virtual Result<void> set_window_theme(std::string_view label,
                                        std::optional<WindowTheme> theme) = 0;
  virtual Result<bool> window_visible(std::string_view label) = 0;
  virtual Result<double> scale_factor(std::string_view label) = 0;
  virtual Result<void> set_window_rect(std::string_view label, Rect rect) = 0;
  virtual Result<Rect> window_rect(std::string_view label) = 0;
  // Size and position on their own, in physical pixels: placing the notch changes the size only
  // when it differs, and moves the window on every step of a drag.
  virtual Result<void> set_window_size(std::string_view label, std::int32_t width,
                                       std::int32_t height) = 0;
  virtual Result<void> set_window_position(std::string_view label, Point position) = 0;
  // Only these rectangles of the window (physical pixels, window coordinates) take the pointer;
  // elsewhere clicks reach what lies below. Where the desktop cannot show transparent pixels they
  // are also all that is drawn. An empty list leaves nothing clickable.
  virtual Result<void> set_input_region(std::string_view label, const std::vector<Rect>& rects) = 0;

  // The application's version text ("0.1.4").
  virtual std::string version() const = 0;

  // Ends the process with the given exit code.
  [[noreturn]] virtual void exit(int code) = 0;
};

}  // namespace quorvel::platform
