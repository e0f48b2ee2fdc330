/*
 * Tests how a command travels from a window's page to its body and back as a reply. A Request
 * holds the invocation and collects the replies, dispatch looks the name up, checks the sender and
 * the arguments against the command's row in the table, and then runs the body, either at once or
 * as a task on the shell. The first tests take the table and the argument checks on their own, the
 * later ones go through dispatch with fake shells and modules. Return value and reply are
 * separate: false with no reply means the name was not handled, while an error is a reply to a
 * handled command.
 */
#include "app/command_handlers.hpp"
#include "core/state/commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/state/content.hpp"
#include "core/state/status.hpp"
#include "core/base/threads.hpp"
#include "core/i18n/i18n.hpp"
#include "module_fixture.hpp"

namespace quorvel {
namespace {

using testing::item;
using testing::TestApp;

// One request with a responder that keeps what it was given.
struct Request {
  explicit Request(std::string command, Json args = Json::object(), std::string window = "notch") {
    invoke.command = std::move(command);
    invoke.args = std::move(args);
    invoke.window = std::move(window);
    // The responder stores into this very object, so a Request must stay alive until its reply has
    // come. For queued commands that means until the task queue has been run.
    invoke.reply = [this](Result<Json> result) { replies.push_back(std::move(result)); };
  }
  // A copy would carry a responder that still points at the first object, and its replies would
  // land there. Deleting the copies also leaves the type without moves.
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // The one reply's value, or "error: <text>".
  std::string answer() const {
    // No reply and a second reply both show up as a count, such as "replies: 0", which matches no
    // expected answer. A test comparing answer() therefore also checks that the command replied
    // exactly once.
    if (replies.size() != 1) return "replies: " + std::to_string(replies.size());
    const auto& reply = replies.front();
    return reply.ok() ? to_compact(reply.value()) : "error: " + reply.error();
  }

