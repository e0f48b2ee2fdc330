// The desktop shell on Linux: GtkApplication (single instance on the session bus), WebKitGTK
// web views serving the embedded front end from a secure custom scheme, the command channel
// (script message handler with reply, one content manager per window) and event delivery.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/base/assets.hpp"
#include "core/base/json.hpp"
#include "core/base/log.hpp"
#include "core/base/task_pool.hpp"
#include "core/base/threads.hpp"
#include "core/platform/host.hpp"
#include "core/platform/linux/changed_area_view.hpp"
#include "core/platform/linux/desktop_linux.hpp"
#include "core/platform/linux/desktop_windows_x11.hpp"
#include "core/platform/linux/keys_x11.hpp"
#include "core/platform/linux/notch_x11.hpp"
#include "core/platform/linux/pointer_x11.hpp"
#include "core/platform/linux/tray_linux.hpp"
#include "core/platform/linux/web_processes.hpp"

namespace quorvel::platform {

namespace {

constexpr const char* SCHEME = "quorvel";
constexpr const char* ORIGIN = "quorvel://app";
constexpr const char* ORIGIN_PREFIX = "quorvel://app/";
constexpr const char* TARGET = "quorvel_lib";

struct WindowRec {
  std::string label;
  WindowSpec spec;  // what the window was made with: its hints are given again on every show
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  class LinuxHost* host = nullptr;
  int width = 0;  // the size of the last configure event (logical)
  int height = 0;
  bool pointer_inside = false;  // between the view's enter and leave events
  // The clickable region last given, if any: it is given again each time the window is mapped.
  std::optional<std::vector<Rect>> input_region;
  // Long texts go only to a page whose bridge has said it listens. `page` is numbered anew when
  // it says so and with each new document, so that a text cut short by either is not taken for
  // sent.
  bool page_ready = false;
  std::uint64_t page = 0;
  // The keys of the elements of the last long text the page was sent whole, which it holds until
  // the next one: those are named, not sent again.
  std::unordered_set<std::string> held_elements;
  // Parts handed to the view whose call has not ended yet: each holds its text twice over in this
  // process until it has.
  int parts_in_flight = 0;
};

struct PendingEvent {
  std::string target;  // empty: every window
  // A long JSON text that goes ahead element by element under the number `id`, written into
  // scripts one part at a time as they are sent, from the shared text itself. Sent to one window
  // at a time: `element` elements of it have gone, and `sent` bytes of the next; `listed` holds
  // the keys gone so far, and `page` the window's page they went to.
  JsonText parts;
  std::uint64_t id = 0;
  std::size_t element = 0;
  std::size_t sent = 0;
  std::unordered_set<std::string> listed;
  std::uint64_t page = 0;
  std::string script;
  // Run in the script's place, in its turn: a reply that must reach the page after the parts of
  // its text.
  std::function<void()> then;
};

// A JSON text longer than this goes to a page element by element (see json_text.hpp), each
// element's text in parts of at most this size, each handed over in a call of its own, which the
// page joins before it parses the element. The engine copies a script or a reply several times on
// its way to the page (a string of it, its serialised form, a message buffer that doubles as it
// grows), which for a list of tens of megabytes would add up to several times its size at once;
// parts also leave the main loop free between them.
constexpr std::size_t PART_BYTES = std::size_t{1} << 20;
// What one turn of the main loop hands to the pages at most before it lets other work in.
constexpr std::size_t FLUSH_BYTES = 4 * PART_BYTES;
// Parts on their way to one page at most: the next waits until one has arrived, so a slow page
// does not have this process hold the whole text, copied, for it.
constexpr int PARTS_IN_FLIGHT = 2;

// The first part of `json`: at most PART_BYTES, never cutting a UTF-8 character in two.
std::string_view first_part(std::string_view json) {
  std::size_t cut = std::min(json.size(), PART_BYTES);
  while (cut < json.size() && cut > 0 && (static_cast<unsigned char>(json[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  if (cut == 0) cut = std::min(json.size(), PART_BYTES);
  return json.substr(0, cut);
}

class LinuxHost final : public Host, public Shell {
 public:
  LinuxHost(int argc, char** argv) : argc_(argc), argv_(argv) {
#if defined(QUORVEL_AUTOMATION)
    // Automation is compiled into test builds only, and even there it is allowed only when
    // WebKitWebDriver started the program (it passes --automation and the inspector address).
    bool flag = false;
    for (int i = 1; i < argc; ++i) flag = flag || std::strcmp(argv[i], "--automation") == 0;
    automation_ = flag && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#endif
    desktop_.set_window_lookup([this](std::string_view label) -> GtkWidget* {
      WindowRec* w = find(label);
      return w ? w->window : nullptr;
    });
  }

  Shell& shell() override { return *this; }
  Desktop& desktop() override { return desktop_; }
  std::shared_ptr<Tray> tray() override { return tray_; }
  std::shared_ptr<Keys> keys() override { return keys_; }
  std::shared_ptr<PointerBarriers> pointer_barriers() override { return barriers_; }
  std::shared_ptr<DesktopWindows> desktop_windows() override { return desktop_windows_; }

  [[noreturn]] void run(HostConfig config) override {
    config_ = std::move(config);
    prepare_web_process_environment();
    for (int launch = 1;; ++launch) {
      app_ = gtk_application_new(config_.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
      g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                         static_cast<LinuxHost*>(self)->on_startup();
                       }),
                       this);
      g_signal_connect(app_, "command-line",
                       G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer self) {
                         return static_cast<LinuxHost*>(self)->on_command_line(cl);
                       }),
                       this);
      register_on_bus();
      GApplication* application = G_APPLICATION(app_);
      const bool remote =
          g_application_get_is_registered(application) && g_application_get_is_remote(application);
      if (!remote) {
        // The program has no options of its own; arguments reach the first instance untouched.
        const int status = g_application_run(application, argc_, argv_);
        std::fflush(stdout);
        std::_Exit(status);
      }
      hand_over(launch);
      // The instance that held the name left before it took the launch: this one becomes the
      // program, on a new registration.
      g_object_unref(app_);
      app_ = nullptr;
    }
  }

  // A later launch hands its command line over to the running instance and ends with that
  // instance's answer. When the hand-over fails because that instance left the bus meanwhile (it
  // was quitting: the call gets no reply, or finds no one under the name), nothing would be left
  // running: then this returns, and the launch registers again. Any other outcome ends the
  // process here, with the toolkit's message of a failure.
  void hand_over(int launch) {
    const std::string owner = name_owner();
    static std::string reported;
    reported.clear();
    GPrintFunc previous = g_set_printerr_handler(+[](const gchar* text) { reported += text; });
    const int status = g_application_run(G_APPLICATION(app_), argc_, argv_);
    g_set_printerr_handler(previous);
    const bool left = status != 0 && launch < 20 && instance_left(owner);
    if (!left) {
      std::fputs(reported.c_str(), stderr);
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(status);
    }
    std::fprintf(stderr, "Quorvel: the running instance left during the hand-over (%s)\n",
                 reported.empty() ? "no answer" : g_strchomp(reported.data()));
  }

  // The unique name of the connection that owns the program's name on the session bus; empty
  // when no one does, or the bus cannot tell.
  std::string name_owner() {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
    if (bus == nullptr) return {};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", config_.app_id.c_str()), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return {};
    const gchar* name = nullptr;
    g_variant_get(reply, "(&s)", &name);
    std::string owner = name != nullptr ? name : "";
    g_variant_unref(reply);
    return owner;
  }

  // Whether the instance that owned the name when the launch registered is no longer there: the
  // name is free, or another instance took it since.
  bool instance_left(const std::string& owner) {
    const std::string now = name_owner();
    return owner.empty() || now.empty() || now != owner;
  }

  // Takes the program's name on the session bus before running. A launch that meets a first
  // instance in the middle of quitting finds the name still owned, asks that instance for its
  // actions and gets no answer: registration fails and, left to g_application_run, the launch
  // ends without a window. Once the quitting instance has left the bus, the name is free: try
  // again for a short while. A failure that persists is left to g_application_run to report.
  void register_on_bus() {
    // As g_application_run would before registering: the toolkit, started by a successful
    // registration, names the windows' class after it.
    if (g_get_prgname() == nullptr && argc_ > 0) {
      gchar* name = g_path_get_basename(argv_[0]);
      g_set_prgname(name);
      g_free(name);
    }
    for (int attempt = 1; attempt <= 20; ++attempt) {
      GError* error = nullptr;
      if (g_application_register(G_APPLICATION(app_), nullptr, &error)) return;
      const bool gone_peer = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      std::fprintf(stderr, "Quorvel: cannot register on the session bus (attempt %d): %s\n",
                   attempt, error->message);
      g_error_free(error);
      if (!gone_peer) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // ---- Shell ----
  void emit(std::string_view event, const Json& payload) override {
    queue_event("", event, payload);
  }
  void emit_to(std::string_view window, std::string_view event, const Json& payload) override {
    queue_event(std::string(window), event, payload);
  }
  void emit_text(std::string_view event, const JsonText& payload) override {
    queue_event_text("", event, payload ? payload : written_json("null"));
  }

  void run_on_main(std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          run_guarded("main", *static_cast<std::function<void()>*>(data));
          return G_SOURCE_REMOVE;
        },
        boxed, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    if (delay.count() <= 0) return run_on_main(std::move(fn));
    auto* boxed = new std::function<void()>(std::move(fn));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        +[](gpointer data) -> gboolean {
          run_guarded("main", *static_cast<std::function<void()>*>(data));
          return G_SOURCE_REMOVE;
        },
        boxed, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void spawn_task(std::function<void()> task) override { pool_.spawn(std::move(task)); }

  bool window_exists(std::string_view label) override { return find(label) != nullptr; }

  Result<void> create_window(const WindowSpec& spec) override {
    if (find(spec.label)) return fail("a window labelled " + spec.label + " already exists");
    auto rec = std::make_unique<WindowRec>();
    rec->label = spec.label;
    rec->host = this;
    GtkWidget* win = gtk_application_window_new(app_);
    rec->window = win;
    gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
    if (spec.theme) apply_theme(spec.theme);
    gtk_window_set_default_size(GTK_WINDOW(win), spec.width, spec.height);
    gtk_window_set_resizable(GTK_WINDOW(win), spec.resizable);
    gtk_window_set_decorated(GTK_WINDOW(win), spec.decorations);
    rec->spec = spec;
    apply_window_hints(*rec);
    if (spec.centered) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    if (spec.min_width > 0 || spec.min_height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = spec.min_width;
      geometry.min_height = spec.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (spec.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(win);
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
        gtk_widget_set_visual(win, visual);
      }
      gtk_widget_set_app_paintable(win, TRUE);
    }

    rec->content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(rec->content, "quorvel",
                                                                           nullptr);
    g_signal_connect(rec->content, "script-message-with-reply-received::quorvel",
                     G_CALLBACK(&LinuxHost::on_script_message), rec.get());
    const Json boot = {{"label", spec.label}, {"version", version()}};
    const std::string boot_script =
        "window.__quorvel_boot = Object.freeze(" + to_compact(boot) + ");";
    const char* allow[] = {"quorvel://app/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(boot_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(rec->content, script);
    webkit_user_script_unref(script);

    rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(),
                                             "user-content-manager", rec->content,
                                             "is-controlled-by-automation", automation_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(rec->view);
    webkit_settings_set_enable_developer_extras(settings, automation_);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    if (spec.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(rec->view, &clear);
    }
    // A web view in a fixed-size window would otherwise size the window to its natural size. A
    // resizable window keeps its default size and may shrink to its own minimum.
    if (!spec.resizable) {
      gtk_widget_set_size_request(GTK_WIDGET(rec->view), spec.width, spec.height);
    }
    g_signal_connect(rec->view, "decide-policy", G_CALLBACK(&LinuxHost::on_decide_policy),
                     rec.get());
    g_signal_connect(rec->view, "context-menu", G_CALLBACK(&LinuxHost::on_context_menu), rec.get());
    // The page asks for a native menu after its own right click; the menu needs that press.
    g_signal_connect(rec->view, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* press, gpointer window) {
                       g_object_set_data_full(G_OBJECT(window), TRIGGER_EVENT_KEY,
                                              gdk_event_copy(reinterpret_cast<GdkEvent*>(press)),
                                              reinterpret_cast<GDestroyNotify>(gdk_event_free));
                       return FALSE;
                     }),
                     win);
    // Where the pointer is decides whether a changed page must be hit-tested again (below).
    g_signal_connect(rec->view, "enter-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer r) {
                       static_cast<WindowRec*>(r)->pointer_inside = true;
                       return FALSE;
                     }),
                     rec.get());
    g_signal_connect(rec->view, "leave-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* e, gpointer r) {
                       if (e->detail != GDK_NOTIFY_INFERIOR) {
                         static_cast<WindowRec*>(r)->pointer_inside = false;
                       }
                       return FALSE;
                     }),
                     rec.get());
    g_signal_connect(rec->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer r) {
                       if (event == WEBKIT_LOAD_COMMITTED) {
                         // A new document: it holds none of the texts sent to the last one.
                         auto* w = static_cast<WindowRec*>(r);
                         w->page_ready = false;
                         ++w->page;
                         w->held_elements.clear();
                       }
                       if (event == WEBKIT_LOAD_FINISHED) {
                         log::info(TARGET, static_cast<WindowRec*>(r)->label + " page loaded");
                       }
                     }),
                     rec.get());
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(rec->view));
    if (spec.transparent) show_changed_areas_only(win, GTK_WIDGET(rec->view));

    g_signal_connect(win, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer r) {
                       auto* w = static_cast<WindowRec*>(r);
                       w->host->window_event(w->label, WindowEvent::Focused);
                       return FALSE;
                     }),
                     rec.get());
    g_signal_connect(win, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer r) {
                       auto* w = static_cast<WindowRec*>(r);
                       w->host->window_event(w->label, WindowEvent::Unfocused);
                       return FALSE;
                     }),
                     rec.get());
    // Resized and ScaleChanged: the notch is placed again when its size or scale changes.
    g_signal_connect(win, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer r) {
                       auto* w = static_cast<WindowRec*>(r);
                       if (e->width != w->width || e->height != w->height) {
                         w->width = e->width;
                         w->height = e->height;
                         w->host->window_event(w->label, WindowEvent::Resized);
                       }
                       return FALSE;
                     }),
                     rec.get());
    // A reparenting window manager makes a new frame each time it takes the window in again (a
    // hide and show, a fullscreen window coming and going) and gives the frame our input shape
    // only when it is told the shape changed: until then the frame takes every click on the
    // window's whole area, its transparent part included. The mapped window is in its frame, and
    // the region given again tells the window manager.
    g_signal_connect(
        win, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer r) {
          auto* w = static_cast<WindowRec*>(r);
          if (!w->input_region) return FALSE;
          if (Result<void> set = x11_set_input_region(w->window, *w->input_region); !set) {
            log::warn(TARGET, "cannot give the " + w->label +
                                  " window its clickable region again: " + set.error());
          }
          return FALSE;
        }),
        rec.get());
    g_signal_connect(win, "notify::scale-factor",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer r) {
                       auto* w = static_cast<WindowRec*>(r);
                       w->host->window_event(w->label, WindowEvent::ScaleChanged);
                     }),
                     rec.get());
    g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer r) {
                       auto* w = static_cast<WindowRec*>(r);
                       w->host->window_event(w->label, WindowEvent::CloseRequested);
                       return FALSE;
                     }),
                     rec.get());
    g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer r) {
                       auto* w = static_cast<WindowRec*>(r);
                       LinuxHost* host = w->host;
                       const std::string label = w->label;
                       host->forget(label);  // frees w
                       host->window_event(label, WindowEvent::Destroyed);
                     }),
                     rec.get());

    const std::string url = std::string(ORIGIN_PREFIX) + "index.html";
    webkit_web_view_load_uri(rec->view, url.c_str());
    gtk_widget_show(GTK_WIDGET(rec->view));
    if (spec.visible)
      gtk_widget_show(win);
    else
      gtk_widget_realize(win);
    windows_.push_back(std::move(rec));
    return {};
  }

  Result<void> show_window(std::string_view label) override {
    WindowRec* w = find(label);
    if (!w) return missing(label);
    if (!gtk_widget_get_visible(w->window)) apply_window_hints(*w);
    gtk_widget_show(w->window);
    return {};
  }
  Result<void> hide_window(std::string_view label) override {
    WindowRec* w = find(label);
    if (!w) return missing(label);
    gtk_widget_hide(w->window);
    return {};
  }
  Result<void> focus_window(std::string_view label) override {
    WindowRec* w = find(label);
    if (!w) return missing(label);
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
  }
  Result<void> unminimize_window(std::string_view label) override {
    WindowRec* w = find(label);
    if (!w) return missing(label);
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return {};
  }
  Result<void> set_window_title(std::string_view label, const std::string& title) override {
    WindowRec* w = find(label);
    if (!w) return missing(label);
    gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
    return {};
  }
  Result<void> set_window_theme(std::string_view label, std::optional<WindowTheme> theme) override {
    if (!find(label)) return missing(label);
    apply_theme(theme);
    return {};
  }
  Result<bool> window_visible(std::string_view label) override {
    WindowRec* w = find(label);
    if (!w) return missing(label);
    return static_cast<bool>(gtk_widget_get_visible(w->window));
  }
  Result<double> scale_factor(std::string_view label) override {
    WindowRec* w = find(label);
    if (!w) return missing(label);
    return static_cast<double>(gtk_widget_get_scale_factor(w->window));
  }
  Result<void> set_window_rect(std::string_view label, Rect rect) override {
    WindowRec* w = find(label);
    if (!w) return missing(label);
    // GTK speaks in logical units of the widget's scale; our rectangles are physical.
    const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    const int width = std::max(1, rect.width / scale);
    const int height = std::max(1, rect.height / scale);
    gtk_widget_set_size_request(GTK_WIDGET(w->view), width, height);
    gtk_window_resize(GTK_WINDOW(w->window), width, height);
    gtk_window_move(GTK_WINDOW(w->window), rect.x / scale, rect.y / scale);
    return {};
  }
  Result<Rect> window_rect(std::string_view label) override {
    WindowRec* w = find(label);
    if (!w) return missing(label);
    const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    return Rect{x * scale, y * scale, width * scale, height * scale};
  }
  Result<void> set_window_size(std::string_view label, std::int32_t width,
                               std::int32_t height) override {
    WindowRec* w = find(label);
    if (!w) return missing(label);
    return x11_set_window_size(w->window, GTK_WIDGET(w->view), width, height);
  }
  Result<void> set_window_position(std::string_view label, Point position) override {
    WindowRec* w = find(label);
    if (!w) return missing(label);
    return x11_set_window_position(w->window, position);
  }
  Result<void> set_input_region(std::string_view label, const std::vector<Rect>& rects) override {
    WindowRec* w = find(label);
    if (!w) return missing(label);
    w->input_region = rects;
    return x11_set_input_region(w->window, rects);
  }

  std::string version() const override { return config_.version; }

  [[noreturn]] void exit(int code) override {
    std::fflush(stdout);
    std::_Exit(code);
  }

  GtkApplication* application() { return app_; }

 private:
  static Error missing(std::string_view label) {
    return fail("no window labelled " + std::string(label));
  }

  // A window manager drops the state of a window it withdraws: a hidden window shown again, or
  // a second launch, would come back on one workspace only and no longer above the others. So
  // every hint is given again before each map, while GTK still writes them as initial state.
  static void apply_window_hints(WindowRec& w) {
    const WindowSpec& spec = w.spec;
    GtkWindow* win = GTK_WINDOW(w.window);
    if (spec.transparent) {
      // An overlay: no frame, no taskbar entry, stays above, never takes focus by being shown.
      // Typed as a splash screen rather than a dock: window managers place new windows away from
      // a dock, and this one covers a whole strip of the screen while drawing only a small part.
      gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
    }
    gtk_window_set_keep_above(win, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, spec.skip_taskbar);
    gtk_window_set_focus_on_map(win, spec.focus_on_create);
    gtk_window_set_accept_focus(win, spec.focusable);
    if (spec.all_workspaces) gtk_window_stick(win);
  }

  WindowRec* find(std::string_view label) {
    for (auto& w : windows_) {
      if (w->label == label) return w.get();
    }
    return nullptr;
  }

  void forget(const std::string& label) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      if ((*it)->label == label) {
        g_object_unref((*it)->content);
        windows_.erase(it);
        return;
      }
    }
  }

  // GTK keeps one light-or-dark preference per display, and WebKit answers the documents'
  // "prefers-color-scheme" from it: the preference to dark, or a theme whose name ends in "-dark".
  // The desktop's own values are remembered at the first change and put back for "none".
  void apply_theme(std::optional<WindowTheme> theme) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    if (!theme_saved_) {
      gboolean prefer_dark = FALSE;
      gchar* name = nullptr;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                   &name, nullptr);
      desktop_prefers_dark_ = prefer_dark;
      desktop_theme_name_ = name ? name : "";
      g_free(name);
      theme_saved_ = true;
    }
    std::string name = desktop_theme_name_;
    gboolean prefer_dark = desktop_prefers_dark_;
    if (theme) {
      prefer_dark = *theme == WindowTheme::Dark;
      if (*theme == WindowTheme::Light) {
        for (const char* suffix : {"-dark", "-Dark", ":dark"}) {
          if (name.size() > std::strlen(suffix) && name.ends_with(suffix)) {
            name.resize(name.size() - std::strlen(suffix));
            break;
          }
        }
      }
    }
    gchar* current = nullptr;
    g_object_get(settings, "gtk-theme-name", &current, nullptr);
    if (!name.empty() && name != (current ? current : "")) {
      g_object_set(settings, "gtk-theme-name", name.c_str(), nullptr);
    }
    g_free(current);
    g_object_set(settings, "gtk-application-prefer-dark-theme", prefer_dark, nullptr);
  }

  void window_event(const std::string& label, WindowEvent event) {
    if (config_.on_window_event) {
      run_guarded("main", [&] { config_.on_window_event(label, event); });
    }
  }

  // ---- start-up ----
  void on_startup() {
    // Only the first instance gets here; the plug-ins are set up before the main loop runs.
    for (auto& [name, init] : config_.plugins) {
      Result<void> r = init();
      if (!r) {
        std::fprintf(stderr, "error while running Quorvel: %s: %s\n", name.c_str(),
                     r.error().c_str());
        std::fflush(stderr);
        std::_Exit(101);
      }
    }
    g_application_hold(G_APPLICATION(app_));  // the notch lives without a focused window
  }

  int on_command_line(GApplicationCommandLine* cl) {
    if (!started_) {
      started_ = true;
      start_windows();
      return 0;
    }
    // A later launch handed over: its arguments and folder are passed on, not used.
    std::vector<std::string> args;
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cl, &argc);
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cl);
    if (config_.on_second_instance) {
      run_guarded("main", [&] { config_.on_second_instance(args, cwd ? cwd : ""); });
    }
    return 0;
  }

  void start_windows() {
    Result<void> made = create_window(config_.notch_window);
    if (!made) {
      fatal("cannot create the notch window: " + made.error());
    }
    if (config_.setup) {
      bool ok = run_guarded("main", [&] {
        Result<void> r = config_.setup();
        if (!r) panic("set-up failed: " + r.error());
      });
      if (!ok) exit(101);
    }
#if defined(QUORVEL_AUTOMATION)
    if (automation_) start_requested_failure();
#endif
  }

