#include "core/settings/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr const char* DEFAULT_FILE = R"({
  "schemaVersion": 2,
  "soundEnabled": true,
  "cursorResistance": false,
  "cursorResistanceStrength": "medium",
  "hideInFullscreen": true,
  "placement": {
    "edge": "top",
    "offset": 0.5,
    "screen": null,
    "style": "notch",
    "gap": 10
  },
  "modules": {},
  "moduleOrder": [],
  "moduleLayout": "separate",
  "notchSpeed": "normal",
  "pins": {},
  "appearance": "system",
  "language": null,
  "autoHide": false,
  "pinFlares": true,
  "autoHideDelayMs": 1000,
  "notchColor": null,
  "notchOpacity": 100,
  "notchGrain": 0,
  "checkUpdates": true
}
)";

// A fresh configuration folder per test, removed afterwards.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device device;
    dir_ = fs::temp_directory_path() /
           ("quorvel-config-test-" + std::to_string(device()) + std::to_string(device()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(file(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  fs::path file() const { return dir_ / "config.json"; }

  void write(const std::string& bytes) const {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The file may hold numbers beyond a double, kept as the user wrote them.
  Json read_json() const { return parse_json(read()).value(); }

  // Loads the folder, keeping what was logged.
  Config load() {
    ::testing::internal::CaptureStdout();
    Config config = load_config(dir_);
    logged_ = ::testing::internal::GetCapturedStdout();
    return config;
  }

  // Files in the folder other than config.json (temporary files left behind).
  std::vector<std::string> stray_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename() != "config.json") names.push_back(entry.path().string());
    }
    return names;
  }

  fs::path dir_;
  std::string logged_;
};

void expect_defaults(const Config& config) {
  EXPECT_EQ(config_to_text(config).value(), DEFAULT_FILE);
}

TEST_F(ConfigFile, MissingFileIsCreatedWithTheDefaultsInTableOrder) {
  fs::remove_all(dir_);  // the folder itself is missing too
  const Config config = load();
  expect_defaults(config);
  EXPECT_EQ(read(), DEFAULT_FILE);
  EXPECT_EQ(logged_, "");
  EXPECT_TRUE(stray_files().empty());
}

TEST_F(ConfigFile, SavedRecordReadsBackUnchanged) {
  Config config;
  config.sound_enabled = false;
  config.cursor_resistance = true;
  config.cursor_resistance_strength = ResistanceStrength::VeryStrong;
  config.placement = {Edge::Right, 1.0, "HDMI-1 \"main\"", NotchStyle::Pill, 40};
  module_entry(config, "timer").enabled = false;
  ModuleEntry& clock = module_entry(config, "clock");
  clock.enabled = true;
  clock.own_settings["zeta"] = 1;
  clock.own_settings["alpha"] = Json::array({"x", nullptr});
  module_entry(config, "claude-code").own_settings["serverPort"] = 47900;
  config.module_order = {"timer", "clock", "timer", "no-such-module"};
  config.module_layout = ModuleLayout::Joined;
  config.notch_speed = NotchSpeed::Fast;
  config.pins = {{"media", PinPreference::Left}, {"clock", PinPreference::Auto}};
  config.appearance = Appearance::Dark;
  config.language = "de";
  config.auto_hide = true;
  config.pin_flares = false;
  config.auto_hide_delay_ms = 4294967295u;
  config.notch_color = "#a1b2c3";
  config.notch_opacity = 255;
  config.notch_grain = 20;
  config.check_updates = false;
  ASSERT_TRUE(save_config(dir_, config).ok());

  const std::string text = read();
  // Whole offsets keep a fraction; maps come out sorted by id; own settings keep their order
  // after the flag; an entry with nothing set is an empty object.
  EXPECT_NE(text.find("\"offset\": 1.0,"), std::string::npos);
  EXPECT_NE(text.find(R"("modules": {
    "claude-code": {
      "serverPort": 47900
    },
    "clock": {
      "enabled": true,
      "zeta": 1,
      "alpha": [
        "x",
        null
      ]
    },
    "timer": {
      "enabled": false
    }
  },)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("pins": {
    "clock": "auto",
    "media": "left"
  },)"),
            std::string::npos)
      << text;

  const Config loaded = load();
  EXPECT_EQ(logged_, "");
  EXPECT_EQ(config_to_text(loaded).value(), text);
  EXPECT_EQ(loaded.placement.screen, "HDMI-1 \"main\"");
  EXPECT_EQ(loaded.module_order, config.module_order);
  EXPECT_EQ(loaded.modules.at("clock").own_settings.begin().key(), "zeta");
  EXPECT_EQ(loaded.auto_hide_delay_ms, 4294967295u);
  EXPECT_EQ(read(), text);  // a current file is not rewritten on load
}