  platform::Invoke invoke;
  std::vector<Result<Json>> replies;
};

// ---- The table --------------------------------------------------------------------------------

TEST(CommandTableTest, FiftyTwoUniqueCommandsAndTheirSenders) {
  std::set<std::string_view> names;
  std::set<std::string_view> from_notch;
  std::set<std::string_view> from_both;
  std::set<std::string_view> asynchronous;
  // Sets drop duplicates, so 52 names in the set together with 52 rows in the table prove that no
  // name occurs twice. The find_command check compares addresses: the lookup has to return the row
  // of the table itself, not an equal copy.
  for (const auto& spec : command_table()) {
    names.insert(spec.name);
    if (spec.sender == Sender::Notch) from_notch.insert(spec.name);
    if (spec.sender == Sender::Both) from_both.insert(spec.name);
    if (spec.async) asynchronous.insert(spec.name);
    EXPECT_EQ(find_command(spec.name), &spec);
  }
  EXPECT_EQ(names.size(), 52u);
  EXPECT_EQ(command_table().size(), 52u);
  // The notch has 13 commands of its own and shares get_companions, which leaves 38 of the 52 rows
  // with the remaining sender. A new command or a changed sender has to be entered here, so that
  // what the notch may send does not grow unnoticed.
  EXPECT_EQ(from_notch, (std::set<std::string_view>{
                            "get_content", "get_status", "acknowledge", "item_action",
                            "module_menu", "set_hit_area", "watch_leave", "cancel_leave",
                            "start_drag", "drag", "end_drag", "set_tucked", "set_typing"}));
  EXPECT_EQ(from_both, (std::set<std::string_view>{"get_companions"}));
  EXPECT_EQ(asynchronous,
            (std::set<std::string_view>{"import_companion", "export_companion_template",
                                        "check_updates", "install_update", "get_companions",
                                        "reload_companions", "delete_companion"}));
}

TEST(CommandTableTest, WhichWindowMaySendWhat) {
  struct Case {
    const char* window;
    const char* command;
    bool accepted;
  };
  // The window is checked by name, so a command open to both still refuses "other" and the empty
  // name. Command names that differ in case or by a trailing space are refused too, even from the
  // window that may send the right spelling.
  const Case cases[] = {
      {"notch", "get_content", true},
      {"settings", "get_content", false},
      {"notch", "set_hit_area", true},
      {"settings", "set_hit_area", false},
      {"settings", "set_gap", true},
      {"notch", "set_gap", false},
      {"settings", "module_call", true},
      {"notch", "module_call", false},
      {"settings", "import_companion", true},
      {"notch", "get_companions", true},
      {"settings", "get_companions", true},
      {"other", "get_companions", false},
      {"", "get_status", false},
      {"notch", "Get_content", false},
      {"notch", "get_content ", false},
      {"settings", "plugin:event|listen", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_accepted_from(c.window, c.command), c.accepted)
        << c.window << " sends " << c.command;
  }
}

// ---- Argument decoding ------------------------------------------------------------------------

struct ArgCase {
  // The command must be in the table: its row decides which arguments are checked and in what
  // order.
  const char* command;
  const char* args;   // JSON text
  const char* error;  // expected error text; empty: accepted
};

class CommandArgsTest : public ::testing::TestWithParam<ArgCase> {};

TEST_P(CommandArgsTest, CheckedAgainstTheTable) {
  const ArgCase& c = GetParam();
  const CommandSpec* spec = find_command(c.command);
  // Stops the test here, since the row is dereferenced on the next line.
  ASSERT_NE(spec, nullptr);
  auto checked = check_command_args(*spec, Json::parse(c.args));
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(checked.ok()) << c.command << " " << c.args << ": " << checked.error();
  } else {
    ASSERT_FALSE(checked.ok()) << c.command << " " << c.args;
    EXPECT_EQ(checked.error(), c.error);
  }
}

// Numbers are judged by value, not by spelling: 1e3 is accepted as a whole number, 4.5 is not, and
// 4294967295 (2^32 - 1) is the last value that fits. A required argument that is missing and one
// that is null give different errors, while an optional one may be either. Unknown extra arguments
// are ignored. When two are wrong, the order of the table decides which is reported: id comes
// before enabled although the JSON lists enabled first.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandArgsTest,
    ::testing::Values(
        // Unsigned integers.
        ArgCase{"set_gap", R"({"gap":3})", ""}, ArgCase{"set_gap", R"({"gap":4294967295})", ""},
        ArgCase{"set_gap", R"({"gap":1e3})", ""},
        ArgCase{"set_gap", R"({"gap":-1})",
                "invalid argument gap for command set_gap: expected an unsigned 32-bit integer "
                "(0 to 4294967295), got -1"},
        ArgCase{"set_gap", R"({"gap":4.5})",
                "invalid argument gap for command set_gap: expected an unsigned 32-bit integer "
                "(0 to 4294967295), got 4.5"},
        ArgCase{"set_gap", R"({"gap":4294967296})",
                "invalid argument gap for command set_gap: expected an unsigned 32-bit integer "
                "(0 to 4294967295), got 4294967296"},
        ArgCase{"set_gap", R"({"gap":"10"})",
                "invalid argument gap for command set_gap: expected an unsigned 32-bit integer "
                "(0 to 4294967295), got \"10\""},
        ArgCase{"set_gap", R"({})", "command set_gap missing required argument gap"},
        ArgCase{"set_gap", R"({"gap":null})",
                "invalid argument gap for command set_gap: expected an unsigned 32-bit integer "
                "(0 to 4294967295), got null"},
        ArgCase{"set_notch_opacity", R"({"opacity":255})", ""},
        ArgCase{"set_notch_opacity", R"({"opacity":256})",
                "invalid argument opacity for command set_notch_opacity: expected an unsigned "
                "8-bit integer (0 to 255), got 256"},
        ArgCase{"set_notch_grain", R"({"grain":-0.5})",
                "invalid argument grain for command set_notch_grain: expected an unsigned 8-bit "
                "integer (0 to 255), got -0.5"},
        // Booleans and strings.
        ArgCase{"set_sound", R"({"enabled":1})",
                "invalid argument enabled for command set_sound: expected a boolean, got 1"},
        ArgCase{"open_link", R"({"link":"issues","extra":true})", ""},
        ArgCase{"open_link", R"({"link":false})",
                "invalid argument link for command open_link: expected a string, got false"},
        ArgCase{"set_screen", R"({})", ""}, ArgCase{"set_screen", R"({"screen":null})", ""},
        ArgCase{"set_screen", R"({"screen":"HDMI-1"})", ""},
        ArgCase{"set_screen", R"({"screen":5})",
                "invalid argument screen for command set_screen: expected a string or null, "
                "got 5"},
        // Enumeration names: exact, or an object holding the name with null.
        ArgCase{"set_edge", R"({"edge":"bottom"})", ""},
        ArgCase{"set_edge", R"({"edge":{"left":null}})", ""},
        ArgCase{"set_edge", R"({"edge":"Top"})",
                "invalid argument edge for command set_edge: unknown variant \"Top\", expected "
                "one of \"top\", \"bottom\", \"left\", \"right\""},
        ArgCase{"set_edge", R"({"edge":{"left":true}})",
                "invalid argument edge for command set_edge: invalid type: object, expected one "
                "of \"top\", \"bottom\", \"left\", \"right\""},
        ArgCase{"set_cursor_resistance", R"({"enabled":true,"strength":"veryStrong"})", ""},
        ArgCase{"set_cursor_resistance", R"({"strength":"soft"})",
                "command set_cursor_resistance missing required argument enabled"},
        ArgCase{"set_module_pin", R"({"id":"media"})", ""},
        ArgCase{"set_module_pin", R"({"id":"media","pin":null})", ""},
        ArgCase{"set_module_pin", R"({"id":"media","pin":"auto"})", ""},
        ArgCase{"set_module_pin", R"({"id":"media","pin":"up"})",
                "invalid argument pin for command set_module_pin: unknown variant \"up\", "
                "expected one of \"auto\", \"left\", \"right\""},
        // Lists.
        ArgCase{"set_module_order", R"({"order":[]})", ""},
        ArgCase{"set_module_order", R"({"order":["clock",1]})",
                "invalid argument order for command set_module_order: expected a list of "
                "strings, got [\"clock\",1]"},
        ArgCase{"export_companion_template", R"({"sheet":[0,137,255],"manifest":"{}"})", ""},
        ArgCase{"export_companion_template", R"({"sheet":[0,256],"manifest":"{}"})",
                "invalid argument sheet for command export_companion_template: expected a list "
                "of byte values (0 to 255), got the element 256"},
        ArgCase{"export_companion_template", R"({"sheet":[1]})",
                "command export_companion_template missing required argument manifest"},
        // Any JSON value.
        ArgCase{"module_call", R"({"id":"clock","action":"update"})", ""},
        ArgCase{"module_call", R"({"id":"clock","action":"update","args":[1,{"a":null}]})", ""},
        ArgCase{"set_hit_area", R"({"shapes":[]})", ""},
        ArgCase{"set_hit_area", R"({})", "command set_hit_area missing required argument shapes"},
        // The first bad argument in table order is the one reported.
        ArgCase{"set_module_enabled", R"({"enabled":"yes","id":7})",
                "invalid argument id for command set_module_enabled: expected a string, got 7"},
        ArgCase{"get_content", R"([])",
                "invalid arguments for command get_content: expected an object, got []"}));

