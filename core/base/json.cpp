#include "core/base/json.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_map>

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
  if (const auto first = integer.find_first_not_of('0'); first != std::string_view::npos) {
    magnitude = static_cast<std::int64_t>(integer.size() - first) - 1 + exponent;
  } else if (const auto lead = fraction.find_first_not_of('0'); lead != std::string_view::npos) {
    magnitude = -static_cast<std::int64_t>(lead) - 1 + exponent;
  } else {
    return false;  // zero
  }
  constexpr std::int64_t max_magnitude = std::numeric_limits<double>::max_exponent10;  // 308
  if (magnitude != max_magnitude) return magnitude > max_magnitude;
  double value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  return error == std::errc::result_out_of_range;
}

}  // namespace

std::unordered_map<std::size_t, std::string> neutralise_overflowing_numbers(std::string& text) {
  std::unordered_map<std::size_t, std::string> replaced;
  std::size_t number_index = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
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
      continue;
    }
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
    ++number_index;
    i = end - 1;
  }
  return replaced;
}

Result<Json> parse_json(std::string_view input) {
  std::string text(input);
  const auto overflowing = neutralise_overflowing_numbers(text);
  try {
    if (overflowing.empty()) return Json::parse(text);
    std::size_t number_index = 0;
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

}  // namespace quorvel
