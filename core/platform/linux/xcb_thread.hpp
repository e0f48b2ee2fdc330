#pragma once
// What the key thread and the pointer thread share: a connection of their own to the X server,
// the pipe by which other threads wake them, and the wait on both.
#include <xcb/xcb.h>

#include <functional>
#include <string>

namespace quorvel::platform {

// One connection to the X server and the root window of its default screen. Closing it gives
// back whatever it held (grabs, barriers).
class XcbConnection {
 public:
  XcbConnection() = default;
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;
  ~XcbConnection();

  bool connect(std::string* error);
  xcb_connection_t* get() const { return conn_; }
  xcb_window_t root() const { return root_; }
  bool broken() const { return xcb_connection_has_error(conn_) != 0; }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
};

// The pipe by which other threads wake a thread that waits on its X connection.
class WakePipe {
 public:
  // `thread` names the thread in the log line when the pipe cannot be made.
  explicit WakePipe(const std::string& thread);
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  ~WakePipe();

  bool ok() const { return fds_[0] >= 0; }
  void wake();
  void drain();
  int read_fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

enum class XcbWait {
  Woken,  // the pipe was woken (and is drained)
  Ended,  // the connection broke or the wait failed; logged
};

// Hands every event that arrives to `handle` until the pipe is woken or the connection ends.
XcbWait handle_until_woken(const XcbConnection& connection, WakePipe& pipe,
                           const std::string& thread,
                           const std::function<void(xcb_generic_event_t*)>& handle);

}  // namespace quorvel::platform
