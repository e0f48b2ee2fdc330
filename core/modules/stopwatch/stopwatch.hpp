#pragma once
// The stopwatch module: start, pause, resume and reset from the notch, shown to the second. It
// counts on the steady clock and keeps no settings.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/state/module.hpp"
#include "core/i18n/i18n.hpp"
#include "core/modules/time_source.hpp"

namespace quorvel {

struct StopwatchState {
  std::optional<SteadyInstant> started;  // present exactly while it runs
  std::chrono::nanoseconds accumulated{0};

  std::chrono::nanoseconds elapsed(SteadyInstant now) const;
  bool idle() const { return !started && accumulated == std::chrono::nanoseconds::zero(); }
};

class StopwatchModule : public Module, public std::enable_shared_from_this<StopwatchModule> {
 public:
  StopwatchModule();
  explicit StopwatchModule(std::shared_ptr<TimeSource> time);

  std::string id() const override { return "stopwatch"; }
  std::string name() const override { return translate("stopwatch.name"); }
  std::string description() const override { return translate("stopwatch.description"); }
  void start(ModuleContext context) override;
  void stop() override;
  std::vector<ContentItem> content() override;
  void action(const std::string& item, const std::string& action) override;

 private:
  void run_ticker();
  // How long until elapsed time reaches its next whole second; none while it does not run.
  std::optional<std::chrono::nanoseconds> ticker_wait();
  bool running();
  void publish();

  std::shared_ptr<TimeSource> time_;
  std::shared_ptr<Alarm> alarm_;  // the ticker's sleep while nothing runs
  std::mutex state_mutex_;
  StopwatchState state_;
  std::mutex app_mutex_;
  std::weak_ptr<App> app_;  // locked for each use: the App may end before the module
  std::atomic<bool> active_{false};
  std::atomic<bool> ticker_started_{false};
};

}  // namespace quorvel
