/*
 * Puts one tray icon on the desktop and shows native menus for it and for windows. create_tray
 * exports the item on the session bus, then watches for a tray host: watcher_appeared registers
 * the item, watcher_vanished shows the XEmbed icon instead. A Menu takes two forms, a dbusmenu
 * tree for hosts that draw it and GTK widgets for popups made here, and a choice in either ends in
 * chosen. mutex_ guards the id and the handler lists; the rest belongs to the main thread, so
 * set_tray_menu hands its work over to it.
 */
#include "core/platform/linux/tray_linux.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/base/log.hpp"
#include "core/base/threads.hpp"
#include "core/icons/icons.hpp"

namespace quorvel::platform {

namespace {

constexpr const char* TARGET = "quorvel_lib::tray";
// Both kinds of menu item carry their entry's id under this object data key, and their click
// handlers read it back.
constexpr const char* ID_KEY = "quorvel-menu-id";
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";

// Introspection data for the exported object. A property declared here needs a branch in
// on_property, and a method one in on_method if it is to do anything; Scroll, for one, is answered
// and then ignored.
constexpr const char* ITEM_XML = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The program's icon at every built-in size, decoded once.
std::vector<GdkPixbuf*> icon_pixbufs() {
  std::vector<GdkPixbuf*> pixbufs;
  for (const IconImage& icon : app_icons()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) continue;
    if (gdk_pixbuf_loader_write(loader, icon.png.data(), icon.png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        // The loader owns its pixbuf, so a reference of our own is needed to keep it after the
        // loader is released.
        pixbufs.push_back(GDK_PIXBUF(g_object_ref(pixbuf)));
      }
    } else {
      // An unreadable size is left out and the others still count; create_tray gives up only when
      // the list ends up empty.
      log::warn(TARGET,
                "cannot read the built-in icon of " + std::to_string(icon.size) + " pixels");
    }
    g_object_unref(loader);
  }
  return pixbufs;
}

// StatusNotifierItem icons are ARGB32 in network byte order, row after row.
GVariant* pixmap_variant(const std::vector<GdkPixbuf*>& pixbufs) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  for (GdkPixbuf* source : pixbufs) {
    // After this step there are four bytes to a pixel in either case, which the x * 4 below relies
    // on. An added alpha channel is fully opaque. Both branches give a reference to drop once the
    // pixels are copied.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_has_alpha(source)
                            ? GDK_PIXBUF(g_object_ref(source))
                            : gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0);
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<guchar> argb(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Source rows may be padded, so they advance by stride, while the output is packed. In an
        // image 24 pixels wide, pixel x = 2, y = 1 lands at byte (1 * 24 + 2) * 4 = 104, and an
        // RGBA pixel 10, 20, 30, 255 becomes 255, 10, 20, 30.
        const guchar* rgba = pixels + y * stride + x * 4;
        guchar* out = argb.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        out[0] = rgba[3];
        out[1] = rgba[0];
        out[2] = rgba[1];
        out[3] = rgba[2];
      }
    }
    g_object_unref(pixbuf);
    // The bytes are copied into the variant, so argb may go at the end of the round. The @ in the
    // format below passes the finished variant in as it is.
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(guchar));
    g_variant_builder_add(&pixmaps, "(ii@ay)", width, height, bytes);
  }
  return g_variant_builder_end(&pixmaps);
}

// A menu popped up by the program itself needs the event that asked for it: GTK takes the
// pointer from it, with its time. Where no event is at hand (a tray host's D-Bus call), a
// press of the pointer device at the given root position, now, stands in for it.
GdkEvent* synthetic_press(GdkWindow* window, int x, int y) {
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free drops the event's window reference, so the event must be given one of its own.
  // The caller frees the event.
  event->button.window = GDK_WINDOW(g_object_ref(window));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = event->button.x_root = x;
  event->button.y = event->button.y_root = y;
  event->button.button = 3;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  if (seat != nullptr) gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  return event;
}

// GDBus, GTK signals and main loop jobs hold this object's address as a bare pointer, so it must
// outlive them. popup_menu works without create_tray, since it takes its menu as an argument and
// finds the window through window_widget_.
class LinuxTray final : public Tray {
 public:
  explicit LinuxTray(std::function<GtkWidget*(std::string_view)> window_widget)
      : window_widget_(std::move(window_widget)) {}

