// Our hook entries in Claude Code's settings file, written in real temporary folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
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

// The defaults are the port and token most often given to install_hooks below, so ours() is the
// group such a call should write.
Json ours(int port = 47821, const std::string& token = "tok") {
  return our_hook_group(static_cast<std::uint16_t>(port), token);
}

// The names come in the order of iteration, which lets a test check where a member stands and not
// only that it is there.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> names;
  for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
  return names;
}

// Compares text, so the order of the members, the form of the header and the timeout being a
// number are all fixed by it.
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
  // An empty folder name from the environment counts as unset and falls back to .claude under the
  // home folder.
  EXPECT_EQ(claude_settings_path(std::string(""), fs::path("/home/me")),
            fs::path("/home/me/.claude/settings.json"));
  EXPECT_EQ(claude_settings_path(std::nullopt, fs::path("/home/me")),
            fs::path("/home/me/.claude/settings.json"));
  // Without a home folder there is no path at all, even though the first argument names a folder.
  EXPECT_EQ(claude_settings_path(std::string("/c/dir"), std::nullopt), std::nullopt);
}

// Removal on values: every shape the file can have.
struct RemovalCase {
  // Becomes part of the test's name, where googletest accepts only letters, digits and
  // underscores.
  std::string name;
  Json before;
  Json after;
};

class HookRemoval : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(HookRemoval, KeepsEverythingElseInOrder) {
  const RemovalCase& c = GetParam();
  // Text is compared so that a member that moved fails the test as well as one that is lost or
  // changed.
  EXPECT_EQ(to_compact(remove_hook_entries(c.before)), to_compact(c.after));
}

Json parse(const char* text) { return Json::parse(text); }

// Taking "hooks" out moves the last member into the gap: a, hooks, b, c becomes a, c, b, and
// nothing moves when "hooks" was last. Emptiness travels upwards: a group whose list of hooks is
// empty goes, then an event with no groups, then "hooks" itself. A group with no list at all, such
// as one with only a matcher, stays, and so does a value of an unexpected type.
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
  // There was no earlier file to save, and the temporary file must not outlast a successful write.
  EXPECT_FALSE(fs::exists(claude_settings_backup(path)));
  EXPECT_FALSE(fs::exists(claude_settings_temporary(path)));
  const std::string text = read_file(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // Together with the line above: the file ends in exactly one newline.
  EXPECT_NE(text[text.size() - 2], '\n');
  // Fourteen characters reach from the opening brace to the brace after "hooks" and show the
  // indentation of two spaces a level.
  EXPECT_EQ(text.substr(0, 14), "{\n  \"hooks\": {");
  Json root = Json::parse(text);
  std::vector<std::string> events(HOOK_EVENTS.begin(), HOOK_EVENTS.end());
  // The events must stand in the file in the order of HOOK_EVENTS, not merely be present.
  EXPECT_EQ(keys(root["hooks"]), events);
  for (const auto& name : events) {
    EXPECT_EQ(to_compact(root["hooks"][name]), to_compact(Json::array({ours(47821, "tok")})));
  }
  // It holds our token: only its owner may read it.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(hooks_present(path));
}

TEST(HookFile, ConnectingKeepsTheUsersKeysAndHooks) {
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
  // Our group is appended after the user's, which keeps its place and content.
  EXPECT_EQ(to_compact(root["hooks"]["Stop"]),
            to_compact(Json::array(
                {parse(R"({"hooks":[{"type":"command","command":"say done"}]})"), ours()})));
  for (std::string_view name : HOOK_EVENTS) {
    // "Stop" holds two groups, the user's and ours, and was checked above; every other event holds
    // ours alone.
    if (name == "Stop") continue;
    EXPECT_EQ(root["hooks"][std::string(name)].size(), 1u) << name;
  }
  // The backup is the earlier text byte for byte, not the same values formatted anew.
  EXPECT_EQ(read_file(claude_settings_backup(path)), original);
}

