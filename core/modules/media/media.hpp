#pragma once
#include "core/app/module.hpp"
#include "core/i18n/i18n.hpp"

namespace quorvel {

class MediaModule : public Module {
 public:
  std::string id() const override { return "media"; }
  std::string name() const override { return translate("media.name"); }
  std::string description() const override { return translate("media.description"); }
  bool enabled_by_default() const override { return true; }
};

}  // namespace quorvel
