#pragma once
// What the host's page shows of a streaming session, once for every statistics sample of the
// pipeline: the sample, the peer's latest figures and the controller's target together.

#include <boost/uuid/uuid.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "media/preview_stats.hpp"
#include "media/stream_info.hpp"
#include "webrtc/host/peer_event.hpp"

namespace ovindra::session::host {

// The peer's latest statistics event; every figure absent until the first.
using PeerStatistics = webrtc::host::peer_event::Stats;

struct HostStats {
  boost::uuids::uuid session_id{};
  float fps = 0;
  std::uint32_t bitrate_kbps = 0;
  std::uint32_t target_kbps = 0;
  std::optional<std::uint64_t> estimate_kbps;
  std::optional<float> rtt_ms;
  std::optional<float> loss_percent;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string encoder;  // "" while the stream is not described yet
  bool hardware = false;
  float cpu_percent = 0;
  std::optional<std::string> path;

  // The payload of "session://host-stats": every key always present, absent values and floats
  // that are not finite as null.
  nlohmann::ordered_json serialize() const;
  bool operator==(const HostStats&) const = default;
};

HostStats host_stats(const boost::uuids::uuid& session_id, const media::PreviewStats& sample,
                     const PeerStatistics& peer, std::uint32_t target_bps,
                     const std::optional<media::PreviewStreamInfo>& stream);

}  // namespace ovindra::session::host
