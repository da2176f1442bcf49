#include "session/viewer/session_loop.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "session/refusal.hpp"
#include "session/session_manager.hpp"
#include "session/viewer/unless_ended.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::session::viewer {

namespace {

namespace logging = utils::logging;
using namespace boost::asio::experimental::awaitable_operators;
constexpr std::string_view kLog = "ovindra_lib::session::viewer";

// The end that a message from the host means while it decides; none for a message to ignore.
std::optional<SessionEndReason> end_of(const signaling::SignalMessage& message) {
  if (const auto* reject = std::get_if<signaling::Reject>(&message.body)) return refusal_end_reason(reject->reason);
  if (std::holds_alternative<signaling::Bye>(message.body)) return end_reason(EndKind::remote_ended);
  if (const auto* ended = std::get_if<signaling::Ended>(&message.body)) return ended->reason;
  if (std::holds_alternative<signaling::Accept>(message.body))
    return error_end("the host accepted, but this build cannot negotiate the video connection yet");
  return std::nullopt;
}

boost::asio::awaitable<void> say_goodbye(signaling::SignalChannel channel, signaling::ByeReason reason) {
  auto closing = signaling::SignalChannel::close(std::move(channel), signaling::Bye{reason});
  co_await std::move(closing);
}

}  // namespace

boost::asio::awaitable<SessionEndReason> run(base::AppHandle& app, signaling::SignalChannel channel, SessionTarget,
                                             CommandReceiver& commands, boost::uuids::uuid session_id) {
  if (auto sessions = app.state().get<SessionManager>())
    sessions->set_phase(session_id, SessionPhase::awaiting_approval);
  // In a fixed order of preference: the person's commands, then the host's messages.
  for (;;) {
    if (end_requested(commands)) {
      co_await say_goodbye(std::move(channel), signaling::ByeReason::ended);
      co_return end_reason(EndKind::cancelled);
    }
    auto taken = channel.try_recv();
    if (taken.ended) co_return end_reason(EndKind::connection_lost);
    if (taken.item) {
      logging::debug(kLog, "signal from the host", {{"kind", taken.item->kind_name()}});
      if (auto end = end_of(*taken.item)) {
        if (std::holds_alternative<signaling::Accept>(taken.item->body))
          co_await say_goodbye(std::move(channel), signaling::ByeReason::error);
        co_return *end;
      }
      continue;
    }
    co_await (commands.readable().wait() || channel.inbound_wakeup().wait());
  }
}

}  // namespace ovindra::session::viewer
