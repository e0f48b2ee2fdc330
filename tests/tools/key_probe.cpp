// Takes and gives back key groups through the program's own X11 key layer, for the end-to-end
// tests, and prints every press it is handed as "key CODE". Reads one command per line from
// standard input: "take volume", "take media", "give volume", "give media". The layer's log
// lines go to standard output too.
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "core/platform/linux/keys_x11.hpp"

using quorvel::platform::KeyCode;
using quorvel::platform::KeyGroups;

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::shared_ptr<quorvel::platform::Keys> keys = quorvel::platform::make_x11_keys();
  keys->set_press_handler([](KeyCode code) {
    std::printf("key %d\n", static_cast<int>(code));
    std::fflush(stdout);
  });
  KeyGroups taken{};
  std::string verb;
  std::string group;
  while (std::cin >> verb >> group) {
    const std::size_t index = group == "volume" ? 0 : 1;
    taken[index] = verb == "take";
    keys->set_taken(taken);
  }
  return 0;
}