// The file then holds our bearer token: whatever its mode was, group and others lose their
// access and the owner keeps theirs; so does the backup of a file that held it. Disconnecting
// takes nothing back.
TEST(HookFile, TheFileHoldingOurTokenIsTheOwnersAlone) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  const fs::path backup = claude_settings_backup(path);
  const auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;
  const auto mode = [](const fs::path& file) {
    return fs::status(file).permissions() & fs::perms::all;
  };
  struct Case {
    fs::perms before;
    fs::perms after;
  };
  // The bits of group and others are cleared and the owner's are kept as they were, which is why
  // 0750 becomes 0700, with its execute bit, and not 0600.
  for (const Case c : {Case{fs::perms(0644), owner_rw}, Case{fs::perms(0666), owner_rw},
                       Case{fs::perms(0750), fs::perms(0700)}, Case{owner_rw, owner_rw}}) {
    SCOPED_TRACE(static_cast<int>(c.before));
    // Each round starts without a backup, so the mode checked below cannot be one left by the
    // round before.
    fs::remove(backup);
    write_file(path, R"({"model":"x"})");
    fs::permissions(path, c.before);
    ASSERT_TRUE(install_hooks(path, 47821, "tok"));
    EXPECT_EQ(mode(path), c.after);
    ASSERT_TRUE(install_hooks(path, 47821, "tok"));  // the backup now holds the token too
    EXPECT_EQ(mode(backup), c.after);
    ASSERT_TRUE(uninstall_hooks(path));
    EXPECT_EQ(mode(path), c.after);
    EXPECT_FALSE(hooks_present(path));
  }
}

// Nesting far beyond any real settings file makes the file unreadable: nothing is written, and
// the value is never copied or written level by level. A deep but sensible file still works.
TEST(HookFile, AFileNestedTooDeeplyIsUnreadableAndLeftAsItIs) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  // The root object is a level too, so `depth` brackets make depth + 1 levels. MAX_JSON_DEPTH
  // brackets are therefore the fewest that are refused, and one less, tried after the loop, the
  // most that are accepted.
  const auto nested = [](int depth) {
    return R"({"model":"x","deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  for (const int depth : {70'000, 10'000, MAX_JSON_DEPTH}) {
    SCOPED_TRACE(depth);
    const std::string text = nested(depth);
    write_file(path, text);
    const auto read = read_claude_settings(path);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("is not valid JSON: "), std::string::npos) << read.error();
    EXPECT_NE(read.error().find("nested deeper than"), std::string::npos) << read.error();
    EXPECT_FALSE(install_hooks(path, 47821, "tok"));
    EXPECT_FALSE(uninstall_hooks(path));
    EXPECT_FALSE(hooks_present(path));
    // A plain EXPECT_TRUE keeps a failure from printing both texts, which hold up to 140,000
    // brackets each.
    EXPECT_TRUE(read_file(path) == text) << "the file was rewritten";
    EXPECT_FALSE(fs::exists(claude_settings_backup(path)));
  }
  write_file(path, nested(MAX_JSON_DEPTH - 1));
  ASSERT_TRUE(install_hooks(path, 47821, "tok"));
  ASSERT_TRUE(uninstall_hooks(path));
  EXPECT_EQ(to_compact(Json::parse(read_file(path))), nested(MAX_JSON_DEPTH - 1));
}

// A temporary file left by a write cut short holds our token: it goes before the next write,
// also one that then fails.
TEST(HookFile, ATemporaryFileLeftBehindIsRemovedBeforeAWrite) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  const fs::path left = claude_settings_temporary(path);
  // The first text lets the connect succeed and the second makes it fail at parsing. The result is
  // discarded because only the leftover file matters here.
  for (const std::string& content : {std::string(R"({"a":1})"), std::string("{ not json")}) {
    SCOPED_TRACE(content);
    write_file(path, content);
    write_file(left, R"({"hooks": "Bearer secret")");
    (void)install_hooks(path, 47821, "tok");
    EXPECT_FALSE(fs::exists(left));
  }
}

