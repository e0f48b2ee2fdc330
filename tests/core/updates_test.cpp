// The updater against a real loopback HTTPS server (Node, with a certificate made here), with
// manifests and release files signed by the minisign tool using keys made here; the update state
// through a recording shell; the hand-off through a real installer that writes a marker file.
#include "core/updates/updates.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/state/app.hpp"
#include "core/i18n/i18n.hpp"
#include "core/platform/fake/fake_desktop.hpp"
#include "core/platform/fake/fake_shell.hpp"
#include "core/state/settings_steps.hpp"
#include "core/updates/manifest.hpp"
#include "core/updates/minisign.hpp"
#include "core/updates/schedule.hpp"
#include "core/updates/semver.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::updates;
using quorvel::testing::read_file;
using quorvel::testing::TempFolder;
using quorvel::testing::write_file;

namespace {

// Runs a command without a shell; fails the test when it does not succeed.
void run_tool(const std::vector<std::string>& argv, const fs::path& cwd) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves with 126 when it cannot enter the folder and 127 when the program cannot be
    // started. Both reach the parent as a failed command. _exit() skips the exit handlers and
    // buffered output copied from the test process.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    // Only standard output is silenced. What a tool writes to standard error still shows up in the
    // test log.
    std::FILE* null_out = std::freopen("/dev/null", "w", stdout);
    (void)null_out;
    // execvp() wants an array of pointers closed by a null. The pointers refer to the strings in
    // argv, which live until the program is replaced.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal counts as failure as well. The message reads argv[1], so a command needs at
  // least one argument.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("command failed: " + argv[0] + " " + argv[1]);
  }
}

// -W leaves the secret key without a password, so neither this call nor a later signature stops at
// a prompt, and -f overwrites an existing pair. The names are relative because run_tool() changes
// into `dir` first.
void make_key(const fs::path& dir, const std::string& name) {
  run_tool({"minisign", "-G", "-W", "-f", "-p", name + ".pub", "-s", name + ".key"}, dir);
}

// The minisign signature text of `file`, made with the key `name` in `dir`.
std::string sign(const fs::path& dir, const std::string& name, const fs::path& file,
                 const std::vector<std::string>& extra = {}) {
  // The signature also stays on disk beside the signed file. publish() drops the returned text and
  // relies on that copy, which is served next to latest.json.
  const fs::path out = file.string() + ".minisig";
  std::vector<std::string> argv = {
      "minisign", "-S",          "-s", (dir / (name + ".key")).string(),
      "-m",       file.string(), "-x", out.string()};
  // Used for "-t", which sets the trusted comment, and "-l", which asks for the legacy signature
  // format.
  argv.insert(argv.end(), extra.begin(), extra.end());
  run_tool(argv, dir);
  return read_file(out);
}

std::string public_key_line(const fs::path& dir, const std::string& name) {
  std::string text = read_file(dir / (name + ".pub"));
  // A .pub file holds a comment line and then the key. The search starts after the first line
  // break and the copy stops before the second, so only the key itself is returned.
  const auto start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Keys, a certificate and a served folder, made once for the whole file.
struct Fixtures {
  TempFolder folder;
  // The secret keys and the certificate live beside the served folder, not inside it, so the
  // server never hands them out.
  fs::path keys() const { return folder.path() / "keys"; }
  fs::path root() const { return folder.path() / "www"; }
  Fixtures() {
    fs::create_directories(keys());
    fs::create_directories(root());
    make_key(keys(), "release");
    make_key(keys(), "other");
    // The address in the URLs is an IP, so the certificate names it as a subject alternative name,
    // which is what clients compare it with. The certificate signs itself and serves as the
    // fetcher's CA file, so verification stays on. -nodes leaves its key readable without a
    // passphrase.
    run_tool(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
         "-keyout", "server.key", "-out", "server.pem"},
        keys());
  }
};

Fixtures& fixtures() {
  // Destroyed at exit after the server, which is made after it and serves its folder.
  static Fixtures made;
  return made;
}

