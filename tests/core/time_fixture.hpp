#pragma once
// Time set by hand for the time modules, and a test application around one real module.
//
// ManualTime's steady and wall clocks move only when the test advances them. A ticker thread that
// sleeps on it wakes once the test has moved time past its deadline, or its alarm was rung;
// settle() waits until every ticker has finished its pass and is asleep again, and a ring
// returns once the ticker it woke is, so a test sees each pass completely.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/state/content.hpp"
#include "core/modules/time_source.hpp"
#include "module_fixture.hpp"

namespace quorvel::testing {

class ManualTime : public TimeSource {
 public:
  // Wall time starts at the given local date and time (the weekday is derived).
  explicit ManualTime(int year = 2026, int month = 10, int day = 5, int hour = 14, int minute = 32,
                      int second = 0) {
    set_local(year, month, day, hour, minute, second);
  }

  SteadyInstant steady_now() override {
    std::lock_guard lock(mutex_);
    return steady_;
  }

  LocalDateTime local_now() override {
    std::lock_guard lock(mutex_);
    using namespace std::chrono;
    const auto day_start = floor<days>(wall_);
    const year_month_day date{day_start};
    const hh_mm_ss time{floor<nanoseconds>(wall_ - day_start)};
    LocalDateTime local;
    local.year = static_cast<int>(date.year());
    local.month = static_cast<int>(static_cast<unsigned>(date.month()));
    local.day = static_cast<int>(static_cast<unsigned>(date.day()));
    local.weekday = static_cast<int>(weekday{day_start}.c_encoding());
    local.hour = static_cast<int>(time.hours().count());
    local.minute = static_cast<int>(time.minutes().count());
    local.second = static_cast<int>(time.seconds().count());
    local.subsecond = time.subseconds();
    return local;
  }

  void sleep_for(std::chrono::nanoseconds span) override {
    std::unique_lock lock(mutex_);
    const SteadyInstant deadline = steady_ + span;
    auto sleeping = sleepers_.insert(
        sleepers_.end(), Sleeper{deadline, std::nullopt, nullptr, std::this_thread::get_id()});
    changed_.notify_all();
    changed_.wait(lock, [&] { return steady_ >= deadline; });
    sleepers_.erase(sleeping);
    changed_.notify_all();
  }

  std::shared_ptr<Alarm> alarm() override { return std::make_shared<ManualAlarm>(*this); }

  // Moves the steady and the wall clock on together.
  void advance(std::chrono::nanoseconds span) {
    std::lock_guard lock(mutex_);
    steady_ += span;
    wall_ += span;
    changed_.notify_all();
  }

  // Sets the wall clock alone, as when the user or the network changes the system time.
  void set_local(int year, int month, int day, int hour, int minute, int second,
                 std::chrono::nanoseconds fraction = {}) {
    using namespace std::chrono;
    std::lock_guard lock(mutex_);
    wall_ = local_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} +
            seconds{second} + fraction;
    changed_.notify_all();
  }