// Files that must be refused as a whole: defaults in memory, the file left as it was.
TEST_F(ConfigFile, InvalidFileGivesDefaultsAndStaysUntouched) {
  struct Case {
    std::string content;
    std::string reason;  // expected in the warning
  };
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::string deeper =
      R"({"modules": {"x": {"y": )" + std::string(70'000, '[') + std::string(70'000, ']') + "}}}";
  const std::vector<Case> cases = {
      {"", "line 1, column 1"},
      {"[", "line 1, column 2"},
      {"{\"soundEnabled\": false,\n  oops}", "line 2, column 3"},
      {"null", "expected struct Config"},
      {"\"config\"", "expected struct Config"},
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {R"({"placement": {"offset": null}})", "expected f64 at placement.offset"},
      {R"({"placement": {"gap": null}})", "at placement.gap"},
      {R"({"placement": "top"})", "expected struct Placement at placement"},
      {R"({"modules": null})", "at modules"},
      {R"({"soundEnabled": null})", "expected a boolean at soundEnabled"},
      {R"({"soundEnabled": 1})", "at soundEnabled"},
      {R"({"notchOpacity": 256})", "integer `256`, expected u8 at notchOpacity"},
      {R"({"notchOpacity": -1})", "at notchOpacity"},
      {R"({"notchOpacity": 50.5})", "floating point `50.5`"},
      {R"({"notchGrain": "3"})", "at notchGrain"},
      {R"({"autoHideDelayMs": 4294967296})", "expected u32 at autoHideDelayMs"},
      {R"({"placement": {"gap": 10.0}})", "at placement.gap"},
      {R"({"cursorResistanceStrength": "Medium"})",
       R"(expected one of "soft", "medium", "strong", "veryStrong", "impassable")"},
      {R"({"placement": {"edge": "middle"}})",
       R"(unknown variant "middle", expected one of "top", "bottom", "left", "right" at )"
       R"(placement.edge)"},
      {R"({"modules": {"clock": 5}})", "expected struct ModuleEntry at modules.clock"},
      {R"({"modules": {"clock": {"enabled": "yes"}}})", "at modules.clock.enabled"},
      {R"({"pins": {"clock": "middle"}})", "at pins.clock"},
      {R"({"pins": {"clock": null}})", "at pins.clock"},
      {R"({"moduleOrder": ["clock", 1]})", "at moduleOrder[1]"},
      {R"({"language": 5})", "at language"},
      {"[2, true, false, \"medium\", true, {}, {}, [], \"separate\", \"normal\", {}, \"system\", "
       "null, false, true, 1000, null, 100, 0, true, \"surplus\"]",
       "invalid length 21"},
      {deep, "recursion limit"},
      {deeper, "nested deeper than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 80));
    write(c.content);
    expect_defaults(load());
    EXPECT_NE(logged_.find("quorvel_lib::config"), std::string::npos) << logged_;
    EXPECT_NE(logged_.find("invalid " + file().string() + ": "), std::string::npos) << logged_;
    EXPECT_NE(logged_.find(c.reason), std::string::npos) << logged_;
    EXPECT_NE(logged_.find(", using defaults"), std::string::npos) << logged_;
    EXPECT_EQ(read(), c.content);
  }
}

TEST_F(ConfigFile, UnreadableFileGivesDefaultsAndStaysUntouched) {
  const std::string latin1 =
      "{\"language\": \"fran\xE7"
      "ais\"}";
  write(latin1);
  expect_defaults(load());
  EXPECT_NE(logged_.find("cannot read " + file().string() + ": "), std::string::npos) << logged_;
  EXPECT_NE(logged_.find("UTF-8, using defaults"), std::string::npos) << logged_;
  EXPECT_EQ(read(), latin1);

  fs::remove(file());
  fs::create_directory(file());
  expect_defaults(load());
  EXPECT_NE(logged_.find("cannot read " + file().string() + ": "), std::string::npos) << logged_;
  EXPECT_TRUE(fs::is_directory(file()));
}

// Values the commands would refuse are still taken from the file as they are.
TEST_F(ConfigFile, ReaderTakesAnyValueOfTheFieldsType) {
  write(R"({
    "schemaVersion": 2,
    "notchOpacity": 200,
    "notchGrain": 255,
    "notchColor": "tomato",
    "placement": {"offset": 3.5, "gap": 0, "edge": {"left": null}, "bogus": 1},
    "appearance": "light",
    "appearance": "dark",
    "modules": {"timer": {}, "clock": {"enabled": null, "format": "24h"}, "nope": {"x": 1}},
    "pins": {"media": {"right": null}},
    "somethingNew": [1, 2, 3]
  })");
  const Config config = load();
  EXPECT_EQ(logged_, "");
  EXPECT_EQ(config.notch_opacity, 200);
  EXPECT_EQ(config.notch_grain, 255);
  EXPECT_EQ(config.notch_color, "tomato");
  EXPECT_EQ(config.placement.offset, 3.5);
  EXPECT_EQ(config.placement.gap, 0u);
  EXPECT_EQ(config.placement.edge, Edge::Left);
  EXPECT_EQ(config.appearance, Appearance::Dark);  // the later of two equal keys
  EXPECT_EQ(config.pins.at("media"), PinPreference::Right);
  EXPECT_FALSE(config.modules.at("clock").enabled.has_value());
  EXPECT_EQ(config.modules.at("clock").own_settings, Json::parse(R"({"format": "24h"})"));
  EXPECT_EQ(config.modules.at("nope").own_settings, Json::parse(R"({"x": 1})"));

  ASSERT_TRUE(save_config(dir_, config).ok());
  const Json saved = read_json();
  EXPECT_EQ(saved["placement"]["offset"], 3.5);
  EXPECT_FALSE(saved["placement"].contains("bogus"));
  EXPECT_FALSE(saved.contains("somethingNew"));
  EXPECT_EQ(saved["modules"].dump(), R"({"clock":{"format":"24h"},"nope":{"x":1},"timer":{}})");
}

TEST_F(ConfigFile, RepeatedKeyTakesTheLastValueAtTheFirstPlace) {
  write(R"({"modules": {"clock": {"a": 1, "b": 2, "a": 3, "enabled": true, "enabled": false}}})");
  const Config config = load();
  EXPECT_EQ(logged_, "");
  const ModuleEntry& clock = config.modules.at("clock");
  EXPECT_EQ(clock.enabled, false);
  EXPECT_EQ(clock.own_settings.dump(), R"({"a":3,"b":2})");
}

TEST_F(ConfigFile, OlderLayoutsAreMigratedAndWrittenBack) {
  struct Case {
    std::string content;
    const char* claude_code;  // the entry after loading, or null for none
    bool rewritten;
  };
  const std::vector<Case> cases = {
      {R"({"soundEnabled": false})", nullptr, true},
      {R"({"schemaVersion": 1, "serverPort": 47900})", R"({"serverPort": 47900})", true},
      // The old entry is replaced whole, its flag included; values move as they are.
      {R"({"schemaVersion": 1, "sessionTimeoutMinutes": "x", "serverPort": 47900,
           "modules": {"claude-code": {"enabled": false, "reconnect": true}, "clock": {}}})",
       R"({"serverPort": 47900, "sessionTimeoutMinutes": "x"})", true},
      {R"({"serverPort": 1, "modules": {}})", R"({"serverPort": 1})", true},
      {R"({"schemaVersion": 1})", nullptr, true},
      {R"({"schemaVersion": "2"})", nullptr, true},
      {R"({"schemaVersion": 2.0})", nullptr, true},
      {R"({"schemaVersion": -3})", nullptr, true},
      {R"({"schemaVersion": null, "serverPort": 5})", R"({"serverPort": 5})", true},
      {R"({"schemaVersion": 2, "serverPort": 47900})", nullptr, false},
      {R"({"schemaVersion": 7, "serverPort": 47900})", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write(c.content);
    const Config config = load();
    EXPECT_EQ(logged_, "");
    EXPECT_EQ(config.schema_version, 2u);
    if (c.claude_code) {
      ASSERT_EQ(config.modules.count("claude-code"), 1u);
      const ModuleEntry& entry = config.modules.at("claude-code");
      EXPECT_FALSE(entry.enabled.has_value());
      EXPECT_EQ(entry.own_settings.dump(), Json::parse(c.claude_code).dump());
    } else {
      EXPECT_EQ(config.modules.count("claude-code"), 0u);
    }
    if (c.rewritten) {
      EXPECT_EQ(read(), config_to_text(config).value());
      EXPECT_EQ(read_json()["schemaVersion"], 2);
      EXPECT_FALSE(read_json().contains("serverPort"));
    } else {
      EXPECT_EQ(read(), c.content);
    }
  }
}

