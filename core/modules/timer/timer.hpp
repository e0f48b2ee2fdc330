#pragma once
#include "core/i18n/i18n.hpp"
#include "core/module.hpp"

namespace quorvel {

class TimerModule : public Module {
 public:
  std::string id() const override { return "timer"; }
  std::string name() const override { return translate("timer.name"); }
  std::string description() const override { return translate("timer.description"); }
};

}  // namespace quorvel
