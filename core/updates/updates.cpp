/*
 * Runs update checks and installations against the one Updates object registered with the App. A
 * check asks the updater for a release, keeps what it finds as pending and publishes the outcome
 * as a status; an installation takes the pending release, downloads it, hands the bytes to the
 * installer and ends the process. Both claim the same busy flag first, so they exclude each other,
 * while the status, the pending release and the time of the last check each have a mutex of their
 * own. Status changes pass through set_update_status, which tells the windows and the tray. The
 * state must be registered before a check or an installation is asked for.
 */
#include "core/updates/updates.hpp"

#include <cstdlib>
#include <thread>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/state/commands.hpp"
#include "core/base/log.hpp"
#include "core/base/threads.hpp"
#include "core/i18n/i18n.hpp"
#include "core/state/settings_steps.hpp"

namespace quorvel::updates {

namespace {

// Clears the busy flag on every way out of a check or an installation, a thrown failure
// included: a flag left set would refuse every later check until the program restarts.
class BusyGuard {
 public:
  // The caller must have claimed the flag already: a guard built after a failed exchange would
  // clear the claim of whoever holds it.
  explicit BusyGuard(std::atomic<bool>& busy) : busy_(busy) {}
  ~BusyGuard() { busy_.store(false); }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  std::atomic<bool>& busy_;
};

// The local shared pointer ends with this function, so the reference relies on the App keeping its
// managed state.
Updates& require_updates(App& app) {
  std::shared_ptr<Updates> updates = app.state<Updates>();
  if (!updates) panic("the update state is not registered");
  return *updates;
}

// find_first_not_of gives npos for an empty text as well as for one of blanks only, so both count
// as no text.
bool has_text(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

std::string_view state_name(UpdateStatus::State state) {
  switch (state) {
    case UpdateStatus::State::Idle:
      return "idle";
    case UpdateStatus::State::Checking:
      return "checking";
    case UpdateStatus::State::UpToDate:
      return "upToDate";
    case UpdateStatus::State::Available:
      return "available";
    case UpdateStatus::State::Downloading:
      return "downloading";
  }
  return "idle";
}

}  // namespace

void to_json(Json& json, const UpdateStatus& status) {
  json = Json::object();
  json["state"] = state_name(status.state);
  if (status.state == UpdateStatus::State::Available) {
    json["version"] = status.version;
    json["notes"] = json_or_null(status.notes);
  } else if (status.state == UpdateStatus::State::Downloading) {
    json["version"] = status.version;
    // An unknown percentage is sent as null, which a page can tell from 0, a download that has
    // just begun.
    json["percent"] = status.percent ? Json(static_cast<unsigned>(*status.percent)) : Json(nullptr);
  }
}

void register_updates(App& app) {
  if (app.state<Updates>()) return;
  const std::string version = app.shell().version();
  register_updates(app,
                   std::make_shared<Updater>(build_updater_config(),
                                             make_curl_fetcher(build_fetch_policy(version))),
                   make_installer(installer_parent()));
}

void register_updates(App& app, std::shared_ptr<Updater> updater,
                      std::shared_ptr<Installer> installer) {
  auto updates = std::make_shared<Updates>();
  updates->updater = std::move(updater);
  updates->installer = std::move(installer);
  app.manage(updates);
  // The callback captures nothing: it looks the state up in the App it is handed, at each call.
  settings_steps(app).update_status = [](App& a) { return Json(updates::update_status(a)); };
}

UpdateStatus update_status(App& app) {
  Updates& updates = require_updates(app);
  std::lock_guard lock(updates.status_mutex);
  // The copy is made before the lock is released, so state, version and percentage belong to the
  // same moment.
  return updates.status;
}

std::optional<std::string> available_update_version(App& app) {
  UpdateStatus status = updates::update_status(app);
  if (status.state != UpdateStatus::State::Available) return std::nullopt;
  return status.version;
}

void set_update_status(App& app, UpdateStatus status) {
  Updates& updates = require_updates(app);
  const bool now_available = status.state == UpdateStatus::State::Available;
  bool was_available = false;
  {
    std::lock_guard lock(updates.status_mutex);
    // Every event wakes each window's page; a status that stays as it is (an automatic check
    // that failed or found nothing new) has nothing to tell them.
    if (updates.status == status) return;
    // Read before the next line overwrites it. Idle to Checking then leaves the tray alone, while
    // Available to Downloading refreshes it.
    was_available = updates.status.state == UpdateStatus::State::Available;
    updates.status = status;
  }
  // The lock has ended by here: std::mutex is not recursive, so a reader of the status reached
  // from the event or the tray refresh would otherwise lock it twice on this thread.
  app.emit("update-changed", Json(status));
  if (was_available != now_available) {
    if (Result<void> refreshed = refresh_tray_menu(app); !refreshed) {
      log::warn(TARGET, "cannot update the tray menu: " + refreshed.error());
    }
  }
}

Result<void> check_updates_task(App& app, bool show) {
  Updates& updates = require_updates(app);
  // exchange tests and claims the flag in one atomic step; a load followed by a store could let
  // two threads in. Finding it taken counts as success.
  if (updates.busy.exchange(true)) return {};
  BusyGuard guard(updates.busy);

  // Taken before "checking" replaces it. A failed check puts it back and leaves the pending
  // release untouched, so an update found earlier stays on offer.
  const UpdateStatus previous = updates::update_status(app);
  if (show) set_update_status(app, UpdateStatus{UpdateStatus::State::Checking});

  Result<std::optional<Release>> found =
      updates.updater ? updates.updater->check(app.shell().version())
                      : Result<std::optional<Release>>(fail("this build has no updater"));
  {
    std::lock_guard lock(updates.last_check_mutex);
    // Recorded for a failed check too, so the update thread waits for the next due time instead of
    // trying again at each wake-up.
    updates.last_check = Clock::now();
  }

  if (!found) {
    log::warn(TARGET, "cannot check for updates: " + found.error());
    set_update_status(app, previous);
    if (!show) return {};
    // A build made without a release key fails every check before any network is used: the
    // user's connection is not what to look at.
    if (updates.updater && updates.updater->config().public_key.empty()) {
      return fail(translate("updates.no_key"));
    }
    return fail(translate("updates.check_failed"));
  }
  if (!found.value()) {
    {
      std::lock_guard lock(updates.pending_mutex);
      // A release found earlier is dropped, or install_update could still take it while the status
      // says up to date.
      updates.pending.reset();
    }
    set_update_status(app, UpdateStatus{UpdateStatus::State::UpToDate});
    return {};
  }
  Release release = std::move(*found.value());
  log::info(TARGET, "update available: " + release.version);
  std::optional<std::string> notes;
  if (release.notes && has_text(*release.notes)) notes = release.notes;
  // Copied out first, because the move into pending leaves the strings of `release` unspecified.
  const std::string version = release.version;
  {
    std::lock_guard lock(updates.pending_mutex);
    updates.pending = std::move(release);
  }
  set_update_status(app, UpdateStatus::available(version, std::move(notes)));
  return {};
}

Result<void> install_update(App& app) {
  Updates& updates = require_updates(app);
  // The busy flag is looked at before the pending release is taken: an install request during a
  // check or another installation must leave the release where it is.
  if (updates.busy.exchange(true)) return fail(translate("updates.install_failed"));
  BusyGuard guard(updates.busy);

  std::optional<Release> release;
  {
    std::lock_guard lock(updates.pending_mutex);
    release.swap(updates.pending);
  }
  if (!release) return fail(translate("updates.none"));

  const UpdateStatus previous = updates::update_status(app);
  set_update_status(app, UpdateStatus::downloading(release->version, std::nullopt));

  DownloadProgress progress;
  const std::string version = release->version;
  // Pending is filled only by a check that went through the updater, so the updater exists here.
  // Chunks without a progress report leave the status alone.
  Result<std::string> bytes = updates.updater->download(
      *release, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
        if (auto report = progress.on_chunk(chunk, total)) {
          set_update_status(app, UpdateStatus::downloading(version, report->percent));
        }
      });
  Result<void> installed;
  if (!bytes) {
    installed = fail(bytes.error());
  } else {
    log::info(TARGET, "update " + version + " downloaded, installing");
    installed = updates.installer ? updates.installer->hand_off(bytes.value())
                                  : Result<void>(fail("this build has no installer"));
  }
  // A failed download and a failed hand-off meet here and get the same log line, status and
  // translated text.
  if (!installed) {
    log::error(TARGET, "cannot install the update: " + installed.error());
    set_update_status(app, previous);
    return fail(translate("updates.install_failed"));
  }
  // The installer runs on its own now and replaces this program; modules are not stopped, so
  // their hook entries stay in place meanwhile.
  app.shell().exit(0);
  std::abort();  // exit never returns
}

void auto_update_loop(const std::weak_ptr<App>& handle) {
  std::this_thread::sleep_for(FIRST_CHECK_DELAY);
  while (true) {
    {
      // Held only while awake: an App that is gone (a test's) ends the loop.
      std::shared_ptr<App> app = handle.lock();
      if (!app) return;
      // Stays false when no AppState is registered, so no automatic check runs then.
      bool enabled = false;
      if (std::shared_ptr<AppState> state = app->state<AppState>()) {
        enabled = state->config_copy().check_updates;
      }
      std::optional<Clock::time_point> last;
      if (std::shared_ptr<Updates> updates = app->state<Updates>()) {
        // The time is copied out and the lock released before the check below, which takes the
        // same mutex to record its own time.
        std::lock_guard lock(updates->last_check_mutex);
        last = updates->last_check;
      }
      if (check_due(enabled, last, Clock::now())) (void)check_updates_task(*app, false);
    }
    std::this_thread::sleep_for(WAKE_INTERVAL);
  }
}

void start_update_thread(const std::shared_ptr<App>& app) {
  // The thread holds only a weak pointer and is never joined; it ends by itself at the first
  // wake-up that finds the App gone.
  spawn_thread("updates", [handle = std::weak_ptr<App>(app->handle())] {
    auto_update_loop(handle);
  }).detach();
}

void register_update_commands(CommandHandlers& handlers) {
  handlers.add("check_updates", [](CommandCall& call) -> Result<Json> {
    if (Result<void> checked = check_updates_task(call.app, true); !checked) {
      return fail(checked.error());
    }
    // Null answers a check that found something, one that found nothing and one skipped as busy;
    // the outcome travels in the status.
    return Json(nullptr);
  });
  handlers.add("install_update", [](CommandCall& call) -> Result<Json> {
    if (Result<void> installed = install_update(call.app); !installed) {
      return fail(installed.error());
    }
    // Only completes the lambda's return paths: a successful install_update ends the process.
    return Json(nullptr);
  });
}

}  // namespace quorvel::updates