TEST(HookFile, ASettingsFileKeptAsALinkStaysALink) {
  TempFolder temp;
  const fs::path real = temp.path() / "dotfiles" / "claude-settings.json";
  write_file(real, R"({"model":"x"})");
  const fs::path path = temp.path() / ".claude" / "settings.json";
  fs::create_directories(path.parent_path());
  fs::create_symlink(real, path);

  ASSERT_TRUE(install_hooks(path, 47821, "tok"));
  // Renaming a new file over the link would turn it into a regular file. symlink_status looks at
  // the link itself, where status would follow it and miss that.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
  EXPECT_TRUE(Json::parse(read_file(real)).contains("hooks"));
  // The backup is found from the link's path, not from that of the file it points to.
  EXPECT_EQ(read_file(claude_settings_backup(path)), R"({"model":"x"})");
  ASSERT_TRUE(write_claude_settings(path, remove_hook_entries(read_claude_settings(path).value())));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
  EXPECT_FALSE(Json::parse(read_file(real)).contains("hooks"));
}

TEST(HookFile, ConnectingTwiceOrWithAnOldEntryLeavesOneFreshGroup) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  // Both url paths that count as ours are present, each under its own event, and the ports differ,
  // so neither the path nor the port may decide which entry is replaced.
  write_file(
      path,
      R"({"hooks":{"Stop":[{"hooks":[{"type":"http","url":"http://127.0.0.1:5000/pavrine/hook"}]}],)"
      R"("PreToolUse":[{"hooks":[{"url":"http://127.0.0.1:47821/quorvel/hook"}]}]}})");
  ASSERT_TRUE(install_hooks(path, 47821, "old"));
  // Another port and token than the call before: a single group holding the new values proves that
  // the old one was replaced and not joined by a second.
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
  // "Stop" still holds the user's hook after the removal and so keeps the first place; events that
  // are missing are added behind it in our order.
  EXPECT_EQ(names[0], "Stop");
  EXPECT_EQ(names[1], "SessionStart");  // "Custom" was an empty array: it went
  // The count fits only if "Stop" was not added a second time and "Custom" is gone.
  EXPECT_EQ(names.size(), HOOK_EVENTS.size());
}

TEST(HookFile, ConnectOrderOfRootMembers) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  write_file(
      path,
      R"({"a":1,"hooks":{"Stop":[{"hooks":[{"url":"http://127.0.0.1:1/quorvel/hook"}]}]},"b":2,"c":3})");
  ASSERT_TRUE(install_hooks(path, 1, "t"));
  // Our old entry is removed first: "hooks" empties and goes, "c" as the last member moves into
  // its place, and the new "hooks" is then added at the end.
  EXPECT_EQ(keys(Json::parse(read_file(path))), (std::vector<std::string>{"a", "c", "b", "hooks"}));
}

TEST(HookFile, RootThatIsNotAnObject) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  write_file(path, "[]");
  // With nothing to remove, an array as the root passes through, and the write adds only the final
  // newline.
  ASSERT_TRUE(write_claude_settings(path, remove_hook_entries(read_claude_settings(path).value())));
  EXPECT_EQ(read_file(path), "[]\n");
  EXPECT_EQ(read_file(claude_settings_backup(path)), "[]");
  ASSERT_TRUE(install_hooks(path, 1, "t"));
  // A connect needs an object to hold its entries, so here the array gives way to a new one; the
  // array itself then survives only in the backup.
  EXPECT_EQ(keys(Json::parse(read_file(path))), (std::vector<std::string>{"hooks"}));
}

