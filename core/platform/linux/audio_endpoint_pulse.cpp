// The audio endpoint over libpulse's threaded main loop. It speaks the PulseAudio protocol, so it
// works the same against PipeWire's PulseAudio server. Each call locks the loop, starts one
// operation and waits for its answer; the loop's own thread runs the callbacks and passes the
// server's change notices on as events.
#include <pulse/pulseaudio.h>

#include <string>
#include <utility>

#include "core/platform/audio_endpoint.hpp"

namespace quorvel::platform {

// Channel volumes pass through this endpoint unconverted in both directions, so the shared
// constants must have libpulse's own values.
static_assert(VOLUME_NORM == PA_VOLUME_NORM);
static_assert(VOLUME_MAX == PA_VOLUME_MAX);

namespace {

// Holds the loop's lock for one scope, so every early return releases it. It must not be used in
// the callbacks: they run on the loop's thread, which already holds the lock.
class Lock {
 public:
  explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Lock() { pa_threaded_mainloop_unlock(loop_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

class PulseEndpoint : public AudioEndpoint {
 public:
  ~PulseEndpoint() override { disconnect(); }

  // Starts from nothing each time, so it also serves to reconnect after a loss or a failed
  // attempt. Blocks until the server has accepted both the connection and the subscription.
  Result<void> connect(std::function<void(AudioEvent)> on_event) override {
    disconnect();
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return fail("cannot create the PulseAudio main loop");
    pa_threaded_mainloop_set_name(loop_, "volume-pulse");
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quorvel");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "dev.quorvel.app");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Quorvel", props);
    pa_proplist_free(props);
    if (!context_) {
      disconnect();
      return fail("cannot create a PulseAudio context");
    }
    // Set before the loop starts, so that each state change from here on signals the wait below.
    pa_context_set_state_callback(context_, &PulseEndpoint::on_state, this);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      disconnect();
      return fail("cannot start the PulseAudio main loop");
    }
    {
      // Held from the connection request to the end of the set-up. Waiting releases the lock while
      // it sleeps and takes it again on waking, so no state change can slip in between the check
      // and the wait.
      Lock lock(loop_);
      // Never start a sound server of our own: when none runs, there is no output to show.
      if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return close_locked_with(context_error());
      }
      for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        // The states on the way to ready count as good and keep the loop waiting; failed and
        // terminated do not, and end the attempt.
        if (!PA_CONTEXT_IS_GOOD(state)) return close_locked_with(context_error());
        pa_threaded_mainloop_wait(loop_);
      }
      pa_context_set_subscribe_callback(context_, &PulseEndpoint::on_subscription, this);
      Done done{loop_};
      // Sink notices cover volume and mute; server notices cover a change of the default output.
      pa_operation* op =
          pa_context_subscribe(context_,
                               static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                   PA_SUBSCRIPTION_MASK_SERVER),
                               &PulseEndpoint::on_success, &done);
      if (!wait(op) || !done.success) return close_locked_with(context_error());
      // Stored only after everything has succeeded: a connection lost during set-up is reported by
      // the returned error, not by an event.
      on_event_ = std::move(on_event);
      ready_ = true;
    }
    return {};
  }

