// A tiny tray host for the end-to-end tests, on the test's private session bus.
//   sni_watcher serve                  owns org.kde.StatusNotifierWatcher and prints one line
//                                      "item <bus-name> <object-path>" per registered item
//   sni_watcher menu BUS PATH          prints the item's properties and its menu (read through
//                                      dbusmenu) as one JSON object
//   sni_watcher click BUS PATH ID      sends "clicked" for the dbusmenu entry with that id
//   sni_watcher activate BUS PATH      a left click on the icon, as a host reports it
//   sni_watcher context BUS PATH X Y   a right click at a screen position, for hosts that let
//                                      the item show its own menu
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using nlohmann::ordered_json;

// Declares what GDBus accepts for the watcher object. Registration calls reach on_method and
// property reads reach on_property; a property added here needs its own branch there, since the
// fallback answers with the list of items.
constexpr const char* WATCHER_XML = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Created in serve() before the object is registered, so the callbacks can use it without a check.
// It owns copies of the entries, each a bus name directly followed by an object path, and frees
// them with g_free.
GPtrArray* items = nullptr;

// Only item registration has an effect. RegisterStatusNotifierHost just gets the empty reply at
// the end, which a caller waiting for an answer needs.
void on_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
               gpointer) {
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item names itself by object path (its bus name is the sender) or by bus name.
    std::string bus = sender;
    // The default applies when the item gives a bus name. From sender ":1.42", the argument
    // "/org/app/Tray" gives ":1.42" and that path, while "org.app.Tray" gives "org.app.Tray" and
    // "/StatusNotifierItem".
    std::string path = "/StatusNotifierItem";
    if (service[0] == '/') {
      path = service;
    } else {
      bus = service;
    }
    const std::string entry = bus + path;
    // The array needs its own copy, because entry is gone when this method returns.
    g_ptr_array_add(items, g_strdup(entry.c_str()));
    // Bus name and path are printed apart, unlike in the stored entry, so a test can hand them on
    // as the BUS and PATH arguments of the other commands.
    std::printf("item %s %s\n", bus.c_str(), path.c_str());
    std::fflush(stdout);
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", entry.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* property, GError**, gpointer) {
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0)
    return g_variant_new_boolean(TRUE);
  if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // Reached for RegisteredStatusNotifierItems, the one declared property not handled above. GDBus
  // turns away undeclared names before calling this. With no items the result is an empty array of
  // strings.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; ++i) {
    g_variant_builder_add(&builder, "s", static_cast<const char*>(g_ptr_array_index(items, i)));
  }
  return g_variant_builder_end(&builder);
}

// Runs until the process is ended from outside or the name cannot be held, as nothing quits the
// loop. For that reason the array, the parsed node and the loop live as long as the process.
int serve() {
  items = g_ptr_array_new_with_free_func(g_free);
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(WATCHER_XML, &error);
  if (node == nullptr) {
    std::fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  // Static, so that the lambda below can use it without a capture; a lambda with captures would
  // not convert to the plain function pointer that GLib takes.
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection* connection, const gchar*, gpointer data) {
        auto* info = static_cast<GDBusNodeInfo*>(data);
        // Done before the name is requested, so an item that reacts to the name appearing can
        // register at once. Index 0 is the only interface in the XML.
        g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", info->interfaces[0],
                                          &vtable, nullptr, nullptr, nullptr);
      },
      +[](GDBusConnection*, const gchar*, gpointer) {
        // Comes once the name is owned and the object stands, so a test can wait for this line
        // before it starts the program with the tray icon.
        std::printf("ready\n");
        std::fflush(stdout);
      },
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "cannot own the watcher name\n");
        std::exit(1);
      },
      node, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

// Gives the client commands their connection or ends the process, so callers do not check for
// null.
GDBusConnection* bus() {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    std::exit(1);
  }
  return connection;
}

