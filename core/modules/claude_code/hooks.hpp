#pragma once
// Our HTTP hook entries in Claude Code's own "settings.json": one group per hook event, each
// pointing at the local endpoint with this installation's bearer token. Entries are recognised
// by their URL (the current route and the one of earlier versions); everything else in the file
// stays as it was, in its order. Every write keeps a backup of the previous file and replaces
// the file in one rename, keeping its mode; a file that holds our entries, and so our token, is
// readable by its owner alone.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace quorvel {

inline constexpr std::array<std::string_view, 11> HOOK_EVENTS{
    "SessionStart",       "SessionEnd",        "UserPromptSubmit", "PreToolUse",   "PostToolUse",
    "PostToolUseFailure", "PermissionRequest", "PermissionDenied", "Notification", "Stop",
    "StopFailure"};

// The route of earlier versions; entries with it are ours too, and are replaced at start.
inline constexpr std::string_view OLD_HOOK_PATH = "/pavrine/hook";

// Where Claude Code keeps its settings: CLAUDE_CONFIG_DIR when set and not empty, else ".claude"
// in the home folder; none without a home folder.
std::optional<std::filesystem::path> claude_settings_path(
    const std::optional<std::string>& claude_config_dir,
    const std::optional<std::filesystem::path>& home);

// The backup and temporary files beside the settings file.
std::filesystem::path claude_settings_backup(const std::filesystem::path& settings);
std::filesystem::path claude_settings_temporary(const std::filesystem::path& settings);
// Removes the temporary file that a write cut short (by a kill, say) left beside the settings
// file: it may hold our bearer token. A failure is logged.
void remove_claude_settings_temporary(const std::filesystem::path& settings);

// A hook object is ours when its "url" is http://127.0.0.1:<anything> followed by our route or
// the old one, and nothing after it.
bool is_our_hook(const Json& hook);

// The group we add to each event's array.
Json our_hook_group(std::uint16_t port, std::string_view token);

// The file's JSON value of any type: {} for a missing or blank file. Fails for a file that
// cannot be read (a folder, a pipe or a device at that path included: it is never waited for),
// is not UTF-8, or is not valid JSON; the error then says where, never what the text holds.
// Numbers keep their text (see settings_text).
Result<Json> read_claude_settings(const std::filesystem::path& path);

// The text of a settings file as read from disk, with every number kept as written.
Result<Json> parse_settings_text(std::string_view text);
// The file's text for a value: two spaces a level, a line end at the end; numbers read by
// parse_settings_text are written exactly as they were read.
std::string settings_text(const Json& value);

// Reads the file, changes its value and writes it back, only over the file that was read: when
// someone else wrote it meanwhile, their file is read and changed again. A new text that would
// not be read back (larger than is read, or nested deeper) fails the update, and the file is
// left as it was. A file found blank or
// unreadable is read again a few times, since it may be in the middle of a rewrite; one that had
// content at an earlier read and is still blank is an error, never an empty object.
Result<void> update_claude_settings(const std::filesystem::path& path,
                                    const std::function<Json(Json)>& change);

// The value without our hook objects and without the groups, event arrays and "hooks" object
// that are left empty (see the comments in the source for the exact order rules).
Json remove_hook_entries(Json root);

// Makes the file hold exactly one fresh group of ours per event of HOOK_EVENTS. Fails, leaving the
// file as it was, when the new text would be too large to be read back.
Result<void> install_hooks(const std::filesystem::path& path, std::uint16_t port,
                           std::string_view token);
// Removes every entry of ours from an existing file. A file whose text with two spaces a level
// would be too large to be read back is written compact: the token can always be taken out.
Result<void> uninstall_hooks(const std::filesystem::path& path);

// Backup of the existing file (whole under a temporary name first, its owner's alone), removal of
// old-version backups, temporary file, rename. A file without its owner's write permission is
// left alone, and so is every file when the new text would not be read back.
Result<void> write_claude_settings(const std::filesystem::path& path, const Json& value);

// Whether the file holds at least one hook object of ours; false on any error.
bool hooks_present(const std::filesystem::path& path);

}  // namespace quorvel
