// Our hook entries in Claude Code's settings file, written in real temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/modules/claude_code/hooks.hpp"
#include "tests/core/temp_folder.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

Json ours(int port = 47821, const std::string& token = "tok") {
  return our_hook_group(static_cast<std::uint16_t>(port), token);
}

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> names;
  for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
  return names;
}

TEST(HookEntries, OurGroupHasExactlyTheseMembersInThisOrder) {
  EXPECT_EQ(to_compact(ours(8000, "abc")),
            R"({"hooks":[{"type":"http","url":"http://127.0.0.1:8000/quorvel/hook",)"
            R"("headers":{"Authorization":"Bearer abc"},"timeout":2}]})");
}

TEST(HookEntries, OursIsKnownByItsUrl) {
  struct Case {
    Json hook;
    bool ours;
  };
  const std::vector<Case> cases = {
      {{{"url", "http://127.0.0.1:47821/quorvel/hook"}}, true},
      {{{"type", "command"}, {"url", "http://127.0.0.1:1/pavrine/hook"}}, true},
      {{{"url", "http://127.0.0.1:/quorvel/hook"}}, true},
      {{{"url", "http://localhost:47821/quorvel/hook"}}, false},
      {{{"url", "http://127.0.0.1:47821/quorvel/hook?x=1"}}, false},
      {{{"url", "https://127.0.0.1:47821/quorvel/hook"}}, false},
      {{{"url", 5}}, false},
      {{{"command", "echo http://127.0.0.1:1/quorvel/hook"}}, false},
      {Json::array({"http://127.0.0.1:1/quorvel/hook"}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_our_hook(c.hook), c.ours) << to_compact(c.hook);
}

TEST(HookEntries, TheSettingsPathFollowsTheEnvironment) {
  EXPECT_EQ(claude_settings_path(std::string("/c/dir"), fs::path("/home/me")),
            fs::path("/c/dir/settings.json"));
  EXPECT_EQ(claude_settings_path(std::string(""), fs::path("/home/me")),
            fs::path("/home/me/.claude/settings.json"));
  EXPECT_EQ(claude_settings_path(std::nullopt, fs::path("/home/me")),
            fs::path("/home/me/.claude/settings.json"));
  EXPECT_EQ(claude_settings_path(std::string("/c/dir"), std::nullopt), std::nullopt);
}

// Removal on values: every shape the file can have.
struct RemovalCase {
  std::string name;
  Json before;
  Json after;
};

class HookRemoval : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(HookRemoval, KeepsEverythingElseInOrder) {
  const RemovalCase& c = GetParam();
  EXPECT_EQ(to_compact(remove_hook_entries(c.before)), to_compact(c.after));
}

Json parse(const char* text) { return Json::parse(text); }

INSTANTIATE_TEST_SUITE_P(
    Shapes, HookRemoval,
    ::testing::Values(
        RemovalCase{"NotAnObject", parse("[1]"), parse("[1]")},
        RemovalCase{"NoHooks", parse(R"({"a":1})"), parse(R"({"a":1})")},
        RemovalCase{"HooksNotAnObject", parse(R"({"hooks":[],"a":1})"),
                    parse(R"({"hooks":[],"a":1})")},
        RemovalCase{
            "OnlyOursLastTakesItsPlace",
            parse(
                R"({"a":1,"hooks":{"Stop":[{"hooks":[{"url":"http://127.0.0.1:1/quorvel/hook"}]}]},"b":2,"c":3})"),
            parse(R"({"a":1,"c":3,"b":2})")},
        RemovalCase{"EmptyHooksGoesToo", parse(R"({"hooks":{},"a":1})"), parse(R"({"a":1})")},
        RemovalCase{"HooksLast", parse(R"({"a":1,"hooks":{}})"), parse(R"({"a":1})")},
        RemovalCase{
            "UsersHooksStay",
            parse(
                R"({"hooks":{"Stop":[{"matcher":"x","hooks":[{"type":"command","command":"a"},{"url":"http://127.0.0.1:9/pavrine/hook"}]}],"Other":"text"}})"),
            parse(
                R"({"hooks":{"Stop":[{"matcher":"x","hooks":[{"type":"command","command":"a"}]}],"Other":"text"}})")},
        RemovalCase{
            "EmptyGroupsAndArraysOfTheUserGo",
            parse(
                R"({"hooks":{"Stop":[],"Pre":[{"hooks":[]},{"matcher":"m"},5],"Post":[{"hooks":[]}]}})"),
            parse(R"({"hooks":{"Pre":[{"matcher":"m"},5]}})")}),
    [](const auto& info) { return info.param.name; });

TEST(HookFile, ConnectingWithoutAFileCreatesFolderAndFileWithoutBackup) {
  TempFolder temp;
  const fs::path path = temp.path() / "deep" / "claude" / "settings.json";
  ASSERT_TRUE(install_hooks(path, 47821, "tok"));
  EXPECT_FALSE(fs::exists(claude_settings_backup(path)));
  EXPECT_FALSE(fs::exists(claude_settings_temporary(path)));
  const std::string text = read_file(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');
  EXPECT_EQ(text.substr(0, 14), "{\n  \"hooks\": {");
  Json root = Json::parse(text);
  std::vector<std::string> events(HOOK_EVENTS.begin(), HOOK_EVENTS.end());
  EXPECT_EQ(keys(root["hooks"]), events);
  for (const auto& name : events) {
    EXPECT_EQ(to_compact(root["hooks"][name]), to_compact(Json::array({ours(47821, "tok")})));
  }
  // It holds our token: only its owner may read it.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(hooks_present(path));
}

TEST(HookFile, ConnectingKeepsTheUsersKeysAndHooksAndTheFilesMode) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  const std::string original =
      R"({"model":"x","hooks":{"Stop":[{"hooks":[{"type":"command","command":"say done"}]}]},)"
      R"("permissions":{"allow":["Bash"]},"n":1.5})";
  write_file(path, original);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  ASSERT_TRUE(install_hooks(path, 47821, "tok"));
  Json root = Json::parse(read_file(path));
  EXPECT_EQ(keys(root), (std::vector<std::string>{"model", "hooks", "permissions", "n"}));
  EXPECT_EQ(root["n"], 1.5);
  EXPECT_EQ(to_compact(root["hooks"]["Stop"]),
            to_compact(Json::array(
                {parse(R"({"hooks":[{"type":"command","command":"say done"}]})"), ours()})));
  for (std::string_view name : HOOK_EVENTS) {
    if (name == "Stop") continue;
    EXPECT_EQ(root["hooks"][std::string(name)].size(), 1u) << name;
  }
  EXPECT_EQ(read_file(claude_settings_backup(path)), original);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(HookFile, ASettingsFileKeptAsALinkStaysALink) {
  TempFolder temp;
  const fs::path real = temp.path() / "dotfiles" / "claude-settings.json";
  write_file(real, R"({"model":"x"})");
  const fs::path path = temp.path() / ".claude" / "settings.json";
  fs::create_directories(path.parent_path());
  fs::create_symlink(real, path);

  ASSERT_TRUE(install_hooks(path, 47821, "tok"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
  EXPECT_TRUE(Json::parse(read_file(real)).contains("hooks"));
  EXPECT_EQ(read_file(claude_settings_backup(path)), R"({"model":"x"})");
  ASSERT_TRUE(write_claude_settings(path, remove_hook_entries(read_claude_settings(path).value())));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
  EXPECT_FALSE(Json::parse(read_file(real)).contains("hooks"));
}

TEST(HookFile, ConnectingTwiceOrWithAnOldEntryLeavesOneFreshGroup) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  write_file(
      path,
      R"({"hooks":{"Stop":[{"hooks":[{"type":"http","url":"http://127.0.0.1:5000/pavrine/hook"}]}],)"
      R"("PreToolUse":[{"hooks":[{"url":"http://127.0.0.1:47821/quorvel/hook"}]}]}})");
  ASSERT_TRUE(install_hooks(path, 47821, "old"));
  ASSERT_TRUE(install_hooks(path, 9000, "new"));
  Json root = Json::parse(read_file(path));
  // Only our entries were there: "hooks" went away with them and came back in our order.
  EXPECT_EQ(keys(root["hooks"]), std::vector<std::string>(HOOK_EVENTS.begin(), HOOK_EVENTS.end()));
  for (std::string_view name : HOOK_EVENTS) {
    EXPECT_EQ(to_compact(root["hooks"][std::string(name)]),
              to_compact(Json::array({ours(9000, "new")})))
        << name;
  }
}

TEST(HookFile, EventsOfTheUserKeepTheirPlace) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  write_file(path,
             R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"x"}]}],"Custom":[]}})");
  ASSERT_TRUE(install_hooks(path, 1, "t"));
  const auto names = keys(Json::parse(read_file(path))["hooks"]);
  EXPECT_EQ(names[0], "Stop");
  EXPECT_EQ(names[1], "SessionStart");  // "Custom" was an empty array: it went
  EXPECT_EQ(names.size(), HOOK_EVENTS.size());
}

