// A plain X window that takes the keyboard focus and prints every key it receives, one
// "press NAME" line each, for the end-to-end tests: a key the program holds never reaches it.
// Prints "ready" once it has the focus.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), 300, 300, 300, 200, 0,
                          BlackPixel(display, screen), WhitePixel(display, screen));
  XStoreName(display, window, "key log");
  XSelectInput(display, window, KeyPressMask | FocusChangeMask | ExposureMask);
  XMapRaised(display, window);
  bool ready = false;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == Expose && !ready) {
      XSetInputFocus(display, window, RevertToParent, CurrentTime);
    } else if (event.type == FocusIn && !ready) {
      ready = true;
      std::printf("ready\n");
      std::fflush(stdout);
    } else if (event.type == KeyPress) {
      const KeySym sym = XLookupKeysym(&event.xkey, 0);
      const char* name = XKeysymToString(sym);
      std::printf("press %s\n", name ? name : "?");
      std::fflush(stdout);
    }
  }
}
