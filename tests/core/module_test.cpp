/*
 * Checks the functions that order modules, decide whether one is enabled and pick the first, then
 * the pair that loads and saves a module's own settings. The first group passes a hand-built
 * Config straight in, with no application or file involved. The second works on a TestApp, where a
 * save has to show up in the Config in memory, in the next load and in config.json on disk. The
 * folder path is settled before the TestApp is built, because its constructor takes it.
 */
#include "core/state/module.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings/config.hpp"
#include "module_fixture.hpp"

namespace quorvel {
namespace {

using testing::TestApp;
using testing::TestModule;

std::vector<std::string> ids_of(const std::vector<std::shared_ptr<Module>>& modules) {
  std::vector<std::string> ids;
  for (const auto& module : modules) ids.push_back(module->id());
  return ids;
}

// A vector of TestModule pointers does not convert to one of Module pointers, so the range
// constructor converts element by element; both lists then share the same modules.
ModuleList as_list(const std::vector<std::shared_ptr<TestModule>>& modules) {
  return ModuleList(modules.begin(), modules.end());
}

struct OrderCase {
  const char* name;
  std::vector<std::string> module_order;
  std::vector<std::string> expected;
};

class OrderedModulesTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderedModulesTest, SortsByFirstListedPositionThenRegistration) {
  const auto modules = as_list(testing::program_modules());
  Config config;
  config.module_order = GetParam().module_order;
  EXPECT_EQ(ids_of(ordered_modules(modules, config)), GetParam().expected);
  // The registered list itself is never reordered.
  EXPECT_EQ(modules.front()->id(), "claude-code");
}

// In first_occurrence_decides the second timer adds nothing: timer, blank and clock lead, and the
// five unlisted modules follow in registration order. In unknown_ids_are_ignored neither weather
// nor the capitalised Clock matches an id, so clock stays behind claude-code and only volume moves
// to the front.
INSTANTIATE_TEST_SUITE_P(Cases, OrderedModulesTest,
                         ::testing::Values(OrderCase{"empty_is_registration_order",
                                                     {},
                                                     {"claude-code", "clock", "stopwatch", "timer",
                                                      "volume", "companion", "media", "blank"}},
                                           OrderCase{"only_media_listed",
                                                     {"media"},
                                                     {"media", "claude-code", "clock", "stopwatch",
                                                      "timer", "volume", "companion", "blank"}},
                                           OrderCase{"first_occurrence_decides",
                                                     {"timer", "blank", "timer", "clock"},
                                                     {"timer", "blank", "clock", "claude-code",
                                                      "stopwatch", "volume", "companion", "media"}},
                                           OrderCase{"unknown_ids_are_ignored",
                                                     {"weather", "volume", "Clock"},
                                                     {"volume", "claude-code", "clock", "stopwatch",
                                                      "timer", "companion", "media", "blank"}},
                                           OrderCase{
                                               "full_reverse",
                                               {"blank", "media", "companion", "volume", "timer",
                                                "stopwatch", "clock", "claude-code"},
                                               {"blank", "media", "companion", "volume", "timer",
                                                "stopwatch", "clock", "claude-code"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModuleEnabledTest, EntryFlagWinsOverTheDefault) {
  struct Case {
    bool by_default;
    std::optional<std::optional<bool>> entry;  // none: no entry; inner none: entry without flag
    bool expected;
  };
  // nullopt leaves the outer optional empty, while an empty optional of bool fills it with an
  // empty inner one; that is how the third and fourth rows get an entry without a flag.
  const Case cases[] = {
      {true, std::nullopt, true},
      {false, std::nullopt, false},
      {true, std::optional<bool>(), true},
      {false, std::optional<bool>(), false},
      {false, true, true},
      {true, false, false},
  };
  for (const auto& c : cases) {
    TestModule module("timer", c.by_default);
    Config config;
    // Indexing creates the entry, so it must be skipped for the rows without one; otherwise they
    // would repeat the rows whose entry has no flag.
    if (c.entry) config.modules["timer"].enabled = *c.entry;
    EXPECT_EQ(module_enabled(module, config), c.expected)
        << "default " << c.by_default << ", entry " << c.entry.has_value();
  }
}

TEST(FirstModuleTest, FirstEnabledNonBlankInDisplayOrder) {
  const auto modules = as_list(testing::program_modules());
  // Writes an explicit flag for each of the eight ids. Without it, claude-code, clock and media
  // would stay on through their defaults and spoil the cases below.
  auto only = [](std::vector<std::string> on, std::vector<std::string> order = {}) {
    Config config;
    for (const auto& id :
         {"claude-code", "clock", "stopwatch", "timer", "volume", "companion", "media", "blank"}) {
      config.modules[id].enabled = std::find(on.begin(), on.end(), id) != on.end();
    }
    config.module_order = std::move(order);
    return config;
  };

  EXPECT_EQ(first_module(modules, Config{})->id(), "claude-code");
  EXPECT_EQ(first_module(modules, only({"clock", "media"}, {"media"}))->id(), "media");
  // A blank spacer in front does not count as the first module.
  EXPECT_EQ(first_module(modules, only({"blank", "timer"}, {"blank", "timer"}))->id(), "timer");
  // Null stands for no match, so a caller has to check the result before using it.
  EXPECT_EQ(first_module(modules, only({"blank"})), nullptr);
  EXPECT_EQ(first_module(modules, only({})), nullptr);
}

TEST(ModuleDefaultsTest, OperationsAModuleLeavesOut) {
  TestModule module("stopwatch");
  Module& base = module;
  auto reply = base.call("update", Json::object({{"x", 1}}));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "unknown action update");
  EXPECT_TRUE(base.translations().empty());
  EXPECT_TRUE(base.menu("x").empty());
  EXPECT_FALSE(base.settings().has_value());
  // TestModule overrides content, so the qualified name is needed to bypass virtual dispatch and
  // reach the base version.
  EXPECT_TRUE(base.Module::content().empty());
}

class ModuleSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and neighbouring cases apart. The folder
    // is cleared but not created, so a save has to create it itself.
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvel-module-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    app_ = std::make_unique<TestApp>(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A missing file reads as an empty string, so a check that some text is absent proves something
  // only beside one that finds text.
  std::string saved_file() const {
    std::ifstream in(dir_ / "config.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
  std::unique_ptr<TestApp> app_;
};

TEST_F(ModuleSettingsTest, LoadGivesTheOwnKeysWithoutTheFlag) {
  EXPECT_EQ(load_module_settings(app_->app, "clock"), Json::object());

  app_->configure([](Config& config) {
    auto& entry = config.modules["clock"];
    entry.enabled = true;
    entry.own_settings = Json::object({{"hour12", true}, {"show", "time"}});
  });
  // The whole text is compared, so an added enabled key would fail here, and so would a changed
  // key order.
  EXPECT_EQ(to_compact(load_module_settings(app_->app, "clock")),
            R"({"hour12":true,"show":"time"})");
  EXPECT_EQ(load_module_settings(app_->app, "timer"), Json::object());
}

TEST_F(ModuleSettingsTest, SaveReplacesTheOwnKeysKeepsTheFlagAndWritesTheFile) {
  app_->configure([](Config& config) {
    auto& entry = config.modules["clock"];
    entry.enabled = false;
    // One key is missing from the record saved below and one has another value there, which tells
    // replacing from merging: a merge would leave old behind.
    entry.own_settings = Json::object({{"old", 1}, {"hour12", false}});
  });
  // A record key named "enabled" must not reach the entry's flag.
  save_module_settings(app_->app, "clock",
                       Json::object({{"seconds", true}, {"hour12", true}, {"enabled", true}}));

  const Config config = app_->state->config_copy();
  const auto& entry = config.modules.at("clock");
  // The flag was off and the record said true, so false here shows that the record did not
  // overwrite it. The enabled key is also dropped from the stored keys.
  EXPECT_EQ(entry.enabled, std::optional<bool>(false));
  EXPECT_EQ(to_compact(entry.own_settings), R"({"seconds":true,"hour12":true})");
  EXPECT_EQ(to_compact(load_module_settings(app_->app, "clock")),
            R"({"seconds":true,"hour12":true})");

  const std::string file = saved_file();
  EXPECT_NE(file.find("\"seconds\": true"), std::string::npos) << file;
  EXPECT_EQ(file.find("\"old\""), std::string::npos) << file;
}

TEST_F(ModuleSettingsTest, SaveCreatesAMissingEntry) {
  save_module_settings(app_->app, "timer", Json::object({{"defaultMinutes", 5}}));
  const Config config = app_->state->config_copy();
  ASSERT_TRUE(config.modules.count("timer"));
  // The new entry carries no flag, so saving settings does not switch the module on or off; its
  // default still decides.
  EXPECT_FALSE(config.modules.at("timer").enabled.has_value());
  EXPECT_EQ(to_compact(config.modules.at("timer").own_settings), R"({"defaultMinutes":5})");
}

TEST_F(ModuleSettingsTest, ARecordThatIsNotAnObjectStoresNothing) {
  for (const Json& record : {Json(nullptr), Json(3), Json::array({1, 2}), Json("text")}) {
    save_module_settings(app_->app, "timer", record);
  }
  // Neither an entry nor a file may appear. SetUp removed the folder, so a config.json here could
  // come only from one of these saves.
  EXPECT_EQ(app_->state->config_copy().modules.count("timer"), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));
}

TEST_F(ModuleSettingsTest, AFailedSaveKeepsTheChangeInMemory) {
  // A plain file where the configuration folder should be: the save cannot succeed.
  std::filesystem::create_directories(dir_.parent_path());
  { std::ofstream(dir_) << "not a folder"; }
  // The call returns normally although nothing can be written, and the next load still sees the
  // new value.
  save_module_settings(app_->app, "clock", Json::object({{"seconds", true}}));
  EXPECT_EQ(to_compact(load_module_settings(app_->app, "clock")), R"({"seconds":true})");
  std::filesystem::remove(dir_);
}

}  // namespace
}  // namespace quorvel