TEST_F(ConfigFile, ArrayFormIsReadAndRewrittenAsAnObject) {
  write(R"([1, false, true, "strong", false, ["bottom", 0.25]])");
  const Config config = load();
  EXPECT_EQ(logged_, "");
  EXPECT_FALSE(config.sound_enabled);
  EXPECT_TRUE(config.cursor_resistance);
  EXPECT_EQ(config.cursor_resistance_strength, ResistanceStrength::Strong);
  EXPECT_EQ(config.placement.edge, Edge::Bottom);
  EXPECT_EQ(config.placement.offset, 0.25);
  EXPECT_EQ(config.placement.gap, 10u);
  EXPECT_TRUE(config.check_updates);
  EXPECT_EQ(config.schema_version, 2u);
  EXPECT_EQ(read(), config_to_text(config).value());
}

TEST_F(ConfigFile, FailedSaveReportsAndLeavesTheFileWhole) {
  write(DEFAULT_FILE);
  fs::permissions(file(), fs::perms::owner_read);
  Config config;
  config.sound_enabled = false;
  const Result<void> saved = save_config(dir_, config);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("config.json"), std::string::npos) << saved.error();
  EXPECT_FALSE(config.sound_enabled);
  fs::permissions(file(), fs::perms::owner_all);
  EXPECT_EQ(read(), DEFAULT_FILE);
  EXPECT_TRUE(stray_files().empty());

  // A file where the folder should be.
  const fs::path blocked = dir_ / "blocked";
  std::ofstream(blocked) << "x";
  EXPECT_FALSE(save_config(blocked, config).ok());
  EXPECT_FALSE(save_config(blocked / "deeper", config).ok());
}

