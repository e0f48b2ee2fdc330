// Program entry: builds the application context on its own thread, creates the eight modules in
// registration order and hands both to run, which never returns.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app/setup.hpp"
#include "core/modules/registry.hpp"
#include "core/platform/host.hpp"

int main(int argc, char** argv) {
  std::optional<quorvel::AppContext> context;
  std::string error;
  bool made = false;
  try {
    made = quorvel::platform::run_on_sized_thread(
        "generated-context", 8 * 1024 * 1024, [&] { context = quorvel::build_context(); }, &error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n",
                 e.what());
    return 101;
  } catch (...) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    return 101;
  }
  if (!made) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", error.c_str());
    return 101;
  }
  quorvel::ModuleList modules = quorvel::create_modules();
  quorvel::run(std::move(*context), std::move(modules), argc, argv);
}
