#pragma once
// The entry of every command request from the pages.

#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "commands/command_request.hpp"

namespace ovindra::commands {

// Called by the shell on its main thread, one request at a time. True when the name is a
// command: the request is then answered exactly once, at once or later from a task. False
// when it is none: nothing was answered, and the shell answers with `not_found_text`.
bool invoke_handler(ovindra::base::AppHandle& app, CommandRequest request);

std::string not_found_text(std::string_view name);

}  // namespace ovindra::commands
