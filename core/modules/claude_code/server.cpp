#include "core/modules/claude_code/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include <algorithm>
#include <array>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "core/base/log.hpp"
#include "core/base/memory.hpp"
#include "core/base/task_pool.hpp"
#include "core/base/threads.hpp"

namespace quorvel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view TARGET = "quorvel_lib::modules::claude_code::server";
constexpr std::size_t CHUNK = 64 * 1024;
// Connections accepted in one turn of the server thread.
constexpr int ACCEPTS_AT_ONCE = 4;
// What a closing connection reads and drops at most before it gives up on the client.
constexpr std::size_t LINGER_LIMIT = 32 * 1024 * 1024;
// Requests in a row that a client may send before it has read the answer to the one before.
// Claude Code waits for each answer; a client that runs further ahead than this does not read
// its answers as they come and is the first to give way at the connection cap from then on.
constexpr int PIPELINE_ALLOWANCE = 4;

// No limit of the parser's own: we cut the body ourselves. (Not boost::none, which some Beast
// versions compare as smaller than every length, refusing every body.)
constexpr std::uint64_t NO_BODY_LIMIT = std::numeric_limits<std::uint64_t>::max();

using HeaderParser = http::request_parser<http::empty_body>;
using BodyParser = http::request_parser<http::buffer_body>;

// The value of the first Authorization header, the name compared without regard to ASCII case.
// Later headers of that name are never looked at.
std::optional<std::string_view> first_authorization(const http::fields& fields) {
  for (const auto& field : fields) {
    if (beast::iequals(field.name_string(), "Authorization")) {
      return std::string_view(field.value().data(), field.value().size());
    }
  }
  return std::nullopt;
}

// Whether the request carries this installation's token in its first Authorization header.
bool authorized(const http::fields& fields, std::string_view authorization) {
  auto given = first_authorization(fields);
  return given && constant_time_equal(*given, authorization);
}

// Whether the request names this endpoint as its host and comes from no web page. A page that
// has a name of its own resolve to 127.0.0.1 sends that name as its Host, and a browser adds an
// Origin to whatever a page sends across sites; Claude Code sends the host of the URL in its
// hook entry ("127.0.0.1:port" or "localhost:port") and no Origin. A request without a Host
// (HTTP/1.0) is refused too: every client of ours sends one.
bool from_this_machine(const http::fields& fields, std::uint16_t port) {
  if (fields.find(http::field::origin) != fields.end()) return false;
  if (fields.count(http::field::host) != 1) return false;
  const beast::string_view host = fields.find(http::field::host)->value();
  const std::string with_port = ":" + std::to_string(port);
  for (const std::string name : {"127.0.0.1", "localhost"}) {
    if (beast::iequals(host, name + with_port)) return true;
    // Clients leave out the port of plain HTTP.
    if (port == 80 && beast::iequals(host, name)) return true;
  }
  return false;
}

bool wants_continue(const http::request_header<>& header) {
  if (header.version() < 11) return false;
  auto expect = header.find(http::field::expect);
  return expect != header.end() && beast::iequals(expect->value(), "100-continue");
}

// Whether the request carries a body that we would have to read to reach the next request.
bool has_body(const HeaderParser& parser) {
  if (parser.chunked()) return true;
  auto length = parser.content_length();
  return length && *length > 0;
}

// Appends what a chunk read to the body, up to the limit. True when the limit cut it.
bool take_chunk(std::string& body, const char* data, std::size_t size, std::size_t limit) {
  const std::size_t room = limit - body.size();
  body.append(data, std::min(room, size));
  return size > room;
}

int status_for_event(const Result<HookEvent>& event, const HookServer::Handler& handler) {
  if (!event) return 400;
  if (handler) handler(event.value());
  return 200;
}

int status_for_body(std::string_view body, const HookServer::Handler& handler) {
  return status_for_event(parse_hook_event(body), handler);
}

// Large bodies are parsed here, off the server thread. Shared by every server of the process;
// its workers are made on demand, at most one per large body in flight.
TaskPool& parse_pool() {
  static TaskPool pool;
  return pool;
}

