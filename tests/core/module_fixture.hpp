#pragma once
// Test modules and a small application around them: a real App over the recording fakes, with
// an AppState holding eight modules shaped like the program's own (ids, defaults, blank spacer,
// pin behaviour) whose content, placeholder and received calls the test controls.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/state/content.hpp"
#include "core/state/module.hpp"
#include "core/platform/fake/fake_desktop.hpp"
#include "core/platform/fake/fake_shell.hpp"

namespace quorvel::testing {

// A module whose identity and answers are set by the test, and which records every
// acknowledge and action it receives as text ("ack_all", "ack <item>", "action <item> <action>").
class TestModule : public Module {
 public:
  explicit TestModule(std::string id, bool enabled_by_default = false, bool blank = false,
                      bool pin_opens = true)
      : id_(std::move(id)),
        enabled_by_default_(enabled_by_default),
        blank_(blank),
        pin_opens_(pin_opens) {}

  std::string id() const override { return id_; }
  std::string name() const override { return id_ + " name"; }
  std::string description() const override { return id_ + " description"; }
  bool enabled_by_default() const override { return enabled_by_default_; }
  bool is_blank() const override { return blank_; }
  bool pin_opens() const override { return pin_opens_; }

  std::vector<ContentItem> content() override {
    std::lock_guard lock(mutex_);
    ++content_calls_;
    return items_;
  }
  std::optional<std::string> placeholder() override {
    std::lock_guard lock(mutex_);
    return placeholder_;
  }
  void acknowledge_all() override { record("ack_all"); }
  void acknowledge(const std::string& item) override { record("ack " + item); }
  void action(const std::string& item, const std::string& action) override {
    record("action " + item + " " + action);
  }

  void set_items(std::vector<ContentItem> items) {
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
  }
  void set_placeholder(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    placeholder_ = std::move(text);
  }
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int content_calls() const {
    std::lock_guard lock(mutex_);
    return content_calls_;
  }

 private:
  void record(std::string text) {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(text));
  }

  std::string id_;
  bool enabled_by_default_;
  bool blank_;
  bool pin_opens_;
  mutable std::mutex mutex_;
  std::vector<ContentItem> items_;
  std::optional<std::string> placeholder_;
  std::vector<std::string> received_;
  int content_calls_ = 0;
};

// The program's eight modules in registration order, with their real defaults: claude-code,
// clock and media on; companion's pin does not open; blank is the spacer.
inline std::vector<std::shared_ptr<TestModule>> program_modules() {
  return {
      std::make_shared<TestModule>("claude-code", true),
      std::make_shared<TestModule>("clock", true),
      std::make_shared<TestModule>("stopwatch"),
      std::make_shared<TestModule>("timer"),
      std::make_shared<TestModule>("volume"),
      std::make_shared<TestModule>("companion", false, false, false),
      std::make_shared<TestModule>("media", true),
      std::make_shared<TestModule>("blank", false, true),
  };
}

inline ContentItem item(std::string id, std::string label = "") {
  ContentItem made;
  made.id = std::move(id);
  made.label = std::move(label);
  return made;
}

// A running application over the fakes, with AppState registered.
class TestApp {
 public:
  explicit TestApp(std::filesystem::path config_dir = "/nonexistent/quorvel-test")
      : modules(program_modules()), app(shell, desktop), state(std::make_shared<AppState>()) {
    for (const auto& module : modules) state->modules.push_back(module);
    state->config_dir = std::move(config_dir);
    app.manage<AppState>(state);
  }

  TestModule& module(std::string_view id) {
    for (auto& module : modules) {
      if (module->id() == id) return *module;
    }
    throw std::out_of_range("no test module " + std::string(id));
  }

  // Changes the settings under the settings lock.
  template <class F>
  void configure(F&& change) {
    std::lock_guard lock(state->config_mutex);
    change(state->config);
  }

  // Enables exactly the listed modules (every other one explicitly off).
  void enable_only(const std::vector<std::string>& ids) {
    configure([&](Config& config) {
      for (const auto& module : modules) {
        bool on = false;
        for (const auto& id : ids) on = on || id == module->id();
        config.modules[module->id()].enabled = on;
      }
    });
  }

  platform::FakeShell shell;
  platform::FakeDesktop desktop;
  std::vector<std::shared_ptr<TestModule>> modules;
  App app;
  std::shared_ptr<AppState> state;
};

}  // namespace quorvel::testing
