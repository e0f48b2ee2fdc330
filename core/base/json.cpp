/*
 * Reads JSON text into trees and writes trees and strings back as JSON or JavaScript text. Both
 * readers measure the nesting, copy the text, blank out numbers beyond a double in the copy, then
 * hand that copy to the nlohmann parser. The map from the blanking step and a running count of
 * numbers let parse_json put infinities back, and KeepNumbersReader the original digits.
 * TextWriter prints kept digits unchanged and stops at a size or depth limit; with_plain_numbers
 * turns them into ordinary numbers instead.
 */
#include "core/base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/json_numbers.hpp"

namespace quorvel {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a JSON number token is too large for a double. Its decimal exponent settles every case
// but the edge of the range, where the conversion itself tells.
bool overflows_double(std::string_view token) {
  std::size_t i = token.starts_with('-') ? 1 : 0;
  const std::size_t integer_start = i;
  while (i < token.size() && is_digit(token[i])) ++i;
  const std::string_view integer = token.substr(integer_start, i - integer_start);
  std::string_view fraction;
  if (i < token.size() && token[i] == '.') {
    const std::size_t start = ++i;
    while (i < token.size() && is_digit(token[i])) ++i;
    fraction = token.substr(start, i - start);
  }
  std::int64_t exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    for (; i < token.size() && is_digit(token[i]); ++i) {
      // Far beyond any double either way: stop counting before the counter overflows.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (token[i] - '0');
    }
    if (negative) exponent = -exponent;
  }

  // The power of ten of the first significant digit.
  std::int64_t magnitude = 0;
  // Leading zeros add nothing: "0012e5" has first = 2 and gives 4 - 2 - 1 + 5 = 6, as the value is
  // 1.2e6.
  if (const auto first = integer.find_first_not_of('0'); first != std::string_view::npos) {
    magnitude = static_cast<std::int64_t>(integer.size() - first) - 1 + exponent;
  } else if (const auto lead = fraction.find_first_not_of('0'); lead != std::string_view::npos) {
    // "0.05e3" has lead = 1 and gives -1 - 1 + 3 = 1, as the value is 5e1.
    magnitude = -static_cast<std::int64_t>(lead) - 1 + exponent;
  } else {
    return false;  // zero
  }
  constexpr std::int64_t max_magnitude = std::numeric_limits<double>::max_exponent10;  // 308
  // Below 308 nothing can overflow, so a tiny number such as 1e-400 returns false here. That
  // matters because from_chars reports result_out_of_range for underflow too; past this line the
  // error can only mean too large, as for 1.8e308 but not 1.7e308.
  if (magnitude != max_magnitude) return magnitude > max_magnitude;
  double value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  return error == std::errc::result_out_of_range;
}

// Follows a JSON text character by character and tells which characters belong to a string
// literal (its quotes included), so that scans for numbers and brackets skip what is text.
class StringTracker {
 public:
  // Needs the characters in order, because the answer depends on the state left by earlier calls;
  // a caller may leave out only characters outside strings that are not quotes. The closing quote
  // still counts as part of the string. In "a\"b" the escaped quote only resets escaped_, so the
  // string ends at the last quote.
  bool in_string(char c) {
    if (inside_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inside_ = false;
      }
      return true;
    }
    if (c == '"') inside_ = true;
    return inside_;
  }

 private:
  bool inside_ = false;
  bool escaped_ = false;
};

}  // namespace