// Bodies from this size on leave memory that the allocator would otherwise keep for later.
constexpr std::size_t LARGE_BODY = 1024 * 1024;

}  // namespace

HookRoute route_hook_request(std::string_view method, std::string_view target) {
  if (method == "GET" && target == HOOK_HEALTH_PATH) return HookRoute::Health;
  if (method == "POST" && target == HOOK_PATH) return HookRoute::Hook;
  return HookRoute::NotFound;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Every byte of the longer text is visited, whatever the content, so the time says nothing
  // about how much of a guess was right.
  const std::size_t length = std::max(a.size(), b.size());
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < length; ++i) {
    const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}

// ---- The server ---------------------------------------------------------------------------

class Connection;

struct HookServer::Impl : std::enable_shared_from_this<HookServer::Impl> {
  explicit Impl(HookServerLimits server_limits) : limits(server_limits) {}

  // Declared before the I/O context: connections still pending when it is destroyed reach these
  // from their destructors.
  HookServerLimits limits;
  std::string authorization;
  Handler handler;
  std::uint16_t port = 0;
  std::set<Connection*> connections;

  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};

  void accept();
  void close_all();
  bool make_room();
  void admit(int fd);
  std::size_t open_connections() const;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HookServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), backlog_deadline_(server.io) {
    server_.connections.insert(this);
    // Answers are first written without waiting (see send); reads and the rest of a write go
    // through the I/O context as before.
    beast::error_code ignored;
    stream_.socket().non_blocking(true, ignored);
  }
  ~Connection() { server_.connections.erase(this); }

  void start() { wait_for_request(); }

  // How readily the connection gives way to a new one at the cap, 0 first; none while it holds a
  // request that was read and not yet answered, since such a request is always answered.
  // 0: its answer is out and it is closing, or its client leaves its answers unread, whatever it
  // is sending now; 1: waiting for a first request, or in a header that has not come in full;
  // 2: kept alive after an answer and waiting for the next request. A body on its way counts as
  // a request in progress, never given way by a client that reads its answers.
  std::optional<int> eviction_rank() {
    if (closed_) return std::nullopt;
    switch (phase_) {
      case Phase::Closing:
      case Phase::Backlog:
        return 0;
      case Phase::Handling:
      case Phase::Writing:
        return std::nullopt;
      case Phase::Body:
        if (leaves_answers_unread()) return 0;
        return std::nullopt;
      case Phase::Idle:
      case Phase::Header:
        if (leaves_answers_unread()) return 0;
        return served_ ? 2 : 1;
    }
    return std::nullopt;
  }
  bool closed() const { return closed_; }
  // When the connection entered its present phase.
  SessionClock::time_point since() const { return since_; }

  void close() {
    closed_ = true;
    backlog_deadline_.cancel();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

 private:
  const HookServerLimits& limits() const { return server_.limits; }

  // Whether the client leaves its answers unread: it has run more than a few requests ahead of
  // them, or answers wait in the socket that its client does not take (its receive window is
  // full). Running ahead is remembered for the rest of the connection: a client that pauses
  // between bursts has still read none of them.
  bool leaves_answers_unread() {
    if (runs_ahead_) return true;
#if defined(__linux__)
    int unsent = 0;
    if (::ioctl(stream_.socket().native_handle(), SIOCOUTQNSD, &unsent) == 0 && unsent > 0) {
      return true;
    }
#endif
    return false;
  }

  // Whether the socket takes an answer now without waiting for the client to read.
  bool can_take_answer() {
    pollfd entry{};
    entry.fd = stream_.socket().native_handle();
    entry.events = POLLOUT;
    if (::poll(&entry, 1, 0) != 1) return false;
    // An error or a hang-up shows on the next read; that is where the connection ends.
    return (entry.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
  }

  // Between requests: wait for the next request's first bytes under the idle deadline; the
  // header deadline starts only once a request has begun. No request is read while earlier
  // answers back up in the socket: its answer could not go out without waiting for the client,
  // and a connection that holds a request can no longer give way. Waiting for the client to
  // take its answers, the connection holds none and is the first to give way at the cap.
  void wait_for_request() {
    if (!can_take_answer()) return wait_for_room();
    enter(Phase::Idle);
    if (buffer_.size() > 0) {
      read_header();
      return;
    }
    stream_.expires_after(limits().idle_timeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec || self->closed_) return self->close();
                              self->buffer_.commit(n);
                              self->read_header();
                            });
  }

  void wait_for_room() {
    enter(Phase::Backlog);
    backlog_deadline_.expires_after(limits().write_timeout);
    backlog_deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->close();
    });
    stream_.socket().async_wait(tcp::socket::wait_write,
                                [self = shared_from_this()](beast::error_code ec) {
                                  self->backlog_deadline_.cancel();
                                  if (ec || self->closed_) return self->close();
                                  self->wait_for_request();
                                });
  }

  void read_header() {
    enter(Phase::Header);
    header_.emplace();
    header_->header_limit(static_cast<std::uint32_t>(limits().header_limit));
    // We cut the body ourselves, so the parser must not refuse a long Content-Length.
    header_->body_limit(NO_BODY_LIMIT);
    stream_.expires_after(limits().header_timeout);
    http::async_read_header(
        stream_, buffer_, *header_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    // Given way at the cap after the header had come in but before this ran: the request was
    // never taken, so it is neither applied nor answered.
    if (closed_) return;
    if (ec) {
      // A client that went away or ran out of time gets nothing; a malformed header gets 400.
      if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
          ec == asio::error::operation_aborted || ec == asio::error::eof ||
          ec == http::error::partial_message) {
        return close();
      }
      return respond(400, false);
    }
    enter(Phase::Handling);
    const auto& request = header_->get();
    version_ = request.version();
    const std::string_view method(request.method_string().data(), request.method_string().size());
    const std::string_view target(request.target().data(), request.target().size());
    const bool body = has_body(*header_);

    if (!from_this_machine(request.base(), server_.port)) return respond(403, false);
    // Only a client with the token keeps its connection: one without it gets its answer and no
    // further request of it is read, so it cannot hold a place by pipelining requests whose
    // answers it never reads.
    const bool token = authorized(request.base(), server_.authorization);
    switch (route_hook_request(method, target)) {
      case HookRoute::Health:
        return respond(200, token && !body && request.keep_alive());
      case HookRoute::NotFound:
        return respond(404, token && !body && request.keep_alive());
      case HookRoute::Hook:
        break;
    }
    if (!token) return respond(401, false);
    if (wants_continue(request)) return send_continue();
    read_body();
  }

  void send_continue() {
    http::response<http::empty_body> interim(http::status::continue_, version_);
    send(interim, After::ReadBody);
  }

  void read_body() {
    enter(Phase::Body);
    body_parser_.emplace(std::move(*header_));
    header_.reset();
    body_parser_->body_limit(NO_BODY_LIMIT);
    body_.clear();
    if (!chunk_) chunk_ = std::make_unique<std::array<char, CHUNK>>();
    stream_.expires_after(limits().body_timeout);
    read_chunk();
  }

  void read_chunk() {
    if (body_parser_->is_done()) return finish_body(false);
    auto& target = body_parser_->get().body();
    target.data = chunk_->data();
    target.size = chunk_->size();
    http::async_read(
        stream_, buffer_, *body_parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_chunk(ec); });
  }

  void on_chunk(beast::error_code ec) {
    if (closed_) return;
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      if (ec == beast::error::timeout || ec == asio::error::operation_aborted) return close();
      return respond(400, false);
    }
    const std::size_t got = chunk_->size() - body_parser_->get().body().size;
    if (take_chunk(body_, chunk_->data(), got, limits().body_limit)) return finish_body(true);
    if (body_.size() == limits().body_limit && !body_parser_->is_done()) return finish_body(true);
    read_chunk();
  }

  // The request has been read: from here on it is answered, whatever happens at the cap.
  void finish_body(bool cut) {
    enter(Phase::Handling);
    const bool keep_alive = !cut && body_parser_->get().keep_alive();
    body_parser_.reset();
    std::string body = std::exchange(body_, std::string());
    if (body.size() < limits().inline_parse_limit) {
      const int status = status_for_body(body, server_.handler);
      return respond(status, status == 200 && keep_alive);
    }
    // Parsed on a worker; the event is then applied here, on the server thread, one at a time
    // like every other, and answered.
    parse_pool().spawn([self = shared_from_this(), server = server_.shared_from_this(),
                        body = std::move(body), keep_alive]() mutable {
      Result<HookEvent> event = parse_hook_event(body);
      const bool large = body.capacity() >= LARGE_BODY;
      body = std::string();
      if (large) release_free_memory();
      asio::post(server->io,
                 [self = std::move(self), event = std::move(event), keep_alive]() mutable {
                   if (self->closed_) return;
                   const int status = status_for_event(event, self->server_.handler);
                   self->respond(status, status == 200 && keep_alive);
                 });
    });
  }

  void respond(int status, bool keep_alive) {
    header_.reset();
    // A request already here when the answer to the one before it goes out was sent before that
    // answer could be read.
    if (keep_alive) {
      beast::error_code ignored;
      const bool waiting = buffer_.size() > 0 || stream_.socket().available(ignored) > 0;
      ahead_ = waiting ? ahead_ + 1 : 0;
      if (ahead_ > PIPELINE_ALLOWANCE) runs_ahead_ = true;
    }
    http::response<http::empty_body> response(static_cast<http::status>(status), version_);
    response.keep_alive(keep_alive);
    response.prepare_payload();
    send(response, keep_alive ? After::NextRequest : After::Linger);
  }

  enum class After { ReadBody, NextRequest, Linger };

  // Writes at once what the socket takes, which is the whole answer unless the client left
  // earlier ones unread since its request was read (requests are read only when the socket has
  // room, see wait_for_request). The rest, if any, is written under the write deadline, and the
  // connection keeps its place until it is out: the request was read, so it is answered.
  void send(const http::response<http::empty_body>& message, After after) {
    enter(Phase::Writing);
    std::ostringstream text;
    text << message;
    out_ = std::move(text).str();
    beast::error_code ec;
    const std::size_t written = stream_.socket().write_some(asio::buffer(out_), ec);
    if (!ec && written == out_.size()) return sent(after);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return close();
    stream_.expires_after(limits().write_timeout);
    asio::async_write(stream_, asio::buffer(out_.data() + written, out_.size() - written),
                      [self = shared_from_this(), after](beast::error_code error, std::size_t) {
                        if (error) return self->close();
                        self->sent(after);
                      });
  }

  void sent(After after) {
    out_.clear();
    switch (after) {
      case After::ReadBody:
        return read_body();
      case After::NextRequest:
        served_ = true;
        return wait_for_request();
      case After::Linger:
        return linger();
    }
  }

  // The answer is out and the connection ends. Close our side for sending, then read and drop
  // what the client still sends for a short while: closing with unread data would reset the
  // connection, and the client could lose the answer it has not read yet.
  void linger() {
    enter(Phase::Closing);
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    if (!chunk_) chunk_ = std::make_unique<std::array<char, CHUNK>>();
    stream_.expires_after(limits().linger_timeout);
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(*chunk_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > LINGER_LIMIT) return self->close();
                              self->drain();
                            });
  }

  // Idle: waiting for a request; Header: in its header; Body: reading an authorised body; Handling:
  // the request is read and its answer not yet handed to the socket; Writing: the socket did not
  // take the whole answer at once; Backlog: between requests, the socket full of answers the
  // client has not read; Closing: the last answer is out.
  enum class Phase { Idle, Header, Body, Handling, Writing, Backlog, Closing };
  void enter(Phase phase) {
    if (phase != phase_) since_ = SessionClock::now();
    phase_ = phase;
  }

  HookServer::Impl& server_;
  beast::tcp_stream stream_;
  // How long a client may leave the socket full of answers before the connection ends.
  asio::steady_timer backlog_deadline_;
  beast::flat_buffer buffer_;
  std::optional<HeaderParser> header_;
  std::optional<BodyParser> body_parser_;
  std::string out_;
  std::unique_ptr<std::array<char, CHUNK>> chunk_;
  std::string body_;
  std::size_t drained_ = 0;
  unsigned version_ = 11;
  bool closed_ = false;
  bool served_ = false;
  // Requests in a row that were already here when the answer before them went out, and whether
  // that ever ran past the allowance.
  int ahead_ = 0;
  bool runs_ahead_ = false;
  Phase phase_ = Phase::Idle;
  SessionClock::time_point since_ = SessionClock::now();
};