TEST(HookFile, ConnectOrderOfRootMembers) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  write_file(
      path,
      R"({"a":1,"hooks":{"Stop":[{"hooks":[{"url":"http://127.0.0.1:1/quorvel/hook"}]}]},"b":2,"c":3})");
  ASSERT_TRUE(install_hooks(path, 1, "t"));
  EXPECT_EQ(keys(Json::parse(read_file(path))), (std::vector<std::string>{"a", "c", "b", "hooks"}));
}

TEST(HookFile, RootThatIsNotAnObject) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  write_file(path, "[]");
  ASSERT_TRUE(write_claude_settings(path, remove_hook_entries(read_claude_settings(path).value())));
  EXPECT_EQ(read_file(path), "[]\n");
  EXPECT_EQ(read_file(claude_settings_backup(path)), "[]");
  ASSERT_TRUE(install_hooks(path, 1, "t"));
  EXPECT_EQ(keys(Json::parse(read_file(path))), (std::vector<std::string>{"hooks"}));
}

TEST(HookFile, ReadingTable) {
  TempFolder temp;
  struct Case {
    std::string content;
    std::optional<std::string> json;  // none: an error
  };
  const std::vector<Case> cases = {
      {"", "{}"},
      {" \n\t\xc2\xa0\xe3\x80\x80", "{}"},
      {"[1, 2]", "[1,2]"},
      {R"({"a":{"b":[]}})", R"({"a":{"b":[]}})"},
      {"{", std::nullopt},
      {"{\"a\":\"\xff\"}", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path path = temp.path() / "settings.json";
    write_file(path, c.content);
    auto read = read_claude_settings(path);
    ASSERT_EQ(read.ok(), c.json.has_value()) << c.content;
    if (c.json) {
      EXPECT_EQ(to_compact(read.value()), *c.json);
    }
  }
  auto invalid = (write_file(temp.path() / "settings.json", "{x"),
                  read_claude_settings(temp.path() / "settings.json"));
  ASSERT_FALSE(invalid.ok());
  EXPECT_NE(invalid.error().find("settings.json is not valid JSON: "), std::string::npos);
  EXPECT_EQ(to_compact(read_claude_settings(temp.path() / "missing.json").value()), "{}");
}

TEST(HookFile, AnInvalidFileIsNeverOverwritten) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  write_file(path, "{ not json");
  EXPECT_FALSE(install_hooks(path, 1, "t"));
  EXPECT_EQ(read_file(path), "{ not json");
  EXPECT_FALSE(fs::exists(claude_settings_backup(path)));
  EXPECT_FALSE(hooks_present(path));
}

