// The runtime's seams for the host session run: the machine's clocks, the host peer on real sockets, the media pipeline thread, the TURN renewal
// through the rendezvous service and the injector thread.

#include "session/host/run.hpp"

#include <boost/asio/this_coro.hpp>

#include <cstdlib>

#include "media/media_pipeline.hpp"
#include "network/status.hpp"
#include "server/server_service.hpp"
#include "session/host/live_peer.hpp"
#include "session/host/session_run.hpp"

namespace ovindra::session::host {

namespace {

class ThreadPipeline final : public Pipeline {
 public:
  explicit ThreadPipeline(media::MediaPipeline pipeline) : pipeline_(std::move(pipeline)) {}
  media::PipelineControl& control() override { return pipeline_.control(); }
  void stop() override { pipeline_.stop(); }

 private:
  media::MediaPipeline pipeline_;
};

boost::asio::awaitable<RenewalResult> renew_turn_credentials(base::AppHandle& app, std::string server_session_id) {
  auto server = app.state().get<server::ServerService>();
  if (!server) co_return unexpected(std::string("the rendezvous service is not running"));
  co_return co_await server->session_ice_servers(std::move(server_session_id));
}

RunSeams runtime_seams(base::AppHandle& app, const boost::asio::any_io_executor& executor) {
  return RunSeams{
      .clock = system_clock(),
      .create_peer = [executor](const std::vector<std::string>& addresses,
                                bool relay_only) { return create_live_peer(executor, addresses, relay_only); },
      .start_pipeline = [](media::PipelineConfig config, media::FrameSink sink) -> Result<std::unique_ptr<Pipeline>> {
        auto started = OVINDRA_TRY(media::MediaPipeline::start_host(std::move(config), std::move(sink)));
        return std::make_unique<ThreadPipeline>(std::move(started));
      },
      .renew_credentials = [&app](std::string id) { return renew_turn_credentials(app, std::move(id)); },
      .start_injector = control::start_injector,
  };
}

}  // namespace

boost::asio::awaitable<SessionEndReason> run(base::AppHandle& app, signaling::SignalChannel channel,
                                             std::chrono::steady_clock::time_point accepted_at,
                                             std::vector<IceServer> ice_servers, boost::uuids::uuid session_id,
                                             CommandReceiver& commands, bool control_allowed) {
  const bool via_server = !channel.peer();
  RunStart start{.channel = std::move(channel),
                 .accepted_at = accepted_at,
                 .ice_servers = std::move(ice_servers),
                 .session_id = session_id,
                 .commands = commands,
                 .control_allowed = control_allowed,
                 .local_addresses = network::read_status().lan_addresses,
                 // On the LAN the variable is not even read.
                 .relay_only_requested = via_server && relay_only_variable(std::getenv("OVINDRA_HOST_RELAY_ONLY"))};
  auto seams = runtime_seams(app, co_await boost::asio::this_coro::executor);
  auto running = run_session(app, std::move(seams), std::move(start));
  co_return co_await std::move(running);
}

}  // namespace ovindra::session::host
