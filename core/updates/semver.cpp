/*
 * Parses semantic versions strictly and orders them by precedence. parse_semver peels the text
 * from the right, build metadata first, then the pre-release, and what is left must be exactly
 * three numbers. compare_precedence relies on what the parser guarantees, above all that numeric
 * identifiers have no leading zeros, so a SemVer filled in by hand must keep to the same rules.
 */
#include "core/updates/semver.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace quorvel::updates {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A lone "0" is fine but "01" is not. Digits that do not fit 64 bits, such as
// 18446744073709551616, get their own error instead of wrapping round. The full text is passed
// along only for the message.
Result<std::uint64_t> number(std::string_view part, std::string_view text) {
  if (!all_digits(part) || (part.size() > 1 && part[0] == '0')) {
    return fail("not a semantic version: \"" + std::string(text) + "\"");
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) {
    return fail("version number out of range: \"" + std::string(text) + "\"");
  }
  return value;
}

// Empty parts are kept, and an empty input gives one empty part. That is how "1.2.3-" and
// "1.2.3-a..b" come to be refused by the identifier check.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto bad = [&]() -> Result<SemVer> {
    return fail("not a semantic version: \"" + std::string(text) + "\"");
  };
  SemVer version;
  std::string_view rest = text;
  // The build part has to go first because it may contain a dash: in "1.0.0+a-b" the dash does not
  // start a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    for (std::string_view id : split(build, '.')) {
      if (!identifier_chars(id)) return bad();
    }
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-x-y" has the
  // single identifier "x-y".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(rest.substr(dash + 1), '.')) {
      if (!identifier_chars(id)) return bad();
      // Applies to purely numeric identifiers only: "rc.01" is refused, while "0a" passes. Build
      // identifiers have no such rule.
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return bad();
      version.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3) return bad();
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    Result<std::uint64_t> n = number(core[i], text);
    if (!n) return fail(n.error());
    *fields[i] = n.value();
  }
  return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Compares two booleans, where true is the greater: 1.0.0 against 1.0.0-rc.1 gives greater, and
  // two releases come out equal.
  if (a.pre.empty() || b.pre.empty()) {
    // A release outranks any of its pre-releases.
    return a.pre.empty() <=> b.pre.empty();
  }
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool xn = all_digits(x);
    const bool yn = all_digits(y);
    // The digits are compared as text, so no identifier can overflow: "11" beats "2" by length,
    // and "12" beats "11" character by character.
    if (xn && yn) {
      // Without leading zeros a longer number is a larger one, whatever its size.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the longer list wins: alpha comes before alpha.1.
  return a.pre.size() <=> b.pre.size();
}

bool is_newer(const SemVer& remote, const SemVer& current) {
  return compare_precedence(remote, current) > 0;
}

}  // namespace quorvel::updates
