#pragma once
// The persisted settings record ("config.json"). Placeholder until the settings record lands.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace quorvel {
struct Config {};
}  // namespace quorvel
