#include "commands/dispatcher.hpp"

#include <boost/asio/strand.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <memory>

#include "commands/command_table.hpp"

namespace ovindra::commands {

namespace {

// A result that cannot be written as JSON (text that is not UTF-8) fails the call with the
// writer's own text instead of leaving the page without an answer.
CommandAnswer to_answer(const CommandOutcome& outcome) {
  const auto& value = outcome ? *outcome : outcome.error().value;
  try {
    return CommandAnswer{outcome.has_value(), value.dump()};
  } catch (const nlohmann::json::exception& failure) {
    return CommandAnswer{false, nlohmann::ordered_json(failure.what()).dump()};
  }
}

const Command* find_command(std::string_view name) {
  const auto table = command_table();
  auto found = std::find_if(table.begin(), table.end(), [&](const Command& command) { return command.name == name; });
  return found == table.end() ? nullptr : &*found;
}

boost::asio::awaitable<void> run_task(ovindra::base::AppHandle& app, TaskBody body, std::shared_ptr<CommandRequest> request) {
  Arguments arguments(app, *request);
  // A body that ends by an exception still answers, so the page never waits forever.
  CommandOutcome outcome = nlohmann::ordered_json();
  try {
    outcome = co_await body(arguments);
  } catch (const std::exception& failure) {
    outcome = unexpected(CommandFailure(ovindra::base::AppError::internal(failure.what())));
  }
  request->respond(to_answer(outcome));
}

}  // namespace

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool invoke_handler(ovindra::base::AppHandle& app, CommandRequest request) {
  const Command* command = find_command(request.name);
  if (!command) return false;
  if (const auto* body = std::get_if<MainBody>(&command->body)) {
    Arguments arguments(app, request);
    request.respond(to_answer((*body)(arguments)));
    return true;
  }
  auto owned = std::make_shared<CommandRequest>(std::move(request));
  // On a strand of its own: a body's racing waits must not run on two threads at once.
  boost::asio::co_spawn(boost::asio::make_strand(app.runtime()),
                        run_task(app, std::get<TaskBody>(command->body), std::move(owned)), boost::asio::detached);
  return true;
}

}  // namespace ovindra::commands