// The Node server of tests/tools, on a free port, for the life of the test binary.
class Server {
 public:
  Server() {
    int to_child[2];
    int from_child[2];
    // O_CLOEXEC closes the raw pipe ends when node starts, while the copies made by dup2() stay
    // open as 0 and 1. Without it node would hold the write end of its own standard input and
    // never see it close.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    const std::string script = std::string(QUORVEL_SOURCE_DIR) + "/tests/tools/update_server.mjs";
    // Called before the fork so that the keys and the certificate exist when node reads them, and
    // so that the fixtures are complete before the server, which makes them outlive it.
    const Fixtures& f = fixtures();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      const std::string cert = (f.keys() / "server.pem").string();
      const std::string key = (f.keys() / "server.key").string();
      const std::string root = f.root().string();
      ::execlp("node", "node", script.c_str(), cert.c_str(), key.c_str(), root.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // Held open for the life of the object, because closing it is what tells the server to stop.
    stdin_ = to_child[1];
    // The server announces itself with one line: "port 40123" gives 40123. Waiting for it also
    // means that no test connects too early. If node cannot be started, the child exits, the read
    // ends with an empty line and the constructor throws. That works only because the parent has
    // closed its own copy of the write end.
    std::string line;
    char c = 0;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(from_child[0]);
    if (!line.starts_with("port ")) throw std::runtime_error("the update server did not start");
    port_ = std::stoi(line.substr(5));
  }
  // No signal is sent. The server sees the end of its input, and the wait blocks until the process
  // is gone, so it no longer reads the folder when the fixtures are removed.
  ~Server() {
    ::close(stdin_);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// Started by the first test that asks for it, so the version, schedule and signature tests run
// without a server.
Server& server() {
  static Server started;
  return started;
}

// ---- Versions ---------------------------------------------------------------------------------

// A signed manifest is still read with the depth bound of every outside JSON.
TEST(UpdateManifest, NestingBeyondTheBoundIsRefused) {
  const auto manifest = [](int depth) {
    return R"({"version":"0.2.0","extra":)" + std::string(depth, '[') + std::string(depth, ']') +
           R"(,"platforms":{}})";
  };
  // One depth far beyond the bound and the first one past it: the manifest object is itself a
  // level, so MAX_JSON_DEPTH arrays inside it make one too many.
  for (const int depth : {70'000, MAX_JSON_DEPTH}) {
    const auto parsed = updates::parse_manifest(manifest(depth));
    ASSERT_FALSE(parsed.ok()) << depth;
    EXPECT_NE(parsed.error().find("nested deeper than"), std::string::npos) << parsed.error();
  }
  // One array fewer reaches the bound exactly, counting the outer object, and is accepted.
  EXPECT_TRUE(updates::parse_manifest(manifest(MAX_JSON_DEPTH - 1)).ok());
}

TEST(SemVer, ParsesStrictVersionsOnly) {
  // Hyphens are ordinary characters within a pre-release part, so "x-y-z.--" is valid.
  for (const char* good :
       {"0.1.4", "1.0.0-alpha.1", "1.0.0+build.5", "10.20.30-rc.1+sha.abc", "1.0.0-x-y-z.--"}) {
    EXPECT_TRUE(parse_semver(good).ok()) << good;
  }
  // Leading zeros are refused in the three main numbers and in numeric pre-release parts alike.
  // The last entry has twenty digits, more than 64 bits can hold, and must fail instead of
  // wrapping round to a small number.
  for (const char* bad : {"", "1", "1.0", "v1.0.0", "01.0.0", "1.0.0-01", "1.0.0-", "1.0.0+",
                          "1.0.0-a..b", "1.0.0.0", "1.0.x", " 1.0.0", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
  }
}

TEST(SemVer, OffersOnlyNewerReleases) {
  struct Case {
    const char* remote;
    const char* current;
    bool newer;
  };
  // 0.2.0 and its candidate appear both ways round, so a comparison that only noticed a difference
  // would fail one of the two.
  for (const Case& c : {
           Case{"0.2.0", "0.1.4", true}, Case{"0.1.4", "0.1.4", false},  // equal: up to date
           Case{"0.1.3", "0.1.4", false},        // a downgrade is not offered
           Case{"0.1.4+other", "0.1.4", false},  // build metadata is no new release
           Case{"0.1.10", "0.1.9", true},        // numbers, not text
           Case{"0.2.0-rc.1", "0.1.4", true},
           Case{"0.2.0", "0.2.0-rc.1", true},  // the release after its candidate
           Case{"0.2.0-rc.1", "0.2.0", false}, Case{"1.0.0-alpha.10", "1.0.0-alpha.9", true},
           Case{"1.0.0-alpha.beta", "1.0.0-alpha.1", true},  // text after numbers
           Case{"1.0.0-alpha.1", "1.0.0-alpha", true},       // longer list wins a tie
       }) {
    EXPECT_EQ(is_newer(parse_semver(c.remote).value(), parse_semver(c.current).value()), c.newer)
        << c.remote << " over " << c.current;
  }
}

// ---- Schedule and progress --------------------------------------------------------------------

TEST(UpdateSchedule, ChecksDailyWhileOnAndAfterTheClockWentBack) {
  // Read once, so that the last check at exactly 24 hours ago sits right on the limit, which
  // already counts as due. A last check in the future is due as well; otherwise a clock set back
  // by a month would silence the checks for that long.
  const Clock::time_point now = Clock::now();
  using std::chrono::hours;
  using std::chrono::seconds;
  struct Case {
    bool enabled;
    std::optional<Clock::time_point> last;
    bool due;
  };
  for (const Case& c : {Case{true, std::nullopt, true}, Case{false, std::nullopt, false},
                        Case{true, now - hours(23), false}, Case{true, now - hours(24), true},
                        Case{false, now - hours(48), false},
                        Case{true, now + seconds(1), true}}) {  // clock set back
    EXPECT_EQ(check_due(c.enabled, c.last, now), c.due);
  }
}

TEST(DownloadProgress, ReportsEachNewPercentageAndNoneOnceWithoutASize) {
  DownloadProgress known;
  std::vector<int> reported;
  for (int i = 0; i < 8; ++i) {
    // Percentages are rounded down: 100 of 300 gives 33, 200 gives 66. From the fourth chunk on
    // the value stays at 100, so on_chunk() returns nothing. The -1 marks a report without a
    // percentage, which must not occur here.
    if (auto r = known.on_chunk(100, 300)) reported.push_back(r->percent ? *r->percent : -1);
  }
  // 33, 66, 100, then capped at 100 and no longer reported.
  EXPECT_EQ(reported, (std::vector<int>{33, 66, 100}));

  DownloadProgress unknown;
  EXPECT_FALSE(unknown.on_chunk(10, std::nullopt));  // nothing shown yet: nothing to take back
  DownloadProgress switching;
  ASSERT_TRUE(switching.on_chunk(50, 100));
  // A percentage was already shown, so losing the size is reported once, with no value, to take
  // the number back. The next chunk without a size changes nothing and is not reported.
  auto none = switching.on_chunk(10, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->percent);
  EXPECT_FALSE(switching.on_chunk(10, std::nullopt));
}

// ---- Signatures -------------------------------------------------------------------------------

TEST(Minisign, VerifiesWhatTheToolSignsAndNamesEachMismatch) {
  const Fixtures& f = fixtures();
  const fs::path data = f.keys() / "data.bin";
  write_file(data, "the release bytes\n");
  const std::string good = sign(f.keys(), "release", data, {"-t", "trusted note"});
  const std::string by_other = sign(f.keys(), "other", data);
  // A legacy signature covers the file itself instead of its hash. It is genuine and made with the
  // right key, yet the verifier accepts only the pre-hashed form.
  const std::string legacy = sign(f.keys(), "release", data, {"-l"});

  // The key as a line and as the whole .pub file.
  Result<PublicKey> key = parse_public_key(public_key_line(f.keys(), "release"));
  ASSERT_TRUE(key.ok()) << key.error();
  ASSERT_TRUE(parse_public_key(read_file(f.keys() / "release.pub")).ok());
  EXPECT_FALSE(parse_public_key("not a key").ok());

  // A successful check returns the trusted comment, so the caller gets that text only once it has
  // been verified.
  Result<std::string> ok = verify_signature(key.value(), "the release bytes\n", good);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value(), "trusted note");

  std::string swapped_comment = good;
  // Both texts have 12 characters, so nothing else in the signature moves. The signature of the
  // data still matches, and only the second one, which covers the trusted comment, can catch the
  // change.
  swapped_comment.replace(swapped_comment.find("trusted note"), 12, "trusted NOTE");
  struct Case {
    std::string data;
    std::string signature;
    std::string error;
  };
  // Each input breaks one thing, and the expected text names the check that must catch it. A
  // verifier that refused for another reason would fail the test too.
  for (const Case& c : {
           Case{"the release bytes!\n", good, "does not match the data"},
           Case{"the release bytes\n", by_other, "made with the key"},
           Case{"the release bytes\n", swapped_comment, "trusted comment"},
           Case{"the release bytes\n", legacy, "pre-hashed"},
           Case{"the release bytes\n", "untrusted comment: x\nAAAA\n", "minisign format"},
       }) {
    Result<std::string> r = verify_signature(key.value(), c.data, c.signature);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

// ---- Checks and installation against the loopback server ---------------------------------------

// An installer whose hand-off throws, as a failure escaping the installation would.
struct ThrowingInstaller : Installer {
  Result<void> hand_off(const std::string&) override { throw std::runtime_error("boom"); }
};

// A test calls make_release() to write and sign the file, publish() to sign a manifest that points
// at it, then check_updates_task() and, where needed, install_update(). The results are read from
// the events the fake shell recorded and from the Updates state in the app.
class UpdatesTest : public ::testing::Test {
 public:
  void SetUp() override {
    set_current_locale("en");
    // All tests share one server, so each gets a folder of its own, named after the test and
    // emptied first.
    fs::remove_all(fixtures().root() / name_);
    fs::create_directories(fixtures().root() / name_);
    // The running version against which every published one is compared.
    shell_.set_version("0.1.4");
    config_.endpoint = server().url(name_ + "/latest.json");
    config_.public_key = public_key_line(fixtures().keys(), "release");
    // Must equal the platform key that publish() writes into the manifest, or no entry would be
    // found for this build.
    config_.platform = "linux-x86_64";
    use(config_);
  }

  // Builds a new app, so the status, the pending release and the busy flag start afresh. The
  // config is handed over here, so a test that changes it must call this again. The shell stays
  // the same and keeps its recorded events until clear_events().
  void use(const UpdaterConfig& config, bool allow_loopback = true,
           std::shared_ptr<Installer> installer = nullptr) {
    FetchPolicy policy;
    policy.allow_loopback = allow_loopback;
    // The server's certificate is its own issuer, so naming it as the CA file lets the usual TLS
    // verification succeed.
    policy.ca_file = (fixtures().keys() / "server.pem").string();
    app_ = std::make_shared<App>(shell_, desktop_);
    // The default is the real installer, working under a temporary folder that the fixture owns
    // and can search.
    if (!installer) installer = make_installer(installers_.path());
    register_updates(*app_, std::make_shared<Updater>(config, make_curl_fetcher(policy)),
                     installer);
    // Takes the place of the tray and only counts, so a test can tell how often the update entry
    // had to change.
    settings_steps(*app_).refresh_tray_menu = [this](App&) -> Result<void> {
      ++tray_refreshes_;
      return {};
    };
  }

  fs::path served(const std::string& file) const { return fixtures().root() / name_ / file; }

  // A release file and its entry; the manifest signed with `key`.
  void publish(const std::string& version, const Json& notes = "Faster.",
               const std::string& key = "release", const std::string& file_url = "") {
    const std::string url = file_url.empty() ? server().url(name_ + "/release.run") : file_url;
    // The signature of the release file is copied from release_signature_, which make_release()
    // fills. It must therefore run before this, and again before a new publish() if the file
    // changes.
    Json manifest = {
        {"version", version},
        {"notes", notes},
        {"pubDate", "2026-12-01T09:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", release_signature_}}}}}};
    write_file(served("latest.json"), manifest.dump(2));
    // Signed after writing, since the signature covers the exact bytes on disk. Each publish()
    // replaces the signature of the one before.
    sign(fixtures().keys(), key, served("latest.json"));
  }

  // The served release: a script that leaves a marker, padded to a size that arrives in many
  // chunks; signed with `key`.
  void make_release(const std::string& key = "release", std::size_t padding = 300 * 1024) {
    marker_ = installers_.path() / "installed";
    // The script writes $0, the path it was started from, into the marker, so a test can find the
    // copy that was run. The closing # turns the padding into a comment.
    std::string script = "#!/bin/sh\necho \"$0\" > '" + marker_.string() + "'\nexit 0\n#";
    // The default padding is 307200 bytes, which is also well over the cap of 102400 used by the
    // failing installations.
    script += std::string(padding, 'x') + "\n";
    write_file(served("release.run"), script);
    release_signature_ = sign(fixtures().keys(), key, served("release.run"));
  }

  // The installer runs on its own; the test waits for its marker before its folder goes.
  bool installer_ran() const {
    // Looks up to 100 times at 50 ms intervals, so about five seconds at most, and stops as soon
    // as the marker appears.
    for (int i = 0; i < 100 && !fs::exists(marker_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fs::exists(marker_);
  }

  // The payloads sent since the last clear_events(), oldest first.
  std::vector<Json> statuses() const {
    std::vector<Json> out;
    for (const auto& e : shell_.events_named("update-changed")) out.push_back(e.payload);
    return out;
  }
  // Belongs to the current app_, so a reference kept across use() would point into an app that has
  // been replaced.
  Updates& state() { return *app_->state<Updates>(); }

  const std::string name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  platform::FakeShell shell_;
  platform::FakeDesktop desktop_;
  TempFolder installers_;
  UpdaterConfig config_;
  // Declared after the shell and the desktop it is built on, so it is destroyed before them.
  std::shared_ptr<App> app_;
  std::string release_signature_;
  fs::path marker_;
  int tray_refreshes_ = 0;
};

const Json CHECKING = {{"state", "checking"}};
const Json UP_TO_DATE = {{"state", "upToDate"}};

TEST_F(UpdatesTest, ANewerReleaseIsOfferedAndTheTrayFollows) {
  make_release();
  publish("0.2.0", "Faster.\nSmaller.");
  ASSERT_TRUE(check_updates_task(*app_, true).ok());
  const Json available = {
      {"state", "available"}, {"version", "0.2.0"}, {"notes", "Faster.\nSmaller."}};
  EXPECT_EQ(statuses(), (std::vector<Json>{CHECKING, available}));
  // The compact text pins the order of the fields as well as their values.
  EXPECT_EQ(to_compact(Json(updates::update_status(*app_))),
            R"({"state":"available","version":"0.2.0","notes":"Faster.\nSmaller."})");
  EXPECT_EQ(available_update_version(*app_), "0.2.0");
  // Going from idle to checking changes nothing in the tray. Only the arrival of the available
  // version does.
  EXPECT_EQ(tray_refreshes_, 1);
  EXPECT_TRUE(state().pending);
  EXPECT_TRUE(state().last_check);
  EXPECT_FALSE(state().busy);

  // A manual check again: the entry goes while checking and comes back.
  ASSERT_TRUE(check_updates_task(*app_, true).ok());
  // Two more than before: one refresh when checking hides the entry and one when the result brings
  // it back.
  EXPECT_EQ(tray_refreshes_, 3);
  // The release withdrawn: up to date, nothing pending, the entry stays away.
  publish("0.1.4");
  // An automatic check sends no checking status, so the step from available to up to date is the
  // only change and the count goes from 3 to 4.
  ASSERT_TRUE(check_updates_task(*app_, false).ok());
  EXPECT_EQ(statuses().back(), UP_TO_DATE);
  EXPECT_FALSE(state().pending);
  EXPECT_EQ(tray_refreshes_, 4);
}

TEST_F(UpdatesTest, TheSameOrAnOlderVersionIsUpToDate) {
  make_release();
  for (const char* version : {"0.1.4", "0.1.3", "0.0.9", "0.1.4+rebuilt"}) {
    shell_.clear_events();
    publish(version);
    ASSERT_TRUE(check_updates_task(*app_, true).ok()) << version;
    EXPECT_EQ(statuses(), (std::vector<Json>{CHECKING, UP_TO_DATE})) << version;
    EXPECT_FALSE(state().pending) << version;
  }
  // The daily check finding it so again has nothing new to send.
  shell_.clear_events();
  // The status is already up to date from the last pass, and an automatic check sends a status
  // only when it differs.
  ASSERT_TRUE(check_updates_task(*app_, false).ok());
  EXPECT_TRUE(statuses().empty());
}

TEST_F(UpdatesTest, BlankNotesAreNoNotes) {
  make_release();
  // Notes made only of white space become null, so the receiver has a single form of "no notes" to
  // handle.
  publish("0.2.0", " \n\t\n");
  ASSERT_TRUE(check_updates_task(*app_, false).ok());
  EXPECT_EQ(
      statuses(),
      (std::vector<Json>{{{"state", "available"}, {"version", "0.2.0"}, {"notes", nullptr}}}));
}

TEST_F(UpdatesTest, AFailedCheckRestoresTheStatusAndReportsOnlyWhenAsked) {
  make_release();
  struct Case {
    std::string what;
    // Gets the fixture and a fresh copy of the config, so a case can spoil the served files, the
    // settings or both without touching the next one.
    std::function<void(UpdatesTest&, UpdaterConfig&)> arrange;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"manifest changed after signing",
       [](UpdatesTest& t, UpdaterConfig&) {
         t.publish("0.2.0");
         // A space at the end leaves the JSON valid, so only the signature, which covers every
         // byte, can tell.
         write_file(t.served("latest.json"), read_file(t.served("latest.json")) + " ");
       },
       "does not match the data"},
      {"manifest signed by another key",
       [](UpdatesTest& t, UpdaterConfig&) { t.publish("0.2.0", "x", "other"); },
       "made with the key"},
      {"manifest beyond its cap",
       [](UpdatesTest& t, UpdaterConfig& c) {
         t.publish("0.2.0", std::string(2000, 'n'));
         c.manifest_limits.max_bytes = 1000;
       },
       "larger than 1000 bytes"},
      {"manifest beyond its cap, sent without a size",
       [](UpdatesTest& t, UpdaterConfig& c) {
         // The "chunked" path serves the same file without announcing its size, so the cap has to
         // hold while the data comes in and not only against a header.
         t.publish("0.2.0", std::string(20000, 'n'));
         c.manifest_limits.max_bytes = 10000;
         c.endpoint = server().url("chunked/" + t.name_ + "/latest.json");
       },
       "larger than 10000 bytes"},
      {"plain http endpoint",
       [](UpdatesTest& t, UpdaterConfig& c) {
         t.publish("0.2.0");
         // Refused for its scheme before any connection, so nothing needs to listen on that port.
         c.endpoint = "http://127.0.0.1:1/latest.json";
       },
       "not an https address"},
      {"redirect to http",
       [](UpdatesTest& t, UpdaterConfig& c) {
         t.publish("0.2.0");
         // The first request goes over https and only the redirect leads to plain http, so the
         // rule must be applied to the target as well.
         c.endpoint = server().url("to-http/" + t.name_ + "/latest.json");
       },
       "not an https address: http://"},
      {"no manifest", [](UpdatesTest&, UpdaterConfig&) {}, "404"},
  };
  for (const Case& c : cases) {
    // Clears what the case before published. The last case adds nothing, and this is what earns it
    // the 404.
    fs::remove(served("latest.json"));
    UpdaterConfig config = config_;
    c.arrange(*this, config);
    use(config);
    // A version that no case publishes. It shows that the old status was restored, not reset to
    // idle and not replaced by a result.
    set_update_status(*app_, UpdateStatus::available("0.1.9", std::nullopt));
    shell_.clear_events();
    const std::string previous = to_compact(Json(updates::update_status(*app_)));

    ::testing::internal::CaptureStdout();
    Result<void> shown = check_updates_task(*app_, true);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(shown.ok()) << c.what;
    // The user sees the same sentence for each of these causes. The actual reason goes to the log
    // alone, which is why both are checked.
    EXPECT_EQ(shown.error(), "Cannot check for updates. Check the Internet connection.") << c.what;
    EXPECT_NE(log.find("[quorvel_lib::updates][WARN] cannot check for updates: "),
              std::string::npos)
        << c.what << ": " << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << ": " << log;
    // The checking status and then the restored one: after a manual check the old status must be
    // sent again, or the display would stay on "checking".
    ASSERT_EQ(statuses().size(), 2u) << c.what;
    EXPECT_EQ(to_compact(statuses()[1]), previous) << c.what;  // emitted again, unchanged
    EXPECT_FALSE(state().busy) << c.what;
    // A failed attempt is recorded as a check too.
    EXPECT_TRUE(state().last_check) << c.what;

    // The automatic check only logs: the status it leaves as it was is not sent again.
    ::testing::internal::CaptureStdout();
    // The same failure returns success here, because nobody asked for this check and there is no
    // one to show an error to.
    EXPECT_TRUE(check_updates_task(*app_, false).ok()) << c.what;
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(statuses().size(), 2u) << c.what;
  }
}

TEST_F(UpdatesTest, RedirectsOverHttpsAreFollowedAndLoopbackNeedsTheTestAllowance) {
  make_release();
  publish("0.2.0");
  UpdaterConfig config = config_;
  // The "redirect" path leads to the same manifest over https, so the release is found as if asked
  // for directly.
  config.endpoint = server().url("redirect/" + name_ + "/latest.json");
  use(config);
  ASSERT_TRUE(check_updates_task(*app_, false).ok());
  EXPECT_EQ(available_update_version(*app_), "0.2.0");

  // The manifest is the valid one from above and only the allowance is gone, so the refusal can
  // only be about the address.
  use(config_, /*allow_loopback=*/false);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(check_updates_task(*app_, true).ok());
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("a loopback address is not allowed"),
            std::string::npos);
}

TEST_F(UpdatesTest, InstallReportsProgressThenHandsOffAndEnds) {
  make_release();
  publish("0.2.0");
  ASSERT_TRUE(check_updates_task(*app_, false).ok());
  shell_.clear_events();

  // A successful installation does not return: it ends the process, which the fake turns into an
  // exception. If install_update() came back instead, the code would stay at -1.
  int code = -1;
  try {
    (void)install_update(*app_);
  } catch (const platform::FakeExit& exit) {
    code = exit.code;
  }
  EXPECT_EQ(code, 0);
  // The flag is cleared even though the call was left by an exception.
  EXPECT_FALSE(state().busy);

  // Downloading without a percentage, then each new percentage in order, ending at 100.
  const std::vector<Json> seen = statuses();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], (Json{{"state", "downloading"}, {"version", "0.2.0"}, {"percent", nullptr}}));
  // Starts below zero so that a first report of 0 percent passes too. After that each value must
  // be higher than the last, so a repeated percentage fails.
  int last = -1;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    ASSERT_EQ(seen[i]["state"], "downloading");
    const int percent = seen[i]["percent"].get<int>();
    EXPECT_GT(percent, last);
    last = percent;
  }
  EXPECT_EQ(last, 100);

  // The installer ran from a private folder under its fixed name.
  ASSERT_TRUE(installer_ran());
  // The marker holds the path the script was started from, followed by a line break that echo
  // added.
  const fs::path installer = read_file(marker_).substr(0, read_file(marker_).find('\n'));
  EXPECT_EQ(installer.filename(), "quorvel-installer");
  // Two levels up is the installer root, so the file sits in a folder of its own directly below
  // it.
  EXPECT_EQ(installer.parent_path().parent_path(), installers_.path());
  struct stat info {};
  ASSERT_EQ(::stat(installer.parent_path().c_str(), &info), 0);
  // The mask keeps only the permission bits. 0700 leaves the folder, and below it the file, to the
  // owner alone, so no other user can swap the installer between writing and starting it.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(installer.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(read_file(installer), read_file(served("release.run")));
}

