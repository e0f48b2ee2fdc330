/*
 * Runs setup() against a fake shell, a fake desktop and a temporary folder, then checks the
 * modules it started, the state it left in the app, the locale it chose and the error it returned.
 * The fixture prepares the folders, the notch window and eight recording modules. A test that
 * needs settings writes config.json before its setup() call, since that call reads it. The
 * recording modules share one log, which therefore shows the start order across them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/i18n/i18n.hpp"
#include "core/notch/keys.hpp"
#include "core/platform/fake/fake_desktop.hpp"
#include "core/platform/fake/fake_keys.hpp"
#include "core/platform/fake/fake_shell.hpp"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

// Records the order in which modules are started, across all of them.
struct StartLog {
  std::mutex mutex;
  std::vector<std::string> started;
};

class RecordingModule : public Module {
 public:
  RecordingModule(std::string id, bool on, StartLog& log)
      : id_(std::move(id)), on_(on), log_(log) {}
  std::string id() const override { return id_; }
  std::string name() const override { return id_; }
  std::string description() const override { return id_; }
  bool enabled_by_default() const override { return on_; }
  void start(ModuleContext context) override {
    std::lock_guard lock(log_.mutex);
    log_.started.push_back(context.id);
    EXPECT_NE(context.app, nullptr);
    EXPECT_NE(context.app->state<AppState>(), nullptr) << "the state exists before modules start";
  }

 private:
  std::string id_;
  bool on_;
  // Held by reference, so the log has to outlive the module. In the fixture log_ is declared
  // before modules_ and is therefore destroyed after it.
  StartLog& log_;
};

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders.
    root_ = fs::temp_directory_path() / ("quorvel-setup-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "config");
    desktop_.set_config_dir(root_ / "config");
    desktop_.set_log_dir(root_ / "logs");
    shell_.add_window("notch");
    const char* ids[] = {"claude-code", "clock",     "stopwatch", "timer",
                         "volume",      "companion", "media",     "blank"};
    // Paired with ids by index, so claude-code, clock and media are on unless the config says
    // otherwise. Both arrays must keep the eight entries the loop walks.
    const bool defaults[] = {true, true, false, false, false, false, true, false};
    for (int i = 0; i < 8; ++i) {
      modules_.push_back(std::make_shared<RecordingModule>(ids[i], defaults[i], log_));
    }
  }
  void TearDown() override {
    fs::remove_all(root_);
    // setup() changes the process-wide locale, so it is put back for the tests that follow.
    set_current_locale("en");
  }

  void write_config(const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before setup() reads it.
    std::ofstream(root_ / "config" / "config.json") << text;
  }

  fs::path root_;
  platform::FakeShell shell_;
  platform::FakeDesktop desktop_;
  StartLog log_;
  ModuleList modules_;
};

TEST_F(SetupTest, StartsEnabledModulesInRegistrationOrderWhateverTheDisplayOrder) {
  write_config(R"({"schemaVersion":2,"moduleOrder":["media","timer"],
                  "modules":{"timer":{"enabled":true},"clock":{"enabled":false}}})");
  auto app = std::make_shared<App>(shell_, desktop_);
  ASSERT_TRUE(setup(app, modules_).ok());
  // By default claude-code, clock and media would start; the config drops clock and adds timer.
  // Media stands first in moduleOrder yet starts after timer, because it was registered later.
  EXPECT_EQ(log_.started, (std::vector<std::string>{"claude-code", "timer", "media"}));
  auto state = app->state<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->modules.size(), 8u);
  EXPECT_EQ(state->config_dir, root_ / "config");
  EXPECT_FALSE(state->hidden_by_user);
  EXPECT_FALSE(state->movable);
  EXPECT_TRUE(shell_.window("notch")->visible);
}

TEST_F(SetupTest, ChoosesTheLanguageFromTheSettingsThenTheDesktop) {
  desktop_.set_languages({"de_DE.UTF-8", "de_DE", "de", "C"});
  auto app = std::make_shared<App>(shell_, desktop_);
  ASSERT_TRUE(setup(app, modules_).ok());
  EXPECT_EQ(current_locale(), "de");

  // The desktop still asks for German, so getting French shows that the settings win.
  write_config(R"({"schemaVersion":2,"language":"fr"})");
  ModuleList again;
  auto second = std::make_shared<App>(shell_, desktop_);
  ASSERT_TRUE(setup(second, again).ok());
  EXPECT_EQ(current_locale(), "fr");
}

TEST_F(SetupTest, FailsWithoutItsFolders) {
  desktop_.set_failure("config_dir", "no folder");
  auto app = std::make_shared<App>(shell_, desktop_);
  Result<void> r = setup(app, modules_);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("no folder"), std::string::npos);
  EXPECT_TRUE(log_.started.empty());
}

TEST_F(SetupTest, AModuleCanTakeItsKeysWhenItStarts) {
  // The volume module takes its keys from its start, before set-up has finished.
  class KeyModule : public Module {
   public:
    std::string id() const override { return "volume"; }
    std::string name() const override { return "volume"; }
    std::string description() const override { return "volume"; }
    bool enabled_by_default() const override { return true; }
    void start(ModuleContext context) override {
      set_key_handler(*context.app, KeyKind::Volume,
                      [this](KeyCode code) { pressed.push_back(code); });
    }
    std::vector<KeyCode> pressed;
  };
  auto module = std::make_shared<KeyModule>();
  ModuleList modules{module};
  auto keys = std::make_shared<platform::FakeKeys>();
  auto app = std::make_shared<App>(shell_, desktop_);
  // The keys have to be managed before setup(), because the module's start asks for them during
  // that call.
  app->manage<platform::Keys>(keys);
  ASSERT_TRUE(setup(app, modules).ok());
  EXPECT_EQ(keys->taken(), (platform::KeyGroups{true, false}));
  EXPECT_TRUE(keys->press(KeyCode::VolumeDown));
  EXPECT_EQ(module->pressed, std::vector<KeyCode>{KeyCode::VolumeDown});
}

}  // namespace
