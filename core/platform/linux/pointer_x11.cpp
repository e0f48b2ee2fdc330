/*
 * Holds the pointer back at chosen lines on an X11 screen and asks a handler, push by push,
 * whether to let it through. set_barriers() stores the wanted shape, then starts a detached thread
 * or wakes the running one through a pipe. That thread opens a connection, puts up the barriers,
 * passes their hits to the handler and releases the pointer when it answers true. The wanted
 * shape, the handler and the running flag are shared under one mutex, while the connection belongs
 * to the thread alone. Withdrawing the shape ends the connection and then the thread.
 */
#include "core/platform/linux/pointer_x11.hpp"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/log.hpp"
#include "core/base/threads.hpp"
#include "core/platform/linux/xcb_thread.hpp"

namespace quorvel::platform {

namespace {

constexpr const char* TARGET = "quorvel_lib::platform::linux";

// The fraction counts in units of 1/2^32 and is added even to a negative whole part: integral -2
// with frac 2147483648 gives -1.5.
double from_fp3232(xcb_input_fp3232_t value) {
  return static_cast<double>(value.integral) + static_cast<double>(value.frac) / 4294967296.0;
}

// The request carries 16-bit coordinates. Clamping keeps an outlying value from wrapping round: -5
// becomes 0 and 40000 becomes 32767.
std::uint16_t to_coordinate(std::int64_t value) {
  return static_cast<std::uint16_t>(
      std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::int16_t>::max()));
}

// The direction a barrier lets the pointer cross it: out of the shape.
std::uint32_t lets_out(BarrierSide side) {
  // X counts y downwards, so leaving through the bottom is movement in positive y.
  switch (side) {
    case BarrierSide::Bottom:
      return XCB_XFIXES_BARRIER_DIRECTIONS_POSITIVE_Y;
    case BarrierSide::Top:
      return XCB_XFIXES_BARRIER_DIRECTIONS_NEGATIVE_Y;
    case BarrierSide::Left:
      return XCB_XFIXES_BARRIER_DIRECTIONS_NEGATIVE_X;
    case BarrierSide::Right:
      return XCB_XFIXES_BARRIER_DIRECTIONS_POSITIVE_X;
  }
  return 0;
}

// One connection to the X server with the barriers it holds; closing it takes them down.
class BarrierSession {
 public:
  // Announces the versions this client uses before any other request of the two extensions, then
  // selects the barrier events. On failure it fills in the error and the session must not be used.
  bool connect(std::string* error) {
    if (!x_.connect(error)) return false;
    // Barriers need XFixes 5, their events XInput 2.3.
    xcb_xfixes_query_version_reply_t* fixes =
        xcb_xfixes_query_version_reply(x_.get(), xcb_xfixes_query_version(x_.get(), 5, 0), nullptr);
    const bool fixes_ok = fixes != nullptr && fixes->major_version >= 5;
    std::free(fixes);
    if (!fixes_ok) {
      *error = "the X server has no pointer barriers (XFixes 5)";
      return false;
    }
    // This data belongs to the connection's cache and must not be freed, unlike the version
    // replies.
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(x_.get(), &xcb_input_id);
    if (input == nullptr || !input->present) {
      *error = "the X server has no XInput extension";
      return false;
    }
    input_opcode_ = input->major_opcode;
    xcb_input_xi_query_version_reply_t* version = xcb_input_xi_query_version_reply(
        x_.get(), xcb_input_xi_query_version(x_.get(), 2, 3), nullptr);
    // 2.3 and 3.0 pass, 2.2 does not, and a null reply counts as unsupported.
    const bool input_ok =
        version != nullptr && (version->major_version > 2 ||
                               (version->major_version == 2 && version->minor_version >= 3));
    std::free(version);
    if (!input_ok) {
      *error = "the X server has no barrier events (XInput 2.3)";
      return false;
    }

    // The request reads the mask words straight behind the header, so the two must lie together;
    // the 1 is the number of those words.
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                XCB_INPUT_XI_EVENT_MASK_BARRIER_HIT | XCB_INPUT_XI_EVENT_MASK_BARRIER_LEAVE};
    xcb_input_xi_select_events(x_.get(), x_.root(), 1, &selection.head);
    xcb_flush(x_.get());
    return true;
  }

  const XcbConnection& x() const { return x_; }
  std::uint8_t input_opcode() const { return input_opcode_; }

  // Replaces the barriers with those of the shape (none: takes them down).
  void apply(const std::optional<BarrierShape>& shape) {
    // The old set goes down before the new one goes up, and each barrier gets a fresh id.
    for (const auto& [id, side] : barriers_) xcb_xfixes_delete_pointer_barrier(x_.get(), id);
    barriers_.clear();
    if (shape) {
      for (const Barrier& b : shape->barriers) {
        const xcb_xfixes_barrier_t id = xcb_generate_id(x_.get());
        // The checked form waits for the server's verdict, so a refused barrier is skipped and
        // never enters barriers_. The others still go up. An empty device list makes the barrier
        // hold for all pointers.
        xcb_void_cookie_t cookie = xcb_xfixes_create_pointer_barrier_checked(
            x_.get(), id, x_.root(), to_coordinate(b.x1), to_coordinate(b.y1), to_coordinate(b.x2),
            to_coordinate(b.y2), lets_out(b.side), 0, nullptr);
        if (xcb_generic_error_t* error = xcb_request_check(x_.get(), cookie)) {
          log::warn(TARGET, "cannot put up a pointer barrier (X error " +
                                std::to_string(error->error_code) + ")");
          std::free(error);
          continue;
        }
        barriers_.emplace_back(id, b.side);
      }
    }
    xcb_flush(x_.get());
  }

