/*
 * Connects the desktop host to the application and hands it the main thread. The platform parts
 * that the host offers go into the App first, then the callbacks go into one HostConfig, and
 * host->run takes that over. The callbacks hold the App by shared pointer, so it lives as long as
 * they do.
 */
#include <cstdlib>
#include <memory>

#include "app/command_handlers.hpp"
#include "app/settings_commands.hpp"
#include "app/setup.hpp"
#include "core/base/log.hpp"
#include "core/notch/typing.hpp"
#include "core/platform/audio_endpoint.hpp"
#include "core/platform/host.hpp"
#include "core/state/app.hpp"
#include "core/state/settings_window.hpp"

// The run step lives apart from set-up so that tests of set-up link without a desktop shell.
namespace quorvel {

void run(AppContext context, ModuleList modules, int argc, char** argv) {
  std::shared_ptr<platform::Host> host = platform::make_host(argc, argv);
  auto app = std::make_shared<App>(host->shell(), host->desktop());
  // These optional parts are managed only when the host returns one, so a null pointer is never
  // registered under its type.
  if (std::shared_ptr<platform::Tray> tray = host->tray()) app->manage<platform::Tray>(tray);
  if (std::shared_ptr<platform::Keys> keys = host->keys()) app->manage<platform::Keys>(keys);
  if (std::shared_ptr<platform::PointerBarriers> barriers = host->pointer_barriers()) {
    app->manage<platform::PointerBarriers>(barriers);
  }
  app->manage(std::make_shared<platform::AudioEndpoints>(
      platform::AudioEndpoints{&platform::make_audio_endpoint}));
  if (std::shared_ptr<platform::DesktopWindows> windows = host->desktop_windows()) {
    app->manage<platform::DesktopWindows>(windows);
  }
  // Shared ownership lets the setup lambda hold the list by pointer and pass setup this same list.
  auto owned_modules = std::make_shared<ModuleList>(std::move(modules));

  platform::HostConfig config;
  config.app_id = context.identifier;
  config.product_name = context.product_name;
  config.version = context.version;
  config.notch_window = context.notch_window;
  // Initialised in this order once the single-instance check has let this launch through.
  config.plugins.emplace_back("autostart", [] { return Result<void>(); });
  config.plugins.emplace_back("dialog", [] { return Result<void>(); });
  // The log folder is looked up when the plugin starts, not here; a failed lookup or a failed
  // log::init becomes the plugin's error.
  config.plugins.emplace_back("log", [app]() -> Result<void> {
    Result<std::filesystem::path> folder = app->desktop().log_dir();
    if (!folder) return fail(folder.error());
    if (auto err = log::init({.folder = folder.value()})) return fail(*err);
    return {};
  });
  config.plugins.emplace_back("updater", [] { return Result<void>(); });
  config.on_command = [app](platform::Invoke& invoke) { return dispatch_command(*app, invoke); };
  config.setup = [app, owned_modules] { return setup(app, *owned_modules); };
  config.on_second_instance = [app](std::vector<std::string>, std::string) {
    on_second_instance(*app);
  };
  // There is no else here: on_notch_window_event receives the events of every label, the settings
  // window's included.
  config.on_window_event = [app](std::string_view label, platform::WindowEvent event) {
    if (label == SETTINGS_WINDOW) on_settings_window_event(*app, event);
    on_notch_window_event(*app, label, event);
  };
  host->run(std::move(config));
  std::abort();  // the host never gives the main thread back
}

}  // namespace quorvel
