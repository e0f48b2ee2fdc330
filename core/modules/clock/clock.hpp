#pragma once
#include "core/i18n/i18n.hpp"
#include "core/module.hpp"

namespace quorvel {

class ClockModule : public Module {
 public:
  std::string id() const override { return "clock"; }
  std::string name() const override { return translate("clock.name"); }
  std::string description() const override { return translate("clock.description"); }
  bool enabled_by_default() const override { return true; }
};

}  // namespace quorvel
