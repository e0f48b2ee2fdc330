#pragma once
#include "core/i18n/i18n.hpp"
#include "core/module.hpp"

namespace quorvel {

class ClaudeCodeModule : public Module {
 public:
  std::string id() const override { return "claude-code"; }
  std::string name() const override { return translate("claude-code.name"); }
  std::string description() const override { return translate("claude-code.description"); }
  bool enabled_by_default() const override { return true; }
};

}  // namespace quorvel