TEST_F(UpdatesTest, ADownloadWithoutASizeShowsNoPercentage) {
  make_release();
  publish("0.2.0", "x", "release", server().url("chunked/" + name_ + "/release.run"));
  ASSERT_TRUE(check_updates_task(*app_, false).ok());
  shell_.clear_events();
  // The same release served without a size still installs. It sends one status for the whole
  // download, since no percentage was ever shown that would have to be taken back.
  EXPECT_THROW((void)install_update(*app_), platform::FakeExit);
  EXPECT_TRUE(installer_ran());
  EXPECT_EQ(
      statuses(),
      (std::vector<Json>{{{"state", "downloading"}, {"version", "0.2.0"}, {"percent", nullptr}}}));
}

TEST_F(UpdatesTest, AFailedInstallationRestoresTheStatusAndRunsNothing) {
  struct Case {
    std::string what;
    std::string signing_key;
    std::string file_path;  // under the test's folder on the server
    std::uint64_t cap;
    std::string logged;
  };
  for (const Case& c : {
           Case{"file signed by another key", "other", "release.run", 1 << 20, "made with the key"},
           Case{"file beyond the cap", "release", "release.run", 100 * 1024, "larger than 102400"},
           Case{"file beyond the cap without a size", "release", "chunked/release.run", 100 * 1024,
                "larger than 102400"},
           Case{"file over plain http", "release", "to-http/release.run", 1 << 20,
                "not an https address"},
       }) {
    // The case's key signs only the release file. The manifest is always signed with "release", so
    // the check succeeds and the failure has to come from the installation.
    make_release(c.signing_key);
    // Without a slash the file lies in the test's folder. With one, the first part is a server
    // mode that goes before the test's name: "chunked/release.run" becomes "chunked/", the test's
    // name and "/release.run".
    const std::string url =
        c.file_path.find('/') == std::string::npos
            ? server().url(name_ + "/" + c.file_path)
            : server().url(c.file_path.substr(0, c.file_path.find('/')) + "/" + name_ + "/" +
                           c.file_path.substr(c.file_path.find('/') + 1));
    publish("0.2.0", "Faster.", "release", url);
    UpdaterConfig config = config_;
    // Caps the release file only. The manifest has its own limit, so the check before the
    // installation still passes.
    config.download_limits.max_bytes = c.cap;
    use(config);
    ASSERT_TRUE(check_updates_task(*app_, false).ok()) << c.what;
    const Json available = Json(updates::update_status(*app_));
    shell_.clear_events();

    ::testing::internal::CaptureStdout();
    Result<void> installed = install_update(*app_);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(installed.ok()) << c.what;
    EXPECT_EQ(installed.error(), "Cannot install the update") << c.what;
    EXPECT_NE(log.find("[quorvel_lib::updates][ERROR] cannot install the update: "),
              std::string::npos)
        << c.what << ": " << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << ": " << log;
    // The offer is shown again although the pending release has been used up, so a second attempt
    // needs a new check first.
    EXPECT_EQ(statuses().back(), available) << c.what;
    EXPECT_FALSE(state().busy) << c.what;
    EXPECT_FALSE(fs::exists(marker_)) << c.what;
    // The release is gone until the next check.
    Result<void> again = install_update(*app_);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "No update to install");
  }
}

