#pragma once
// Which body answers each command of the table: every folder's bodies gathered in one place, and
// the shell's entry for the commands the web documents invoke.
#include "core/platform/shell.hpp"
#include "core/state/app.hpp"
#include "core/state/commands.hpp"

namespace quorvel {

// Every body the program has, built once.
const CommandHandlers& command_handlers();

// The shell's entry for every command a web document invokes. False: not a command we handle.
bool dispatch_command(App& app, platform::Invoke& invoke);

}  // namespace quorvel
