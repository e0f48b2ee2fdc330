#include "core/notch/keys.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include "core/state/app.hpp"
#include "core/base/log.hpp"

namespace quorvel {

namespace {

constexpr std::string_view TARGET = "quorvel_lib::notch";

struct KeyRegistry {
  std::once_flag connected;
  // KEY_HANDLERS: held only to swap or copy a handler, never during a handler call. A dispatch
  // keeps its own reference, so a replaced handler lives until its last call returns.
  std::mutex mutex;
  std::array<std::shared_ptr<const KeyHandler>, 2> handlers;
};

std::size_t slot(KeyKind kind) { return static_cast<std::size_t>(kind); }

KeyRegistry& key_registry(App& app) {
  std::shared_ptr<KeyRegistry> registry = app.state<KeyRegistry>();
  if (!registry) {
    // Two threads may race here; the registry keeps the first value and both get that one.
    app.manage(std::make_shared<KeyRegistry>());
    registry = app.state<KeyRegistry>();
  }
  std::call_once(registry->connected, [&app] {
    if (std::shared_ptr<platform::Keys> keys = app.state<platform::Keys>()) {
      // The App lives as long as the process, and so does the key thread that calls this.
      keys->set_press_handler([&app](KeyCode code) { dispatch_key(app, code); });
    }
  });
  return *registry;
}

}  // namespace

void install_key_registry(App& app) { key_registry(app); }

void set_key_handler(App& app, KeyKind kind, std::optional<KeyHandler> handler) {
  KeyRegistry& registry = key_registry(app);
  std::shared_ptr<platform::Keys> keys = app.state<platform::Keys>();
  std::shared_ptr<const KeyHandler> stored;
  if (handler && *handler) stored = std::make_shared<const KeyHandler>(std::move(*handler));

  std::shared_ptr<const KeyHandler> previous;
  {
    std::lock_guard lock(registry.mutex);
    previous = std::exchange(registry.handlers[slot(kind)], std::move(stored));
    const platform::KeyGroups taken{registry.handlers[0] != nullptr,
                                    registry.handlers[1] != nullptr};
    // Under the same lock as the change: two callers cannot leave the desktop's keys out of step
    // with the handlers (a group still held after its module gave it back, or the reverse).
    if (keys) keys->set_taken(taken);
  }
  if (!keys) log::debug(TARGET, "this desktop cannot take the media keys over");
  // The previous handler is released here, outside the lock (its captures may be heavy).
  previous.reset();
}

bool dispatch_key(App& app, KeyCode code) {
  KeyRegistry& registry = key_registry(app);
  std::shared_ptr<const KeyHandler> handler;
  {
    std::lock_guard lock(registry.mutex);
    handler = registry.handlers[slot(platform::key_kind(code))];
  }
  if (!handler) return false;
  (*handler)(code);
  return true;
}

bool key_group_taken(App& app, KeyKind kind) {
  KeyRegistry& registry = key_registry(app);
  std::lock_guard lock(registry.mutex);
  return registry.handlers[slot(kind)] != nullptr;
}

}  // namespace quorvel
