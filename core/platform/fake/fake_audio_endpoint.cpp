/*
 * Simulates a sound server in memory; the endpoints its factory makes share that one server object
 * and its mutex. An endpoint counts as connected while listeners_ holds an entry under its
 * address, so connecting, disconnecting and losing the server come down to editing that map. A
 * change alters the state under mutex_, releases it, and then calls notify, which passes the event
 * to the connected listeners. Sets made through an endpoint are recorded in calls_; the server's
 * own setters leave no record.
 */
#include "core/platform/fake/fake_audio_endpoint.hpp"

#include <utility>

namespace quorvel::platform {

class FakeAudioEndpoint : public AudioEndpoint {
 public:
  explicit FakeAudioEndpoint(std::shared_ptr<FakeAudioServer> server)
      : server_(std::move(server)) {}
  // Removes the entry keyed by this address; a later endpoint allocated at the same address would
  // otherwise count as connected already.
  ~FakeAudioEndpoint() override { disconnect(); }

  Result<void> connect(std::function<void(AudioEvent)> on_event) override {
    std::lock_guard lock(server_->mutex_);
    if (!server_->running_) return fail("Connection refused");
    // Connecting again replaces the listener, so one endpoint counts as one connection.
    server_->listeners_[this] = std::move(on_event);
    return {};
  }

  void disconnect() override {
    std::lock_guard lock(server_->mutex_);
    server_->listeners_.erase(this);
  }

  Result<std::optional<SinkReading>> default_sink() override {
    std::lock_guard lock(server_->mutex_);
    if (!connected()) return fail("Connection terminated");
    if (!server_->default_) return std::optional<SinkReading>();
    auto found = server_->sinks_.find(*server_->default_);
    // A default name without an output, which set_default permits, reads as "no default output",
    // not as an error.
    if (found == server_->sinks_.end()) return std::optional<SinkReading>();
    return std::optional<SinkReading>(
        SinkReading{found->first, found->second.channels, found->second.muted});
  }

  Result<void> set_volume(const std::string& sink,
                          const std::vector<std::uint32_t>& channels) override {
    std::string text = "volume " + sink + " ";
    for (std::size_t i = 0; i < channels.size(); ++i) {
      // Channels {65536, 32768} on sink "a" are written as "volume a 65536,32768".
      text += (i ? "," : "") + std::to_string(channels[i]);
    }
    {
      std::lock_guard lock(server_->mutex_);
      if (!connected()) return fail("Connection terminated");
      auto found = server_->sinks_.find(sink);
      if (found == server_->sinks_.end()) return fail("No such entity");
      if (found->second.channels.size() != channels.size()) return fail("Invalid argument");
      // Recorded after the checks, so a refused call leaves neither a record nor a changed volume.
      server_->calls_.push_back(text);
      found->second.channels = channels;
    }
    // The lock must be released by here: notify takes mutex_ itself, and std::mutex is not
    // recursive. The endpoint that made the change hears of it too.
    server_->notify(AudioEvent::Changed);
    return {};
  }

  Result<void> set_mute(const std::string& sink, bool muted) override {
    {
      std::lock_guard lock(server_->mutex_);
      if (!connected()) return fail("Connection terminated");
      auto found = server_->sinks_.find(sink);
      if (found == server_->sinks_.end()) return fail("No such entity");
      server_->calls_.push_back("mute " + sink + " " + (muted ? "1" : "0"));
      found->second.muted = muted;
    }
    server_->notify(AudioEvent::Changed);
    return {};
  }

 private:
  // The caller must hold mutex_, since this reads the shared listener map.
  bool connected() const { return server_->listeners_.count(this) > 0; }

  std::shared_ptr<FakeAudioServer> server_;
};

AudioEndpointFactory FakeAudioServer::factory() {
  // A weak reference, so a stored factory does not keep the server alive; once the server is gone
  // the factory returns null. The server must be owned by a shared_ptr for weak_from_this to find
  // it.
  std::weak_ptr<FakeAudioServer> weak = weak_from_this();
  return [weak]() -> std::unique_ptr<AudioEndpoint> {
    auto server = weak.lock();
    if (!server) return nullptr;
    return std::make_unique<FakeAudioEndpoint>(server);
  };
}

// Listeners are copied under the lock and called after it, so a listener may use the server
// without deadlock. On Lost the map is emptied first: by the time a listener runs, its endpoint is
// disconnected and has to connect again.
void FakeAudioServer::notify(AudioEvent event) {
  std::vector<std::function<void(AudioEvent)>> listeners;
  {
    std::lock_guard lock(mutex_);
    for (auto& [endpoint, listener] : listeners_) listeners.push_back(listener);
    if (event == AudioEvent::Lost) listeners_.clear();
  }
  for (auto& listener : listeners) listener(event);
}

void FakeAudioServer::add_sink(const std::string& name, std::vector<std::uint32_t> channels,
                               bool muted) {
  {
    std::lock_guard lock(mutex_);
    sinks_[name] = Sink{std::move(channels), muted};
    // Like the server, the first output becomes the default one.
    if (!default_) default_ = name;
  }
  notify(AudioEvent::Changed);
}

void FakeAudioServer::remove_sink(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    sinks_.erase(name);
    if (default_ == name) {
      default_.reset();
      // The map is sorted by name, so removing the default "b" from "a", "b" and "c" makes "a" the
      // default.
      if (!sinks_.empty()) default_ = sinks_.begin()->first;
    }
  }
  notify(AudioEvent::Changed);
}

void FakeAudioServer::set_default(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    default_ = name;
  }
  notify(AudioEvent::Changed);
}

void FakeAudioServer::set_volume(const std::string& name, std::vector<std::uint32_t> channels) {
  {
    std::lock_guard lock(mutex_);
    // An unknown name creates an output here, but unlike add_sink this does not make it the
    // default.
    sinks_[name].channels = std::move(channels);
  }
  notify(AudioEvent::Changed);
}

void FakeAudioServer::set_mute(const std::string& name, bool muted) {
  {
    std::lock_guard lock(mutex_);
    sinks_[name].muted = muted;
  }
  notify(AudioEvent::Changed);
}

void FakeAudioServer::announce() { notify(AudioEvent::Changed); }

void FakeAudioServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // Cleared before Lost goes out, so a listener's attempt to reconnect at once is refused.
    running_ = false;
  }
  notify(AudioEvent::Lost);
}

// Outputs and the default survive a stop, but endpoints are not reconnected and no event is sent.
void FakeAudioServer::start() {
  std::lock_guard lock(mutex_);
  running_ = true;
}

std::optional<FakeAudioServer::Sink> FakeAudioServer::sink(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found = sinks_.find(name);
  if (found == sinks_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> FakeAudioServer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeAudioServer::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

int FakeAudioServer::connections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(listeners_.size());
}

}  // namespace quorvel::platform
