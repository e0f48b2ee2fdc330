// The limit the bench sets the companion against: the same kind of picture drawn natively. A
// transparent, undecorated window of the size given shows a black 300x36 box at its top centre
// with a 24x24 sprite in it that changes picture the given number of times a second; each change
// redraws only the sprite's box, with cairo. Usage: native_sprite width height [pictures/s]
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Sprite {
  GtkWidget* area = nullptr;
  int width = 0;
  int frame = 0;
  int box_x() const { return width / 2 - 150 + 8; }
};

gboolean draw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* s = static_cast<Sprite*>(data);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, s->width / 2 - 150, 0, 300, 36);
  cairo_fill(cr);
  // Eight pictures: a blob that grows and shrinks.
  const double r = 6 + (s->frame < 4 ? s->frame : 8 - s->frame) * 1.5;
  cairo_set_source_rgb(cr, 1.0, 0.66, 0.0);
  cairo_arc(cr, s->box_x() + 12, 6 + 12, r, 0, 6.2832);
  cairo_fill(cr);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: native_sprite width height [pictures/s]\n");
    return 2;
  }
  static Sprite sprite;
  sprite.width = std::atoi(argv[1]);
  const int height = std::atoi(argv[2]);
  const int rate = argc > 3 ? std::atoi(argv[3]) : 8;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
    gtk_widget_set_visual(window, visual);
  }
  gtk_widget_set_app_paintable(window, TRUE);
  sprite.area = gtk_drawing_area_new();
  gtk_widget_set_size_request(sprite.area, sprite.width, height);
  gtk_container_add(GTK_CONTAINER(window), sprite.area);
  g_signal_connect(sprite.area, "draw", G_CALLBACK(draw), &sprite);
  g_timeout_add(
      1000 / (rate > 0 ? rate : 8),
      +[](gpointer) -> gboolean {
        sprite.frame = (sprite.frame + 1) % 8;
        gtk_widget_queue_draw_area(sprite.area, sprite.box_x(), 6, 24, 24);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  std::printf("page loaded\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