// For calls a command cannot do without: an error or five seconds without an answer ends the
// process with status 1, so the result is never null. The caller must unref it. A floating args is
// taken over by the call, and a null type accepts a reply of any shape.
GVariant* call(GDBusConnection* connection, const char* name, const char* path,
               const char* interface, const char* method, GVariant* args, const char* type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, name, path, interface, method, args,
                                                type ? G_VARIANT_TYPE(type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "%s.%s: %s\n", interface, method, error->message);
    std::exit(1);
  }
  return reply;
}

// Unlike call(), a failed read does not end the process but gives JSON null, so the report can
// still show which properties an item lacks. A value of a type not handled below gives null as
// well.
ordered_json item_property(GDBusConnection* connection, const char* name, const char* path,
                           const char* property) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, name, path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    g_error_free(error);
    return nullptr;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  ordered_json out = nullptr;
  // Object paths are accepted next to strings because Menu is a path; g_variant_get_string reads
  // both.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    out = g_variant_get_string(value, nullptr);
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)"))) {
    // Icons: their sizes, and whether each carries exactly width x height ARGB pixels of which
    // some are not transparent.
    out = ordered_json::array();
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    // "@ay" hands over a new reference to the pixel bytes in each round, which is why the loop
    // ends with an unref.
    while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
      gsize size = 0;
      const auto* data = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &size, 1));
      bool visible = false;
      // In ARGB byte order the first of every four bytes is alpha, so one nonzero value there
      // makes the icon visible. The bound i + 3 < size keeps a cut-off last pixel from being
      // counted.
      for (gsize i = 0; i + 3 < size; i += 4) visible = visible || data[i] != 0;
      // A 22 x 22 icon is complete at exactly 1936 bytes; both fewer and more give false.
      out.push_back({{"width", width},
                     {"height", height},
                     {"complete", size == static_cast<gsize>(width) * height * 4},
                     {"visible", visible}});
      g_variant_unref(bytes);
    }
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const gchar* title = nullptr;
    const gchar* text = nullptr;
    // The nulls skip the icon name and the icon pictures. Title and text point into value, so they
    // are copied into the JSON before value is released.
    g_variant_get(value, "(&sa(iiay)&s&s)", nullptr, nullptr, &title, &text);
    out = {{"title", title}, {"text", text}};
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// One dbusmenu node (i a{sv} av) as JSON.
ordered_json layout_node(GVariant* node) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // Menu servers may leave out properties that have their default value, so each lookup below
  // supplies that default. A separator sent with only its type comes out with an empty label,
  // enabled and visible.
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  ordered_json out;
  out["id"] = id;
  const gchar* text = nullptr;
  out["label"] = g_variant_lookup(props, "label", "&s", &text) ? text : "";
  out["type"] = g_variant_lookup(props, "type", "&s", &text) ? text : "standard";
  gboolean flag = TRUE;
  // The cast makes the JSON say true or false, as a gboolean is an int and would come out as 1 or
  // 0.
  out["enabled"] = g_variant_lookup(props, "enabled", "b", &flag) ? static_cast<bool>(flag) : true;
  flag = TRUE;
  out["visible"] = g_variant_lookup(props, "visible", "b", &flag) ? static_cast<bool>(flag) : true;
  out["toggle"] = g_variant_lookup(props, "toggle-type", "&s", &text) ? text : "";
  gint32 state = 0;
  // Only state 1 counts as checked. A missing state, 0 for off and any other number, such as -1
  // for undetermined, give false.
  out["checked"] = g_variant_lookup(props, "toggle-state", "i", &state) && state == 1;
  out["children"] = ordered_json::array();
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* child = nullptr;
  // The "v" format unwraps the variant around each child, leaving a node of the same shape for the
  // recursive call. Menus of any depth are followed this way, and an entry without children keeps
  // an empty array.
  while (g_variant_iter_next(&iter, "v", &child)) {
    out["children"].push_back(layout_node(child));
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return out;
}

