#include "core/modules/claude_code/hooks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/log.hpp"

namespace quorvel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view HOOKS_TARGET = "quorvel_lib::modules::claude_code::hooks";
constexpr std::string_view URL_PREFIX = "http://127.0.0.1:";
constexpr std::string_view OLD_BACKUP_MARK = ".pavrine-backup-";

// Decodes one UTF-8 sequence at text[i]; none when it is not valid UTF-8 (overlong forms,
// surrogates and values past U+10FFFF included).
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  i += length;
  return value;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_array_of_hooks_group(const Json& element) {
  return element.is_object() && element.contains("hooks") && element["hooks"].is_array();
}

// The root without its member "hooks": the last member takes its place, the others keep theirs.
Json without_hooks_member(const Json& root) {
  Json result = Json::object();
  const std::size_t count = root.size();
  std::size_t position = 0;
  std::size_t hooks_at = 0;
  for (auto it = root.begin(); it != root.end(); ++it, ++position) {
    if (it.key() == "hooks") hooks_at = position;
  }
  const bool hooks_last = hooks_at + 1 == count;
  auto last = std::prev(root.end());
  position = 0;
  for (auto it = root.begin(); it != root.end(); ++it, ++position) {
    if (position == hooks_at) {
      if (!hooks_last) result[last.key()] = last.value();
      continue;
    }
    if (!hooks_last && position + 1 == count) break;
    result[it.key()] = it.value();
  }
  return result;
}

constexpr std::uintmax_t MAX_SETTINGS_SIZE = 64 * 1024 * 1024;
constexpr int UPDATE_ATTEMPTS = 20;

// What identifies one state of the file: replaced or rewritten in place, one of these changes.
struct FileIdentity {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  const auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return FileIdentity{true,
                      static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::int64_t>(info.st_size),
                      ns(info.st_mtim),
                      ns(info.st_ctim)};
}

struct SettingsRead {
  Json value;
  std::optional<std::string> text;  // none: no file
  FileIdentity identity;
};

// One read: the file's bytes, unchanged from before the read to after it, and their value.
// `transient` tells a blank or unreadable text apart from the other failures.
Result<SettingsRead> read_settings_once(const fs::path& path, bool& transient) {
  transient = false;
  for (int attempt = 0;; ++attempt) {
    const FileIdentity before = identity_of(path);
    Result<std::optional<std::string>> bytes = read_regular_file(path, MAX_SETTINGS_SIZE);
    if (!bytes) return fail(path.string() + ": " + bytes.error());
    const FileIdentity after = identity_of(path);
    if (before != after && attempt < 5) continue;  // written meanwhile
    SettingsRead read{Json::object(), std::move(bytes.value()), after};
    if (!read.text) return read;
    const std::string& text = *read.text;
    bool blank = true;
    for (std::size_t i = 0; i < text.size();) {
      auto c = decode_utf8(text, i);
      if (!c) return fail(path.string() + ": the file is not UTF-8 text");
      if (!is_unicode_space(*c)) blank = false;
    }
    if (blank) {
      transient = true;
      return read;
    }
    Result<Json> parsed = parse_settings_text(text);
    if (!parsed) {
      transient = true;
      return fail(path.string() + " is not valid JSON: " + parsed.error());
    }
    read.value = std::move(parsed.value());
    return read;
  }
}

// Files whose last read had content. Claude Code and editors rewrite the file in place: a read
// in that moment finds it empty or cut short, which is not what the user keeps there.
std::mutex seen_mutex;
std::set<fs::path> seen_with_content;

// Notes what a read found; true when the file had content at the read before.
bool remember_read(const fs::path& path, const Result<SettingsRead>& read, bool transient) {
  std::lock_guard lock(seen_mutex);
  const bool had_content = seen_with_content.contains(path);
  if (read && read.value().text && !transient) seen_with_content.insert(path);
  if (read && !read.value().text) seen_with_content.erase(path);
  return had_content;
}

