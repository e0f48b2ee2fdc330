#pragma once
// The record of a previous run's crash that the application state keeps: written and read by
// the diagnostics, shown by the settings window.
#include <string>

namespace quorvel {

// A previous run's crash, as kept in the crash marker. JSON keys in this order: "at" (the time),
// "version", "thread", "location", "message".
struct Crash {
  std::string time;      // local time of the panic, RFC 3339 with a numeric UTC offset
  std::string version;   // the version of the program that crashed
  std::string thread;    // "main", the thread's name, or "unnamed"
  std::string location;  // "file:line", home folder masked
  std::string message;   // home folder masked; "unknown panic" when there was no text
  bool operator==(const Crash&) const = default;
};

}  // namespace quorvel
