#include "core/modules/registry.hpp"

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
  modules.reserve(8);
  modules.push_back(std::make_shared<ClaudeCodeModule>());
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