TEST(HookFile, ReadingTable) {
  TempFolder temp;
  struct Case {
    std::string content;
    std::optional<std::string> json;  // none: an error
  };
  // An empty file and one of blanks only, blanks outside ASCII included, read as an empty object.
  // The byte ff never occurs in UTF-8 and is refused both inside a string and alone.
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
  // The comma operator writes the file first and then yields the result of reading it.
  auto invalid = (write_file(temp.path() / "settings.json", "{x"),
                  read_claude_settings(temp.path() / "settings.json"));
  ASSERT_FALSE(invalid.ok());
  EXPECT_NE(invalid.error().find("settings.json is not valid JSON: "), std::string::npos);
  // A missing file reads as an empty object and not as an error, which is what lets a first
  // connect start from nothing.
  EXPECT_EQ(to_compact(read_claude_settings(temp.path() / "missing.json").value()), "{}");
}

TEST(HookFile, AnInvalidFileIsNeverOverwritten) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  write_file(path, "{ not json");
  // The failure has to come while reading, before a backup is made or anything is written.
  EXPECT_FALSE(install_hooks(path, 1, "t"));
  EXPECT_EQ(read_file(path), "{ not json");
  EXPECT_FALSE(fs::exists(claude_settings_backup(path)));
  EXPECT_FALSE(hooks_present(path));
}

TEST(HookFile, OldBackupsWithDigitsOnlyAreRemovedByAWriteOverAnExistingFile) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  // Only the first name is an old backup of this file: the second has a letter after its digit,
  // the third has no digits, and the fourth belongs to another file.
  for (const char* name : {"settings.json.pavrine-backup-123", "settings.json.pavrine-backup-1a",
                           "settings.json.pavrine-backup-", "other.json.pavrine-backup-1"}) {
    write_file(temp.path() / name, "x");
  }
  ASSERT_TRUE(install_hooks(path, 1, "t"));  // no settings file yet: nothing is removed
  EXPECT_TRUE(fs::exists(temp.path() / "settings.json.pavrine-backup-123"));
  // The call above created the settings file, so this one writes over an existing file and the
  // clean-up takes place.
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
  // The write lays the file out anew, so compact text is compared, not the bytes of the file.
  EXPECT_EQ(to_compact(Json::parse(read_file(path))),
            R"({"theme":"dark","hooks":{"Stop":[{"hooks":[{"type":"command","command":"x"}]}]}})");
  EXPECT_FALSE(hooks_present(path));
}

TEST(HookFile, NumbersAndDuplicateKeysOfTheUsersFileAreKeptAsWritten) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  // Several of these change when they pass through a double: 1.50 would lose its zero and the
  // 30-digit integer its last digits. 1e400 and -1E+999 lie far outside the range of a double, and
  // "edge" only just: it equals 1.7976931348623159e308, while the largest double is about
  // 1.7976931348623157e308.
  write_file(path, R"({"big": 123456789012345678901234567890, "fraction": 1.50, "exponent": 1E5,)"
                   R"( "negative": -0.0, "whole": -42, "huge": 18446744073709551615,)"
                   R"( "twice": 1, "list": [2.5e-3, 7, 1e400], "twice": 2,)"
                   R"( "far": -1E+999, "edge": 17976931348623159e292})");
  // A number beyond a double is no reason to refuse the file: it is kept as written too.
  ASSERT_TRUE(install_hooks(path, 1, "t"));
  EXPECT_TRUE(hooks_present(path));
  ASSERT_TRUE(uninstall_hooks(path));
  // The key given twice appears once, in the place of its first occurrence, before "list", and
  // with the value of its last, 2.
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"big\": 123456789012345678901234567890,\n"
            "  \"fraction\": 1.50,\n"
            "  \"exponent\": 1E5,\n"
            "  \"negative\": -0.0,\n"
            "  \"whole\": -42,\n"
            "  \"huge\": 18446744073709551615,\n"
            "  \"twice\": 2,\n"
            "  \"list\": [\n"
            "    2.5e-3,\n"
            "    7,\n"
            "    1e400\n"
            "  ],\n"
            "  \"far\": -1E+999,\n"
            "  \"edge\": 17976931348623159e292\n"
            "}\n");
}

