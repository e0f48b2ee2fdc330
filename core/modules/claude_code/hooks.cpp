#include "core/modules/claude_code/hooks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include "core/base/files.hpp"
#include "core/base/log.hpp"

namespace quorvel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view HOOKS_TARGET = "quorvel_lib::modules::claude_code::hooks";
constexpr std::string_view URL_PREFIX = "http://127.0.0.1:";
constexpr std::string_view OLD_BACKUP_MARK = ".pavrine-backup-";

std::string errno_text(int error) { return std::generic_category().message(error); }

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
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return Json::object();
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail(path.string() + ": " + errno_text(errno != 0 ? errno : EIO));
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return fail(path.string() + ": " + errno_text(EIO));

  bool blank = true;
  for (std::size_t i = 0; i < text.size();) {
    auto c = decode_utf8(text, i);
    if (!c) return fail(path.string() + ": the file is not UTF-8 text");
    if (!is_unicode_space(*c)) blank = false;
  }
  if (blank) return Json::object();
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    return fail(path.string() + " is not valid JSON: " + error.what());
  }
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
  Result<Json> read = read_claude_settings(path);
  if (!read) return fail(read.error());
  Json root = remove_hook_entries(std::move(read.value()));
  if (!root.is_object()) root = Json::object();
  if (!root.contains("hooks") || !root["hooks"].is_object()) root["hooks"] = Json::object();
  Json& hooks = root["hooks"];
  for (std::string_view name : HOOK_EVENTS) {
    const std::string key(name);
    if (!hooks.contains(key) || !hooks[key].is_array()) hooks[key] = Json::array();
    hooks[key].push_back(our_hook_group(port, token));
  }
  return write_claude_settings(path, root);
}

Result<void> replace_file(const fs::path& path, const fs::path& temporary, std::string_view bytes,
                          fs::perms mode) {
  if (auto written = write_file_synced(temporary, bytes, mode); !written) {
    return fail(temporary.string() + ": " + written.error());
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) return fail(path.string() + ": " + ec.message());
  return {};
}

Result<void> write_claude_settings(const fs::path& path, const Json& value) {
  std::error_code ec;
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) return fail(folder.string() + ": " + ec.message());
  }

  // A new file holds our bearer token: only its owner may read it. An existing one keeps its mode.
  fs::perms mode = fs::perms::owner_read | fs::perms::owner_write;
  const fs::file_status status = fs::status(path, ec);
  if (fs::exists(status)) {
    mode = status.permissions();
    fs::copy_file(path, claude_settings_backup(path), fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(claude_settings_backup(path).string() + ": " + ec.message());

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

  std::string text;
  try {
    text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception& error) {
    return fail(path.string() + ": " + error.what());
  }
  text += '\n';
  // A settings file kept as a link (into a folder of dotfiles, say) stays a link: the file it
  // points to is the one replaced.
  fs::path target = path;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return fail(path.string() + ": " + ec.message());
    target = std::move(resolved);
  }
  return replace_file(target, claude_settings_temporary(target), text, mode);
}

bool hooks_present(const fs::path& path) {
  Result<Json> read = read_claude_settings(path);
  if (!read) return false;
  const Json& root = read.value();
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

}  // namespace quorvel
