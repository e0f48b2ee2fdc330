/*
 * Gives a thread its own X connection, a pipe by which other threads can interrupt it, and one
 * wait that covers both. handle_until_woken first empties the event queue, then checks the
 * connection, then sleeps in poll until the socket or the pipe has something. A wake leaves a byte
 * in the pipe, so one that comes just before the sleep is not lost.
 */
#include "core/platform/linux/xcb_thread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/base/log.hpp"

namespace quorvel::platform {

namespace {
constexpr const char* TARGET = "quorvel_lib::platform::linux";
}  // namespace

XcbConnection::~XcbConnection() {
  if (conn_) xcb_disconnect(conn_);
}

bool XcbConnection::connect(std::string* error) {
  int screen_number = 0;
  conn_ = xcb_connect(nullptr, &screen_number);
  // xcb_connect reports failure through the object it returns, never through null, and the
  // destructor must still disconnect that object.
  if (xcb_connection_has_error(conn_)) {
    *error = "cannot connect to the X server";
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    *error = "the X server has no screen " + std::to_string(screen_number);
    return false;
  }
  root_ = it.data->root;
  return true;
}

WakePipe::WakePipe(const std::string& thread) {
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    fds_[0] = fds_[1] = -1;
    log::error(TARGET,
               "cannot make the " + thread + " thread's wake-up pipe: " + std::strerror(errno));
  }
}

WakePipe::~WakePipe() {
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void WakePipe::wake() {
  const char byte = 1;
  // A full pipe already wakes the thread; nothing more to do then.
  [[maybe_unused]] ssize_t written = ::write(fds_[1], &byte, 1);
}

void WakePipe::drain() {
  char buffer[64];
  while (::read(fds_[0], buffer, sizeof buffer) > 0) {
  }
}

XcbWait handle_until_woken(const XcbConnection& connection, WakePipe& pipe,
                           const std::string& thread,
                           const std::function<void(xcb_generic_event_t*)>& handle) {
  for (;;) {
    // Events xcb has already read into its queue would not make the socket readable, so the queue
    // is emptied before poll.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection.get())) {
      handle(event);
      std::free(event);
    }
    if (connection.broken()) {
      log::error(TARGET, "the " + thread + " thread lost its X connection");
      return XcbWait::Ended;
    }
    pollfd fds[2] = {{xcb_get_file_descriptor(connection.get()), POLLIN, 0},
                     {pipe.read_fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      log::error(TARGET, "the " + thread + " thread cannot wait: " + std::strerror(errno));
      return XcbWait::Ended;
    }
    // After an interrupted poll no revents are set, so the loop simply goes round again.
    if (fds[1].revents & POLLIN) {
      pipe.drain();
      return XcbWait::Woken;
    }
  }
}

}  // namespace quorvel::platform
