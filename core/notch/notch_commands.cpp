/*
 * Connects the notch's command names to small handlers. Each handler takes its arguments from the
 * call, passes them to the drag, region, leave-watch, tuck or typing code and turns the outcome
 * into a JSON reply. The handlers keep no state of their own; what lasts between calls lives
 * behind the functions they call.
 */
#include "core/notch/notch_commands.hpp"

#include "core/state/app.hpp"
#include "core/state/commands.hpp"
#include "core/notch/drag.hpp"
#include "core/base/geometry.hpp"
#include "core/notch/leave_watch.hpp"
#include "core/notch/region.hpp"
#include "core/notch/typing.hpp"
#include "core/state/settings_steps.hpp"

namespace quorvel {

namespace {

// Success carries no data, so it becomes a JSON null; a failure passes its error on unchanged.
Result<Json> reply(const Result<void>& result) {
  if (!result) return fail(result.error());
  return Json(nullptr);
}

Result<Json> set_hit_area(CommandCall& call) {
  // The command table has checked every shape already.
  Result<std::vector<Shape>> shapes = shapes_from_json(call.args.json("shapes"));
  // A list that cannot be read ends here, before the stored shapes are touched.
  if (!shapes) return fail(shapes.error());
  return reply(set_notch_shapes(call.app, call.invoke.window, std::move(shapes.value())));
}

Result<Json> start_drag_command(CommandCall& call) { return reply(start_drag(call.app)); }

Result<Json> drag_command(CommandCall& call) {
  return reply(drag_step(call.app, call.invoke.window));
}

Result<Json> end_drag_command(CommandCall& call) {
  // end_drag gives no result to pass on, so the command answers with success whatever it did.
  end_drag(call.app);
  return Json(nullptr);
}

Result<Json> set_tucked_command(CommandCall& call) {
  set_tucked(call.app, call.args.boolean("tucked"));
  return Json(nullptr);
}

Result<Json> watch_leave_command(CommandCall& call) {
  Result<Bounds> area = bounds_from_json(call.args.json("area"));
  if (!area) return fail(area.error());
  // The watch is tied to the window that sent the command, since the area's coordinates are
  // relative to that window.
  return reply(watch_leave(call.app, call.invoke.window, area.value()));
}

Result<Json> cancel_leave_command(CommandCall& call) {
  cancel_leave(call.app);
  return Json(nullptr);
}

Result<Json> set_typing_command(CommandCall& call) {
  set_notch_typing(call.app, call.args.boolean("typing"), true);
  return Json(nullptr);
}

}  // namespace

// The strings are the names callers use, so changing one breaks its callers even though the code
// still compiles.
void register_notch_commands(CommandHandlers& handlers) {
  handlers.add("set_hit_area", set_hit_area);
  handlers.add("start_drag", start_drag_command);
  handlers.add("drag", drag_command);
  handlers.add("end_drag", end_drag_command);
  handlers.add("set_tucked", set_tucked_command);
  handlers.add("watch_leave", watch_leave_command);
  handlers.add("cancel_leave", cancel_leave_command);
  handlers.add("set_typing", set_typing_command);
}

}  // namespace quorvel
