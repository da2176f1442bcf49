#include "session/viewer/connect.hpp"

#include <boost/asio/strand.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <vector>

#include "base/blocking.hpp"
#include "server/server_service.hpp"
#include "session/device_name.hpp"
#include "session/session_manager.hpp"
#include "session/viewer/session_loop.hpp"
#include "session/viewer/unless_ended.hpp"
#include "signaling/discovery/lan_discovery.hpp"
#include "signaling/lan_tcp/lan_tcp.hpp"
#include "state/app_state.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::session::viewer {

namespace {

namespace logging = utils::logging;
using boost::asio::awaitable;
using boost::asio::ip::tcp;
constexpr std::string_view kLog = "ovindra_lib::session::viewer";
constexpr auto kBrowseTime = std::chrono::seconds(4);
constexpr auto kConnectAttempt = std::chrono::seconds(4);

base::AppError session_busy() {
  return base::AppError::validation("sessionBusy", "Another session is in progress. End it first.");
}

Result<device::RemoteId> own_remote_id(state::AppState& state) {
  return OVINDRA_TRY(base::read(state.identity))->remote_id;
}

std::string addresses_text(const std::vector<tcp::endpoint>& addresses) {
  std::string text;
  for (const auto& address : addresses) text += (text.empty() ? "" : ", ") + address_text(address);
  return text;
}

// A road's outcome: the addresses to try, or the session's end.
using Addresses = Expected<std::vector<tcp::endpoint>, SessionEndReason>;

awaitable<Addresses> look_up_on_lan(base::AppHandle& app, SessionManager& sessions, CommandReceiver& commands,
                                    boost::uuids::uuid session_id, device::RemoteId wanted) {
  auto discovery = sessions.discovery();
  if (!discovery || !*discovery) co_return unexpected(end_reason(EndKind::discovery_unavailable));
  auto find = [discovery = *discovery, wanted] { return discovery->find_peer(wanted, kBrowseTime); };
  auto job = co_await unless_ended(commands, base::run_blocking(app, std::move(find)));
  if (!job) co_return unexpected(end_reason(EndKind::cancelled));
  if (!*job) co_return unexpected(error_end("discovery stopped: " + job->error()));
  const auto& looked_up = **job;
  if (!looked_up) co_return unexpected(error_end(looked_up.error().text()));
  if (!*looked_up) co_return unexpected(end_reason(EndKind::not_found));
  const auto& peer = **looked_up;
  logging::info(kLog, "device found on the LAN", {{"addresses", addresses_text(peer.addresses)}});
  sessions.set_peer_name(session_id, peer.name);
  co_return peer.addresses;
}

awaitable<SessionEndReason> connect_and_run(base::AppHandle& app, SessionManager& sessions, SessionTarget target,
                                            boost::uuids::uuid session_id, CommandReceiver& commands) {
  auto state = app.state().get<state::AppState>();
  if (!state) co_return error_end("the application state is missing");

  // The rendezvous server offers no session requests yet, so a Remote ID is looked up on the LAN.
  std::vector<tcp::endpoint> addresses;
  if (const auto* remote_id = std::get_if<device::RemoteId>(&target)) {
    auto found = co_await look_up_on_lan(app, sessions, commands, session_id, *remote_id);
    if (!found) co_return found.error();
    addresses = std::move(*found);
  } else {
    addresses.push_back(std::get<tcp::endpoint>(target));
  }

  sessions.set_phase(session_id, SessionPhase::connecting);
  auto connected = co_await unless_ended(commands, signaling::lan_tcp::connect(addresses, kConnectAttempt));
  if (!connected) co_return end_reason(EndKind::cancelled);
  if (!*connected) {
    logging::info(kLog, "the device could not be reached: " + connected->error().text());
    co_return end_reason(EndKind::unreachable);
  }
  signaling::SignalChannel channel = std::move(**connected);
  sessions.set_peer_address(session_id, channel.peer() ? std::optional(channel.peer()->address().to_string())
                                                       : std::nullopt);

  const auto own_id = own_remote_id(*state);
  if (!own_id) co_return error_end(own_id.error().text());
  signaling::Hello hello{.remote_id = *own_id, .name = device_name(*state), .app_version = app.package().version};
  if (const auto* remote_id = std::get_if<device::RemoteId>(&target)) hello.target_id = *remote_id;
  auto sent = channel.send(std::move(hello));  // apart from the co_await: g++ 12 loses by-value arguments there
  if (!co_await std::move(sent)) co_return end_reason(EndKind::unreachable);

  auto loop = run(app, std::move(channel), std::move(target), commands, session_id);
  co_return co_await std::move(loop);
}

}  // namespace

Result<SessionSnapshot> connect(base::AppHandle& app, std::string_view target_text) {
  const auto target = OVINDRA_TRY(validate_target(target_text));
  auto sessions = app.state().get<SessionManager>();
  auto state = app.state().get<state::AppState>();
  if (!sessions || !state) return unexpected(base::AppError::internal("the session engine is not running"));

  SessionPeer peer;
  SessionPhase phase = SessionPhase::connecting;
  if (const auto* remote_id = std::get_if<device::RemoteId>(&target)) {
    if (*remote_id == OVINDRA_TRY(own_remote_id(*state)))
      return unexpected(base::AppError::validation(
          "ownId", "This is this computer's own ID. Enter the ID shown on the other computer."));
    peer.remote_id = *remote_id;
    auto server = app.state().get<server::ServerService>();
    if (!server || !server->is_online()) phase = SessionPhase::resolving;
  } else {
    peer.address = address_text(std::get<tcp::endpoint>(target));
  }

  auto [sender, receiver] = make_command_channel(app.runtime());
  auto started = OVINDRA_TRY(sessions->start(SessionRole::viewer, phase, std::move(peer), std::move(sender)));
  if (!started) return unexpected(session_busy());
  // On a strand of its own: the task's racing waits must not run on two threads at once.
  boost::asio::co_spawn(boost::asio::make_strand(app.runtime()), run_connect(app, target, started->id, std::move(receiver)),
                        boost::asio::detached);
  return std::move(*started);
}

awaitable<void> run_connect(base::AppHandle& app, SessionTarget target, boost::uuids::uuid session_id,
                            CommandReceiver commands) {
  auto sessions = app.state().get<SessionManager>();
  if (!sessions) co_return;
  auto ending = connect_and_run(app, *sessions, std::move(target), session_id, commands);
  const SessionEndReason end = co_await std::move(ending);
  sessions->finish(session_id, end);
}

}  // namespace ovindra::session::viewer
