#pragma once
// What the viewer road uses outside the session engine: the rendezvous server, the look-up and
// the connection on the LAN. The connect task and the session loop reach them only through this
// interface; `app_services` is the program's own, and tests script their own.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "device/remote_id.hpp"
#include "server/sessions/session_request.hpp"
#include "session/session_record.hpp"
#include "signaling/discovery/lan_peer.hpp"
#include "signaling/signal_channel.hpp"

namespace ovindra::session::viewer {

using signaling::SignalChannel;
using signaling::discovery::LanPeer;

// Why the rendezvous server did not open a requested session (end_reason() gives the session's end).
using server::sessions::SessionRequestError;

// The awaitables may run on after their caller stopped waiting for them (End came first);
// keep the object alive with `keeping` until they finish.
class ViewerServices {
 public:
  virtual ~ViewerServices() = default;

  virtual bool server_online() = 0;
  // Waits up to 15 s for the server's answer.
  virtual boost::asio::awaitable<Expected<SignalChannel, SessionRequestError>> request_session(device::RemoteId id) = 0;
  // The device that advertises the ID within `browse`; otherwise the end it comes to
  // (`discoveryUnavailable`, `notFound`, or an error with the failure's text).
  virtual boost::asio::awaitable<Expected<LanPeer, SessionEndReason>> find_peer(device::RemoteId id,
                                                                               std::chrono::milliseconds browse) = 0;
  // The channel over the first address that accepts within its own `per_attempt`.
  virtual boost::asio::awaitable<Result<SignalChannel>> connect(std::vector<boost::asio::ip::tcp::endpoint> addresses,
                                                                std::chrono::milliseconds per_attempt) = 0;
  // Fresh credentials for a session through the server, or why there are none.
  virtual boost::asio::awaitable<Expected<std::vector<IceServer>, std::string>> session_ice_servers(
      std::string server_session_id) = 0;
};

std::shared_ptr<ViewerServices> app_services(base::AppHandle& app);

template <class T>
boost::asio::awaitable<T> keeping([[maybe_unused]] std::shared_ptr<ViewerServices> services,
                                  boost::asio::awaitable<T> step) {
  co_return co_await std::move(step);
}

}  // namespace ovindra::session::viewer
