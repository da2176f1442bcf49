#pragma once
// This computer's service records and the answers the responder gives from them: it answers
// only questions about its own service instance, its own host name, or the service type.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "signaling/discovery/dns_message.hpp"

namespace ovindra::signaling::discovery {

using TxtEntries = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kServiceType = "_ovindra._tcp.local.";

struct Advertisement {
  dns::Name instance;  // the full name: the instance label and the service type
  dns::Name host;
  std::uint16_t port = 0;
  TxtEntries txt;
};

// The record set of `advertisement` on an interface with `addresses`; the goodbye form has
// TTL 0 and withdraws it.
std::vector<dns::Record> advertisement_records(const Advertisement& advertisement,
                                               const std::vector<std::uint32_t>& addresses, bool goodbye = false);

// The response to `query` for the interface it came in on, or nothing when no question is ours.
std::optional<dns::Message> answer_query(const Advertisement& advertisement, const dns::Message& query,
                                         const std::vector<std::uint32_t>& addresses);

// The value of the first entry with `key` (keys compare without case); empty for a key alone.
std::optional<std::string> txt_value(const TxtEntries& entries, std::string_view key);
TxtEntries txt_entries(const std::vector<std::string>& strings);

}  // namespace ovindra::signaling::discovery
