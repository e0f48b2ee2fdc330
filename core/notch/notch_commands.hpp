#pragma once
// The notch window's commands: set_hit_area, start_drag, drag, end_drag, set_tucked, watch_leave
// and cancel_leave.
namespace quorvel {
class CommandHandlers;
void register_notch_commands(CommandHandlers& handlers);
}  // namespace quorvel
