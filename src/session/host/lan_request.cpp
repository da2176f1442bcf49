/*
 * Takes one LAN connection from its first message to the hand-over to run_incoming.
 * serve_lan_request waits for a hello through first_message, fetches this computer's ID and runs
 * check_hello before a SessionPeer is built from the hello. Each return after the wait either
 * finds the connection already gone, follows one reject sent through refuse, or comes after the
 * channel was passed on. Both refuse and run_incoming take the channel away, so nothing may use it
 * after them.
 */
#include "session/host/lan_request.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sstream>

#include "device/display_name.hpp"
#include "session/host/hello_check.hpp"
#include "session/host/incoming_request.hpp"
#include "session/device_name.hpp"
#include "session/host/refuse.hpp"
#include "state/app_state.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::session::host {

namespace {

namespace asio = boost::asio;
namespace logging = utils::logging;
using namespace asio::experimental::awaitable_operators;
using signaling::RejectReason;
using signaling::SignalChannel;
constexpr std::string_view kLog = "ovindra_lib::session::host";

std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint) {
  std::ostringstream text;
  text << endpoint;
  return text.str();
}

// The first message, none once the connection closed, or the time-out.
struct Silent {};
using FirstMessage = std::variant<std::optional<signaling::SignalMessage>, Silent>;

asio::awaitable<FirstMessage> first_message(SignalChannel& channel) {
  asio::steady_timer limit(co_await asio::this_coro::executor, kHelloWait);
  // The queue's wait takes nothing when it loses, so the race loses no message.
  auto received = co_await (channel.recv() || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  // Index 1 is the timer's side of the race; as_tuple hands its error code over as a value instead
  // of throwing it.
  if (received.index() == 1) co_return Silent{};
  co_return std::get<0>(std::move(received));
}

Result<device::RemoteId> this_computers_id(base::AppHandle& app) {
  const auto state = app.state().get<state::AppState>();
  if (!state) return unexpected(base::AppError::internal("the application state is missing"));
  return own_remote_id(*state);
}

}  // namespace

asio::awaitable<void> serve_lan_request(base::AppHandle& app, SignalChannel channel) {
  if (!channel.peer()) co_return;
  const auto peer = *channel.peer();
  const std::string address = endpoint_text(peer);

  auto first = co_await first_message(channel);
  // A time-out leaves received null and an unexpected message leaves hello null, so both get
  // bad_request. hello points into first, which must stay unmoved until the last use below.
  auto* received = std::get_if<std::optional<signaling::SignalMessage>>(&first);
  if (received && !*received) co_return;  // gone before saying anything
  const auto* hello = received ? std::get_if<signaling::Hello>(&(**received).body) : nullptr;
  if (!hello) {
    logging::warn(kLog, "incoming connection did not introduce itself", {{"address", address}});
    co_return co_await refuse(channel, RejectReason::bad_request);
  }

  const auto own_id = this_computers_id(app);
  // The failure is on this side, so the caller hears busy, not bad_request.
  if (!own_id) {
    logging::error(kLog, "cannot read this computer's ID: " + own_id.error().text());
    co_return co_await refuse(channel, RejectReason::busy);
  }
  if (const auto refusal = check_hello(*hello, *own_id)) {
    if (*refusal == HelloRefusal::incompatible)
      logging::info(kLog, "incompatible protocol version", {{"address", address}, {"protocol", hello->protocol}});
    if (*refusal == HelloRefusal::own_id) logging::warn(kLog, "a peer used this device's own ID", {{"address", address}});
    co_return co_await refuse(channel, reject_reason(*refusal));
  }

  SessionPeer caller{.remote_id = hello->remote_id,
                     .name = device::sanitize_display_name(hello->name),
                     .address = peer.address().to_string()};
  logging::info(kLog, "connection request on the LAN",
                {{"peer", hello->remote_id.plain()}, {"name", logging::untrusted(caller.name.value_or(""))},
                 {"address", address}});
  auto running = run_incoming(app, std::move(channel), std::move(caller), kLanDecisionTime);
  co_await std::move(running);
}

}  // namespace ovindra::session::host
