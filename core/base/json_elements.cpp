/*
 * Cuts the text of a JSON array into its top-level elements in one pass, without building a tree.
 * Brackets and strings are tracked only to find the commas that separate elements; what lies
 * between them is not checked as JSON. Each element is an offset and size into the caller's text
 * plus a key from text_key.
 */
#include "core/base/json_elements.hpp"

#include <cstdint>
#include <cstdio>

namespace quorvel {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::vector<JsonElement>> json_array_elements(std::string_view json) {
  std::size_t at = 0;
  while (at < json.size() && is_space(json[at])) ++at;
  if (at == json.size() || json[at] != '[') return std::nullopt;
  std::size_t end = json.size();
  while (end > at && is_space(json[end - 1])) --end;
  // A lone "[" is refused here, since one character cannot be both brackets.
  if (end - at < 2 || json[end - 1] != ']') return std::nullopt;

  std::vector<JsonElement> elements;
  // Trims the range and records it, or returns false if nothing is left, as between the commas of
  // "[1,,2]".
  const auto add = [&](std::size_t begin, std::size_t stop) {
    while (begin < stop && is_space(json[begin])) ++begin;
    while (stop > begin && is_space(json[stop - 1])) --stop;
    if (begin == stop) return false;
    elements.push_back({.begin = begin, .size = stop - begin, .key = {}});
    return true;
  };
  int depth = 0;  // of brackets and braces inside the array
  bool in_string = false;
  bool escaped = false;
  std::size_t start = at + 1;
  for (std::size_t i = at + 1; i + 1 < end; ++i) {
    const char c = json[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      // Refuses text such as "[1],[2]", whose first and last characters look like one array but
      // whose first bracket closes early.
      if (--depth < 0) return std::nullopt;
    } else if (c == ',' && depth == 0) {
      if (!add(start, i)) return std::nullopt;
      start = i + 1;
    }
  }
  if (in_string || depth != 0) return std::nullopt;
  // "[]" and "[ ]" have no element; a trailing comma leaves an empty one, which is no array.
  if (!add(start, end - 1) && !elements.empty()) return std::nullopt;
  for (JsonElement& element : elements)
    element.key = text_key(json.substr(element.begin, element.size));
  return elements;
}

std::string text_key(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  // At most 16 hex digits, a dash, 16 more and the terminating zero: 34 bytes.
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%zx-%016llx", text.size(),
                static_cast<unsigned long long>(hash));
  return buffer;
}

}  // namespace quorvel
