// Measures how long a program's main loop takes to answer on the session bus: calls the action
// list of the application object at PATH of NAME every INTERVAL_MS, one call at a time (the next
// 50 ms after the last began, or at once when it came back later), and prints one line per call,
// "answer <ms>" or "error <ms> <message>", until its standard input closes.
//   bus_delay NAME PATH INTERVAL_MS
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Watch {
  GDBusConnection* bus = nullptr;
  const char* name = nullptr;
  const char* path = nullptr;
  gint64 interval_us = 50'000;
  gint64 began = 0;
  GMainLoop* loop = nullptr;
};

void call(Watch* watch);

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  const gint64 took = g_get_monotonic_time() - watch->began;
  if (reply != nullptr) {
    std::printf("answer %.1f\n", static_cast<double>(took) / 1000.0);
    g_variant_unref(reply);
  } else {
    std::printf("error %.1f %s\n", static_cast<double>(took) / 1000.0, error->message);
    g_error_free(error);
  }
  std::fflush(stdout);
  const gint64 wait = watch->interval_us - took;
  if (wait <= 0) {
    call(watch);
  } else {
    g_timeout_add(
        static_cast<guint>(wait / 1000),
        +[](gpointer data) -> gboolean {
          call(static_cast<Watch*>(data));
          return G_SOURCE_REMOVE;
        },
        watch);
  }
}

void call(Watch* watch) {
  watch->began = g_get_monotonic_time();
  g_dbus_connection_call(watch->bus, watch->name, watch->path, "org.gtk.Actions", "List", nullptr,
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 60'000, nullptr, answered,
                         watch);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bus_delay NAME PATH INTERVAL_MS\n");
    return 2;
  }
  GError* error = nullptr;
  Watch watch;
  watch.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (watch.bus == nullptr) {
    std::fprintf(stderr, "bus_delay: %s\n", error->message);
    return 1;
  }
  watch.name = argv[1];
  watch.path = argv[2];
  watch.interval_us = std::atoll(argv[3]) * 1000;
  watch.loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(
      input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      +[](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
        gchar buffer[256];
        gsize got = 0;
        if (g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, nullptr) !=
                G_IO_STATUS_NORMAL ||
            got == 0) {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      watch.loop);
  call(&watch);
  g_main_loop_run(watch.loop);
  return 0;
}
