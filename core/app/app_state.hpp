#pragma once
// The application state registered at set-up and shared by the commands, modules and threads.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/app/module.hpp"
#include "core/diagnostics/diagnostics.hpp"
#include "core/settings/config.hpp"

namespace quorvel {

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

  Config config_copy() {
    std::lock_guard lock(config_mutex);
    return config;
  }
};

}  // namespace quorvel