// A build made without a release key cannot check anything: the reply says so, in the user's
// language, rather than sending them to look at a connection that works.
TEST_F(UpdatesTest, ACheckWithoutAnUpdateKeySaysSo) {
  make_release();
  publish("0.2.0");
  UpdaterConfig config = config_;
  // The served release is complete and properly signed, so the empty key is the only thing that
  // can fail.
  config.public_key.clear();
  use(config);
  for (const auto& [code, expected] : std::vector<std::pair<std::string, std::string>>{
           {"en", "Cannot check for updates: this build has no update key."},
           {"fr", "Impossible de rechercher des mises à jour\u202f: cette version n'a pas de clé de "
                  "mise à jour."}}) {
    // The same app serves both passes. The first one leaves the status at idle again, which is why
    // the same two statuses are expected for each language.
    set_current_locale(code);
    shell_.clear_events();
    ::testing::internal::CaptureStdout();
    Result<void> shown = check_updates_task(*app_, true);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(shown.ok()) << code;
    EXPECT_EQ(shown.error(), expected) << code;
    EXPECT_NE(log.find("cannot check for updates: this build has no update key"),
              std::string::npos)
        << log;
    EXPECT_EQ(statuses(), (std::vector<Json>{CHECKING, {{"state", "idle"}}})) << code;
    EXPECT_FALSE(state().pending) << code;
    EXPECT_FALSE(state().busy) << code;
  }
  set_current_locale("en");
}