TEST(HookFile, AFileCutOffInsideOurTokenNeverQuotesIt) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  const std::string secret = "0123456789abcdef0123456789abcdef";
  // The text stops 20 characters into the 32 of the token, inside an open string, a point where a
  // parser's message may quote what it read last.
  write_file(path,
             "{\n  \"hooks\": {\"Stop\": [{\"hooks\": [{\"headers\": {\"Authorization\": "
             "\"Bearer " +
                 secret.substr(0, 20));
  auto installed = install_hooks(path, 1, secret);
  ASSERT_FALSE(installed);
  // Looking for the first 8 characters catches a message that quotes only part of the token.
  EXPECT_EQ(installed.error().find(secret.substr(0, 8)), std::string::npos) << installed.error();
  EXPECT_NE(installed.error().find("is not valid JSON: "), std::string::npos) << installed.error();
  // The place of the error is still told: the cut is on the second line of the text.
  EXPECT_NE(installed.error().find("line 2"), std::string::npos) << installed.error();
}

TEST(HookFile, OnlyARegularFileIsReadAndNothingElseIsWaitedFor) {
  TempFolder temp;
  const fs::path fifo = temp.path() / "fifo" / "settings.json";
  fs::create_directories(fifo.parent_path());
  // Opening a fifo for reading normally waits until somebody opens it for writing. Nobody does
  // here, so a plain open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = temp.path() / "folder" / "settings.json";
  fs::create_directories(folder);
  for (const fs::path& path : {fifo, folder}) {
    EXPECT_FALSE(read_claude_settings(path)) << path;
    EXPECT_FALSE(hooks_present(path)) << path;
    EXPECT_FALSE(install_hooks(path, 1, "t")) << path;
    EXPECT_FALSE(uninstall_hooks(path)) << path;
    EXPECT_FALSE(fs::exists(claude_settings_backup(path))) << path;
  }
  // Neither may have been replaced by a regular file along the way.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST(HookFile, AReadOnlyFileIsLeftAlone) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  write_file(path, R"({"a":1})");
  // Renaming a new file into place asks for rights on the folder, not on the file it replaces, so
  // the refusal expected here has to rest on the mode of the file itself.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto installed = install_hooks(path, 1, "t");
  ASSERT_FALSE(installed);
  // The wording comes from the standard library, so the test holds wherever the system's message
  // differs.
  EXPECT_NE(installed.error().find(std::make_error_code(std::errc::permission_denied).message()),
            std::string::npos);
  EXPECT_EQ(read_file(path), R"({"a":1})");
  EXPECT_FALSE(fs::exists(claude_settings_backup(path)));
  EXPECT_FALSE(fs::exists(claude_settings_temporary(path)));
}

TEST(HookFile, AFailedBackupKeepsTheEarlierOne) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  write_file(path, R"({"a":1})");
  // This first write makes the backup of the original text; the failing call below would have to
  // replace it with a text that holds our entries.
  ASSERT_TRUE(install_hooks(path, 1, "t"));
  const std::string backup = read_file(claude_settings_backup(path));
  ASSERT_EQ(backup, R"({"a":1})");
  // The temporary file cannot be made (as on a full disk): neither the backup nor the file move.
  const std::string before = read_file(path);
  // The folder in the way is not empty, so a plain remove of a leftover temporary file cannot
  // clear it either.
  fs::create_directories(claude_settings_temporary(path) / "in-the-way");
  EXPECT_FALSE(uninstall_hooks(path));
  EXPECT_EQ(read_file(claude_settings_backup(path)), backup);
  EXPECT_EQ(read_file(path), before);
}

