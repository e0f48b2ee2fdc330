#pragma once
// Window operations of the desktop shell belong to the main thread; the notch's own threads
// (watcher, reveals, guard) hand them over and wait for them.
#include <chrono>
#include <functional>

namespace quorvel {

class App;

// Runs fn on the main loop and waits for it. False when the main loop did not run it within the
// time limit (fn may still run later).
bool run_on_main_and_wait(App& app, std::function<void()> fn,
                          std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace quorvel