// A read that waits out a rewrite in place: a blank or unreadable text is read again a few
// times. A blank file that had content before stays an error, so that no one writes our entries
// alone over what the user keeps there.
Result<SettingsRead> read_settings_settled(const fs::path& path) {
  auto pause = std::chrono::milliseconds(2);
  for (int attempt = 0;; ++attempt) {
    bool transient = false;
    Result<SettingsRead> read = read_settings_once(path, transient);
    const bool had_content = remember_read(path, read, transient);
    if (!transient) return read;
    if (attempt == 6) {
      if (read && had_content)
        return fail(path.string() + ": the file was emptied while it was read");
      return read;
    }
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

// The mode a file gets that holds our bearer token: the owner's bits of `mode`, none for group or
// others, who could otherwise read the token and post hooks.
fs::perms owner_bits(fs::perms mode) { return mode & fs::perms::owner_all; }

bool holds_our_hook(const Json& root) {
  if (!root.is_object()) return false;
  auto hooks = root.find("hooks");
  if (hooks == root.end() || !hooks->is_object()) return false;
  for (const auto& event : *hooks) {
    if (!event.is_array()) continue;
    for (const auto& group : event) {
      if (!is_array_of_hooks_group(group)) continue;
      for (const auto& hook : group["hooks"]) {
        if (is_our_hook(hook)) return true;
      }
    }
  }
  return false;
}

// Replaces a file that holds our bearer token: the temporary file is made readable by its owner
// alone, and the file gets `mode` once it is in place.
Result<void> replace_holding_token(const fs::path& path, std::string_view bytes, fs::perms mode,
                                   fs::path (*temporary)(const fs::path&)) {
  constexpr fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;
  if (auto replaced = replace_file_durably(path, bytes, owner_only, temporary); !replaced) {
    return replaced;
  }
  if (mode != owner_only) {
    std::error_code ec;
    fs::permissions(path, mode, ec);
    if (ec) return fail(path.string() + ": " + ec.message());
  }
  return {};
}

// The backup's temporary file: the one name the settings file's replacement uses too.
fs::path backup_temporary(const fs::path& backup) {
  std::string name = backup.filename().string();
  name.resize(name.size() - std::string_view(".quorvel-backup").size());
  return claude_settings_temporary(backup.parent_path() / name);
}

// How a write may form the new text when the usual one would be too large to be read back.
enum class Fallback {
  None,     // the write fails and the file is left as it was
  Compact,  // the value is written without white space
};

// The file's new text: two spaces a level, a line end at the end. Never one the reader would
// refuse (too large or nested too deep), or the file could be neither read nor mended by us
// again, our entries and token included. A file whose text would pass that bound was not
// written in this form to begin with (a compact one, say): a removal of our entries writes it
// compact instead, which is never longer than what was read, so that the token can always be
// taken out again.
Result<std::string> new_settings_text(const fs::path& path, const Json& value, Fallback fallback) {
  constexpr std::size_t max_text = MAX_SETTINGS_SIZE - 1;  // the line end follows
  Result<std::string> text = pretty_json_within(value, max_text);
  if (!text && fallback == Fallback::Compact) text = compact_json_within(value, max_text);
  if (!text) {
    return fail(path.string() +
                ": left as it was, since it could not be read back rewritten: " + text.error());
  }
  text.value() += '\n';
  return text;
}

// Backup, clean-up of old backups, replacement. With `expected`, the file is replaced only while
// it is still the one that was read; false when it was not. A new text that would not be read
// back fails the write before any file is touched.
Result<bool> write_settings(const fs::path& path, const Json& value, const FileIdentity* expected,
                            Fallback fallback) {
  Result<std::string> text = new_settings_text(path, value, fallback);
  if (!text) return fail(text.error());

  std::error_code ec;
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) return fail(folder.string() + ": " + ec.message());
  }

  remove_claude_settings_temporary(path);

  // A new file holds our bearer token: only its owner may read it. An existing one keeps its
  // mode, less what group and others had when our entries, and so the token, go into it.
  fs::perms mode = fs::perms::owner_read | fs::perms::owner_write;
  bool changed = false;
  const Result<std::optional<std::string>> current = read_regular_file(path, MAX_SETTINGS_SIZE);
  if (!current) return fail(path.string() + ": " + current.error());
  if (current.value()) {
    const fs::file_status status = fs::status(path, ec);
    mode = status.permissions() & fs::perms::mask;
    // Renaming over the file would go straight past a file the user made read-only.
    if ((mode & fs::perms::owner_write) == fs::perms::none) {
      return fail(path.string() + ": " +
                  std::make_error_code(std::errc::permission_denied).message());
    }
    if (holds_our_hook(value)) mode = owner_bits(mode);
    // The backup is made whole under a temporary name, so a full disk never costs the last
    // good one. It may hold the token of an earlier connect: it is its owner's alone.
    const fs::path backup = claude_settings_backup(path);
    if (auto saved =
            replace_holding_token(backup, *current.value(), owner_bits(mode), &backup_temporary);
        !saved) {
      return fail(saved.error());
    }

    // Backups of an earlier version: the settings file's name, the mark, then digits only.
    const std::string prefix = path.filename().string() + std::string(OLD_BACKUP_MARK);
    std::error_code list_error;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, list_error), end;
         !list_error && it != end; it.increment(list_error)) {
      const std::string name = it->path().filename().string();
      if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
      bool digits = true;
      for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        digits = digits && name[i] >= '0' && name[i] <= '9';
      }
      if (!digits) continue;
      std::error_code removal;
      fs::remove(it->path(), removal);
      if (removal) {
        log::warn(HOOKS_TARGET,
                  "cannot remove the old backup " + it->path().string() + ": " + removal.message());
      }
    }
  }
  if (expected != nullptr && identity_of(path) != *expected) changed = true;
  if (changed) return false;

  // A settings file kept as a link (into a folder of dotfiles, say) stays a link: the file it
  // points to is the one replaced.
  if (auto replaced = replace_holding_token(path, text.value(), mode, &claude_settings_temporary);
      !replaced) {
    return fail(replaced.error());
  }
  return true;
}

