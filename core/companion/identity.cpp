/*
 * Answers which companions exist, what they are called and which colours and sizes are valid.
 * Built-ins come from a constant table, custom ones from the process-wide library, read under a
 * shared lock, so a caller must not already hold that mutex. Display texts for built-ins and
 * colours come from the translations.
 */
#include "core/companion/identity.hpp"

#include <algorithm>

#include "core/companion/library.hpp"
#include "core/i18n/i18n.hpp"
#include "core/settings/config.hpp"

namespace quorvel {

namespace {

bool is_builtin(std::string_view id) {
  return std::find(BUILTIN_IDS.begin(), BUILTIN_IDS.end(), id) != BUILTIN_IDS.end();
}

// The position in the name table is the enum value, so the table's order must match the enum's;
// serialize_companion_size indexes it the same way.
Result<CompanionSize> size_named(std::string_view name) {
  const auto& names = EnumNames<CompanionSize>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<CompanionSize>(i);
  }
  return fail("unknown companion size");
}

}  // namespace

bool is_companion_color_name(std::string_view name) {
  return std::find(COMPANION_COLORS.begin(), COMPANION_COLORS.end(), name) !=
         COMPANION_COLORS.end();
}

std::vector<std::string> companion_ids() {
  std::vector<std::string> ids(BUILTIN_IDS.begin(), BUILTIN_IDS.end());
  CompanionLibrary& library = companion_library();
  std::shared_lock lock(library.companions_mutex);
  for (const CompanionEntry& entry : library.COMPANIONS) {
    if (entry.definition) ids.push_back(entry.id);
  }
  return ids;
}

std::string companion_name(const std::string& id) {
  {
    CompanionLibrary& library = companion_library();
    std::shared_lock lock(library.companions_mutex);
    for (const CompanionEntry& entry : library.COMPANIONS) {
      if (entry.id == id) return entry.name;
    }
  }
  // Reached with the lock released, for built-ins and unknown ids alike.
  return translate("companion." + id);
}

bool is_known_companion(const std::string& id) {
  // Built-ins are settled without taking the lock.
  if (is_builtin(id)) return true;
  CompanionLibrary& library = companion_library();
  std::shared_lock lock(library.companions_mutex);
  return std::any_of(
      library.COMPANIONS.begin(), library.COMPANIONS.end(),
      [&](const CompanionEntry& entry) { return entry.id == id && entry.definition != nullptr; });
}

std::string companion_color_label(std::string_view name) {
  return translate("companion.color." + std::string(name));
}

std::optional<std::string> normalize_companion_color(std::string_view color) {
  if (is_companion_color_name(color)) return std::string(color);
  return is_hex_color(color);
}

Json serialize_companion_size(CompanionSize size) {
  return std::string(EnumNames<CompanionSize>::names[static_cast<std::size_t>(size)]);
}

Result<CompanionSize> deserialize_companion_size(const Json& value) {
  if (value.is_string()) return size_named(value.get<std::string>());
  // The size test comes before begin(), since an empty object has no first member to read.
  // {"small": null} gives small, while {"small": 1} is refused.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return size_named(value.begin().key());
  }
  return fail("unknown companion size");
}

}  // namespace quorvel
