#pragma once
// The host's wait before the hand-over: the first of the person's commands, the viewer's
// messages and a deadline, looked at in that fixed order every time. A source that is not
// chosen keeps what it holds.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <variant>

#include "session/session_command.hpp"
#include "signaling/signal_channel.hpp"

namespace ovindra::session::host {

namespace step {
// Empty once the command channel has closed.
struct Command {
  std::optional<SessionCommand> command;
};
// Empty once the signal channel has ended.
struct Message {
  std::optional<signaling::SignalMessage> message;
};
struct Deadline {};
}  // namespace step

using Step = std::variant<step::Command, step::Message, step::Deadline>;

boost::asio::awaitable<Step> select_step(std::chrono::steady_clock::time_point deadline,
                                         signaling::SignalChannel& channel, CommandReceiver& commands);

}  // namespace ovindra::session::host
