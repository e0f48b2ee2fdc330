// The claude-code module over the fake shell, with real temporary folders for its settings,
// token and Claude Code's settings file, and hooks posted over a real socket.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/modules/claude_code/claude_code.hpp"
#include "core/modules/claude_code/hooks.hpp"
#include "tests/core/claude_http.hpp"
#include "tests/core/module_fixture.hpp"
#include "tests/core/temp_folder.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;
using namespace std::chrono_literals;
using testing::http_request;
using testing::RawClient;
using testing::TestApp;

// Builds a hook event in memory, for the tests that call apply_hook_event directly and need
// neither socket nor token. Without `cwd` the event names no folder, which is the case the
// "session" title and the empty menu depend on.
HookEvent event(std::string name, std::string id, std::optional<std::string> cwd = std::nullopt) {
  HookEvent made;
  made.session_id = std::move(id);
  made.hook_event_name = std::move(name);
  made.cwd = std::move(cwd);
  return made;
}

// ---- The settings record ----

TEST(ClaudeSettingsRecord, ReadsStrictlyAndFallsBackToDefaultsWhole) {
  // Pairs the stored text of the module's entry with the port and timeout it must be read as. The
  // loop below holds every case to the same defaults for reconnect, companions and companion size,
  // so a bad entry cannot leave half of its values behind.
  struct Case {
    const char* own;
    std::uint16_t port;
    std::uint64_t timeout;
    bool defaults_elsewhere;
  };
  // One value of the wrong type or range discards the whole record: 70000 does not fit 16 bits, so
  // the valid 20 minutes beside it are lost and the timeout reads 180. An unknown key is only
  // skipped, so there the 20 survives. The longest number is the largest unsigned 64-bit value,
  // which must be read without wrapping or rounding.
  const std::vector<Case> cases = {
      {"{}", 47821, 180, true},
      {R"({"serverPort":8000})", 8000, 180, true},
      {R"({"serverPort":70000,"sessionTimeoutMinutes":20})", 47821, 180, true},
      {R"({"serverPort":null})", 47821, 180, true},
      {R"({"serverPort":-1,"sessionTimeoutMinutes":20})", 47821, 180, true},
      {R"({"serverPort":8000.5})", 47821, 180, true},
      {R"({"serverPort":"8000"})", 47821, 180, true},
      {R"({"sessionTimeoutMinutes":20,"unknown":1})", 47821, 20, true},
      // Stored values outside the settings call's bounds are taken as they are.
      {R"({"sessionTimeoutMinutes":2})", 47821, 2, true},
      {R"({"sessionTimeoutMinutes":3000})", 47821, 3000, true},
      {R"({"sessionTimeoutMinutes":18446744073709551615})", 47821, 18446744073709551615u, true},
      {R"({"serverPort":9000,"companionSize":"huge"})", 47821, 180, true},
      {R"({"serverPort":9000,"companions":{"/p":5}})", 47821, 180, true},
      {R"({"serverPort":9000,"companionColors":[]})", 47821, 180, true},
      {R"({"serverPort":9000,"reconnect":"yes"})", 47821, 180, true},
  };
  for (const auto& c : cases) {
    const ClaudeCodeSettings read = claude_settings_from_json(Json::parse(c.own));
    EXPECT_EQ(read.server_port, c.port) << c.own;
    EXPECT_EQ(read.session_timeout_minutes, c.timeout) << c.own;
    EXPECT_FALSE(read.reconnect) << c.own;
    EXPECT_TRUE(read.companions.empty()) << c.own;
    EXPECT_EQ(read.companion_size, CompanionSize::Medium) << c.own;
  }
  // The keys and both maps are given out of order, and the size in its object form, so that the
  // text written back proves the normal form: fixed key order, sorted maps and plain "large". Port
  // 1 is accepted from storage although the set_port call refuses anything below 1024.
  const ClaudeCodeSettings full = claude_settings_from_json(Json::parse(
      R"({"companionColors":{"/b":"sky","/a":"#FF0000"},"companionSize":{"large":null},)"
      R"("companions":{"/b":"bloop","/a":"x"},"reconnect":true,"sessionTimeoutMinutes":60,)"
      R"("serverPort":1})"));
  EXPECT_EQ(full.server_port, 1);
  EXPECT_TRUE(full.reconnect);
  EXPECT_EQ(full.companion_size, CompanionSize::Large);
  // Written with the six keys in their order, maps sorted by key.
  EXPECT_EQ(to_compact(claude_settings_to_json(full)),
            R"({"serverPort":1,"sessionTimeoutMinutes":60,"reconnect":true,)"
            R"("companions":{"/a":"x","/b":"bloop"},"companionSize":"large",)"
            R"("companionColors":{"/a":"#FF0000","/b":"sky"}})");
}

// ---- The hook token ----

TEST(HookToken, IsReadOrMadeAndKeptToItsOwner) {
  // Goes through the three states the token file can be in: absent, usable but readable by others,
  // and unusable. Each call must return what the file holds afterwards, apart from surrounding
  // white space, because hooks are checked against that token.
  TempFolder folder;
  const fs::path file = folder.path() / "hook-token";
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;

  // Nothing has made the folder "new", so the call has to create the folder as well as the file in
  // it.
  auto made = read_or_create_hook_token(folder.path() / "new");
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made.value().size(), 64u);
  EXPECT_EQ(made.value().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(read_file(folder.path() / "new" / "hook-token"), made.value());
  // The mask keeps the nine read, write and execute bits, so the comparison demands exactly 0600.
  EXPECT_EQ(fs::status(folder.path() / "new" / "hook-token").permissions() & fs::perms::all,
            owner_only);
  // Reading again must give the same token, or entries already written into Claude Code's settings
  // would stop being accepted after a restart. A freshly made token must differ, which shows that
  // the equal value came from the file.
  EXPECT_EQ(read_or_create_hook_token(folder.path() / "new").value(), made.value());
  EXPECT_NE(make_hook_token().value(), made.value());

  // Forty letters k are not hex digits, yet they are accepted: the form of a made token is not
  // required of one that is read. The line end is left out of the returned value but stays in the
  // file, and only the permissions change, from 0644 to 0600.
  const std::string forty(40, 'k');
  write_file(file, forty + "\n");
  fs::permissions(file, owner_only | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(read_or_create_hook_token(folder.path()).value(), forty);
  EXPECT_EQ(read_file(file), forty + "\n");  // not rewritten
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, owner_only);

  // Three ways to be unusable: 31 characters are too few; two spaces in front make 33 bytes but do
  // not count towards the length; and forty 0xff bytes are long enough but are not acceptable
  // characters. Each must be replaced on disk too, not just in the returned value.
  for (const std::string& unusable :
       {std::string(31, 'k'), std::string("  ") + std::string(31, 'k'), std::string(40, '\xff')}) {
    write_file(file, unusable);
    auto replaced = read_or_create_hook_token(folder.path());
    ASSERT_TRUE(replaced.ok());
    EXPECT_EQ(replaced.value().size(), 64u);
    EXPECT_EQ(read_file(file), replaced.value());
  }
}

// ---- The module ----

class ClaudeModuleTest : public ::testing::Test {
 protected:
  // The module gets a temporary Claude Code folder and home, so no test reads or changes the real
  // settings of whoever runs it. This must happen before start, which already looks at the
  // settings file.
  ClaudeModuleTest() : test(config.path()) {
    module->set_environment({.claude_config_dir = claude.path().string(), .home = home.path()});
  }

  // A test may end with its server still running, so it is stopped and waited for here, while the
  // app and the folders it works with still exist. The pointer is null when the port could not be
  // bound.
  ~ClaudeModuleTest() override {
    if (auto server = module->hook_server()) {
      server->stop();
      server->join();
    }
  }

  std::shared_ptr<App> app() { return test.app.handle(); }

  // Starts with these own settings in the module's entry; port 0 picks a free port.
  void start(Json own = Json::object({{"serverPort", 0}})) {
    // The module's stored entry is replaced whole, so a second start() in one test forgets what
    // the first run saved. Tests that need stored values such as "reconnect" to carry over call
    // module->start directly instead.
    test.configure([&](Config& c) { c.modules["claude-code"].own_settings = own; });
    module->start(ModuleContext{app(), "claude-code"});
  }

  // The server is fetched before the stop so that the join reaches the same one, whatever the
  // module does with its own pointer while stopping.
  void stop_and_join() {
    auto server = module->hook_server();
    module->stop();
    if (server) server->join();
  }

  // Gives the port really bound: with "serverPort" 0 the settings go on showing 0. It needs a
  // running server, as the pointer is not checked.
  std::uint16_t port() { return module->hook_server()->port(); }

  // Returns the status of the answer. A failed connection or send needs no check of its own:
  // read_status then finds nothing to read and gives 0, which no test takes for 200.
  int post(const std::string& body) {
    RawClient client(port());
    client.send(http_request(port(), "POST", "/quorvel/hook",
                             "Authorization: Bearer " + token() + "\r\n", body));
    return client.read_status();
  }

  std::string token() { return read_file(config.path() / "hook-token"); }
  fs::path settings_file() { return claude.path() / "settings.json"; }

  // Counts from the start of the test, and starting the module may add to it, so tests note the
  // number first and compare the difference.
  std::size_t published() { return test.shell.events_named("content-changed").size(); }
  std::vector<std::string> notices() {
    std::vector<std::string> texts;
    for (const auto& e : test.shell.events_named("notice"))
      texts.push_back(e.payload.get<std::string>());
    return texts;
  }
  // Returns a copy made under the lock, because the configuration is shared with the running app.
  // It shows the configuration in memory; SettingsCallsAreSaved reads the file on disk as well.
  Json stored() {
    std::lock_guard lock(test.state->config_mutex);
    return test.state->config.modules["claude-code"].own_settings;
  }
  // The functions keep the pointer, not a copy of the list, so a test can add or remove a
  // companion while the module runs and the next lookup sees it. The vector must therefore outlive
  // every use of the catalog.
  CompanionCatalog catalog(std::vector<std::string>* known) {
    return CompanionCatalog{
        .ids = [known] { return *known; },
        .name = [](const std::string& id) { return "name of " + id; },
        .is_known =
            [known](const std::string& id) {
              return std::find(known->begin(), known->end(), id) != known->end();
            },
    };
  }

  // The order of these members matters: `test` is constructed from the path of `config`, so
  // `config` has to come first. Destruction runs the other way, so the module goes before the app
  // and the folders go last.
  TempFolder config;
  TempFolder claude;
  TempFolder home;
  TestApp test;
  std::shared_ptr<ClaudeCodeModule> module = std::make_shared<ClaudeCodeModule>();
};

TEST_F(ClaudeModuleTest, APipeInPlaceOfAFileNeverHoldsUpTheStart) {
  // Nothing writes into these pipes: a read that waited for a writer would never return.
  ASSERT_EQ(::mkfifo(settings_file().c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((config.path() / "hook-token").c_str(), 0600), 0);
  start();
  EXPECT_TRUE(module->active());
  EXPECT_EQ(token().size(), 64u) << "a new token replaces the pipe";
  EXPECT_EQ(module->placeholder(), "Claude Code not connected");
  // The two pipes are treated differently. The token file is the module's own and is replaced, but
  // the settings file belongs to Claude Code, so connecting fails and the pipe is left where it
  // was.
  EXPECT_FALSE(module->set_hooks_connected(true));
  EXPECT_TRUE(fs::is_fifo(settings_file()));
}

TEST_F(ClaudeModuleTest, HooksPostedOverTheSocketBecomeRows) {
  start();
  ASSERT_TRUE(module->active());
  ASSERT_NE(module->hook_server(), nullptr);
  EXPECT_EQ(module->placeholder(), "Claude Code not connected");
  EXPECT_TRUE(module->content().empty());

  const std::size_t before = published();
  EXPECT_EQ(post(R"({"session_id":"s1","hook_event_name":"PreToolUse","cwd":"/work/app",)"
                 R"("tool_name":"Bash"})"),
            200);
  // The count is taken as soon as the answer has been read, so the change has to be published
  // before the server answers; publishing afterwards would make this check a race.
  EXPECT_EQ(published(), before + 1);
  auto rows = module->content();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "s1");
  EXPECT_EQ(rows[0].title, "app");
  EXPECT_EQ(rows[0].label, "Working");
  EXPECT_EQ(rows[0].detail, "Bash");
  EXPECT_EQ(rows[0].tone, Tone::Active);
  EXPECT_TRUE(rows[0].dot);
  EXPECT_EQ(rows[0].companion, std::nullopt);

  // An event with a known session_id updates that session's row instead of adding a second one.
  // The tool name belonged to the earlier state and must go, or a finished session would still
  // show "Bash".
  EXPECT_EQ(post(R"({"session_id":"s1","hook_event_name":"Stop"})"), 200);
  rows = module->content();
  EXPECT_EQ(rows[0].label, "Done");
  EXPECT_EQ(rows[0].tone, Tone::Success);
  EXPECT_EQ(rows[0].detail, std::nullopt);

  // An unchanged state publishes nothing.
  const std::size_t after_stop = published();
  EXPECT_EQ(post(R"({"session_id":"s1","hook_event_name":"Stop"})"), 200);
  EXPECT_EQ(published(), after_stop);

  // The row goes at once when the session ends, without waiting for the sweeper or an
  // acknowledgement.
  EXPECT_EQ(post(R"({"session_id":"s1","hook_event_name":"SessionEnd"})"), 200);
  EXPECT_TRUE(module->content().empty());
  stop_and_join();
  EXPECT_TRUE(module->content().empty());
}

TEST_F(ClaudeModuleTest, RowsAreOrderedByCreationAndTitledByTheirFolder) {
  start();
  struct Row {
    std::string id;
    std::optional<std::string> cwd;
    std::string title;
  };
  // The ids are out of alphabetical order, so sorting by id would give a, b, c, d and fail. The
  // title is the last part of the folder, with either kind of slash and trailing ones ignored:
  // "C:\" gives "C:", while no folder, or slashes alone, gives "session".
  const std::vector<Row> made = {{"b", std::string("C:\\work\\app\\"), "app"},
                                 {"a", std::string("C:\\"), "C:"},
                                 {"c", std::nullopt, "session"},
                                 {"d", std::string("///"), "session"}};
  for (const auto& row : made) {
    module->apply_hook_event(event("UserPromptSubmit", row.id, row.cwd));
    // Gives each session a later creation time than the one before. Two sessions created at the
    // same instant would leave their order undecided.
    std::this_thread::sleep_for(3ms);
  }
  auto rows = module->content();
  ASSERT_EQ(rows.size(), made.size());
  for (std::size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(rows[i].id, made[i].id);
    EXPECT_EQ(rows[i].title, made[i].title);
  }
}

TEST_F(ClaudeModuleTest, AcknowledgingTurnsDoneAndErrorIntoIdleAndPublishesOnce) {
  start();
  module->apply_hook_event(event("Stop", "done"));
  module->apply_hook_event(event("StopFailure", "failed"));
  module->apply_hook_event(event("UserPromptSubmit", "working"));
  module->apply_hook_event(event("Notification", "ignored"));

  // Acknowledging a working session or an unknown id changes no state, so it must publish nothing;
  // a needless event would make the shell redraw the same rows.
  std::size_t before = published();
  module->acknowledge("working");
  module->acknowledge("missing");
  EXPECT_EQ(published(), before);
  // Two sessions turn idle here but only one event goes out, since the whole table is handled as a
  // single change. The second acknowledge_all finds nothing left to turn idle and stays silent.
  module->acknowledge_all();
  EXPECT_EQ(published(), before + 1);
  auto table = module->sessions_copy();
  EXPECT_EQ(table.at("done").state, SessionState::Idle);
  EXPECT_EQ(table.at("failed").state, SessionState::Idle);
  EXPECT_EQ(table.at("working").state, SessionState::Working);
  module->acknowledge_all();
  EXPECT_EQ(published(), before + 1);

  // Brings the session back from idle to done, so that acknowledging it by id has something to
  // change.
  module->apply_hook_event(event("Stop", "done"));
  before = published();
  module->acknowledge("done");
  EXPECT_EQ(published(), before + 1);
  EXPECT_EQ(module->sessions_copy().at("done").state, SessionState::Idle);
}

TEST_F(ClaudeModuleTest, TheSweeperForgetsSilentSessionsOnlyWhileActive) {
  start(Json::object({{"serverPort", 0}, {"sessionTimeoutMinutes", 5}}));
  module->apply_hook_event(event("Stop", "s"));
  // The sweep takes the time as an argument, so the test needs no waiting: with a limit of 5
  // minutes, a session last heard from just now is kept at 4 minutes and forgotten at 6.
  module->sweep(SessionClock::now() + 4min);
  EXPECT_EQ(module->content().size(), 1u);
  const std::size_t before = published();
  module->sweep(SessionClock::now() + 6min);
  EXPECT_TRUE(module->content().empty());
  EXPECT_EQ(published(), before + 1);
}

TEST_F(ClaudeModuleTest, ATakenPortBecomesThePlaceholderAndAStartRetries) {
  // Binding port 0 lets the system choose a free port, and keeping the holder alive guarantees
  // that the module finds it taken.
  auto holder = HookServer::bind(0);
  ASSERT_TRUE(holder.ok());
  const std::uint16_t taken = holder.value()->port();
  start(Json::object({{"serverPort", taken}}));
  // A busy port does not make the start fail: the module stays active without a server and
  // explains itself through the placeholder and the "serverError" setting.
  EXPECT_TRUE(module->active());
  EXPECT_EQ(module->hook_server(), nullptr);
  const std::string busy = "Port " + std::to_string(taken) + " in use";
  EXPECT_EQ(module->placeholder(), busy);
  EXPECT_EQ(module->settings()->at("serverError"), busy);

  holder.value()->stop();
  holder = HookServer::bind(0);  // releases the old one
  module->stop();
  // Stopping clears the error, so a stale message cannot outlive the run it belonged to.
  EXPECT_EQ(module->server_error(), std::nullopt);
  // Starts with the stored entry untouched, so the module tries the very port that was refused
  // before.
  module->start(ModuleContext{app(), "claude-code"});
  ASSERT_NE(module->hook_server(), nullptr);
  EXPECT_EQ(module->placeholder(), "Claude Code not connected");
}

TEST_F(ClaudeModuleTest, ConnectAndDisconnectThroughTheCalls) {
  start();
  EXPECT_EQ(module->call("connect", {{"connected", true}}).value(), Json(nullptr));
  EXPECT_TRUE(hooks_present(settings_file()));
  EXPECT_EQ(notices(), std::vector<std::string>{"Claude Code connected"});
  EXPECT_EQ(module->placeholder(), "No session");
  Json view = *module->settings();
  // Comparing the texts also checks the order of the keys. "serverPort" is the configured 0, not
  // the port the system picked.
  EXPECT_EQ(to_compact(view), to_compact(Json::object({{"hooksInstalled", true},
                                                       {"hooksPath", settings_file().string()},
                                                       {"serverPort", 0},
                                                       {"serverError", nullptr},
                                                       {"sessionTimeoutMinutes", 180},
                                                       {"companionSize", "medium"}})));
  // The entries carry the installation's token.
  EXPECT_NE(read_file(settings_file()).find("Bearer " + token()), std::string::npos);

  EXPECT_EQ(module->call("connect", {{"connected", false}}).value(), Json(nullptr));
  EXPECT_FALSE(hooks_present(settings_file()));
  EXPECT_EQ(notices().back(), "Claude Code disconnected");
}

TEST_F(ClaudeModuleTest, StoppingRemovesOurEntriesAndStartingWritesThemAgain) {
  start();
  ASSERT_TRUE(module->set_hooks_connected(true));
  stop_and_join();
  EXPECT_FALSE(hooks_present(settings_file()));
  EXPECT_EQ(notices().back(), "Claude Code disconnected");
  // The stop took away entries that were in place, so it records that the next start should put
  // them back. Without this flag a restart would leave Claude Code disconnected.
  EXPECT_EQ(stored()["reconnect"], true);

  // Calling start() here would overwrite the stored entry and lose the flag just set.
  module->start(ModuleContext{app(), "claude-code"});
  EXPECT_TRUE(hooks_present(settings_file()));
  EXPECT_EQ(notices().back(), "Claude Code connected");
  // The flag serves once: it is cleared when used, in the configuration and in the module's own
  // copy, so that a later disconnect by the user is not undone by the next start.
  EXPECT_EQ(stored()["reconnect"], false);
  EXPECT_EQ(module->settings_copy().reconnect, false);

  // Without our entries, a stop shows nothing and leaves "reconnect" alone.
  ASSERT_TRUE(module->set_hooks_connected(false));
  const std::size_t shown = notices().size();
  stop_and_join();
  EXPECT_EQ(notices().size(), shown);
  EXPECT_EQ(stored()["reconnect"], false);
}

TEST_F(ClaudeModuleTest, EntriesOfTheOldRouteAreReplacedAtStart) {
  // The old route stands only in a note and there are no hook entries at all, yet finding that
  // text is enough for the start to write the current ones. The note itself must survive, and no
  // notice appears because the user asked for nothing.
  write_file(settings_file(), R"({"note":"see /pavrine/hook","hooks":{}})");
  start();
  EXPECT_TRUE(hooks_present(settings_file()));
  EXPECT_EQ(Json::parse(read_file(settings_file()))["note"], "see /pavrine/hook");
  EXPECT_TRUE(notices().empty());
}

// A file nested far deeper than any real one is unreadable: the reconnect at start, the upgrade
// of old entries, connecting, disconnecting and a port change each fail with its error, the
// program goes on, and the file stays byte for byte as it was, start after start.
TEST_F(ClaudeModuleTest, AFileNestedTooDeeplyIsLeftAsItWasAtEveryStart) {
  for (const int depth : {70'000, 10'000}) {
    SCOPED_TRACE(depth);
    // With entries of ours, so that a stop or a port change would rewrite it too.
    const std::string deep =
        R"({"note":"see /pavrine/hook","hooks":{"Stop":[{"hooks":[{"type":"http",)"
        R"("url":"http://127.0.0.1:1/quorvel/hook"}]}]},"x":)" +
        std::string(depth, '[') + std::string(depth, ']') + "}";
    // The brackets balance, so the text is well-formed JSON and its depth is the only reason left
    // to refuse it.
    write_file(settings_file(), deep);
    // The second round starts from whatever the first left behind, so damage done by one start or
    // stop would show in the next.
    for (int round = 0; round < 2; ++round) {
      // The failed reconnect still clears the flag; otherwise each later start would try again and
      // show the same failure.
      start(Json::object({{"serverPort", 0}, {"reconnect", true}}));
      EXPECT_EQ(notices().back(), "Failed: see the logs");
      EXPECT_EQ(stored()["reconnect"], false);
      stop_and_join();

      start();  // the file names the old route: the upgrade is tried
      EXPECT_FALSE(module->hooks_installed());
      auto connected = module->call("connect", {{"connected", true}});
      ASSERT_FALSE(connected.ok());
      EXPECT_NE(connected.error().find("nested deeper than"), std::string::npos)
          << connected.error();
      EXPECT_FALSE(module->call("connect", {{"connected", false}}).ok());
      auto probe = HookServer::bind(0);
      ASSERT_TRUE(probe.ok());
      const std::uint16_t free_port = probe.value()->port();
      probe = HookServer::bind(0);  // frees it
      // The port change succeeds although the entries cannot be rewritten: moving the server does
      // not depend on Claude Code's file being readable.
      EXPECT_TRUE(module->call("set_port", {{"port", free_port}}).ok());
      stop_and_join();
      // The comparison sits inside EXPECT_TRUE because EXPECT_EQ would print both texts on
      // failure, over 140,000 characters each at the first depth.
      EXPECT_TRUE(read_file(settings_file()) == deep) << "the file was rewritten";
    }
  }
}

// A write cut short by a kill leaves the temporary file, holding our token, beside Claude Code's
// settings: the next start removes it.
TEST_F(ClaudeModuleTest, ATemporaryFileLeftByAKillIsRemovedAtStart) {
  write_file(settings_file(), R"({"model":"x"})");
  // The text lacks its closing brace, as a write that was cut short would, so the removal cannot
  // depend on the leftover being valid JSON.
  write_file(claude_settings_temporary(settings_file()), R"({"hooks": "Bearer secret")");
  start();
  EXPECT_FALSE(fs::exists(claude_settings_temporary(settings_file())));
  EXPECT_EQ(read_file(settings_file()), R"({"model":"x"})");
}

TEST_F(ClaudeModuleTest, WithoutAHomeFolderThereIsNoPath) {
  // The Claude Code folder is still given, which shows that a missing home alone is enough to
  // leave the module without a path.
  module->set_environment({.claude_config_dir = claude.path().string(), .home = std::nullopt});
  start();
  Json view = *module->settings();
  EXPECT_EQ(view["hooksPath"], nullptr);
  EXPECT_EQ(view["hooksInstalled"], false);
  const std::size_t before = published();
  auto connected = module->call("connect", {{"connected", true}});
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), "Home folder not found");
  EXPECT_EQ(published(), before + 1);  // still published
  EXPECT_TRUE(notices().empty());
}

