#pragma once
// Per-minute totals of a streaming host session, folded from the pipeline's samples and the
// peer's figures; every 60 samples they become one summary line in the log.

#include <cstdint>
#include <optional>
#include <string>

#include "media/preview_stats.hpp"
#include "session/host/host_stats.hpp"

namespace ovindra::session::host {

struct MinuteSummary {
  std::uint32_t samples = 0;
  float fps_avg = 0;
  std::optional<float> fps_min;
  std::uint32_t bitrate_kbps = 0;
  float encode_ms_max = 0;
  float cpu_avg = 0;
  float cpu_max = 0;
  std::uint32_t memory_mb = 0;
  std::optional<float> rtt_ms;
  std::optional<float> loss_max;
  bool operator==(const MinuteSummary&) const = default;
};

class HostStatsAccumulator {
 public:
  static constexpr std::uint32_t kSamplesPerMinute = 60;

  // The summary when this sample completes a minute; the totals then start again.
  std::optional<MinuteSummary> add(const media::PreviewStats& sample, const PeerStatistics& peer);

 private:
  std::uint32_t samples_ = 0;
  float fps_total_ = 0;
  std::optional<float> fps_min_;
  std::uint64_t bitrate_total_ = 0;
  float encode_max_ = 0;
  float cpu_total_ = 0;
  float cpu_max_ = 0;
  std::uint32_t memory_mb_ = 0;
  float rtt_total_ = 0;
  std::uint32_t rtt_count_ = 0;
  std::optional<float> loss_max_;
};

// "sharing: last minute" with its fields; `path` is the peer's selected path now.
void log_minute_summary(const MinuteSummary& summary, const std::optional<std::string>& path);

}  // namespace ovindra::session::host
