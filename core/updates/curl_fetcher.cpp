/*
 * Downloads one https body into memory through libcurl, holding it to a byte cap, time-outs and
 * the address rules of a FetchPolicy. Each get sets up a fresh handle and a Transfer on its own
 * stack, and curl calls back into open_socket and on_write while the transfer runs. Those
 * callbacks can only end the transfer, so they note the reason in the Transfer, and get turns it
 * into an error text afterwards.
 */
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>

#include "core/updates/fetcher.hpp"

namespace quorvel::updates {

namespace {

bool is_loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
    // An IPv4 loopback address written as IPv6.
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return v6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// What the callbacks share with get during one transfer. The pointers are borrowed, so the policy,
// handle and chunk callback must outlive curl_easy_perform. The two flags exist because curl's own
// result code does not say why a callback stopped it.
struct Transfer {
  const FetchPolicy* policy = nullptr;
  CURL* curl = nullptr;
  std::uint64_t max_bytes = 0;
  const ChunkCallback* on_chunk = nullptr;
  std::string body;
  bool too_large = false;
  bool loopback_refused = false;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Counts the bytes actually received, so the cap holds even when the server states no size or a
  // wrong one. The chunk that would cross it is dropped whole: with a cap of 100 and 90 bytes
  // held, a chunk of 11 ends the transfer, while one of 10 still fits.
  if (transfer->body.size() + n > transfer->max_bytes) {
    transfer->too_large = true;
    return 0;  // ends the transfer
  }
  transfer->body.append(data, n);
  if (transfer->on_chunk && *transfer->on_chunk) {
    // curl reports -1 when the server stated no length; that and 0 both reach the callback as no
    // total.
    curl_off_t total = -1;
    curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    std::optional<std::uint64_t> stated;
    if (total > 0) stated = static_cast<std::uint64_t>(total);
    (*transfer->on_chunk)(n, stated);
  }
  return n;
}

// Every connection, redirects included, opens its socket here: close-on-exec, so no child the
// program starts keeps it, and never to a loopback address unless the build allows it.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->policy->allow_loopback && is_loopback(&address->addr)) {
    transfer->loopback_refused = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

class CurlFetcher : public Fetcher {
 public:
  explicit CurlFetcher(FetchPolicy policy) : policy_(std::move(policy)) {
    // The global set-up must run once per process and before any handle is made, however many
    // fetchers are built and on whichever threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<std::string> get(const std::string& url, const FetchLimits& limits,
                          const ChunkCallback& on_chunk) override {
    if (!url.starts_with("https://")) return fail("not an https address: " + url);
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return fail("cannot start a download");
    Transfer transfer;
    transfer.policy = &policy_;
    transfer.curl = curl;
    transfer.max_bytes = limits.max_bytes;
    transfer.on_chunk = &on_chunk;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed, so the scheme has to be limited for them too; the prefix test above
    // sees only the first address.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Without this curl may use signals for time-outs, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Turns a status of 400 or above into an error, so an error page is not returned as the body.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(limits.total_timeout.count()));
    // A stalled server is given up on long before the total time-out.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    // Refuses a stated size above the cap before the body is read; on_write covers the rest.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, policy_.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
    if (!policy_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, policy_.ca_file.c_str());

    const CURLcode code = curl_easy_perform(curl);
    // Both strings belong to the handle, so they are copied before the cleanup frees them. The
    // effective address is the last one tried after redirects, which makes the errors name the
    // server that failed.
    char* last_url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &last_url);
    const std::string where = last_url != nullptr ? last_url : url;
    char* refused_redirect = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &refused_redirect);
    const std::string redirect = refused_redirect != nullptr ? refused_redirect : "";
    curl_easy_cleanup(curl);

    // Success comes first: a host with several addresses may have had a loopback one refused and
    // then been reached at another.
    if (code == CURLE_OK) return std::move(transfer.body);
    const std::string cap = std::to_string(limits.max_bytes);
    // The flags are tested before curl's own text, which would only speak of a failed write or
    // connection.
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return fail(where + " is larger than " + cap + " bytes");
    }
    if (transfer.loopback_refused) return fail("a loopback address is not allowed: " + where);
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
      return fail("not an https address: " + (redirect.empty() ? where : redirect));
    }
    // The error buffer holds the more exact text but may be left empty, so the general text for
    // the code stands in.
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return fail(where + ": " + text);
  }

 private:
  FetchPolicy policy_;
};

}  // namespace

std::shared_ptr<Fetcher> make_curl_fetcher(FetchPolicy policy) {
  return std::make_shared<CurlFetcher>(std::move(policy));
}

}  // namespace quorvel::updates
