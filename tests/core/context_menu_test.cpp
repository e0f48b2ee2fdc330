// The module context menu: the entry ids and their routing, the menu per module and item, the
// popup, and the handler that pins, unpins or hands a choice to the module.
#include "core/menus/context_menu.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_handlers.hpp"
#include "core/state/commands.hpp"
#include "core/i18n/i18n.hpp"
#include "core/platform/fake/fake_tray.hpp"
#include "module_fixture.hpp"

namespace quorvel {
namespace {

using platform::MenuItem;

// A module with groups of choices for its items, recording the items it was asked about.
class MenuModule : public testing::TestModule {
 public:
  using TestModule::TestModule;
  // Each question is logged before the answer is built, so a test can tell "never asked" from
  // "asked, but no groups". The answer is the same for every item. "color:\tteal" holds a tab, the
  // character that also separates the fields of a choice id, so the menu tests cover that case as
  // well.
  std::vector<MenuEntry> menu(const std::string& item) override {
    asked.push_back(item);
    return {
        MenuEntry{"Companion",
                  {MenuChoice{"companion:molf", "Molf", true, false},
                   MenuChoice{"companion:none", "None", false, true}}},
        MenuEntry{"Colour", {MenuChoice{"color:\tteal", "Teal", false, false}}},
    };
  }
  // Items in the order they came, already without the module prefix: "claude-code:a:b" arrives as
  // "a:b".
  std::vector<std::string> asked;
};

// One line per row: "id label" with marks: [x] checked, (off) disabled; submenus indented.
void describe(const platform::Menu& menu, std::vector<std::string>& out,
              const std::string& indent) {
  for (const MenuItem& item : menu) {
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        out.push_back(indent + "---");
        break;
      case MenuItem::Kind::Submenu:
        out.push_back(indent + "> " + item.label);
        // Children go into the same flat list, two spaces deeper, so comparing one vector checks
        // the whole tree and its order.
        describe(item.children, out, indent + "  ");
        break;
      case MenuItem::Kind::Check:
        // The enabled flag is not shown for check rows: a disabled one reads the same as an
        // enabled one here.
        out.push_back(indent + (item.checked ? "[x] " : "[ ] ") + item.id + " " + item.label);
        break;
      case MenuItem::Kind::Entry:
        out.push_back(indent + item.id + " " + item.label + (item.enabled ? "" : " (off)"));
        break;
    }
  }
}
std::vector<std::string> describe(const std::optional<platform::Menu>& menu) {
  // A missing menu gives the row "no menu", which differs from the empty list that a menu without
  // rows would give.
  if (!menu) return {"no menu"};
  std::vector<std::string> out;
  describe(*menu, out, "");
  return out;
}

TEST(MenuIdTest, RoutesPinUnpinAndChoicesAndIgnoresTheRest) {
  using K = MenuRoute::Kind;
  // The expected route lists kind, module, item and choice in that order; {} stands for the
  // default route, given to ids this menu does not own.
  struct Case {
    std::string id;
    MenuRoute route;
  };
  // The prefix is matched with its case, so "Module-pin:clock" is ignored. A choice needs both
  // tabs: "companion\t\t" is a choice with an empty item and an empty choice, while
  // "claude-code\tsession-1" has one tab and is no choice at all.
  const std::vector<Case> cases = {
      {"module-pin:clock", {K::Pin, "clock", "", ""}},
      {"module-unpin:media", {K::Unpin, "media", "", ""}},
      {"item-choice:claude-code\tsession-1\tcompanion:molf",
       {K::Choice, "claude-code", "session-1", "companion:molf"}},
      // The choice is everything after the second tab.
      {"item-choice:claude-code\ts\tcolor:\tteal\t",
       {K::Choice, "claude-code", "s", "color:\tteal\t"}},
      {"item-choice:companion\t\t", {K::Choice, "companion", "", ""}},
      {"item-choice:claude-code\tsession-1", {}},
      {"item-choice:claude-code", {}},
      {"settings", {}},
      {"toggle", {}},
      {"quit", {}},
      {"update", {}},
      {"Module-pin:clock", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(route_menu_id(c.id), c.route) << c.id;
  // The builder is the inverse of the routing. A tab is harmless in the last field, since
  // splitting stops at the second tab, but one in the item would move the border between item and
  // choice.
  EXPECT_EQ(item_choice_id("claude-code", "s1", "a\tb"), "item-choice:claude-code\ts1\ta\tb");
}

class ContextMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The labels follow the process-wide locale, and the expected rows below are in English.
    set_current_locale("en");
    // claude-code (first in registration order, enabled by default) gets groups.
    t.state->modules[0] = claude;
    // Registered under the interface type platform::Tray, while the fixture keeps the FakeTray
    // pointer to read the popups, set failures and choose entries.
    t.app.manage<platform::Tray>(menus);
    t.shell.add_window("notch", platform::FakeWindow{.visible = true});
  }

  // Builds the menu without showing it, so these tests need neither a window nor a popup.
  std::vector<std::string> menu_of(const std::string& module, std::optional<std::string> item) {
    return describe(build_module_menu(t.app, module, item));
  }

  testing::TestApp t;
  // The same object sits in slot 0 of the module list, which lets the tests read what it was asked
  // and what it received.
  std::shared_ptr<MenuModule> claude = std::make_shared<MenuModule>("claude-code", true);
  std::shared_ptr<platform::FakeTray> menus = std::make_shared<platform::FakeTray>();
};

TEST_F(ContextMenuTest, MenuPerModuleAndItem) {
  // The ids carry the bare item "s1", not "claude-code:s1". The "---" inside Companion comes from
  // the last flag of the "None" choice, which asks for a separator before it; the flag before that
  // one sets the check mark.
  const std::vector<std::string> claude_groups = {
      "> Companion", "  [x] item-choice:claude-code\ts1\tcompanion:molf Molf",
      "  ---",       "  [ ] item-choice:claude-code\ts1\tcompanion:none None",
      "> Colour",    "  [ ] item-choice:claude-code\ts1\tcolor:\tteal Teal",
      "---",
  };
  std::vector<std::string> claude_row = claude_groups;
  // The pin entry follows the groups and is off because claude-code is the first module while
  // nothing is pinned.
  claude_row.push_back("module-pin:claude-code Pin (off)");

  struct Case {
    std::string what;
    std::string module;
    std::optional<std::string> item;
    std::vector<std::string> expected;
  };
  // The closing separator belongs to the groups: wherever there are none, the pin entry stands
  // alone. An unknown module gives no menu, whereas a known module with a foreign or unprefixed
  // item still gets its pin entry.
  const std::vector<Case> cases = {
      {"first module, no item: its pin entry is disabled",
       "claude-code",
       std::nullopt,
       {"module-pin:claude-code Pin (off)"}},
      {"first module's row: groups, separator, disabled pin", "claude-code", "claude-code:s1",
       claude_row},
      {"another module's row without groups: no separator",
       "media",
       "media:track",
       {"module-pin:media Pin"}},
      {"an item of another module gives no groups",
       "claude-code",
       "media:track",
       {"module-pin:claude-code Pin (off)"}},
      {"an item without a prefix gives no groups",
       "claude-code",
       "s1",
       {"module-pin:claude-code Pin (off)"}},
      {"a module that is not enabled still has its menu",
       "timer",
       std::nullopt,
       {"module-pin:timer Pin"}},
      {"no such module: no menu", "weather", std::nullopt, {"no menu"}},
      {"a module id with a tab names no module", "media\tx", "media\tx:track", {"no menu"}},
  };
  for (const Case& c : cases) EXPECT_EQ(menu_of(c.module, c.item), c.expected) << c.what;
}

TEST_F(ContextMenuTest, TheModuleIsAskedAboutItsOwnItemOnly) {
  menu_of("claude-code", "claude-code:a:b");
  menu_of("claude-code", "media:x");
  menu_of("claude-code", std::nullopt);
  // Three menus were built but one question was asked. Just the leading "claude-code:" is cut off,
  // so the second colon of "a:b" survives.
  EXPECT_EQ(claude->asked, (std::vector<std::string>{"a:b"}));

  // An item id with a tab could not be told apart from its choice: no groups for it.
  EXPECT_EQ(menu_of("claude-code", "claude-code:s\t1"),
            (std::vector<std::string>{"module-pin:claude-code Pin (off)"}));
  // Still one question: the item with the tab was turned away before the module was asked.
  EXPECT_EQ(claude->asked.size(), 1u);
}

TEST_F(ContextMenuTest, PinnedModulesOfferUnpinAndWithoutAFirstModuleNothingIsPinnable) {
  // Left and Auto both count as pinned, so the preference does not matter to the menu. The unpin
  // entry is also enabled for claude-code, whose pin entry is off as long as it is first.
  t.configure([](Config& config) {
    config.pins["claude-code"] = PinPreference::Left;
    config.pins["clock"] = PinPreference::Auto;
  });
  EXPECT_EQ(menu_of("claude-code", std::nullopt),
            (std::vector<std::string>{"module-unpin:claude-code Unpin"}));
  EXPECT_EQ(menu_of("clock", std::nullopt), (std::vector<std::string>{"module-unpin:clock Unpin"}));

  // With just blank enabled there is no first module, and the pin entry of media, enabled in the
  // cases above, turns off.
  t.enable_only({"blank"});
  EXPECT_EQ(menu_of("media", std::nullopt),
            (std::vector<std::string>{"module-pin:media Pin (off)"}));

  set_current_locale("de");
  // The pin of clock set above is still in the config, so the entry stays an unpin. The label is
  // translated, the id is not, which keeps the routing independent of the language.
  EXPECT_EQ(menu_of("clock", std::nullopt), (std::vector<std::string>{"module-unpin:clock Lösen"}));
  set_current_locale("en");
}

TEST_F(ContextMenuTest, PopsUpOverTheSendingWindowAtThePoint) {
  // Success is the JSON value null: the choice arrives later through the menu handler, not in this
  // reply.
  ASSERT_EQ(
      to_compact(
          module_menu(t.app, "notch", "media", "media:track", platform::Point{120, 14}).value()),
      "null");
  // Without a point, where the pointer is, in the window's logical pixels.
  ASSERT_TRUE(t.shell.set_window_rect("notch", platform::Rect{100, 0, 800, 400}).ok());
  t.shell.set_scale("notch", 2.0);
  // The pointer is in screen pixels. Taking off the window's origin and dividing by the scale
  // gives (500 - 100) / 2 = 200 and (60 - 0) / 2 = 30, the point expected below.
  t.desktop.set_cursor(platform::Point{500, 60});
  ASSERT_TRUE(module_menu(t.app, "notch", "clock", std::nullopt).ok());
  // No such module: nothing shown, null.
  ASSERT_TRUE(module_menu(t.app, "notch", "weather", std::nullopt).ok());

  std::vector<platform::FakePopup> popups = menus->popups();
  // Three calls succeeded but two popups were shown, since "weather" has no menu.
  ASSERT_EQ(popups.size(), 2u);
  EXPECT_EQ(popups[0].window, "notch");
  EXPECT_EQ(popups[0].at, (platform::Point{120, 14}));
  EXPECT_EQ(describe(popups[0].menu), (std::vector<std::string>{"module-pin:media Pin"}));
  EXPECT_EQ(popups[1].at, (platform::Point{200, 30}));

  menus->set_failure("popup_menu", "no grab");
  Result<Json> failed = module_menu(t.app, "notch", "clock", std::nullopt, platform::Point{1, 1});
  ASSERT_FALSE(failed.ok());
  // The tray's own error text is passed on unchanged.
  EXPECT_EQ(failed.error(), "no grab");
}

TEST_F(ContextMenuTest, TheCommandTakesThePointTheFrontEndSends) {
  // Sends the command as the front end would and flattens the reply to text. The replies are
  // collected in a list so that a missing reply and a second one both fail the count. The callback
  // holds a reference to that local list, so the reply has to come before dispatch_command
  // returns.
  auto send = [&](Json args) {
    std::vector<Result<Json>> replies;
    platform::Invoke invoke{.command = "module_menu", .args = std::move(args), .window = "notch"};
    invoke.reply = [&](Result<Json> reply) { replies.push_back(std::move(reply)); };
    EXPECT_TRUE(dispatch_command(t.app, invoke));
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty()   ? std::string("none")
           : replies[0].ok() ? to_compact(replies[0].value())
                             : "error: " + replies[0].error();
  };
  // No window rectangle or scale is set in this test, so the pointer's point comes out as it is.
  t.desktop.set_cursor(platform::Point{7, 8});
  // Fractions are rounded, not cut: 40.6 becomes 41.
  EXPECT_EQ(send(Json{{"module", "clock"}, {"item", "clock:time"}, {"x", 40.6}, {"y", 9}}), "null");
  EXPECT_EQ(send(Json{{"module", "clock"}, {"item", nullptr}}), "null");
  // A coordinate sent as text does not count as a number, and one usable coordinate is not enough:
  // the popup falls back to the pointer, although y was given.
  EXPECT_EQ(send(Json{{"module", "clock"}, {"x", "40"}, {"y", 9}}), "null");
  std::vector<platform::FakePopup> popups = menus->popups();
  ASSERT_EQ(popups.size(), 3u);
  EXPECT_EQ(popups[0].at, (platform::Point{41, 9}));
  EXPECT_EQ(popups[1].at, (platform::Point{7, 8}));
  EXPECT_EQ(popups[2].at, (platform::Point{7, 8}));
}

TEST_F(ContextMenuTest, ChosenEntriesPinUnpinOrReachTheModule) {
  handle_menu_event(t.app, "module-pin:clock");
  // Pinning from the menu stores Auto, leaving the side open.
  EXPECT_EQ(t.state->config_copy().pins.at("clock"), PinPreference::Auto);
  handle_menu_event(t.app, "module-unpin:clock");
  EXPECT_FALSE(t.state->config_copy().pins.contains("clock"));

  handle_menu_event(t.app, item_choice_id("claude-code", "s1", "color:\tteal"));
  // A choice that spells out another module's entry stays with its own module.
  handle_menu_event(t.app, item_choice_id("claude-code", "s1", "x\tmedia\ttrack"));
  // A disabled module is reached as well: the choice came from its own menu.
  handle_menu_event(t.app, item_choice_id("timer", "t", "x"));
  // Unknown modules and other menus' ids do nothing.
  handle_menu_event(t.app, item_choice_id("weather", "w", "x"));
  // The last id has a single tab, so it is no choice and media must not hear of it.
  for (const char* id : {"settings", "toggle", "update", "item-choice:media\ttrack"}) {
    handle_menu_event(t.app, id);
  }

  // The module gets the item and the choice with its tabs intact. In the second action "media" is
  // just part of the choice text, because the module was already settled by the first field.
  EXPECT_EQ(claude->received(),
            (std::vector<std::string>{"action s1 color:\tteal", "action s1 x\tmedia\ttrack"}));
  EXPECT_EQ(t.module("timer").received(), (std::vector<std::string>{"action t x"}));
  EXPECT_TRUE(t.module("media").received().empty());
  // The pin made at the top was removed again, and none of the later ids added one.
  EXPECT_EQ(t.state->config_copy().pins.size(), 0u);
}

TEST_F(ContextMenuTest, TheMenuHandlerSeesTheTrayIdsToo) {
  // quit is the tray's: the menu handler leaves it alone, so nothing here ends the process.
  menus->add_menu_handler([this](const std::string& id) { handle_menu_event(t.app, id); });
  menus->choose("quit");
  menus->choose("module-pin:media");
  EXPECT_EQ(t.state->config_copy().pins.count("media"), 1u);
}

}  // namespace
}  // namespace quorvel
