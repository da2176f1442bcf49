#pragma once
// What the host session run takes from its surroundings besides its inputs: the clocks, the
// peer, the media pipeline, the TURN renewal and the input injector. The runtime's are made by
// run.cpp; tests give simulated time, a scripted peer and a pipeline of their own.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "media/frame_sink.hpp"
#include "media/pipeline_config.hpp"
#include "media/pipeline_control.hpp"
#include "session/control/remote_control.hpp"
#include "session/host/peer.hpp"
#include "session/session_clock.hpp"
#include "signaling/session_values.hpp"

namespace ovindra::session::host {

// A running host pipeline as its session holds it.
class Pipeline {
 public:
  virtual ~Pipeline() = default;
  virtual media::PipelineControl& control() = 0;
  // Raises the stop flag and waits for the thread: it blocks.
  virtual void stop() = 0;
};

// The server's fresh ICE servers for the session, or why there are none.
using RenewalResult = Expected<std::vector<signaling::IceServer>, std::string>;

struct RunSeams {
  using PeerStart = std::function<Result<CreatedPeer>(const std::vector<std::string>& addresses, bool relay_only)>;
  using PipelineStart = std::function<Result<std::unique_ptr<Pipeline>>(media::PipelineConfig config, media::FrameSink sink)>;
  using Renewal = std::function<boost::asio::awaitable<RenewalResult>(std::string server_session_id)>;

  SessionClock& clock;
  PeerStart create_peer;
  PipelineStart start_pipeline;
  Renewal renew_credentials;
  control::RemoteControl::InjectorStart start_injector;
};

}  // namespace ovindra::session::host
