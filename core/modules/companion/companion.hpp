#pragma once
#include "core/app/module.hpp"
#include "core/i18n/i18n.hpp"

namespace quorvel {

class CompanionModule : public Module {
 public:
  std::string id() const override { return "companion"; }
  std::string name() const override { return translate("companion.module.name"); }
  std::string description() const override { return translate("companion.module.description"); }
  bool pin_opens() const override { return false; }
};

}  // namespace quorvel
