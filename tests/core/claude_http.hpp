#pragma once
// A raw HTTP/1.1 client over a real loopback socket for the hook endpoint's tests: it sends
// exactly the bytes a test writes and reads answers one at a time, with a receive time-out so a
// test never hangs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel::testing {

class RawClient {
 public:
  explicit RawClient(std::uint16_t port,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    timeval tv{};
    tv.tv_sec = static_cast<long>(timeout.count() / 1000);
    tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  // False when the peer has gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The status of the next answer (its body, by Content-Length, is consumed too); 0 when the
  // connection ended or nothing came within the time-out.
  int read_status() {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return 0;
    }
    const std::string head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    last_head_ = head;
    int status = 0;
    if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return 0;
    std::from_chars(head.data() + 9, head.data() + 12, status);
    std::size_t length = 0;
    for (std::string_view key : {"Content-Length: ", "content-length: "}) {
      if (auto at = head.find(key); at != std::string::npos) {
        std::from_chars(head.data() + at + key.size(), head.data() + head.size(), length);
      }
    }
    while (buffer_.size() < length) {
      if (!fill()) return 0;
    }
    buffer_.erase(0, length);
    return status;
  }

  // The header block of the last answer read.
  const std::string& last_head() const { return last_head_; }

  // Why the last read came to nothing: "closed" (end of file), "timed out", or the system's text.
  const std::string& last_failure() const { return last_failure_; }

  // True when the server closed the connection (a read gives end of file or a reset) within the
  // time-out, with nothing else arriving first.
  bool closed_by_peer() {
    if (!buffer_.empty()) return false;
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  bool fill() {
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0) last_failure_ = "closed";
    if (n < 0) {
      last_failure_ = errno == EAGAIN || errno == EWOULDBLOCK ? "timed out" : std::strerror(errno);
    }
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
  std::string last_head_;
  std::string last_failure_;
};

// A complete request with a Content-Length, for the endpoint on `port` (its Host header, as
// Claude Code and curl write it).
inline std::string http_request(std::uint16_t port, std::string_view method,
                                std::string_view target, std::string_view headers,
                                std::string_view body = {}) {
  std::string text(method);
  text += " ";
  text += target;
  text += " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  text += headers;
  if (!body.empty() || method == "POST") {
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "\r\n";
  text += body;
  return text;
}

// One request on a fresh connection; the answer's status, 0 for none.
inline int http_exchange(std::uint16_t port, const std::string& request) {
  RawClient client(port);
  if (!client.connected() || !client.send(request)) return 0;
  return client.read_status();
}

}  // namespace quorvel::testing
