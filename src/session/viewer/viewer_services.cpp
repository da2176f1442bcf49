#include "session/viewer/viewer_services.hpp"

#include "base/blocking.hpp"
#include "server/server_service.hpp"
#include "session/session_manager.hpp"
#include "signaling/discovery/lan_discovery.hpp"
#include "signaling/lan_tcp/lan_tcp.hpp"

namespace ovindra::session::viewer {

namespace {

using boost::asio::awaitable;
using Kind = SessionRequestError::Kind;

class AppServices final : public ViewerServices {
 public:
  explicit AppServices(base::AppHandle& app) : app_(app) {}

  bool server_online() override {
    auto server = app_.state().get<server::ServerService>();
    return server && server->is_online();
  }

  awaitable<Expected<SignalChannel, SessionRequestError>> request_session(device::RemoteId id) override {
    auto server = app_.state().get<server::ServerService>();
    if (!server) co_return unexpected(SessionRequestError{Kind::unreachable, {}});
    auto asking = server->request_session(id);  // apart from the co_await, for g++ 12
    co_return co_await std::move(asking);
  }

  awaitable<Expected<LanPeer, SessionEndReason>> find_peer(device::RemoteId id,
                                                           std::chrono::milliseconds browse) override {
    // A poisoned lock counts as no discovery service.
    std::shared_ptr<LanDiscovery> discovery;
    if (auto sessions = app_.state().get<SessionManager>())
      if (auto stored = sessions->discovery()) discovery = *stored;
    if (!discovery) co_return unexpected(end_reason(EndKind::discovery_unavailable));
    auto looking = base::run_blocking(app_, [discovery, id, browse] { return discovery->find_peer(id, browse); });
    auto job = co_await std::move(looking);
    if (!job) co_return unexpected(error_end("discovery stopped: " + job.error()));
    if (!*job) co_return unexpected(error_end(job->error().text()));
    if (!**job) co_return unexpected(end_reason(EndKind::not_found));
    co_return std::move(***job);
  }

  awaitable<Result<SignalChannel>> connect(std::vector<boost::asio::ip::tcp::endpoint> addresses,
                                           std::chrono::milliseconds per_attempt) override {
    auto connecting = signaling::lan_tcp::connect(std::move(addresses), per_attempt);  // apart from the co_await
    co_return co_await std::move(connecting);
  }

  awaitable<Expected<std::vector<IceServer>, std::string>> session_ice_servers(std::string session_id) override {
    auto server = app_.state().get<server::ServerService>();
    if (!server) co_return unexpected(std::string("the rendezvous service is not running"));
    auto asking = server->session_ice_servers(std::move(session_id));
    co_return co_await std::move(asking);
  }

 private:
  base::AppHandle& app_;
};

}  // namespace

std::shared_ptr<ViewerServices> app_services(base::AppHandle& app) { return std::make_shared<AppServices>(app); }

}  // namespace ovindra::session::viewer