// One call with its expected outcome. `broadcasts` is read only when an error is expected; a
// successful call is always held to exactly one broadcast.
struct CallCase {
  std::string action;
  Json args;
  std::optional<std::string> error;  // none: the call returns null
  // A refused argument changes and broadcasts nothing; an effect that fails still broadcasts.
  bool broadcasts = false;
};

class ClaudeCalls : public ClaudeModuleTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(ClaudeCalls, ValidateTheirArguments) {
  start();
  const CallCase& c = GetParam();
  // The settings are compared as a whole before and after, so a refused call that altered some
  // other setting would be caught too.
  const Json settings_before = claude_settings_to_json(module->settings_copy());
  const std::size_t before = published();
  auto result = module->call(c.action, c.args);
  if (c.error) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), *c.error);
    EXPECT_EQ(published(), before + (c.broadcasts ? 1 : 0));
    EXPECT_EQ(claude_settings_to_json(module->settings_copy()), settings_before);
  } else {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), Json(nullptr));
    EXPECT_EQ(published(), before + 1);
  }
}

// Ports that are not whole non-negative numbers, such as -5, 8080.5 or "8080", count as missing
// and stay silent, while 1023 and 70000 are understood, then refused, and do broadcast. Minutes
// out of range are refused silently. For the timeout both limits, 5 and 1440, are allowed and
// their neighbours 4 and 1441 are not. A size may be a plain name or an object whose value is
// null; {"large": true} is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ClaudeCalls,
    ::testing::Values(
        CallCase{"connect", Json::object(), "Missing connection state"},
        CallCase{"connect", {{"connected", "true"}}, "Missing connection state"},
        CallCase{"connect", Json::array({true}), "Missing connection state"},
        CallCase{"set_port", Json::object(), "Missing port"},
        CallCase{"set_port", {{"port", -5}}, "Missing port"},
        CallCase{"set_port", {{"port", 8080.5}}, "Missing port"},
        CallCase{"set_port", {{"port", "8080"}}, "Missing port"},
        CallCase{"set_port", {{"port", 1023}}, "Choose a port between 1024 and 65535", true},
        CallCase{"set_port", {{"port", 70000}}, "Choose a port between 1024 and 65535", true},
        CallCase{"set_companion_size", Json::object(), "Missing size"},
        CallCase{"set_companion_size", {{"size", "huge"}}, "Missing size"},
        CallCase{"set_companion_size", {{"size", "Large"}}, "Missing size"},
        CallCase{"set_companion_size", {{"size", {{"large", true}}}}, "Missing size"},
        CallCase{"set_companion_size", {{"size", "large"}}, std::nullopt, true},
        CallCase{"set_companion_size", {{"size", {{"small", nullptr}}}}, std::nullopt, true},
        CallCase{"set_session_timeout", Json::object(), "Missing minutes"},
        CallCase{"set_session_timeout", {{"minutes", 30.5}}, "Missing minutes"},
        CallCase{"set_session_timeout", {{"minutes", 4}}, "Between 5 and 1440 minutes"},
        CallCase{"set_session_timeout", {{"minutes", 1441}}, "Between 5 and 1440 minutes"},
        CallCase{"set_session_timeout", {{"minutes", 5}}, std::nullopt, true},
        CallCase{"set_session_timeout", {{"minutes", 1440}}, std::nullopt, true},
        CallCase{"reset", Json::object(), "unknown action reset"}));

