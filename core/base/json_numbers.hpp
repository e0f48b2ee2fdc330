#pragma once
#include <cstddef>
#include <string>
#include <unordered_map>

namespace quorvel {
// What the JSON reader cannot take: each number of `text` too large for a double is overwritten
// with a zero padded to its length, so that the reader accepts it and reports any other error at
// the same place. Returns the text of each number replaced, by its place among all numbers read.
std::unordered_map<std::size_t, std::string> neutralise_overflowing_numbers(std::string& text);
}  // namespace quorvel
