#include "core/companion/library.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

#include "core/base/files.hpp"
#include "core/base/log.hpp"
#include "core/base/memory.hpp"
#include "core/i18n/i18n.hpp"
#include "core/platform/text.hpp"
#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/state/commands.hpp"
#include "core/state/content.hpp"
#include "core/state/settings_steps.hpp"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TARGET = "quorvel_lib::companion::library";
constexpr std::size_t MAX_SLUG = 40;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The text after the last ".", unless that "." begins the name.
std::string_view extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

void push_fingerprint_entry(const fs::path& path, std::string name, Fingerprint& fingerprint) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return;
  std::uint64_t size = 0;
  if (fs::is_regular_file(status)) {
    const auto bytes = fs::file_size(path, ec);
    if (ec) return;
    size = bytes;
  }
  const fs::file_time_type time = fs::last_write_time(path, ec);
  if (ec) return;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      fs::file_time_type::clock::to_sys(time).time_since_epoch());
  const std::uint64_t modified =
      since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
  fingerprint.push_back({std::move(name), size, modified});
}

std::shared_ptr<AppState> app_state(App& app) { return app.state<AppState>(); }

Result<JsonText> get_companions(CommandCall&) { return companion_list_text(); }

Result<Json> reload_companions(CommandCall& call) {
  refresh_library(call.app, false);
  return Json(nullptr);
}

Result<Json> reveal_companions(CommandCall& call) {
  std::shared_ptr<AppState> state = app_state(call.app);
  if (!state) return fail(translate("settings.companions.open_failed"));
  const fs::path folder = library_folder(state->config_dir);
  std::error_code ec;
  fs::create_directories(folder, ec);
  Result<void> opened =
      ec ? Result<void>(fail(ec.message())) : call.app.desktop().open_path(folder);
  if (!opened) {
    log::warn(TARGET, "cannot open the companions folder: " + opened.error());
    return fail(translate("settings.companions.open_failed"));
  }
  return Json(nullptr);
}

Result<Json> delete_companion(CommandCall& call) {
  const std::string id = call.args.string("id");
  constexpr std::string_view PREFIX = "custom:";
  const std::string failed = translate("settings.companions.delete_failed");
  if (!id.starts_with(PREFIX)) return fail(failed);
  const std::string name = id.substr(PREFIX.size());
  if (name.empty() || name[0] == '.' || name.find_first_of("/\\:") != std::string::npos) {
    return fail(failed);
  }
  std::shared_ptr<AppState> state = app_state(call.app);
  if (!state) return fail(failed);
  const fs::path path = library_folder(state->config_dir) / name;
  std::error_code ec;
  // A link is removed as a link: the folder it points to is not the library's to empty.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (!ec) {
    if (fs::is_directory(status)) {
      fs::remove_all(path, ec);
    } else if (!fs::remove(path, ec) && !ec) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
  }
  if (ec) {
    log::warn(TARGET, "cannot delete companion " + name + ": " + ec.message());
    return fail(failed);
  }
  refresh_library(call.app, true);
  return Json(nullptr);
}

Result<Json> import_failed(const std::string& cause) {
  log::warn(TARGET, "cannot import a companion: " + cause);
  return fail(translate("settings.companions.import_failed"));
}

Result<Json> import_companion(CommandCall& call) {
  std::shared_ptr<AppState> state = app_state(call.app);
  if (!state) return import_failed("no application state");
  const std::optional<fs::path> picked = call.app.desktop().pick_file(
      call.invoke.window, translate("settings.companions.add"),
      platform::FileFilter{translate("settings.companions.filter"), {"zip", "json"}});
  if (!picked) return Json(nullptr);
  PackSource source{.kind = PackSource::Kind::Zip, .path = *picked};
  const std::string file_name = picked->filename().string();
  if (ascii_lower(extension_of(file_name)) == "json" && picked->has_parent_path()) {
    source = PackSource{.kind = PackSource::Kind::Folder, .path = picked->parent_path()};
  }
  // What is stored is what was checked: the bytes are read once.
  PackBytes bytes;
  PackResult<LoadedPack> loaded = load_pack(source, &bytes);
  if (auto* error = std::get_if<PackError>(&loaded)) return fail(pack_error_message(*error));
  const LoadedPack& pack = std::get<LoadedPack>(loaded);

  const fs::path folder = library_folder(state->config_dir);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return import_failed(ec.message());
  const std::string slug = pack_slug(pack.name);
  constexpr fs::perms FILE_MODE = fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read;
  if (source.kind == PackSource::Kind::Zip) {
    const fs::path destination = unique_path(folder, slug, ".zip");
    if (Result<void> written = write_file_synced(destination, bytes.zip, FILE_MODE); !written) {
      return import_failed(written.error());
    }
  } else {
    const fs::path destination = unique_path(folder, slug, "");
    if (!fs::create_directory(destination, ec) || ec) {
      return import_failed(ec ? ec.message() : "cannot create " + destination.string());
    }
    if (Result<void> written =
            write_file_synced(destination / "companion.json", bytes.manifest, FILE_MODE);
        !written) {
      return import_failed(written.error());
    }
    if (Result<void> written = write_file_synced(destination / pack.sheet, bytes.sheet, FILE_MODE);
        !written) {
      return import_failed(written.error());
    }
  }
  refresh_library(call.app, true);
  return Json(pack.name);
}

