// Prints the shape rectangles of an X window, one "x y width height" line each, for the
// end-to-end tests: `xwininfo -shape` shows the bounding shape only, never the input shape.
// Usage: xshape_query WINDOW-ID [input|bounding]
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WINDOW-ID [input|bounding]\n", argv[0]);
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const int kind = argc > 2 && std::strcmp(argv[2], "bounding") == 0 ? ShapeBounding : ShapeInput;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int event_base = 0;
  int error_base = 0;
  if (!XShapeQueryExtension(display, &event_base, &error_base)) {
    std::fprintf(stderr, "no shape extension\n");
    return 1;
  }
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, window, kind, &count, &ordering);
  for (int i = 0; i < count; ++i) {
    std::printf("%d %d %u %u\n", rects[i].x, rects[i].y, rects[i].width, rects[i].height);
  }
  if (rects != nullptr) XFree(rects);
  XCloseDisplay(display);
  return 0;
}
