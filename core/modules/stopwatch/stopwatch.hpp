#pragma once
#include "core/i18n/i18n.hpp"
#include "core/module.hpp"

namespace quorvel {

class StopwatchModule : public Module {
 public:
  std::string id() const override { return "stopwatch"; }
  std::string name() const override { return translate("stopwatch.name"); }
  std::string description() const override { return translate("stopwatch.description"); }
};

}  // namespace quorvel