TEST_F(ConfigFile, SaveReplacesTheFileAndKeepsItsMode) {
  write("{}");
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
  Config config;
  config.notch_grain = 7;
  ASSERT_TRUE(save_config(dir_, config).ok());
  EXPECT_EQ(read_json()["notchGrain"], 7);
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(stray_files().empty());
}

// A file that failed to load is overwritten by the first save, but what it held is kept aside
// once as "config.json.invalid" and its name logged.
TEST_F(ConfigFile, FileThatFailedToLoadIsKeptAsideOnceBeforeTheFirstSave) {
  const fs::path aside = dir_ / "config.json.invalid";
  write("{\"soundEnabled\": false,\n  oops}");
  expect_defaults(load());
  EXPECT_FALSE(fs::exists(aside)) << "loading alone keeps the file where it is";

  Config config;
  config.notch_grain = 3;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(save_config(dir_, config).ok());
  const std::string logged = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(logged.find("[quorvel_lib::config][WARN] the settings file that failed to load is "
                        "kept as " +
                        aside.string()),
            std::string::npos)
      << logged;
  {
    std::ifstream in(aside, std::ios::binary);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), "{\"soundEnabled\": false,\n  oops}");
  }
  EXPECT_EQ(read_json()["notchGrain"], 3);

  // Once: a later save leaves the kept copy as it is, even over another broken file.
  write("broken again");
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(save_config(dir_, config).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  std::ifstream in(aside, std::ios::binary);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), "{\"soundEnabled\": false,\n  oops}");
}

