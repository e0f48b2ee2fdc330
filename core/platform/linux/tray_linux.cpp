#include "core/platform/linux/tray_linux.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/log.hpp"
#include "core/base/threads.hpp"
#include "core/icons/icons.hpp"

namespace quorvel::platform {

namespace {

constexpr const char* TARGET = "quorvel_lib::tray";
constexpr const char* ID_KEY = "quorvel-menu-id";
// The indicator names its icon; the file lies in a folder of our own that is handed over as the
// icon theme path, so the icon is found from wherever the program runs.
constexpr const char* ICON_NAME = "dev.quorvel.app";

class LinuxTray final : public Tray {
 public:
  explicit LinuxTray(std::function<GtkWidget*(std::string_view)> window_widget)
      : window_widget_(std::move(window_widget)) {}

  Result<void> create_tray(const TraySpec& spec) override {
    {
      std::lock_guard lock(mutex_);
      if (ids_.contains(spec.id)) return fail("a tray icon with the id " + spec.id + " exists");
    }
    Result<std::string> folder = write_icon(spec.icon_png);
    if (!folder) return fail(folder.error());
    set_default_window_icons();

    const std::string indicator_id = "quorvel-" + spec.id;
    AppIndicator* indicator = app_indicator_new_with_path(indicator_id.c_str(), ICON_NAME,
                                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                          folder.value().c_str());
    if (indicator == nullptr) return fail("cannot create the tray icon");
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    {
      std::lock_guard lock(mutex_);
      ids_.insert(spec.id);
      indicators_.emplace(spec.id, indicator);
    }
    apply_menu(spec.id, spec.menu);
    return {};
  }

  bool has_tray(std::string_view id) override {
    std::lock_guard lock(mutex_);
    return ids_.find(std::string(id)) != ids_.end();
  }

  Result<void> set_tray_menu(std::string_view id, Menu menu) override {
    if (!has_tray(id)) return fail("no tray icon " + std::string(id));
    // GTK lives on the main loop; a refresh may come from any thread.
    auto* job = new std::pair<LinuxTray*, std::pair<std::string, Menu>>(
        this, {std::string(id), std::move(menu)});
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<LinuxTray*, std::pair<std::string, Menu>>> owned(
              static_cast<std::pair<LinuxTray*, std::pair<std::string, Menu>>*>(data));
          run_guarded("main",
                      [&] { owned->first->apply_menu(owned->second.first, owned->second.second); });
          return G_SOURCE_REMOVE;
        },
        job);
    return {};
  }

  Result<void> popup_menu(std::string_view window, Menu menu, Point at) override {
    GtkWidget* toplevel = window_widget_(window);
    if (toplevel == nullptr) return fail("no window labelled " + std::string(window));
    GdkWindow* gdk_window = gtk_widget_get_window(toplevel);
    if (gdk_window == nullptr) return fail("the window " + std::string(window) + " is not shown");
    GtkWidget* popup = build_menu(menu);
    g_object_ref_sink(popup);
    gtk_menu_attach_to_widget(GTK_MENU(popup), toplevel, nullptr);
    // The menu goes once it closes, after the chosen entry (if any) has been activated.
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
    gtk_widget_show_all(popup);
    const GdkRectangle rect{at.x, at.y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(popup), gdk_window, &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    if (!gtk_widget_get_visible(popup)) {
      // Never shown, so never deactivated: drop it here.
      gtk_widget_destroy(popup);
      g_object_unref(popup);
      return fail("the menu cannot be shown");
    }
    return {};
  }

  void add_menu_handler(std::function<void(const std::string& id)> handler) override {
    std::lock_guard lock(mutex_);
    menu_handlers_.push_back(std::move(handler));
  }

  void add_icon_handler(std::function<void(TrayIconEvent)> handler) override {
    // The indicator reports no clicks on the icon itself: the desktop opens its menu. Kept so a
    // desktop that does report them can be served.
    std::lock_guard lock(mutex_);
    icon_handlers_.push_back(std::move(handler));
  }

 private:
  static Result<std::string> write_icon(std::span<const unsigned char> png) {
    if (png.empty()) return fail("bundle icon is configured");
    gchar* folder = g_build_filename(g_get_user_runtime_dir(), "dev.quorvel.app", "icons", nullptr);
    std::string path_folder(folder);
    g_free(folder);
    if (g_mkdir_with_parents(path_folder.c_str(), 0700) != 0) {
      return fail("cannot create the icon folder " + path_folder + ": " + g_strerror(errno));
    }
    gchar* file =
        g_build_filename(path_folder.c_str(), (std::string(ICON_NAME) + ".png").c_str(), nullptr);
    GError* error = nullptr;
    const gboolean written = g_file_set_contents(file, reinterpret_cast<const gchar*>(png.data()),
                                                 static_cast<gssize>(png.size()), &error);
    g_free(file);
    if (!written) {
      std::string message = "cannot write the tray icon: ";
      message += error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return fail(message);
    }
    return path_folder;
  }

  // Every window of the program gets the program's icon, at every size there is.
  static void set_default_window_icons() {
    GList* list = nullptr;
    for (const IconImage& icon : app_icons()) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
      if (loader == nullptr) continue;
      if (gdk_pixbuf_loader_write(loader, icon.png.data(), icon.png.size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
          list = g_list_append(list, g_object_ref(pixbuf));
        }
      } else {
        log::warn(TARGET,
                  "cannot read the built-in icon of " + std::to_string(icon.size) + " pixels");
      }
      g_object_unref(loader);
    }
    if (list != nullptr) gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
  }

  void apply_menu(const std::string& id, const Menu& menu) {
    AppIndicator* indicator = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto found = indicators_.find(id);
      if (found == indicators_.end()) return;
      indicator = found->second;
    }
    GtkWidget* built = build_menu(menu);
    gtk_widget_show_all(built);
    // The indicator keeps its own reference and drops the old menu.
    app_indicator_set_menu(indicator, GTK_MENU(built));
    // A middle click on the icon chooses the settings entry: the indicator's menu opens on the
    // other buttons.
    GList* children = gtk_container_get_children(GTK_CONTAINER(built));
    for (GList* child = children; child != nullptr; child = child->next) {
      const char* item_id =
          static_cast<const char*>(g_object_get_data(G_OBJECT(child->data), ID_KEY));
      if (item_id != nullptr && std::string_view(item_id) == "settings") {
        app_indicator_set_secondary_activate_target(indicator, GTK_WIDGET(child->data));
      }
    }
    g_list_free(children);
  }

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
  std::mutex mutex_;
  std::set<std::string> ids_;
  std::map<std::string, AppIndicator*> indicators_;  // live until the process ends
  std::vector<std::function<void(const std::string&)>> menu_handlers_;
  std::vector<std::function<void(TrayIconEvent)>> icon_handlers_;
};

}  // namespace

std::shared_ptr<Tray> make_linux_tray(std::function<GtkWidget*(std::string_view)> window_widget) {
  return std::make_shared<LinuxTray>(std::move(window_widget));
}

}  // namespace quorvel::platform
