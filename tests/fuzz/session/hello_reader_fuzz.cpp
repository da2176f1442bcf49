// Feeds arbitrary bytes to what reads a LAN caller's first words: the frame reader, the message
// reader, the hello checks and the cleaning of the caller's name. A message that is read must
// also survive being written and read again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/display_name.hpp"
#include "session/host/hello_check.hpp"
#include "signaling/lan_tcp/frame.hpp"
#include "signaling/signal_message.hpp"

using namespace ovindra;

namespace {

void read_first_message(std::string_view text) {
  const auto message = signaling::SignalMessage::from_json(text);
  if (!message) return;
  if (const auto written = message->to_json()) {
    const auto again = signaling::SignalMessage::from_json(*written);
    if (!again || !(*again == *message)) __builtin_trap();
  }
  const auto* hello = std::get_if<signaling::Hello>(&message->body);
  if (!hello) return;
  (void)session::host::check_hello(*hello, *device::RemoteId::from_number(123456789));
  if (const auto name = device::sanitize_display_name(hello->name); name && name->empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte chooses where the stream is cut into reads.
  signaling::lan_tcp::FrameReader frames;
  const std::size_t step = size ? 1 + data[0] % 64 : 1;
  for (std::size_t at = 0; at < size; at += step) {
    frames.handle_input(bytes.substr(at, step));
    while (auto output = frames.poll_output()) {
      if (const auto* frame = std::get_if<std::string>(&*output)) {
        if (frame->empty() || frame->size() > signaling::lan_tcp::kMaxFrameLength) __builtin_trap();
        read_first_message(*frame);
      }
    }
  }
  // The whole input as one message, too: most inputs are no frames.
  read_first_message(bytes);
  return 0;
}