TEST(HookFile, OldBackupsWithDigitsOnlyAreRemovedByAWriteOverAnExistingFile) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  for (const char* name : {"settings.json.pavrine-backup-123", "settings.json.pavrine-backup-1a",
                           "settings.json.pavrine-backup-", "other.json.pavrine-backup-1"}) {
    write_file(temp.path() / name, "x");
  }
  ASSERT_TRUE(install_hooks(path, 1, "t"));  // no settings file yet: nothing is removed
  EXPECT_TRUE(fs::exists(temp.path() / "settings.json.pavrine-backup-123"));
  ASSERT_TRUE(install_hooks(path, 1, "t"));
  EXPECT_FALSE(fs::exists(temp.path() / "settings.json.pavrine-backup-123"));
  EXPECT_TRUE(fs::exists(temp.path() / "settings.json.pavrine-backup-1a"));
  EXPECT_TRUE(fs::exists(temp.path() / "settings.json.pavrine-backup-"));
  EXPECT_TRUE(fs::exists(temp.path() / "other.json.pavrine-backup-1"));
}

TEST(HookFile, DisconnectingLeavesTheFileAsItWasBeforeConnecting) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  write_file(path,
             R"({"theme":"dark","hooks":{"Stop":[{"hooks":[{"type":"command","command":"x"}]}]}})");
  ASSERT_TRUE(install_hooks(path, 47821, "tok"));
  auto read = read_claude_settings(path);
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(write_claude_settings(path, remove_hook_entries(read.value())));
  EXPECT_EQ(to_compact(Json::parse(read_file(path))),
            R"({"theme":"dark","hooks":{"Stop":[{"hooks":[{"type":"command","command":"x"}]}]}})");
  EXPECT_FALSE(hooks_present(path));
}

TEST(HookFile, AFileThatCannotBeReplacedIsLeftAlone) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  write_file(path, R"({"a":1})");
  fs::permissions(temp.path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(install_hooks(path, 1, "t"));
  fs::permissions(temp.path(), fs::perms::owner_all);
  EXPECT_EQ(read_file(path), R"({"a":1})");
}

}  // namespace
}  // namespace quorvel