// Works in place and never changes the length, so byte positions stay valid for error messages.
// For [7,1e999] the digits become a 0 and four spaces, and the map holds "1e999" under index 1.
std::unordered_map<std::size_t, std::string> neutralise_overflowing_numbers(std::string& text) {
  std::unordered_map<std::size_t, std::string> replaced;
  std::size_t number_index = 0;
  StringTracker strings;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (strings.in_string(c)) continue;
    if (c != '-' && !is_digit(c)) continue;
    std::size_t end = i + 1;
    while (end < text.size() && (is_digit(text[end]) || text[end] == '.' || text[end] == 'e' ||
                                 text[end] == 'E' || text[end] == '+' || text[end] == '-')) {
      ++end;
    }
    if (overflows_double(std::string_view(text).substr(i, end - i))) {
      replaced.emplace(number_index, text.substr(i, end - i));
      text[i] = '0';
      for (std::size_t k = i + 1; k < end; ++k) text[k] = ' ';
    }
    // Numbers left alone are counted as well, because the readers look a number up by its place
    // among all the number values they are given.
    ++number_index;
    // Leaves i on the token's last character, so the loop's own increment moves past it. The
    // skipped characters hold no quote, so the string tracker misses nothing.
    i = end - 1;
  }
  return replaced;
}

std::string js_string_literal(std::string_view text) {
  std::string out;
  append_js_string_literal(out, text);
  return out;
}

void append_js_string_literal(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + text.size() / 16 + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // A run that needs no escape goes over as it is.
    std::size_t end = i;
    while (end < text.size()) {
      const auto c = static_cast<unsigned char>(text[end]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++end;
    }
    out.append(text, i, end - i);
    i = end;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default: {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        }
      }
      ++i;
      continue;
    }
    // Bytes beyond ASCII, as the JSON writer writes them (a byte that is not UTF-8 replaced):
    // a character never holds an ASCII byte, so a run of them holds whole characters. In UTF-8
    // the bytes E2 80 A8/A9 are never part of another character, so a plain byte scan finds
    // exactly the two separators.
    end = i;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
    const std::string json = to_compact(Json(std::string(text.substr(i, end - i))));
    // Starts at 1 and stops before the last byte to leave out the quotes that to_compact adds,
    // since this literal has its own.
    for (std::size_t k = 1; k + 1 < json.size(); ++k) {
      if (json[k] == '\xE2' && k + 2 < json.size() && json[k + 1] == '\x80' &&
          (json[k + 2] == '\xA8' || json[k + 2] == '\xA9')) {
        out += json[k + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        k += 2;
      } else {
        out += json[k];
      }
    }
    i = end;
  }
  out += '"';
}

std::optional<std::string> json_nesting_error(std::string_view text) {
  int depth = 0;
  StringTracker strings;
  std::size_t line = 1;
  std::size_t column = 0;
  for (const char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    if (strings.in_string(c)) continue;
    if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) {
        return "recursion limit exceeded: nested deeper than " + std::to_string(MAX_JSON_DEPTH) +
               " levels at line " + std::to_string(line) + ", column " + std::to_string(column);
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closing bracket with nothing open is passed over, so depth never goes below zero; the
      // kinds of brackets are not matched here, as that is left to the parser.
      --depth;
    }
  }
  return std::nullopt;
}

Result<Json> parse_json(std::string_view input) {
  if (auto error = json_nesting_error(input)) return fail(*error);
  std::string text(input);
  const auto overflowing = neutralise_overflowing_numbers(text);
  try {
    if (overflowing.empty()) return Json::parse(text);
    std::size_t number_index = 0;
    // The callback sees number values in text order, the same order neutralise_overflowing_numbers
    // counted them in; keys and other values are not counted. The zero put in place of -1e400
    // becomes minus infinity here. Returning true keeps every value in the tree.
    return Json::parse(text, [&](int, Json::parse_event_t event, Json& value) {
      if (event == Json::parse_event_t::value && value.is_number()) {
        if (const auto found = overflowing.find(number_index); found != overflowing.end()) {
          const double infinity = std::numeric_limits<double>::infinity();
          value = found->second.starts_with('-') ? -infinity : infinity;
        }
        ++number_index;
      }
      return true;
    });
  } catch (const Json::exception& error) {
    std::string message = error.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix; keep line and column.
    if (const auto end = message.find("] "); message.starts_with("[") && end != std::string::npos) {
      message.erase(0, end + 2);
    }
    return fail(message);
  }
}

