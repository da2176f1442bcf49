#pragma once
// The viewer's answer: what the stack needs of it, read strictly enough to give a clear reason.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/dtls/certificate.hpp"
#include "rtc/ice/credentials.hpp"
#include "rtc/types.hpp"

namespace ovindra::rtc::sdp {

enum class Setup { Active, Passive };

struct AnswerSection {
  std::string media;  // "video", "application", …
  std::uint16_t port = 0;  // 0: rejected
  std::string protocol;
  std::vector<std::string> formats;
  Mid mid;
  std::string direction = "sendrecv";
  std::vector<std::string> extmaps;  // the "a=extmap:" lines as they stand
};

struct Answer {
  std::vector<AnswerSection> sections;
  std::vector<Mid> bundle;
  // The transport's parameters, from the first section of the BUNDLE group or the session.
  ice::Credentials ice;
  dtls::Fingerprint fingerprint{};
  Setup setup = Setup::Active;
  std::uint16_t sctp_port = 5000;
  std::size_t max_message_size = 65536;  // RFC 8841 section 6, when the attribute is absent
  // Usable candidates; mDNS names and other unreachable ones are left out.
  std::vector<Candidate> candidates;
};

Result<Answer> parse_answer_text(std::string_view text);

}  // namespace ovindra::rtc::sdp
