#include "session/listener/lan_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sstream>

#include "session/device_name.hpp"
#include "session/host/lan_request.hpp"
#include "session/host/refuse.hpp"
#include "session/listener/connection_limiter.hpp"
#include "session/listener/duplicate_id_watcher.hpp"
#include "session/listener/refusal_log.hpp"
#include "session/session_manager.hpp"
#include "signaling/discovery/lan_discovery.hpp"
#include "signaling/lan_tcp/lan_tcp.hpp"
#include "signaling/lan_tcp/listen.hpp"
#include "state/app_state.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::session::listener {

namespace {

namespace asio = boost::asio;
namespace logging = utils::logging;
using asio::ip::tcp;
constexpr std::string_view kLog = "ovindra_lib::session::listener";
constexpr std::uint16_t kDefaultPort = 47800;
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

std::string endpoint_text(const tcp::endpoint& endpoint) {
  std::ostringstream text;
  text << endpoint;
  return text.str();
}

std::uint16_t preferred_port(state::AppState& state) {
  auto settings = base::read(state.settings);
  return settings ? (*settings)->lan_port : kDefaultPort;
}

struct Discoverable {
  LanStatus status;
  std::shared_ptr<signaling::discovery::LanDiscovery> discovery;  // none when the service did not start
};

Discoverable make_discoverable(state::AppState& state, std::uint16_t port) {
  LanStatus status{.port = port};
  auto discovery = signaling::discovery::LanDiscovery::create();
  if (!discovery) {
    status.error = discovery.error().text();
    logging::warn(kLog, "LAN discovery is unavailable: " + *status.error);
    return {status, nullptr};
  }
  const auto remote_id = own_remote_id(state);
  auto advertised = remote_id ? (*discovery)->advertise(*remote_id, device_name(state), port)
                              : Result<void>(unexpected(remote_id.error()));
  if (advertised) {
    status.discoverable = true;
  } else {
    status.error = advertised.error().text();
    logging::warn(kLog, "cannot advertise on the LAN: " + *status.error);
  }
  return {status, std::move(*discovery)};
}

// The refusals' records on the listener's strand: a refusal's lines as they are, or its count,
// which a timer writes once it is due when no later refusal does.
class RefusalRecords {
 public:
  explicit RefusalRecords(const asio::any_io_executor& strand) : timer_(strand) {}

  // True when the refusal's lines are to be written; false when it was counted.
  bool write_in_full(Refusal reason, RefusalLog::Clock::time_point now) {
    write_counts(now);
    if (log_.write_in_full(reason, now)) return true;
    if (!timer_armed_) arm();
    return false;
  }

 private:
  void write_counts(RefusalLog::Clock::time_point now) {
    for (const auto& count : log_.take_due(now))
      logging::warn(kLog, "too many connection requests: refused",
                    {{"reason", refusal_text(count.reason)}, {"count", count.refused}});
  }

  void arm() {
    timer_armed_ = true;
    timer_.expires_at(*log_.next_due());
    timer_.async_wait([this](boost::system::error_code error) {
      if (error) return;  // the listener has gone
      timer_armed_ = false;
      write_counts(RefusalLog::Clock::now());
      if (log_.next_due()) arm();
    });
  }

  RefusalLog log_;
  asio::steady_timer timer_;
  bool timer_armed_ = false;
};

asio::awaitable<void> refuse_busy(signaling::SignalChannel channel) {
  co_await host::refuse(channel, signaling::RejectReason::busy);
}

asio::awaitable<void> accept_forever(base::AppHandle& app, tcp::acceptor& acceptor) {
  ConnectionLimiter limiter;
  RefusalRecords refusals(acceptor.get_executor());
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    // Each connection gets the runtime's executor, not the listener's strand: its tasks make
    // their own.
    auto [error, socket] = co_await acceptor.async_accept(app.runtime(), kAwait);
    if (error) {
      logging::warn(kLog, "accepting a connection failed: " + base::errno_text(error.value()));
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(kAwait);
      continue;
    }
    boost::system::error_code unknown;
    const tcp::endpoint caller = socket.remote_endpoint(unknown);
    const std::string address = endpoint_text(caller);
    const auto now = ConnectionLimiter::Clock::now();
    const auto refusal = limiter.admit(caller.address(), now);
    // A flood of refused connections would fill the disk: beyond the first, they are counted.
    const bool written = !refusal || refusals.write_in_full(*refusal, now);
    if (written) logging::info(kLog, "incoming connection", {{"address", address}});

    using signaling::lan_tcp::Records;
    auto channel = signaling::lan_tcp::open_channel(std::move(socket), written ? Records::written : Records::withheld);
    if (!channel) {
      if (written)
        logging::warn(kLog, "cannot use incoming connection: " + base::errno_text(channel.error().value()),
                      {{"address", address}});
      continue;
    }
    if (refusal) {
      if (written)
        logging::warn(kLog, "too many connection requests: refused",
                      {{"address", address}, {"reason", refusal_text(*refusal)}});
      asio::co_spawn(asio::make_strand(app.runtime()), refuse_busy(std::move(*channel)), asio::detached);
      continue;
    }
    asio::co_spawn(asio::make_strand(app.runtime()), host::serve_lan_request(app, std::move(*channel)),
                   asio::detached);
  }
}

}  // namespace

void start(base::AppHandle& app) {
  asio::co_spawn(asio::make_strand(app.runtime()), run_lan_listener(app), asio::detached);
}

asio::awaitable<void> run_lan_listener(base::AppHandle& app) {
  const auto state = app.state().get<state::AppState>();
  const auto sessions = app.state().get<SessionManager>();
  if (!state || !sessions) co_return;

  const std::uint16_t preferred = preferred_port(*state);
  auto acceptor = signaling::lan_tcp::listen(co_await asio::this_coro::executor, preferred);
  if (!acceptor) {
    const std::string why = base::errno_text(acceptor.error().value());
    logging::error(kLog, "cannot start the LAN listener: " + why, {{"preferred", preferred}});
    sessions->set_lan_status({.error = "Incoming connections are unavailable: " + why});
    co_return;
  }
  const std::uint16_t port = acceptor->local_endpoint().port();
  logging::info(kLog, "listening for connection requests", {{"port", port}});
  auto discoverable = make_discoverable(*state, port);
  // Set before the watcher starts: from then on the watcher is the status's only writer.
  sessions->set_lan_status(discoverable.status);
  if (discoverable.discovery) {
    sessions->set_discovery(discoverable.discovery);
    asio::co_spawn(asio::make_strand(app.runtime()), watch_duplicate_id(app, discoverable.discovery), asio::detached);
  }
  co_await accept_forever(app, *acceptor);
}

}  // namespace ovindra::session::listener
