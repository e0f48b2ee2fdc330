#pragma once
// Modules sometimes have something worth showing unasked: a new track, a volume change.
// spotlight_module asks the notch shell to show that module in the folded notch for a while;
// reveal_module does the same and, while a fullscreen window keeps the notch hidden, shows the
// notch window over that window for the time given and hides it again afterwards.
//
// Both are called from the modules' own threads and return at once.
#include <chrono>
#include <string_view>

#include "core/base/json.hpp"

namespace quorvel {

class App;
struct ModuleContext;

// The window stays this long after the shell's own time: the front end slides the notch out of
// view first.
inline constexpr std::chrono::milliseconds REVEAL_TAIL{450};
// Before showing, the front end gets this long to move its content out of view.
inline constexpr std::chrono::milliseconds REVEAL_SHOW_DELAY{60};
// A media key's reveal waits for the player to have answered the key.
inline constexpr std::chrono::milliseconds MEDIA_REVEAL_DELAY{150};

// {"module", "ms"}: the duration in whole milliseconds, truncated (a negative one counts as 0).
Json spotlight_payload(std::string_view module, std::chrono::nanoseconds duration);

// Emits "spotlight" to every web view.
void spotlight_module(App& app, std::string_view module, std::chrono::nanoseconds duration);
void spotlight_module(const ModuleContext& module, std::chrono::nanoseconds duration);

// spotlight_module, and while the notch is hidden for a fullscreen window (and not by the user),
// "reveal" and a thread that shows the window and hides it again at the deadline.
void reveal_module(App& app, std::string_view module, std::chrono::nanoseconds duration);
void reveal_module(const ModuleContext& module, std::chrono::nanoseconds duration);

// The body of the media module's key thread: waits MEDIA_REVEAL_DELAY, then reveals "media" for
// 3 s.
void delayed_media_reveal(App& app);

// True while the watcher keeps the notch hidden for a fullscreen window; readable from any thread.
bool fullscreen_hidden(App& app);

// Runs delayed_media_reveal on a thread of its own, counted with the reveal threads.
void reveal_media_after_key(App& app);

// Waits until every reveal thread has ended; false when they did not end in time (for tests).
bool wait_for_reveals(App& app, std::chrono::milliseconds limit);

}  // namespace quorvel
