#pragma once
// The desktop shell as a whole: it owns the main loop, the single-instance guard and the windows,
// and calls back into the program. One implementation per platform (make_host).
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/desktop.hpp"
#include "core/platform/desktop_windows.hpp"
#include "core/platform/keys.hpp"
#include "core/platform/pointer.hpp"
#include "core/platform/shell.hpp"
#include "core/platform/tray.hpp"

namespace quorvel::platform {

// Destroyed: the window is gone (closed by the user); its label is free again.
enum class WindowEvent {
  Focused,
  Unfocused,
  Moved,
  Resized,
  ScaleChanged,
  CloseRequested,
  Destroyed
};

struct HostConfig {
  std::string app_id;
  std::string product_name;
  std::string version;
  WindowSpec notch_window;
  // Initialised in order after the single-instance check, before the main loop; the first
  // error ends start-up.
  std::vector<std::pair<std::string, std::function<Result<void>()>>> plugins;
  // Every command from a web document, with the label of the window that sent it. Returns false
  // for a name it does not know; the host then rejects the call with an error naming the command.
  std::function<bool(Invoke&)> on_command;
  // A later launch handed over to this one (arguments and working folder).
  std::function<void(std::vector<std::string>, std::string)> on_second_instance;
  // Once, on the main loop, after the notch window exists. An error ends the process.
  std::function<Result<void>()> setup;
  std::function<void(std::string_view label, WindowEvent)> on_window_event;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual Shell& shell() = 0;
  virtual Desktop& desktop() = 0;
  // Native menus and the tray icon; null where the desktop has none.
  virtual std::shared_ptr<Tray> tray() { return nullptr; }
  // The media and volume keys; null where they cannot be taken.
  virtual std::shared_ptr<Keys> keys() { return nullptr; }
  // Barriers that hold the pointer at the notch; null where the desktop has none.
  virtual std::shared_ptr<PointerBarriers> pointer_barriers() { return nullptr; }
  // The other programs' windows and the notch's place among them; null where nothing is known.
  virtual std::shared_ptr<DesktopWindows> desktop_windows() { return nullptr; }
  // Takes the main thread; never returns.
  [[noreturn]] virtual void run(HostConfig config) = 0;
};

// The platform's host (defined by the platform layer linked into the program).
std::unique_ptr<Host> make_host(int argc, char** argv);

// Runs fn on a new named thread with the given stack size and waits for it. Returns false when
// the thread could not be made; an exception from fn is passed on to the caller.
bool run_on_sized_thread(const std::string& name, std::size_t stack_bytes,
                         const std::function<void()>& fn, std::string* error);

}  // namespace quorvel::platform
