/*
 * Defines a module with the fixed id "blank" that reports itself as blank and translates its name
 * and description at each call.
 */
#pragma once
#include "core/state/module.hpp"
#include "core/i18n/i18n.hpp"

namespace quorvel {

class BlankModule : public Module {
 public:
  std::string id() const override { return "blank"; }
  std::string name() const override { return translate("blank.name"); }
  std::string description() const override { return translate("blank.description"); }
  bool is_blank() const override { return true; }
};

}  // namespace quorvel