std::size_t HookServer::Impl::open_connections() const {
  std::size_t open = 0;
  for (const Connection* connection : connections) open += connection->closed() ? 0 : 1;
  return open;
}

bool HookServer::Impl::make_room() {
  // At the cap a connection that is not busy with a request gives way, so that local clients
  // that hold connections open cannot lock Claude Code out: first one whose answer is out or
  // whose client does not read its answers, then one that never completed a request, then a
  // kept-alive one; within each, the one that has been so the longest. Claude Code's own
  // kept-alive connections go last.
  Connection* victim = nullptr;
  int victim_rank = 0;
  for (Connection* connection : connections) {
    const auto rank = connection->eviction_rank();
    if (!rank) continue;
    if (victim == nullptr || *rank < victim_rank ||
        (*rank == victim_rank && connection->since() < victim->since())) {
      victim = connection;
      victim_rank = *rank;
    }
  }
  if (victim == nullptr) return false;
  victim->close();
  return true;
}

void HookServer::Impl::admit(int fd) {
  tcp::socket socket(io);
  beast::error_code ec;
  socket.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  if (open_connections() >= limits.max_connections && !make_room()) {
    // Every connection is busy with a request: this one waits for nothing.
    socket.close(ec);
    return;
  }
  std::make_shared<Connection>(*this, std::move(socket))->start();
}

