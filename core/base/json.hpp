#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_text.hpp"
#include "core/base/result.hpp"

namespace quorvel {
// Files and payloads keep their keys in the order they were written.
using Json = nlohmann::ordered_json;

// Compact JSON that never throws on text that is not valid UTF-8 (outside text can be anything).
inline std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// `text` as a double-quoted JavaScript string literal that evaluates to the same text (text that
// is not valid UTF-8 has its bad bytes replaced, as in to_compact). A JSON string is such a
// literal, except that a script reader older than the JSON superset ends the line at a raw
// U+2028 or U+2029, so those two are written as escapes.
std::string js_string_literal(std::string_view text);
// The same, appended to `out`: a long text (the companion list) is escaped straight into the
// script that carries it, without copies of it on the way.
void append_js_string_literal(std::string& out, std::string_view text);

// Nesting of arrays and objects deeper than this is refused wherever JSON from outside is read (a
// file, a marker, a request, a download): values are copied, compared and written level by level,
// so an absurd depth would use up the stack, and no real file comes anywhere near it.
inline constexpr int MAX_JSON_DEPTH = 512;

// Where the nesting of arrays and objects in `text` first goes deeper than MAX_JSON_DEPTH, as an
// error text with its line and column; none when it never does. Brackets inside strings do not
// count. One pass, no recursion: meant to run before anything else touches the text.
std::optional<std::string> json_nesting_error(std::string_view text);

// Parses JSON text that comes from outside the program (a file, a marker, a request). Never
// throws: every failure of the reader is its error text, with line and column where it has them.
// Nesting beyond MAX_JSON_DEPTH fails before parsing. A number too large for a double reads as an
// infinity of its sign, as a browser's reader does, instead of failing the whole text; the
// caller's own rules then decide about it.
Result<Json> parse_json(std::string_view text);

// Numbers of a user's file that a double would not give back as written (fractions, exponents,
// integers beyond 64 bits, numbers beyond a double) are kept as their text: in a binary value of
// this subtype, which the JSON of a file never holds otherwise.
inline constexpr std::uint8_t KEPT_NUMBER = 0x4e;

// Like parse_json, but every number read as a fraction, and every number beyond a double, is kept
// as its text (see KEPT_NUMBER). A member given twice keeps its first place and its last value.
// The error says only where reading stopped ("syntax error at line L, column C"), never what the
// text holds there.
Result<Json> parse_json_keeping_numbers(std::string_view text);

// The value with each kept number turned into the number that parse_json reads from its text.
Json with_plain_numbers(const Json& value);

// Two spaces a level, one member or element a line, empty ones on one line, no line end at the
// end; kept numbers are written as their text, and text that is not UTF-8 is replaced.
std::string pretty_json(const Json& value);

// The text of pretty_json, or of the same value written compact (no white space), when the
// reader would take it back: it fails, without going on, once the text would be longer than
// `max_size` bytes or nested deeper than MAX_JSON_DEPTH. For every file the program writes and
// reads again: a file written past what is read back could never be read, nor mended, again.
Result<std::string> pretty_json_within(const Json& value, std::size_t max_size);
Result<std::string> compact_json_within(const Json& value, std::size_t max_size);

// An optional value as JSON: the value itself, or null when there is none.
template <class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}
}  // namespace quorvel
