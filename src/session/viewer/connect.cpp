#include "session/viewer/connect.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <vector>

#include "session/device_name.hpp"
#include "session/session_manager.hpp"
#include "session/viewer/session_loop.hpp"
#include "session/viewer/unless_ended.hpp"
#include "state/app_state.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::session::viewer {

namespace {

namespace logging = utils::logging;
using boost::asio::awaitable;
using boost::asio::ip::tcp;
using namespace std::chrono_literals;
constexpr std::string_view kLog = "ovindra_lib::session::viewer";
constexpr auto kBrowseTime = 4000ms;
constexpr auto kConnectAttempt = 4000ms;

base::AppError session_busy() {
  return base::AppError::validation("sessionBusy", "Another session is in progress. End it first.");
}

std::string addresses_text(const std::vector<tcp::endpoint>& addresses) {
  std::string text;
  for (const auto& address : addresses) text += (text.empty() ? "" : ", ") + address_text(address);
  return text;
}

// The channel to hand to the session loop, or how the session ends before it.
using Opened = Expected<SignalChannel, SessionEndReason>;

struct Road {
  base::AppHandle& app;
  SessionManager& sessions;
  std::shared_ptr<ViewerServices> services;
  CommandReceiver& commands;
  boost::uuids::uuid id;
};

// After the server's offline refusal a LAN that finds nobody means the ID is offline.
SessionEndReason widened(SessionEndReason end, bool server_saw_offline) {
  const bool nobody = end.kind == EndKind::not_found || end.kind == EndKind::discovery_unavailable;
  return server_saw_offline && nobody ? end_reason(EndKind::offline) : end;
}

awaitable<Opened> introduce(Road& road, SignalChannel channel, SessionTarget target) {
  auto state = road.app.state().get<state::AppState>();
  if (!state) co_return unexpected(error_end("the application state is missing"));
  const auto own_id = own_remote_id(*state);
  if (!own_id) co_return unexpected(error_end(own_id.error().text()));
  signaling::Hello hello{.remote_id = *own_id, .name = device_name(*state), .app_version = road.app.package().version};
  if (const auto* remote_id = std::get_if<device::RemoteId>(&target)) hello.target_id = *remote_id;
  auto sent = channel.send(std::move(hello));  // apart from the co_await: g++ 12 loses by-value arguments there
  if (!co_await std::move(sent)) co_return unexpected(end_reason(EndKind::unreachable));
  co_return std::move(channel);
}

awaitable<Opened> open_channel(Road& road, SessionTarget target) {
  const auto* remote_id = std::get_if<device::RemoteId>(&target);
  bool server_saw_offline = false;

  if (remote_id && road.services->server_online()) {
    road.sessions.mark_connecting_via_server(road.id);
    // Each step is made apart from its co_await, as in introduce.
    auto request = keeping(road.services, road.services->request_session(*remote_id));
    auto answer = co_await unless_ended(road.commands, std::move(request));
    if (!answer) co_return unexpected(end_reason(EndKind::cancelled));
    if (*answer) {
      logging::info(kLog, "session request accepted by the server");
      co_return std::move(**answer);
    }
    if (answer->error().kind != SessionRequestError::Kind::offline) co_return unexpected(answer->error().end_reason());
    logging::info(kLog, "the server does not see this ID online; trying the LAN");
    server_saw_offline = true;
    road.sessions.mark_resolving(road.id);
  }

  std::vector<tcp::endpoint> addresses;
  if (remote_id) {
    auto lookup = keeping(road.services, road.services->find_peer(*remote_id, kBrowseTime));
    auto found = co_await unless_ended(road.commands, std::move(lookup));
    if (!found) co_return unexpected(end_reason(EndKind::cancelled));
    if (!*found) co_return unexpected(widened(std::move(found->error()), server_saw_offline));
    logging::info(kLog, "device found on the LAN", {{"addresses", addresses_text((*found)->addresses)}});
    road.sessions.set_peer_name(road.id, (*found)->name);
    addresses = std::move((*found)->addresses);
  } else {
    addresses.push_back(std::get<tcp::endpoint>(target));
  }

  road.sessions.set_phase(road.id, SessionPhase::connecting);
  auto connecting = keeping(road.services, road.services->connect(addresses, kConnectAttempt));
  auto connected = co_await unless_ended(road.commands, std::move(connecting));
  if (!connected) co_return unexpected(end_reason(EndKind::cancelled));
  if (!*connected) {
    logging::info(kLog, "the device could not be reached: " + connected->error().text());
    co_return unexpected(end_reason(EndKind::unreachable));
  }
  SignalChannel channel = std::move(**connected);
  road.sessions.set_peer_address(road.id, channel.peer() ? std::optional(channel.peer()->address().to_string())
                                                         : std::nullopt);
  auto introduced = introduce(road, std::move(channel), target);
  co_return co_await std::move(introduced);
}

}  // namespace

Result<SessionSnapshot> connect(base::AppHandle& app, std::string_view target_text) {
  const auto target = OVINDRA_TRY(validate_target(target_text));
  auto sessions = app.state().get<SessionManager>();
  auto state = app.state().get<state::AppState>();
  if (!sessions || !state) return unexpected(base::AppError::internal("the session engine is not running"));
  auto services = app_services(app);

  SessionPeer peer;
  SessionPhase phase = SessionPhase::connecting;
  if (const auto* remote_id = std::get_if<device::RemoteId>(&target)) {
    if (*remote_id == OVINDRA_TRY(own_remote_id(*state)))
      return unexpected(base::AppError::validation(
          "ownId", "This is this computer's own ID. Enter the ID shown on the other computer."));
    peer.remote_id = *remote_id;
    if (!services->server_online()) phase = SessionPhase::resolving;
  } else {
    peer.address = address_text(std::get<tcp::endpoint>(target));
  }

  auto [sender, receiver] = make_command_channel(app.runtime());
  auto started = OVINDRA_TRY(sessions->start(SessionRole::viewer, phase, std::move(peer), std::move(sender)));
  if (!started) return unexpected(session_busy());
  // On a strand of its own: the task's racing waits must not run on two threads at once.
  boost::asio::co_spawn(boost::asio::make_strand(app.runtime()),
                        run_connect(app, target, started->id, std::move(receiver), std::move(services), system_clock()),
                        boost::asio::detached);
  return std::move(*started);
}

awaitable<void> run_connect(base::AppHandle& app, SessionTarget target, boost::uuids::uuid session_id,
                            CommandReceiver commands, std::shared_ptr<ViewerServices> services, SessionClock& clock) {
  auto sessions = app.state().get<SessionManager>();
  if (!sessions) co_return;
  Road road{app, *sessions, services, commands, session_id};
  auto opening = open_channel(road, target);
  auto opened = co_await std::move(opening);
  if (!opened) {
    sessions->finish(session_id, std::move(opened.error()));
    co_return;
  }
  auto loop = run(app, std::move(*opened), std::move(target), commands, session_id, std::move(services), clock);
  const SessionEndReason end = co_await std::move(loop);
  sessions->finish(session_id, end);
}

}  // namespace ovindra::session::viewer
