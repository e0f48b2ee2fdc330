#pragma once
// The update state of the program: the status shown by the settings window and the tray, the
// release a check found, the time of the last check and the one busy flag that keeps checks and
// installations to one at a time; the check, the installation, the daily schedule and their
// commands.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/updates/handoff.hpp"
#include "core/updates/schedule.hpp"
#include "core/updates/updater.hpp"

namespace quorvel {
class App;
class CommandHandlers;
}  // namespace quorvel

namespace quorvel::updates {

inline constexpr std::string_view TARGET = "quorvel_lib::updates";

struct UpdateStatus {
  enum class State { Idle, Checking, UpToDate, Available, Downloading };
  State state = State::Idle;
  std::string version;                  // available, downloading
  std::optional<std::string> notes;     // available
  std::optional<std::uint8_t> percent;  // downloading

  static UpdateStatus available(std::string version, std::optional<std::string> notes) {
    return {State::Available, std::move(version), std::move(notes), std::nullopt};
  }
  static UpdateStatus downloading(std::string version, std::optional<std::uint8_t> percent) {
    return {State::Downloading, std::move(version), std::nullopt, percent};
  }
  bool operator==(const UpdateStatus&) const = default;
};

// {"state":"idle"}, {"state":"available","version":…,"notes":…},
// {"state":"downloading","version":…,"percent":…}, …
void to_json(Json& json, const UpdateStatus& status);

struct Updates {
  std::shared_ptr<Updater> updater;
  std::shared_ptr<Installer> installer;

  std::mutex last_check_mutex;
  std::optional<Clock::time_point> last_check;
  std::mutex status_mutex;
  UpdateStatus status;
  std::mutex pending_mutex;
  std::optional<Release> pending;
  // Set while a check or an installation runs.
  std::atomic<bool> busy{false};
};

// The updater and installer of this build: endpoint, key and test allowances from the build
// settings, the installer under the user's cache folder.
UpdaterConfig build_updater_config();
FetchPolicy build_fetch_policy(const std::string& version);

// Registers the update state (status idle, no check, nothing pending, not busy) and makes the
// settings view and the tray read its status. Keeps a state registered earlier (tests bring
// their own updater and installer).
void register_updates(App& app);
void register_updates(App& app, std::shared_ptr<Updater> updater,
                      std::shared_ptr<Installer> installer);

UpdateStatus update_status(App& app);
std::optional<std::string> available_update_version(App& app);
// Stores the status, emits "update-changed" and, when availability changed, refreshes the tray
// menu (a failure there is logged).
void set_update_status(App& app, UpdateStatus status);

// One check. `show` reports "checking" first and returns a failure as the translated
// "updates.check_failed"; without it a failure is only logged. A check while another check or an
// installation runs changes nothing.
Result<void> check_updates_task(App& app, bool show);

// Downloads, verifies and hands off the pending release, then ends the process. Refused with a
// translated text while a check or installation runs (the pending release stays), when nothing
// is pending, and when any step fails (the previous status comes back).
Result<void> install_update(App& app);

// The update thread: a first check 30 s after start, then a check at the first hourly wake-up
// at least a day after the last one, while automatic checks are on.
void auto_update_loop(const std::weak_ptr<App>& app);
void start_update_thread(const std::shared_ptr<App>& app);

// check_updates and install_update.
void register_update_commands(CommandHandlers& handlers);

}  // namespace quorvel::updates
