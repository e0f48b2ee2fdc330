// Plays a first instance of the program that is just ending: it owns the program's name on the
// session bus, prints "ready", and leaves the bus without answering a call it receives.
//   leaving_instance APP_ID                   leaves at the first call (a launch registering)
//   leaving_instance APP_ID hand-over [MS]    lets a launch register (it describes no actions),
//                                             and leaves MS ms (default 0) after the launch has
//                                             handed its command line over
#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

bool at_hand_over = false;
int delay_ms = 0;

GDBusMessage* on_message(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.DBus") == 0) {
    return message;
  }
  const char* interface = g_dbus_message_get_interface(message);
  if (at_hand_over && g_strcmp0(interface, "org.gtk.Application") != 0) {
    // The launch's registration: it asks what actions the instance has; none.
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    if (g_strcmp0(interface, "org.gtk.Actions") == 0 &&
        g_strcmp0(g_dbus_message_get_member(message), "DescribeAll") == 0) {
      g_dbus_message_set_body(reply, g_variant_new("(a{s(bgav)})", nullptr));
    } else {
      g_object_unref(reply);
      reply = g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.UnknownMethod",
                                              "not played by this instance");
    }
    g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    g_object_unref(message);
    return nullptr;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  std::fflush(stdout);
  std::_Exit(0);  // gone mid-call, as a process that is quitting would be
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4 || (argc > 2 && std::strcmp(argv[2], "hand-over") != 0)) {
    std::fprintf(stderr, "usage: leaving_instance APP_ID [hand-over [MS]]\n");
    return 2;
  }
  at_hand_over = argc > 2;
  if (argc > 3) delay_ms = std::atoi(argv[3]);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, on_message, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", argv[1], 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 result = 0;
  if (reply != nullptr) g_variant_get(reply, "(u)", &result);
  if (result != 1) {
    std::fprintf(stderr, "cannot own %s\n", argv[1]);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