TEST_F(ClaudeModuleTest, SettingsCallsAreSaved) {
  start();
  ASSERT_TRUE(module->call("set_session_timeout", {{"minutes", 30}}).ok());
  ASSERT_TRUE(module->call("set_companion_size", {{"size", "large"}}).ok());
  EXPECT_EQ(stored()["sessionTimeoutMinutes"], 30);
  EXPECT_EQ(stored()["companionSize"], "large");
  // Reads the file straight after the calls, so the saving must be finished by the time a call
  // returns.
  const Json file = Json::parse(read_file(config.path() / "config.json"));
  EXPECT_EQ(file["modules"]["claude-code"]["companionSize"], "large");
}

TEST_F(ClaudeModuleTest, SetPortMovesTheEndpoint) {
  auto probe = HookServer::bind(0);
  ASSERT_TRUE(probe.ok());
  const std::uint16_t first = probe.value()->port();
  // The new server is bound while the old one still holds its port, so the system cannot hand out
  // the same number again, and `first` is free once the old one is destroyed.
  probe = HookServer::bind(0);  // frees `first`
  start(Json::object({{"serverPort", first}}));
  ASSERT_NE(module->hook_server(), nullptr);
  ASSERT_TRUE(module->set_hooks_connected(true));
  // Keeps the first server reachable after the module has moved on, both to compare pointers and
  // to wait for its end.
  auto old = module->hook_server();

  // The same port while it runs: nothing restarts.
  EXPECT_TRUE(module->call("set_port", {{"port", first}}).ok());
  EXPECT_EQ(module->hook_server(), old);

  // A port someone holds: refused, the old server keeps working.
  auto holder = HookServer::bind(0);
  ASSERT_TRUE(holder.ok());
  auto refused = module->call("set_port", {{"port", holder.value()->port()}});
  // Only the beginning of the message is compared, since what follows the colon is the reason for
  // the failed bind and may differ between systems.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(
      refused.error().rfind("Port " + std::to_string(holder.value()->port()) + " unavailable: ", 0),
      0u);
  EXPECT_EQ(module->hook_server(), old);
  EXPECT_EQ(testing::http_exchange(first, http_request(first, "GET", "/quorvel/health", "")), 200);

  // A free one: the new server listens, the old port closes, entries follow.
  const std::uint16_t second = probe.value()->port();
  // The probe has held `second` until now so that nothing else could take it; it is let go just
  // before the module asks for it.
  probe.value()->stop();
  probe = HookServer::bind(0);
  ASSERT_TRUE(module->call("set_port", {{"port", second}}).ok());
  // The call returns without promising that the old server is done. Without this wait, the check
  // below that `first` refuses connections could still find it listening.
  old->join();
  EXPECT_EQ(module->hook_server()->port(), second);
  EXPECT_EQ(testing::http_exchange(second, http_request(second, "GET", "/quorvel/health", "")),
            200);
  EXPECT_FALSE(RawClient(first).connected());
  EXPECT_EQ(stored()["serverPort"], second);
  EXPECT_NE(read_file(settings_file()).find(":" + std::to_string(second) + "/quorvel/hook"),
            std::string::npos);
  EXPECT_EQ(read_file(settings_file()).find(":" + std::to_string(first) + "/quorvel/hook"),
            std::string::npos);
}

