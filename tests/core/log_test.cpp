#include "core/base/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/diagnostics/diagnostics.hpp"
#include "core/platform/autostart.hpp"

namespace fs = std::filesystem;
using quorvel::log::Level;

namespace {

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("quorvel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

std::vector<std::string> rotated_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n != "quorvel.log") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(LogLine, TargetBeforeUnpaddedLevel) {
  const std::string line =
      quorvel::format_log_line(0, "quorvel_lib::settings", Level::Warn, "cannot save");
  EXPECT_TRUE(std::regex_match(
      line,
      std::regex(
          R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[quorvel_lib::settings\]\[WARN\] cannot save)")))
      << line;
  EXPECT_NE(quorvel::format_log_line(0, "t", Level::Error, "m").find("][ERROR] m"),
            std::string::npos);
}

TEST(RedactHome, MasksEveryFormOfTheHomeFolder) {
  struct Case {
    const char* text;
    std::optional<std::string> home;
    const char* expected;
  } cases[] = {
      {"C:\\Users\\user\\AppData\\x.log", "C:\\Users\\user", "~\\AppData\\x.log"},
      {"C:/Users/user/x", "C:\\Users\\user\\", "~/x"},
      {"C:\\Users\\user and C:/Users/user", "C:\\Users\\user", "~ and ~"},
      {"/home/ann/a /home/ann/b", "/home/ann/", "~/a ~/b"},
      {"c:\\users\\user\\x", "C:\\Users\\user", "c:\\users\\user\\x"},  // other case: kept
      {"/home/ann/x", std::nullopt, "/home/ann/x"},
      {"/x//", "//", "/x//"},  // a home of separators only gives nothing to look for
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quorvel::redact_home(c.text, c.home), c.expected) << c.text;
  }
}

TEST(RedactHome, UnusableEnvironmentValuesDisableMasking) {
  EXPECT_EQ(quorvel::home_from_env_value(nullptr), std::nullopt);
  EXPECT_EQ(quorvel::home_from_env_value("/"), std::nullopt);
  EXPECT_EQ(quorvel::home_from_env_value("/home/\xff\xfe"), std::nullopt);
  EXPECT_EQ(quorvel::home_from_env_value("/home/ann"), "/home/ann");
}

TEST(LogFile, RotatesBeforeAWriteWouldPassTheLimit) {
  TempDir dir;
  quorvel::log::LogFile file(dir.path(), "quorvel", 100);
  ASSERT_EQ(file.open(), std::nullopt);
  file.write_line(std::string(98, 'a'));  // 99 bytes with the line end
  file.write_line("");                    // exactly 100: still fits
  EXPECT_EQ(fs::file_size(file.path()), 100u);
  EXPECT_TRUE(rotated_files(dir.path()).empty());
  file.write_line("b");  // would pass the limit: rotated first
  EXPECT_EQ(fs::file_size(file.path()), 2u);
  EXPECT_EQ(rotated_files(dir.path()).size(), 1u);
}

// Whether this process holds `path` open with close-on-exec set: none of its descriptors may
// reach a web process that WebKit starts.
std::optional<bool> held_close_on_exec(const fs::path& path) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != fs::canonical(path)) continue;
    const int fd = std::stoi(entry.path().filename().string());
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
  }
  return std::nullopt;
}