void HookServer::Impl::accept() {
  // Accepted by hand with accept4 so that each connection is close-on-exec from its first
  // moment: a web process started meanwhile must not inherit it.
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    int error = 0;
    // A few at a time, then the connections already taken have their turn: a flood of new
    // connections must not push out, at the cap, one whose request has come in and only waits to
    // be read. Waiting again right away reports the rest of the queue at once.
    for (int taken = 0; !ec && taken < ACCEPTS_AT_ONCE;) {
      const int fd =
          ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        admit(fd);
        ++taken;
        continue;
      }
      error = errno;
      if (error == EINTR || error == ECONNABORTED) {
        error = 0;
        continue;
      }
      if (error == EAGAIN || error == EWOULDBLOCK) error = 0;
      break;
    }
    if (ec || error != 0) {
      // Out of descriptors and the like pass; try again shortly rather than stop serving.
      const std::string cause = ec ? ec.message() : std::generic_category().message(error);
      log::warn(TARGET, "hook server on port " + std::to_string(port) +
                            " cannot accept a connection: " + cause);
      accept_retry.expires_after(std::chrono::milliseconds(500));
      accept_retry.async_wait([this](beast::error_code wait) {
        if (!wait) accept();
      });
      return;
    }
    accept();
  });
}

void HookServer::Impl::close_all() {
  beast::error_code ignored;
  acceptor.close(ignored);
  accept_retry.cancel();
  // Closing cancels each connection's pending operation; its handler then drops the connection.
  std::vector<Connection*> open(connections.begin(), connections.end());
  for (Connection* connection : open) connection->close();
}