TEST_F(UpdatesTest, BusyRefusesAnInstallAndKeepsThePendingRelease) {
  make_release();
  publish("0.2.0");
  ASSERT_TRUE(check_updates_task(*app_, false).ok());
  shell_.clear_events();

  // Set by hand to hold the state a running check would have, without a second thread.
  state().busy = true;  // a check is running
  Result<void> refused = install_update(*app_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Cannot install the update");
  // The refusal must come before the release is taken, or the installation at the end would find
  // nothing to install.
  EXPECT_TRUE(state().pending);
  EXPECT_TRUE(statuses().empty());
  // A check meanwhile changes nothing either.
  EXPECT_TRUE(check_updates_task(*app_, true).ok());
  EXPECT_TRUE(statuses().empty());
  state().busy = false;
  EXPECT_THROW((void)install_update(*app_), platform::FakeExit);
  EXPECT_TRUE(installer_ran());
}

TEST_F(UpdatesTest, TheBusyFlagClearsWhenTheInstallationThrows) {
  make_release();
  publish("0.2.0");
  use(config_, true, std::make_shared<ThrowingInstaller>());
  ASSERT_TRUE(check_updates_task(*app_, false).ok());
  // The exception is not turned into an error result but reaches the caller, so the flag has to be
  // cleared while the stack unwinds.
  EXPECT_THROW((void)install_update(*app_), std::runtime_error);
  EXPECT_FALSE(state().busy);
  publish("0.2.0");
  EXPECT_TRUE(check_updates_task(*app_, false).ok());
  // This is the real proof that the flag was cleared. With the flag still set the check would also
  // return success, but it would do nothing and leave no pending release.
  EXPECT_TRUE(state().pending);
}

}  // namespace