// Each file that failed to load is kept: a later one never takes the name of an earlier copy, and
// the log names the file written.
TEST_F(ConfigFile, EveryFileThatFailedToLoadIsKeptUnderItsOwnName) {
  const std::vector<std::string> broken = {"first oops", "second oops", "third oops"};
  const std::vector<fs::path> names = {dir_ / "config.json.invalid", dir_ / "config.json.invalid.1",
                                       dir_ / "config.json.invalid.2"};
  for (std::size_t i = 0; i < broken.size(); ++i) {
    write(broken[i]);
    expect_defaults(load());
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(save_config(dir_, Config{}).ok());
    const std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(logged.find("kept as " + names[i].string() + "\n"), std::string::npos) << logged;
  }
  for (std::size_t i = 0; i < broken.size(); ++i) {
    std::ifstream in(names[i], std::ios::binary);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), broken[i]) << names[i];
  }
}

// The user's numbers in a module's settings are written back as they were read, whatever a double
// would make of them, while the module leaves them alone; a value the module changes is its own.
TEST_F(ConfigFile, NumbersInModuleSettingsKeepTheirText) {
  const std::string numbers =
      R"({"x": 1e999, "big": 123456789012345678901234567890, )"
      R"("fine": 0.1000000000000000055511151231257827, "list": [1E5, -0.0, 7, 2.50], )"
      R"("huge": 18446744073709551615, "nested": {"y": 1.0e-400}})";
  write(R"({"schemaVersion": 2, "modules": {"timer": )" + numbers +
        R"(}, "placement": {"offset": 0.25}})");
  Config config = load();
  EXPECT_EQ(logged_, "");
  EXPECT_EQ(config.modules.at("timer").own_settings["big"].get<double>(), 1.2345678901234568e+29);
  config.notch_grain = 3;  // any save writes the whole file
  ASSERT_TRUE(save_config(dir_, config).ok());
  const std::string saved = read();
  for (const char* text :
       {"\"x\": 1e999,", "\"big\": 123456789012345678901234567890,",
        "\"fine\": 0.1000000000000000055511151231257827,", "      1E5,\n", "      -0.0,\n",
        "      2.50\n", "\"huge\": 18446744073709551615,", "\"y\": 1.0e-400\n"}) {
    EXPECT_NE(saved.find(text), std::string::npos) << text << " in\n" << saved;
  }
  // Read again, the file gives the same record, and the next save the same text.
  Config again = load();
  EXPECT_EQ(logged_, "");
  ASSERT_TRUE(save_config(dir_, again).ok());
  EXPECT_EQ(read(), saved);

  // The module stores what it read, with one value changed: only that value is written anew.
  Json own = again.modules.at("timer").own_settings;
  own["fine"] = 0.5;
  own["list"][2] = 8;
  module_entry(again, "timer").own_settings = own;
  ASSERT_TRUE(save_config(dir_, again).ok());
  const std::string changed = read();
  EXPECT_NE(changed.find("\"fine\": 0.5,"), std::string::npos) << changed;
  EXPECT_NE(changed.find("\"x\": 1e999,"), std::string::npos) << changed;
  EXPECT_NE(changed.find("\"big\": 123456789012345678901234567890,"), std::string::npos) << changed;
  EXPECT_NE(changed.find("      8,\n"), std::string::npos) << changed;
  EXPECT_NE(changed.find("\"y\": 1.0e-400\n"), std::string::npos) << changed;
}

// A settings file with a second name (a hard link) keeps it: saves write through the file.
TEST_F(ConfigFile, AHardLinkedSettingsFileKeepsItsLinks) {
  write(R"({"schemaVersion": 2, "notchGrain": 4})");
  const fs::path other = dir_ / "elsewhere.json";
  fs::create_hard_link(file(), other);
  Config config = load();
  EXPECT_EQ(config.notch_grain, 4);
  for (const std::uint8_t grain : {9, 12}) {
    config.notch_grain = grain;
    ASSERT_TRUE(save_config(dir_, config).ok());
    EXPECT_EQ(fs::hard_link_count(file()), 2u);
    EXPECT_TRUE(fs::equivalent(file(), other));
    EXPECT_EQ(Json::parse(read())["notchGrain"], grain);
  }
  config.module_order = {"a-much-longer-list-of-modules", "than-before"};
  ASSERT_TRUE(save_config(dir_, config).ok());
  config.module_order.clear();
  ASSERT_TRUE(save_config(dir_, config).ok());  // shorter than before: nothing is left over
  EXPECT_EQ(read(), config_to_text(config).value());
  EXPECT_TRUE(fs::equivalent(file(), other));
  EXPECT_TRUE(stray_files() == std::vector<std::string>{other.string()});
}