HookServer::HookServer(std::shared_ptr<Impl> impl, std::uint16_t port)
    : impl_(std::move(impl)), port_(port) {}

HookServer::~HookServer() {
  stop();
  // Stopping never waits for the server thread: it may be busy with one last request.
  if (thread_.joinable()) thread_.detach();
}

Result<std::shared_ptr<HookServer>> HookServer::bind(std::uint16_t port, HookServerLimits limits) {
  auto impl = std::make_shared<Impl>(limits);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  beast::error_code ec;
  // Close-on-exec from the start: the web processes that WebKit starts would otherwise keep the
  // port open after we close it, and a later bind to it would fail.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::generic_category().message(errno));
  impl->acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return fail(ec.message());
  }
#ifndef _WIN32
  // Lets a restarted program take its port back while old connections linger in TIME_WAIT.
  // Unlike SO_REUSEPORT it never lets two listeners share the port, so a port that another
  // program holds still fails here. (On Windows this option would allow exactly that.)
  impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return fail(ec.message());
#endif
  impl->acceptor.bind(endpoint, ec);
  if (ec) return fail(ec.message());
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  const std::uint16_t bound = impl->acceptor.local_endpoint(ec).port();
  if (ec) return fail(ec.message());
  impl->port = bound;
  return std::shared_ptr<HookServer>(new HookServer(std::move(impl), bound));
}

