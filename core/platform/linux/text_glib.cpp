// Case mapping with GLib's Unicode tables, which the desktop layer links anyway.
#include <glib.h>

#include <memory>

#include "core/platform/text.hpp"

namespace quorvel::platform {

std::string lower_case(std::string_view text) {
  const std::unique_ptr<gchar, decltype(&g_free)> valid(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), g_free);
  const std::unique_ptr<gchar, decltype(&g_free)> lower(g_utf8_strdown(valid.get(), -1), g_free);
  return lower ? std::string(lower.get()) : std::string();
}

}  // namespace quorvel::platform
