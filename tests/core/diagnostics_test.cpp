// The panic hook, the crash marker, the crash report and the commands of the crash card and the
// log buttons; and set-up's part in them (the marker taken at start, the settings window opened).
#include "core/diagnostics/diagnostics.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/setup.hpp"
#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "app/command_handlers.hpp"
#include "core/state/commands.hpp"
#include "core/base/threads.hpp"
#include "core/i18n/i18n.hpp"
#include "core/platform/fake/fake_desktop.hpp"
#include "core/platform/fake/fake_shell.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// No test leaves the process-wide panic hook pointing at its temporary folder (set-up installs
// it too): after every test the default reporter is back.
class UninstallPanicHook : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { uninstall_panic_hook(); }
};
// The initialiser runs before main starts the tests, which is early enough for the listener to see
// them all; the bool exists just to give it a place to run. The listener list takes ownership of
// the object, so nothing deletes it here.
const bool listener_added = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new UninstallPanicHook);
  return true;
}();

// Two random numbers in the name keep parallel or repeated runs apart, and clearing the path first
// guarantees an empty folder. The caller has to remove it afterwards.
fs::path fresh_folder(const std::string& stem) {
  std::random_device device;
  fs::path path = fs::temp_directory_path() /
                  ("quorvel-" + stem + "-" + std::to_string(device()) + std::to_string(device()));
  fs::remove_all(path);
  fs::create_directories(path);
  return path;
}

// Reads the bytes as they are, with no line end conversion. A missing file reads as an empty text,
// so a test that expects a marker fails when parsing it.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces what was there. It does not create the parent folder: without one nothing is written
// and no error is raised, so callers create the folder first.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// ---- Crash record -------------------------------------------------------------------------------

TEST(CrashRecord, WrittenCompactInKeyOrder) {
  // The first field is called time in the struct but "at" in the JSON text.
  const Crash crash{"2025-03-04T05:06:07+01:00", "0.1.4", "main", "core/state/app.cpp:10", "boom"};
  EXPECT_EQ(to_compact(Json(crash)),
            R"({"at":"2025-03-04T05:06:07+01:00","version":"0.1.4","thread":"main",)"
            R"("location":"core/state/app.cpp:10","message":"boom"})");
  // Writing and reading back must give an equal record, since one run writes the marker and the
  // next one reads it.
  EXPECT_EQ(parse_crash(to_compact(Json(crash))).value(), crash);
}

TEST(CrashRecord, ReadsTheObjectOrTheArrayForm) {
  // The array form goes by position. The object form goes by name, so its keys may come in any
  // order and unknown ones such as "extra" are ignored.
  const Crash expected{"t", "v", "th", "l", "m"};
  EXPECT_EQ(parse_crash(R"(["t","v","th","l","m"])").value(), expected);
  EXPECT_EQ(parse_crash(R"( {"message":"m","location":"l","thread":"th","version":"v","at":"t",)"
                        R"("extra":1} )")
                .value(),
            expected);

  struct Case {
    const char* text;
    const char* reason;
  };
  // The array must have exactly five entries; both four and six are refused. In the last case the
  // wrong type of "at" is reported rather than the four missing fields, so the fields are checked
  // in order and the first problem wins.
  for (const Case c : {
           Case{R"({"at":"t","version":"v","thread":"th","location":"l"})",
                "missing field `message`"},
           Case{R"({"at":1,"version":"v","thread":"th","location":"l","message":"m"})",
                "expected a string at at"},
           Case{R"(["t","v","th","l"])", "invalid length 4"},
           Case{R"(["t","v","th","l","m","x"])", "invalid length 6"},
           Case{R"(["t","v","th","l",5])", "expected a string at message"},
           Case{R"("crash")", "expected struct Crash"},
           Case{R"(["t","v","th","l","m"] trailing)", "syntax error"},
           Case{"", "syntax error"},
           Case{"{", "syntax error"},
           // A number beyond a double is no string either; it must not throw.
           Case{R"({"at":1e400,"version":"v","thread":"th","location":"l","message":"m"})",
                "expected a string at at"},
           Case{R"({"at":1e400})", "expected a string at at"},
       }) {
    SCOPED_TRACE(c.text);
    const Result<Crash> parsed = parse_crash(c.text);
    ASSERT_FALSE(parsed.ok());
    // The reason is searched for inside the error, which leaves the parser free to add a position
    // or other details around it.
    EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << parsed.error();
  }
}

