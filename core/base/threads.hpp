#pragma once
// Every thread of the program is started here: it gets a name, and whatever escapes it is
// reported as a panic of that thread instead of ending the process without a trace.
#include <functional>
#include <string>
#include <thread>

namespace quorvel {

// Called with the thread's name, where it failed and what failed. The default logs it; the
// diagnostics install one that also leaves a crash marker.
using PanicReporter = void (*)(const std::string& thread, const std::string& location,
                               const std::string& message);
void set_panic_reporter(PanicReporter reporter);
void report_panic(const std::string& thread, const std::string& location,
                  const std::string& message);

// A fatal failure raised by the program itself; carries where it was raised.
struct Panic {
  std::string message;
  std::string location;
};
[[noreturn]] void panic(std::string message, const char* file = __builtin_FILE(),
                        int line = __builtin_LINE());

// Starts a named, detached-or-joinable thread whose escaping exceptions are reported.
std::thread spawn_thread(std::string name, std::function<void()> body);

// Runs body, reporting an escaping exception as a panic of the named thread. Returns false
// when the body panicked.
bool run_guarded(const std::string& name, const std::function<void()>& body);

void set_current_thread_name(const std::string& name);
std::string current_thread_name();

}  // namespace quorvel
