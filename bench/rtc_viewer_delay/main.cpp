// The viewer's side of the delay: Chromium's jitter-buffer delay per frame for the stack's
// 720p H.264 stream on a clean link, next to the same figure for a Chromium-to-Chromium H.264
// call that the same page runs at the same time. Needs root (network namespaces).

#include <cstdio>

#include "integration/rtc_media/chromium_call.hpp"

int main() {
  using namespace ovindra::rtc::interop;
  auto frames = encode_stream(1280, 720, 600, 4'000'000);
  if (!frames) {
    std::fprintf(stderr, "%s\n", frames.error().c_str());
    return 1;
  }
  const auto outcome = stream_to_chromium({.frames = std::move(*frames), .loss = 0, .caps = {}, .reference_call = true});
  if (!outcome) {
    std::fprintf(stderr, "%s\n", outcome.error().c_str());
    return 1;
  }
  const auto& ours = outcome->stats;
  const auto& reference = outcome->reference_stats;
  std::printf("jitter-buffer delay per frame, 20 s of 720p at 30 fps on a clean link:\n");
  std::printf("  our stack -> Chromium:      %6.1f ms (%d frames decoded)\n", jitter_buffer_ms(ours), ours.value("framesDecoded", 0));
  if (!reference.is_object()) {
    std::printf("  Chromium -> Chromium:       no statistics from the reference call\n");
    return 1;
  }
  std::printf("  Chromium -> Chromium (%s): %6.1f ms (%d frames decoded)\n", reference.value("mimeType", std::string("?")).c_str(),
              jitter_buffer_ms(reference), reference.value("framesDecoded", 0));
  std::printf("ratio ours / reference: %.2f (goal: not above 1)\n", jitter_buffer_ms(ours) / jitter_buffer_ms(reference));
}