// Runs with TZ set to a POSIX rule (no time zone database needed), then puts it back.
class WithTimeZone {
 public:
  explicit WithTimeZone(const char* tz) {
    // The old value is copied into a string at once, because the pointer from getenv may no longer
    // be valid after setenv. The variable belongs to the whole process, so no other thread should
    // read the environment meanwhile.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // A variable that was unset is removed again rather than set to an empty text, which libc would
  // treat as a time zone setting of its own. tzset makes libc read the restored value.
  ~WithTimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set before.
  std::optional<std::string> old_;
};

TEST(CrashRecord, TimeIsRfc3339WithANumericOffsetAndTheShortestExactFraction) {
  using namespace std::chrono;
  // 2025-03-04 05:06:07 UTC
  const system_clock::time_point whole{seconds{1741064767}};
  {
    // The fraction has no digits, three, six or nine, whichever is the first to hold the value
    // exactly: 500 ms gives .500, 123456 microseconds give six digits, and one nanosecond needs
    // nine.
    WithTimeZone utc("UTC0");
    EXPECT_EQ(rfc3339_local(whole), "2025-03-04T05:06:07+00:00") << "never Z";
    EXPECT_EQ(rfc3339_local(whole + milliseconds{500}), "2025-03-04T05:06:07.500+00:00");
    EXPECT_EQ(rfc3339_local(whole + microseconds{123456}), "2025-03-04T05:06:07.123456+00:00");
    EXPECT_EQ(rfc3339_local(whole + nanoseconds{1}), "2025-03-04T05:06:07.000000001+00:00");
    // 120 ms is written .120, not .12: zeros within a group of three digits are kept.
    EXPECT_EQ(rfc3339_local(whole + microseconds{120000}), "2025-03-04T05:06:07.120+00:00");
  }
  {
    // POSIX rules count the hours to add to local time to get UTC, so the sign is the reverse of
    // the printed one: "IST-5:30" is east, and 05:06 becomes 10:36 with +05:30.
    WithTimeZone india("IST-5:30");
    EXPECT_EQ(rfc3339_local(whole), "2025-03-04T10:36:07+05:30");
  }
  {
    // The other direction: "XST3" is three hours behind UTC, so 05:06 becomes 02:06 with -03:00.
    WithTimeZone west("XST3");
    EXPECT_EQ(rfc3339_local(whole), "2025-03-04T02:06:07-03:00");
  }
}

// ---- Panic hook ---------------------------------------------------------------------------------

class PanicHookTest : public ::testing::Test {
 protected:
  // The folder "logs" itself is not created, just its parent. Tests that expect a marker therefore
  // also show that the hook creates the folder, and tests that write a marker by hand must create
  // it themselves.
  void SetUp() override { logs_ = fresh_folder("diagnostics-logs") / "logs"; }
  void TearDown() override {
    // The hook goes first, so that nothing can write a marker into the folder while it is being
    // removed.
    uninstall_panic_hook();
    fs::remove_all(logs_.parent_path());
  }

  fs::path marker() const { return logs_ / "quorvel.crash"; }
  Json marker_json() const { return Json::parse(read_file(marker())); }

  // Runs fn, returning what went to the log (standard output) and to the error output.
  template <class F>
  std::pair<std::string, std::string> captured(F&& fn) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Threads started by fn must be joined inside it, or their output may miss the capture. An
    // exception leaving fn would skip the two calls below and leave the streams redirected, so the
    // callers guard what they throw.
    fn();
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {out, err};
  }

  fs::path logs_;
};