// Runs `body` in a child process that cannot write `folder` even as root: the folder is made
// read-only and the child drops root's rights for those of nobody. The child's exit code is
// body's result (0 for success).
int in_child_without_write_access(const fs::path& folder, const std::function<bool()>& body) {
  const bool root = ::geteuid() == 0;
  if (root) {
    EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    // The files change owner along with the folder, so the child can still read them after giving
    // up root.
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
    }
  }
  // Without write permission on the folder no file in it can be created, renamed or removed; read
  // and execute keep its files within reach.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  const pid_t child = ::fork();
  // The child leaves through _exit, so no exit handlers run in it and the parent's TempFolder is
  // not destroyed a second time.
  if (child == 0) {
    // The group goes first: once the user is no longer root, the process may not change its group.
    // Code 3 tells a failed set-up from a body that returned false, which gives 1.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Write access comes back so that the temporary folder can be removed afterwards.
  fs::permissions(folder, fs::perms::owner_all);
  // Code 4 stands for a child that did not exit by itself, such as one ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

TEST(HookFile, AFileThatCannotBeReplacedIsLeftAlone) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  write_file(path, R"({"a":1})");
  // The expected 1 means that install_hooks ran and reported a failure; 3 or 4 would mean that it
  // was never properly tried.
  EXPECT_EQ(in_child_without_write_access(
                temp.path(), [&] { return static_cast<bool>(install_hooks(path, 1, "t")); }),
            1);
  EXPECT_EQ(read_file(path), R"({"a":1})");
  EXPECT_FALSE(fs::exists(claude_settings_temporary(path)));
}

TEST(HookFile, AnotherWriterRewritingTheFileInPlaceNeverCostsTheUsersKeys) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  const std::string users = R"({"model": "opus", "permissions": {"allow": ["Bash"]}})";
  write_file(path, users);

  // Another process rewrites the file in place, as editors and Claude Code do: emptied, then
  // written again a moment later.
  const pid_t writer = ::fork();
  if (writer == 0) {
    // The file stays empty for at least 1 ms of each round and whole for at least 15 ms, so over
    // 300 calls both states can be met.
    const timespec empty{0, 1'000'000};
    const timespec full{0, 15'000'000};
    while (true) {
      // Opening with O_TRUNC already empties the file and the text follows only after the pause.
      // The path is opened anew each round, because a connect may have put another file in its
      // place.
      const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd >= 0) {
        ::nanosleep(&empty, nullptr);
        if (::write(fd, users.data(), users.size()) < 0) ::_exit(1);
        ::close(fd);
      }
      ::nanosleep(&full, nullptr);
    }
  }
  int lost = 0;
  int succeeded = 0;
  for (int i = 0; i < 300; ++i) {
    // Even rounds connect and odd ones disconnect. Either may refuse when the other process gets
    // in between, so successes are only counted.
    const bool on = i % 2 == 0;
    auto done = on ? install_hooks(path, 1, "t") : uninstall_hooks(path);
    succeeded += done ? 1 : 0;
    // What is there now is what this call wrote, or the other writer's own text again.
    const std::string now = read_file(path);
    auto value = parse_settings_text(now);
    // An empty or unparsable file is the other writer caught halfway and does not count. Valid
    // JSON without "model" does: it would mean that a call took the emptied file for an empty
    // object and wrote that over the user's keys.
    if (!now.empty() && value && (!value.value().is_object() || !value.value().contains("model"))) {
      ++lost;
    }
  }
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  EXPECT_EQ(lost, 0);
  // Without this the test would also pass if every call refused.
  EXPECT_GT(succeeded, 0);
}

// `count` numbers of 15 digits, comma-separated: 16 bytes each written compact, but a line of
// their own, indented, when pretty-printed.
std::string number_list(std::size_t count) {
  // The last number is a bare 0, so the list does not end in a comma: a count of 3 gives two long
  // numbers and a 0, 33 bytes in all.
  std::string text;
  text.reserve(count * 16);
  for (std::size_t i = 0; i < count; ++i) text += i + 1 < count ? "123456789012345," : "0";
  return text;
}

