// Feeds arbitrary text to the SDP answer reader and each of its lines to the candidate reader;
// what the candidate reader takes must write back to a line it takes again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtc/sdp/answer.hpp"
#include "rtc/types.hpp"

using namespace ovindra::rtc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)sdp::parse_answer_text(text);
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (auto candidate = Candidate::from_sdp_string(text.substr(at, end - at))) {
      if (!Candidate::from_sdp_string(candidate->to_sdp_string())) __builtin_trap();
    }
    at = end + 1;
  }
  return 0;
}
