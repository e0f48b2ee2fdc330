// The tray menu per language and update status, its refresh, the tray's menu and icon events,
// and the user's show and hide of the notch.
#include "core/menus/tray.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/i18n/i18n.hpp"
#include "core/platform/fake/fake_tray.hpp"
#include "core/state/settings_steps.hpp"
#include "module_fixture.hpp"

namespace quorvel {
namespace {

using platform::MenuItem;
using platform::TrayIconEvent;

// "id=label" per row, "---" for a separator.
std::vector<std::string> rows(const platform::Menu& menu) {
  std::vector<std::string> out;
  for (const MenuItem& item : menu) {
    if (item.kind == MenuItem::Kind::Separator) {
      out.push_back("---");
      continue;
    }
    // Every row that is not a separator must be a plain entry, enabled and unchecked. These checks
    // are not fatal, so the row is still added and the caller's comparison shows the whole menu.
    EXPECT_EQ(item.kind, MenuItem::Kind::Entry) << item.id;
    EXPECT_TRUE(item.enabled) << item.id;
    EXPECT_FALSE(item.checked) << item.id;
    out.push_back(item.id + "=" + item.label);
  }
  return out;
}

// A version puts the update row first and shows that version in its label. Without one the menu
// starts at the settings row, so English has four rows without an update and five with it, the
// separator included.
TEST(TrayMenuTest, RowsPerLanguageAndUpdate) {
  struct Case {
    std::string language;
    std::optional<std::string> update;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"en",
       std::nullopt,
       {"settings=Settings…", "toggle=Show / hide the notch", "---", "quit=Quit Quorvel"}},
      {"en",
       "1.2.0-beta.1",
       {"update=Update available (1.2.0-beta.1)", "settings=Settings…",
        "toggle=Show / hide the notch", "---", "quit=Quit Quorvel"}},
      {"de",
       std::nullopt,
       {"settings=Einstellungen…", "toggle=Notch ein- / ausblenden", "---",
        "quit=Quorvel beenden"}},
      {"ja",
       "2.0.0",
       {"update=アップデートがあります（2.0.0）", "settings=設定…", "toggle=ノッチの表示 / 非表示",
        "---", "quit=Quorvel を終了"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows(tray_menu(c.language, c.update)), c.expected) << c.language;
  }
}

// The update row hangs on this function. A downloading status still carries "0.2.0" but gives no
// version, so the row goes once a download starts. A null version and a status that is no object
// at all both give nullopt instead of throwing.
TEST(TrayMenuTest, OnlyAnAvailableUpdateHasAVersion) {
  struct Case {
    Json status;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {Json{{"state", "idle"}}, std::nullopt},
      {Json{{"state", "checking"}}, std::nullopt},
      {Json{{"state", "upToDate"}}, std::nullopt},
      {Json{{"state", "available"}, {"version", "0.2.0"}, {"notes", nullptr}}, "0.2.0"},
      {Json{{"state", "downloading"}, {"version", "0.2.0"}, {"percent", 40}}, std::nullopt},
      {Json{{"state", "available"}, {"version", nullptr}}, std::nullopt},
      {Json(nullptr), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(available_update_version(c.status), c.version) << to_compact(c.status);
  }
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // set_current_locale() takes no app, so the language outlives a test. It is set here and put
    // back in TearDown() so that a test ending in "de" or "fr" does not change the labels of the
    // next.
    set_current_locale("en");
    t.shell.add_window("notch", platform::FakeWindow{.visible = true});
    // build_tray() fails in an app that has no tray, so the fake is registered before a test body
    // runs. The fixture keeps its own pointer to it, to inject failures and fire events.
    t.app.manage<platform::Tray>(tray);
    // The step reads the member on every call, so a test changes the status by assigning `update`
    // and then refreshing.
    settings_steps(t.app).update_status = [this](App&) { return update; };
  }
  void TearDown() override { set_current_locale("en"); }

  std::vector<std::string> tray_rows() {
    // An icon that was never built gives the single row "no tray", so a comparison fails with
    // readable text instead of reading an empty optional.
    std::optional<platform::Menu> menu = tray->tray_menu("main");
    return menu ? rows(*menu) : std::vector<std::string>{"no tray"};
  }
  // Needs the notch window to exist, since the result is dereferenced. The test that removes the
  // window asks window_exists() instead.
  bool notch_visible() { return t.shell.window("notch")->visible; }

  testing::TestApp t;
  std::shared_ptr<platform::FakeTray> tray = std::make_shared<platform::FakeTray>();
  Json update = Json{{"state", "idle"}};
};

TEST_F(TrayTest, BuildsTheIconWithItsMenuAndHandlers) {
  ASSERT_TRUE(build_tray(t.app).ok());
  std::optional<platform::TraySpec> spec = tray->tray("main");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->tooltip, "Quorvel");
  ASSERT_GT(spec->icon_png.size(), 8u);
  // A PNG file starts with the byte 0x89 and the letters PNG. The size check above is fatal
  // because these four bytes are read without a further check.
  EXPECT_EQ(std::string(spec->icon_png.begin(), spec->icon_png.begin() + 4), "\x89PNG");
  // Compared with tray_menu() itself: what counts here is that the build used the current language
  // and status. The wording is pinned by RowsPerLanguageAndUpdate.
  EXPECT_EQ(tray_rows(), rows(tray_menu("en", std::nullopt)));
  EXPECT_EQ(tray->menu_handler_count(), 1u);
}

TEST_F(TrayTest, BuildFailsWithoutATrayOrWhenTheIconCannotBeMade) {
  testing::TestApp bare;
  EXPECT_FALSE(build_tray(bare.app).ok());

  tray->set_failure("create_tray", "no icon for you");
  Result<void> built = build_tray(t.app);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "no icon for you");
  // The menu handler is registered only once the icon exists, so a failed build leaves none
  // behind.
  EXPECT_EQ(tray->menu_handler_count(), 0u);
}

