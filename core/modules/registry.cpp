/*
 * Builds the application's module list, creating each module as a shared object and giving the
 * Claude Code module its access to the companion library before it joins the list.
 */
#include "core/modules/registry.hpp"

#include "core/companion/identity.hpp"
#include "core/modules/blank/blank.hpp"
#include "core/modules/claude_code/claude_code.hpp"
#include "core/modules/clock/clock.hpp"
#include "core/modules/companion/companion.hpp"
#include "core/modules/media/media.hpp"
#include "core/modules/stopwatch/stopwatch.hpp"
#include "core/modules/timer/timer.hpp"
#include "core/modules/volume/volume.hpp"

namespace quorvel {

ModuleList create_modules() {
  ModuleList modules;
  // Matches the number of modules added below. It only saves reallocations, so a different count
  // would still work.
  modules.reserve(8);
  auto claude = std::make_shared<ClaudeCodeModule>();
  // Session rows offer every companion the user can pick, custom ones as soon as the library
  // knows them.
  claude->set_companion_catalog(CompanionCatalog{
      .ids = [] { return companion_ids(); },
      .name = [](const std::string& id) { return companion_name(id); },
      .is_known = [](const std::string& id) { return is_known_companion(id); },
  });
  // Moving the pointer leaves claude empty, so any setup of this module has to come before this
  // line.
  modules.push_back(std::move(claude));
  modules.push_back(std::make_shared<ClockModule>());
  modules.push_back(std::make_shared<StopwatchModule>());
  modules.push_back(std::make_shared<TimerModule>());
  modules.push_back(std::make_shared<VolumeModule>());
  modules.push_back(std::make_shared<CompanionModule>());
  modules.push_back(std::make_shared<MediaModule>());
  modules.push_back(std::make_shared<BlankModule>());
  return modules;
}

}  // namespace quorvel
