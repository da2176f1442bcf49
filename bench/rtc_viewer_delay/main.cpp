// The viewer's side of the delay: the jitter-buffer delay per frame for the stack's 1080p60
// H.264 stream on a clean link, next to the same figure for an H.264 call between two peers of
// the same engine that the same page runs at the same time: in headless Chromium, and in Qt
// WebEngine where it is built. Beside it, the time from a frame's last packet to its
// presentation, which Qt WebEngine's engine (Chromium 102) reports as its jitter-buffer delay
// only in name: there that statistic is the playout timing's estimated target. Needs root
// (network namespaces).

#include <cstdio>

#include "integration/rtc_media/chromium_call.hpp"

namespace {

using ovindra::rtc::interop::jitter_buffer_ms;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr int kFps = 60;

// What makes the two calls comparable: frame size, rate and bytes, and how long a frame took
// to arrive from its first to its last packet.
void print_call(const char* name, const nlohmann::json& stats) {
  const int decoded = stats.value("framesDecoded", 0);
  const int assembled = stats.value("framesAssembledFromMultiplePackets", 0);
  const auto& present = stats["receiveToPresentMs"];
  std::printf("  %-22s %6.1f ms; last packet to presentation %s ms over %d frames; %d frames decoded, %dx%d at %.0f fps, "
              "%.1f KB a frame; first to last packet %.2f ms (frames of several packets: %d)\n",
              name, jitter_buffer_ms(stats), present.is_number() ? std::to_string(present.get<double>()).substr(0, 5).c_str() : "-",
              stats.value("presentedFrames", 0), decoded, stats.value("frameWidth", 0), stats.value("frameHeight", 0),
              stats.value("framesPerSecond", 0.0), stats.value("bytesReceived", 0.0) / std::max(1, decoded) / 1000,
              assembled > 0 ? 1000 * stats.value("totalAssemblyTime", 0.0) / assembled : 0.0, assembled);
}

// One run of both calls in the engine that `webengine_page` names (empty: headless Chromium).
bool measure(const char* engine, const std::vector<ovindra::encoder::EncodedFrame>& frames, std::uint32_t bitrate,
             const std::string& webengine_page) {
  using namespace ovindra::rtc::interop;
  // With the host's hint, which bounds the estimate at twice the stream's bitrate.
  const auto outcome = stream_to_chromium({.frames = frames,
                                           .loss = 0,
                                           .caps = {},
                                           .reference_bitrate = bitrate,
                                           .width = kWidth,
                                           .height = kHeight,
                                           .fps = kFps,
                                           .desired_bitrate = bitrate,
                                           .webengine_page = webengine_page});
  if (!outcome) {
    std::fprintf(stderr, "%s: %s\n", engine, outcome.error().c_str());
    return false;
  }
  const auto& ours = outcome->stats;
  const auto& reference = outcome->reference_stats;
  std::printf("\n%s\nestimate:", engine);
  for (const double at : {0.5, 1.0, 2.0, 5.0, 10.0, 20.0}) std::printf(" %.1f Mbit/s at %.1f s;", outcome->estimate_at(at) / 1e6, at);
  std::printf("\njitter-buffer delay per frame, 20 s of 1080p at 60 fps on a clean link, desired bitrate %.0f Mbit/s:\n", bitrate / 1e6);
  print_call("our stack -> viewer:", ours);
  if (!reference.is_object()) {
    std::printf("  viewer -> viewer:      no statistics from the reference call\n");
    return false;
  }
  print_call(("viewer -> viewer (" + reference.value("mimeType", std::string("?")) + "):").c_str(), reference);
  std::printf("ratio ours / reference: %.2f (goal: not above 1)\n", jitter_buffer_ms(ours) / jitter_buffer_ms(reference));
  if (ours["receiveToPresentMs"].is_number() && reference["receiveToPresentMs"].is_number())
    std::printf("ratio ours / reference, last packet to presentation: %.2f\n",
                ours["receiveToPresentMs"].get<double>() / reference["receiveToPresentMs"].get<double>());
  return true;
}

}  // namespace

int main() {
  constexpr std::uint32_t kBitrate = 12'000'000;
  auto frames = ovindra::rtc::interop::encode_stream(kWidth, kHeight, 20 * kFps, kBitrate, kFps);
  if (!frames) {
    std::fprintf(stderr, "%s\n", frames.error().c_str());
    return 1;
  }
  bool measured = measure("headless Chromium", *frames, kBitrate, "");
#ifdef ZELVORA_WEBENGINE_PAGE
  // The engine the viewer really runs in; its reference call runs inside the same page.
  measured = measure("Qt WebEngine", *frames, kBitrate, ZELVORA_WEBENGINE_PAGE) && measured;
#endif
  return measured ? 0 : 1;
}
