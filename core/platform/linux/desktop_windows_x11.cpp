/*
 * Watches and steers top-level windows by reading window manager properties from the X server and
 * sending requests back. Labels are turned into GTK widgets by the lookup given at creation, and a
 * widget is realized when its native window is needed. After on_change has subscribed, an event
 * filter translates raw X events into DesktopChange reports and moves its subscription along with
 * the active window. The record of which windows were taken out of the window manager's care ties
 * set_over_fullscreen to restore_overlay_hints. Everything shares GDK's connection, so changes to
 * event masks here must respect those GDK has set.
 */
#include "core/platform/linux/desktop_windows_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace quorvel::platform {

namespace {

// Null when GDK has no display or runs on another backend than X11.
Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

// False creates a missing atom, so a name nobody has used yet gets a real value that matches
// nothing, rather than None.
Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

// A property of 32-bit items (CARDINAL, WINDOW, ATOM); empty when absent or unreadable.
std::vector<unsigned long> long_property(Display* dpy, Window window, const char* name,
                                         Atom type = AnyPropertyType, long max_items = 4096) {
  std::vector<unsigned long> out;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  GdkDisplay* gdk = gdk_display_get_default();
  // A window of another client can vanish between being listed and being read. Without the trap
  // the resulting BadWindow error would reach GDK's handler and end the program.
  gdk_x11_display_error_trap_push(gdk);
  // The length counts 32-bit items, so anything past max_items is left out. When the stored type
  // differs from the one asked for, the server returns no items and the result is empty.
  const int status = XGetWindowProperty(dpy, window, atom(dpy, name), 0, max_items, False, type,
                                        &actual, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(gdk);
  if (status != Success || data == nullptr) return out;
  if (format == 32) {
    // Xlib hands 32-bit items over as longs.
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
  }
  XFree(data);
  return out;
}

bool contains(const std::vector<unsigned long>& list, Atom value) {
  for (unsigned long item : list) {
    if (item == value) return true;
  }
  return false;
}

std::string program_of(Display* dpy, Window window) {
  // The process id is whatever the client wrote on its window; without one the program name stays
  // empty.
  const std::vector<unsigned long> pid = long_property(dpy, window, "_NET_WM_PID", XA_CARDINAL, 1);
  if (pid.empty() || pid[0] == 0) return "";
  std::error_code ec;
  const std::filesystem::path exe =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid[0]) + "/exe", ec);
  if (!ec) return exe.filename().string();
  // The exe link cannot be read for some processes, such as those of another user, while comm
  // usually can. The kernel cuts comm to 15 characters, so "gnome-terminal-server" reads as
  // "gnome-terminal-". If this fails too, the name is empty.
  std::ifstream comm("/proc/" + std::to_string(pid[0]) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

class X11DesktopWindows final : public DesktopWindows {
 public:
  explicit X11DesktopWindows(std::function<GtkWidget*(std::string_view)> find)
      : find_(std::move(find)) {}

  Result<NativeWindow> native_window(std::string_view label) override {
    GdkWindow* window = gdk_window(label);
    if (!window) return fail("no native window for " + std::string(label));
    return static_cast<NativeWindow>(GDK_WINDOW_XID(window));
  }

  // Zero stands for no active window, whether the property is absent or the window manager wrote
  // None into it.
  NativeWindow active_window() override {
    Display* dpy = x_display();
    if (!dpy) return 0;
    const std::vector<unsigned long> active =
        long_property(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
    return active.empty() ? 0 : static_cast<NativeWindow>(active[0]);
  }

  std::optional<WindowInfo> window_info(NativeWindow native) override {
    Display* dpy = x_display();
    if (!dpy || native == 0) return std::nullopt;
    const Window window = static_cast<Window>(native);
    GdkDisplay* gdk = gdk_display_get_default();
    XWindowAttributes attributes{};
    Window child = 0;
    int x = 0, y = 0;
    gdk_x11_display_error_trap_push(gdk);
    // The position in the attributes is relative to the parent, which is often the window
    // manager's frame, so the window's own origin is translated to root coordinates instead.
    const bool alive =
        XGetWindowAttributes(dpy, window, &attributes) != 0 &&
        XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child) != 0;
    // This pop waits for the server and returns the error code, so a window that died during the
    // two requests gives no info.
    if (gdk_x11_display_error_trap_pop(gdk) != 0 || !alive) return std::nullopt;

    WindowInfo info;
    XClassHint hint{};
    gdk_x11_display_error_trap_push(gdk);
    if (XGetClassHint(dpy, window, &hint) != 0) {
      // The class half of WM_CLASS is kept, not the instance name. Xlib allocates both strings, so
      // both are freed after the copy.
      if (hint.res_class) info.class_name = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    gdk_x11_display_error_trap_pop_ignored(gdk);
    info.program = program_of(dpy, window);

    const std::vector<unsigned long> types =
        long_property(dpy, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    const bool dock = contains(types, atom(dpy, "_NET_WM_WINDOW_TYPE_DOCK"));
    info.desktop_part = dock || contains(types, atom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP"));
    const std::vector<unsigned long> state = long_property(dpy, window, "_NET_WM_STATE", XA_ATOM);
    info.fullscreen = contains(state, atom(dpy, "_NET_WM_STATE_FULLSCREEN"));
    // Some window managers keep minimized windows mapped and only mark them hidden, so both signs
    // are checked.
    info.visible =
        attributes.map_state == IsViewable && !contains(state, atom(dpy, "_NET_WM_STATE_HIDDEN"));
    // The window manager keeps docks, windows that asked for it and fullscreen windows above
    // the ordinary ones; no restacking brings the notch over those.
    info.above = dock || info.fullscreen || contains(state, atom(dpy, "_NET_WM_STATE_ABOVE"));

    std::vector<unsigned long> extents =
        long_property(dpy, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
    // Absent or short extents are padded with zeros, which makes the frame of an undecorated
    // window equal to its client area.
    extents.resize(4, 0);  // left, right, top, bottom
    const auto left = static_cast<std::int64_t>(extents[0]);
    const auto right = static_cast<std::int64_t>(extents[1]);
    const auto top = static_cast<std::int64_t>(extents[2]);
    const auto bottom = static_cast<std::int64_t>(extents[3]);
    info.titled = top > 0 && !info.fullscreen;
    // Grows the client area by the decoration. A client of 800x600 at 100,130 with extents 2, 2,
    // 28, 2 gives a frame of 804x630 at 98,102.
    info.frame = Rect{static_cast<std::int32_t>(x - left), static_cast<std::int32_t>(y - top),
                      static_cast<std::int32_t>(attributes.width + left + right),
                      static_cast<std::int32_t>(attributes.height + top + bottom)};
    return info;
  }

  // Keeps the order of the property, which runs from the bottom window to the top one. Empty when
  // no window manager publishes the list.
  std::vector<NativeWindow> stacking_order() override {
    std::vector<NativeWindow> out;
    Display* dpy = x_display();
    if (!dpy) return out;
    for (unsigned long w :
         long_property(dpy, DefaultRootWindow(dpy), "_NET_CLIENT_LIST_STACKING", XA_WINDOW)) {
      out.push_back(static_cast<NativeWindow>(w));
    }
    return out;
  }

  // Success means the request was sent, not that the window manager followed it.
  Result<void> activate(NativeWindow native) override {
    Display* dpy = x_display();
    if (!dpy) return fail("no X11 display");
    // As a pager asks: the window manager then gives the keyboard without its focus-stealing
    // rules, which would take the hand-back for an intrusion.
    send_root_message(dpy, static_cast<Window>(native), "_NET_ACTIVE_WINDOW",
                      {2, static_cast<long>(server_time()), 0, 0, 0});
    return {};
  }

  // Changes only the hint that tells the window manager whether the window wants the keyboard; it
  // does not move the focus by itself.
  Result<void> set_focusable(std::string_view label, bool focusable) override {
    GtkWidget* widget = find_(label);
    if (!widget) return fail("no window labelled " + std::string(label));
    gtk_window_set_accept_focus(GTK_WINDOW(widget), focusable);
    return {};
  }

  Result<void> take_foreground(std::string_view label) override {
    GtkWidget* widget = find_(label);
    GdkWindow* window = gdk_window(label);
    if (!widget || !window) return fail("no native window for " + std::string(label));
    Display* dpy = x_display();
    // One fresh server time serves both requests below: the X server ignores a focus request older
    // than the last focus change.
    const guint32 now = server_time();
    gtk_window_present_with_time(GTK_WINDOW(widget), now);
    // The notch is a dock: some window managers do not focus docks on request, while a client
    // may give the keyboard to its own viewable window.
    GdkDisplay* gdk = gdk_display_get_default();
    // Setting the focus to a window that is not viewable yet is a BadMatch error, which the trap
    // swallows.
    gdk_x11_display_error_trap_push(gdk);
    XSetInputFocus(dpy, GDK_WINDOW_XID(window), RevertToParent, now);
    XFlush(dpy);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    return {};
  }

  // True means at least one hint was missing and has been asked for again, not that it is back
  // already. False covers a hidden window, one that set_over_fullscreen made unmanaged, and one
  // the window manager has not taken in yet, as well as nothing missing.
  Result<bool> restore_overlay_hints(std::string_view label) override {
    GdkWindow* window = gdk_window(label);
    if (!window) return fail("no native window for " + std::string(label));
    // The hints live with the window manager only while the window is shown and managed.
    if (!gdk_window_is_visible(window) || over_[std::string(label)]) return false;
    Display* dpy = x_display();
    const std::vector<unsigned long> state =
        long_property(dpy, GDK_WINDOW_XID(window), "_NET_WM_STATE", XA_ATOM);
    // No state at all: the window manager has not taken the window in yet (it always has at
    // least the taskbar and pager hints once it has).
    if (state.empty()) return false;
    bool missing = false;
    // The three hints are tested one by one, so only those that were lost are requested again.
    if (!contains(state, atom(dpy, "_NET_WM_STATE_ABOVE"))) {
      gdk_window_set_keep_above(window, TRUE);
      missing = true;
    }
    if (!contains(state, atom(dpy, "_NET_WM_STATE_SKIP_TASKBAR"))) {
      gdk_window_set_skip_taskbar_hint(window, TRUE);
      missing = true;
    }
    if (!contains(state, atom(dpy, "_NET_WM_STATE_SKIP_PAGER"))) {
      gdk_window_set_skip_pager_hint(window, TRUE);
      missing = true;
    }
    return missing;
  }

  Result<void> raise(std::string_view label) override {
    GdkWindow* window = gdk_window(label);
    if (!window) return fail("no native window for " + std::string(label));
    gdk_window_raise(window);
    return {};
  }

  Result<void> set_over_fullscreen(std::string_view label, bool over) override {
    GtkWidget* widget = find_(label);
    GdkWindow* window = gdk_window(label);
    if (!widget || !window) return fail("no native window for " + std::string(label));
    // A label seen for the first time starts as false, so asking for false on it returns at once
    // without hiding anything.
    bool& current = over_[std::string(label)];
    if (current == over) return {};
    // An unmanaged window is stacked above every managed one, fullscreen windows included. The
    // window manager only notices the change when the window is mapped again.
    if (gtk_widget_get_visible(widget)) gtk_widget_hide(widget);
    // The widget is left hidden here. The caller has to show it again, and that new mapping is
    // what puts the setting into effect.
    gdk_window_set_override_redirect(window, over);
    current = over;
    return {};
  }

  // Meant to be called once: another call replaces fn but also connects the monitors-changed
  // signal again, which repeats its reports. Without an X11 display fn is stored and no event
  // source is connected.
  void on_change(std::function<void(DesktopChange)> fn) override {
    on_change_ = std::move(fn);
    Display* dpy = x_display();
    if (!dpy) return;
    const Window root = DefaultRootWindow(dpy);
    XWindowAttributes attributes{};
    XGetWindowAttributes(dpy, root, &attributes);
    // XSelectInput replaces this client's whole mask on the window, and GDK listens to the root
    // over the same connection. The current mask is therefore read first and extended; otherwise
    // GDK would lose its own root events.
    XSelectInput(dpy, root, attributes.your_event_mask | PropertyChangeMask);
    // Interned once here so that the filter can compare plain numbers without looking names up for
    // each event.
    active_atom_ = atom(dpy, "_NET_ACTIVE_WINDOW");
    stacking_atom_ = atom(dpy, "_NET_CLIENT_LIST_STACKING");
    workarea_atom_ = atom(dpy, "_NET_WORKAREA");
    clients_atom_ = atom(dpy, "_NET_CLIENT_LIST");
    state_atom_ = atom(dpy, "_NET_WM_STATE");
    // The toolkit's notice does not come for a monitor without an output of its own (one laid
    // over part of the screen with xrandr --setmonitor); the server's notice comes for every
    // change of the monitors.
    int rr_error_base = 0;
    if (!XRRQueryExtension(dpy, &rr_event_base_, &rr_error_base)) rr_event_base_ = -1;
    // A null window makes the filter see events of all windows, including those of other clients
    // that GDK does not know. GDK keeps the raw this pointer, so the object has to live as long as
    // events are handled.
    gdk_window_add_filter(nullptr, &X11DesktopWindows::filter, this);
    g_signal_connect(gdk_screen_get_default(), "monitors-changed",
                     G_CALLBACK(+[](GdkScreen*, gpointer self) {
                       static_cast<X11DesktopWindows*>(self)->report(DesktopChange::Screens);
                     }),
                     this);
    // Starts with the window that is active now; otherwise its state changes would go unnoticed
    // until the next activation.
    follow_active(dpy);
  }

 private:
  GdkWindow* gdk_window(std::string_view label) {
    GtkWidget* widget = find_(label);
    if (!widget) return nullptr;
    // Realizing creates the native window without showing it, so a label has an X id before its
    // first appearance.
    if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
    GdkWindow* window = gtk_widget_get_window(widget);
    return window && GDK_IS_X11_WINDOW(window) ? window : nullptr;
  }

  static guint32 server_time() {
    // Any of our own windows serves to ask the server for its time.
    GdkScreen* screen = gdk_screen_get_default();
    GdkWindow* root = gdk_screen_get_root_window(screen);
    // Makes a round trip: GDK changes a property on the window and waits for the event, which
    // requires property events to be selected on the root. The mask set in on_change includes
    // them.
    return gdk_x11_get_server_time(root);
  }

  // The message names the target window but is sent to the root with the substructure masks, which
  // is how it reaches the window manager. The event holds five longs, so data must not have more
  // values.
  static void send_root_message(Display* dpy, Window window, const char* type,
                                std::initializer_list<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(dpy, type);
    event.xclient.format = 32;
    int i = 0;
    for (long value : data) event.xclient.data.l[i++] = value;
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(dpy);
    gdk_x11_display_error_trap_pop_ignored(gdk);
  }

  // The active window's own state changes (fullscreen on and off) are reported too.
  void follow_active(Display* dpy) {
    const Window active = static_cast<Window>(active_window());
    if (active == followed_) return;
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    // Own windows are skipped on both sides, because selecting events on them here would overwrite
    // the mask GDK needs for its widgets. The old window may already be gone, hence the trap.
    if (followed_ != 0 && !is_own(followed_)) XSelectInput(dpy, followed_, NoEventMask);
    if (active != 0 && !is_own(active)) {
      // Property events carry the fullscreen and other state changes; structure events carry moves
      // and resizes.
      XSelectInput(dpy, active, PropertyChangeMask | StructureNotifyMask);
    }
    gdk_x11_display_error_trap_pop_ignored(gdk);
    followed_ = active;
  }

  // Looks the id up in GDK's own table of windows, so no request goes to the server.
  bool is_own(Window window) {
    GdkWindow* known = gdk_x11_window_lookup_for_display(gdk_display_get_default(), window);
    return known != nullptr;
  }

  void report(DesktopChange change) {
    if (on_change_) on_change_(change);
  }

  // The first matching branch wins: a state change on the followed window is reported as Stacking
  // even when that window is one of our own. Each path returns CONTINUE, so GDK still handles the
  // event itself.
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11DesktopWindows*>(data);
    auto* event = static_cast<XEvent*>(native);
    Display* dpy = x_display();
    if (!dpy) return GDK_FILTER_CONTINUE;
    const Window root = DefaultRootWindow(dpy);
    if (self->rr_event_base_ >= 0 && event->type == self->rr_event_base_ + RRScreenChangeNotify) {
      self->report(DesktopChange::Screens);
    } else if (event->type == PropertyNotify && event->xproperty.window == root) {
      const Atom changed = event->xproperty.atom;
      if (changed == self->active_atom_) {
        // The subscription moves before the report, so followed_ is already up to date when the
        // listener runs.
        self->follow_active(dpy);
        self->report(DesktopChange::ActiveWindow);
      } else if (changed == self->stacking_atom_) {
        self->report(DesktopChange::Stacking);
      } else if (changed == self->workarea_atom_ || changed == self->clients_atom_) {
        // A change in the client list counts as a screen change because x11_struts reads its
        // panels from that list: a panel that starts or quits alters the work areas.
        self->report(DesktopChange::Screens);
      }
    } else if (event->type == PropertyNotify && event->xproperty.window == self->followed_ &&
               event->xproperty.atom == self->state_atom_) {
      self->report(DesktopChange::Stacking);
    } else if (event->type == PropertyNotify && event->xproperty.atom == self->state_atom_ &&
               self->is_own(event->xproperty.window)) {
      // The window manager dropped or put back one of the notch's hints.
      self->report(DesktopChange::OwnWindow);
    } else if ((event->type == MapNotify && self->is_own(event->xmap.window)) ||
               (event->type == UnmapNotify && self->is_own(event->xunmap.window))) {
      self->report(DesktopChange::OwnWindow);
    } else if (event->type == ConfigureNotify && event->xconfigure.window == self->followed_) {
      self->report(DesktopChange::Stacking);
    }
    return GDK_FILTER_CONTINUE;
  }

  std::function<GtkWidget*(std::string_view)> find_;
  std::function<void(DesktopChange)> on_change_;
  // By label, whether the window is override-redirect at present; a missing entry means it is
  // managed.
  std::map<std::string, bool> over_;
  // The window whose events follow_active last selected, or 0 for none.
  Window followed_ = 0;
  // Number of the first RandR event, or -1 without the extension, which switches that branch of
  // the filter off.
  int rr_event_base_ = -1;
  Atom active_atom_ = None, stacking_atom_ = None, workarea_atom_ = None, clients_atom_ = None,
       state_atom_ = None;
};

}  // namespace

std::shared_ptr<DesktopWindows> make_x11_desktop_windows(
    std::function<GtkWidget*(std::string_view)> find) {
  return std::make_shared<X11DesktopWindows>(std::move(find));
}

// No value and an empty list mean different things. No value says the clients are unknown, and the
// monitor code then falls back to the single work area; an empty list says no window reserves
// space, so monitors lose nothing.
std::optional<std::vector<Strut>> x11_struts() {
  Display* dpy = x_display();
  if (!dpy) return std::nullopt;
  const Window root = DefaultRootWindow(dpy);
  const std::vector<unsigned long> clients =
      long_property(dpy, root, "_NET_CLIENT_LIST", XA_WINDOW);
  if (clients.empty()) return std::nullopt;
  const std::int64_t width = DisplayWidth(dpy, DefaultScreen(dpy));
  const std::int64_t height = DisplayHeight(dpy, DefaultScreen(dpy));
  std::vector<Strut> out;
  for (unsigned long client : clients) {
    // Read before the older property, because it also says along which stretch of the edge the
    // space is reserved.
    const std::vector<unsigned long> partial =
        long_property(dpy, client, "_NET_WM_STRUT_PARTIAL", XA_CARDINAL, 12);
    if (partial.size() >= 12) {
      auto v = [&](int i) { return static_cast<std::int64_t>(partial[i]); };
      // The order is that of the property: left, right, top, bottom, then a start and end for each
      // edge. A 27-pixel top panel on a 1920-wide left monitor has 27 at index 2, 0 at index 8 and
      // 1919 at index 9.
      out.push_back(
          Strut{v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7), v(8), v(9), v(10), v(11)});
      continue;
    }
    const std::vector<unsigned long> strut =
        long_property(dpy, client, "_NET_WM_STRUT", XA_CARDINAL, 4);
    if (strut.size() >= 4) {
      // Four widths carry no start or end, so the screen size is passed along with them. A client
      // with neither property adds nothing.
      out.push_back(full_strut(
          static_cast<std::int64_t>(strut[0]), static_cast<std::int64_t>(strut[1]),
          static_cast<std::int64_t>(strut[2]), static_cast<std::int64_t>(strut[3]), width, height));
    }
  }
  return out;
}

}  // namespace quorvel::platform
