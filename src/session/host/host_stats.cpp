#include "session/host/host_stats.hpp"

#include "utils/json/float_number.hpp"
#include "utils/uuid_text.hpp"

namespace ovindra::session::host {

namespace {

nlohmann::ordered_json number(float value) {
  const auto shortest = utils::json::shortest_number(value);
  return shortest ? nlohmann::ordered_json(*shortest) : nlohmann::ordered_json(nullptr);
}

template <class T, class Write>
nlohmann::ordered_json or_null(const std::optional<T>& value, Write write) {
  return value ? write(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json HostStats::serialize() const {
  const auto plain = [](const auto& value) { return nlohmann::ordered_json(value); };
  nlohmann::ordered_json json;
  json["sessionId"] = utils::uuid_text(session_id);
  json["fps"] = number(fps);
  json["bitrateKbps"] = bitrate_kbps;
  json["targetKbps"] = target_kbps;
  json["estimateKbps"] = or_null(estimate_kbps, plain);
  json["rttMs"] = or_null(rtt_ms, number);
  json["lossPercent"] = or_null(loss_percent, number);
  json["width"] = width;
  json["height"] = height;
  json["encoder"] = encoder;
  json["hardware"] = hardware;
  json["cpuPercent"] = number(cpu_percent);
  json["path"] = or_null(path, plain);
  return json;
}

HostStats host_stats(const boost::uuids::uuid& session_id, const media::PreviewStats& sample,
                     const PeerStatistics& peer, std::uint32_t target_bps,
                     const std::optional<media::PreviewStreamInfo>& stream) {
  HostStats stats{.session_id = session_id,
                  .fps = sample.encode_fps,
                  .bitrate_kbps = sample.bitrate_kbps,
                  .target_kbps = target_bps / 1000,
                  .rtt_ms = peer.rtt_ms,
                  .loss_percent = peer.loss_percent,
                  .width = sample.width,
                  .height = sample.height,
                  .cpu_percent = sample.cpu_percent,
                  .path = peer.path};
  if (peer.estimate_bps) stats.estimate_kbps = *peer.estimate_bps / 1000;
  if (stream) {
    stats.encoder = stream->encoder.name;
    stats.hardware = stream->encoder.hardware;
  }
  return stats;
}

}  // namespace ovindra::session::host
