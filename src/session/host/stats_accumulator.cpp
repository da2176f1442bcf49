#include "session/host/stats_accumulator.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "utils/logging/log.hpp"

namespace ovindra::session::host {

namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::session::host";

// A value that is not a number leaves the extreme as it was.
float larger(float kept, float value) { return value > kept ? value : kept; }

std::optional<float> smaller(std::optional<float> kept, float value) {
  if (std::isnan(value)) return kept;
  return kept && *kept <= value ? kept : std::optional<float>(value);
}

std::optional<float> larger(std::optional<float> kept, float value) {
  if (std::isnan(value)) return kept;
  return kept && *kept >= value ? kept : std::optional<float>(value);
}

std::string fixed(float value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
  return text;
}

template <class T, class Form>
std::string optional_form(const std::optional<T>& value, Form form) {
  return value ? "Some(" + form(*value) + ")" : std::string("None");
}

std::string shortest(float value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

}  // namespace

std::optional<MinuteSummary> HostStatsAccumulator::add(const media::PreviewStats& sample, const PeerStatistics& peer) {
  ++samples_;
  fps_total_ += sample.encode_fps;
  fps_min_ = smaller(fps_min_, sample.encode_fps);
  bitrate_total_ += sample.bitrate_kbps;
  encode_max_ = larger(encode_max_, sample.latency_max_ms);
  cpu_total_ += sample.cpu_percent;
  cpu_max_ = larger(cpu_max_, sample.cpu_percent);
  memory_mb_ = sample.memory_mb;
  if (peer.rtt_ms) {
    rtt_total_ += *peer.rtt_ms;
    ++rtt_count_;
  }
  if (peer.loss_percent) loss_max_ = larger(loss_max_, *peer.loss_percent);
  if (samples_ < kSamplesPerMinute) return std::nullopt;

  const auto count = static_cast<float>(samples_);
  MinuteSummary summary{.samples = samples_,
                        .fps_avg = fps_total_ / count,
                        .fps_min = fps_min_,
                        .bitrate_kbps = static_cast<std::uint32_t>(bitrate_total_ / samples_),
                        .encode_ms_max = encode_max_,
                        .cpu_avg = cpu_total_ / count,
                        .cpu_max = cpu_max_,
                        .memory_mb = memory_mb_,
                        .loss_max = loss_max_};
  if (rtt_count_ > 0) summary.rtt_ms = rtt_total_ / static_cast<float>(rtt_count_);
  *this = HostStatsAccumulator{};
  return summary;
}

void log_minute_summary(const MinuteSummary& summary, const std::optional<std::string>& path) {
  const auto whole = [](float value) { return fixed(value, 0); };
  const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  logging::info(kLog, "sharing: last minute",
                {{"fps_avg", fixed(summary.fps_avg, 1)},
                 {"fps_min", fixed(summary.fps_min.value_or(NAN), 0)},
                 {"bitrate_kbps", summary.bitrate_kbps},
                 {"encode_ms_max", fixed(summary.encode_ms_max, 0)},
                 {"cpu_avg", fixed(summary.cpu_avg, 1)},
                 {"cpu_max", fixed(summary.cpu_max, 1)},
                 {"memory_mb", summary.memory_mb},
                 {"rtt_ms", optional_form(summary.rtt_ms, whole)},
                 {"loss_max", optional_form(summary.loss_max, shortest)},
                 {"path", optional_form(path, quoted)}});
}

}  // namespace ovindra::session::host
