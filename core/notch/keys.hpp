#pragma once
// The media and volume keys that a module takes over: a module gives a handler for its key group
// and from then on the group's keys reach that handler instead of the rest of the desktop; giving
// the group back (no handler) returns the keys. The last group given back lets the desktop have
// every key again and ends the key thread.
#include <functional>
#include <optional>

#include "core/platform/keys.hpp"

namespace quorvel {

class App;

using platform::KeyCode;
using platform::KeyKind;

// A module's key callback. Called on the key thread, one press at a time, without any lock of the
// registry held (so it may itself take or give back a group); it must return quickly.
using KeyHandler = std::function<void(KeyCode)>;

// Takes the group with a handler (replacing one given before) or gives it back with none (an
// empty handler counts as none). Callable from any thread. The registry and the keys held on the
// desktop change together under one lock, so the keys held always match the handlers stored,
// whatever the order in which threads call this.
void set_key_handler(App& app, KeyKind kind, std::optional<KeyHandler> handler);

// Calls the handler of the code's group with the code. Returns false when the group has none.
bool dispatch_key(App& app, KeyCode code);

// Whether the group has a handler now.
bool key_group_taken(App& app, KeyKind kind);

// Connects the registry to the desktop's keys; set-up calls it before any module starts.
// set_key_handler connects on first use as well.
void install_key_registry(App& app);

}  // namespace quorvel