TEST_F(PanicHookTest, APanicInAWorkerIsLoggedAndLeavesTheMarker) {
  install_panic_hook(logs_, "0.1.4");
  int line = 0;
  const auto [out, err] = captured([&] {
    std::thread worker = spawn_thread("media-session", [&] {
      // Works out the line of the panic call, which must stay directly below this one: the report
      // names the place where panic was called.
      line = __LINE__ + 1;
      panic("no session: " + std::to_string(42));
    });
    worker.join();
  });
  const std::string location = std::string(__FILE__) + ":" + std::to_string(line);
  // The log and the marker show the path with the home folder masked, while the standard report on
  // the error output keeps the full path. The checks below use one form or the other accordingly.
  const std::string shown = redact_home(location, home_folder());
  EXPECT_NE(out.find("[quorvel_lib::diagnostics][ERROR] panic in thread media-session at " + shown +
                     ": no session: 42"),
            std::string::npos)
      << out;
  EXPECT_NE(err.find("thread 'media-session' panicked at " + location + ":\nno session: 42"),
            std::string::npos)
      << err;

  const std::string text = read_file(marker());
  // Parsing and writing the text again gives the compact form, so any extra space or line end in
  // the file would show up as a difference.
  EXPECT_EQ(text, to_compact(Json::parse(text))) << "compact, no line end";
  const Crash crash = parse_crash(text).value();
  EXPECT_EQ(crash.version, "0.1.4");
  EXPECT_EQ(crash.thread, "media-session");
  EXPECT_EQ(crash.location, shown);
  EXPECT_EQ(crash.message, "no session: 42");
  // The clock is real here, so just the shape is checked: a fraction of three, six or nine digits
  // or none, then a numeric offset.
  EXPECT_TRUE(std::regex_match(
      crash.time,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")))
      << crash.time;
}

TEST_F(PanicHookTest, TheHomeFolderIsMaskedInTheLogAndTheMarker) {
  if (!home_folder()) GTEST_SKIP() << "no home folder to mask";
  install_panic_hook(logs_, "0.1.4");
  const std::string home = *home_folder();
  const auto [out, err] = captured([&] {
    // run_guarded runs the function on this very thread under the given name and reports what it
    // throws. Throwing Panic directly sets the location by hand, so both the text and the location
    // can contain the home folder.
    run_guarded("watcher", [&] {
      throw Panic{"cannot read " + home + "/.config/x.json", home + "/src/watcher.cpp:7"};
    });
  });
  // This looks at the log alone; the error output is not masked, as the worker test above expects.
  EXPECT_EQ(out.find(home + "/"), std::string::npos) << out;
  EXPECT_NE(out.find("panic in thread watcher at ~/src/watcher.cpp:7: cannot read "
                     "~/.config/x.json"),
            std::string::npos)
      << out;
  const Crash crash = parse_crash(read_file(marker())).value();
  EXPECT_EQ(crash.location, "~/src/watcher.cpp:7");
  EXPECT_EQ(crash.message, "cannot read ~/.config/x.json");
}

TEST_F(PanicHookTest, PanicsWithoutTextAndOtherExceptions) {
  install_panic_hook(logs_, "0.1.4");
  // An int carries no text, so the message falls back to "unknown panic". The capture is used just
  // to keep the output out of the test log.
  captured([] { run_guarded("ticker", [] { throw 42; }); });
  Crash crash = parse_crash(read_file(marker())).value();
  EXPECT_EQ(crash.message, "unknown panic");
  EXPECT_EQ(crash.thread, "ticker");

  // For a standard exception the message is the text from what().
  captured([] { run_guarded("pool", [] { throw std::runtime_error("formatted 7 times"); }); });
  crash = parse_crash(read_file(marker())).value();
  EXPECT_EQ(crash.message, "formatted 7 times") << "a later panic replaces the marker";
  EXPECT_EQ(crash.thread, "pool");

  // Called directly with an empty thread name and an empty message, each of which gets its own
  // substitute.
  captured([] { panic_hook("", "x.cpp:1", ""); });
  crash = parse_crash(read_file(marker())).value();
  EXPECT_EQ(crash.thread, "unnamed");
  EXPECT_EQ(crash.message, "unknown panic");
}

TEST_F(PanicHookTest, AMarkerThatCannotBeWrittenIsSkipped) {
  // A plain file stands where the parent of the log folder should be, so creating the folder fails
  // whatever rights the user has, even as root.
  const fs::path blocked = logs_.parent_path() / "file-not-folder";
  write_file(blocked, "x");
  install_panic_hook(blocked / "logs", "0.1.4");
  const auto [out, err] = captured([] { run_guarded("t", [] { panic("still logged"); }); });
  // The failed write must not end the report: both outputs still come, and nothing is thrown back
  // at the guarded thread.
  EXPECT_NE(out.find("still logged"), std::string::npos);
  EXPECT_NE(err.find("still logged"), std::string::npos) << "the standard report still comes";
}

TEST_F(PanicHookTest, WithoutTheHookNothingIsWritten) {
  captured([] { run_guarded("t", [] { panic("default reporter"); }); });
  // Without the hook, run_guarded still catches the panic, but no marker appears.
  EXPECT_FALSE(fs::exists(marker()));
}

using PanicHookDeathTest = PanicHookTest;

TEST_F(PanicHookDeathTest, AnExceptionEscapingAnUnguardedThreadLeavesTheMarker) {
  // The fast style forks at EXPECT_DEATH, so the child shares this test's logs_ path. The
  // threadsafe style would start the program again, and SetUp there would choose another random
  // folder, leaving the marker where the parent does not look.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(
      {
        install_panic_hook(logs_, "0.1.4");
        std::thread([] { throw std::runtime_error("escaped the thread"); }).join();
      },
      "escaped the thread");
  // Read by the parent after the child has died: the marker is a file, so it outlives the process
  // that wrote it.
  const Crash crash = parse_crash(read_file(marker())).value();
  // A plain std::thread was given no name, and a standard exception carries no source location,
  // hence the two substitute texts.
  EXPECT_EQ(crash.thread, "unnamed");
  EXPECT_EQ(crash.message, "escaped the thread");
  EXPECT_EQ(crash.location, "unknown location");
}

TEST_F(PanicHookDeathTest, TerminateOnTheMainThreadLeavesTheMarker) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(
      {
        install_panic_hook(logs_, "0.1.4");
        std::terminate();
      },
      "panicked");
  const Crash crash = parse_crash(read_file(marker())).value();
  // The child runs the statement on its main thread, which is reported as "main" rather than
  // "unnamed".
  EXPECT_EQ(crash.thread, "main");
  // terminate was called with no exception in flight, so there is no what() text to take and a
  // fixed message is used.
  EXPECT_EQ(crash.message, "terminate called without an active exception");
}

