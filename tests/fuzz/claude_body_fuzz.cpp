// Fuzz target of the hook endpoint's request reader. The first byte picks what the rest is:
//   odd:  a hook body, read as a hook event and applied to a session table;
//   even: a whole HTTP request, taken through the same steps as the server (header, host and
//         origin, route, token, "100 Continue", body cut at a small limit, event), each
//         accepted event applied.
// Nothing may crash, leak, hang or trip a sanitizer, whatever the bytes.
//
// Built with libFuzzer where clang has it; otherwise the same entry is driven by a deterministic
// mutator below, so the target still runs briefly in every test run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/modules/claude_code/server.hpp"
#include "core/modules/claude_code/sessions.hpp"

namespace {

constexpr std::string_view AUTHORIZATION = "Bearer t";
// The port the seeds name in their Host header.
constexpr std::uint16_t PORT = 47821;
// Small, so that inputs of a fuzzer's usual length reach the cut too.
constexpr std::size_t BODY_LIMIT = 512;

void apply_event(quorvel::SessionTable& table, const quorvel::HookEvent& event) {
  static std::uint64_t clock = 0;
  quorvel::apply_hook_event(table, event, quorvel::SessionClock::time_point{}, ++clock);
  if (table.size() > 64) quorvel::sweep_sessions(table, quorvel::SessionClock::time_point{}, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  static quorvel::SessionTable table;
  if ((data[0] & 1) != 0) {
    auto event = quorvel::parse_hook_event(bytes);
    if (event) apply_event(table, event.value());
    return 0;
  }
  quorvel::decide_hook_request(
      bytes, PORT, AUTHORIZATION,
      [](const quorvel::HookEvent& event) { apply_event(table, event); }, BODY_LIMIT, 4096);
  return 0;
}

#ifdef QUORVEL_LIBFUZZER
// The harness links the reader alone: the server's log lines go nowhere, and its thread helper
// is the plain one.
#include <functional>
#include <thread>

#include "core/base/log.hpp"
#include "core/base/threads.hpp"

namespace quorvel {
namespace log {
void write(Level, std::string_view, std::string_view) {}
}  // namespace log
std::thread spawn_thread(std::string, std::function<void()> body) {
  return std::thread(std::move(body));
}
bool run_guarded(const std::string&, const std::function<void()>& body) {
  body();
  return true;
}
}  // namespace quorvel

#else
// Without libFuzzer: every seed file given on the command line, then a fixed number of
// deterministic mutations of them (byte flips, inserts, cuts, splices, repeats).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> seeds;
  long runs = 200000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-runs=", 0) == 0) {
      runs = std::stol(arg.substr(6));
      continue;
    }
    if (!arg.empty() && arg[0] == '-') continue;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(arg, ec)) {
      std::ifstream file(entry.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
  }
  if (seeds.empty()) seeds.emplace_back("\x01{}");
  std::mt19937_64 random(1);
  const auto pick = [&](std::size_t n) { return n == 0 ? 0 : random() % n; };
  static const std::string tokens[] = {"{",
                                       "}",
                                       "[",
                                       "]",
                                       "\"",
                                       ":",
                                       ",",
                                       "\\u0000",
                                       "\r\n",
                                       "null",
                                       "1e999",
                                       "-0",
                                       "\xff",
                                       "\xc3\xa9",
                                       "/",
                                       "\\",
                                       "Content-Length: 99999999999\r\n",
                                       "Expect: 100-continue\r\n",
                                       "Transfer-Encoding: chunked\r\n",
                                       "0\r\n\r\n"};
  for (const auto& seed : seeds) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
  }
  for (long run = 0; run < runs; ++run) {
    std::string input = seeds[pick(seeds.size())];
    const int edits = 1 + static_cast<int>(pick(8));
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = pick(input.size() + 1);
      switch (pick(6)) {
        case 0:
          if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1 << pick(8));
          break;
        case 1:
          input.insert(at, tokens[pick(std::size(tokens))]);
          break;
        case 2:
          input.erase(at, pick(32));
          break;
        case 3:
          input.insert(at, std::string(pick(300), tokens[pick(4)][0]));
          break;
        case 4: {
          const std::string& other = seeds[pick(seeds.size())];
          const std::size_t from = pick(other.size());
          input.insert(at, other.substr(from, pick(other.size() - from + 1)));
          break;
        }
        default:
          input.resize(at);
          break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  std::cout << "ran " << runs << " mutated inputs over " << seeds.size() << " seeds\n";
  return 0;
}
#endif
