#pragma once
// The application handle: the shell, the desktop and the registry of managed state, shared by
// set-up, the commands, the modules and the program's threads.
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/base/json.hpp"
#include "core/platform/desktop.hpp"
#include "core/platform/shell.hpp"

namespace quorvel {

class Module;
using ModuleList = std::vector<std::shared_ptr<Module>>;

class App {
 public:
  App(platform::Shell& shell, platform::Desktop& desktop)
      : shell_(shell), desktop_(desktop), self_(this, [](App*) {}) {}
  // Waits (a few seconds at most) until no thread still holds a handle from handle(): a module's
  // thread that is publishing when the App goes away finishes first, and every later one finds
  // no App. Only an App that ends before the process does (a test's) ever waits here.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // A handle that does not own the App. Threads keep it weakly and lock it for each use.
  std::shared_ptr<App> handle() const { return self_; }

  platform::Shell& shell() { return shell_; }
  platform::Desktop& desktop() { return desktop_; }

  void emit(std::string_view event, const Json& payload) { shell_.emit(event, payload); }
  void emit_to(std::string_view window, std::string_view event, const Json& payload) {
    shell_.emit_to(window, event, payload);
  }

  // One value per type, registered once and kept for the life of the process.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    states_.emplace(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  platform::Shell& shell_;
  platform::Desktop& desktop_;
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::shared_ptr<App> self_;
};

}  // namespace quorvel
