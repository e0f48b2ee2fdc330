#pragma once
// The application state registered at set-up and shared by the commands, modules and threads.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/state/app.hpp"
#include "core/state/module.hpp"
#include "core/base/threads.hpp"
#include "core/state/crash.hpp"
#include "core/settings/config.hpp"

namespace quorvel {

// A content publication waiting for the main loop: the publishes that come meanwhile are folded
// into it, so a burst of changes costs one snapshot per frame, built when it is sent.
struct ContentPublication {
  std::mutex mutex;
  bool scheduled = false;                        // a build is due on the main loop
  bool pending = false;                          // something changed since the last build began
  std::chrono::steady_clock::time_point last{};  // when the last snapshot was sent
};

struct AppState {
  ModuleList modules;  // registration order, never changes
  std::filesystem::path config_dir;
  std::filesystem::path log_dir;
  std::mutex config_mutex;  // the settings lock: held only for a copy, or a change and its save
  Config config;
  std::mutex crash_mutex;
  std::optional<Crash> crash;
  std::atomic<bool> hidden_by_user{false};
  std::atomic<bool> movable{false};
  ContentPublication publication;

  Config config_copy() {
    std::lock_guard lock(config_mutex);
    return config;
  }
};

// The state is registered by set-up before any command or module can run; its absence is a
// fatal failure of the calling thread.
inline AppState& require_state(App& app) {
  std::shared_ptr<AppState> state = app.state<AppState>();
  if (!state) panic("the application state is not registered");
  return *state;
}

}  // namespace quorvel
