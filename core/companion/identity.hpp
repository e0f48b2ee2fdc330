#pragma once
// Who a companion is: the built-in ids and the custom ones of the library, their display names,
// the nine colour names and the sizes. Shared by every module that draws a companion.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/state/content.hpp"

namespace quorvel {

// Built into the front end; molf stands in wherever an id is missing or no longer known.
inline constexpr std::array<std::string_view, 4> BUILTIN_IDS{"molf", "bloop", "bit", "miso"};
inline constexpr std::string_view DEFAULT_COMPANION = "molf";

inline constexpr std::array<std::string_view, 9> COMPANION_COLORS{
    "ink", "pink", "purple", "sky", "blue", "teal", "emerald", "lemon", "terracotta"};

bool is_companion_color_name(std::string_view name);

// The ids offered to the user: the built-ins, then every custom companion that has a
// definition, in library order.
std::vector<std::string> companion_ids();
// A library entry's name (a refused pack's file name too), else the translated built-in name.
std::string companion_name(const std::string& id);
// A built-in id, or a custom companion that has a definition.
bool is_known_companion(const std::string& id);
std::string companion_color_label(std::string_view name);
// One of the nine names as it is, or "#rrggbb" in lower case; none for anything else.
std::optional<std::string> normalize_companion_color(std::string_view color);

Json serialize_companion_size(CompanionSize size);
// "small", "medium" or "large", or an object whose only member is one of them set to null.
Result<CompanionSize> deserialize_companion_size(const Json& value);

}  // namespace quorvel
