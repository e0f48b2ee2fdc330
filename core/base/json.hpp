#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/base/result.hpp"

namespace quorvel {
// Files and payloads keep their keys in the order they were written.
using Json = nlohmann::ordered_json;

// Compact JSON that never throws on text that is not valid UTF-8 (outside text can be anything).
inline std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Parses JSON text that comes from outside the program (a file, a marker, a request). Never
// throws: every failure of the reader is its error text, with line and column where it has them.
// A number too large for a double reads as an infinity of its sign, as a browser's reader does,
// instead of failing the whole text; the caller's own rules then decide about it.
Result<Json> parse_json(std::string_view text);

// An optional value as JSON: the value itself, or null when there is none.
template <class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}
}  // namespace quorvel
