#pragma once
// Text operations that need the Unicode tables of the platform's own libraries (defined by the
// platform layer linked into the program).
#include <string>
#include <string_view>

namespace quorvel::platform {

// The Unicode lower-case form of UTF-8 text, with the full mapping: one character may become
// several (U+0130 becomes "i" and a combining dot) and the Kelvin sign becomes "k". Bytes that
// are not UTF-8 read as U+FFFD.
std::string lower_case(std::string_view text);

}  // namespace quorvel::platform