Result<void> update_settings(const fs::path& path, Fallback fallback,
                             const std::function<Json(Json)>& change) {
  remove_claude_settings_temporary(path);
  for (int attempt = 0; attempt < UPDATE_ATTEMPTS; ++attempt) {
    Result<SettingsRead> read = read_settings_settled(path);
    if (!read) return fail(read.error());
    const FileIdentity expected = read.value().identity;
    Result<bool> written =
        write_settings(path, change(std::move(read.value().value)), &expected, fallback);
    if (!written) return fail(written.error());
    if (written.value()) return {};
    // Someone else wrote the file since it was read: their change is read and kept.
  }
  return fail(path.string() + ": the file keeps changing while it is updated");
}

}  // namespace

std::optional<fs::path> claude_settings_path(const std::optional<std::string>& claude_config_dir,
                                             const std::optional<fs::path>& home) {
  if (!home || home->empty()) return std::nullopt;
  if (claude_config_dir && !claude_config_dir->empty()) {
    return fs::path(*claude_config_dir) / "settings.json";
  }
  return *home / ".claude" / "settings.json";
}

fs::path claude_settings_backup(const fs::path& settings) {
  fs::path backup = settings;
  backup += ".quorvel-backup";
  return backup;
}

fs::path claude_settings_temporary(const fs::path& settings) {
  fs::path temporary = settings;
  temporary += ".quorvel-tmp";
  return temporary;
}

void remove_claude_settings_temporary(const fs::path& settings) {
  // The temporary file stands beside the file a write replaces: the end of a chain of links.
  Result<fs::path> target = link_target(settings);
  const fs::path left = claude_settings_temporary(target ? target.value() : settings);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(left, ec);
  if (ec || status.type() == fs::file_type::not_found) return;
  // Only a file or a link: anything else at that name is not ours.
  if (status.type() != fs::file_type::regular && status.type() != fs::file_type::symlink) return;
  fs::remove(left, ec);
  if (ec) {
    log::warn(HOOKS_TARGET,
              "cannot remove the temporary file " + left.string() + ": " + ec.message());
  }
}