  // Waits until `count` tickers are asleep with their deadlines still ahead: every ticker that
  // was due has run its pass and gone back to sleep.
  void settle(std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    const bool settled = changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      if (sleepers_.size() != count) return false;
      for (const Sleeper& s : sleepers_) {
        if (due(s)) return false;
      }
      return true;
    });
    ASSERT_TRUE(settled) << "the ticker did not go back to sleep";
  }

  // Advances in steps, letting a ticker run each pass it is due on the way.
  void run_for(std::chrono::nanoseconds span, std::chrono::nanoseconds step,
               std::size_t tickers = 1) {
    for (std::chrono::nanoseconds done{0}; done < span; done += step) {
      advance(step);
      settle(tickers);
    }
  }

 private:
  using WallInstant = std::chrono::local_time<std::chrono::nanoseconds>;

  // A ticker asleep now: until its deadline on the steady clock or on the wall clock, or its
  // alarm's ring.
  struct Sleeper {
    SteadyInstant deadline;
    std::optional<WallInstant> wall_deadline;
    const bool* rung;  // none for a plain sleep
    std::thread::id thread;
  };

  // Whether a sleeper is about to wake.
  bool due(const Sleeper& s) const {
    return s.deadline <= steady_ || (s.wall_deadline && *s.wall_deadline <= wall_) ||
           (s.rung != nullptr && *s.rung);
  }

  // Whether a thread is asleep and not about to wake.
  bool asleep(std::thread::id thread) const {
    for (const Sleeper& s : sleepers_) {
      if (s.thread == thread) return !due(s);
    }
    return false;
  }

  class ManualAlarm : public Alarm {
   public:
    explicit ManualAlarm(ManualTime& time) : time_(time) {}

    void sleep_for_wall(std::chrono::nanoseconds span) override {
      std::unique_lock lock(time_.mutex_);
      const WallInstant wall_deadline = time_.wall_ + span;
      wait(lock, SteadyInstant::max(), wall_deadline, [&] { return time_.wall_ >= wall_deadline; });
    }

    void sleep() override {
      std::unique_lock lock(time_.mutex_);
      wait(lock, SteadyInstant::max(), std::nullopt, [] { return false; });
    }

    void ring() override {
      std::unique_lock lock(time_.mutex_);
      rung_ = true;
      time_.changed_.notify_all();
      // Nobody asleep on it: the next sleep ends at once. Otherwise the woken ticker runs its
      // pass and falls asleep again before the ring returns.
      if (sleeper_ == std::thread::id{}) return;
      const std::thread::id woken = sleeper_;
      const bool slept = time_.changed_.wait_for(lock, std::chrono::seconds(10),
                                                 [&] { return !rung_ && time_.asleep(woken); });
      EXPECT_TRUE(slept) << "the rung ticker did not go back to sleep";
    }

   private:
    template <class Due>
    void wait(std::unique_lock<std::mutex>& lock, SteadyInstant deadline,
              std::optional<WallInstant> wall_deadline, Due due) {
      auto sleeping = time_.sleepers_.insert(
          time_.sleepers_.end(),
          Sleeper{deadline, wall_deadline, &rung_, std::this_thread::get_id()});
      sleeper_ = std::this_thread::get_id();
      time_.changed_.notify_all();
      time_.changed_.wait(lock, [&] { return rung_ || due(); });
      rung_ = false;
      sleeper_ = std::thread::id{};
      time_.sleepers_.erase(sleeping);
      time_.changed_.notify_all();
    }

    ManualTime& time_;
    // Guarded by the time's mutex.
    bool rung_ = false;
    std::thread::id sleeper_;  // the thread asleep on it; none while none is
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  SteadyInstant steady_{};
  WallInstant wall_{};
  std::list<Sleeper> sleepers_;
};

// A test application whose module list holds one real time module, on manual time, in place of
// the test module of the same id; only that module is enabled.
template <class M>
class TimeModuleApp {
 public:
  explicit TimeModuleApp(std::filesystem::path config_dir = "/nonexistent/quorvel-test")
      : test(std::move(config_dir)),
        time(std::make_shared<ManualTime>()),
        module(std::make_shared<M>(time)),
        // The test owns the App; the module only borrows it for the test's length.
        handle(test.app.handle()) {
    for (auto& registered : test.state->modules) {
      if (registered->id() == module->id()) registered = module;
    }
    test.enable_only({module->id()});
  }

  // A ticker that a call or a ring woke is let finish its pass before the application goes.
  ~TimeModuleApp() {
    if (started_) time->settle();
  }

  // Starts the module and waits for its ticker's first pass.
  void start() {
    module->start(ModuleContext{handle, module->id()});
    started_ = true;
    time->settle();
  }

  // The module's items, as JSON, as the module returns them.
  Json items() { return Json(module->content()); }

  // How many content snapshots were published so far.
  std::size_t publications() const { return test.shell.events_named("content-changed").size(); }

  // The items of the module's section in the last published snapshot (ids prefixed).
  Json last_published_items() const {
    auto events = test.shell.events_named("content-changed");
    if (events.empty()) return nullptr;
    for (const auto& section : events.back().payload["sections"]) {
      if (section["module"] == module->id()) return section["items"];
    }
    return Json::array();
  }

  TestApp test;
  std::shared_ptr<ManualTime> time;
  std::shared_ptr<M> module;
  std::shared_ptr<App> handle;

 private:
  bool started_ = false;
};

}  // namespace quorvel::testing
