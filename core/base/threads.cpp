/*
 * Runs thread bodies behind a catch-all, so that an escaping exception becomes a report and not
 * the end of the process. A new thread first stores its name, then runs its body guarded. What
 * escapes goes through the shared atomic reporter, which logs it unless another one was installed.
 */
#include "core/base/threads.hpp"

#include <atomic>
#include <exception>

#include "core/base/log.hpp"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace quorvel {

namespace {

void log_panic(const std::string& thread, const std::string& location, const std::string& message) {
  log::error("quorvel_lib::diagnostics",
             "thread '" + thread + "' panicked at " + location + ": " + message);
}

std::atomic<PanicReporter> reporter{&log_panic};
// A thread that never set a name reads as "main".
thread_local std::string thread_name = "main";

}  // namespace

// Null restores the logging default, so report_panic has a function to call.
void set_panic_reporter(PanicReporter r) { reporter = r ? r : &log_panic; }

void report_panic(const std::string& thread, const std::string& location,
                  const std::string& message) {
  reporter.load()(thread, location, message);
}

void panic(std::string message, const char* file, int line) {
  throw Panic{std::move(message), std::string(file) + ":" + std::to_string(line)};
}

// Panic does not derive from std::exception, so it needs its own handler, the one that knows a
// location.
bool run_guarded(const std::string& name, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const Panic& p) {
    report_panic(name, p.location, p.message);
  } catch (const std::exception& e) {
    report_panic(name, "unknown location", e.what());
  } catch (...) {
    report_panic(name, "unknown location", "unknown panic");
  }
  return false;
}

std::thread spawn_thread(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    set_current_thread_name(name);
    run_guarded(name, body);
  });
}

void set_current_thread_name(const std::string& name) {
  thread_name = name;
#if defined(__linux__)
  // The kernel keeps at most 15 characters.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

std::string current_thread_name() { return thread_name; }

}  // namespace quorvel