TEST_F(ClaudeModuleTest, WithoutCompanionsTheMenuOffersTheDotOnly) {
  start();
  // Companions are chosen per folder, so a session without one has nothing to attach a choice to
  // and gets no menu, just like an unknown id.
  module->apply_hook_event(event("Stop", "nofolder"));
  EXPECT_TRUE(module->menu("nofolder").empty());
  EXPECT_TRUE(module->menu("missing").empty());
  module->apply_hook_event(event("Stop", "s", "/w/app"));
  auto menu = module->menu("s");
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].label, "Companion");
  ASSERT_EQ(menu[0].choices.size(), 1u);
  EXPECT_EQ(menu[0].choices[0].id, "dot");
  EXPECT_EQ(menu[0].choices[0].label, "Colored dot");
  EXPECT_TRUE(menu[0].choices[0].selected);
  // No catalog has been set, so no companion is known and the choice is ignored.
  module->action("s", "companion:molf");
  EXPECT_EQ(module->content()[0].companion, std::nullopt);
}

TEST_F(ClaudeModuleTest, CompanionsAndColoursPerProject) {
  std::vector<std::string> known = {"molf", "bloop"};
  module->set_companion_catalog(catalog(&known));
  start();
  module->apply_hook_event(event("Stop", "s", "/w/app"));
  // Both sessions share a folder, so the choices made through "s" must show on "t" as well.
  module->apply_hook_event(event("Stop", "t", "/w/app"));

  module->action("s", "companion:bloop");
  module->action("s", "color:sky");
  auto rows = module->content();
  for (const auto& row : rows) {  // both sessions of the project
    ASSERT_TRUE(row.companion.has_value());
    EXPECT_EQ(row.companion->id, "bloop");
    EXPECT_EQ(row.companion->size, CompanionSize::Medium);
    EXPECT_EQ(row.companion->color, "sky");
    EXPECT_FALSE(row.companion->dimmed);
    EXPECT_FALSE(row.companion->reactive);
  }
  EXPECT_EQ(stored()["companions"]["/w/app"], "bloop");

  auto menu = module->menu("s");
  ASSERT_EQ(menu.size(), 2u);
  std::vector<std::string> ids;
  for (const auto& choice : menu[0].choices) ids.push_back(choice.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"dot", "companion:molf", "companion:bloop"}));
  EXPECT_FALSE(menu[0].choices[0].selected);
  EXPECT_TRUE(menu[0].choices[2].selected);
  EXPECT_EQ(menu[0].choices[2].label, "name of bloop");
  EXPECT_EQ(menu[1].label, "Companion color");
  ASSERT_EQ(menu[1].choices.size(), 10u);
  EXPECT_EQ(menu[1].choices[0].id, "state-color");
  EXPECT_EQ(menu[1].choices[0].label, "Default");
  EXPECT_EQ(menu[1].choices[4].id, "color:sky");
  EXPECT_EQ(menu[1].choices[4].label, "Sky blue");
  EXPECT_TRUE(menu[1].choices[4].selected);
  for (const auto& group : menu) {
    for (const auto& choice : group.choices) EXPECT_FALSE(choice.separator);
  }

  // Refused choices change nothing.
  module->action("s", "color:#ff0000");
  // This id is not in the catalog, just as the colour before it is not a palette name and the
  // action after it is not one the module knows.
  module->action("s", "companion:custom:gone");
  module->action("s", "whatever");
  EXPECT_EQ(module->content()[0].companion->color, "sky");
  EXPECT_EQ(module->content()[0].companion->id, "bloop");

  // The size is one setting for all projects, so existing rows change without a new choice.
  ASSERT_TRUE(module->call("set_companion_size", {{"size", "large"}}).ok());
  EXPECT_EQ(module->content()[0].companion->size, CompanionSize::Large);

  // A colour stored by hand that is not a palette name paints nothing.
  module->action("s", "state-color");
  EXPECT_EQ(module->content()[0].companion->color, std::nullopt);

  // The companion's pack is gone: the dot comes back; the menu still has the colour group and
  // ticks no companion.
  known = {"molf"};
  // Rows are worked out anew on each request, so the shrunken catalog takes effect without an
  // event. The choice of bloop stays stored, which is why the colour group is still offered.
  EXPECT_EQ(module->content()[0].companion, std::nullopt);
  menu = module->menu("s");
  ASSERT_EQ(menu.size(), 2u);
  for (const auto& choice : menu[0].choices) EXPECT_FALSE(choice.selected) << choice.id;

  module->action("s", "color:teal");
  // Choosing the dot removes the folder's companion but keeps its colour. With no companion
  // stored, the colour group goes too and the menu is down to one group.
  module->action("s", "dot");
  EXPECT_FALSE(stored()["companions"].contains("/w/app"));
  EXPECT_EQ(stored()["companionColors"]["/w/app"], "teal");
  EXPECT_EQ(module->menu("s").size(), 1u);
}

TEST_F(ClaudeModuleTest, AColourWrittenByHandIsNotPainted) {
  std::vector<std::string> known = {"bloop"};
  module->set_companion_catalog(catalog(&known));
  // The values go in through the stored entry, since the color action would refuse "#ff0000".
  // Reading keeps the colour as it is; it is dropped only when the row is built, so the companion
  // still appears, without a colour.
  start(Json::object({{"serverPort", 0},
                      {"companions", {{"/w/app", "bloop"}}},
                      {"companionColors", {{"/w/app", "#ff0000"}}}}));
  module->apply_hook_event(event("Stop", "s", "/w/app"));
  auto rows = module->content();
  ASSERT_TRUE(rows[0].companion.has_value());
  EXPECT_EQ(rows[0].companion->color, std::nullopt);
}

}  // namespace
}  // namespace quorvel
