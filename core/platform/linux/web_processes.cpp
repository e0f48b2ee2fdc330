#include "core/platform/linux/web_processes.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace quorvel::platform {

namespace {

// A GPU the GL drivers can render with shows as a render node; without one, GL in every process
// is the software rasterizer.
bool has_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

void prepare_web_process_environment() {
  // With software GL, the web process painting its layers through GL is the CPU emulating a GPU,
  // and every texture the open notch needed stays in the GL driver's heaps once it folds (some
  // 50 MiB after a few opens). Painting on the CPU costs no more and gives that memory back.
  if (!has_render_node()) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace quorvel::platform
