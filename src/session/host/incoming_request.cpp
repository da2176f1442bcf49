#include "session/host/incoming_request.hpp"

#include <variant>

#include "base/clock.hpp"
#include "device/display_name.hpp"
#include "session/device_name.hpp"
#include "session/host/approval_window.hpp"
#include "session/host/refuse.hpp"
#include "session/host/run.hpp"
#include "session/host/select_step.hpp"
#include "session/refusal.hpp"
#include "session/session_manager.hpp"
#include "state/app_state.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::session::host {

namespace {

namespace asio = boost::asio;
namespace logging = utils::logging;
using asio::awaitable;
using signaling::SignalChannel;
using signaling::SignalMessage;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kLog = "ovindra_lib::session::host";
constexpr auto kIceServersWait = std::chrono::seconds(10);

// What the person decided, when they accepted.
struct Accepted {
  bool allow_control = false;
  Clock::time_point at;
};
using Decision = std::variant<Accepted, SessionEndReason>;

// Everything one request needs once its session is registered.
struct Request {
  base::AppHandle& app;
  state::AppState& state;
  SessionManager& sessions;
  boost::uuids::uuid id;
  SignalChannel channel;
  CommandReceiver commands;
  bool window_open = true;  // until it was closed on purpose
};

// A setting that cannot be read admits nobody.
Expected<bool, std::string> incoming_allowed(const std::shared_ptr<state::AppState>& state) {
  if (!state) return unexpected(std::string("the application state is missing"));
  auto settings = base::read(state->settings);
  if (!settings) return unexpected(settings.error().text());
  return (*settings)->allow_incoming;
}

// A request that passed the checks, registered as the current session.
struct Admitted {
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<SessionManager> sessions;
  boost::uuids::uuid id;
  CommandReceiver commands;
};

// The checks before anything is registered, then the registration; the refusal otherwise.
Expected<Admitted, signaling::RejectReason> admit(base::AppHandle& app, SessionPeer peer) {
  auto state = app.state().get<state::AppState>();
  const auto allowed = incoming_allowed(state);
  if (!allowed) {
    logging::warn(kLog, "rejecting request: cannot tell whether incoming connections are allowed: " + allowed.error());
    return unexpected(signaling::RejectReason::disabled);
  }
  if (!*allowed) {
    logging::info(kLog, "rejecting request: incoming connections are turned off");
    return unexpected(signaling::RejectReason::disabled);
  }

  auto sessions = app.state().get<SessionManager>();
  if (!sessions) {
    logging::error(kLog, "cannot register the incoming session: the session engine is not running");
    return unexpected(signaling::RejectReason::busy);
  }
  auto [sender, receiver] = make_command_channel(app.runtime());
  auto started = sessions->start(SessionRole::host, SessionPhase::awaiting_approval, std::move(peer), std::move(sender));
  if (!started) {
    logging::error(kLog, "cannot register the incoming session: " + started.error().text());
    return unexpected(signaling::RejectReason::busy);
  }
  if (!*started) {
    logging::info(kLog, "rejecting request: another session is in progress");
    return unexpected(signaling::RejectReason::busy);
  }
  return Admitted{std::move(state), std::move(sessions), (*started)->id, std::move(receiver)};
}

void show_main_window_for_request(base::AppHandle& app) {
  app.show_main_window();
  if (auto flashed = app.request_attention("main"); !flashed)
    logging::debug(kLog, "cannot flash the window: " + flashed.error());
}

void close_window(Request& request) {
  if (!request.window_open) return;
  approval::close_approval_window(request.app);
  request.window_open = false;
}

awaitable<Decision> accept(Request& request, const command::Respond& respond) {
  close_window(request);
  request.sessions.mark_approved(request.id, respond.allow_control);
  const auto own_id = own_remote_id(request.state);
  if (!own_id) {
    // The viewer still waits for an answer: it hears a busy host, as when registering failed.
    co_await refuse(request.channel, signaling::RejectReason::busy);
    co_return error_end("cannot read this computer's ID: " + own_id.error().text());
  }
  auto sent = request.channel.send(signaling::Accept{.remote_id = *own_id, .name = device_name(request.state)});
  if (!co_await std::move(sent)) co_return end_reason(EndKind::cancelled);
  co_return Accepted{.allow_control = respond.allow_control, .at = Clock::now()};
}

awaitable<SessionEndReason> refuse_and_end(Request& request, signaling::RejectReason reason, EndKind end) {
  co_await refuse(request.channel, reason);
  co_return end_reason(end);
}

// The end that a viewer's message means while the decision is pending; none for one to ignore.
std::optional<SessionEndReason> pending_end_of(const SignalMessage& message) {
  if (std::holds_alternative<signaling::Bye>(message.body)) return end_reason(EndKind::cancelled);
  if (const auto* reject = std::get_if<signaling::Reject>(&message.body)) return refusal_end_reason(reject->reason);
  if (const auto* ended = std::get_if<signaling::Ended>(&message.body)) return ended->reason;
  return std::nullopt;
}

awaitable<Decision> await_decision(Request& request, Clock::time_point deadline) {
  for (;;) {
    auto next = co_await select_step(deadline, request.channel, request.commands);
    if (auto* command = std::get_if<step::Command>(&next)) {
      if (command->command) {
        if (const auto* respond = std::get_if<command::Respond>(&*command->command)) {
          if (respond->accept) co_return co_await accept(request, *respond);
        } else if (!std::holds_alternative<command::End>(*command->command)) {
          continue;  // nothing else means anything before the decision
        }
      }
      co_return co_await refuse_and_end(request, signaling::RejectReason::declined, EndKind::declined);
    }
    if (auto* message = std::get_if<step::Message>(&next)) {
      // The requester withdrew: nobody is left to answer.
      if (!message->message) co_return end_reason(EndKind::cancelled);
      if (auto end = pending_end_of(*message->message)) co_return *end;
      logging::debug(kLog, "ignoring message before approval", {{"kind", message->message->kind_name()}});
      continue;
    }
    co_return co_await refuse_and_end(request, signaling::RejectReason::timeout, EndKind::timeout);
  }
}

// Through the server the relays of the session follow the acceptance; without them the session
// offers local addresses only.
awaitable<Expected<std::vector<IceServer>, SessionEndReason>> await_ice_servers(Request& request) {
  using Outcome = Expected<std::vector<IceServer>, SessionEndReason>;
  const auto deadline = Clock::now() + kIceServersWait;
  for (;;) {
    auto next = co_await select_step(deadline, request.channel, request.commands);
    if (auto* command = std::get_if<step::Command>(&next)) {
      if (command->command && !std::holds_alternative<command::End>(*command->command)) continue;
      // Made apart from the co_await, for g++ 12.
      auto parting = SignalChannel::close(std::move(request.channel), signaling::Bye{signaling::ByeReason::ended});
      co_await std::move(parting);
      co_return Outcome(unexpected(end_reason(EndKind::local_ended)));
    }
    if (auto* message = std::get_if<step::Message>(&next)) {
      if (!message->message) co_return Outcome(unexpected(end_reason(EndKind::connection_lost)));
      const auto& body = message->message->body;
      if (const auto* servers = std::get_if<signaling::IceServers>(&body)) co_return Outcome(servers->servers);
      if (const auto* ended = std::get_if<signaling::Ended>(&body)) co_return Outcome(unexpected(ended->reason));
      if (std::holds_alternative<signaling::Bye>(body)) co_return Outcome(unexpected(end_reason(EndKind::remote_ended)));
      logging::debug(kLog, "ignoring message before the ICE servers", {{"kind", message->message->kind_name()}});
      continue;
    }
    logging::warn(kLog, "the server did not send the ICE servers; offering local addresses only");
    co_return Outcome(std::vector<IceServer>{});
  }
}

awaitable<SessionEndReason> decide_and_run(Request& request, std::chrono::milliseconds decision_time) {
  const bool via_server = !request.channel.peer();
  request.sessions.set_decision_deadline(request.id, base::now_ms() + decision_time.count(), via_server);
  if (approval::open_approval_window(request.app, approval::window_title(request.app))) {
    request.sessions.mark_approval_in_window(request.id);
  } else {
    show_main_window_for_request(request.app);
  }

  auto decision = co_await await_decision(request, Clock::now() + decision_time);
  if (auto* end = std::get_if<SessionEndReason>(&decision)) co_return std::move(*end);
  const auto& accepted = std::get<Accepted>(decision);

  std::vector<IceServer> ice_servers;
  if (via_server) {
    auto servers = co_await await_ice_servers(request);
    if (!servers) co_return servers.error();
    ice_servers = std::move(*servers);
  }
  // Made apart from the co_await, for g++ 12.
  auto running = run(request.app, std::move(request.channel), accepted.at, std::move(ice_servers), request.id,
                     request.commands, accepted.allow_control);
  co_return co_await std::move(running);
}

}  // namespace

awaitable<void> serve_server_request(base::AppHandle& app, SignalChannel channel,
                                     std::optional<device::RemoteId> remote_id, std::optional<std::string> name,
                                     std::chrono::milliseconds decision_time) {
  logging::info(kLog, "connection request through the server",
                {{"peer", remote_id ? remote_id->plain() : std::string("None")}});
  SessionPeer peer{.remote_id = remote_id, .name = name ? device::sanitize_display_name(*name) : std::nullopt};
  auto running = run_incoming(app, std::move(channel), std::move(peer), decision_time);
  co_await std::move(running);
}

awaitable<void> run_incoming(base::AppHandle& app, SignalChannel channel, SessionPeer peer,
                             std::chrono::milliseconds decision_time) {
  auto admitted = admit(app, std::move(peer));
  if (!admitted) co_return co_await refuse(channel, admitted.error());
  Request request{.app = app,
                  .state = *admitted->state,
                  .sessions = *admitted->sessions,
                  .id = admitted->id,
                  .channel = std::move(channel),
                  .commands = std::move(admitted->commands)};
  const SessionEndReason end = co_await decide_and_run(request, decision_time);
  close_window(request);
  request.sessions.finish(request.id, end);
}

}  // namespace ovindra::session::host
