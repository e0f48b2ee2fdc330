// The hook endpoint over a real socket on 127.0.0.1: routes and statuses, the token check
// before the body and before "100 Continue", the body cut, deadlines, the connection cap, and
// bind and stop.
#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/modules/claude_code/server.hpp"
#include "tests/core/claude_http.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::http_exchange;
using testing::http_request;
using testing::RawClient;

const std::string TOKEN(64, 'a');
const std::string AUTH = "Authorization: Bearer " + TOKEN + "\r\n";
const std::string EVENT = R"({"session_id":"s","hook_event_name":"Stop"})";

// The Host header that Claude Code sends to the endpoint on `port`.
std::string host_header(std::uint16_t port) {
  return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

class HookServerTest : public ::testing::Test {
 protected:
  void start(HookServerLimits limits = {}, HookServer::Handler extra = nullptr) {
    auto bound = HookServer::bind(0, limits);
    ASSERT_TRUE(bound.ok()) << bound.error();
    server_ = bound.value();
    server_->serve("Bearer " + TOKEN, [this, extra](const HookEvent& event) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back(event.hook_event_name);
      }
      if (extra) extra(event);
    });
  }
  void SetUp() override { start(); }
  void TearDown() override {
    if (server_) {
      server_->stop();
      server_->join();
    }
  }
  std::uint16_t port() const { return server_->port(); }
  std::string host() const { return host_header(port()); }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::shared_ptr<HookServer> server_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

struct RouteCase {
  std::string name;
  std::string method;
  std::string target;
  std::string headers;
  std::string body;
  int status;
  bool applied;  // the handler saw the event
};

class HookRoutes : public HookServerTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(HookRoutes, AnswerWithTheirStatus) {
  const RouteCase& c = GetParam();
  EXPECT_EQ(http_exchange(port(), http_request(port(), c.method, c.target, c.headers, c.body)),
            c.status);
  EXPECT_EQ(events().size(), c.applied ? 1u : 0u);
}

const std::string RIGHT = "Bearer " + TOKEN;
const std::string OTHER = "Bearer " + std::string(64, 'b');