#if defined(QUORVEL_AUTOMATION)
  // Test builds started by the WebDriver only: the end-to-end tests of the crash marker ask for a
  // failure with QUORVEL_TEST_FAILURE, "worker:<message>" (a panic in a worker thread) or
  // "terminate:<message>" (an exception escaping a thread that no helper guards, which ends the
  // process). With QUORVEL_TEST_FAILURE_AFTER the failure waits until that file exists, so that
  // the driver's session is up before the process ends.
  void start_requested_failure() {
    const char* request = std::getenv("QUORVEL_TEST_FAILURE");
    if (request == nullptr) return;
    const std::string text(request);
    const char* after = std::getenv("QUORVEL_TEST_FAILURE_AFTER");
    auto wait = [trigger = std::string(after ? after : "")] {
      if (trigger.empty()) return;
      for (int i = 0; i < 1200 && !g_file_test(trigger.c_str(), G_FILE_TEST_EXISTS); ++i) {
        g_usleep(50 * 1000);  // a minute at most
      }
    };
    if (text.starts_with("worker:")) {
      spawn_thread("test-worker", [wait, message = text.substr(7)] {
        wait();
        panic(message);
      }).detach();
    } else if (text.starts_with("terminate:")) {
      std::thread([wait, message = text.substr(10)] {
        wait();
        throw std::runtime_error(message);
      }).detach();
    }
  }
