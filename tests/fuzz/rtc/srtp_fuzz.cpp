// Feeds arbitrary bytes to the SRTP and SRTCP unprotect of both profiles: the readers of the
// encrypted packets that arrive from the network.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "rtc/srtp/context.hpp"

using namespace ovindra::rtc::srtp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::array<std::uint8_t, 60> keying = [] {
    std::array<std::uint8_t, 60> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
  }();
  // Made once: setting libsrtp2 up each run would leave little time for the readers.
  static const std::array<std::unique_ptr<Context>, 2> contexts = [] {
    const auto material = [](Profile profile) {
      return std::span<const std::uint8_t>(keying.data(), keying_material_length(profile));
    };
    auto gcm = Context::create(Profile::AeadAes128Gcm, material(Profile::AeadAes128Gcm), Side::Server);
    auto cm = Context::create(Profile::Aes128CmSha1_80, material(Profile::Aes128CmSha1_80), Side::Server);
    if (!gcm || !cm) __builtin_trap();
    return std::array<std::unique_ptr<Context>, 2>{std::move(*gcm), std::move(*cm)};
  }();
  Context& context = *contexts[data[0] & 1];
  std::vector<std::uint8_t> packet(data + 1, data + size);
  auto copy = packet;
  (void)context.unprotect_rtp(packet);
  (void)context.unprotect_rtcp(copy);
  return 0;
}
