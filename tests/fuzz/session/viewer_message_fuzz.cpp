// Feeds arbitrary bytes to the reader of the viewer's input-channel messages.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "session/control/viewer_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ovindra::session::control::ViewerMessage::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