TEST(CommandArgsReadTest, ValuesReadBackInTheirTypes) {
  // One object serves all the rows below, because each reader looks only at the arguments its row
  // declares. The spellings are the less usual ones the check accepts: 1e1 reads as 10, 2.0 as the
  // byte 2, and {"impassable":null} as the bare name.
  const Json args =
      Json::parse(R"({"enabled":true,"strength":{"impassable":null},"order":["a","b"],"gap":1e1,)"
                  R"("sheet":[1,2.0,255],"manifest":"m","id":"x","action":"y"})");
  // Returns a copy of the row, kept in a named local each time so that it outlives the CommandArgs
  // built on it.
  auto spec = [](const char* name) { return *find_command(name); };

  const CommandSpec resistance = spec("set_cursor_resistance");
  CommandArgs read(resistance, args);
  EXPECT_TRUE(read.boolean("enabled"));
  EXPECT_EQ(read.enumeration<ResistanceStrength>("strength"), ResistanceStrength::Impassable);

  const CommandSpec gap = spec("set_gap");
  EXPECT_EQ(CommandArgs(gap, args).u32("gap"), 10u);

  const CommandSpec order = spec("set_module_order");
  EXPECT_EQ(CommandArgs(order, args).strings("order"), (std::vector<std::string>{"a", "b"}));

  const CommandSpec exported = spec("export_companion_template");
  EXPECT_EQ(CommandArgs(exported, args).bytes("sheet"), (std::vector<std::uint8_t>{1, 2, 255}));
  EXPECT_EQ(CommandArgs(exported, args).string("manifest"), "m");

  const CommandSpec call = spec("module_call");
  // An absent value reads as JSON null here, and an absent optional enumeration as an empty
  // optional further down, so a body needs no separate test for presence.
  EXPECT_TRUE(CommandArgs(call, args).json("args").is_null());  // absent

  const CommandSpec pin = spec("set_module_pin");
  EXPECT_EQ(CommandArgs(pin, args).optional_enumeration<PinPreference>("pin"), std::nullopt);

  // Reading what the row does not declare is a programming error.
  EXPECT_THROW(CommandArgs(gap, args).boolean("gap"), std::logic_error);
  // "enabled" is in the arguments but not in the row of set_gap, and is refused all the same: the
  // row decides what may be read, not what the page happened to send.
  EXPECT_THROW(CommandArgs(gap, args).u32("enabled"), std::logic_error);
}

