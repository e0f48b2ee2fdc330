#include "core/modules/settings_broadcast.hpp"

namespace quorvel {

// Stand-in until the settings subsystem defines the broadcast; its definition replaces this one.
// Without it the settings window only follows on its next refresh.
[[gnu::weak]] void broadcast_settings(App& /*app*/) {}

}  // namespace quorvel