INSTANTIATE_TEST_SUITE_P(
    Table, HookRoutes,
    ::testing::Values(
        RouteCase{"Health", "GET", "/quorvel/health", "", "", 200, false},
        RouteCase{"HeadHealth", "HEAD", "/quorvel/health", "", "", 404, false},
        RouteCase{"HealthWithQuery", "GET", "/quorvel/health?x=1", "", "", 404, false},
        RouteCase{"HealthWithSlash", "GET", "/quorvel/health/", "", "", 404, false},
        RouteCase{"HealthInOtherCase", "GET", "/Quorvel/health", "", "", 404, false},
        RouteCase{"PostHealth", "POST", "/quorvel/health", AUTH, EVENT, 404, false},
        RouteCase{"GetHook", "GET", "/quorvel/hook", AUTH, "", 404, false},
        RouteCase{"PutHook", "PUT", "/quorvel/hook", AUTH, EVENT, 404, false},
        RouteCase{"DeleteHook", "DELETE", "/quorvel/hook", AUTH, "", 404, false},
        RouteCase{"OptionsHook", "OPTIONS", "/quorvel/hook", AUTH, "", 404, false},
        RouteCase{"HookWithQuery", "POST", "/quorvel/hook?a=b", AUTH, EVENT, 404, false},
        RouteCase{"Elsewhere", "POST", "/", AUTH, EVENT, 404, false},
        RouteCase{"NoAuthorization", "POST", "/quorvel/hook", "", EVENT, 401, false},
        RouteCase{"Authorized", "POST", "/quorvel/hook", AUTH, EVENT, 200, true},
        RouteCase{"LowerCaseName", "POST", "/quorvel/hook", "authorization: " + RIGHT + "\r\n",
                  EVENT, 200, true},
        RouteCase{"MixedCaseName", "POST", "/quorvel/hook", "AuThOrIzAtIoN: " + RIGHT + "\r\n",
                  EVENT, 200, true},
        RouteCase{"SchemeInOtherCase", "POST", "/quorvel/hook",
                  "Authorization: bearer " + TOKEN + "\r\n", EVENT, 401, false},
        RouteCase{"ExtraSpaceInside", "POST", "/quorvel/hook",
                  "Authorization: Bearer  " + TOKEN + "\r\n", EVENT, 401, false},
        RouteCase{"AnotherToken", "POST", "/quorvel/hook", "Authorization: " + OTHER + "\r\n",
                  EVENT, 401, false},
        RouteCase{"TokenPrefix", "POST", "/quorvel/hook",
                  "Authorization: Bearer " + TOKEN.substr(0, 63) + "\r\n", EVENT, 401, false},
        RouteCase{"TokenOnly", "POST", "/quorvel/hook", "Authorization: " + TOKEN + "\r\n", EVENT,
                  401, false},
        RouteCase{"WrongThenRight", "POST", "/quorvel/hook",
                  "Authorization: " + OTHER + "\r\nAuthorization: " + RIGHT + "\r\n", EVENT, 401,
                  false},
        RouteCase{"RightThenWrong", "POST", "/quorvel/hook",
                  "Authorization: " + RIGHT + "\r\nauthorization: " + OTHER + "\r\n", EVENT, 200,
                  true},
        RouteCase{"EmptyObject", "POST", "/quorvel/hook", AUTH, "{}", 400, false},
        RouteCase{"EmptyBody", "POST", "/quorvel/hook", AUTH, "", 400, false},
        RouteCase{"WhiteSpaceBody", "POST", "/quorvel/hook", AUTH, " \n ", 400, false},
        RouteCase{"Malformed", "POST", "/quorvel/hook", AUTH, "{\"session_id\":", 400, false},
        RouteCase{"TrailingGarbage", "POST", "/quorvel/hook", AUTH, EVENT + " x", 400, false},
        RouteCase{"UnknownEventIsAccepted", "POST", "/quorvel/hook", AUTH,
                  R"({"session_id":"s","hook_event_name":"Whatever","extra":[1,2]})", 200, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(HookServerTest, ContinueIsSentOnlyAfterTheTokenCheck) {
  const std::string head = "POST /quorvel/hook HTTP/1.1\r\n" + host() +
                           "Expect: 100-continue\r\n"
                           "Content-Length: " +
                           std::to_string(EVENT.size()) + "\r\n";
  {
    RawClient client(port());
    ASSERT_TRUE(client.send(head + AUTH + "\r\n"));
    EXPECT_EQ(client.read_status(), 100);
    ASSERT_TRUE(client.send(EVENT));
    EXPECT_EQ(client.read_status(), 200);
  }
  {
    RawClient client(port());
    ASSERT_TRUE(client.send(head + "Authorization: " + OTHER + "\r\n\r\n"));
    EXPECT_EQ(client.read_status(), 401);
    EXPECT_TRUE(client.closed_by_peer());
  }
  EXPECT_EQ(events().size(), 1u);
}

// Requests a web page could send: a page whose own name resolves to 127.0.0.1 sends that name
// as its Host, and a browser adds an Origin to a page's requests. Each form goes out as a health
// check without the token and as a hook with it; "{port}" stands for the endpoint's port.
struct OriginCase {
  std::string name;
  std::string version;  // "1.1" or "1.0"
  std::string headers;  // Host and Origin lines
  bool allowed;
};

class HookOrigins : public HookServerTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(HookOrigins, OnlyThisMachinesNamesWithoutAnOriginAreServed) {
  const OriginCase& c = GetParam();
  std::string headers = c.headers;
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"{port}", std::to_string(port())},
        {"{other}", std::to_string(port() + 1)}}) {
    for (auto at = headers.find(from); at != std::string::npos; at = headers.find(from)) {
      headers.replace(at, from.size(), to);
    }
  }
  const std::string start = " HTTP/" + c.version + "\r\n" + headers;
  const std::string health = "GET /quorvel/health" + start + "\r\n";
  const std::string hook =
      "POST /quorvel/hook" + start + AUTH +
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(EVENT.size()) +
      "\r\n\r\n" + EVENT;
  for (const std::string& request : {health, hook}) {
    RawClient client(port());
    ASSERT_TRUE(client.send(request));
    EXPECT_EQ(client.read_status(), c.allowed ? 200 : 403) << request;
    if (!c.allowed) {
      EXPECT_TRUE(client.closed_by_peer()) << request;
    }
  }
  // A refused hook is not applied.
  EXPECT_EQ(events().size(), c.allowed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HookOrigins,
    ::testing::Values(
        OriginCase{"Address", "1.1", "Host: 127.0.0.1:{port}\r\n", true},
        OriginCase{"Localhost", "1.1", "Host: localhost:{port}\r\n", true},
        OriginCase{"LocalhostInCapitals", "1.1", "Host: LocalHost:{port}\r\n", true},
        OriginCase{"OldVersionWithHost", "1.0", "Host: 127.0.0.1:{port}\r\n", true},
        OriginCase{"ForeignName", "1.1", "Host: evil.example\r\n", false},
        OriginCase{"ForeignNameWithOurPort", "1.1", "Host: evil.example:{port}\r\n", false},
        OriginCase{"NameUnderLocalhost", "1.1", "Host: localhost.evil.example:{port}\r\n", false},
        OriginCase{"AddressWithoutPort", "1.1", "Host: 127.0.0.1\r\n", false},
        OriginCase{"AddressWithOtherPort", "1.1", "Host: 127.0.0.1:{other}\r\n", false},
        OriginCase{"EmptyHost", "1.1", "Host: \r\n", false}, OriginCase{"NoHost", "1.1", "", false},
        OriginCase{"OldVersionWithoutHost", "1.0", "", false},
        OriginCase{"OursThenForeign", "1.1", "Host: 127.0.0.1:{port}\r\nHost: evil.example\r\n",
                   false},
        OriginCase{"ForeignOrigin", "1.1",
                   "Host: 127.0.0.1:{port}\r\nOrigin: http://evil.example\r\n", false},
        OriginCase{"OwnOrigin", "1.1",
                   "Host: 127.0.0.1:{port}\r\nOrigin: http://127.0.0.1:{port}\r\n", false},
        OriginCase{"NullOrigin", "1.1", "Host: localhost:{port}\r\norigin: null\r\n", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(HookServerTest, AClientWithoutTheTokenGetsOneAnswerAndIsClosed) {
  const std::string health = http_request(port(), "GET", "/quorvel/health", "");
  RawClient stranger(port());
  ASSERT_TRUE(stranger.send(health + health + health));
  EXPECT_EQ(stranger.read_status(), 200);
  EXPECT_NE(stranger.last_head().find("Connection: close"), std::string::npos)
      << stranger.last_head();
  // The requests it pipelined behind the first are never answered.
  EXPECT_TRUE(stranger.closed_by_peer());

  // With the token the same requests are all answered on one connection.
  const std::string own = http_request(port(), "GET", "/quorvel/health", AUTH);
  RawClient client(port());
  ASSERT_TRUE(client.send(own + own + own));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.read_status(), 200) << i;
  EXPECT_EQ(client.last_head().find("Connection: close"), std::string::npos);
}

TEST_F(HookServerTest, RefusedRequestsCloseTheConnection) {
  for (const std::string& request :
       {http_request(port(), "POST", "/quorvel/hook", "", EVENT),
        http_request(port(), "POST", "/quorvel/hook", AUTH, "{}"),
        http_request(port(), "POST", "/nowhere", AUTH, EVENT), std::string("NOT HTTP\r\n\r\n")}) {
    RawClient client(port());
    ASSERT_TRUE(client.send(request));
    EXPECT_NE(client.read_status(), 200) << request;
    EXPECT_TRUE(client.closed_by_peer()) << request;
  }
}

TEST_F(HookServerTest, AcceptedRequestsKeepTheConnectionAndArePipelined) {
  RawClient client(port());
  const std::string hook = http_request(port(), "POST", "/quorvel/hook", AUTH, EVENT);
  ASSERT_TRUE(client.send(hook + http_request(port(), "GET", "/quorvel/health", AUTH) + hook));
  EXPECT_EQ(client.read_status(), 200);
  EXPECT_EQ(client.read_status(), 200);
  EXPECT_EQ(client.read_status(), 200);
  ASSERT_TRUE(client.send(hook));
  EXPECT_EQ(client.read_status(), 200);
  EXPECT_EQ(events().size(), 3u);
  // Answers carry no body.
  EXPECT_NE(client.last_head().find("Content-Length: 0"), std::string::npos);
}

TEST_F(HookServerTest, AChunkedBodyIsRead) {
  RawClient client(port());
  std::string request =
      "POST /quorvel/hook HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\n" + AUTH + "\r\n";
  request += "10\r\n" + EVENT.substr(0, 16) + "\r\n";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", EVENT.size() - 16);
  request += std::string(size) + "\r\n" + EVENT.substr(16) + "\r\n0\r\n\r\n";
  ASSERT_TRUE(client.send(request));
  EXPECT_EQ(client.read_status(), 200);
  EXPECT_EQ(events().size(), 1u);
}

struct CutCase {
  std::string name;
  std::string prefix;  // the start of the body; spaces fill it up to the limit
  std::size_t beyond;  // bytes after the limit
  int status;
};

class HookBodyCut : public HookServerTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(HookBodyCut, ReadsAtMostTheLimit) {
  const CutCase& c = GetParam();
  std::string body = c.prefix;
  body.resize(HOOK_BODY_LIMIT, ' ');
  body.append(c.beyond, 'x');
  // The server answers or gives up within its own deadlines for the body and the answer; under
  // a sanitizer reading and parsing 16 MiB takes a while, so that is what the client waits.
  const HookServerLimits limits;
  RawClient client(port(), limits.body_timeout + limits.write_timeout);
  ASSERT_TRUE(client.send(http_request(port(), "POST", "/quorvel/hook", AUTH, body)));
  EXPECT_EQ(client.read_status(), c.status);
  if (c.beyond > 0) {
    EXPECT_TRUE(client.closed_by_peer());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HookBodyCut,
                         ::testing::Values(CutCase{"ExactlyTheLimit", EVENT, 0, 200},
                                           CutCase{"DocumentEndsBeforeTheCut", EVENT, 4096, 200},
                                           CutCase{"DocumentRunsPastTheCut",
                                                   "{\"session_id\":\"s\",\"x\":\"", 4096, 400},
                                           CutCase{"GarbageBeforeTheCut", EVENT + "x", 10, 400}),
                         [](const auto& info) { return info.param.name; });

TEST(HookServerDeadlines, ASlowHeaderIsCutOffWithoutStallingOthers) {
  HookServerLimits limits;
  limits.header_timeout = 300ms;
  limits.idle_timeout = 300ms;
  auto bound = HookServer::bind(0, limits);
  ASSERT_TRUE(bound.ok());
  auto server = bound.value();
  std::atomic<int> applied{0};
  server->serve("Bearer " + TOKEN, [&](const HookEvent&) { ++applied; });

  RawClient slow(server->port());
  ASSERT_TRUE(slow.send("POST /quorvel/hook HTTP/1.1\r\n" + host_header(server->port())));
  // While it dawdles, a hook from someone else goes through.
  EXPECT_EQ(http_exchange(server->port(),
                          http_request(server->port(), "POST", "/quorvel/hook", AUTH, EVENT)),
            200);
  EXPECT_TRUE(slow.closed_by_peer());

  RawClient idle(server->port());
  EXPECT_TRUE(idle.closed_by_peer());

  RawClient trickle(server->port());
  // A byte at a time, each in time for an idle deadline, but not for the header's whole deadline.
  bool cut = false;
  for (char c :
       "GET /quorvel/health HTTP/1.1\r\n" + host_header(server->port()) + "X-Slow: aaaaaaaaaaaa") {
    if (!trickle.send(std::string(1, c))) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(cut || trickle.closed_by_peer());
  EXPECT_EQ(applied.load(), 1);
  server->stop();
  server->join();
}

TEST(HookServerCap, ANewConnectionTakesThePlaceOfTheLongestIdle) {
  HookServerLimits limits;
  limits.max_connections = 2;
  auto bound = HookServer::bind(0, limits);
  ASSERT_TRUE(bound.ok());
  auto server = bound.value();
  server->serve("Bearer " + TOKEN, nullptr);

  const std::string health = http_request(server->port(), "GET", "/quorvel/health", AUTH);
  RawClient first(server->port());
  ASSERT_EQ(first.send(health), true);
  ASSERT_EQ(first.read_status(), 200);  // now kept alive and idle, the longest
  RawClient second(server->port());
  ASSERT_EQ(second.send(health), true);
  ASSERT_EQ(second.read_status(), 200);

  EXPECT_EQ(http_exchange(server->port(), health), 200);
  EXPECT_TRUE(first.closed_by_peer());

  // With every place taken by a request in progress (authorised, its body on the way), a
  // newcomer is closed at once.
  const std::string partial = "POST /quorvel/hook HTTP/1.1\r\n" + host_header(server->port()) +
                              AUTH + "Content-Length: 100\r\n\r\n{";
  RawClient busy1(server->port());
  ASSERT_TRUE(busy1.send(partial));
  std::this_thread::sleep_for(100ms);  // its header is read: it is busy, not waiting
  RawClient busy2(server->port());
  ASSERT_TRUE(busy2.send(partial));
  std::this_thread::sleep_for(100ms);
  RawClient late(server->port());
  EXPECT_TRUE(late.closed_by_peer());
  server->stop();
  server->join();
}

// Slow clients: each opens a connection, sends a byte of a header a second, and comes back as
// soon as it is cut. Together they are far more than the connection cap.
class TricklingClients {
 public:
  TricklingClients(std::uint16_t port, int count) : port_(port) {
    for (int i = 0; i < count; ++i) clients_.push_back(std::make_unique<RawClient>(port_));
    thread_ = std::thread([this] { run(); });
  }
  ~TricklingClients() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    const std::string header = "POST /quorvel/hook HTTP/1.1\r\n" + host_header(port_) + AUTH;
    std::vector<std::size_t> sent(clients_.size(), 0);
    while (!stop_) {
      for (std::size_t i = 0; i < clients_.size() && !stop_; ++i) {
        if (!clients_[i]->send(header.substr(sent[i] % header.size(), 1))) {
          clients_[i] = std::make_unique<RawClient>(port_);
          sent[i] = 0;
          continue;
        }
        ++sent[i];
      }
      for (int step = 0; step < 20 && !stop_; ++step) std::this_thread::sleep_for(50ms);
    }
  }

  std::uint16_t port_;
  std::vector<std::unique_ptr<RawClient>> clients_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(HookServerTest, TricklingClientsNeverShutAHookOut) {
  std::optional<TricklingClients> slow;
  slow.emplace(port(), 150);
  std::this_thread::sleep_for(1500ms);  // every place is taken, and taken again

  // Claude Code's way: one kept-alive connection, one request at a time.
  RawClient client(port());
  const std::string hook = http_request(port(), "POST", "/quorvel/hook", AUTH, EVENT);
  int answered = 0;
  for (int i = 0; i < 200; ++i) {
    if (client.send(hook) && client.read_status() == 200) ++answered;
  }
  EXPECT_EQ(answered, 200);
  // A newcomer gets through too.
  EXPECT_EQ(http_exchange(port(), hook), 200);
  slow.reset();
  EXPECT_EQ(events().size(), 201u);
}

// A local socket whose receive buffer is as small as the system allows, so that answers it does
// not read back up to the server at once. Connecting gives up after a second; sending never
// waits (false only when the connection is gone, not when the socket is full).
class NonReader {
 public:
  // With `small_buffer` false the socket keeps the system's receive buffer, in which a great many
  // answers fit before any of them backs up to the server.
  explicit NonReader(std::uint16_t port, bool small_buffer = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    const int smallest = 1;
    if (small_buffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    // Each request goes out when it is offered, not held back until the last one is
    // acknowledged: a client that sends one request at a time stays one at a time.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    timeval second{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~NonReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  NonReader(const NonReader&) = delete;
  NonReader& operator=(const NonReader&) = delete;

  bool open() const { return fd_ >= 0; }

  // What the socket takes of `bytes` now; -1 when the connection is gone.
  long offer(std::string_view bytes) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return n;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  }

 private:
  int fd_ = -1;
};

// Local clients that pipeline requests and never read an answer, each back on a new connection
// as soon as its last one is gone.
class PipeliningClients {
 public:
  PipeliningClients(std::uint16_t port, std::size_t count, std::string burst, bool small_buffers)
      : port_(port), burst_(std::move(burst)), small_buffers_(small_buffers), clients_(count) {
    thread_ = std::thread([this] { run(); });
  }
  ~PipeliningClients() {
    stop_ = true;
    thread_.join();
  }
  // How many connections they made so far.
  long connections() const { return connections_; }

 private:
  void run() {
    while (!stop_) {
      for (auto& client : clients_) {
        if (stop_) break;
        if (!client || client->offer(burst_) < 0) {
          client = std::make_unique<NonReader>(port_, small_buffers_);
          if (!client->open()) {
            client.reset();
            continue;
          }
          ++connections_;
          client->offer(burst_);
        }
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  std::uint16_t port_;
  std::string burst_;
  bool small_buffers_;
  std::vector<std::unique_ptr<NonReader>> clients_;
  std::atomic<long> connections_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Who the clients that never read are: strangers without the token, whose health checks are
// answered once and closed; or holders of the token, whose hooks and health checks are all
// accepted on kept-alive connections and whose answers fit, unread, in the socket buffers.
enum class NonReaders { WithoutToken, WithToken };

// How Claude Code reaches the endpoint: one kept-alive connection per session, or (another
// client's way) a new connection for every hook.
enum class HookConnections { KeptAlive, OnePerHook };

class HookFlood
    : public HookServerTest,
      public ::testing::WithParamInterface<std::tuple<NonReaders, HookConnections>> {};

TEST_P(HookFlood, ClientsThatNeverReadShutNoHookOut) {
  const auto [non_readers, connections] = GetParam();
  const bool token = non_readers == NonReaders::WithToken;
  std::string burst;
  for (int i = 0; i < 32; ++i) {
    if (token) {
      burst += http_request(port(), "POST", "/quorvel/hook", AUTH,
                            R"({"session_id":"stranger","hook_event_name":"Stop"})");
      burst += http_request(port(), "GET", "/quorvel/health", AUTH);
    } else {
      burst += http_request(port(), "GET", "/quorvel/health", "");
      burst += http_request(port(), "GET", "/quorvel/health", "");
    }
  }
  std::optional<PipeliningClients> strangers;
  strangers.emplace(port(), 300, burst, !token);
  // Until every place has been taken, and taken again.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (strangers->connections() < 600 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(strangers->connections(), 600) << "connections the strangers made within 10 s";

  // 1,000 hooks at 200 a second from eight sessions, each waiting for its answer before its next
  // hook. None is sent again: every one must be answered 200 the first time.
  constexpr int SESSIONS = 8;
  constexpr int HOOKS = 125;    // per session
  constexpr auto EVERY = 40ms;  // per session
  const bool kept_alive = connections == HookConnections::KeptAlive;
  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> sessions;
  const auto start = std::chrono::steady_clock::now();
  for (int s = 0; s < SESSIONS; ++s) {
    sessions.emplace_back([&, s] {
      const std::string hook = http_request(
          port(), "POST", "/quorvel/hook", AUTH,
          R"({"session_id":"s)" + std::to_string(s) + R"(","hook_event_name":"PreToolUse"})");
      std::unique_ptr<RawClient> client;
      for (int i = 0; i < HOOKS; ++i) {
        std::this_thread::sleep_until(start + EVERY * i + EVERY * s / SESSIONS);
        if (!client || !kept_alive) client = std::make_unique<RawClient>(port());
        const int status = client->send(hook) ? client->read_status() : -1;
        if (status != 200) {
          std::lock_guard lock(mutex);
          failures.push_back("session " + std::to_string(s) + " hook " + std::to_string(i) + ": " +
                             (status < 0   ? "not sent"
                              : status > 0 ? std::to_string(status)
                                           : "no answer, " + client->last_failure()));
          client.reset();  // the next hook comes on a new connection, as Claude Code's would
        }
      }
    });
  }
  for (auto& session : sessions) session.join();
  const long made = strangers->connections();
  strangers.reset();
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << SESSIONS * HOOKS
                                << " hooks failed while strangers made " << made
                                << " connections; first: " << failures.front();
  const auto seen = events();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "PreToolUse"),
            static_cast<long>(SESSIONS * HOOKS - failures.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Clients, HookFlood,
    ::testing::Combine(::testing::Values(NonReaders::WithoutToken, NonReaders::WithToken),
                       ::testing::Values(HookConnections::KeptAlive, HookConnections::OnePerHook)),
    [](const auto& info) {
      const bool token = std::get<0>(info.param) == NonReaders::WithToken;
      const bool kept_alive = std::get<1>(info.param) == HookConnections::KeptAlive;
      return std::string(token ? "WithToken" : "WithoutToken") +
             (kept_alive ? "KeptAlive" : "OnePerHook");
    });

TEST(HookServerCap, AClientThatReadsNoAnswersGivesWayFirst) {
  HookServerLimits limits;
  limits.max_connections = 2;
  auto bound = HookServer::bind(0, limits);
  ASSERT_TRUE(bound.ok());
  auto server = bound.value();
  server->serve("Bearer " + TOKEN, nullptr);
  const std::uint16_t port = server->port();
  const std::string hook = http_request(port, "POST", "/quorvel/hook", AUTH, EVENT);

  // A session kept alive and idle, the longest of all.
  RawClient session(port);
  ASSERT_TRUE(session.send(hook));
  ASSERT_EQ(session.read_status(), 200);

  // A client with the token that pipelines requests and reads none of the answers, until the
  // server, stuck writing to it, stops taking its requests.
  NonReader deaf(port);
  ASSERT_TRUE(deaf.open());
  const std::string own = http_request(port, "GET", "/quorvel/health", AUTH);
  std::string pipeline;
  for (int i = 0; i < 256; ++i) pipeline += own;
  auto quiet_since = std::chrono::steady_clock::now();
  const auto deadline = quiet_since + 20s;
  long taken = 0;
  while (std::chrono::steady_clock::now() - quiet_since < 500ms) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "the server still took requests after 20 s; " << taken << " bytes so far";
    const long n = deaf.offer(pipeline);
    ASSERT_GE(n, 0) << "the server closed the client that reads nothing";
    if (n > 0) quiet_since = std::chrono::steady_clock::now();
    taken += n;
    std::this_thread::sleep_for(10ms);
  }

  // At the cap a newcomer takes the place of the client that reads nothing, not the session's.
  EXPECT_EQ(http_exchange(port, hook), 200);
  EXPECT_TRUE(session.send(hook));
  EXPECT_EQ(session.read_status(), 200);
  server->stop();
  server->join();
}

TEST(HookServerCap, AClientWhoseAnswersBackUpGivesWayFirst) {
  HookServerLimits limits;
  limits.max_connections = 2;
  auto bound = HookServer::bind(0, limits);
  ASSERT_TRUE(bound.ok());
  auto server = bound.value();
  server->serve("Bearer " + TOKEN, nullptr);
  const std::uint16_t port = server->port();
  const std::string hook = http_request(port, "POST", "/quorvel/hook", AUTH, EVENT);

  // A session kept alive and idle, the longest of all.
  RawClient session(port);
  ASSERT_TRUE(session.send(hook));
  ASSERT_EQ(session.read_status(), 200);

  // A client with the token that sends one request at a time, never ahead of the server, and
  // reads none of the answers, until they fill its small receive buffer and wait in the
  // server's socket. The server still has room for more: it is idle, not stuck writing.
  NonReader deaf(port);
  ASSERT_TRUE(deaf.open());
  const std::string own = http_request(port, "GET", "/quorvel/health", AUTH);
  for (int i = 0; i < 120; ++i) {
    ASSERT_EQ(deaf.offer(own), static_cast<long>(own.size())) << "request " << i;
    std::this_thread::sleep_for(2ms);
  }
  std::this_thread::sleep_for(100ms);

  // At the cap a newcomer takes the place of the client with answers unread, not the session's.
  EXPECT_EQ(http_exchange(port, hook), 200);
  EXPECT_TRUE(session.send(hook));
  EXPECT_EQ(session.read_status(), 200);
  server->stop();
  server->join();
}

TEST_F(HookServerTest, ALargeBodyDoesNotHoldUpOtherClients) {
  // A body near the limit that takes the JSON reader a while: a long array in a skipped member.
  std::string large = R"({"session_id":"large","hook_event_name":"Stop","x":[)";
  while (large.size() < HOOK_BODY_LIMIT - 16) large += "0,";
  large += "0]}";
  std::thread sender([&] {
    const HookServerLimits limits;
    RawClient client(port(), limits.body_timeout + limits.write_timeout);
    EXPECT_TRUE(client.send(http_request(port(), "POST", "/quorvel/hook", AUTH, large)));
    EXPECT_EQ(client.read_status(), 200);
  });
  std::this_thread::sleep_for(100ms);
  const std::string small =
      http_request(port(), "POST", "/quorvel/hook", AUTH,
                   R"({"session_id":"small","hook_event_name":"UserPromptSubmit"})");
  EXPECT_EQ(http_exchange(port(), small), 200);
  sender.join();
  // The small hook came later and was applied first: it did not wait for the large one.
  EXPECT_EQ(events(), (std::vector<std::string>{"UserPromptSubmit", "Stop"}));
}

TEST(HookServerOrder, RequestsAreHandledOneAtATime) {
  auto bound = HookServer::bind(0);
  ASSERT_TRUE(bound.ok());
  auto server = bound.value();
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> handled{0};
  server->serve("Bearer " + TOKEN, [&](const HookEvent&) {
    const int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(20ms);
    --inside;
    ++handled;
  });
  std::vector<std::thread> clients;
  for (int i = 0; i < 6; ++i) {
    clients.emplace_back([&] {
      RawClient client(server->port());
      client.send(http_request(server->port(), "POST", "/quorvel/hook", AUTH, EVENT));
      client.read_status();
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(handled.load(), 6);
  EXPECT_EQ(most.load(), 1);
  server->stop();
  server->join();
}

TEST(HookServerBind, ATakenPortIsAnErrorAndStopFreesIt) {
  auto first = HookServer::bind(0);
  ASSERT_TRUE(first.ok());
  const std::uint16_t port = first.value()->port();
  auto second = HookServer::bind(port);
  ASSERT_FALSE(second.ok());
  EXPECT_FALSE(second.error().empty());

  first.value()->serve("Bearer " + TOKEN, nullptr);
  EXPECT_EQ(http_exchange(port, http_request(port, "GET", "/quorvel/health", "")), 200);
  RawClient open(port);  // a connection still open when the server stops
  ASSERT_TRUE(open.connected());
  first.value()->stop();
  first.value()->join();
  EXPECT_TRUE(open.closed_by_peer());
  EXPECT_FALSE(RawClient(port).connected());
  // The handle still exists, yet the port is free again.
  auto again = HookServer::bind(port);
  EXPECT_TRUE(again.ok()) << (again.ok() ? "" : again.error());
}

TEST(HookServerBind, StopBeforeServingAndDroppingTheHandleAreSafe) {
  auto bound = HookServer::bind(0);
  ASSERT_TRUE(bound.ok());
  bound.value()->stop();
  auto served = HookServer::bind(0);
  ASSERT_TRUE(served.ok());
  served.value()->serve("Bearer x", nullptr);
  served.value()->stop();
  served.value()->join();
}

TEST(HookDecision, MatchesTheServerWithoutASocket) {
  int applied = 0;
  const HookServer::Handler count = [&](const HookEvent&) { ++applied; };
  const std::string auth = "Bearer " + TOKEN;
  constexpr std::uint16_t PORT = 47821;
  const auto decide = [&](std::string_view bytes, std::size_t body_limit = HOOK_BODY_LIMIT) {
    return decide_hook_request(bytes, PORT, auth, count, body_limit);
  };
  EXPECT_EQ(decide(http_request(PORT, "GET", "/quorvel/health", "")).status, 200);
  EXPECT_EQ(decide(http_request(PORT + 1, "GET", "/quorvel/health", "")).status, 403);
  EXPECT_EQ(
      decide(http_request(PORT, "POST", "/quorvel/hook", AUTH + "Origin: null\r\n", EVENT)).status,
      403);
  EXPECT_EQ(decide(http_request(PORT, "POST", "/quorvel/hook", "", EVENT)).status, 401);
  EXPECT_EQ(decide(http_request(PORT, "POST", "/quorvel/hook", AUTH, "{}")).status, 400);
  auto accepted =
      decide(http_request(PORT, "POST", "/quorvel/hook", AUTH + "Expect: 100-continue\r\n", EVENT));
  EXPECT_EQ(accepted.status, 200);
  EXPECT_TRUE(accepted.sent_continue);
  EXPECT_EQ(decide("GET /quorvel/health HTTP/1.1\r\n").status, 0);
  EXPECT_EQ(decide("\x01\x02 nonsense\r\n\r\n").status, 400);
  auto cut = decide(http_request(PORT, "POST", "/quorvel/hook", AUTH, EVENT + "      xx"),
                    EVENT.size() + 4);
  EXPECT_TRUE(cut.body_cut);
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(applied, 2);
}

TEST(ConstantTimeEqual, ComparesLengthAndBytes) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  EXPECT_FALSE(constant_time_equal("ab", "abc"));
  EXPECT_FALSE(constant_time_equal(std::string("a\0", 2), "a"));
}

}  // namespace
}  // namespace quorvel