Result<Json> export_failed(const std::string& cause) {
  log::warn(TARGET, "cannot export the companion template: " + cause);
  return fail(translate("settings.companions.export_failed"));
}

Result<Json> export_companion_template(CommandCall& call) {
  const std::vector<std::uint8_t> sheet = call.args.bytes("sheet");
  const std::string manifest_text = call.args.string("manifest");
  PackResult<Manifest> manifest = parse_manifest(manifest_text);
  if (auto* error = std::get_if<PackError>(&manifest)) return export_failed(pack_error_log(*error));
  PackResult<CompanionDefinition> definition =
      build_definition(std::get<Manifest>(manifest), sheet);
  if (auto* error = std::get_if<PackError>(&definition)) {
    return export_failed(pack_error_log(*error));
  }
  const std::optional<fs::path> chosen = call.app.desktop().save_file(
      call.invoke.window, translate("settings.companions.export"),
      platform::FileFilter{translate("settings.companions.filter"), {"zip"}}, "bloop.zip");
  if (!chosen) return Json(false);
  Result<std::string> zip = template_zip(manifest_text, sheet);
  if (!zip) return export_failed(zip.error());
  constexpr fs::perms FILE_MODE = fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read;
  // The chosen file may be an earlier export, or anything of the user's: a write cut short (a full
  // disk) must leave it as it was, so the new file is made whole beside it first.
  if (Result<void> written = replace_by_rename(*chosen, zip.value(), FILE_MODE); !written) {
    return export_failed(written.error());
  }
  return Json(true);
}

}  // namespace

CompanionLibrary& companion_library() {
  static CompanionLibrary library;
  return library;
}

fs::path library_folder(const fs::path& config_dir) { return config_dir / "companions"; }

std::vector<PackListing> list_packs(const fs::path& folder) {
  std::vector<PackListing> listings;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return listings;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code status_ec;
    if (fs::is_directory(it->path(), status_ec) && !status_ec) {
      listings.push_back({name, {PackSource::Kind::Folder, it->path()}});
    } else if (ascii_lower(extension_of(name)) == "zip") {
      listings.push_back({name, {PackSource::Kind::Zip, it->path()}});
    }
  }
  // Unicode lower case, so that the Kelvin sign sorts with "k"; the bytes of the lower-case
  // forms decide, and equal forms keep the folder's order.
  std::vector<std::pair<std::string, PackListing>> keyed;
  keyed.reserve(listings.size());
  for (PackListing& listing : listings) {
    std::string key = platform::lower_case(listing.name);
    keyed.emplace_back(std::move(key), std::move(listing));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  listings.clear();
  for (auto& [key, listing] : keyed) listings.push_back(std::move(listing));
  return listings;
}

namespace {

// The fingerprint entries of one pack: the zip file, or each file directly in the folder.
void push_pack_fingerprint(const PackListing& listing, Fingerprint& fingerprint) {
  if (listing.source.kind == PackSource::Kind::Zip) {
    push_fingerprint_entry(listing.source.path, listing.name, fingerprint);
    return;
  }
  std::error_code ec;
  fs::directory_iterator it(listing.source.path, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    push_fingerprint_entry(it->path(), listing.name + "/" + it->path().filename().string(),
                           fingerprint);
  }
}

}  // namespace

Fingerprint library_fingerprint(const fs::path& folder) {
  Fingerprint fingerprint;
  for (const PackListing& listing : list_packs(folder)) push_pack_fingerprint(listing, fingerprint);
  std::sort(fingerprint.begin(), fingerprint.end());
  return fingerprint;
}

std::vector<CompanionEntry> load_library(const fs::path& folder) {
  return load_library(folder, current_locale());
}

std::vector<CompanionEntry> load_library(const fs::path& folder, std::string_view language) {
  return load_library(folder, language, PackRecords{}).entries;
}

