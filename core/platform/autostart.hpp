#pragma once
// The text of the XDG autostart entry that starts the program with the session.
#include <string>
#include <string_view>

namespace quorvel {

// The program path as one argument of a desktop entry's Exec key: double-quoted, with the
// characters that are special inside quotes escaped, then escaped once more as a string value.
std::string quote_exec_argument(std::string_view path);

std::string autostart_entry(std::string_view product_name, std::string_view program_path);

}  // namespace quorvel