  // The side of one of this session's barriers.
  std::optional<BarrierSide> side_of(xcb_xfixes_barrier_t barrier) const {
    for (const auto& [id, side] : barriers_) {
      if (id == barrier) return side;
    }
    // A hit still queued from a set that has been replaced ends up here and is ignored by
    // handle().
    return std::nullopt;
  }

  void release(const xcb_input_barrier_hit_event_t& hit) {
    xcb_input_barrier_release_pointer_info_t info{};
    info.deviceid = hit.deviceid;
    info.barrier = hit.barrier;
    // The event id ties the release to this one encounter, so a later approach is held again.
    info.eventid = hit.eventid;
    xcb_input_xi_barrier_release_pointer(x_.get(), 1, &info);
    xcb_flush(x_.get());
  }

 private:
  XcbConnection x_;  // closing it takes the barriers down
  std::uint8_t input_opcode_ = 0;
  std::vector<std::pair<xcb_xfixes_barrier_t, BarrierSide>> barriers_;
};

// The running thread holds a shared reference, so dropping the outside ones does not end it;
// set_barriers() without a shape does.
class X11PointerBarriers final : public PointerBarriers,
                                 public std::enable_shared_from_this<X11PointerBarriers> {
 public:
  void set_hit_handler(std::function<bool(const BarrierHit&)> on_hit) override {
    std::lock_guard lock(mutex_);
    on_hit_ = std::move(on_hit);
  }

  void set_barriers(std::optional<BarrierShape> shape) override {
    std::lock_guard lock(mutex_);
    wanted_ = shape;
    // The thread decides to end under this same mutex, so a shape stored while running_ is true is
    // always seen by it.
    if (running_) {
      pipe_.wake();
      return;
    }
    if (!shape || !pipe_.ok()) return;
    running_ = true;
    try {
      spawn_thread("pointer", [self = shared_from_this()] { self->pointer_thread(); }).detach();
    } catch (const std::system_error& e) {
      // Reset so that the next call with a shape tries again.
      running_ = false;
      log::error(TARGET, std::string("cannot start the pointer thread: ") + e.what());
    }
  }

 private:
  std::optional<BarrierShape> wanted() {
    std::lock_guard lock(mutex_);
    return wanted_;
  }

  void pointer_thread() {
    for (;;) {
      // True also covers a wait that ended for another reason than a wake; a new session then
      // starts if barriers are still wanted.
      const bool ran = run_session();
      std::lock_guard lock(mutex_);
      // Barriers asked for while this session was ending start the next one at once; after a
      // failure the next change tries again.
      if (!ran || !wanted_) {
        running_ = false;
        return;
      }
    }
  }

  bool run_session() {
    BarrierSession session;
    std::string error;
    if (!session.connect(&error)) {
      log::error(TARGET, "cannot install the cursor resistance: " + error);
      return false;
    }
    // Drained before the shape is read: a change made after the drain leaves its wake in the pipe,
    // while the opposite order could swallow it.
    pipe_.drain();
    std::optional<BarrierShape> shape = wanted();
    if (!shape) return true;
    session.apply(shape);
    const auto on_event = [&](xcb_generic_event_t* event) { handle(session, event); };
    while (handle_until_woken(session.x(), pipe_, "pointer", on_event) == XcbWait::Woken) {
      std::optional<BarrierShape> next = wanted();
      if (!next) break;
      // An unchanged shape keeps its barriers standing, without a moment in which none are up.
      if (next != shape) {
        shape = next;
        session.apply(shape);
      }
    }
    return true;
  }

  void handle(BarrierSession& session, xcb_generic_event_t* event) {
    // The top bit only marks events sent by another client, so it is masked off before comparing.
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC) return;
    auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
    // Generic events are shared by extensions; the opcode tells whose event type the next test
    // reads.
    if (generic->extension != session.input_opcode()) return;
    // A leave only says the pointer moved off a barrier; how long pushes may pause is decided
    // from their times.
    if (generic->event_type != XCB_INPUT_BARRIER_HIT) return;
    auto* hit = reinterpret_cast<xcb_input_barrier_hit_event_t*>(event);
    // Already let through: the pointer is on its way in.
    if (hit->flags & XCB_INPUT_BARRIER_FLAGS_POINTER_RELEASED) return;
    std::optional<BarrierSide> side = session.side_of(hit->barrier);
    if (!side) return;
    std::function<bool(const BarrierHit&)> on_hit;
    {
      std::lock_guard lock(mutex_);
      // Called without the lock, so the handler may itself call set_barriers() without a deadlock.
      on_hit = on_hit_;
    }
    if (!on_hit) return;
    const BarrierHit push{*side, hit->time, from_fp3232(hit->dx), from_fp3232(hit->dy)};
    // On false nothing is sent: the pointer stays held and the next push asks again.
    if (on_hit(push)) session.release(*hit);
  }

  std::mutex mutex_;
  std::function<bool(const BarrierHit&)> on_hit_;
  std::optional<BarrierShape> wanted_;
  bool running_ = false;
  WakePipe pipe_{"pointer"};  // the thread holds this object while it runs
};

}  // namespace

std::shared_ptr<PointerBarriers> make_x11_pointer_barriers() {
  return std::make_shared<X11PointerBarriers>();
}

}  // namespace quorvel::platform
