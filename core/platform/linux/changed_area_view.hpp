#pragma once
#include <gtk/gtk.h>

namespace quorvel::platform {

// Shows `view`, the only child of the transparent `window`, through a copy of its last frame,
// and copies to the screen only the tiles that changed from one frame to the next. The web
// engine hands over every frame of a transparent view whole, and the toolkit would copy it whole
// to the display server, which then blends the whole window again: for a 1920 x 600 window and
// a 24-pixel sprite that is nearly all of the drawing's cost. What the screen shows is always
// the engine's whole last frame; only the copying is cut down to what differs.
void show_changed_areas_only(GtkWidget* window, GtkWidget* view);

}  // namespace quorvel::platform
