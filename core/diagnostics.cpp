/*
 * Builds log lines and masks the home folder in them as ~. format_log_line passes the message
 * through redact_home with the cached result of home_folder, which reads HOME once and checks it
 * with home_from_env_value.
 */
#include "core/diagnostics.hpp"

#include <cstdlib>
#include <mutex>

namespace quorvel {

namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    // 0xC0 and 0xC1 could only begin overlong forms, and lead bytes above 0xF4 lie past U+10FFFF,
    // so both are refused.
    if (c < 0x80) extra = 0;
    else if ((c & 0xE0) == 0xC0 && c >= 0xC2) extra = 1;
    else if ((c & 0xF0) == 0xE0) extra = 2;
    else if ((c & 0xF8) == 0xF0 && c <= 0xF4) extra = 3;
    else return false;
    // A three-byte character begun two bytes before the end gives i + 2 == size and fails here,
    // before s[i + k] reads past the end.
    if (extra > 0 && i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

void replace_all(std::string& text, std::string_view needle) {
  // find would match an empty needle at the same place for ever.
  if (needle.empty()) return;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(needle, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.push_back('~');
    pos = hit + needle.size();
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string format_log_line(std::time_t now, std::string_view target, log::Level level,
                            std::string_view message) {
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line;
  line.reserve(message.size() + target.size() + 40);
  line += '[';
  line += stamp;
  line += "][";
  line += target;
  line += "][";
  line += log::level_name(level);
  line += "] ";
  line += redact_home(message, home_folder());
  return line;
}

std::string redact_home(std::string_view text, const std::optional<std::string>& home) {
  std::string out(text);
  if (!home) return out;
  std::string trimmed = *home;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  // A home made only of separators leaves nothing to look for.
  if (trimmed.empty()) return out;
  replace_all(out, trimmed);
  // A home C:\Users\ann may also be written C:/Users/ann, so that form is masked too.
  std::string forward = trimmed;
  for (char& c : forward) {
    if (c == '\\') c = '/';
  }
  if (forward != trimmed) replace_all(out, forward);
  return out;
}

std::optional<std::string> home_from_env_value(const char* value) {
  if (value == nullptr) return std::nullopt;
  std::string_view v(value);
  // A one-byte home such as x would mask that letter all over the text.
  if (v.size() < 2 || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

const std::optional<std::string>& home_folder() {
  static const std::optional<std::string> home = home_from_env_value(std::getenv("HOME"));
  return home;
}

}  // namespace quorvel
