/*
 * Runs a callable on a new thread with a chosen stack size and waits for it, so the caller sees an
 * ordinary blocking call, exceptions included.
 */
#include <pthread.h>

#include <cstring>
#include <exception>

#include "core/base/threads.hpp"
#include "core/platform/host.hpp"

namespace quorvel::platform {

bool run_on_sized_thread(const std::string& name, std::size_t stack_bytes,
                         const std::function<void()>& fn, std::string* error) {
  // Lives on the caller's stack; the join below keeps it valid for as long as the thread uses it.
  struct Call {
    const std::function<void()>* fn;
    std::string name;
    std::exception_ptr failure;
  } call{&fn, name, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The stack is reserved address space; pages are committed only as they are touched.
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        auto* c = static_cast<Call*>(p);
        set_current_thread_name(c->name);
        try {
          (*c->fn)();
        } catch (...) {
          c->failure = std::current_exception();
        }
        return nullptr;
      },
      &call);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // pthread_create returns its error code and leaves errno alone.
    if (error) *error = std::strerror(rc);
    return false;
  }
  pthread_join(thread, nullptr);
  if (call.failure) std::rethrow_exception(call.failure);
  return true;
}

}  // namespace quorvel::platform