  // Order matters here: the object is exported and its data filled in before the watch starts, as
  // a host may read the properties and the menu as soon as it hears of the item. id_ is stored
  // late, so after an earlier failure has_tray stays false and another attempt is not turned away.
  Result<void> create_tray(const TraySpec& spec) override {
    {
      std::lock_guard lock(mutex_);
      if (!id_.empty()) return fail("a tray icon with the id " + id_ + " exists");
    }
    if (spec.icon_png.empty()) return fail("bundle icon is configured");
    pixbufs_ = icon_pixbufs();
    if (pixbufs_.empty()) return fail("bundle icon is configured");
    GList* list = nullptr;
    for (GdkPixbuf* pixbuf : pixbufs_) list = g_list_append(list, pixbuf);
    // Every window of the program gets the program's icon, at every size there is.
    gtk_window_set_default_icon_list(list);
    g_list_free(list);

    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
      std::string message = "no session bus for the tray icon: ";
      message += error != nullptr ? error->message : "unknown error";
      if (error != nullptr) g_error_free(error);
      return fail(message);
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(ITEM_XML, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &LinuxTray::on_method, &LinuxTray::on_property, nullptr, {}};
    const guint object = g_dbus_connection_register_object(bus_, ITEM_PATH, node->interfaces[0],
                                                           &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (object == 0) {
      std::string message = "cannot offer the tray icon on the session bus: ";
      message += error != nullptr ? error->message : "unknown error";
      if (error != nullptr) g_error_free(error);
      return fail(message);
    }
    tooltip_ = spec.tooltip;
    item_id_ = "quorvel-" + spec.id;
    menu_server_ = dbusmenu_server_new(MENU_PATH);
    {
      // From here has_tray is true and set_tray_menu can queue work for apply_menu, which needs
      // menu_server_ to exist.
      std::lock_guard lock(mutex_);
      id_ = spec.id;
    }
    apply_menu(spec.menu);

    // Process 4242 gets org.kde.StatusNotifierItem-4242-1. The watcher is told this name in
    // watcher_appeared.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                 nullptr, nullptr, nullptr);
    // A panel may come and go: the item registers whenever a watcher appears, and the XEmbed
    // icon stands in while none runs.
    g_bus_watch_name_on_connection(
        bus_, WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          static_cast<LinuxTray*>(self)->watcher_appeared();
        },
        +[](GDBusConnection*, const gchar*, gpointer self) {
          // GDBus also calls this at the start if no watcher is running, so the fallback icon
          // needs no check of its own.
          static_cast<LinuxTray*>(self)->watcher_vanished();
        },
        this, nullptr);
    return {};
  }

  bool has_tray(std::string_view id) override {
    std::lock_guard lock(mutex_);
    // Before a tray is made id_ is empty, and without the first test an empty id would match it.
    return !id_.empty() && id_ == id;
  }