#endif

  [[noreturn]] void fatal(const std::string& message) {
    report_panic("main", "set-up", message);
    exit(101);
  }

  // ---- the web side ----
  WebKitWebContext* context() {
    if (context_) return context_;
    context_ = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context_, SCHEME, &LinuxHost::on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
#if defined(QUORVEL_AUTOMATION)
    if (automation_) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(
          context_, "automation-started",
          G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
            static_cast<LinuxHost*>(self)->on_automation(session);
          }),
          this);
    }
#endif
    return context_;
  }

#if defined(QUORVEL_AUTOMATION)
  void on_automation(WebKitAutomationSession* session) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, config_.product_name.c_str());
    webkit_application_info_set_version(info, 0, 1, 4);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The driver asks for a browsing context; it gets the windows the program already has.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       auto* host = static_cast<LinuxHost*>(self);
                       WindowRec* w = host->find("notch");
                       return w ? w->view : nullptr;
                     }),
                     this);
  }
#endif

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view u(uri ? uri : "");
    std::optional<ServedAsset> asset;
    if (u.starts_with(ORIGIN)) {
      std::string_view path = u.substr(std::strlen(ORIGIN));
      asset = find_asset(embedded_assets(), path);
    }
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* bytes = new std::string(std::move(asset->bytes));
    GBytes* data = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), +[](gpointer p) { delete static_cast<std::string*>(p); },
        bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string csp(CONTENT_SECURITY_POLICY);
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
  }

  // Only our own pages: a navigation or a new window elsewhere is refused.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
        std::string_view(uri).starts_with(ORIGIN_PREFIX)) {
      webkit_policy_decision_use(decision);
    } else {
      log::warn(TARGET, std::string("refused navigation to ") + (uri ? uri : "(none)"));
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // The web view's own menu serves text fields in the settings window only; the notch has
  // its own menus.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer r) {
    return static_cast<WindowRec*>(r)->label != "settings";
  }

  // The engine takes an error text as a C string, which would end it at its first NUL (a file
  // name from a pack can hold one). So every error goes as a JSON string, which the page's bridge
  // decodes: the text arrives whole.
  static void reply_error(WebKitScriptMessageReply* reply, const std::string& text) {
    webkit_script_message_reply_return_error_message(reply, to_compact(Json(text)).c_str());
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer r) {
    auto* w = static_cast<WindowRec*>(r);
    w->host->handle_message(w, value, reply);
    return TRUE;
  }

  void handle_message(WindowRec* w, JSCValue* value, WebKitScriptMessageReply* reply) {
    const char* page = webkit_web_view_get_uri(w->view);
    if (!page || !std::string_view(page).starts_with(ORIGIN_PREFIX)) {
      reply_error(reply, "message from a foreign page");
      return;
    }
    char* text = jsc_value_to_json(value, 0);
    // Read like any outside JSON: a page's message nested absurdly deep is malformed, not a crash.
    Result<Json> parsed = parse_json(text ? text : "null");
    g_free(text);
    Json message = parsed ? std::move(parsed.value()) : Json();
    if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string()) {
      reply_error(reply, "malformed message");
      return;
    }
    const std::string kind = message["kind"];
    if (kind == "emit") {
      handle_emit(w, message, value, reply);
      return;
    }
    // The page has changed what lies under the pointer on its own (another settings page after
    // a click that did not come through the pointer, from a driver or an assistive tool): the
    // view looks again at what is under the pointer, so that the tooltip of what has gone goes.
    // The page's bridge listens from now on, holding no long text yet; or it could not rebuild one
    // and holds none: the next goes whole.
    const bool ready = kind == "bridge-ready";
    if (ready || kind == "parts-missed") {
      if (ready) {
        w->page_ready = true;
        ++w->page;
      }
      w->held_elements.clear();
    }
    if (kind == "page-changed") point_again(w->view);
    if (ready || kind == "parts-missed" || kind == "page-changed") {
      JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
      webkit_script_message_reply_return_value(reply, null);
      g_object_unref(null);
      return;
    }
    if (kind != "invoke" || !message.contains("command") || !message["command"].is_string()) {
      reply_error(reply, "malformed message");
      return;
    }
    Invoke invoke;
    invoke.command = message["command"].get<std::string>();
    invoke.window = w->label;
    // Arguments that are not an object are the dispatcher's to refuse, by the command's name.
    if (message.contains("args")) invoke.args = message["args"];
    // Every reply goes to the page as its JSON text, which the page's bridge parses: made into
    // the engine's values here, on the main loop, a large reply (the companion list) would hold
    // the loop and the memory of every value built. The text is written where the command ran,
    // or was written before and is shared.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    auto answer = std::make_shared<PendingReply>(reply, js);
    invoke.reply = [this, answer, label = w->label](Result<Json> result) {
      if (result.ok()) {
        send_reply(answer, label, written_json(to_compact(result.value())));
      } else {
        run_on_main([answer, error = result.error()] { answer->fail(error); });
      }
    };
    invoke.reply_text = [this, answer, label = w->label](JsonText text) {
      send_reply(answer, label, std::move(text));
    };
    bool handled = false;
    if (config_.on_command) {
      // A panic on the main thread ends the process once it is recorded.
      if (!run_guarded("main", [&] { handled = config_.on_command(invoke); })) exit(101);
    }
    if (!handled) invoke.reply(fail("command " + invoke.command + " not found"));
  }

  // A command's reply to the page, answered once, on the main loop, which alone lets the engine's
  // objects go: whichever thread drops the last hold of this, they are not touched there.
  class PendingReply {
   public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(reply), context_(context) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    // The text has no NUL: JSON writes one inside a string as an escape.
    void answer(const char* json) {
      if (reply_ == nullptr) return;
      JSCValue* v = jsc_value_new_string(context_, json);
      webkit_script_message_reply_return_value(reply_, v);
      g_object_unref(v);
      release();
    }
    // The reply whose text went ahead in parts: the number they were sent under.
    void answer_parts(std::uint64_t id) {
      if (reply_ == nullptr) return;
      JSCValue* v = jsc_value_new_number(context_, static_cast<double>(id));
      webkit_script_message_reply_return_value(reply_, v);
      g_object_unref(v);
      release();
    }
    void fail(const std::string& error) {
      if (reply_ == nullptr) return;
      reply_error(reply_, error);
      release();
    }

   private:
    void release() {
      webkit_script_message_reply_unref(reply_);
      g_object_unref(context_);
      reply_ = nullptr;
      context_ = nullptr;
    }
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
  };

  // A short reply goes as its text; a long one goes ahead in parts to the window that asked, and
  // the reply, in its turn after them, gives their number.
  void send_reply(const std::shared_ptr<PendingReply>& answer, const std::string& window,
                  JsonText text) {
    if (!text || text->size() <= PART_BYTES) {
      run_on_main([answer, text = std::move(text)] {
        answer->answer(text ? text->str().c_str() : "null");
      });
      return;
    }
    const std::uint64_t id = ++parts_sent_;
    PendingEvent event;
    event.target = window;
    event.parts = std::move(text);
    event.id = id;
    event.then = [answer, id] { answer->answer_parts(id); };
    queue_event(std::move(event));
  }

  // The settings window's live look preview is the one event that goes from one window to
  // another; nothing else is routed.
  void handle_emit(WindowRec* w, const Json& message, JSCValue* value,
                   WebKitScriptMessageReply* reply) {
    const Json target = message.value("target", Json());
    const Json event = message.value("event", Json());
    if (w->label != "settings" || target != "notch" || event != "notch-look-preview") {
      reply_error(reply, "event not allowed");
      return;
    }
    emit_to("notch", "notch-look-preview", message.value("payload", Json()));
    JSCValue* v = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }

  // Events go through one queue so that they reach the pages in the order they were emitted,
  // whichever thread emitted them; the payload is serialised once. It travels as its JSON text
  // in a string literal, read by JSON.parse: the web engine would take the same text written
  // out as script for code to compile, which for a long list (the companions) costs many times
  // the memory.
  void queue_event(std::string target, std::string_view event, const Json& payload) {
    queue_event_text(std::move(target), event, written_json(to_compact(payload)));
  }

  void queue_event_text(std::string target, std::string_view event, JsonText json) {
    if (json->size() <= PART_BYTES) {
      std::string script =
          "window.__quorvel&&window.__quorvel.emit(" + js_string_literal(event) + ",JSON.parse(";
      append_js_string_literal(script, json->str());
      script += "))";
      queue_event({.target = std::move(target), .script = std::move(script)});
      return;
    }
    const std::uint64_t id = ++parts_sent_;
    PendingEvent pending;
    pending.target = std::move(target);
    pending.parts = std::move(json);
    pending.id = id;
    pending.script = "window.__quorvel&&window.__quorvel.emitParts(" + js_string_literal(event) +
                     "," + std::to_string(id) + ")";
    queue_event(std::move(pending));
  }

  void queue_event(PendingEvent event) {
    bool schedule = false;
    {
      std::lock_guard lock(events_mutex_);
      schedule = !flush_scheduled_;
      flush_scheduled_ = true;
      events_.push_back(std::move(event));
    }
    if (schedule) run_on_main([this] { flush_events(); });
  }

  void evaluate(const PendingEvent& e, const std::string& script,
                std::vector<WebKitWebView*>& reached) {
    for (auto& w : windows_) {
      if (!e.target.empty() && w->label != e.target) continue;
      webkit_web_view_evaluate_javascript(w->view, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
      if (w->pointer_inside &&
          std::find(reached.begin(), reached.end(), w->view) == reached.end()) {
        reached.push_back(w->view);
      }
    }
  }

  // One part of a long text, handed to the page as the argument of a call. Written into a
  // script's source as a literal instead, it would cost the page the source, the literal and the
  // string made of it, megabytes for every part, until the engine next collects. The argument
  // must be UTF-8, which the JSON text always is; a part that is not goes as a literal.
  void send_part(WindowRec& w, std::uint64_t id, std::string_view part) {
    const std::string text(part);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      std::string script = "window.__quorvel&&window.__quorvel.part(" + std::to_string(id) + ",";
      append_js_string_literal(script, part);
      script += ")";
      webkit_web_view_evaluate_javascript(w.view, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
      return;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
    g_variant_builder_add(&arguments, "{sv}", "text", g_variant_new_string(text.c_str()));
    static constexpr std::string_view BODY = "window.__quorvel&&window.__quorvel.part(id,text)";
    ++w.parts_in_flight;
    // The view only reads the arguments and never takes them: they are ours to free.
    GVariant* values = g_variant_ref_sink(g_variant_builder_end(&arguments));
    webkit_web_view_call_async_javascript_function(
        w.view, BODY.data(), static_cast<gssize>(BODY.size()), values, nullptr, nullptr, nullptr,
        &LinuxHost::on_part_arrived, this);
    g_variant_unref(values);
  }

  static void on_part_arrived(GObject* source, GAsyncResult* result, gpointer self) {
    auto* view = WEBKIT_WEB_VIEW(source);
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(view, result, &error)) {
      g_object_unref(value);
    }
    if (error != nullptr) g_error_free(error);
    auto* host = static_cast<LinuxHost*>(self);
    for (auto& w : host->windows_) {
      if (w->view == view && w->parts_in_flight > 0) --w->parts_in_flight;
    }
    if (host->waiting_for_parts_) {
      host->waiting_for_parts_ = false;
      host->flush_next_turn();
    }
  }

  // Sends the elements of a long text that its one window has not been sent yet, as long as this
  // turn of the main loop has room; true once the text is done there (or cannot be: the window or
  // its page went, and what it was sent is dropped).
  enum class Sent { All, ThisTurn, Waiting };
  Sent send_elements(PendingEvent& e, std::size_t& bytes, std::vector<WebKitWebView*>& reached) {
    WindowRec* w = find(e.target);
    if (w == nullptr || !w->page_ready) return Sent::All;
    if (e.page == 0) e.page = w->page;  // a page that listens has said so at least once
    const std::string id = std::to_string(e.id);
    if (e.page != w->page) {
      evaluate(e, "window.__quorvel&&window.__quorvel.drop(" + id + ")", reached);
      return Sent::All;
    }
    const std::vector<JsonPieceRef>& elements = e.parts->elements();
    while (e.element < elements.size() && bytes < FLUSH_BYTES) {
      const JsonPiece& element = *elements[e.element];
      const std::string key = js_string_literal(element.key);
      if (e.sent == 0 &&
          (w->held_elements.contains(element.key) || e.listed.contains(element.key))) {
        evaluate(e, "window.__quorvel&&window.__quorvel.same(" + id + "," + key + ")", reached);
      } else {
        if (w->parts_in_flight >= PARTS_IN_FLIGHT) return Sent::Waiting;
        const std::string_view part = first_part(std::string_view(element.text).substr(e.sent));
        send_part(*w, e.id, part);
        e.sent += part.size();
        bytes += part.size();
        if (e.sent < element.text.size()) continue;
        evaluate(e, "window.__quorvel&&window.__quorvel.element(" + id + "," + key + ")", reached);
      }
      e.listed.insert(element.key);
      ++e.element;
      e.sent = 0;
    }
    if (e.element < elements.size()) return Sent::ThisTurn;
    evaluate(e,
             "window.__quorvel&&window.__quorvel.done(" + id + "," +
                 (e.parts->is_array() ? "false" : "true") + ")",
             reached);
    w->held_elements = std::move(e.listed);
    return Sent::All;
  }

  // Not run_on_main, which from the main thread runs at once: this waits for the next turn.
  void flush_next_turn() {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer self) -> gboolean {
          run_guarded("main", [self] { static_cast<LinuxHost*>(self)->flush_events(); });
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // Hands the queued scripts to the pages in order, about FLUSH_BYTES in one turn of the main
  // loop; what is left waits for the next turn, after whatever else is due, or for a part on its
  // way to arrive.
  void flush_events() {
    std::vector<WebKitWebView*> reached;
    std::size_t bytes = 0;
    bool more = false;
    while (true) {
      std::optional<PendingEvent> next;
      {
        std::lock_guard lock(events_mutex_);
        if (events_.empty()) {
          flush_scheduled_ = false;
          break;
        }
        if (bytes >= FLUSH_BYTES) {
          more = true;
          break;
        }
        next = std::move(events_.front());
        events_.pop_front();
      }
      PendingEvent& e = *next;
      if (e.parts && e.target.empty()) {
        // Each page is sent what it does not hold yet: one event for each window that listens.
        std::lock_guard lock(events_mutex_);
        for (auto w = windows_.rbegin(); w != windows_.rend(); ++w) {
          if (!(*w)->page_ready) continue;
          PendingEvent copy = e;
          copy.target = (*w)->label;
          copy.page = (*w)->page;
          events_.push_front(std::move(copy));
        }
        continue;
      }
      const Sent sent = e.parts ? send_elements(e, bytes, reached) : Sent::All;
      if (sent != Sent::All) {
        std::lock_guard lock(events_mutex_);
        events_.push_front(std::move(e));
        // Waiting for a part to arrive: its arrival flushes again.
        if (sent == Sent::Waiting) waiting_for_parts_ = true;
        more = sent == Sent::ThisTurn;
        break;
      }
      if (e.then) {
        e.then();
      } else {
        evaluate(e, e.script, reached);
        bytes += e.script.size();
      }
    }
    if (more) flush_next_turn();
    // Scripts run in order: once this one has, the page has applied what the events changed.
    // Only views with the pointer over them need it, so an idle notch costs nothing more.
    for (WebKitWebView* view : reached) {
      webkit_web_view_evaluate_javascript(view, "0", 1, nullptr, nullptr, nullptr,
                                          &LinuxHost::on_events_applied, nullptr);
    }
  }

  // The web view looks at what is under the pointer only when the pointer moves, so a button
  // that changes under a resting pointer (Pause becoming Start) would keep the old button's
  // tooltip. After the page has changed, the view is told the pointer is where it is, and its
  // tooltip follows the button now under it.
  static void on_events_applied(GObject* source, GAsyncResult* result, gpointer) {
    WebKitWebView* view = WEBKIT_WEB_VIEW(source);
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr)) {
      g_object_unref(value);
    }
    point_again(view);
  }

  // Tells the view that the pointer is where it is, which makes it look again at what is under
  // the pointer: only when the pointer is really over the view (its clickable region, as the X
  // server sees it) and no button is held.
  static void point_again(WebKitWebView* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window == nullptr || !gtk_widget_get_mapped(widget)) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    GdkWindow* under = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
    while (under != nullptr && under != window) under = gdk_window_get_parent(under);
    if (under != window) return;
    gint x = 0;
    gint y = 0;
    GdkModifierType state{};
    gdk_window_get_device_position(window, pointer, &x, &y, &state);
    constexpr int held = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK |
                         GDK_BUTTON5_MASK;
    if ((state & held) != 0) return;
    gint root_x = 0;
    gint root_y = 0;
    gdk_window_get_root_coords(window, x, y, &root_x, &root_y);
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    event->motion.window = GDK_WINDOW(g_object_ref(window));
    event->motion.send_event = TRUE;
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = x;
    event->motion.y = y;
    event->motion.x_root = root_x;
    event->motion.y_root = root_y;
    event->motion.state = state;
    gdk_event_set_device(event, pointer);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }

  int argc_;
  char** argv_;
  bool automation_ = false;
  bool started_ = false;
  bool theme_saved_ = false;
  gboolean desktop_prefers_dark_ = FALSE;
  std::string desktop_theme_name_;
  HostConfig config_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::unique_ptr<WindowRec>> windows_;
  std::mutex events_mutex_;
  std::deque<PendingEvent> events_;
  bool flush_scheduled_ = false;  // under events_mutex_
  std::atomic<std::uint64_t> parts_sent_{0};
  bool waiting_for_parts_ = false;  // main thread only
  TaskPool pool_;
  LinuxDesktop desktop_;
  std::shared_ptr<Keys> keys_ = make_x11_keys();
  std::shared_ptr<PointerBarriers> barriers_ = make_x11_pointer_barriers();
  std::shared_ptr<Tray> tray_ = make_linux_tray([this](std::string_view label) -> GtkWidget* {
    WindowRec* w = find(label);
    return w ? w->window : nullptr;
  });
  std::shared_ptr<DesktopWindows> desktop_windows_ =
      make_x11_desktop_windows([this](std::string_view label) -> GtkWidget* {
        WindowRec* w = find(label);
        return w ? w->window : nullptr;
      });
};

}  // namespace

std::unique_ptr<Host> make_host(int argc, char** argv) {
  return std::make_unique<LinuxHost>(argc, argv);
}

}  // namespace quorvel::platform