void HookServer::serve(std::string authorization, Handler handler) {
  impl_->authorization = std::move(authorization);
  impl_->handler = std::move(handler);
  thread_ = spawn_thread("hook-server", [impl = impl_] {
    impl->accept();
    impl->io.run();
    // Unblocked: close the port and every connection now, whoever still holds the handle.
    impl->close_all();
    impl->io.restart();
    impl->io.poll();
    impl->handler = nullptr;
    log::info(TARGET, "hook server on port " + std::to_string(impl->port) + " stopped");
  });
}

void HookServer::stop() { impl_->io.stop(); }

void HookServer::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// ---- The same decision from raw bytes -----------------------------------------------------

HookDecision decide_hook_request(std::string_view bytes, std::uint16_t port,
                                 std::string_view authorization, const HookServer::Handler& handler,
                                 std::size_t body_limit, std::size_t header_limit) {
  HookDecision decision;
  HeaderParser header;
  header.header_limit(static_cast<std::uint32_t>(header_limit));
  header.body_limit(NO_BODY_LIMIT);
  header.eager(false);
  beast::error_code ec;
  std::size_t used = 0;
  while (!header.is_header_done()) {
    const std::size_t n = header.put(asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    // Given every byte that is left, the parser still wants more: the header never ends.
    if (ec == http::error::need_more) return decision;
    if (ec) {
      decision.status = 400;
      return decision;
    }
    if (n == 0) return decision;
  }
  const auto& request = header.get();
  const std::string_view method(request.method_string().data(), request.method_string().size());
  const std::string_view target(request.target().data(), request.target().size());
  if (!from_this_machine(request.base(), port)) {
    decision.status = 403;
    return decision;
  }
  switch (route_hook_request(method, target)) {
    case HookRoute::Health:
      decision.status = 200;
      return decision;
    case HookRoute::NotFound:
      decision.status = 404;
      return decision;
    case HookRoute::Hook:
      break;
  }
  if (!authorized(request.base(), authorization)) {
    decision.status = 401;
    return decision;
  }
  decision.sent_continue = wants_continue(request);

  BodyParser parser(std::move(header));
  parser.body_limit(NO_BODY_LIMIT);
  std::string body;
  std::array<char, 4096> chunk{};
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    const std::size_t n = parser.put(asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    const std::size_t got = chunk.size() - parser.get().body().size;
    if (take_chunk(body, chunk.data(), got, body_limit) ||
        (body.size() == body_limit && !parser.is_done())) {
      decision.body_cut = true;
      break;
    }
    if (ec == http::error::need_buffer) {
      ec = {};
      continue;
    }
    // The bytes end before the body does: the server would wait for the rest, then give up.
    if (ec == http::error::need_more) return decision;
    if (ec) {
      decision.status = 400;
      return decision;
    }
    if (n == 0 && got == 0 && !parser.is_done()) return decision;
  }
  decision.status = status_for_body(body, handler);
  return decision;
}

}  // namespace quorvel
