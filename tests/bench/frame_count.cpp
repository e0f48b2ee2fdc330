// Counts the frames a process draws into its largest window, as the X server sees them, and the
// pixels they cover: each damage report on the window is one frame (the damage is taken away
// after each report, so the next drawing reports again), covering the damaged area taken. Works the
// same for any program, so the bench can count the program's frames and the bare web view's alike,
// and the end-to-end tests can tell how much of the window each change draws again.
//
// Usage: frame_count <pid>
// Prints "window <id> <width>x<height> depth <depth>" once a viewable window of that process is
// found, "first-frame <ms>" at its first drawn frame (milliseconds since this tool started), and
// "frames <n> pixels <p> largest <l>" for every line read on standard input: since the previous
// such line, the frames, the pixels of all their rectangles and the pixels of the largest frame.
// Ends when standard input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Found {
  Window id = 0;
  long area = 0;
  int width = 0;
  int height = 0;
  int depth = 0;
};

long window_pid(Display* dpy, Window w, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return pid;
}

// Window managers reparent client windows into frames, so the whole tree is searched.
void search(Display* dpy, Window w, long pid, Atom pid_atom, Found& best) {
  if (window_pid(dpy, w, pid_atom) == pid) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable) {
      const long area = static_cast<long>(attrs.width) * attrs.height;
      if (area > best.area) best = Found{w, area, attrs.width, attrs.height, attrs.depth};
    }
  }
  Window root = 0;
  Window parent = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  if (XQueryTree(dpy, w, &root, &parent, &kids, &n) == 0) return;
  for (unsigned int i = 0; i < n; ++i) search(dpy, kids[i], pid, pid_atom, best);
  if (kids != nullptr) XFree(kids);
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // windows come and go while searched

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: frame_count <pid>\n");
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  const long pid = std::strtol(argv[1], nullptr, 10);
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 1;
  XSetErrorHandler(ignore_errors);
  int damage_event = 0;
  int damage_error = 0;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) return 1;
  const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);

  Found found;
  for (int i = 0; i < 3000 && found.id == 0; ++i) {
    search(dpy, DefaultRootWindow(dpy), pid, pid_atom, found);
    if (found.id == 0) usleep(10000);
  }
  if (found.id == 0) return 1;
  std::printf("window %lu %dx%d depth %d\n", found.id, found.width, found.height, found.depth);
  std::fflush(stdout);

  XDamageCreate(dpy, found.id, XDamageReportNonEmpty);
  XFlush(dpy);
  const XserverRegion parts = XFixesCreateRegion(dpy, nullptr, 0);
  long frames = 0;
  long long pixels = 0;
  long long largest = 0;
  bool first = true;
  const auto take = [&](const XEvent& event) {
    if (event.type != damage_event + XDamageNotify) return;
    const auto* d = reinterpret_cast<const XDamageNotifyEvent*>(&event);
    XDamageSubtract(dpy, d->damage, None, parts);
    int count = 0;
    long long area = 0;
    if (XRectangle* rects = XFixesFetchRegion(dpy, parts, &count)) {
      for (int i = 0; i < count; ++i)
        area += static_cast<long long>(rects[i].width) * rects[i].height;
      XFree(rects);
    }
    ++frames;
    pixels += area;
    largest = std::max(largest, area);
    if (first) {
      first = false;
      const auto ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count();
      std::printf("first-frame %.1f\n", ms);
      std::fflush(stdout);
    }
  };
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      take(event);
    }
    XFlush(dpy);
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) {
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') continue;
        // Take what the server already sent before answering.
        XSync(dpy, False);
        while (XPending(dpy) > 0) {
          XEvent event;
          XNextEvent(dpy, &event);
          take(event);
        }
        std::printf("frames %ld pixels %lld largest %lld\n", frames, pixels, largest);
        std::fflush(stdout);
        frames = 0;
        pixels = 0;
        largest = 0;
      }
    }
  }
  XCloseDisplay(dpy);
  return 0;
}