  Result<void> set_tray_menu(std::string_view id, Menu menu) override {
    if (!has_tray(id)) return fail("no tray icon " + std::string(id));
    // GTK and the menu server live on the main loop; a refresh may come from any thread.
    auto* job = new std::pair<LinuxTray*, Menu>(this, std::move(menu));
    // Called on the main loop's own thread, the job can run at once; from another it waits for the
    // loop. Success therefore means the menu was accepted, not that it is already in place.
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<LinuxTray*, Menu>> owned(
              static_cast<std::pair<LinuxTray*, Menu>*>(data));
          run_guarded("main", [&] { owned->first->apply_menu(owned->second); });
          return G_SOURCE_REMOVE;
        },
        job);
    return {};
  }

  // Unlike set_tray_menu this calls GTK directly, so it must run on the main thread. It returns
  // once the menu is up, not when the user has chosen; the choice arrives later through the menu
  // handlers.
  Result<void> popup_menu(std::string_view window, Menu menu, Point at) override {
    GtkWidget* toplevel = window_widget_(window);
    if (toplevel == nullptr) return fail("no window labelled " + std::string(window));
    GdkWindow* gdk_window = gtk_widget_get_window(toplevel);
    if (gdk_window == nullptr) return fail("the window " + std::string(window) + " is not shown");
    // The right click that asked for this menu, kept by the window; a menu without its trigger
    // cannot take the pointer properly.
    auto* press = static_cast<GdkEvent*>(g_object_get_data(G_OBJECT(toplevel), TRIGGER_EVENT_KEY));
    // A copy either way, so the window keeps its stored press and the trigger can be freed below.
    // The made-up press at 0, 0 does not place the menu; rect does.
    GdkEvent* trigger =
        press != nullptr ? gdk_event_copy(press) : synthetic_press(gdk_window, 0, 0);
    const GdkRectangle rect{at.x, at.y, 1, 1};
    GtkWidget* popup = build_menu(menu);
    gtk_menu_attach_to_widget(GTK_MENU(popup), toplevel, nullptr);
    const bool shown = show_popup(popup, gdk_window, rect, trigger);
    gdk_event_free(trigger);
    if (!shown) return fail("the menu cannot be shown");
    return {};
  }

  void add_menu_handler(std::function<void(const std::string& id)> handler) override {
    std::lock_guard lock(mutex_);
    menu_handlers_.push_back(std::move(handler));
  }

  void add_icon_handler(std::function<void(TrayIconEvent)> handler) override {
    std::lock_guard lock(mutex_);
    icon_handlers_.push_back(std::move(handler));
  }

 private:
  // ---- the StatusNotifierItem ----
  void watcher_appeared() {
    // The icon is hidden, not destroyed, so that two icons do not show at once and
    // watcher_vanished can bring it back later.
    if (status_icon_ != nullptr) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_status_icon_set_visible(status_icon_, FALSE);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    // Asynchronous, so a slow panel does not hold up the main loop. If the call fails, the XEmbed
    // icon is shown just as if no watcher ran.
    g_dbus_connection_call(
        bus_, WATCHER, "/StatusNotifierWatcher", WATCHER, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer self) {
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply != nullptr) {
            g_variant_unref(reply);
            return;
          }
          log::warn(TARGET, std::string("the tray refused the icon: ") + error->message);
          g_error_free(error);
          static_cast<LinuxTray*>(self)->watcher_vanished();
        },
        this);
  }

  // No StatusNotifier host: an icon in an XEmbed tray, which reports its clicks itself.
  void watcher_vanished() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon_ == nullptr) {
      // Made on first need and then reused. pixbufs_ is not empty here, since create_tray fails
      // before starting the watch if no icon could be read.
      status_icon_ = gtk_status_icon_new_from_pixbuf(pixbufs_.back());
      // No gtk_status_icon_set_name: it takes down the icon's window that was just made and
      // makes another, and a tray that embeds the first one meanwhile leaves the toolkit
      // complaining about the second (gdk_window_thaw_toplevel_updates) when it is shown.
      gtk_status_icon_set_title(status_icon_, tooltip_.c_str());
      gtk_status_icon_set_tooltip_text(status_icon_, tooltip_.c_str());
      g_signal_connect(status_icon_, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                         static_cast<LinuxTray*>(self)->icon_event(TrayIconEvent::LeftUp);
                       }),
                       this);
      g_signal_connect(status_icon_, "popup-menu",
                       G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                         static_cast<LinuxTray*>(self)->status_icon_menu();
                       }),
                       this);
    }
    gtk_status_icon_set_visible(status_icon_, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  void status_icon_menu() {
    // Inside the icon's own signal the right click is the current event.
    GdkEvent* current = gtk_get_current_event();
    GtkWidget* popup = build_menu(menu_);
    if (current != nullptr) {
      gtk_widget_show_all(popup);
      // Takes the reference that the callback set by destroy_when_done drops once the menu has
      // closed.
      g_object_ref_sink(popup);
      destroy_when_done(popup);
      gtk_menu_popup_at_pointer(GTK_MENU(popup), current);
      gdk_event_free(current);
      return;
    }
    // With no current event to go by, the pointer device is asked where it is, and a made-up press
    // there takes the event's place.
    GdkWindow* root = gdk_get_default_root_window();
    gint x = 0;
    gint y = 0;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_window_get_device_position(root, gdk_seat_get_pointer(seat), &x, &y, nullptr);
    GdkEvent* trigger = synthetic_press(root, x, y);
    show_popup(popup, root, GdkRectangle{x, y, 1, 1}, trigger);
    gdk_event_free(trigger);
  }

  // A host without a menu of its own asks the item to show it at a screen position.
  void context_menu(int x, int y) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkEvent* trigger = synthetic_press(root, x, y);
    show_popup(build_menu(menu_), root, GdkRectangle{x, y, 1, 1}, trigger);
    gdk_event_free(trigger);
  }

  // GDBus calls this for method calls on the item. Activate and SecondaryActivate carry a position
  // too, but only ContextMenu uses it.
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<LinuxTray*>(data);
    const std::string_view name(method);
    // Answered first: what a click starts may take a while (opening the settings window).
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") {
      self->icon_event(TrayIconEvent::LeftUp);
    } else if (name == "SecondaryActivate") {
      self->icon_event(TrayIconEvent::MiddleUp);
    } else if (name == "ContextMenu") {
      gint x = 0;
      gint y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      run_guarded("main", [&] { self->context_menu(x, y); });
    }
  }

  // Answers a host's property reads from constants and the fields create_tray filled. The returned
  // variant is floating and GDBus takes it over, so nothing is freed here.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<LinuxTray*>(data);
    const std::string_view name(property);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->item_id_.c_str());
    if (name == "Title") return g_variant_new_string(self->tooltip_.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string("");
    if (name == "IconPixmap") return pixmap_variant(self->pixbufs_);
    if (name == "ToolTip") {
      GVariant* no_icon = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
      return g_variant_new("(s@a(iiay)ss)", "", no_icon, self->tooltip_.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(MENU_PATH);
    return nullptr;
  }

  // The handlers are copied under the lock and called without it: the mutex is not recursive, so a
  // handler that called has_tray or add_icon_handler would otherwise deadlock. One added meanwhile
  // hears only later events.
  void icon_event(TrayIconEvent event) {
    std::vector<std::function<void(TrayIconEvent)>> handlers;
    {
      std::lock_guard lock(mutex_);
      handlers = icon_handlers_;
    }
    for (const auto& handler : handlers) {
      run_guarded("main", [&] { handler(event); });
    }
  }

  // ---- menus ----
  void apply_menu(const Menu& menu) {
    // The copy is what context_menu and status_icon_menu build their GTK popups from; the tree
    // below goes to hosts that draw the menu themselves. Replacing both here keeps them showing
    // the same entries.
    menu_ = menu;
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    add_dbus_items(root, menu);
    // The server keeps its own reference and drops the old menu.
    dbusmenu_server_set_root(menu_server_, root);
    g_object_unref(root);
  }

  // Adds one dbusmenu item per entry, in order, and calls itself for submenus. Labels and ids are
  // copied, so the items do not depend on `menu` afterwards.
  void add_dbus_items(DbusmenuMenuitem* parent, const Menu& menu) {
    for (const MenuItem& item : menu) {
      DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
      switch (item.kind) {
        case MenuItem::Kind::Separator:
          dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
          break;
        case MenuItem::Kind::Submenu:
          dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.label.c_str());
          dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                         DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
          add_dbus_items(entry, item.children);
          break;
        case MenuItem::Kind::Check:
          dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                         DBUSMENU_MENUITEM_TOGGLE_CHECK);
          dbusmenu_menuitem_property_set_int(entry, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                             item.checked
                                                 ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                 : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
          // A check entry is an ordinary entry with a toggle, so it goes on to get its label, id
          // and handler below. Nothing here flips the mark on a click; a changed state comes with
          // the next menu.
          [[fallthrough]];
        case MenuItem::Kind::Entry:
          dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.label.c_str());
          g_object_set_data_full(G_OBJECT(entry), ID_KEY, g_strdup(item.id.c_str()), g_free);
          g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                           G_CALLBACK(+[](DbusmenuMenuitem* chosen, guint, gpointer self) {
                             const char* id = static_cast<const char*>(
                                 g_object_get_data(G_OBJECT(chosen), ID_KEY));
                             if (id != nullptr) static_cast<LinuxTray*>(self)->chosen(id);
                           }),
                           this);
          break;
      }
      dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
      dbusmenu_menuitem_child_append(parent, entry);
      // The parent holds its own reference once the item is appended, so ours is dropped.
      g_object_unref(entry);
    }
  }

  // The GTK counterpart of add_dbus_items. It returns a new menu with a floating reference, which
  // the caller or, for a submenu, the parent item takes over.
  GtkWidget* build_menu(const Menu& menu) {
    GtkWidget* shell = gtk_menu_new();
    for (const MenuItem& item : menu) {
      GtkWidget* widget = nullptr;
      switch (item.kind) {
        case MenuItem::Kind::Separator:
          widget = gtk_separator_menu_item_new();
          break;
        case MenuItem::Kind::Submenu:
          widget = gtk_menu_item_new_with_label(item.label.c_str());
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(item.children));
          break;
        case MenuItem::Kind::Check:
          widget = gtk_check_menu_item_new_with_label(item.label.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
          break;
        case MenuItem::Kind::Entry:
          widget = gtk_menu_item_new_with_label(item.label.c_str());
          break;
      }
      gtk_widget_set_sensitive(widget, item.enabled);
      if (item.kind == MenuItem::Kind::Entry || item.kind == MenuItem::Kind::Check) {
        // The widget gets its own copy of the id because the Menu may be gone by the time of the
        // click: in popup_menu it is a parameter that ends with the call.
        g_object_set_data_full(G_OBJECT(widget), ID_KEY, g_strdup(item.id.c_str()), g_free);
        // Connected after the check mark is set, so only the user's choice is reported.
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer self) {
                           const char* id = static_cast<const char*>(
                               g_object_get_data(G_OBJECT(chosen), ID_KEY));
                           if (id != nullptr) static_cast<LinuxTray*>(self)->chosen(id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
    }
    return shell;
  }

  // The menu goes once it closes, after the chosen entry (if any) has been activated.
  static void destroy_when_done(GtkWidget* popup) {
    // GTK deactivates the menu before it activates the chosen item, so destroying it right here
    // would lose the choice; the idle callback runs after both. The caller must already hold a
    // reference, which that callback drops.
    g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                       g_idle_add(
                           +[](gpointer data) -> gboolean {
                             GtkWidget* done = GTK_WIDGET(data);
                             gtk_widget_destroy(done);
                             g_object_unref(done);
                             return G_SOURCE_REMOVE;
                           },
                           shell);
                     }),
                     nullptr);
  }

  // Takes over the popup: on success it is released after it closes, on failure before this
  // returns, so callers must not touch it afterwards. The result says whether the menu came up.
  static bool show_popup(GtkWidget* popup, GdkWindow* window, GdkRectangle rect,
                         const GdkEvent* trigger) {
    g_object_ref_sink(popup);
    destroy_when_done(popup);
    gtk_widget_show_all(popup);
    gtk_menu_popup_at_rect(GTK_MENU(popup), window, &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    if (!gtk_widget_get_visible(popup)) {
      // Never shown, so never deactivated: drop it here.
      gtk_widget_destroy(popup);
      g_object_unref(popup);
      return false;
    }
    return true;
  }

  // Choices from both kinds of menu come here. As in icon_event the handlers run outside the lock,
  // and id is a string of its own, so it stays valid if a handler sets a new menu and the clicked
  // item goes away.
  void chosen(const std::string& id) {
    std::vector<std::function<void(const std::string&)>> handlers;
    {
      std::lock_guard lock(mutex_);
      handlers = menu_handlers_;
    }
    for (const auto& handler : handlers) {
      run_guarded("main", [&] { handler(id); });
    }
  }

  std::function<GtkWidget*(std::string_view)> window_widget_;
  // Guards id_, menu_handlers_ and icon_handlers_, which other threads may reach through the
  // public methods.
  std::mutex mutex_;
  std::string id_;  // the one tray icon, once created
  std::vector<std::function<void(const std::string&)>> menu_handlers_;
  std::vector<std::function<void(TrayIconEvent)>> icon_handlers_;
  // Main thread only, alive until the process ends.
  std::string tooltip_;
  std::string item_id_;
  std::string bus_name_;
  std::vector<GdkPixbuf*> pixbufs_;
  Menu menu_;
  GDBusConnection* bus_ = nullptr;
  DbusmenuServer* menu_server_ = nullptr;
  // Null until the fallback is first needed; afterwards it is only hidden and shown, never remade.
  GtkStatusIcon* status_icon_ = nullptr;
};

}  // namespace

std::shared_ptr<Tray> make_linux_tray(std::function<GtkWidget*(std::string_view)> window_widget) {
  return std::make_shared<LinuxTray>(std::move(window_widget));
}

}  // namespace quorvel::platform