// The start reads a marker of at most 1 MB: a longer message is cut short so that the crash is
// still reported, with the start of its message.
TEST_F(PanicHookTest, AMarkerIsNeverWrittenLargerThanTheStartReads) {
  install_panic_hook(logs_, "0.1.4");
  // Three million characters, about three times the limit. The recognisable beginning shows which
  // end of the message survives the cut.
  const std::string message = "out of patience: " + std::string(3'000'000, 'x');
  captured([&] { run_guarded("pool", [&] { throw std::runtime_error(message); }); });
  EXPECT_LE(fs::file_size(marker()), 1024u * 1024u);
  ::testing::internal::CaptureStdout();
  // Writer and reader are checked together: a file even slightly above the limit could be written
  // but would not be taken here.
  const std::optional<Crash> crash = take_crash_marker(logs_);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(crash.has_value());
  EXPECT_EQ(crash->thread, "pool");
  EXPECT_TRUE(crash->message.starts_with("out of patience: xxx"));
  // The cut is marked by an ellipsis (U+2026), whose three bytes in UTF-8 also have to fit within
  // the limit.
  EXPECT_TRUE(crash->message.ends_with("x\u2026"));
}

// ---- Taking the marker at start -----------------------------------------------------------------

TEST_F(PanicHookTest, NoMarkerIsNoCrash) {
  ::testing::internal::CaptureStdout();
  // Here not even the log folder exists. That is the normal start, so nothing is logged.
  EXPECT_FALSE(take_crash_marker(logs_).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(PanicHookTest, AValidMarkerIsTakenAndDeleted) {
  fs::create_directories(logs_);
  const Crash crash{"2025-03-04T05:06:07+01:00", "0.1.3", "main", "core/state/app.cpp:9", "boom"};
  write_file(marker(), to_compact(Json(crash)));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(take_crash_marker(logs_), crash);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Deleted as soon as it is taken, so that the next start does not report the same crash again.
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(PanicHookTest, AnUnreadableMarkerIsDeletedAndLogged) {
  fs::create_directories(logs_);
  // 140,000 bytes, well below 1 MB, so the text is refused for its depth and not for its size. A
  // recursive reader without a depth limit could run out of stack on it and crash at every start.
  const std::string deep = std::string(70'000, '[') + std::string(70'000, ']');
  struct Case {
    std::string content;
    std::string reason;
  };
  // The deep value is tried on its own and as the value of "at", because the depth limit has to
  // hold for both the record and its fields.
  for (const Case& c :
       {Case{"{\"at\": oops", "line 1"}, Case{R"({"at":)" + deep + "}", "nested deeper than"},
        Case{deep, "nested deeper than"}}) {
    // Just the first 20 characters, as the deep texts would flood a failure message.
    SCOPED_TRACE(c.content.substr(0, 20));
    write_file(marker(), c.content);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(take_crash_marker(logs_).has_value());
    const std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(logged.find("[quorvel_lib::diagnostics][WARN] unreadable crash marker: "),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find(c.reason), std::string::npos) << logged;
    // An unreadable marker is removed as well, or the warning would return at every start.
    EXPECT_FALSE(fs::exists(marker()));
  }
}

TEST_F(PanicHookTest, AMarkerWithANumberBeyondADoubleIsDeletedAndLogged) {
  fs::create_directories(logs_);
  // Valid JSON syntax, but 1e400 is larger than a double can hold, which a JSON library may report
  // by throwing instead of by a parse error.
  write_file(marker(), R"({"at":1e400})");
  ::testing::internal::CaptureStdout();
  std::optional<Crash> taken;
  // taken is declared outside so that the result can still be checked after the macro, which runs
  // the statement in a block of its own.
  EXPECT_NO_THROW(taken = take_crash_marker(logs_));
  EXPECT_FALSE(taken.has_value());
  const std::string logged = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(logged.find("unreadable crash marker: "), std::string::npos) << logged;
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(PanicHookTest, AMarkerThatIsNotTextStaysAndIsNotReported) {
  fs::create_directories(logs_);
  // The bytes 0xff and 0xfe never occur in UTF-8, so the file cannot be read as text at all.
  // Unlike broken JSON, this leaves the file in place and logs nothing.
  write_file(marker(), "{\"at\": \"\xff\xfe\"}");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(take_crash_marker(logs_).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(fs::exists(marker()));
}

// ---- Crash report -------------------------------------------------------------------------------

std::string numbered_log(int lines, bool final_line_feed) {
  std::string text;
  for (int i = 1; i <= lines; ++i) {
    text += "line " + std::to_string(i);
    // The last line gets its line feed on request, so both endings of a log can be tried.
    if (i < lines || final_line_feed) text += "\n";
  }
  return text;
}

TEST(CrashReport, KeepsTheLast200LinesOfTheLog) {
  EXPECT_EQ(last_lines(numbered_log(150, true), 200).size(), 150u);
  const auto tail = last_lines(numbered_log(250, false), 200);
  ASSERT_EQ(tail.size(), 200u);
  EXPECT_EQ(tail.front(), "line 51");
  EXPECT_EQ(tail.back(), "line 250");
  // The carriage return goes with the line feed, and the final line end does not start another
  // line. Empty lines in the middle are kept, as the next check shows.
  EXPECT_EQ(last_lines("a\r\nb\r\n", 200), (Names{"a", "b"})) << "no empty line after the end";
  EXPECT_EQ(last_lines("a\n\nb", 200), (Names{"a", "", "b"}));
  EXPECT_TRUE(last_lines("", 200).empty());
}

TEST(CrashReport, SystemTextFromOsReleaseAndTheKernel) {
  // PRETTY_NAME wins over NAME and VERSION_ID when all are present, and its quotes are removed.
  EXPECT_EQ(system_text("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                        "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
                        "6.1.0-18-amd64"),
            "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)");
  // Without PRETTY_NAME the name and version are joined; with no version the name stands alone,
  // and with neither the result is "Linux".
  EXPECT_EQ(os_release_name("NAME=Fedora\nVERSION_ID=40\n"), "Fedora 40");
  EXPECT_EQ(os_release_name("NAME='Arch Linux'\n"), "Arch Linux");
  EXPECT_EQ(os_release_name("# nothing\n"), "Linux");
  // With neither the file nor the kernel version known there is still a text, with an empty place
  // after "kernel", and no failure.
  EXPECT_EQ(system_text(std::nullopt, std::nullopt), "Linux (kernel )");
  EXPECT_FALSE(current_system_text().empty());
  EXPECT_FALSE(current_architecture().empty());
}

TEST(CrashReport, TextWithAndWithoutACrash) {
  // Without a crash the report has no crash line, just the empty line before the log. The final
  // line feed of the log is dropped.
  EXPECT_EQ(
      crash_report_text("0.1.4", "Debian 12 (kernel 6.1)", "x86_64", std::nullopt, "one\ntwo\n"),
      "Quorvel 0.1.4\nSystem: Debian 12 (kernel 6.1) (x86_64)\n\n--- Log ---\none\ntwo");
  // The crash carries its own version: 0.1.3 wrote the marker and 0.1.4 makes the report, as
  // happens after an update. Both appear.
  const Crash crash{"2025-03-04T05:06:07+01:00", "0.1.3", "watcher", "~/src/w.cpp:7", "boom"};
  EXPECT_EQ(crash_report_text("0.1.4", "Linux (kernel 6.1)", "x86_64", crash, ""),
            "Quorvel 0.1.4\nSystem: Linux (kernel 6.1) (x86_64)\n"
            "Crash: 2025-03-04T05:06:07+01:00 (version 0.1.3), thread watcher at ~/src/w.cpp:7\n"
            "boom\n\n--- Log ---\n")
      << "a missing log ends the report with that line and its line feed";
}

// ---- Commands -----------------------------------------------------------------------------------

class DiagnosticsCommands : public ::testing::Test {
 protected:
  DiagnosticsCommands() : app_(shell_, desktop_) {}

  void SetUp() override {
    root_ = fresh_folder("diagnostics-commands");
    // The app and the fixture share this state, so a test can plant a crash before a command and
    // look at the result after it.
    state_ = std::make_shared<AppState>();
    // Just the paths are set; the folders do not exist yet, which the test without a log relies
    // on.
    state_->config_dir = root_ / "config";
    state_->log_dir = root_ / "logs";
    app_.manage(state_);
  }
  void TearDown() override { fs::remove_all(root_); }

  struct Reply {
    // Starts as false, so a command that never replied reads as a failure with an empty error.
    bool ok = false;
    Json value;
    std::string error;
  };
  Reply run(const std::string& command, std::string* logged = nullptr) {
    Reply reply;
    platform::Invoke invoke;
    invoke.command = command;
    invoke.window = "settings";
    // Writes into the local reply by reference, so the handler has to answer before dispatch
    // returns.
    invoke.reply = [&](Result<Json> result) {
      reply.ok = result.ok();
      if (result.ok())
        reply.value = result.value();
      else
        reply.error = result.error();
    };
    ::testing::internal::CaptureStdout();
    // Dispatch goes by name, so this also checks that the command is registered. Standard output
    // is captured around it because the log goes there.
    EXPECT_TRUE(command_handlers().dispatch(app_, invoke));
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (logged) *logged = out;
    return reply;
  }
  fs::path log_file() const { return root_ / "logs" / "quorvel.log"; }

  fs::path root_;
  // The shell and the desktop must stay above app_: members are initialised in the order of their
  // declaration, and the constructor builds app_ from these two.
  platform::FakeShell shell_;
  platform::FakeDesktop desktop_;
  App app_;
  std::shared_ptr<AppState> state_;
};

TEST_F(DiagnosticsCommands, OpenAndRevealFailWhenThereIsNoLogYet) {
  std::string logged;
  Reply reply = run("open_log", &logged);
  // A missing log is an ordinary answer with its own text, so it leaves no warning.
  EXPECT_EQ(reply.error, "The log does not exist yet");
  EXPECT_EQ(logged, "");
  // Revealing has no such special case: with the log and its folder missing it fails with the
  // general text, and the details go to the log.
  reply = run("reveal_log", &logged);
  EXPECT_EQ(reply.error, "Cannot open the log");
  EXPECT_NE(logged.find("[quorvel_lib::diagnostics][WARN] cannot show the log folder: "),
            std::string::npos)
      << logged;
  // Both commands gave up before asking the desktop for anything.
  EXPECT_TRUE(desktop_.opened_paths().empty());
  EXPECT_TRUE(desktop_.revealed_paths().empty());
}

TEST_F(DiagnosticsCommands, OpenAndRevealTheLog) {
  fs::create_directories(log_file().parent_path());
  write_file(log_file(), "x\n");
  EXPECT_TRUE(run("open_log").ok);
  EXPECT_TRUE(run("reveal_log").ok);
  EXPECT_EQ(desktop_.opened_paths(), std::vector<fs::path>{log_file()});
  EXPECT_EQ(desktop_.revealed_paths(), std::vector<fs::path>{log_file()});

  // From here the desktop refuses. The user sees the same fixed sentence both times, while the
  // desktop's reason is found in the log alone.
  desktop_.set_failure("open_path", "no viewer");
  desktop_.set_failure("reveal_path", "no file manager");
  std::string logged;
  EXPECT_EQ(run("open_log", &logged).error, "Cannot open the log");
  EXPECT_NE(logged.find("[quorvel_lib::diagnostics][WARN] cannot open the log: no viewer"),
            std::string::npos)
      << logged;
  EXPECT_EQ(run("reveal_log", &logged).error, "Cannot open the log");
  EXPECT_NE(logged.find("cannot show the log folder: no file manager"), std::string::npos);

  set_current_locale("fr");
  // The expected text comes from the catalogue itself, so this checks that the command follows the
  // current locale and not the wording of the translation.
  EXPECT_EQ(run("open_log").error, translate("fr", "settings.log.open_failed"));
  set_current_locale("en");
}

TEST_F(DiagnosticsCommands, ReportCarriesTheCrashAndTheLogWithTheHomeMasked) {
  if (!home_folder()) GTEST_SKIP() << "no home folder to mask";
  const std::string home = *home_folder();
  {
    // The crash record is guarded by crash_mutex. The block ends the lock before the command runs
    // on this same thread and needs the record itself.
    std::lock_guard lock(state_->crash_mutex);
    state_->crash = Crash{"2025-03-04T05:06:07+01:00", "0.1.3", "watcher", "~/w.cpp:7", "boom"};
  }
  fs::create_directories(log_file().parent_path());
  std::string log;
  for (int i = 1; i <= 210; ++i) log += "record " + std::to_string(i) + "\n";
  // The home path sits in the log file itself, so the report has to mask the old contents as it
  // reads them.
  log += "written by hand in " + home + "/notes\n";
  write_file(log_file(), log);
  shell_.set_version("0.1.4");

  const Reply reply = run("crash_report");
  ASSERT_TRUE(reply.ok);
  const std::string report = reply.value.get<std::string>();
  EXPECT_TRUE(report.starts_with("Quorvel 0.1.4\nSystem: ")) << report.substr(0, 200);
  // The log has 210 records and one more line, 211 in all. Keeping the last 200 drops 11, so the
  // log part starts with "record 12".
  EXPECT_NE(report.find(" (" + current_architecture() +
                        ")\nCrash: 2025-03-04T05:06:07+01:00 "
                        "(version 0.1.3), thread watcher at ~/w.cpp:7\nboom\n\n--- Log ---\n"
                        "record 12\n"),
            std::string::npos)
      << report.substr(0, 400);
  EXPECT_TRUE(report.ends_with("record 210\nwritten by hand in ~/notes")) << report;
  // Searched with the slash, as a path below the home folder would appear.
  EXPECT_EQ(report.find(home + "/"), std::string::npos);
  // Making a report changes nothing, so no window is told.
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(DiagnosticsCommands, DismissClearsTheRecordAndBroadcasts) {
  {
    std::lock_guard lock(state_->crash_mutex);
    state_->crash = Crash{"t", "v", "th", "l", "m"};
  }
  const Reply reply = run("dismiss_crash");
  EXPECT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.is_null());
  EXPECT_FALSE(state_->crash.has_value());
  // The order matters to this check: the settings go out first, then the status.
  EXPECT_EQ(shell_.event_names(), (Names{"settings-changed", "status-changed"}));
  // The payload already holds the cleared record, so the state is changed before the broadcast. An
  // open settings window can drop the crash card from the event alone.
  EXPECT_TRUE(shell_.events_named("settings-changed").front().payload["crash"].is_null());
  const Reply report = run("crash_report");
  EXPECT_EQ(report.value.get<std::string>().find("Crash:"), std::string::npos);
}

// ---- Set-up after a crash -----------------------------------------------------------------------

class QuietModule : public Module {
 public:
  // The one text serves as id, name and description; everything else is left to the defaults of
  // Module.
  explicit QuietModule(std::string id) : id_(std::move(id)) {}
  std::string id() const override { return id_; }
  std::string name() const override { return id_; }
  std::string description() const override { return id_; }

 private:
  std::string id_;
};

class SetupAfterACrash : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_folder("diagnostics-setup");
    // Set-up takes its folders from the desktop, so the fake must know them before setup runs.
    desktop_.set_config_dir(root_ / "config");
    desktop_.set_log_dir(root_ / "logs");
    // Created in advance because the tests place a marker here before set-up starts.
    fs::create_directories(root_ / "logs");
    // The notch window exists before set-up, so a failure of create_window in a test hits the
    // settings window and not this one.
    shell_.add_window("notch");
    for (const char* id : {"claude-code", "clock", "blank"}) {
      modules_.push_back(std::make_shared<QuietModule>(id));
    }
  }
  void TearDown() override {
    // The locale belongs to the whole process and is put back for the tests that follow.
    set_current_locale("en");
    fs::remove_all(root_);
  }

  fs::path marker() const { return root_ / "logs" / "quorvel.crash"; }

  Result<void> run_setup(std::string* logged) {
    // A new app for each run, kept in the fixture so that its state can be read after set-up has
    // returned.
    app_ = std::make_shared<App>(shell_, desktop_);
    ::testing::internal::CaptureStdout();
    Result<void> result = setup(app_, modules_);
    *logged = ::testing::internal::GetCapturedStdout();
    return result;
  }

  fs::path root_;
  platform::FakeShell shell_;
  platform::FakeDesktop desktop_;
  ModuleList modules_;
  std::shared_ptr<App> app_;
};

TEST_F(SetupAfterACrash, NoMarkerNoSettingsWindow) {
  std::string logged;
  ASSERT_TRUE(run_setup(&logged).ok());
  EXPECT_FALSE(shell_.window_exists("settings"));
  EXPECT_FALSE(app_->state<AppState>()->crash.has_value());
}

TEST_F(SetupAfterACrash, TheMarkerIsReportedKeptAndShownInTheSettingsWindow) {
  const Crash crash{"2025-03-04T05:06:07+01:00", "0.1.4", "test-worker", "core/x.cpp:3", "boom"};
  write_file(marker(), to_compact(Json(crash)));
  std::string logged;
  ASSERT_TRUE(run_setup(&logged).ok());
  EXPECT_NE(logged.find("[quorvel_lib][WARN] the previous run crashed at core/x.cpp:3: boom"),
            std::string::npos)
      << logged;
  EXPECT_FALSE(fs::exists(marker()));
  // The file is gone but the record lives on in the state, where the crash card and the report
  // find it until it is dismissed.
  EXPECT_EQ(app_->state<AppState>()->crash, crash);
  const auto window = shell_.window("settings");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->visible);
  EXPECT_FALSE(window->spec.focus_on_create) << "it does not take the foreground";
  // Being visible is not enough: the window must not be given the focus by a later call either, so
  // the whole list of shell calls is searched.
  for (const auto& call : shell_.calls()) EXPECT_NE(call, "focus_window settings");
}

TEST_F(SetupAfterACrash, ASettingsWindowThatCannotOpenDoesNotFailSetUp) {
  // The array form is accepted at start too, not just by the parser's own test.
  write_file(marker(), R"(["t","0.1.4","main","core/x.cpp:3","boom"])");
  shell_.set_failure("create_window", "no display for settings");
  std::string logged;
  // The marker was taken before the window failed. Set-up goes on with an error in the log, and
  // the notch is shown all the same.
  ASSERT_TRUE(run_setup(&logged).ok()) << "else the next start would crash again, for ever";
  EXPECT_NE(logged.find("[quorvel_lib][ERROR] cannot open settings: no display for settings"),
            std::string::npos)
      << logged;
  EXPECT_FALSE(fs::exists(marker())) << "no new marker";
  EXPECT_TRUE(shell_.window("notch")->visible);
}

TEST_F(SetupAfterACrash, AnUnreadableMarkerOpensNothing) {
  write_file(marker(), "not json");
  std::string logged;
  ASSERT_TRUE(run_setup(&logged).ok());
  EXPECT_NE(logged.find("unreadable crash marker"), std::string::npos) << logged;
  // No record could be read, so there is nothing to show: the settings window stays closed,
  // although the marker is deleted.
  EXPECT_FALSE(shell_.window_exists("settings"));
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(SetupAfterACrash, SetUpInstallsThePanicHook) {
  std::string logged;
  ASSERT_TRUE(run_setup(&logged).ok());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Set-up was given the log folder through the desktop, so a panic afterwards must leave its
  // marker in that same folder.
  run_guarded("late-worker", [] { panic("after set-up"); });
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  const Crash crash = parse_crash(read_file(marker())).value();
  EXPECT_EQ(crash.thread, "late-worker");
  EXPECT_EQ(crash.message, "after set-up");
  // The version in the marker is the one the shell reports, handed to the hook by set-up.
  EXPECT_EQ(crash.version, shell_.version());
}

}  // namespace
}  // namespace quorvel
