/*
 * Checks reading a regular file under a size limit and replacing a file's contents, using real
 * files, pipes, folders and links in a folder that each test makes for itself. A read has three
 * outcomes: the content, success without a value when the path is missing, or an error. The
 * replacement tests follow the target through links, then look at the path temporary_beside gives,
 * which must be free after success and after a failed rename alike.
 */
#include "core/base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "temp_folder.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

TEST(ReadRegularFile, ReadsFilesAndRefusesEverythingElseWithoutWaiting) {
  TempFolder temp;
  const fs::path file = temp.path() / "file.json";
  write_file(file, "{\"a\": 1}");
  auto read = read_regular_file(file, 1024);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), "{\"a\": 1}");

  // Absence is not an error: the call succeeds with an empty value, so a caller has to test
  // has_value() as well as ok().
  auto missing = read_regular_file(temp.path() / "missing", 1024);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value().has_value());

  // A pipe with no writer would block an ordinary open for ever.
  const fs::path fifo = temp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(temp.path() / "folder");
  fs::create_symlink(file, temp.path() / "link");
  struct Case {
    fs::path path;
    const char* error;  // empty: read
  };
  const Case cases[] = {
      {fifo, "not a regular file"},
      {temp.path() / "folder", "directory"},
      {"/dev/null", "not a regular file"},
      {temp.path() / "link", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = read_regular_file(c.path, 1024);
    if (*c.error == '\0') {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result.value(), "{\"a\": 1}");
    } else {
      ASSERT_FALSE(result.ok());
      // Only a fragment of the message is looked for, so its other words may change without
      // breaking the test.
      EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    }
  }
  // The file holds 8 bytes and the limit is 4: the read fails as a whole and does not hand back a
  // cut text.
  EXPECT_FALSE(read_regular_file(file, 4).ok());  // larger than allowed
}

TEST(ReplaceFileDurably, ReplacesAFileAndLeavesNothingBeside) {
  TempFolder temp;
  const fs::path file = temp.path() / "config.json";
  write_file(file, "old");
  ASSERT_TRUE(replace_file_durably(file, "new", fs::perms(0640)).ok());
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
  // A temporary file a killed save left behind is simply reused.
  write_file(temporary_beside(file), "half");
  ASSERT_TRUE(replace_file_durably(file, "newer", fs::perms(0600)).ok());
  EXPECT_EQ(read_file(file), "newer");
  // Counting the entries catches a leftover under any name. The one entry allowed is config.json
  // itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(ReplaceFileDurably, ALinkStaysALinkAndItsFileIsReplaced) {
  TempFolder temp;
  const fs::path dotfiles = temp.path() / "dotfiles";
  const fs::path real = dotfiles / "quorvel.json";
  write_file(real, "old");
  const fs::path config = temp.path() / "config" / "config.json";
  fs::create_directories(config.parent_path());
  // A relative link, through a second link: the chain is followed to its end.
  fs::create_symlink("dotfiles/quorvel.json", temp.path() / "middle.json");
  // A relative target counts from the folder that holds the link: config/../middle.json leads to
  // middle.json, and from there to dotfiles/quorvel.json.
  fs::create_symlink("../middle.json", config);

  ASSERT_TRUE(replace_file_durably(config, "new", fs::perms(0600)).ok());
  // symlink_status looks at the link itself. status would follow it and report the regular file
  // behind it.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(config)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(temp.path() / "middle.json")));
  EXPECT_EQ(read_file(real), "new");
  EXPECT_FALSE(fs::exists(temporary_beside(real)));
  EXPECT_FALSE(fs::exists(temporary_beside(config)));

  // A link whose file does not exist yet: the file is made where the link points.
  const fs::path fresh = temp.path() / "config" / "fresh.json";
  fs::create_symlink(dotfiles / "fresh.json", fresh);
  ASSERT_TRUE(replace_file_durably(fresh, "made", fs::perms(0600)).ok());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(fresh)));
  EXPECT_EQ(read_file(dotfiles / "fresh.json"), "made");

  // A loop of links is an error, not a hang.
  fs::create_symlink(temp.path() / "b", temp.path() / "a");
  fs::create_symlink(temp.path() / "a", temp.path() / "b");
  EXPECT_FALSE(replace_file_durably(temp.path() / "a", "x", fs::perms(0600)).ok());
}

TEST(ReplaceFileDurably, AFailedRenameLeavesTheOldFileAndNoTemporary) {
  TempFolder temp;
  const fs::path target = temp.path() / "busy";
  fs::create_directories(target / "inside");  // a non-empty folder cannot be renamed over
  const auto replaced = replace_file_durably(target, "new", fs::perms(0600));
  ASSERT_FALSE(replaced.ok());
  // The error has to name the target, so that a user can tell which path failed.
  EXPECT_NE(replaced.error().find("busy"), std::string::npos) << replaced.error();
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_FALSE(fs::exists(temporary_beside(target)));
}

}  // namespace
}  // namespace quorvel
