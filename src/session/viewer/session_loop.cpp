#include "session/viewer/session_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cstdlib>

#include "session/host/verification_code.hpp"
#include "session/session_manager.hpp"
#include "session/viewer/negotiation.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::session::viewer {

namespace {

namespace logging = utils::logging;
using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::awaitable;
constexpr std::string_view kLog = "ovindra_lib::session::viewer";
// With nothing due, the loop still wakes once a day and waits again.
constexpr auto kIdleWake = std::chrono::hours(24);

// The loop's view of its session while it runs.
struct Relay {
  base::AppHandle& app;
  SessionManager& sessions;
  boost::uuids::uuid id;
  std::string server_session_id;
  std::shared_ptr<ViewerServices> services;
};

// Everything but Send and Finish, which need the channel.
void publish(Relay& relay, Action& next, const boost::asio::any_io_executor& executor) {
  std::visit(
      [&](auto& step) {
        using Step = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<Step, action::Accepted>) {
          relay.sessions.mark_accepted(relay.id, step.remote_id, step.name);
        } else if constexpr (std::is_same_v<Step, action::PublishIceServers>) {
          relay.sessions.set_ice_servers(relay.id, std::move(step.servers));
        } else if constexpr (std::is_same_v<Step, action::PublishOffer>) {
          relay.sessions.set_offer(relay.id, std::move(step.sdp));
        } else if constexpr (std::is_same_v<Step, action::PassCandidate>) {
          relay.sessions.emit_remote_candidate({relay.id, std::move(step.candidate)});
        } else if constexpr (std::is_same_v<Step, action::MarkActive>) {
          relay.sessions.mark_active(relay.id);
        } else if constexpr (std::is_same_v<Step, action::PublishCode>) {
          host::publish_verification_code(relay.app, relay.id, step.offer, step.answer);
        } else if constexpr (std::is_same_v<Step, action::RenewTurn>) {
          boost::asio::co_spawn(executor,
                                renew_turn_credentials(relay.app, relay.id, relay.server_session_id, relay.services),
                                boost::asio::detached);
        }
      },
      next);
}

// Carries out the negotiation's actions; the session's end once one ends it.
awaitable<std::optional<SessionEndReason>> act(Relay& relay, Negotiation& negotiation,
                                               signaling::SignalChannel& channel) {
  const auto executor = co_await boost::asio::this_coro::executor;
  while (auto next = negotiation.next_action()) {
    if (auto* finish = std::get_if<action::Finish>(&*next)) {
      if (finish->bye) {
        auto closing = signaling::SignalChannel::close(std::move(channel), signaling::Bye{*finish->bye});
        co_await std::move(closing);  // apart from the co_await: g++ 12 loses by-value arguments there
      }
      co_return std::move(finish->reason);
    }
    if (auto* send = std::get_if<action::Send>(&*next)) {
      auto sent = channel.send(std::move(send->message));  // apart, as above
      if (!co_await std::move(sent)) co_return end_reason(EndKind::connection_lost);
      continue;
    }
    publish(relay, *next, executor);
  }
  co_return std::nullopt;
}

Moment moment(SessionClock& clock) { return {clock.now(), clock.wall_now()}; }

// Hands the negotiation the first input that is ready, in a fixed order of preference: a
// command, then a message, then the wake-up time. False when none is ready yet.
bool take_input(Negotiation& negotiation, CommandReceiver& commands, signaling::SignalChannel& channel,
                SessionClock& clock) {
  if (auto command = commands.try_pop(); command.item || command.ended) {
    if (command.item) {
      negotiation.on_command(std::move(*command.item), moment(clock));
    } else {
      negotiation.on_commands_closed();
    }
    return true;
  }
  if (auto message = channel.try_recv(); message.item || message.ended) {
    if (message.item) {
      negotiation.on_message(std::move(*message.item), moment(clock));
    } else {
      negotiation.on_host_gone();
    }
    return true;
  }
  const Moment now = moment(clock);
  if (now.monotonic < negotiation.wake_at().value_or(now.monotonic + kIdleWake)) return false;
  negotiation.on_wake(now);
  return true;
}

// Wake-ups only: the one that loses leaves its source's items in place.
awaitable<void> wake_up(CommandReceiver& commands, signaling::SignalChannel& channel, SessionClock& clock, Instant when) {
  co_await (commands.readable().wait() || channel.inbound_wakeup().wait() || clock.sleep_until(when));
}

}  // namespace

awaitable<SessionEndReason> run(base::AppHandle& app, signaling::SignalChannel channel, SessionTarget target,
                                CommandReceiver& commands, boost::uuids::uuid session_id,
                                std::shared_ptr<ViewerServices> services, SessionClock& clock) {
  auto sessions = app.state().get<SessionManager>();
  if (!sessions) co_return error_end("the session engine is not running");
  const bool via_server = !channel.peer();
  const bool relay_only = viewer_relay_only(via_server, std::getenv("OVINDRA_VIEWER_RELAY_ONLY"));
  if (relay_only) logging::info(kLog, "relay-only mode for the viewer");
  sessions->set_relay_only(session_id, relay_only);
  sessions->set_phase(session_id, SessionPhase::awaiting_approval);

  Relay relay{app, *sessions, session_id, channel.label().value_or(""), std::move(services)};
  const auto* wanted = std::get_if<device::RemoteId>(&target);
  Negotiation negotiation({.via_server = via_server, .wanted = wanted ? std::optional(*wanted) : std::nullopt},
                          moment(clock));

  for (;;) {
    auto acting = act(relay, negotiation, channel);
    if (auto end = co_await std::move(acting)) co_return std::move(*end);
    if (take_input(negotiation, commands, channel, clock)) continue;
    const Instant wake = negotiation.wake_at().value_or(clock.now() + kIdleWake);
    auto woken = wake_up(commands, channel, clock, wake);
    co_await std::move(woken);
  }
}

awaitable<void> renew_turn_credentials(base::AppHandle& app, boost::uuids::uuid session_id,
                                       std::string server_session_id, std::shared_ptr<ViewerServices> services) {
  auto asked = services->session_ice_servers(std::move(server_session_id));
  auto outcome = co_await std::move(asked);
  if (auto sessions = app.state().get<SessionManager>())
    (void)sessions->send_command(session_id, command::IceServersRenewed{std::move(outcome)});
}

}  // namespace ovindra::session::viewer
