/*
 * Reads an SDP answer in one pass over its lines and then settles which values count. Attributes
 * before the first media line belong to the session, later ones to the latest section. The first
 * mid of the BUNDLE group then selects the section that supplies the ICE, fingerprint and DTLS
 * role values, with the session's as fallback, while the SCTP values come from the first
 * application section. The first error ends the parse with a reason, so a caller never gets a
 * half-filled answer.
 */
#include "rtc/sdp/answer.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "rtc/sdp/text.hpp"

namespace ovindra::rtc::sdp {

namespace {

// The attributes that may sit at session level and be overridden in a section.
struct TransportAttributes {
  // Kept as raw text, since only the selected section's values are checked: a malformed password
  // in another section does not fail the answer. An absent attribute stays distinct from one that
  // is present but empty.
  std::optional<std::string> ufrag, pwd, setup, sctp_port, max_message_size;
  std::vector<std::string> fingerprints;
};

// A section's value wins even when it is empty or unusable; there is no second try with the
// session's. The pointer refers into the arguments and is valid only as long as they are.
const std::string* pick(const std::optional<std::string>& section, const std::optional<std::string>& session) {
  if (section) return &*section;
  if (session) return &*session;
  return nullptr;
}

std::string line_reason(std::size_t index, std::string_view what) { return "line " + std::to_string(index + 1) + ": " + std::string(what); }

}  // namespace

Result<Answer> parse_answer_text(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.empty() || lines.front() != "v=0") return unexpected(std::string("not an SDP text: it does not begin with v=0"));