TEST_F(ConfigFile, UnreadableFileIsAlsoKeptAside) {
  const std::string latin1 = "{\"language\": \"fran\xE7\"}";
  write(latin1);
  expect_defaults(load());
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(save_config(dir_, Config{}).ok());
  const std::string logged = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(logged.find("config.json.invalid"), std::string::npos) << logged;
  std::ifstream in(dir_ / "config.json.invalid", std::ios::binary);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), latin1);
  EXPECT_EQ(read(), DEFAULT_FILE);
}

TEST_F(ConfigFile, ValidOrMissingFilesAreNeverKeptAside) {
  expect_defaults(load());  // missing: written with the defaults
  write(R"({"schemaVersion": 2, "notchGrain": 4})");
  EXPECT_EQ(load().notch_grain, 4);
  ASSERT_TRUE(save_config(dir_, Config{}).ok());
  EXPECT_TRUE(stray_files().empty());
}

// A number beyond a double is read as an infinity; the file's rules then apply to it as to any
// other value. None of it may stop the start.
TEST_F(ConfigFile, NumbersBeyondADoubleFollowTheRulesOfTheirField) {
  struct Case {
    std::string content;
    std::string reason;  // expected in the warning; empty: loaded
  };
  const std::vector<Case> cases = {
      {R"({"schemaVersion": 2, "placement": {"offset": 1e400}})", ""},
      {R"({"schemaVersion": 2, "placement": {"offset": -1e999}})", ""},
      {R"({"schemaVersion": 2, "modules": {"timer": {"defaultMinutes": 1e400}}})", ""},
      {R"({"schemaVersion": 2, "placement": {"gap": 1e400}})", "at placement.gap"},
      {R"({"schemaVersion": 2, "notchOpacity": -1e999})", "at notchOpacity"},
      {R"({"schemaVersion": 2, "autoHideDelayMs": 1)" + std::string(400, '0') + "}",
       "at autoHideDelayMs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write(c.content);
    Config config;
    ASSERT_NO_THROW(config = load());
    EXPECT_EQ(read(), c.content);
    if (!c.reason.empty()) {
      expect_defaults(config);
      EXPECT_NE(logged_.find("invalid " + file().string() + ": "), std::string::npos) << logged_;
      EXPECT_NE(logged_.find(c.reason), std::string::npos) << logged_;
      continue;
    }
    EXPECT_EQ(logged_, "");
    // No position along the edge stands for an infinite offset: the notch goes to the middle.
    EXPECT_EQ(config.placement.offset, 0.5);
    ASSERT_TRUE(save_config(dir_, config).ok());
    EXPECT_TRUE(config_from_json(read_json()).ok()) << read();
  }
  // In a module's entry the module's own reader decides about it.
  write(R"({"schemaVersion": 2, "modules": {"timer": {"defaultMinutes": -1e400}}})");
  const Json minutes = load().modules.at("timer").own_settings["defaultMinutes"];
  EXPECT_EQ(minutes.get<double>(), -std::numeric_limits<double>::infinity());

  // A file that only counts as older still loads, and is rewritten.
  write(R"({"schemaVersion": 1e400, "notchGrain": 5})");
  EXPECT_EQ(load().notch_grain, 5);
  EXPECT_EQ(read_json()["schemaVersion"], 2);
}

TEST_F(ConfigFile, ASettingsFileKeptAsALinkStaysALink) {
  const fs::path dotfiles = dir_ / "dotfiles";
  fs::create_directories(dotfiles);
  const fs::path real = dotfiles / "quorvel.json";
  { std::ofstream(real) << R"({"schemaVersion": 2, "notchGrain": 4})"; }
  fs::create_symlink(real, file());
  Config config = load();
  EXPECT_EQ(config.notch_grain, 4);
  config.notch_grain = 9;
  ASSERT_TRUE(save_config(dir_, config).ok());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
  EXPECT_EQ(read_json()["notchGrain"], 9);
  EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 1);

  // A link whose file is not there yet: the defaults are written where it points.
  fs::remove(real);
  expect_defaults(load());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
  EXPECT_EQ(read(), DEFAULT_FILE);
}