namespace {

// The reader's own tree, but every number read as a fraction keeps its text. Numbers beyond a
// double, which the reader refuses, reach it as zeros (see neutralise_overflowing_numbers) and
// keep their own text too.
class KeepNumbersReader {
 public:
  // Both arguments are used by reference: the tree is built straight into root, and the map must
  // outlive the reader.
  KeepNumbersReader(Json& root, const std::unordered_map<std::size_t, std::string>& overflowing)
      : tree_(root, /*allow_exceptions=*/false), overflowing_(overflowing) {}

  bool null() { return tree_.null(); }
  bool boolean(bool value) { return tree_.boolean(value); }
  bool number_integer(Json::number_integer_t value) {
    if (const std::string* text = overflowing()) return kept_number(*text);
    return tree_.number_integer(value);
  }
  // Replaced numbers arrive here, since even a negative one was overwritten with a plain 0. Each
  // of the three number handlers calls overflowing() exactly once, even when it finds nothing, or
  // every later lookup would be off by one.
  bool number_unsigned(Json::number_unsigned_t value) {
    if (const std::string* text = overflowing()) return kept_number(*text);
    return tree_.number_unsigned(value);
  }
  // The parser also sends integers beyond 64 bits this way, such as 18446744073709551616, so they
  // keep their text too. The converted double is ignored.
  bool number_float(Json::number_float_t, const Json::string_t& text) {
    if (const std::string* original = overflowing()) return kept_number(*original);
    return kept_number(text);
  }
  bool string(Json::string_t& value) { return tree_.string(value); }
  bool binary(Json::binary_t& value) { return tree_.binary(value); }
  bool start_object(std::size_t size) { return tree_.start_object(size); }
  bool key(Json::string_t& name) { return tree_.key(name); }
  bool end_object() { return tree_.end_object(); }
  bool start_array(std::size_t size) { return tree_.start_array(size); }
  bool end_array() { return tree_.end_array(); }
  // Returning false makes sax_parse stop and return false. Only the position is kept, so the
  // library's message, which can quote the text, goes no further.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    error_at = position;
    return false;
  }

  std::size_t error_at = 0;

 private:
  // The original text of this number if it was beyond a double; counts every number.
  const std::string* overflowing() {
    const auto found = overflowing_.find(number_index_++);
    return found != overflowing_.end() ? &found->second : nullptr;
  }

  bool kept_number(const std::string& text) {
    // The characters are stored as bytes, so 1.50 stays four bytes long and does not shrink to
    // 1.5.
    Json::binary_t kept(std::vector<std::uint8_t>(text.begin(), text.end()), KEPT_NUMBER);
    return tree_.binary(kept);
  }

  nlohmann::detail::json_sax_dom_parser<Json> tree_;
  const std::unordered_map<std::size_t, std::string>& overflowing_;
  std::size_t number_index_ = 0;
};

// "at line L, column C" of the byte where reading stopped; never any of the text.
std::string position_text(std::string_view text, std::size_t position) {
  position = std::min(position, text.size());
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i + 1 < position; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "syntax error at line " + std::to_string(line) + ", column " + std::to_string(column);
}

bool is_kept_number(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == KEPT_NUMBER;
}

