// Feeds arbitrary bytes, in pieces, to the LAN frame reader, and every frame it delivers to the
// signal-message reader, which must refuse or read it and write back what it read.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "signaling/lan_tcp/frame.hpp"
#include "signaling/signal_message.hpp"

using namespace ovindra::signaling;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t piece = data[0] % 64 + 1;
  lan_tcp::FrameReader reader;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    reader.handle_input(bytes.substr(at, piece));
    while (auto output = reader.poll_output()) {
      const auto* frame = std::get_if<std::string>(&*output);
      if (!frame) continue;
      if (auto message = SignalMessage::from_json(*frame)) (void)message->to_json();
    }
  }
  return 0;
}