bool is_our_hook(const Json& hook) {
  if (!hook.is_object()) return false;
  auto url = hook.find("url");
  if (url == hook.end() || !url->is_string()) return false;
  const std::string_view text = url->get_ref<const std::string&>();
  return text.starts_with(URL_PREFIX) &&
         (text.ends_with("/quorvel/hook") || text.ends_with(OLD_HOOK_PATH));
}

Json our_hook_group(std::uint16_t port, std::string_view token) {
  Json hook = Json::object();
  hook["type"] = "http";
  hook["url"] = std::string(URL_PREFIX) + std::to_string(port) + "/quorvel/hook";
  hook["headers"] = Json::object({{"Authorization", "Bearer " + std::string(token)}});
  hook["timeout"] = 2;
  Json group = Json::object();
  group["hooks"] = Json::array({std::move(hook)});
  return group;
}

Result<Json> read_claude_settings(const fs::path& path) {
  bool transient = false;
  Result<SettingsRead> read = read_settings_once(path, transient);
  remember_read(path, read, transient);
  if (!read) return fail(read.error());
  return std::move(read.value().value);
}

Json remove_hook_entries(Json root) {
  if (!root.is_object()) return root;
  auto hooks = root.find("hooks");
  if (hooks == root.end() || !hooks->is_object()) return root;

  // Groups lose our hook objects; groups, then event arrays, that are left empty go (also ones
  // the user left empty); members of "hooks" that are not arrays stay as they are.
  Json kept_events = Json::object();
  for (auto event = hooks->begin(); event != hooks->end(); ++event) {
    if (!event->is_array()) {
      kept_events[event.key()] = event.value();
      continue;
    }
    Json groups = Json::array();
    for (Json group : event.value()) {
      if (is_array_of_hooks_group(group)) {
        Json kept = Json::array();
        for (auto& hook : group["hooks"]) {
          if (!is_our_hook(hook)) kept.push_back(std::move(hook));
        }
        if (kept.empty()) continue;
        group["hooks"] = std::move(kept);
      }
      groups.push_back(std::move(group));
    }
    if (!groups.empty()) kept_events[event.key()] = std::move(groups);
  }

  if (!kept_events.empty()) {
    *hooks = std::move(kept_events);
    return root;
  }
  return without_hooks_member(root);
}

Result<void> install_hooks(const fs::path& path, std::uint16_t port, std::string_view token) {
  return update_settings(path, Fallback::None, [port, token](Json root) {
    root = remove_hook_entries(std::move(root));
    if (!root.is_object()) root = Json::object();
    if (!root.contains("hooks") || !root["hooks"].is_object()) root["hooks"] = Json::object();
    Json& hooks = root["hooks"];
    for (std::string_view name : HOOK_EVENTS) {
      const std::string key(name);
      if (!hooks.contains(key) || !hooks[key].is_array()) hooks[key] = Json::array();
      hooks[key].push_back(our_hook_group(port, token));
    }
    return root;
  });
}

Result<void> uninstall_hooks(const fs::path& path) {
  return update_settings(path, Fallback::Compact,
                         [](Json root) { return remove_hook_entries(std::move(root)); });
}

Result<void> update_claude_settings(const fs::path& path, const std::function<Json(Json)>& change) {
  return update_settings(path, Fallback::None, change);
}

Result<void> write_claude_settings(const fs::path& path, const Json& value) {
  Result<bool> written = write_settings(path, value, nullptr, Fallback::None);
  if (!written) return fail(written.error());
  return {};
}

std::string settings_text(const Json& value) { return pretty_json(value) + '\n'; }

Result<Json> parse_settings_text(std::string_view text) {
  // The error says only where: the text itself may hold the bearer token of our entries. Nesting
  // beyond any real file's makes the file unreadable, before the value is ever copied or written.
  return parse_json_keeping_numbers(text);
}

bool hooks_present(const fs::path& path) {
  Result<Json> read = read_claude_settings(path);
  return read && holds_our_hook(read.value());
}

}  // namespace quorvel