LibraryLoad load_library(const fs::path& folder, std::string_view language,
                         const PackRecords& previous) {
  LibraryLoad load;
  for (const PackListing& listing : list_packs(folder)) {
    // Taken before the pack is read: a change made while it is read shows at the next load.
    PackRecord record{.language = std::string(language)};
    push_pack_fingerprint(listing, record.files);
    std::sort(record.files.begin(), record.files.end());
    const auto kept = previous.find(listing.name);
    // Only a refusal is written in a language: one written in another is written again.
    if (kept != previous.end() && kept->second.files == record.files &&
        (!kept->second.entry.error || kept->second.language == language)) {
      record.entry = kept->second.entry;
      record.text = kept->second.text;
    } else {
      CompanionEntry entry{.id = "custom:" + listing.name, .name = listing.name};
      PackResult<LoadedPack> loaded = load_pack(listing.source);
      if (auto* error = std::get_if<PackError>(&loaded)) {
        log::warn(TARGET, "companion pack " + listing.name + " refused: " + pack_error_log(*error));
        entry.error = pack_error_message(*error, language);
      } else {
        LoadedPack& pack = std::get<LoadedPack>(loaded);
        entry.name = std::move(pack.name);
        entry.definition = std::make_shared<const CompanionDefinition>(std::move(pack.definition));
      }
      record.entry = std::move(entry);
    }
    if (!record.text) {
      record.text = std::make_shared<const JsonPiece>(serialize_companion_entry(record.entry));
    }
    load.entries.push_back(record.entry);
    load.texts.push_back(record.text);
    load.records.insert_or_assign(listing.name, std::move(record));
  }
  return load;
}

namespace {

// The list JSON of `entries`, made of their texts as given, written for those not given.
JsonText list_text(const std::vector<CompanionEntry>& entries,
                   const std::vector<JsonPieceRef>& given = {}) {
  std::vector<JsonPieceRef> texts;
  texts.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    texts.push_back(i < given.size() && given[i]
                        ? given[i]
                        : std::make_shared<const JsonPiece>(serialize_companion_entry(entries[i])));
  }
  return std::make_shared<const WrittenJson>(std::move(texts));
}

}  // namespace

void install_library(std::vector<CompanionEntry> entries) {
  CompanionLibrary& library = companion_library();
  std::vector<CompanionEntry> old;
  JsonText text = list_text(entries);
  {
    std::unique_lock lock(library.companions_mutex);
    old.swap(library.COMPANIONS);
    library.COMPANIONS = std::move(entries);
    library.LIST_TEXT.swap(text);
    library.PACK_RECORDS.clear();
    library.installed_snapshot = 0;
  }
  // The old list is freed outside the lock.
}

bool install_snapshot(std::uint64_t snapshot, std::vector<CompanionEntry> entries) {
  return install_snapshot(snapshot, LibraryLoad{.entries = std::move(entries)});
}

bool install_snapshot(std::uint64_t snapshot, LibraryLoad load) {
  CompanionLibrary& library = companion_library();
  JsonText text = list_text(load.entries, load.texts);
  {
    std::unique_lock lock(library.companions_mutex);
    // A load that ends after a later one of a newer fingerprint would bring back a folder that
    // is gone: the list in place stays.
    if (library.installed_snapshot != 0 && snapshot <= library.installed_snapshot) return false;
    library.COMPANIONS.swap(load.entries);
    library.PACK_RECORDS.swap(load.records);
    library.LIST_TEXT.swap(text);
    library.installed_snapshot = snapshot;
  }
  // The old list is freed outside the lock, with `load`.
  return true;
}

PackRecords pack_records() {
  CompanionLibrary& library = companion_library();
  std::shared_lock lock(library.companions_mutex);
  return library.PACK_RECORDS;
}

std::vector<CompanionEntry> companion_list() {
  CompanionLibrary& library = companion_library();
  std::shared_lock lock(library.companions_mutex);
  return library.COMPANIONS;
}

JsonText companion_list_text() {
  static const JsonText EMPTY = std::make_shared<const WrittenJson>(std::vector<JsonPieceRef>{});
  CompanionLibrary& library = companion_library();
  std::shared_lock lock(library.companions_mutex);
  return library.LIST_TEXT ? library.LIST_TEXT : EMPTY;
}