TEST(LogFile, IsPrivateToItsOwnerAndNotInherited) {
  TempDir dir;
  quorvel::log::LogFile file(dir.path(), "quorvel", 10);
  ASSERT_EQ(file.open(), std::nullopt);
  for (int rotation = 0; rotation < 2; ++rotation) {
    file.write_line("rotated at the next line");
    EXPECT_EQ(fs::status(file.path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(held_close_on_exec(file.path()), true);
  }
}

TEST(LogFile, KeepsTwoRotatedFilesWithDistinctNamesWithinOneSecond) {
  TempDir dir;
  quorvel::log::LogFile file(dir.path(), "quorvel", 10);
  ASSERT_EQ(file.open(), std::nullopt);
  for (int i = 0; i < 4; ++i) file.write_line(std::string(9, static_cast<char>('a' + i)));
  // Three rotations in a row: the current file and the two newest rotated ones remain.
  const auto names = rotated_files(dir.path());
  ASSERT_EQ(names.size(), 2u);
  std::ifstream newest(dir.path() / names[1]);
  std::string content;
  std::getline(newest, content);
  EXPECT_EQ(content, std::string(9, 'c'));
}

TEST(LogFile, RotatesAtOpenWhenTheFileIsFullAndPrunesOldFiles) {
  TempDir dir;
  { std::ofstream(dir.path() / "quorvel.log") << std::string(100, 'x'); }
  for (const char* old :
       {"quorvel_2020-01-01_00-00-00_000.log", "quorvel_2020-01-01_00-00-01_000.log",
        "quorvel_2020-01-01_00-00-02_000.log"}) {
    std::ofstream(dir.path() / old) << "old";
  }
  quorvel::log::LogFile file(dir.path(), "quorvel", 100);
  ASSERT_EQ(file.open(), std::nullopt);
  EXPECT_EQ(fs::file_size(file.path()), 0u);
  const auto names = rotated_files(dir.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "quorvel_2020-01-01_00-00-02_000.log");
}

// Only files of the rotated naming are ours to prune, oldest stamp first; anything else whose name
// merely starts with the stem stays, and does not count against the kept ones.
TEST(LogFile, PrunesOnlyFilesOfTheRotatedNaming) {
  TempDir dir;
  { std::ofstream(dir.path() / "quorvel.log") << std::string(100, 'x'); }
  const std::vector<std::string> foreign = {"quorvel_notes.log",
                                            "quorvel_2020-01-01_00-00-09.log",
                                            "quorvel_2020-01-01_00-00-09_0000.log",
                                            "quorvel_2020-01-01_00-00-09_00a.log",
                                            "quorvel_2020-13-01_00-00-09_000.log.old",
                                            "quorvel_zz-01-01_00-00-09_000.log"};
  for (const auto& name : foreign) std::ofstream(dir.path() / name) << "not ours";
  for (const char* old :
       {"quorvel_2020-01-01_00-00-00_000.log", "quorvel_2020-01-01_00-00-01_000.log",
        "quorvel_2020-01-01_00-00-01_001.log"}) {
    std::ofstream(dir.path() / old) << "old";
  }
  quorvel::log::LogFile file(dir.path(), "quorvel", 100);
  ASSERT_EQ(file.open(), std::nullopt);

  std::vector<std::string> expected = foreign;
  expected.push_back("quorvel_2020-01-01_00-00-01_001.log");  // the newest of the earlier ones
  std::vector<std::string> names;
  for (const auto& name : rotated_files(dir.path())) {
    if (!name.starts_with("quorvel_20") || name.starts_with("quorvel_2020-")) {
      names.push_back(name);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // And the file rotated just now, named by today's stamp.
  EXPECT_EQ(rotated_files(dir.path()).size(), expected.size() + 1);
}

TEST(LogFile, ReportsAFolderThatCannotBeMade) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  quorvel::log::LogFile file(dir.path() / "file" / "logs", "quorvel");
  EXPECT_NE(file.open(), std::nullopt);
}

TEST(Autostart, ExecPathIsOneQuotedArgument) {
  EXPECT_EQ(quorvel::quote_exec_argument("/opt/Quorvel App/quorvel"),
            "\"/opt/Quorvel App/quorvel\"");
  // Quotes, dollars and backslashes are escaped inside the quotes, and the backslash again as
  // a string value; a percent sign is never a field code; a line break cannot add keys.
  EXPECT_EQ(quorvel::quote_exec_argument("/a\"$`\\%b"), "\"/a\\\\\"\\\\$\\\\`\\\\\\\\%%b\"");
  const std::string entry = quorvel::autostart_entry("Quorvel", "/x\nHidden=true");
  EXPECT_EQ(entry.find("\nHidden=true"), std::string::npos);
}
