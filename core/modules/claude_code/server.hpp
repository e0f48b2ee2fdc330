#pragma once
// The local HTTP/1.1 endpoint that Claude Code's hooks post to. It listens on 127.0.0.1 only and
// is made in two steps: bind (a taken port is an error the caller sees at once; the port is
// never shared) and serve (one thread that accepts, reads and answers every connection, and
// hands each authorised hook body to the handler, one request at a time).
//
// Every request is read header first: the host, the route and the bearer token are checked
// before a byte of the body is read and before any "100 Continue" is sent. A request that names
// another host or comes with an Origin (a web page's) is refused, and only requests with the
// token keep their connection open. Bodies are read up to a cap, and every connection runs
// against deadlines, so a slow or hostile local client costs bounded time and memory and cannot
// keep Claude Code's own requests waiting.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/result.hpp"
#include "core/modules/claude_code/sessions.hpp"

namespace quorvel {

inline constexpr std::string_view HOOK_HEALTH_PATH = "/quorvel/health";
inline constexpr std::string_view HOOK_PATH = "/quorvel/hook";
// At most this much of a body is read; whatever follows is left unread.
inline constexpr std::size_t HOOK_BODY_LIMIT = 16 * 1024 * 1024;

struct HookServerLimits {
  // A kept-alive connection may wait this long for its next request. Claude Code keeps one
  // connection per session and drops it itself well before this.
  std::chrono::milliseconds idle_timeout{60'000};
  // From a request's first byte to the end of its header. Claude Code writes each request at
  // once, so only a client that trickles its header comes near this.
  std::chrono::milliseconds header_timeout{2'000};
  // For the whole body, and for the part of an answer that the socket did not take at once.
  std::chrono::milliseconds body_timeout{10'000};
  std::chrono::milliseconds write_timeout{10'000};
  // After an answer that closes the connection, what the client still sends is read and dropped
  // for this long at most, so that it gets to read the answer instead of a reset.
  std::chrono::milliseconds linger_timeout{2'000};
  // Open connections. At the cap a new connection takes the place of one that holds no request
  // read and not yet answered: first of those whose answer is out and that are closing, or whose
  // client leaves its answers unread (it runs more than a few requests ahead of them, or they
  // back up in the socket), whatever it is sending; then of those that never completed a
  // request; then of the kept-alive ones; in each, the one that has been so the longest. When
  // every connection holds a request or is in the middle of one, the new one is closed at once.
  std::size_t max_connections = 64;
  std::size_t header_limit = 16 * 1024;
  std::size_t body_limit = HOOK_BODY_LIMIT;
  // Bodies from this size on are parsed on a worker thread, so that one large body does not hold
  // up every other connection while it is read as JSON.
  std::size_t inline_parse_limit = 256 * 1024;
};

enum class HookRoute { Health, Hook, NotFound };

// The route of a request: the method and the whole target, byte for byte.
HookRoute route_hook_request(std::string_view method, std::string_view target);

// Equal length and bytes, compared in time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

class HookServer {
 public:
  // Called on the server thread for every authorised request whose body is a valid hook event.
  using Handler = std::function<void(const HookEvent&)>;

  // Binds and listens on 127.0.0.1:port (0 picks a free port). Fails with the system's text.
  static Result<std::shared_ptr<HookServer>> bind(std::uint16_t port, HookServerLimits limits = {});

  ~HookServer();
  HookServer(const HookServer&) = delete;
  HookServer& operator=(const HookServer&) = delete;

  // The port listened on.
  std::uint16_t port() const { return port_; }

  // Starts the server thread. `authorization` is the whole expected value of the Authorization
  // header. Call once.
  void serve(std::string authorization, Handler handler);

  // Unblocks the server from any thread and returns at once: the thread closes the listening
  // socket and every connection, logs its stop line and ends.
  void stop();

  // Waits for the server thread to end (after stop). For tests and the benchmark.
  void join();

  struct Impl;

 private:
  HookServer(std::shared_ptr<Impl> impl, std::uint16_t port);

  std::shared_ptr<Impl> impl_;
  std::uint16_t port_;
  std::thread thread_;
};

// What the server answers to one request given as raw bytes, decided by the same steps in the
// same order (header, host and origin, route, token, "100 Continue", capped body, event),
// without a socket. For the fuzz target of the request reader.
struct HookDecision {
  int status = 0;  // 0: the connection is closed without an answer (unreadable header)
  bool sent_continue = false;
  bool body_cut = false;  // the body went past the limit
};
HookDecision decide_hook_request(std::string_view bytes, std::uint16_t port,
                                 std::string_view authorization, const HookServer::Handler& handler,
                                 std::size_t body_limit = HOOK_BODY_LIMIT,
                                 std::size_t header_limit = 16 * 1024);

}  // namespace quorvel
