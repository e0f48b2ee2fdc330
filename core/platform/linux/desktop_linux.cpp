/*
 * Answers the program's questions about the Linux desktop: where its files go, which monitors
 * exist and how much of each is usable, where the pointer is, and how to open, reveal or choose
 * files. Monitor and pointer queries use Xlib over GDK's own connection and come back empty when
 * GDK is not running on X11. Folders, launching and the autostart entry rely on GLib, GIO and
 * plain file operations instead. File choosers are handed to the GTK main loop while the calling
 * thread blocks until the dialog closes; their owner window comes from the lookup set beforehand,
 * and without one the dialog has no parent.
 */
#include "core/platform/linux/desktop_linux.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "core/platform/linux/desktop_windows_x11.hpp"
#include "core/platform/autostart.hpp"

namespace fs = std::filesystem;

namespace quorvel::platform {

namespace {

constexpr const char* APP_ID = "dev.quorvel.app";

// Null before GTK has opened a display, and on other backends such as Wayland, so callers check
// it. The connection belongs to GDK and must not be closed here.
Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

Rect intersect(Rect a, Rect b) {
  // The edges are computed in 64 bits, so x + width cannot overflow even near the 32-bit limit.
  const std::int64_t left = std::max<std::int64_t>(a.x, b.x);
  const std::int64_t top = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t right =
      std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  // Without an overlap the answer is a itself, not an empty rectangle. A monitor at x 1920, 1920
  // wide, against a work area of x 0, 1920 wide, gives left 1920 and right 1920, so the monitor
  // keeps its full bounds.
  if (right <= left || bottom <= top) return a;
  return Rect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
              static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)};
}

// _NET_WORKAREA of the current desktop, or none when the window manager gives none.
std::optional<Rect> net_workarea(Display* dpy) {
  // True means the atom is looked up but not created: None tells that no client has ever used the
  // name on this server.
  Atom workarea = XInternAtom(dpy, "_NET_WORKAREA", True);
  if (workarea == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), workarea, 0, 4, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<Rect> out;
  if (format == 32 && count >= 4) {
    // Xlib stores 32-bit items as longs, which take 8 bytes each on 64-bit Linux; reading them as
    // 32-bit integers would pick up the wrong halves.
    auto* v = reinterpret_cast<long*>(data);
    out = Rect{static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
               static_cast<std::int32_t>(v[2]), static_cast<std::int32_t>(v[3])};
  }
  XFree(data);
  return out;
}

fs::path autostart_file() {
  return fs::path(g_get_user_config_dir()) / "autostart" / (std::string(APP_ID) + ".desktop");
}

// The link gives the absolute path of the running binary. If it cannot be read, the bare name is
// left for the launcher to find on PATH.
std::string own_program_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("quorvel") : p.string();
}

// Runs fn on the main loop and waits for it: GTK dialogs live on the main thread, while the
// commands that open them run on the asynchronous pool.
template <class T>
T on_main_and_wait(std::function<T()> fn) {
  // The thread that owns the main context must call fn directly: waiting here would block the very
  // loop that has to run it.
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  // Lives on the waiter's stack, which works because the waiter does not leave before done is set.
  // T has to be default constructible.
  struct Call {
    std::function<T()> fn;
    T result{};
    bool done = false;
    std::mutex mutex;
    std::condition_variable cv;
  } call{std::move(fn)};
  g_main_context_invoke(
      nullptr,
      +[](gpointer p) -> gboolean {
        auto* c = static_cast<Call*>(p);
        T r = c->fn();
        std::lock_guard lock(c->mutex);
        c->result = std::move(r);
        c->done = true;
        // Notified with the mutex still held, so the waiter cannot return and destroy the Call
        // while cv is in use.
        c->cv.notify_one();
        return G_SOURCE_REMOVE;
      },
      &call);
  // Locked only after the invoke: GLib may run the callback in this same thread when nobody owns
  // the main context, and the mutex is not recursive. The predicate then finds done already true.
  std::unique_lock lock(call.mutex);
  call.cv.wait(lock, [&] { return call.done; });
  return std::move(call.result);
}

// The dialog is transient for `parent` (when there is one): it stays above the window that asked
// and goes with it to its workspace.
std::optional<fs::path> run_chooser(GtkWidget* parent, GtkFileChooserAction action,
                                    const std::string& title, const FileFilter& filter,
                                    const std::string& default_name) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent != nullptr ? GTK_WINDOW(parent) : nullptr, action, nullptr, nullptr);
  // The filter starts with a floating reference that the chooser takes over, so it is not released
  // here.
  GtkFileFilter* f = gtk_file_filter_new();
  gtk_file_filter_set_name(f, filter.name.c_str());
  for (const std::string& pattern : filter_patterns(filter)) {
    gtk_file_filter_add_pattern(f, pattern.c_str());
  }
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), f);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), default_name.c_str());
  }
  std::optional<fs::path> out;
  // Runs a nested main loop until the dialog is answered, so other main-loop events can be handled
  // meanwhile.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // A choice without a local path gives null, and the result then looks the same as a cancelled
    // dialog.
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      out = fs::path(name);
      g_free(name);
    }
  }
  g_object_unref(chooser);
  return out;
}

}  // namespace

Result<fs::path> LinuxDesktop::config_dir() {
  const char* base = g_get_user_config_dir();
  if (!base || !*base) return fail("no configuration folder");
  return fs::path(base) / APP_ID;
}