TEST_F(ConfigFile, TemporaryFilesOfSavesCutShortAreRemovedWhenLoading) {
  write(DEFAULT_FILE);
  for (const char* name : {".config.json.1234567.tmp", ".config.json.tmp", ".config.json.0.tmp"}) {
    std::ofstream(dir_ / name) << "{\"half";
  }
  // Files of other names are not ours to remove.
  for (const char* name : {".config.json.abc.tmp", "config.json.1.tmp", ".other.json.1.tmp"}) {
    std::ofstream(dir_ / name) << "keep";
  }
  expect_defaults(load());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".config.json.abc.tmp", ".other.json.1.tmp",
                                            "config.json", "config.json.1.tmp"}));
}

// While the file that failed to load has not been copied aside, it must not be saved over; the
// copy never stands half written under its final name.
TEST_F(ConfigFile, AFileThatCannotBeKeptAsideIsNotSavedOver) {
  const std::string broken = "{\"soundEnabled\": false,\n  oops}";
  write(broken);
  expect_defaults(load());
  const fs::path aside = dir_ / "config.json.invalid";
  // Something in the way of the copy's temporary file (as a full disk would be).
  fs::create_directories(dir_ / ".config.json.invalid.tmp");

  Config config;
  config.notch_grain = 3;
  const Result<void> saved = save_config(dir_, config);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("cannot keep the settings file that failed to load"),
            std::string::npos)
      << saved.error();
  EXPECT_EQ(read(), broken);
  EXPECT_FALSE(fs::exists(dir_ / ".config.json.invalid.tmp"));

  // Once the copy can be made, it is, and then the save goes through.
  fs::remove_all(aside);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(save_config(dir_, config).ok());
  ::testing::internal::GetCapturedStdout();
  std::ifstream in(aside, std::ios::binary);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), broken);
  EXPECT_EQ(read_json()["notchGrain"], 3);
}

