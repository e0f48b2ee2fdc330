#pragma once
// The companion library: the user's own companions, stored as packs in the folder "companions"
// of the configuration folder. Loaded at start-up, refreshed when the settings window asks and
// the folder's fingerprint changed, and after every import and delete; every window hears of a
// new list through "companions-changed".
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/companion/definition.hpp"
#include "core/companion/pack.hpp"

namespace quorvel {

class App;
class CommandHandlers;

struct PackListing {
  std::string name;  // the folder entry's file name
  PackSource source;
  bool operator==(const PackListing&) const = default;
};

struct FingerprintEntry {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // milliseconds since 1970, 0 before
  auto operator<=>(const FingerprintEntry&) const = default;
};
using Fingerprint = std::vector<FingerprintEntry>;

// What one pack of the library was loaded from and into: its files' fingerprint when it was read,
// the language its refusal was written in, and its entry.
struct PackRecord {
  Fingerprint files;
  std::string language;
  CompanionEntry entry;
  JsonPieceRef text;  // the entry as the list JSON writes it
};
// By the pack's file name in the folder.
using PackRecords = std::map<std::string, PackRecord>;
struct LibraryLoad {
  std::vector<CompanionEntry> entries;  // in the folder's order
  std::vector<JsonPieceRef> texts;      // each entry's text, in the same order
  PackRecords records;
};

// The process-wide library: the custom companion list and the folder's last fingerprint.
struct CompanionLibrary {
  std::shared_mutex companions_mutex;
  std::vector<CompanionEntry> COMPANIONS;
  // COMPANIONS as the list JSON, written once when a list is installed and shared by the event
  // and every get_companions reply; none before the first list. An entry kept from the list
  // before keeps its text.
  JsonText LIST_TEXT;
  // How the packs of a loaded list were read, so that the next load takes the unchanged ones as
  // they are; empty for a list installed directly.
  PackRecords PACK_RECORDS;
  std::mutex fingerprint_mutex;
  std::optional<Fingerprint> LIBRARY_FINGERPRINT;
  // Loads are numbered in the order their fingerprints were stored (under fingerprint_mutex); the
  // number of the list in place is kept under companions_mutex, 0 for a list installed directly.
  std::uint64_t next_snapshot = 0;
  std::uint64_t installed_snapshot = 0;
  // One thread at a time sends "companions-changed", always with the list in place as it sends;
  // a load that ends meanwhile leaves it to send once more, so the last list sent is the one in
  // place and no load waits behind a slow send.
  std::mutex announce_mutex;
  bool announcing = false;
  bool announce_again = false;
};
CompanionLibrary& companion_library();

// "companions" in the configuration folder.
std::filesystem::path library_folder(const std::filesystem::path& config_dir);

std::vector<PackListing> list_packs(const std::filesystem::path& folder);
Fingerprint library_fingerprint(const std::filesystem::path& folder);
// One refused pack is logged and kept with its reason translated into `language` (the current
// one when not given); it never stops the others.
std::vector<CompanionEntry> load_library(const std::filesystem::path& folder);
std::vector<CompanionEntry> load_library(const std::filesystem::path& folder,
                                         std::string_view language);
// Reads only the packs that `previous` does not hold as they are now: a pack whose files have
// the same names, sizes and times, loaded in the same language, keeps its entry, definition and
// all, without being read again.
LibraryLoad load_library(const std::filesystem::path& folder, std::string_view language,
                         const PackRecords& previous);
void install_library(std::vector<CompanionEntry> entries);
// Installs the list loaded for the given snapshot number, unless the list in place came from a
// later one; true when installed.
bool install_snapshot(std::uint64_t snapshot, std::vector<CompanionEntry> entries);
bool install_snapshot(std::uint64_t snapshot, LibraryLoad load);
// A copy of the records of the list in place; the definitions are shared, not copied.
PackRecords pack_records();
// A copy of the custom companion list, taken under its read lock.
std::vector<CompanionEntry> companion_list();
// The installed list as the list JSON ("[]" before the first), without a copy.
JsonText companion_list_text();

// Start-up: stores the folder's fingerprint and loads the packs on the task pool, so that the
// program answers meanwhile; once loaded, the list is installed and announced as a refresh's is.
void load_library_at_start(App& app, const std::filesystem::path& config_dir);
// Reads the folder again when forced or when its fingerprint changed, on the calling thread,
// which is never the main loop's: the packs are loaded, the list is installed, unless a load of a
// later fingerprint came first, and "companions-changed" goes out with the list in place (from
// this thread, or right after its own send from one that is sending already); the main loop then
// publishes the content and broadcasts the settings. When it returns, the library holds what the
// folder held when it was read.
void refresh_library(App& app, bool force);

// The destination name of an imported pack: lower-case ASCII letters, digits and "-", at most
// 40 characters, "companion" when nothing is left.
std::string pack_slug(const std::string& name);
// The first path in `folder` named slug + extension, then slug-2, slug-3, ... that is free.
std::filesystem::path unique_path(const std::filesystem::path& folder, const std::string& slug,
                                  const std::string& extension);

// get_companions, reload_companions, reveal_companions, delete_companion, import_companion,
// export_companion_template.
void register_companion_commands(CommandHandlers& handlers);

}  // namespace quorvel
