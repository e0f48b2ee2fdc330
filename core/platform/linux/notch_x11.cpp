#include "core/platform/linux/notch_x11.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <limits>

namespace quorvel::platform {

namespace {

int window_scale(GtkWidget* window) { return std::max(1, gtk_widget_get_scale_factor(window)); }

// X rectangles carry 16-bit coordinates and sizes; the window never exceeds them, so clamping
// only guards against nonsense.
short to_short(std::int64_t value) {
  return static_cast<short>(std::clamp<std::int64_t>(value, std::numeric_limits<short>::min(),
                                                     std::numeric_limits<short>::max()));
}
unsigned short to_ushort(std::int64_t value) {
  return static_cast<unsigned short>(
      std::clamp<std::int64_t>(value, 0, std::numeric_limits<unsigned short>::max()));
}

}  // namespace

Result<void> x11_set_window_size(GtkWidget* window, GtkWidget* view, std::int32_t width,
                                 std::int32_t height) {
  const int scale = window_scale(window);
  const int w = std::max(1, width / scale);
  const int h = std::max(1, height / scale);
  // GTK holds a window that is not resizable at the size it has once it is mapped, so it could
  // grow but never shrink. The program sizes this window itself: it is resizable for GTK, and the
  // window manager is held to exactly this size by the hints.
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = w;
  geometry.min_height = geometry.max_height = h;
  // The position is the user's own choice of edge and screen: a window manager that keeps
  // program-placed windows out of the panels' space (judging by the whole desktop's work area,
  // not the monitor's) would otherwise move the notch when it is shown.
  gtk_window_set_geometry_hints(
      GTK_WINDOW(window), nullptr, &geometry,
      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE | GDK_HINT_USER_POS));
  gtk_widget_set_size_request(view, w, h);
  gtk_window_set_default_size(GTK_WINDOW(window), w, h);
  gtk_window_resize(GTK_WINDOW(window), w, h);
  return {};
}

Result<void> x11_set_window_position(GtkWidget* window, Point position) {
  const int scale = window_scale(window);
  gtk_window_move(GTK_WINDOW(window), position.x / scale, position.y / scale);
  return {};
}

Result<void> x11_set_input_region(GtkWidget* window, const std::vector<Rect>& rects) {
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display)) return fail("the clickable region needs an X11 display");
  if (!gtk_widget_get_realized(window)) gtk_widget_realize(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr) return fail("the window has no native window");
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  const Window xid = GDK_WINDOW_XID(gdk_window);

  int event_base = 0;
  int error_base = 0;
  if (!XShapeQueryExtension(dpy, &event_base, &error_base)) {
    return fail("the X server has no shape extension");
  }
  std::vector<XRectangle> xrects;
  xrects.reserve(rects.size());
  for (const Rect& r : rects) {
    if (r.width <= 0 || r.height <= 0) continue;
    xrects.push_back(
        XRectangle{to_short(r.x), to_short(r.y), to_ushort(r.width), to_ushort(r.height)});
  }
  gdk_x11_display_error_trap_push(display);
  XShapeCombineRectangles(dpy, xid, ShapeInput, 0, 0, xrects.data(),
                          static_cast<int>(xrects.size()), ShapeSet, Unsorted);
  if (!gdk_screen_is_composited(gtk_widget_get_screen(window))) {
    XShapeCombineRectangles(dpy, xid, ShapeBounding, 0, 0, xrects.data(),
                            static_cast<int>(xrects.size()), ShapeSet, Unsorted);
  }
  XFlush(dpy);
  if (const int code = gdk_x11_display_error_trap_pop(display); code != 0) {
    return fail("cannot set the window's shape (X error " + std::to_string(code) + ")");
  }
  return {};
}

}  // namespace quorvel::platform