namespace {

// Stores the fingerprint and numbers the load that follows it, under the fingerprint's lock, so
// that loads are numbered in the order their fingerprints were stored. None when `force` is
// false and the folder has not changed.
std::optional<std::uint64_t> take_snapshot(Fingerprint fingerprint, bool force) {
  CompanionLibrary& library = companion_library();
  std::lock_guard lock(library.fingerprint_mutex);
  if (!force && library.LIBRARY_FINGERPRINT == fingerprint) return std::nullopt;
  library.LIBRARY_FINGERPRINT = std::move(fingerprint);
  return ++library.next_snapshot;
}

// Every window hears of the list in place: "companions-changed" with the list, written out on
// the calling thread, then, from the main loop, the content and the settings, which name the
// companions. Sends never overlap, and each takes the list in place as it starts: a load that
// ends while another thread sends leaves that thread to send again, so the last list sent is the
// one in place whichever load ends first. Before set-up has made the application state no window
// has asked for anything yet: each reads the installed list when its page starts.
void announce_library(App& app) {
  if (!app_state(app)) return;
  CompanionLibrary& library = companion_library();
  {
    std::unique_lock lock(library.announce_mutex);
    library.announce_again = true;
    if (!library.announcing) {
      library.announcing = true;
      try {
        while (library.announce_again) {
          library.announce_again = false;
          lock.unlock();
          app.shell().emit_text("companions-changed", companion_list_text());
          lock.lock();
        }
      } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        library.announcing = false;
        throw;
      }
      library.announcing = false;
    }
  }
  std::weak_ptr<App> weak = app.handle();
  app.shell().run_on_main([weak] {
    if (std::shared_ptr<App> app = weak.lock()) {
      publish_content(*app);
      notify(*app, Notice::SettingsChanged);
    }
  });
}

}  // namespace

// Reading and decoding packs, and writing out the list, take time that grows with the packs: the
// start-up load runs on the task pool, and only what depends on the main loop is handed to it.
void load_library_at_start(App& app, const fs::path& config_dir) {
  fs::path folder = library_folder(config_dir);
  const std::optional<std::uint64_t> snapshot = take_snapshot(library_fingerprint(folder), true);
  std::weak_ptr<App> weak = app.handle();
  app.shell().spawn_task(
      [weak, folder = std::move(folder), snapshot = *snapshot, language = current_locale()] {
        install_snapshot(snapshot, load_library(folder, language, pack_records()));
        if (std::shared_ptr<App> app = weak.lock()) announce_library(*app);
        // Decoding sheets and writing the list freed tens of megabytes that the allocator would
        // otherwise keep in this thread's arena for good.
        release_free_memory();
      });
}

// Every refresh that read the folder announces, also one whose list lost to a later load's: what
// is sent is always the list in place.
void refresh_library(App& app, bool force) {
  std::shared_ptr<AppState> state = app_state(app);
  if (!state) return;
  const fs::path folder = library_folder(state->config_dir);
  const std::optional<std::uint64_t> snapshot = take_snapshot(library_fingerprint(folder), force);
  if (!snapshot) return;
  install_snapshot(*snapshot, load_library(folder, current_locale(), pack_records()));
  announce_library(app);
  release_free_memory();
}

std::string pack_slug(const std::string& name) {
  const std::string trimmed = trim_space(name);
  std::string slug;
  const auto push_other = [&] {
    if (!slug.empty() && slug.back() != '-') slug += '-';
  };
  size_t i = 0;
  while (i < trimmed.size()) {
    const unsigned char c = static_cast<unsigned char>(trimmed[i]);
    if (c < 0x80) {
      ++i;
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        slug += static_cast<char>(c);
      } else if (c >= 'A' && c <= 'Z') {
        slug += static_cast<char>(c - 'A' + 'a');
      } else {
        push_other();
      }
      continue;
    }
    // The few characters whose lower case is an ASCII letter: the Kelvin sign (k) and the
    // dotted capital I (i and a combining dot).
    const std::string_view rest(trimmed.data() + i, trimmed.size() - i);
    if (rest.starts_with("\xE2\x84\xAA")) {
      slug += 'k';
      i += 3;
      continue;
    }
    if (rest.starts_with("\xC4\xB0")) {
      slug += 'i';
      push_other();
      i += 2;
      continue;
    }
    // Any other character, whatever its length in UTF-8.
    size_t length = 1;
    if ((c & 0xE0) == 0xC0) length = 2;
    if ((c & 0xF0) == 0xE0) length = 3;
    if ((c & 0xF8) == 0xF0) length = 4;
    i += std::min(length, trimmed.size() - i);
    push_other();
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.size() > MAX_SLUG) slug.resize(MAX_SLUG);
  return slug.empty() ? "companion" : slug;
}

fs::path unique_path(const fs::path& folder, const std::string& slug,
                     const std::string& extension) {
  const auto taken = [](const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
  };
  fs::path candidate = folder / (slug + extension);
  for (std::uint64_t n = 2; taken(candidate); ++n) {
    candidate = folder / (slug + "-" + std::to_string(n) + extension);
  }
  return candidate;
}

void register_companion_commands(CommandHandlers& handlers) {
  handlers.add_text("get_companions", get_companions);
  handlers.add("reload_companions", reload_companions);
  handlers.add("reveal_companions", reveal_companions);
  handlers.add("delete_companion", delete_companion);
  handlers.add("import_companion", import_companion);
  handlers.add("export_companion_template", export_companion_template);
}

}  // namespace quorvel
