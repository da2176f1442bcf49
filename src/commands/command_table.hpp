#pragma once
// The program's commands: each name with where its body runs and how it reads its parameters.

#include <boost/asio/awaitable.hpp>

#include <span>
#include <string_view>
#include <variant>

#include "commands/arguments.hpp"

namespace ovindra::commands {

// Runs on the main thread inside the dispatcher and must not wait for slow work.
using MainBody = CommandOutcome (*)(Arguments&);
// Runs as a task on the async runtime.
using TaskBody = boost::asio::awaitable<CommandOutcome> (*)(Arguments&);

struct Command {
  std::string_view name;
  std::variant<MainBody, TaskBody> body;
};

std::span<const Command> command_table();

}  // namespace ovindra::commands
