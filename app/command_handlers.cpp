/*
 * Collects the command bodies that the register functions add into one table and sends each invoke
 * from a web document through it.
 */
#include "app/command_handlers.hpp"

#include "app/settings_commands.hpp"
#include "core/companion/library.hpp"
#include "core/diagnostics/diagnostics.hpp"
#include "core/menus/context_menu.hpp"
#include "core/notch/notch_commands.hpp"
#include "core/updates/updates.hpp"

namespace quorvel {

// Every subsystem adds its bodies here, in one place.
const CommandHandlers& command_handlers() {
  // The first call fills the table; C++ runs this initialiser once, even when several threads
  // arrive together, and the result is const.
  static const CommandHandlers handlers = [] {
    CommandHandlers built;
    register_core_commands(built);
    register_notch_commands(built);
    register_menu_commands(built);
    register_settings_commands(built);
    register_companion_commands(built);
    register_diagnostics_commands(built);
    updates::register_update_commands(built);
    return built;
  }();
  return handlers;
}

bool dispatch_command(App& app, platform::Invoke& invoke) {
  return command_handlers().dispatch(app, invoke);
}

}  // namespace quorvel