// ---- Dispatch -----------------------------------------------------------------------------------

class DispatchTest : public ::testing::Test {
 protected:
  // Some replies carry translated text, such as the note "No module enabled", so the language has
  // to be fixed.
  void SetUp() override { set_current_locale("en"); }

  // Suits only commands that reply before dispatch returns, because the Request ends with this
  // function and a later reply would reach a dead object. Tests with queued tasks keep their own
  // Request instead.
  std::string run(const char* command, Json args = Json::object(), std::string window = "notch") {
    Request request(command, std::move(args), std::move(window));
    EXPECT_TRUE(dispatch_command(app_.app, request.invoke)) << command;
    return request.answer();
  }

  TestApp app_;
};

TEST_F(DispatchTest, NamesAreComparedExactly) {
  for (const char* name : {"Get_content", "get_content ", " get_content", "GET_CONTENT", "",
                           "get-content", "plugin:event|listen"}) {
    Request request(name);
    // False with no reply is the whole contract for an unknown name: replying here as well would
    // give the page two answers, as the host sends its own.
    EXPECT_FALSE(dispatch_command(app_.app, request.invoke)) << "'" << name << "'";
    EXPECT_TRUE(request.replies.empty());
  }
}

// The program has a body for every command (above); a set of bodies without one leaves the name
// to the host, which answers it as a command it does not know.
TEST_F(DispatchTest, ASetOfBodiesWithoutTheCommandDoesNotHandleIt) {
  CommandHandlers none;
  Request request("get_content");
  EXPECT_FALSE(none.dispatch(app_.app, request.invoke));
  EXPECT_TRUE(request.replies.empty());
}

TEST_F(DispatchTest, GetContentAndGetStatusReplyTheSnapshotsOfTheMoment) {
  app_.enable_only({"clock"});
  app_.module("clock").set_items({item("now", "12:00")});
  // The expected text is built from the same state at the time of the call. The body must
  // therefore read the state when asked, not return something it stored earlier.
  EXPECT_EQ(run("get_content"), to_compact(Json(build_content_snapshot(*app_.state))));
  EXPECT_NE(run("get_content").find(R"("id":"clock:now")"), std::string::npos);
  EXPECT_EQ(run("get_status"), to_compact(Json(build_status_snapshot(*app_.state))));
  EXPECT_TRUE(app_.shell.events().empty());  // replies only, no events

  app_.enable_only({});
  // With nothing enabled the reply is still a full snapshot: an empty list and a note, not null or
  // an error.
  EXPECT_EQ(run("get_content"), R"({"sections":[],"note":"No module enabled"})");
}

TEST_F(DispatchTest, WithoutApplicationStateTheCoreCommandsFail) {
  platform::FakeShell shell;
  platform::FakeDesktop desktop;
  // No AppState is registered with this App, so the commands find nothing to work on. They still
  // count as handled and must answer with an error, not leave the page waiting.
  App bare(shell, desktop);
  for (const char* name : {"get_content", "get_status", "acknowledge", "item_action"}) {
    // One set of arguments fits all four commands, since extra ones are ignored. They are valid,
    // so the error can come only from the missing state.
    Request request(name, Json::object({{"module", "clock"}, {"item", "x"}, {"action", "y"}}));
    EXPECT_TRUE(dispatch_command(bare, request.invoke));
    EXPECT_EQ(request.answer(), "error: command " + std::string(name) +
                                    " needs the application state, which is not registered");
  }
}

