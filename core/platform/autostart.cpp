#include "core/platform/autostart.hpp"

namespace quorvel {

std::string quote_exec_argument(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // A desktop entry's string values treat the backslash as an escape of their own.
  std::string value;
  for (char c : quoted) {
    if (c == '\n')
      value += "\\n";
    else if (c == '\r')
      value += "\\r";
    else if (c == '\t')
      value += "\\t";
    else if (c == '\\')
      value += "\\\\";
    else
      value += c;
  }
  // A field code would be expanded by the launcher; a literal percent sign is written twice.
  std::string out;
  for (char c : value) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string autostart_entry(std::string_view product_name, std::string_view program_path) {
  std::string text = "[Desktop Entry]\nType=Application\nName=";
  text += product_name;
  text += "\nExec=";
  text += quote_exec_argument(program_path);
  text += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

}  // namespace quorvel