// Without a menu path neither the menu nor a click can go on, so this ends the process where
// item_property would only report null.
std::string menu_path(GDBusConnection* connection, const char* name, const char* path) {
  ordered_json menu = item_property(connection, name, path, "Menu");
  if (!menu.is_string()) {
    std::fprintf(stderr, "the item has no menu\n");
    std::exit(1);
  }
  return menu.get<std::string>();
}

int menu(const char* name, const char* path) {
  GDBusConnection* connection = bus();
  ordered_json out;
  for (const char* property :
       {"Id", "Title", "Status", "IconName", "IconPixmap", "ToolTip", "Menu"}) {
    out[property] = item_property(connection, name, path, property);
  }
  const std::string menu_object = menu_path(connection, name, path);
  // Some menu servers fill their entries only when a host says the menu is about to show.
  GVariant* shown = g_dbus_connection_call_sync(
      connection, name, menu_object.c_str(), "com.canonical.dbusmenu", "AboutToShow",
      g_variant_new("(i)", 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // The reply is optional: a server that does not know AboutToShow returns an error, and the
  // layout is read all the same.
  if (shown) g_variant_unref(shown);
  // An empty list of names asks for all properties. In the call below, 0 is the root entry and -1
  // means no limit on depth.
  const gchar* no_properties[] = {nullptr};
  GVariant* reply =
      call(connection, name, menu_object.c_str(), "com.canonical.dbusmenu", "GetLayout",
           g_variant_new("(ii^as)", 0, -1, no_properties), "(u(ia{sv}av))");
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  // The root is only a container, so just its children go into the report.
  out["menu"] = layout_node(root)["children"];
  g_variant_unref(root);
  g_variant_unref(reply);
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

int click(const char* name, const char* path, const char* id) {
  GDBusConnection* connection = bus();
  const std::string menu_object = menu_path(connection, name, path);
  // Sent without waiting for a reply: a click on "quit" ends the program before it answers.
  GDBusMessage* message =
      g_dbus_message_new_method_call(name, menu_object.c_str(), "com.canonical.dbusmenu", "Event");
  // The body holds the entry id, the kind of event, unused event data that must still be a
  // variant, and a timestamp of 0.
  g_dbus_message_set_body(
      message, g_variant_new("(isvu)", std::atoi(id), "clicked", g_variant_new_int32(0), 0u));
  g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  GError* error = nullptr;
  const gboolean sent = g_dbus_connection_send_message(
      connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, &error);
  g_object_unref(message);
  // Sending only queues the message for GDBus's worker thread. Without the flush the process could
  // exit before the click reaches the bus. If sending fails, the flush is skipped, so error
  // belongs to the step that failed.
  if (!sent || !g_dbus_connection_flush_sync(connection, nullptr, &error)) {
    std::fprintf(stderr, "cannot send the click: %s\n", error->message);
    return 1;
  }
  return 0;
}

// A click on the icon itself, reported to the item the way a host does.
int icon_call(const char* name, const char* path, const char* method, int x, int y) {
  GDBusConnection* connection = bus();
  // Waits for the item's answer, unlike click(), so an item that refuses the method makes the
  // command fail with status 1.
  GVariant* reply = call(connection, name, path, "org.kde.StatusNotifierItem", method,
                         g_variant_new("(ii)", x, y), nullptr);
  g_variant_unref(reply);
  return 0;
}

}  // namespace

// The argument count must match exactly for every command but serve; anything else prints the
// usage and returns 2, apart from the 1 used for failures on the bus.
int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) return serve();
  if (argc == 4 && std::strcmp(argv[1], "menu") == 0) return menu(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "click") == 0) return click(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "activate") == 0) {
    return icon_call(argv[2], argv[3], "Activate", 0, 0);
  }
  if (argc == 6 && std::strcmp(argv[1], "context") == 0) {
    return icon_call(argv[2], argv[3], "ContextMenu", std::atoi(argv[4]), std::atoi(argv[5]));
  }
  std::fprintf(stderr,
               "usage: %s serve | menu BUS PATH | click BUS PATH ID | activate BUS PATH | "
               "context BUS PATH X Y\n",
               argv[0]);
  return 2;
}