  Answer answer;
  TransportAttributes session;
  std::vector<TransportAttributes> sections;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto line = lines[i];
    // The length test has to come first, because the others read line[0] and line[1].
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z')
      return unexpected(line_reason(i, "not of the form <letter>=<value>"));
    const auto value = line.substr(2);
    if (line[0] == 'm') {
      const auto words = split_words(value);
      if (words.size() < 4) return unexpected(line_reason(i, "a media line needs media, port, protocol and formats"));
      // The port may carry a count, as in "9/2", where only the 9 is read. Without a slash, find
      // returns npos and substr keeps the whole word. A number above 65535 does not fit the type
      // and is refused.
      const auto port = parse_number<std::uint16_t>(words[1].substr(0, words[1].find('/')));
      if (!port) return unexpected(line_reason(i, "bad port " + std::string(words[1])));
      AnswerSection section{std::string(words[0]), *port, std::string(words[2]), {}, {}, "sendrecv"};
      for (std::size_t w = 3; w < words.size(); ++w) section.formats.emplace_back(words[w]);
      answer.sections.push_back(std::move(section));
      // Grows in step with answer.sections, so one index addresses a section in both vectors. The
      // lookups after the loop depend on this.
      sections.emplace_back();
      continue;
    }
    if (line[0] != 'a') continue;
    // A flag such as "sendonly" has no colon: the name is then the whole value and the argument is
    // empty.
    const auto colon = value.find(':');
    const auto name = value.substr(0, colon);
    const auto argument = colon == std::string_view::npos ? std::string_view{} : trim(value.substr(colon + 1));
    auto& attributes = sections.empty() ? session : sections.back();
    if (name == "group") {
      const auto words = split_words(argument);
      // The first BUNDLE group that names a mid is kept; later ones are ignored.
      if (!words.empty() && words[0] == "BUNDLE" && answer.bundle.empty()) answer.bundle.assign(words.begin() + 1, words.end());
    } else if (name == "ice-ufrag") {
      attributes.ufrag = std::string(argument);
    } else if (name == "ice-pwd") {
      attributes.pwd = std::string(argument);
    } else if (name == "fingerprint") {
      attributes.fingerprints.emplace_back(argument);
    } else if (name == "setup") {
      attributes.setup = std::string(argument);
    } else if (name == "sctp-port") {
      attributes.sctp_port = std::string(argument);
    } else if (name == "max-message-size") {
      attributes.max_message_size = std::string(argument);
    } else if (name == "extmap" && !answer.sections.empty()) {
      answer.sections.back().extmaps.emplace_back(line);
    } else if (name == "mid" && !answer.sections.empty()) {
      answer.sections.back().mid = std::string(argument);
    } else if ((name == "sendrecv" || name == "sendonly" || name == "recvonly" || name == "inactive") && !answer.sections.empty()) {
      answer.sections.back().direction = std::string(name);
    } else if (name == "candidate") {
      // Unusable ones (mDNS names above all) are dropped: the peer's checks reveal its address.
      auto candidate = Candidate::from_sdp_string(value);
      // Candidates of all sections share one list, and bundled sections can repeat them, so an
      // address already present is skipped and its first entry kept.
      const auto same = [&](const Candidate& c) { return candidate && c.addr() == candidate->addr(); };
      if (candidate && std::none_of(answer.candidates.begin(), answer.candidates.end(), same))
        answer.candidates.push_back(std::move(*candidate));
    }
  }

  if (answer.sections.empty()) return unexpected(std::string("the answer has no media sections"));
  if (answer.bundle.empty()) return unexpected(std::string("the answer has no BUNDLE group"));
  // The section count stands for "none chosen yet". With mids 0 and 1 and the group "1 0", tagged
  // starts at 2, becomes 1 at the first mid and stays there. Every mid must match a section and
  // the group is not empty, so tagged is a valid index after the loop.
  std::size_t tagged = answer.sections.size();
  for (const auto& mid : answer.bundle) {
    const auto it = std::find_if(answer.sections.begin(), answer.sections.end(), [&](const AnswerSection& s) { return s.mid == mid; });
    if (it == answer.sections.end()) return unexpected("the BUNDLE group names mid " + mid + ", which no media section has");
    if (tagged == answer.sections.size()) tagged = static_cast<std::size_t>(it - answer.sections.begin());
  }
  const auto& transport = sections[tagged];

  const auto* ufrag = pick(transport.ufrag, session.ufrag);
  const auto* pwd = pick(transport.pwd, session.pwd);
  // RFC 8839 section 5.4: 4 to 256 characters of ufrag, 22 to 256 of password.
  if (!ufrag || ufrag->size() < 4 || ufrag->size() > 256) return unexpected(std::string("no usable ICE username fragment (a=ice-ufrag)"));
  if (!pwd || pwd->size() < 22 || pwd->size() > 256) return unexpected(std::string("no usable ICE password (a=ice-pwd)"));
  answer.ice = {*ufrag, *pwd};

  // The lists are not merged: one fingerprint in the section hides all of the session's, even if
  // only the session has a sha-256 one.
  const auto& fingerprints = transport.fingerprints.empty() ? session.fingerprints : transport.fingerprints;
  const auto sha256 = std::find_if(fingerprints.begin(), fingerprints.end(), [](const std::string& f) {
    const auto words = split_words(f);
    return words.size() == 2 && equals_ignoring_case(words[0], "sha-256");
  });
  if (sha256 == fingerprints.end()) return unexpected(std::string("no sha-256 fingerprint (a=fingerprint)"));
  // Index 1 exists because the search accepted only values of exactly two words, the hash name and
  // the digest.
  const auto fingerprint = dtls::parse_fingerprint(split_words(*sha256)[1]);
  if (!fingerprint) return unexpected(std::string("the sha-256 fingerprint is not 32 hex pairs"));
  answer.fingerprint = *fingerprint;

  // An answer has to settle the role, so "actpass", which leaves the choice open, is refused along
  // with unknown words.
  const auto* setup = pick(transport.setup, session.setup);
  if (!setup) return unexpected(std::string("no DTLS role (a=setup)"));
  if (*setup == "active") answer.setup = Setup::Active;
  else if (*setup == "passive") answer.setup = Setup::Passive;
  else return unexpected("a=setup:" + *setup + " is not a role an answer can take");

  const auto application = std::find_if(answer.sections.begin(), answer.sections.end(),
                                         [](const AnswerSection& s) { return s.media == "application"; });
  if (application != answer.sections.end()) {
    // These come from the application section itself, which need not be the one that supplied the
    // transport values. An absent attribute leaves the default of Answer in place, while a
    // malformed one fails the parse.
    const auto& attributes = sections[static_cast<std::size_t>(application - answer.sections.begin())];
    if (const auto* port = pick(attributes.sctp_port, session.sctp_port)) {
      const auto number = parse_number<std::uint16_t>(*port);
      if (!number) return unexpected("bad a=sctp-port:" + *port);
      answer.sctp_port = *number;
    }
    if (const auto* size = pick(attributes.max_message_size, session.max_message_size)) {
      const auto number = parse_number<std::size_t>(*size);
      if (!number) return unexpected("bad a=max-message-size:" + *size);
      // 0: the peer takes messages of any size.
      answer.max_message_size = *number == 0 ? std::numeric_limits<std::size_t>::max() : *number;
    }
  }
  return answer;
}

}  // namespace ovindra::rtc::sdp