std::string kept_text(const Json& value) {
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

// Writes a value as text, two spaces a level or compact, and gives up as soon as the text goes
// past `limit` bytes or `max_depth` levels of nesting.
class TextWriter {
 public:
  TextWriter(bool pretty, std::size_t limit, std::size_t max_depth)
      : pretty_(pretty), limit_(limit), max_depth_(max_depth) {}

  // False once the text has gone past what the reader takes.
  bool write(const Json& value, std::size_t depth) {
    const bool nested = value.is_object() || value.is_array();
    // depth is the number of arrays and objects around this value. With a limit of 512, a
    // container at depth 511 is written and one at 512 is refused. Empty containers are tested
    // too, because json_nesting_error counts their brackets as well.
    if (nested && depth + 1 > max_depth_) {
      too_deep = true;
      return false;
    }
    if (value.is_object() && !value.empty()) {
      out += pretty_ ? "{\n" : "{";
      std::size_t left = value.size();
      for (auto it = value.begin(); it != value.end(); ++it) {
        indent(depth + 1);
        out += to_compact(Json(it.key()));
        out += pretty_ ? ": " : ":";
        if (!write(it.value(), depth + 1)) return false;
        separate(--left > 0);
        // Tested after each member so that a huge value stops early; out may pass the limit by the
        // last piece added, and text_within then returns an error instead of it.
        if (out.size() > limit_) return false;
      }
      indent(depth);
      out += '}';
    } else if (value.is_array() && !value.empty()) {
      out += pretty_ ? "[\n" : "[";
      std::size_t left = value.size();
      for (const Json& element : value) {
        indent(depth + 1);
        if (!write(element, depth + 1)) return false;
        separate(--left > 0);
        if (out.size() > limit_) return false;
      }
      indent(depth);
      out += ']';
    } else if (is_kept_number(value)) {
      // Has to be caught before the general case, because the library would dump a binary value as
      // an object listing its bytes.
      out += kept_text(value);
    } else {
      out += to_compact(value);
    }
    return out.size() <= limit_;
  }

  std::string out;
  bool too_deep = false;

 private:
  void indent(std::size_t depth) {
    if (pretty_) out.append(depth * 2, ' ');
  }
  void separate(bool more) {
    if (pretty_) {
      out += more ? ",\n" : "\n";
    } else if (more) {
      out += ',';
    }
  }

  bool pretty_;
  std::size_t limit_;
  std::size_t max_depth_;
};

Result<std::string> text_within(const Json& value, bool pretty, std::size_t max_size) {
  TextWriter writer(pretty, max_size, MAX_JSON_DEPTH);
  if (writer.write(value, 0)) return std::move(writer.out);
  if (writer.too_deep) {
    return fail("the text would be nested deeper than " + std::to_string(MAX_JSON_DEPTH) +
                " levels");
  }
  return fail("the text would be larger than " + std::to_string(max_size) + " bytes");
}

}  // namespace

Result<Json> parse_json_keeping_numbers(std::string_view text) {
  if (auto error = json_nesting_error(text)) return fail(*error);
  std::string readable(text);
  const auto overflowing = neutralise_overflowing_numbers(readable);
  Json root;
  KeepNumbersReader reader(root, overflowing);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(readable.begin(), readable.end(), &reader,
                             nlohmann::detail::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false);
  } catch (const Json::exception&) {
    parsed = false;
  }
  if (parsed) return root;
  // A position found in the padded copy also holds for the original text, because the padding kept
  // every byte in place.
  return fail(position_text(text, reader.error_at));
}

Json with_plain_numbers(const Json& value) {
  if (is_kept_number(value)) {
    // Goes back through parse_json, so kept text such as 1e999 comes out as an infinity; text that
    // does not parse becomes null.
    Result<Json> number = parse_json(kept_text(value));
    return number ? std::move(number.value()) : Json(nullptr);
  }
  if (value.is_object()) {
    Json object = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      object[it.key()] = with_plain_numbers(it.value());
    }
    return object;
  }
  if (value.is_array()) {
    Json array = Json::array();
    for (const Json& element : value) array.push_back(with_plain_numbers(element));
    return array;
  }
  return value;
}

std::string pretty_json(const Json& value) {
  constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();
  // With both limits at the largest size_t, neither test in write can fail, so its result is not
  // looked at.
  TextWriter writer(true, unbounded, unbounded);
  writer.write(value, 0);
  return std::move(writer.out);
}

Result<std::string> pretty_json_within(const Json& value, std::size_t max_size) {
  return text_within(value, true, max_size);
}

Result<std::string> compact_json_within(const Json& value, std::size_t max_size) {
  return text_within(value, false, max_size);
}

}  // namespace quorvel
