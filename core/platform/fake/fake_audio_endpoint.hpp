#pragma once
// A sound server for unit tests: outputs with their channel volumes and mute flags, a default
// one, and endpoints made from it that connect, read and set like the real ones. Every set is
// recorded; the test changes outputs "from elsewhere", announces changes that change nothing
// (as the server does when playback starts), and stops or restarts the server.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/audio_endpoint.hpp"

namespace quorvel::platform {

class FakeAudioServer : public std::enable_shared_from_this<FakeAudioServer> {
 public:
  struct Sink {
    std::vector<std::uint32_t> channels;
    bool muted = false;
  };

  // Endpoints that connect to this server.
  AudioEndpointFactory factory();

  // ---- The server's state, changed from elsewhere: connected endpoints hear of it ----
  void add_sink(const std::string& name, std::vector<std::uint32_t> channels, bool muted = false);
  void remove_sink(const std::string& name);
  void set_default(const std::string& name);
  void set_volume(const std::string& name, std::vector<std::uint32_t> channels);
  void set_mute(const std::string& name, bool muted);
  // A "changed" word that changes nothing (playback starting or stopping).
  void announce();
  // Stopped: connections are lost and new ones refused until started again.
  void stop();
  void start();

  std::optional<Sink> sink(const std::string& name) const;
  // What endpoints set, as "volume <sink> <c1>,<c2>" and "mute <sink> <0|1>".
  std::vector<std::string> calls() const;
  void clear_calls();
  int connections() const;

 private:
  friend class FakeAudioEndpoint;
  void notify(AudioEvent event);

  mutable std::mutex mutex_;
  std::map<std::string, Sink> sinks_;
  std::optional<std::string> default_;
  bool running_ = true;
  std::vector<std::string> calls_;
  // The listeners of connected endpoints, by endpoint.
  std::map<const void*, std::function<void(AudioEvent)>> listeners_;
};

}  // namespace quorvel::platform
