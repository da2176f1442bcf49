#include "session/listener/duplicate_id_watcher.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

#include "base/blocking.hpp"
#include "session/device_name.hpp"
#include "session/session_manager.hpp"
#include "signaling/discovery/lan_discovery.hpp"
#include "state/app_state.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::session::listener {

namespace {

namespace asio = boost::asio;
namespace logging = utils::logging;
using signaling::discovery::LanDiscovery;
constexpr std::string_view kLog = "ovindra_lib::session::listener";

// This computer's addresses, as the network status last saw them.
std::vector<asio::ip::address> own_addresses(state::AppState& state) {
  std::vector<asio::ip::address> own;
  auto network = base::read(state.network);
  if (!network) return own;
  for (const auto& text : (*network)->lan_addresses) {
    boost::system::error_code invalid;
    auto address = asio::ip::make_address(text, invalid);
    if (!invalid) own.push_back(address);
  }
  return own;
}

// One look: the addresses that claim our ID, or none when the look-up failed.
asio::awaitable<std::optional<std::vector<std::string>>> look(base::AppHandle& app, state::AppState& state,
                                                              const std::shared_ptr<LanDiscovery>& discovery,
                                                              device::RemoteId own_id) {
  auto find = [discovery, own_id, own = own_addresses(state)] {
    return discovery->find_duplicates(own_id, own, kLookBrowse);
  };
  auto finding = base::run_blocking(app, std::move(find));  // apart from the co_await, for g++ 12
  auto job = co_await std::move(finding);
  if (!job) {
    logging::debug(kLog, "looking for computers with the same ID failed: " + job.error());
    co_return std::nullopt;
  }
  if (!*job) {
    logging::debug(kLog, "cannot look for computers with the same ID: " + job->error().text());
    co_return std::nullopt;
  }
  std::vector<std::string> found;
  for (const auto& address : **job) found.push_back(address.to_string());
  co_return found;
}

void publish(base::AppHandle& app, SessionManager& sessions, LanStatus status, std::vector<std::string> found,
             device::RemoteId own_id) {
  if (found.empty()) {
    logging::info(kLog, "no other computer on the LAN uses this ID any more");
  } else {
    std::string at;
    for (const auto& address : found) at += (at.empty() ? "" : ", ") + address;
    logging::warn(kLog, "another computer on the LAN uses this computer's ID",
                  {{"id", device::remote_id::format(own_id)}, {"at", "[" + at + "]"}});
  }
  status.duplicate_id_at = std::move(found);
  sessions.set_lan_status(std::move(status));
  (void)app.emit("device://changed", nullptr);
}

}  // namespace

asio::awaitable<void> watch_duplicate_id(base::AppHandle& app, std::shared_ptr<LanDiscovery> discovery) {
  const auto state = app.state().get<state::AppState>();
  const auto sessions = app.state().get<SessionManager>();
  if (!state || !sessions) co_return;
  asio::steady_timer pause(co_await asio::this_coro::executor, kFirstLook);
  for (;;) {
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    // Read each pass: a new ID from the server is looked for from the next pass on.
    const auto own_id = own_remote_id(*state);
    if (!own_id) {
      logging::debug(kLog, "cannot look for computers with the same ID: " + own_id.error().text());
    } else if (auto found = co_await look(app, *state, discovery, *own_id)) {
      auto status = sessions->lan_status();
      if (*found != status.duplicate_id_at) publish(app, *sessions, std::move(status), std::move(*found), *own_id);
    }
    pause.expires_after(kLookPause);
  }
}

}  // namespace ovindra::session::listener
