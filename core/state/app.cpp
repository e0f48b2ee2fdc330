#include "core/state/app.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include "core/base/log.hpp"

namespace quorvel {

namespace {
constexpr const char* TARGET = "quorvel_lib";
}  // namespace

App::~App() {
  std::weak_ptr<App> watch = self_;
  self_.reset();
  // Whoever still holds a handle is in the middle of one use of the App (handles are kept weakly
  // and locked per use), so the wait is short; the bound only keeps a fault from hanging.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!watch.expired() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!watch.expired()) log::error(TARGET, "the application ends while a thread still uses it");
}

}  // namespace quorvel