// nested(2, "1") gives [[1]]. An object around it adds one more level.
std::string nested(int levels, const std::string& inner) {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// A file the user keeps compact, holding the entries of an earlier connect: rewritten with two
// spaces a level it would pass what is read back. A connect (a new port, here) leaves it as it
// was, and the disconnect still takes our entries, and the token, out.
TEST(HookFile, AFileIsNeverRewrittenLargerThanWhatIsReadBack) {
  struct Case {
    std::string name;
    std::string users;  // the user's own member, compact
  };
  // Indented, both grow to about 70 MB. In the flat array each number of 16 bytes gains a newline
  // and 6 spaces, so 3,125,000 of them take 23 bytes each. In the nested one 70,000 lines carry
  // some 1,022 spaces each, two for each of 511 levels.
  const std::vector<Case> cases = {
      // 50 MB: pretty-printed, every number gets a line of its own.
      {"a flat array", R"("feedback":{"scores":[)" + number_list(3'125'000) + "]}"},
      // 130 KB: nested 510 levels, every line of the innermost array is indented by 1 KB.
      {"a deeply nested array", R"("deep":)" + nested(510, number_list(70'000))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const fs::path path = temp.path() / "settings.json";
    write_file(path, R"({"model":"opus"})");
    ASSERT_TRUE(install_hooks(path, 47821, "tok"));
    std::string users = to_compact(read_claude_settings(path).value());
    // Drops the closing brace, so that the case's own member can be added behind "hooks" and the
    // object closed again.
    users.pop_back();
    users += "," + c.users + "}";
    write_file(path, users);
    // Read before the refused connect, to show afterwards that a write that is given up leaves the
    // backup alone as well.
    const std::string backup = read_file(claude_settings_backup(path));

    const auto connected = install_hooks(path, 5000, "new");
    ASSERT_FALSE(connected);
    EXPECT_NE(connected.error().find("could not be read back"), std::string::npos)
        << connected.error();
    EXPECT_TRUE(read_file(path) == users) << "the file is left byte for byte as it was";
    EXPECT_TRUE(read_file(claude_settings_backup(path)) == backup);
    EXPECT_FALSE(fs::exists(claude_settings_temporary(path)));

    ASSERT_TRUE(uninstall_hooks(path));
    // The result may not exceed the compact text it came from, which rules out the indented form.
    EXPECT_LE(fs::file_size(path), users.size());
    auto read = read_claude_settings(path);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value()["model"], "opus");
    EXPECT_FALSE(read.value().contains("hooks"));
    // "model" and the member of the case are left, so nothing of the user's went away with
    // "hooks".
    EXPECT_EQ(read.value().size(), 2u);
  }
}

// Nesting up to what is read is written back as it was: connecting and disconnecting a file
// nested 512 levels deep leaves a file that is read again.
TEST(HookFile, AFileNestedAsDeepAsIsReadStaysReadable) {
  TempFolder temp;
  const fs::path path = temp.path() / "settings.json";
  // The 511 arrays and the root object around them make up the 512 levels.
  const Json deep = Json::parse(nested(511, "1"));
  write_file(path, R"({"deep":)" + nested(511, "1") + "}");
  ASSERT_TRUE(install_hooks(path, 47821, "tok"));
  auto read = read_claude_settings(path);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value()["deep"], deep);
  EXPECT_TRUE(hooks_present(path));
  ASSERT_TRUE(uninstall_hooks(path));
  // The disconnect wrote the file anew, so it is read again to show that this second text is
  // within the limit too.
  read = read_claude_settings(path);
  ASSERT_TRUE(read) << read.error();
  // Compares the whole value, so a member left behind by the disconnect would fail here.
  EXPECT_EQ(read.value(), Json({{"deep", deep}}));
}

}  // namespace
}  // namespace quorvel