  void disconnect() override {
    // Without a loop there is nothing to close, so repeated calls and the destructor are harmless.
    if (!loop_) return;
    if (context_) {
      Lock lock(loop_);
      // Cleared before the context is disconnected, together with the callbacks, so that closing
      // on purpose does not send Lost.
      ready_ = false;
      on_event_ = nullptr;
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    // Stopping joins the loop's thread, which needs the lock to finish, so the scope above must
    // have released it. For the same reason this cannot run on that thread.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

  Result<std::optional<SinkReading>> default_sink() override {
    // A failed connect can leave the loop without a context, so both are checked.
    if (!loop_ || !context_) return fail("not connected");
    Lock lock(loop_);
    ServerInfo server{loop_};
    // The done flag tells a failed query from a server that answered but has no default output;
    // the latter is an empty result, not an error.
    if (!wait(pa_context_get_server_info(context_, &PulseEndpoint::on_server_info, &server)) ||
        !server.done) {
      return fail(context_error());
    }
    if (server.default_sink.empty()) return std::optional<SinkReading>();
    SinkInfo sink{loop_};
    if (!wait(pa_context_get_sink_info_by_name(context_, server.default_sink.c_str(),
                                               &PulseEndpoint::on_sink_info, &sink))) {
      return fail(context_error());
    }
    // A default naming an output that is gone (it was just removed) is no output.
    if (!sink.reading) return std::optional<SinkReading>();
    return std::optional<SinkReading>(std::move(*sink.reading));
  }

  Result<void> set_volume(const std::string& sink,
                          const std::vector<std::uint32_t>& channels) override {
    if (!loop_ || !context_) return fail("not connected");
    // The values go into libpulse's fixed array of PA_CHANNELS_MAX entries, so a longer list would
    // write past its end.
    if (channels.empty() || channels.size() > PA_CHANNELS_MAX) return fail("bad channel count");
    pa_cvolume volume;
    pa_cvolume_init(&volume);
    volume.channels = static_cast<std::uint8_t>(channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i) volume.values[i] = channels[i];
    Lock lock(loop_);
    Done done{loop_};
    if (!wait(pa_context_set_sink_volume_by_name(context_, sink.c_str(), &volume,
                                                 &PulseEndpoint::on_success, &done)) ||
        !done.success) {
      return fail(context_error());
    }
    return {};
  }

  Result<void> set_mute(const std::string& sink, bool muted) override {
    if (!loop_ || !context_) return fail("not connected");
    Lock lock(loop_);
    Done done{loop_};
    if (!wait(pa_context_set_sink_mute_by_name(context_, sink.c_str(), muted ? 1 : 0,
                                               &PulseEndpoint::on_success, &done)) ||
        !done.success) {
      return fail(context_error());
    }
    return {};
  }

 private:
  struct Done {
    pa_threaded_mainloop* loop;
    bool success = false;
  };
  struct ServerInfo {
    pa_threaded_mainloop* loop;
    bool done = false;
    std::string default_sink;
  };
  struct SinkInfo {
    pa_threaded_mainloop* loop;
    std::optional<SinkReading> reading;
  };

  std::string context_error() const {
    return context_ ? pa_strerror(pa_context_errno(context_)) : "no context";
  }

  // Called with the loop locked: drops the half-made connection after a failed connect.
  Result<void> close_locked_with(std::string error) {
    // The loop is kept, because the caller's Lock still has to unlock it; the next connect or
    // disconnect frees it. The error text arrives ready-made, since reading it needs the context
    // dropped here.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    return fail(std::move(error));
  }

  // Waits, with the loop locked, until the operation has finished; false when there was none
  // (the request could not be sent). A lost connection cancels it, which also ends the wait.
  bool wait(pa_operation* op) {
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
    // True also for a cancelled operation, whose callback did not run, so callers look at what the
    // callback filled in as well.
    return true;
  }

  static void on_state(pa_context* context, void* data) {
    auto* self = static_cast<PulseEndpoint*>(data);
    const pa_context_state_t state = pa_context_get_state(context);
    // Clearing ready_ first means one Lost per connection and no Changed after it.
    if (self->ready_ && !PA_CONTEXT_IS_GOOD(state)) {
      self->ready_ = false;
      if (self->on_event_) self->on_event_(AudioEvent::Lost);
    }
    // Wakes connect(), and also a call whose operation ended with the connection.
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void on_subscription(pa_context*, pa_subscription_event_type_t, uint32_t, void* data) {
    auto* self = static_cast<PulseEndpoint*>(data);
    // The notice's details are dropped: Changed only says that something is different, and the
    // listener has to read the sink again.
    if (self->ready_ && self->on_event_) self->on_event_(AudioEvent::Changed);
  }

  static void on_success(pa_context*, int success, void* data) {
    auto* done = static_cast<Done*>(data);
    done->success = success != 0;
    pa_threaded_mainloop_signal(done->loop, 0);
  }

  static void on_server_info(pa_context*, const pa_server_info* info, void* data) {
    auto* server = static_cast<ServerInfo*>(data);
    if (info) {
      server->done = true;
      if (info->default_sink_name) server->default_sink = info->default_sink_name;
    }
    pa_threaded_mainloop_signal(server->loop, 0);
  }

  static void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* sink = static_cast<SinkInfo*>(data);
    // For a sink that is found, libpulse calls once with its data and once more with eol above
    // zero; a negative eol means failure. Neither of the last two fills the reading, so an unknown
    // name leaves it empty.
    if (eol == 0 && info) {
      SinkReading reading;
      reading.name = info->name ? info->name : "";
      // Only the used part of the fixed array is copied: with 2 channels, values[0] and values[1].
      reading.channels.assign(info->volume.values, info->volume.values + info->volume.channels);
      reading.muted = info->mute != 0;
      sink->reading = std::move(reading);
    }
    pa_threaded_mainloop_signal(sink->loop, 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  // Read and written with the loop locked (its thread runs the callbacks under that lock).
  bool ready_ = false;
  // Runs on the loop's thread with the loop locked, so it must not call this endpoint's methods,
  // which would wait for that same thread.
  std::function<void(AudioEvent)> on_event_;
};

}  // namespace

std::unique_ptr<AudioEndpoint> make_audio_endpoint() { return std::make_unique<PulseEndpoint>(); }

}  // namespace quorvel::platform
