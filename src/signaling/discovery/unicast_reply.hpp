#pragma once
// The plain unicast DNS answer to a one-shot resolver: a query that did not come from the mDNS
// port (RFC 6762 section 6.7). It goes back to the sender's address, so it is given only to a
// sender on the receiving interface's own subnets (section 11), repeats only the questions it
// answers, and stays near the query's size, so that nobody can aim it elsewhere or use it to
// amplify their traffic.

#include <cstdint>
#include <optional>
#include <vector>

#include "signaling/discovery/on_link.hpp"
#include "signaling/discovery/service_records.hpp"

namespace ovindra::signaling::discovery {

// The encoded reply; nothing when the sender is off the link, no question is ours, or it
// cannot be written. `query_size` is the size of the query as received.
std::optional<std::vector<std::uint8_t>> unicast_reply(const Advertisement& advertisement, const dns::Message& query,
                                                       std::size_t query_size,
                                                       const std::vector<InterfaceAddress>& interface,
                                                       std::uint32_t source);

}  // namespace ovindra::signaling::discovery
