#pragma once
#include "core/app/module.hpp"
#include "core/i18n/i18n.hpp"

namespace quorvel {

class VolumeModule : public Module {
 public:
  std::string id() const override { return "volume"; }
  std::string name() const override { return translate("volume.name"); }
  std::string description() const override { return translate("volume.description"); }
};

}  // namespace quorvel
