// The session rows of the "claude-code" module: their content, acknowledgement, actions and
// context menu.
#include <algorithm>
#include <array>
#include <string_view>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/base/log.hpp"
#include "core/i18n/i18n.hpp"
#include "core/modules/claude_code/claude_code.hpp"
#include "core/state/settings_steps.hpp"

namespace quorvel {

namespace {

// Turns the table of sessions into sorted rows, and the ids picked in a row's menu back into
// settings changes. Hook events and acknowledgements change session state under sessions_mutex_.
// Menu picks change companions and colors under settings_mutex_, keyed by the session's working
// directory rather than its id, so sessions in one directory share them. The ids that menu()
// builds are the ones action() parses, so both must change together.
constexpr std::string_view MODULE_ID = "claude-code";

// The palette a companion on a row may be painted in, in menu order.
constexpr std::array<std::string_view, 9> COLOR_NAMES{
    "ink", "pink", "purple", "sky", "blue", "teal", "emerald", "lemon", "terracotta"};

// The match is exact, so "Pink" is refused. action() asks before it stores a color, and content()
// asks again before it shows a stored one.
bool is_color_name(std::string_view name) {
  return std::find(COLOR_NAMES.begin(), COLOR_NAMES.end(), name) != COLOR_NAMES.end();
}

}  // namespace

// ---- Sessions --------------------------------------------------------------------------------

void ClaudeCodeModule::apply_hook_event(const HookEvent& event) {
  // A request that was already on its way when the module stopped changes nothing.
  if (!active_) return;
  bool changed = false;
  {
    std::lock_guard lock(sessions_mutex_);
    // The quorvel:: prefix is needed: inside this method the bare name would find the member
    // itself, not the free function.
    changed =
        quorvel::apply_hook_event(session_table_, event, SessionClock::now(), wall_clock_ms());
  }
  // Published once the lock is released: content() takes the same mutex, so holding it here could
  // lock it twice on one thread.
  if (changed) publish();
}

// Empty both for an unknown session and for one without a working directory; callers treat the two
// alike. The key is returned by value, so it stays usable after the lock is gone.
std::optional<std::string> ClaudeCodeModule::session_project_key(const std::string& session) {
  std::lock_guard lock(sessions_mutex_);
  auto found = session_table_.find(session);
  if (found == session_table_.end()) return std::nullopt;
  return found->second.cwd;
}

std::vector<ContentItem> ClaudeCodeModule::content() {
  if (!active_) return {};
  const ClaudeCodeSettings settings = settings_copy();
  CompanionCatalog catalog;
  {
    std::lock_guard lock(once_mutex_);
    catalog = companions_;
  }

  // Held until the rows are built, because the list below points into the table and a change to it
  // could leave those pointers dangling.
  std::lock_guard lock(sessions_mutex_);
  std::vector<const Session*> sessions;
  sessions.reserve(session_table_.size());
  for (const auto& [id, session] : session_table_) sessions.push_back(&session);
  std::sort(sessions.begin(), sessions.end(), [](const Session* a, const Session* b) {
    // The id breaks ties, so rows keep their places between calls: b at 100, a at 100 and c at 50
    // come out as c, a, b.
    if (a->started_ms != b->started_ms) return a->started_ms < b->started_ms;
    return a->id < b->id;
  });

  std::vector<ContentItem> rows;
  rows.reserve(sessions.size());
  for (const Session* session : sessions) {
    ContentItem row;
    row.id = session->id;
    row.title = session_title(session->cwd);
    row.label = translate("claude-code.state." + std::string(session_state_name(session->state)));
    row.detail = session->tool;
    // Cast by number, so the values of Tone must stay in step with those of SessionState.
    row.tone = static_cast<Tone>(static_cast<int>(session->state));
    row.dot = true;
    if (session->cwd) {
      auto chosen = settings.companions.find(*session->cwd);
      // A stored companion that the catalog does not know is skipped, and the row keeps just its
      // dot.
      if (chosen != settings.companions.end() && catalog.is_known(chosen->second)) {
        ItemCompanion companion;
        companion.id = chosen->second;
        companion.size = settings.companion_size;
        auto color = settings.companion_colors.find(*session->cwd);
        // An unknown color name does not cost the row its companion; only the color stays unset.
        if (color != settings.companion_colors.end() && is_color_name(color->second)) {
          companion.color = color->second;
        }
        row.companion = std::move(companion);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> ClaudeCodeModule::placeholder() {
  // A server error comes first, since it matters even when the hooks are installed.
  if (auto error = server_error()) return error;
  if (hooks_installed()) return translate("claude-code.no_session");
  return translate("claude-code.not_connected");
}

void ClaudeCodeModule::acknowledge_all() {
  bool changed = false;
  {
    std::lock_guard lock(sessions_mutex_);
    for (auto& [id, session] : session_table_) {
      // Only finished states are reset; a session in any other state keeps it, and nothing is
      // published if none matched.
      if (session.state == SessionState::Done || session.state == SessionState::Error) {
        session.state = SessionState::Idle;
        changed = true;
      }
    }
  }
  if (changed) publish();
}

void ClaudeCodeModule::acknowledge(const std::string& item) {
  bool changed = false;
  {
    std::lock_guard lock(sessions_mutex_);
    auto found = session_table_.find(item);
    if (found != session_table_.end() &&
        (found->second.state == SessionState::Done || found->second.state == SessionState::Error)) {
      found->second.state = SessionState::Idle;
      changed = true;
    }
  }
  if (changed) publish();
}

void ClaudeCodeModule::action(const std::string& item, const std::string& action) {
  const auto project = session_project_key(item);
  if (!project) return;
  CompanionCatalog catalog;
  {
    std::lock_guard lock(once_mutex_);
    catalog = companions_;
  }
  {
    std::lock_guard lock(settings_mutex_);
    if (action == "dot") {
      // The color chosen for the project is kept, so picking a companion again brings it back.
      current_settings_.companions.erase(*project);
    } else if (action.starts_with("companion:")) {
      // Drops the prefix: "companion:" is 10 characters, so "companion:x" leaves "x". An id that
      // fails the check below returns before anything is saved or published.
      const std::string id = action.substr(std::string_view("companion:").size());
      if (!catalog.is_known(id)) return;
      current_settings_.companions[*project] = id;
    } else if (action.starts_with("color:")) {
      const std::string color = action.substr(std::string_view("color:").size());
      if (!is_color_name(color)) return;
      current_settings_.companion_colors[*project] = color;
    } else if (action == "state-color") {
      current_settings_.companion_colors.erase(*project);
    } else {
      return;
    }
    // Saved under the same lock as the change, so no other holder of it can alter the settings in
    // between.
    save_settings_locked(current_settings_);
  }
  publish();
}

std::vector<MenuEntry> ClaudeCodeModule::menu(const std::string& item) {
  const auto project = session_project_key(item);
  if (!project) return {};
  const ClaudeCodeSettings settings = settings_copy();
  CompanionCatalog catalog;
  {
    std::lock_guard lock(once_mutex_);
    catalog = companions_;
  }
  auto chosen = settings.companions.find(*project);
  const bool has_companion = chosen != settings.companions.end();

  std::vector<MenuEntry> groups;
  MenuEntry companions{.label = translate("claude-code.menu.companion"), .choices = {}};
  companions.choices.push_back(
      {.id = "dot", .label = translate("claude-code.menu.dot"), .selected = !has_companion});
  for (const std::string& id : catalog.ids()) {
    companions.choices.push_back({.id = "companion:" + id,
                                  .label = catalog.name(id),
                                  .selected = has_companion && chosen->second == id});
  }
  groups.push_back(std::move(companions));

  // Colors apply to a companion only, so a row that shows the plain dot gets a single group.
  if (has_companion) {
    auto color = settings.companion_colors.find(*project);
    const bool has_color = color != settings.companion_colors.end();
    MenuEntry colors{.label = translate("claude-code.menu.color"), .choices = {}};
    colors.choices.push_back({.id = "state-color",
                              .label = translate("claude-code.menu.default_color"),
                              .selected = !has_color});
    for (std::string_view name : COLOR_NAMES) {
      colors.choices.push_back({.id = "color:" + std::string(name),
                                .label = translate("companion.color." + std::string(name)),
                                .selected = has_color && color->second == name});
    }
    groups.push_back(std::move(colors));
  }
  return groups;
}

}  // namespace quorvel
