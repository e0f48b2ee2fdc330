#pragma once
// What the volume module needs of the sound server: the default output's channel volumes and
// mute flag, changing them, and word whenever something about the outputs may have changed.
// The layer only reports facts; which change to show and how to step is decided by the caller.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace quorvel::platform {

// Full volume in the server's units (100 %). An output can be set above it.
inline constexpr std::uint32_t VOLUME_NORM = 0x10000U;
// The loudest volume the server accepts on a channel.
inline constexpr std::uint32_t VOLUME_MAX = 0x7fffffffU;

// The default output as the server reports it.
struct SinkReading {
  std::string name;                     // the server's name for the output
  std::vector<std::uint32_t> channels;  // one volume per channel
  bool muted = false;
  bool operator==(const SinkReading&) const = default;
};

enum class AudioEvent {
  Changed,  // an output, or the server's choice of the default one, may have changed
  Lost,     // the connection to the sound server is gone; connect again to go on
};

// One connection to the sound server. The calls block until the server has answered; they are
// made from one thread at a time.
class AudioEndpoint {
 public:
  virtual ~AudioEndpoint() = default;
  // Connects. From then until disconnect, on_event may be called on the server connection's own
  // thread; it must return at once and must not call back into this object.
  virtual Result<void> connect(std::function<void(AudioEvent)> on_event) = 0;
  // Closes the connection; no on_event call runs or follows once it returns.
  virtual void disconnect() = 0;
  // The default output now; none when the server has none.
  virtual Result<std::optional<SinkReading>> default_sink() = 0;
  // Sets every channel of the named output (as many values as the output has channels).
  virtual Result<void> set_volume(const std::string& sink,
                                  const std::vector<std::uint32_t>& channels) = 0;
  virtual Result<void> set_mute(const std::string& sink, bool muted) = 0;
};

// Makes a new, unconnected endpoint.
using AudioEndpointFactory = std::function<std::unique_ptr<AudioEndpoint>()>;

// The platform's factory, registered with the application handle at start.
struct AudioEndpoints {
  AudioEndpointFactory make;
};

// The platform's endpoint (defined by the platform layer linked into the program).
std::unique_ptr<AudioEndpoint> make_audio_endpoint();

}  // namespace quorvel::platform