Result<fs::path> LinuxDesktop::log_dir() {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return fail("no data folder");
  return fs::path(base) / APP_ID / "logs";
}

std::vector<Monitor> LinuxDesktop::monitors() {
  std::vector<Monitor> out;
  Display* dpy = x_display();
  if (!dpy) return out;
  int count = 0;
  XRRMonitorInfo* info = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
  // Each monitor loses only what the panels over it reserve; without a client list the desktop's
  // one work area is all there is.
  const std::optional<std::vector<Strut>> struts = x11_struts();
  const std::optional<Rect> work = struts ? std::nullopt : net_workarea(dpy);
  // Struts are measured from the edges of the whole X screen, not of one monitor: two 1920-pixel
  // monitors side by side make a width of 3840.
  const std::int64_t screen_width = DisplayWidth(dpy, DefaultScreen(dpy));
  const std::int64_t screen_height = DisplayHeight(dpy, DefaultScreen(dpy));
  GdkDisplay* gdk = gdk_display_get_default();
  for (int i = 0; i < count; ++i) {
    Monitor m;
    char* name = XGetAtomName(dpy, info[i].name);
    m.name = name ? name : "";
    if (name) XFree(name);
    m.bounds = Rect{info[i].x, info[i].y, info[i].width, info[i].height};
    m.work_area = struts  ? monitor_work_area(m.bounds, *struts, screen_width, screen_height)
                  : work    ? intersect(m.bounds, *work)
                            : m.bounds;
    m.primary = info[i].primary != 0;
    if (GdkMonitor* gm = gdk_display_get_monitor_at_point(gdk, m.bounds.x + m.bounds.width / 2,
                                                          m.bounds.y + m.bounds.height / 2)) {
      m.scale = gdk_monitor_get_scale_factor(gm);
    }
    out.push_back(std::move(m));
  }
  if (info) XRRFreeMonitors(info);
  return out;
}

std::optional<Point> LinuxDesktop::cursor_position() {
  Display* dpy = x_display();
  if (!dpy) return std::nullopt;
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  // False means the pointer is on another X screen, where root coordinates would have no meaning
  // for this one.
  if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
    return std::nullopt;
  }
  return Point{rx, ry};
}

Result<void> LinuxDesktop::set_autostart(bool enabled) {
  const fs::path file = autostart_file();
  std::error_code ec;
  if (!enabled) {
    // Removing a file that does not exist sets no error, so switching autostart off twice
    // succeeds.
    fs::remove(file, ec);
    if (ec) return fail("cannot remove " + file.string() + ": " + ec.message());
    return {};
  }
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail("cannot create " + file.parent_path().string() + ": " + ec.message());
  const fs::path tmp = file.string() + ".tmp";
  {
    // The inner block closes the stream, and so flushes it, before the rename puts the file in
    // place.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << autostart_entry("Quorvel", own_program_path());
    if (!out) return fail("cannot write " + tmp.string());
  }
  // The temporary file sits in the same folder, so the rename replaces the entry in one step and a
  // reader sees the old or the new one.
  fs::rename(tmp, file, ec);
  if (ec) return fail("cannot write " + file.string() + ": " + ec.message());
  return {};
}

Result<bool> LinuxDesktop::autostart_enabled() {
  std::error_code ec;
  return fs::is_regular_file(autostart_file(), ec);
}

Result<void> LinuxDesktop::open_path(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  Result<void> r = open_url(uri);
  g_free(uri);
  return r;
}

Result<void> LinuxDesktop::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "cannot open " + url;
    if (error) g_error_free(error);
    return fail(message);
  }
  return {};
}

Result<void> LinuxDesktop::reveal_path(const fs::path& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    const char* items[] = {uri, nullptr};
    // The floating argument tuple is consumed by the call. The calling thread waits at most 5000
    // milliseconds for the reply.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_free(uri);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
  }
  // A missing bus and a failed call both end here; the error is dropped because the fallback's
  // result is what the caller gets.
  if (error) g_error_free(error);
  // Without a file manager that shows items, open the folder that holds it.
  return open_path(fs::is_directory(path) ? path : path.parent_path());
}

std::optional<fs::path> LinuxDesktop::pick_file(const std::string& parent, const std::string& title,
                                                const FileFilter& filter) {
  // Capturing by reference is enough, since the call does not return before the lambda has
  // finished. The window lookup also runs on the main loop.
  return on_main_and_wait<std::optional<fs::path>>([&] {
    GtkWidget* owner = window_of_ ? window_of_(parent) : nullptr;
    return run_chooser(owner, GTK_FILE_CHOOSER_ACTION_OPEN, title, filter, "");
  });
}

std::optional<fs::path> LinuxDesktop::save_file(const std::string& parent, const std::string& title,
                                                const FileFilter& filter,
                                                const std::string& default_name) {
  return on_main_and_wait<std::optional<fs::path>>([&] {
    GtkWidget* owner = window_of_ ? window_of_(parent) : nullptr;
    return run_chooser(owner, GTK_FILE_CHOOSER_ACTION_SAVE, title, filter, default_name);
  });
}

std::vector<std::string> LinuxDesktop::preferred_languages() {
  std::vector<std::string> out;
  // GLib owns the null-terminated list, ordered from most to least preferred, so the names are
  // copied.
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
    out.emplace_back(*name);
  }
  return out;
}

}  // namespace quorvel::platform
