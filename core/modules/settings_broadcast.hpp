#pragma once
// The settings broadcast of the settings subsystem, as the time modules call it after a change of
// their settings.
namespace quorvel {
class App;
// Emits "settings-changed" with the settings view, then "status-changed".
void broadcast_settings(App& app);
}  // namespace quorvel
