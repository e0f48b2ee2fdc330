#pragma once
#include <nlohmann/json.hpp>
#include <optional>

namespace quorvel {
// Files and payloads keep their keys in the order they were written.
using Json = nlohmann::ordered_json;

// Compact JSON that never throws on text that is not valid UTF-8 (outside text can be anything).
inline std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// An optional value as JSON: the value itself, or null when there is none.
template <class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}
}  // namespace quorvel