// A save whose text the next start would refuse leaves the file as it was, so that the next
// start reads the user's settings instead of falling back to the defaults.
TEST_F(ConfigFile, ASaveThatCouldNotBeLoadedAgainLeavesTheFileAsItWas) {
  const auto nested = [](int levels, const std::string& inner) {
    return std::string(levels, '[') + inner + std::string(levels, ']');
  };
  std::string numbers;
  for (int i = 0; i < 70'000; ++i) numbers += i > 0 ? ",123456789012345" : "1";
  struct Case {
    std::string name;
    std::string file;
  };
  const std::vector<Case> cases = {
      // The older layout's top-level key moves two levels down, past the nesting that is read.
      {"nested deeper by the migration",
       R"({"soundEnabled":false,"serverPort":)" + nested(510, "1") + "}"},
      // 1 MB compact; two spaces a level put a kilobyte in front of every number.
      {"grown past the size that is read",
       R"({"schemaVersion":2,"soundEnabled":false,"modules":{"clock":{"extra":)" +
           nested(505, numbers) + "}}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.file);
    EXPECT_FALSE(load().sound_enabled);
    EXPECT_TRUE(read() == c.file) << "the migrated text is not written";
    Config config = load();
    EXPECT_FALSE(config.sound_enabled) << logged_;
    config.notch_grain = 7;
    const auto saved = save_config(dir_, config);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("could not be read back"), std::string::npos) << saved.error();
    EXPECT_TRUE(read() == c.file) << "the file is left byte for byte as it was";
    EXPECT_EQ(stray_files(), std::vector<std::string>{});
  }
}

TEST(ConfigWriter, NeverWritesWhatCannotBeReadBack) {
  struct Case {
    double offset;
    double written;
  };
  for (const Case c :
       {Case{std::numeric_limits<double>::quiet_NaN(), 0.5},
        Case{std::numeric_limits<double>::infinity(), 0.5},
        Case{-std::numeric_limits<double>::infinity(), 0.5}, Case{0.1, 0.1}, Case{-2.0, -2.0}}) {
    SCOPED_TRACE(c.offset);
    Config config;
    config.placement.offset = c.offset;
    const auto reread = config_from_json(Json::parse(config_to_text(config).value()));
    ASSERT_TRUE(reread.ok()) << reread.error();
    EXPECT_EQ(reread.value().placement.offset, c.written);
  }

  // A module setting named like the entry's flag must not turn into the flag on the next read.
  Config config;
  module_entry(config, "volume").own_settings = Json::parse(R"({"enabled": "sometimes", "a": 1})");
  const auto reread = config_from_json(Json::parse(config_to_text(config).value()));
  ASSERT_TRUE(reread.ok()) << reread.error();
  EXPECT_FALSE(reread.value().modules.at("volume").enabled.has_value());
  EXPECT_EQ(reread.value().modules.at("volume").own_settings, Json::parse(R"({"a": 1})"));

  // Text that is not UTF-8 is replaced rather than failing every save.
  config.placement.screen = std::string("DP-\xFF");
  const auto text = config_to_text(config);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_TRUE(config_from_json(Json::parse(text.value())).ok());
}

TEST(ConfigRecord, ModuleEntryIsCreatedEmptyOnlyWhenMissing) {
  Config config;
  ModuleEntry& created = module_entry(config, "clock");
  EXPECT_FALSE(created.enabled.has_value());
  EXPECT_TRUE(created.own_settings.is_object());
  EXPECT_TRUE(created.own_settings.empty());
  created.enabled = false;
  created.own_settings["format"] = "12h";
  ModuleEntry& again = module_entry(config, "clock");
  EXPECT_EQ(&again, &created);
  EXPECT_EQ(again.enabled, false);
  EXPECT_EQ(again.own_settings["format"], "12h");
  EXPECT_EQ(config.modules.size(), 1u);
}

TEST(ConfigRecord, IsHexColor) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"#a1B2c3", "#a1b2c3"},
      {"#ABCDEF", "#abcdef"},
      {"#000000", "#000000"},
      {"#abcde", std::nullopt},
      {"#abcdef0", std::nullopt},
      {" #abcdef", std::nullopt},
      {"abcdef0", std::nullopt},
      {"#abcdeg", std::nullopt},
      {"tomato", std::nullopt},
      {"", std::nullopt},
      {"#12 456", std::nullopt},
      {"#\xC3\xA9"
       "abcd",
       std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(is_hex_color(text), expected) << text;
  }
}

template <class E>
void expect_names_round_trip(std::vector<std::string_view> expected) {
  ASSERT_EQ(enum_names<E>().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const E value = static_cast<E>(i);
    EXPECT_EQ(to_name(value), expected[i]);
    EXPECT_EQ(from_name<E>(expected[i]), value);
    EXPECT_EQ(enum_from_json<E>(Json(expected[i])).value(), value);
    EXPECT_EQ(
        enum_from_json<E>(Json::parse("{\"" + std::string(expected[i]) + "\": null}")).value(),
        value);
  }
}

TEST(ConfigEnums, NamesInOrderAndStrictDecoding) {
  expect_names_round_trip<Edge>({"top", "bottom", "left", "right"});
  expect_names_round_trip<NotchStyle>({"notch", "pill"});
  expect_names_round_trip<ModuleLayout>({"joined", "separate"});
  expect_names_round_trip<NotchSpeed>({"slow", "normal", "fast"});
  expect_names_round_trip<Appearance>({"system", "light", "dark"});
  expect_names_round_trip<ResistanceStrength>(
      {"soft", "medium", "strong", "veryStrong", "impassable"});
  expect_names_round_trip<PinPreference>({"auto", "left", "right"});

  EXPECT_FALSE(from_name<Edge>("Top").has_value());
  EXPECT_FALSE(from_name<ResistanceStrength>("verystrong").has_value());
  for (const char* bad :
       {R"("Top")", "null", "0", R"({"top": 1})", R"({"top": null, "left": null})", R"(["top"])"}) {
    const auto decoded = enum_from_json<Edge>(Json::parse(bad));
    ASSERT_FALSE(decoded.ok()) << bad;
    EXPECT_NE(decoded.error().find(R"(expected one of "top", "bottom", "left", "right")"),
              std::string::npos)
        << decoded.error();
  }
}

}  // namespace
}  // namespace quorvel
