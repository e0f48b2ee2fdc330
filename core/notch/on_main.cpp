#include "core/notch/on_main.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/state/app.hpp"

namespace quorvel {

bool run_on_main_and_wait(App& app, std::function<void()> fn, std::chrono::milliseconds limit) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
  };
  auto pending = std::make_shared<Pending>();
  app.shell().run_on_main([pending, fn = std::move(fn)] {
    // Whatever fn throws is the main loop's to report; the waiter is released either way.
    struct Release {
      Pending& p;
      ~Release() {
        std::lock_guard lock(p.mutex);
        p.done = true;
        p.done_cv.notify_all();
      }
    } release{*pending};
    fn();
  });
  std::unique_lock lock(pending->mutex);
  return pending->done_cv.wait_for(lock, limit, [&] { return pending->done; });
}

}  // namespace quorvel