TEST_F(TrayTest, RefreshFollowsTheUpdateStatusAndTheLanguage) {
  // Before the icon exists a refresh has nothing to do and succeeds.
  settings_steps(t.app).refresh_tray_menu = nullptr;
  // This calls the free function, not the settings step of the same name that was just cleared.
  EXPECT_TRUE(refresh_tray_menu(t.app).ok());
  ASSERT_TRUE(build_tray(t.app).ok());

  // The icon was built while the status was idle, so the update row can only come from the
  // refresh.
  update = Json{{"state", "available"}, {"version", "0.3.1"}, {"notes", "Fixes"}};
  ASSERT_TRUE(refresh_tray_menu(t.app).ok());
  EXPECT_EQ(tray_rows().front(), "update=Update available (0.3.1)");

  update = Json{{"state", "downloading"}, {"version", "0.3.1"}, {"percent", 5}};
  ASSERT_TRUE(refresh_tray_menu(t.app).ok());
  EXPECT_EQ(tray_rows().front(), "settings=Settings…");

  set_current_locale("de");
  ASSERT_TRUE(refresh_tray_menu(t.app).ok());
  EXPECT_EQ(tray_rows(),
            (std::vector<std::string>{"settings=Einstellungen…", "toggle=Notch ein- / ausblenden",
                                      "---", "quit=Quorvel beenden"}));

  // A failed refresh is the caller's to log; the old menu stays.
  tray->set_failure("set_tray_menu", "menu gone");
  // French would change the first label if the refresh went through. The German row below
  // therefore proves that the old menu was kept.
  set_current_locale("fr");
  Result<void> refreshed = refresh_tray_menu(t.app);
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error(), "menu gone");
  EXPECT_EQ(tray_rows().front(), "settings=Einstellungen…");
}

TEST_F(TrayTest, ToggleHidesAndShowsTheNotchAndRemembersTheChoice) {
  ASSERT_TRUE(build_tray(t.app).ok());
  // The fixture starts with the notch visible, so the first toggle hides it and sets the flag, and
  // the second undoes both.
  tray->choose("toggle");
  EXPECT_FALSE(notch_visible());
  EXPECT_TRUE(t.state->hidden_by_user);
  tray->choose("toggle");
  EXPECT_TRUE(notch_visible());
  EXPECT_FALSE(t.state->hidden_by_user);

  // Visibility that cannot be read counts as hidden: the notch is shown.
  ASSERT_TRUE(t.shell.hide_window("notch").ok());
  // hide_window() was called on the shell directly, which leaves the flag alone, so it is set by
  // hand to match a notch the user has hidden.
  t.state->hidden_by_user = true;
  t.shell.set_failure("window_visible", "no answer");
  tray->choose("toggle");
  EXPECT_TRUE(notch_visible());
  EXPECT_FALSE(t.state->hidden_by_user);
}

