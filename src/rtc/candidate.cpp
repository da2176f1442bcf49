/*
 * Builds ICE candidates from socket addresses or from SDP text, and writes them back as text. The
 * host, server-reflexive and relayed factories check their addresses and then share one builder,
 * which derives the priority and the foundation. A peer-reflexive candidate skips the check and
 * takes the priority it is given. Parsing fills the fields straight from the attribute's words, so
 * a parsed candidate keeps the priority and foundation its sender wrote.
 */
#include <string>

#include "rtc/sdp/text.hpp"
#include "rtc/types.hpp"
#include "rtc/stun/crypto.hpp"

namespace ovindra::rtc {

namespace {

// RFC 8445 section 5.1.2.2: the recommended type preferences.
std::uint32_t type_preference(CandidateKind kind) {
  switch (kind) {
    case CandidateKind::Host: return 126;
    case CandidateKind::PeerReflexive: return 110;
    case CandidateKind::ServerReflexive: return 100;
    case CandidateKind::Relayed: return 0;
  }
  return 0;
}

// Refuses port 0, an address whose bytes are all zero and a multicast address. The word in `what`
// only names the address in the error text.
Result<void> check_usable(const SocketAddress& addr, std::string_view what) {
  const auto octets = addr.ip.octets();
  const bool unspecified = std::all_of(octets.begin(), octets.end(), [](std::uint8_t b) { return b == 0; });
  // IPv4 multicast is told by the top four bits: a first octet of 239 (0xEF) masks to 0xE0 and is
  // refused, while 192 (0xC0) passes. IPv6 multicast begins with the byte 0xFF.
  const bool multicast = addr.ip.is_v4() ? (octets[0] & 0xF0) == 0xE0 : octets[0] == 0xFF;
  if (addr.port == 0 || unspecified || multicast)
    return unexpected("not a usable " + std::string(what) + " address: " + addr.to_string());
  return {};
}

std::optional<CandidateKind> kind_from_text(std::string_view text) {
  if (text == "host") return CandidateKind::Host;
  if (text == "prflx") return CandidateKind::PeerReflexive;
  if (text == "srflx") return CandidateKind::ServerReflexive;
  if (text == "relay") return CandidateKind::Relayed;
  return std::nullopt;
}

}  // namespace

// The inverse of kind_from_text. The text also goes into the foundation's hash, so a changed word
// changes the foundations as well as the SDP.
std::string_view kind_text(CandidateKind kind) {
  switch (kind) {
    case CandidateKind::Host: return "host";
    case CandidateKind::PeerReflexive: return "prflx";
    case CandidateKind::ServerReflexive: return "srflx";
    case CandidateKind::Relayed: return "relay";
  }
  return "?";
}

// The three parts of the priority fill separate bits, so the kind outweighs the rest: a host gets
// 126 << 24 | 65535 << 8 | 255 = 2130706431, a relay only 16777215.
Candidate Candidate::local(CandidateKind kind, SocketAddress addr, SocketAddress base) {
  Candidate candidate;
  candidate.kind_ = kind;
  candidate.addr_ = addr;
  candidate.base_ = base;
  // Component 1 only (rtcp-mux); one local preference, since every socket is equally good to us.
  candidate.priority_ = (type_preference(kind) << 24) | (0xFFFFu << 8) | (256 - 1);
  // The port is left out, so candidates of one kind on the same base IP share a foundation even
  // when their ports differ.
  const std::string key = std::string(kind_text(kind)) + " " + base.ip.to_string();
  const auto crc = stun::crypto::crc32({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
  candidate.foundation_ = std::to_string(crc);
  return candidate;
}

// A host candidate is its own base. The protocol argument is not used: the text form always says
// udp.
Result<Candidate> Candidate::host(SocketAddress addr, Protocol) {
  OVINDRA_TRY(check_usable(addr, "host"));
  return local(CandidateKind::Host, addr, addr);
}

Result<Candidate> Candidate::server_reflexive(SocketAddress mapped, SocketAddress base, Protocol) {
  OVINDRA_TRY(check_usable(mapped, "server-reflexive"));
  OVINDRA_TRY(check_usable(base, "base"));
  return local(CandidateKind::ServerReflexive, mapped, base);
}

Result<Candidate> Candidate::relayed(SocketAddress relay, SocketAddress base, Protocol) {
  OVINDRA_TRY(check_usable(relay, "relay"));
  OVINDRA_TRY(check_usable(base, "base"));
  return local(CandidateKind::Relayed, relay, base);
}

Candidate Candidate::peer_reflexive(SocketAddress addr, std::uint32_t priority) {
  auto candidate = local(CandidateKind::PeerReflexive, addr, addr);
  // Replaces the priority the builder derived from the kind; the foundation it made stays.
  candidate.priority_ = priority;
  return candidate;
}

// RFC 8839 section 5.1: candidate-attribute grammar.
Result<Candidate> Candidate::from_sdp_string(std::string_view attribute) {
  attribute = sdp::trim(attribute);
  // The attribute is taken with or without its SDP line prefix.
  if (attribute.starts_with("a=")) attribute.remove_prefix(2);
  if (!attribute.starts_with("candidate:")) return unexpected(std::string("not a candidate attribute"));
  attribute.remove_prefix(10);
  const auto words = sdp::split_words(attribute);
  // The fixed words are foundation, component, transport, priority, address, port, "typ" and the
  // kind, at indexes 0 to 7. The size test comes first, so the indexing below stays in range.
  if (words.size() < 8 || words[6] != "typ") return unexpected(std::string("a candidate needs eight fields up to its type"));

  Candidate candidate;
  candidate.foundation_ = std::string(words[0]);
  const auto component = sdp::parse_number<unsigned>(words[1]);
  if (!component) return unexpected("bad component " + std::string(words[1]));
  if (*component != 1) return unexpected("component " + std::string(words[1]) + " is not used with rtcp-mux");
  if (!sdp::equals_ignoring_case(words[2], "udp")) return unexpected("transport " + std::string(words[2]) + " is not supported");
  const auto priority = sdp::parse_number<std::uint32_t>(words[3]);
  if (!priority) return unexpected("bad priority " + std::string(words[3]));
  candidate.priority_ = *priority;
  const auto port = sdp::parse_number<std::uint16_t>(words[5]);
  if (!port) return unexpected("bad port " + std::string(words[5]));
  const auto kind = kind_from_text(words[7]);
  if (!kind) return unexpected("unknown candidate type " + std::string(words[7]));
  candidate.kind_ = *kind;

  std::optional<IpAddress> related_ip;
  std::optional<std::uint16_t> related_port;
  // The rest is name and value pairs. An unknown name is skipped together with its value, a last
  // name without a value is ignored, and of a repeated name the last one counts.
  for (std::size_t i = 8; i + 1 < words.size(); i += 2) {
    if (words[i] == "raddr") related_ip = IpAddress::parse(words[i + 1]);
    else if (words[i] == "rport") related_port = sdp::parse_number<std::uint16_t>(words[i + 1]);
    else if (words[i] == "ufrag") candidate.ufrag_ = std::string(words[i + 1]);
  }

  // Host names are checked last so that a well-formed mDNS candidate says why it is unusable.
  const auto ip = IpAddress::parse(words[4]);
  if (!ip) {
    if (words[4].ends_with(".local")) return unexpected("mDNS name " + std::string(words[4]) + " cannot be resolved here");
    return unexpected("bad address " + std::string(words[4]));
  }
  candidate.addr_ = {*ip, *port};
  OVINDRA_TRY(check_usable(candidate.addr_, "remote"));
  // Without both a readable raddr and rport the candidate becomes its own base. The related
  // address is not checked for use, since a relay may carry the all-zero one that to_sdp_string
  // writes.
  candidate.base_ = (related_ip && related_port) ? SocketAddress{*related_ip, *related_port} : candidate.addr_;
  return candidate;
}

// The result has no "a=" in front. Component 1 and udp are fixed, the same values from_sdp_string
// insists on.
std::string Candidate::to_sdp_string() const {
  std::string text = "candidate:" + foundation_ + " 1 udp " + std::to_string(priority_) + " " + addr_.ip.to_string() +
                     " " + std::to_string(addr_.port) + " typ " + std::string(kind_text(kind_));
  if (kind_ == CandidateKind::ServerReflexive || kind_ == CandidateKind::PeerReflexive) {
    text += " raddr " + base_.ip.to_string() + " rport " + std::to_string(base_.port);
  }
  // The socket behind a relay stays private: a relay is what a relay-only host offers.
  if (kind_ == CandidateKind::Relayed) text += " raddr 0.0.0.0 rport 0";
  if (ufrag_) text += " ufrag " + *ufrag_;
  return text;
}

}  // namespace ovindra::rtc
