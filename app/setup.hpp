#pragma once
// The wiring of the program: what the entry builds, the set-up that starts every part, and the
// run that hands the main thread to the shell. Nothing below app/ calls into it.
#include <memory>
#include <string>

#include "core/base/result.hpp"
#include "core/platform/shell.hpp"
#include "core/state/app.hpp"

namespace quorvel {

// What the entry builds before the shell starts.
struct AppContext {
  std::string product_name = "Quorvel";
  std::string version = QUORVEL_VERSION;
  std::string identifier = "dev.quorvel.app";
  platform::WindowSpec notch_window;
  std::string notch_url = "index.html";
  std::string update_endpoint;
  std::string update_public_key;
};

AppContext build_context();

// The set-up step, run once on the main loop when the notch window exists: settings, language,
// application state, modules, the notch's first placement. Takes the modules out of the list.
Result<void> setup(const std::shared_ptr<App>& app, ModuleList& modules);

// A second launch: the notch is shown and the settings window brought forward.
void on_second_instance(App& app);

// The library's entry: sets up the shell for this program and gives it the main thread.
[[noreturn]] void run(AppContext context, ModuleList modules, int argc, char** argv);

}  // namespace quorvel
