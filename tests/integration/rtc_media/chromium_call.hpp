#pragma once
// One call from the stack to Chromium in two network namespaces of the caller's own, either
// headless Chromium or Qt WebEngine (the engine the viewer runs in): a page served from the host
// side answers the offer, plays the video and reports getStats(); the test's relay between the
// stack's socket and the wire drops and caps. Optionally the page also runs a
// Chromium-to-Chromium H.264 call as the reference for the viewer's delay.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "encoder/h264_encoder.hpp"
#include "rtc/stack.hpp"

namespace ovindra::rtc::interop {

// `fps` frames a second from libx264 (constrained baseline, SPS and PPS with every IDR).
Expected<std::vector<encoder::EncodedFrame>, std::string> encode_stream(std::uint32_t width, std::uint32_t height, int frames,
                                                                         std::uint32_t bitrate, int fps = 30);

struct Scenario {
  std::vector<encoder::EncodedFrame> frames;
  double loss = 0;  // of the media packets
  // Seconds into the stream and the cap from then on (0: none).
  std::vector<std::pair<double, double>> caps;
  // The reference call's bitrate (0: no reference call), size and rate; make them those of `frames`.
  std::uint32_t reference_bitrate = 0;
  std::uint32_t width = 1280, height = 720;
  int fps = 30;
  // The host's hint to the estimate (0: none).
  std::uint64_t desired_bitrate = 0;
  // Empty: headless Chromium. Otherwise Qt WebEngine, through this page program
  // (rtc_webengine_page) under a virtual X server of its own.
  std::string webengine_page;
};

struct Outcome {
  std::size_t frames_sent = 0;
  nlohmann::json stats;            // the page's last inbound-rtp report of our stream
  nlohmann::json reference_stats;  // the same of the reference call, with its mimeType
  int keyframe_requests = 0;
  std::vector<std::pair<double, double>> estimates;  // seconds into the stream, bit/s

  double estimate_at(double seconds) const;
  double lowest_between(double from, double to) const;
  int decoded() const { return stats.value("framesDecoded", 0); }
};

// Needs root (namespaces). Connects, streams every frame at its time and waits a moment for
// the last statistics.
Expected<Outcome, std::string> stream_to_chromium(const Scenario& scenario);

double jitter_buffer_ms(const nlohmann::json& stats);

// The whole file; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// The script that measures each presented frame's wait ("presentationWatch"), for pages of the
// test's own to load as "/presentation.js".
inline const char* presentation_script_path() { return ZELVORA_PRESENTATION_JS; }

}  // namespace ovindra::rtc::interop
