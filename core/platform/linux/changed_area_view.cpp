#include "core/platform/linux/changed_area_view.hpp"

#include <utility>

#include "core/base/changed_area.hpp"

namespace quorvel::platform {
namespace {

constexpr const char* PRESENTER_KEY = "quorvel-changed-area-presenter";

struct Presenter {
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  cairo_surface_t* shown = nullptr;  // what the screen shows of the view
  cairo_surface_t* next = nullptr;   // the view's newest frame, drawn here to be compared
  GdkFrameClock* clock = nullptr;    // the window's, once it is realized
  gulong layout_handler = 0;
  bool pending = false;       // a refresh is due at the next layout of the window
  bool drawn = false;         // the view drew itself into `next` during this refresh
  bool all = true;            // the next refresh copies everything (first frame, new size, map)
  bool invalidating = false;  // our own invalidation, which the view's handler lets through

  ~Presenter() {
    if (clock != nullptr) {
      g_signal_handler_disconnect(clock, layout_handler);
      g_object_unref(clock);
    }
    if (shown != nullptr) cairo_surface_destroy(shown);
    if (next != nullptr) cairo_surface_destroy(next);
  }
};

void drop_surfaces(Presenter& p) {
  if (p.shown != nullptr) cairo_surface_destroy(p.shown);
  if (p.next != nullptr) cairo_surface_destroy(p.next);
  p.shown = nullptr;
  p.next = nullptr;
}

// At the window's next frame, once its widgets have their sizes (the view cannot be drawn
// before), and before that frame is painted, so what changed is drawn in the same frame.
void schedule(Presenter& p) {
  p.pending = true;
  if (p.clock != nullptr) gdk_frame_clock_request_phase(p.clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
}

// The view asked to be drawn again (a new frame of the engine, or the toolkit itself): nothing
// is drawn yet; the refresh finds out what changed.
void on_view_invalidate(GdkWindow* window, cairo_region_t* region) {
  auto* p = static_cast<Presenter*>(g_object_get_data(G_OBJECT(window), PRESENTER_KEY));
  if (p == nullptr || p->invalidating) return;
  cairo_region_t* whole = cairo_region_copy(region);
  cairo_region_subtract(region, whole);
  cairo_region_destroy(whole);
  schedule(*p);
}

void refresh(Presenter& p) {
  GdkWindow* window = gtk_widget_get_window(p.window);
  if (window == nullptr || !gtk_widget_is_drawable(p.view)) return;
  GtkAllocation at;
  gtk_widget_get_allocation(p.view, &at);
  const int scale = gtk_widget_get_scale_factor(p.view);
  const int width = at.width * scale;
  const int height = at.height * scale;
  if (width <= 0 || height <= 0) return;
  if (p.shown == nullptr || cairo_image_surface_get_width(p.shown) != width ||
      cairo_image_surface_get_height(p.shown) != height) {
    drop_surfaces(p);
    p.shown =
        gdk_window_create_similar_image_surface(window, CAIRO_FORMAT_ARGB32, width, height, scale);
    p.next =
        gdk_window_create_similar_image_surface(window, CAIRO_FORMAT_ARGB32, width, height, scale);
    p.all = true;
  }

  cairo_t* cr = cairo_create(p.next);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  p.drawn = false;
  gtk_widget_draw(p.view, cr);
  cairo_destroy(cr);
  if (!p.drawn) {
    // The toolkit refused to draw the view (it is between sizes): keep showing the last frame.
    schedule(p);
    return;
  }
  cairo_surface_flush(p.next);
  cairo_surface_flush(p.shown);

  std::vector<AreaRect> changed;
  if (p.all) {
    changed.push_back({0, 0, width, height});
    p.all = false;
  } else {
    changed =
        changed_area(cairo_image_surface_get_data(p.shown), cairo_image_surface_get_data(p.next),
                     width, height, cairo_image_surface_get_stride(p.next));
  }
  std::swap(p.shown, p.next);
  if (changed.empty()) return;

  cairo_region_t* region = cairo_region_create();
  for (const AreaRect& r : changed) {
    // Device pixels to the window's units, rounded outwards.
    const cairo_rectangle_int_t logical{at.x + r.x / scale, at.y + r.y / scale,
                                        (r.x + r.width + scale - 1) / scale - r.x / scale,
                                        (r.y + r.height + scale - 1) / scale - r.y / scale};
    cairo_region_union_rectangle(region, &logical);
  }
  p.invalidating = true;
  gdk_window_invalidate_region(window, region, TRUE);
  p.invalidating = false;
  cairo_region_destroy(region);
}

// The window is drawn from the copy; the view itself is drawn only into the copy.
gboolean on_window_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  Presenter& p = *static_cast<Presenter*>(data);
  if (p.shown == nullptr) return FALSE;
  GtkAllocation at;
  gtk_widget_get_allocation(p.view, &at);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, p.shown, at.x, at.y);
  cairo_paint(cr);
  cairo_restore(cr);
  return TRUE;
}

}  // namespace

void show_changed_areas_only(GtkWidget* window, GtkWidget* view) {
  auto* p = new Presenter;
  p->window = window;
  p->view = view;
  g_object_set_data_full(G_OBJECT(window), PRESENTER_KEY, p,
                         [](gpointer data) { delete static_cast<Presenter*>(data); });
  g_signal_connect(window, "draw", G_CALLBACK(on_window_draw), p);
  // After the toolkit's own layout handler, which gives the widgets their sizes.
  g_signal_connect_after(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                           auto& presenter = *static_cast<Presenter*>(data);
                           GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
                           if (clock == nullptr || presenter.clock != nullptr) return;
                           presenter.clock = GDK_FRAME_CLOCK(g_object_ref(clock));
                           presenter.layout_handler = g_signal_connect_after(
                               clock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer d) {
                                 auto& q = *static_cast<Presenter*>(d);
                                 if (!q.pending) return;
                                 q.pending = false;
                                 refresh(q);
                               }),
                               data);
                           if (presenter.pending) schedule(presenter);
                         }),
                         p);
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) {
                           static_cast<Presenter*>(data)->drawn = true;
                           return FALSE;
                         }),
                         p);
  // The view has a window of its own once realized: its redraw requests come through here.
  g_signal_connect_after(view, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                           GdkWindow* own = gtk_widget_get_window(widget);
                           if (own == nullptr) return;
                           g_object_set_data(G_OBJECT(own), PRESENTER_KEY, data);
                           gdk_window_set_invalidate_handler(own, on_view_invalidate);
                         }),
                         p);
  // Shown again after being hidden: the engine's frame may have changed meanwhile.
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& presenter = *static_cast<Presenter*>(data);
                     presenter.all = true;
                     schedule(presenter);
                   }),
                   p);
}

}  // namespace quorvel::platform