TEST_F(TrayTest, ToggleWithoutANotchWindowOnlyClearsTheFlag) {
  t.shell.remove_window("notch");
  t.state->hidden_by_user = true;
  t.shell.clear_calls();
  // Sent straight to the event function, as no icon is built here. A missing window is handled
  // like a hidden one: the toggle goes the way of showing, which clears the flag but creates no
  // window.
  tray_menu_event(t.app, "toggle");
  EXPECT_FALSE(t.state->hidden_by_user);
  EXPECT_FALSE(t.shell.window_exists("notch"));
}

// The flag records what the user chose, not what the window did, so it changes even when the shell
// refuses.
TEST_F(TrayTest, AFailedShowOrHideKeepsTheNewFlag) {
  t.shell.set_failure("hide_window", "cannot hide");
  set_notch_visible(t.app, false);
  EXPECT_TRUE(t.state->hidden_by_user);
  EXPECT_TRUE(notch_visible());
  // The hide has to succeed now. Otherwise the notch would still be visible and the failed show
  // below would prove nothing.
  t.shell.clear_failure("hide_window");
  set_notch_visible(t.app, false);
  t.shell.set_failure("show_window", "cannot show");
  set_notch_visible(t.app, true);
  EXPECT_FALSE(t.state->hidden_by_user);
  EXPECT_FALSE(notch_visible());
}

TEST_F(TrayTest, SettingsAndUpdateEntriesAndALeftClickOpenTheSettingsWindow) {
  ASSERT_TRUE(build_tray(t.app).ok());
  struct Case {
    std::string what;
    std::function<void()> act;
    bool opens;
  };
  // Of the icon events only the release of the left button opens the window. If the press did so
  // too, one click would act twice. An id that is not in the tray menu opens nothing.
  const std::vector<Case> cases = {
      {"settings entry", [&] { tray->choose("settings"); }, true},
      {"update entry", [&] { tray->choose("update"); }, true},
      {"left button up", [&] { tray->click_icon(TrayIconEvent::LeftUp); }, true},
      {"left button down", [&] { tray->click_icon(TrayIconEvent::LeftDown); }, false},
      {"right button up", [&] { tray->click_icon(TrayIconEvent::RightUp); }, false},
      {"middle button up", [&] { tray->click_icon(TrayIconEvent::MiddleUp); }, false},
      {"double click", [&] { tray->click_icon(TrayIconEvent::DoubleClick); }, false},
      {"a context menu entry", [&] { tray->choose("module-pin:clock"); }, false},
  };
  for (const Case& c : cases) {
    // Each case starts without the window, so its presence afterwards is the work of that case
    // alone.
    t.shell.remove_window("settings");
    c.act();
    EXPECT_EQ(t.shell.window_exists("settings"), c.opens) << c.what;
  }
  // An open settings window is brought to the front.
  t.shell.clear_calls();
  tray->choose("settings");
  std::vector<std::string> calls = t.shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "focus_window settings"), calls.end());
  EXPECT_TRUE(notch_visible());
  EXPECT_FALSE(t.state->hidden_by_user);
}

TEST_F(TrayTest, ASettingsWindowThatCannotOpenIsOnlyLogged) {
  ASSERT_TRUE(build_tray(t.app).ok());
  t.shell.set_failure("create_window", "no windows today");
  // The menu entry and the left click both run into the failure, and neither lets it escape from
  // the handler as an exception.
  tray->choose("settings");
  tray->click_icon(TrayIconEvent::LeftUp);
  EXPECT_FALSE(t.shell.window_exists("settings"));
}

TEST_F(TrayTest, QuitEndsWithCodeZero) {
  ASSERT_TRUE(build_tray(t.app).ok());
  try {
    // The fake shell throws FakeExit where a real one would end the process. It passes up through
    // choose() to the catch below, and a plain return lands on FAIL().
    tray->choose("quit");
    FAIL() << "quit did not end the process";
  } catch (const platform::FakeExit& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  // Nothing was stopped or hidden on the way out.
  EXPECT_TRUE(notch_visible());
}

}  // namespace
}  // namespace quorvel
