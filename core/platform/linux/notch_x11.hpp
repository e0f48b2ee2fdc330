#pragma once
// The notch window's geometry and clickable region on X11. Rectangles and sizes are physical
// pixels (X pixels); GTK's own calls take them divided by the window's integer scale.
#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

#include "core/base/result.hpp"
#include "core/platform/shell.hpp"

namespace quorvel::platform {

// Resizes the window and its web view; the view's size request is what holds a fixed-size window.
Result<void> x11_set_window_size(GtkWidget* window, GtkWidget* view, std::int32_t width,
                                 std::int32_t height);
// Moves the window's top-left corner to the given screen position.
Result<void> x11_set_window_position(GtkWidget* window, Point position);
// Makes exactly these rectangles (window coordinates) take the pointer, through the XShape input
// shape. Without a compositor transparent pixels would show black, so the bounding shape is set
// to the same rectangles then.
Result<void> x11_set_input_region(GtkWidget* window, const std::vector<Rect>& rects);

}  // namespace quorvel::platform
