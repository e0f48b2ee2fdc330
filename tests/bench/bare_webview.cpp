// The bare stack the program is measured against: one transparent, undecorated WebKitGTK window
// showing an empty page, or the page of the file given, of the size given (the notch window's).
// Prints "page loaded" when the page has loaded. Usage: bare_webview [width height [page.html]]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const int width = argc > 2 ? std::atoi(argv[1]) : 400;
  const int height = argc > 2 ? std::atoi(argv[2]) : 120;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
    gtk_widget_set_visual(window, visual);
  }
  gtk_widget_set_app_paintable(window, TRUE);
  GtkWidget* view = webkit_web_view_new();
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_widget_set_size_request(view, width, height);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_FINISHED) {
                       std::printf("page loaded\n");
                       std::fflush(stdout);
                     }
                   }),
                   nullptr);
  gchar* page = nullptr;
  if (argc > 3 && !g_file_get_contents(argv[3], &page, nullptr, nullptr)) return 1;
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            page != nullptr ? page : "<!doctype html><html><body></body></html>",
                            "about:blank");
  g_free(page);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