struct AckCase {
  const char* name;
  const char* args;
  const char* module;  // the module expected to receive it; empty: none
  const char* received;
};

// Deriving from DispatchTest gives the parameterised cases the same app and run() helper as the
// plain tests.
class AcknowledgeTest : public DispatchTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(AcknowledgeTest, RoutesToTheEnabledModule) {
  const AckCase& c = GetParam();
  app_.enable_only({"timer", "claude-code", "clock"});
  // The reply is null whether or not a module received the call, so the loop below has to look at
  // what the modules recorded. It also checks that the others received nothing.
  EXPECT_EQ(run("acknowledge", Json::parse(c.args)), "null");
  for (const auto& module : app_.modules) {
    if (module->id() == c.module) {
      EXPECT_EQ(module->received(), std::vector<std::string>{c.received});
    } else {
      EXPECT_TRUE(module->received().empty()) << module->id();
    }
  }
}

// An item counts only if it begins with the module's name and a colon. "timer:timer" gives the
// bare id timer, while "timerx:y" and "clock:x" don't match and acknowledge everything, just like
// a null or absent item. Only the prefix is cut, so "claude-code:a:b" leaves a:b. "clock:" does
// match and passes on an empty id, which is not the same as acknowledging everything. The name of
// each case becomes part of the test name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcknowledgeTest,
    ::testing::Values(
        AckCase{"bare_id", R"({"module":"timer","item":"timer:timer"})", "timer", "ack timer"},
        AckCase{"null_item", R"({"module":"timer","item":null})", "timer", "ack_all"},
        AckCase{"absent_item", R"({"module":"timer"})", "timer", "ack_all"},
        AckCase{"no_colon", R"({"module":"timer","item":"timer"})", "timer", "ack_all"},
        AckCase{"other_prefix", R"({"module":"timer","item":"clock:x"})", "timer", "ack_all"},
        AckCase{"longer_prefix", R"({"module":"timer","item":"timerx:y"})", "timer", "ack_all"},
        AckCase{"colons_after_the_prefix", R"({"module":"claude-code","item":"claude-code:a:b"})",
                "claude-code", "ack a:b"},
        AckCase{"empty_bare_id", R"({"module":"clock","item":"clock:"})", "clock", "ack "},
        AckCase{"disabled_module", R"({"module":"media","item":"media:x"})", "", ""},
        AckCase{"unknown_module", R"({"module":"weather","item":null})", "", ""},
        AckCase{"capitalised_module", R"({"module":"Timer","item":"Timer:t"})", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, AcknowledgeWithoutTheModuleIsRejected) {
  EXPECT_EQ(run("acknowledge", Json::object({{"item", "timer:timer"}})),
            "error: command acknowledge missing required argument module");
  // The arguments are checked before the body runs, so a refused command must not have touched a
  // module.
  for (const auto& module : app_.modules) EXPECT_TRUE(module->received().empty());
}

struct ActionCase {
  const char* name;
  const char* item;
  const char* action;
  const char* module;  // expected receiver; empty: none
  const char* received;
};

class ItemActionTest : public DispatchTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(ItemActionTest, SplitsAtTheFirstColon) {
  const ActionCase& c = GetParam();
  app_.enable_only({"media", "volume", "claude-code"});
  EXPECT_EQ(run("item_action", Json::object({{"item", c.item}, {"action", c.action}})), "null");
  for (const auto& module : app_.modules) {
    if (module->id() == c.module) {
      EXPECT_EQ(module->received(), std::vector<std::string>{c.received});
    } else {
      EXPECT_TRUE(module->received().empty()) << module->id();
    }
  }
}

// The module is what stands before the first colon of the item, and the rest is its bare id:
// "claude-code:s:1" goes to claude-code as s:1. The action is never split, so set:42 and input:a:b
// arrive whole. An item without a colon, or with nothing before it, reaches no module, and neither
// does one for a disabled or unknown module. The reply is null in those cases too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ItemActionTest,
    ::testing::Values(
        ActionCase{"plain", "media:track", "toggle", "media", "action track toggle"},
        ActionCase{"action_kept_whole", "volume:level", "set:42", "volume", "action level set:42"},
        ActionCase{"typed_text", "volume:level", "input:a:b", "volume", "action level input:a:b"},
        ActionCase{"item_with_colons", "claude-code:s:1", "color:teal", "claude-code",
                   "action s:1 color:teal"},
        ActionCase{"no_colon", "media", "toggle", "", ""},
        ActionCase{"empty_module_id", ":x", "toggle", "", ""},
        ActionCase{"disabled_module", "timer:timer", "start", "", ""},
        ActionCase{"unknown_module", "weather:x", "go", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, ItemActionArgumentsAreRequired) {
  EXPECT_EQ(run("item_action", Json::object({{"item", "media:x"}})),
            "error: command item_action missing required argument action");
  // Unlike acknowledge, where a null item means all of them, item_action needs one particular item
  // and refuses null.
  EXPECT_EQ(run("item_action", Json::object({{"item", nullptr}, {"action", "a"}})),
            "error: invalid argument item for command item_action: expected a string, got null");
}

// A module that takes the settings lock in its action, as a module saving its own settings
// does: the command must not hold the lock while it calls the module.
class LockingModule : public testing::TestModule {
 public:
  explicit LockingModule(AppState& state) : TestModule("media", true), state_(state) {}
  // The lock is taken before the call is recorded. If dispatch still held it, the same thread
  // would be locking it a second time and the call could not go through normally.
  void action(const std::string& item, const std::string& action) override {
    std::lock_guard lock(state_.config_mutex);
    TestModule::action(item, action);
  }
  void acknowledge_all() override {
    std::lock_guard lock(state_.config_mutex);
    TestModule::acknowledge_all();
  }

 private:
  // A plain reference, as the state owns the module through its list of modules and so outlives it
  // there. A shared pointer back would keep both alive for good.
  AppState& state_;
};

TEST(DispatchLockTest, ModulesAreCalledWithoutTheSettingsLock) {
  platform::FakeShell shell;
  platform::FakeDesktop desktop;
  App app(shell, desktop);
  auto state = std::make_shared<AppState>();
  auto module = std::make_shared<LockingModule>(*state);
  state->modules.push_back(module);
  // The module is created from the state and added to its list first, so the state is complete by
  // the time the app can hand it to a command.
  app.manage<AppState>(state);

  Request action("item_action", Json::object({{"item", "media:t"}, {"action", "next"}}));
  ASSERT_TRUE(dispatch_command(app, action.invoke));
  Request ack("acknowledge", Json::object({{"module", "media"}}));
  ASSERT_TRUE(dispatch_command(app, ack.invoke));
  // Both entries must be there, in the order sent: the two commands reach the module by different
  // methods, and each has to release the lock first.
  EXPECT_EQ(module->received(), (std::vector<std::string>{"action t next", "ack_all"}));
}

// ---- Supplied values, bodies and the asynchronous pool -----------------------------------------

TEST_F(DispatchTest, BodiesGetCheckedArgumentsAndTheirErrorsAreReplied) {
  CommandHandlers handlers;
  // The body reads gap without checking it, which works because dispatch has already compared the
  // arguments with the row. A body's own failure, here for 3, is replied with its text unchanged,
  // while -1 is refused before the body runs and carries the longer message of the check.
  handlers.add("set_gap", [](CommandCall& call) -> Result<Json> {
    const std::uint32_t gap = call.args.u32("gap");
    if (gap < 4) return fail("too small");
    return Json(gap);
  });
  auto dispatch = [&](Json args) {
    Request request("set_gap", std::move(args), "settings");
    EXPECT_TRUE(handlers.dispatch(app_.app, request.invoke));
    return request.answer();
  };
  EXPECT_EQ(dispatch(Json::object({{"gap", 12}})), "12");
  EXPECT_EQ(dispatch(Json::object({{"gap", 3}})), "error: too small");
  EXPECT_EQ(dispatch(Json::object({{"gap", -1}})),
            "error: invalid argument gap for command set_gap: expected an unsigned 32-bit "
            "integer (0 to 4294967295), got -1");
  EXPECT_EQ(dispatch(Json::object()), "error: command set_gap missing required argument gap");
}

TEST_F(DispatchTest, TheNameComesFirstThenTheSenderThenTheArguments) {
  // A name outside the table is not handled, whichever window sent it: the shell's "not found".
  for (const char* window : {"notch", "settings", ""}) {
    Request request("get_weather", Json::object(), window);
    EXPECT_FALSE(dispatch_command(app_.app, request.invoke)) << window;
    EXPECT_TRUE(request.replies.empty());
  }
  struct Case {
    const char* command;
    const char* window;
    Json args;
    const char* answer;
  };
  // A window that may not send the command gets an error reply and the command counts as handled,
  // unlike the unknown name above. The last three rows show that null, a number and an array are
  // all refused, even for get_status, which would run with an empty object.
  const Case cases[] = {
      {"set_gap", "notch", Json::object({{"gap", 12}}),
       "error: command set_gap is not accepted from the window notch"},
      {"get_content", "settings", Json::object(),
       "error: command get_content is not accepted from the window settings"},
      // Arguments that are not an object are refused, never taken as none.
      {"get_status", "notch", nullptr,
       "error: invalid arguments for command get_status: expected an object, got null"},
      {"get_status", "notch", 5,
       "error: invalid arguments for command get_status: expected an object, got 5"},
      {"set_tucked", "notch", Json::array({true}),
       "error: invalid arguments for command set_tucked: expected an object, got [true]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(run(c.command, c.args, c.window), c.answer);
  }
}

// ---- Panics in bodies ---------------------------------------------------------------------------

struct ReportedPanic {
  std::string thread;
  std::string location;
  std::string message;
};
// At namespace scope so that the reporter, a lambda without captures, can reach it. It outlives
// each test and has to be cleared before the next one.
std::vector<ReportedPanic> reported_panics;

class PanickingBodyTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    reported_panics.clear();
    set_panic_reporter(
        [](const std::string& thread, const std::string& location, const std::string& message) {
          reported_panics.push_back({thread, location, message});
        });
  }
  // The reporter is set for the whole process, so it is taken out again, or panics in later tests
  // would still be recorded in this list.
  void TearDown() override { set_panic_reporter(nullptr); }
};

TEST_F(PanickingBodyTest, OnTheMainThreadTheProcessEndsOnceThePanicIsRecorded) {
  CommandHandlers handlers;
  handlers.add("set_gap", [](CommandCall&) -> Result<Json> { panic("the body broke"); });
  handlers.add("set_sound",
               [](CommandCall&) -> Result<Json> { throw std::out_of_range("a library threw"); });
  for (const char* command : {"set_gap", "set_sound"}) {
    SCOPED_TRACE(command);
    // Holds the arguments of both commands, so the same request passes the check for either and
    // the body is really reached.
    Request request(command, Json::object({{"gap", 1}, {"enabled", true}}), "settings");
    try {
      handlers.dispatch(app_.app, request.invoke);
      ADD_FAILURE() << "the process went on";
    } catch (const platform::FakeExit& exit) {
      // The fake shell throws FakeExit where the real program would end, which lets the test read
      // the exit code and go on. A dispatch that returns normally is reported as a failure by the
      // line before the catch.
      EXPECT_EQ(exit.code, 101);
    }
    EXPECT_TRUE(request.replies.empty());
  }
  // Two entries for two commands: each panic is reported once, and an ordinary exception from a
  // body is treated like a panic, with its own text as the message.
  ASSERT_EQ(reported_panics.size(), 2u);
  EXPECT_EQ(reported_panics[0].thread, "main");
  EXPECT_EQ(reported_panics[0].message, "the body broke");
  EXPECT_NE(reported_panics[0].location.find("commands_test.cpp:"), std::string::npos);
  EXPECT_EQ(reported_panics[1].message, "a library threw");
}

TEST_F(PanickingBodyTest, AnAsynchronousTaskThatPanicsStillSettlesItsReply) {
  // Tasks now wait until run_task_queue() is called, so the panics happen inside the tasks and not
  // during dispatch.
  app_.shell.set_queue_tasks(true);
  CommandHandlers handlers;
  handlers.add("import_companion", [](CommandCall&) -> Result<Json> { panic("the picker broke"); });
  handlers.add("check_updates",
               [](CommandCall&) -> Result<Json> { throw std::runtime_error("no network"); });
  Request import("import_companion", Json::object(), "settings");
  Request check("check_updates", Json::object(), "settings");
  ASSERT_TRUE(handlers.dispatch(app_.app, import.invoke));
  ASSERT_TRUE(handlers.dispatch(app_.app, check.invoke));
  // Both tasks run although the first one panics. In contrast to the main thread the process goes
  // on, and the page gets an error naming the command, so it is not left waiting for a reply.
  EXPECT_EQ(app_.shell.run_task_queue(), 2u);
  EXPECT_EQ(import.answer(), "error: command import_companion failed: the picker broke");
  EXPECT_EQ(check.answer(), "error: command check_updates failed: no network");
  ASSERT_EQ(reported_panics.size(), 2u);
  EXPECT_EQ(reported_panics[0].message, "the picker broke");
  EXPECT_EQ(reported_panics[1].message, "no network");
}

TEST_F(DispatchTest, WindowCommandsNeedAnExistingCallingWindow) {
  CommandHandlers handlers;
  // Replies with the name of the calling window, which shows that the body ran and which window it
  // was given.
  handlers.add("drag", [](CommandCall& call) -> Result<Json> { return Json(call.invoke.window); });
  auto dispatch = [&](std::string window) {
    Request request("drag", Json::object(), std::move(window));
    EXPECT_TRUE(handlers.dispatch(app_.app, request.invoke));
    return request.answer();
  };
  // The notch's page, once its window is gone.
  EXPECT_EQ(dispatch("notch"), "error: command drag must be sent from a window");
  // The name "notch" was already enough for the sender check. Only with the window itself present
  // does the command get past the second check and reach its body.
  app_.shell.add_window("notch");
  EXPECT_EQ(dispatch("notch"), R"("notch")");
}

TEST_F(DispatchTest, AsynchronousCommandsReturnAtOnceAndReplyFromTheTask) {
  app_.shell.set_queue_tasks(true);
  CommandHandlers handlers;
  // Provides the body of get_status, which is sent further down while the two tasks are still
  // waiting.
  register_core_commands(handlers);
  handlers.add("import_companion", [](CommandCall&) -> Result<Json> { return Json("Blob"); });
  handlers.add("export_companion_template", [](CommandCall& call) -> Result<Json> {
    return Json(call.args.bytes("sheet").size());
  });

  Request import("import_companion", Json::object(), "settings");
  ASSERT_TRUE(handlers.dispatch(app_.app, import.invoke));
  // The element 300 doesn't fit a byte, so this request fails in the argument check and its body
  // never runs.
  Request bad_export("export_companion_template",
                     Json::object({{"sheet", Json::array({1, 300})}, {"manifest", "{}"}}),
                     "settings");
  ASSERT_TRUE(handlers.dispatch(app_.app, bad_export.invoke));
  EXPECT_TRUE(import.replies.empty());
  EXPECT_TRUE(bad_export.replies.empty());  // even an argument error comes from the task
  EXPECT_EQ(app_.shell.queued_tasks(), 2u);

  // The main thread is free meanwhile.
  Request status("get_status");
  ASSERT_TRUE(handlers.dispatch(app_.app, status.invoke));
  // Answered before the queue has been run: a command that isn't asynchronous does not line up
  // behind the waiting tasks.
  EXPECT_EQ(status.replies.size(), 1u);

  // Both requests are still in scope here, as their responders write into them when the tasks run.
  EXPECT_EQ(app_.shell.run_task_queue(), 2u);
  EXPECT_EQ(import.answer(), R"("Blob")");
  EXPECT_EQ(bad_export.answer(),
            "error: invalid argument sheet for command export_companion_template: expected a "
            "list of byte values (0 to 255), got the element 300");
}

TEST(CommandHandlersTest, ABodyForANameOutsideTheTableIsRefused) {
  CommandHandlers handlers;
  // A misspelt name fails at registration instead of leaving a body that no command could reach.
  // The check afterwards makes sure the refused name was not stored on the way.
  EXPECT_THROW(handlers.add("get_weather", [](CommandCall&) -> Result<Json> { return Json(); }),
               Panic);
  EXPECT_FALSE(handlers.contains("get_weather"));
}

TEST(CommandHandlersTest, TheProgramHasABodyForEveryCommandOfTheTable) {
  // A row without a body would pass the table tests and then be answered as an unknown command.
  // Together with the refusal in add() this keeps table and bodies in step: a new command needs
  // both its row and its body.
  for (const CommandSpec& spec : command_table()) {
    EXPECT_TRUE(command_handlers().contains(spec.name)) << spec.name;
  }
}

}  // namespace
}  // namespace quorvel
