#include "signaling/discovery/multicast_limit.hpp"

#include <algorithm>

namespace ovindra::signaling::discovery {

namespace {

// The same record whatever its TTL and cache-flush bit.
bool same_record(const dns::Record& a, const dns::Record& b) {
  return a.type == b.type && dns::same_name(a.name, b.name) && a.data == b.data;
}

}  // namespace

std::vector<MulticastLimit::Sent>::iterator MulticastLimit::find(int interface, const dns::Record& record) {
  return std::find_if(sent_.begin(), sent_.end(), [&](const Sent& sent) {
    return sent.interface == interface && same_record(sent.record, record);
  });
}

// What went out a whole interval ago holds nothing back any more.
void MulticastLimit::forget_expired(Clock::time_point now) {
  std::erase_if(sent_, [&](const Sent& sent) { return now - sent.at >= kInterval; });
}

std::optional<dns::Message> MulticastLimit::admit(int interface, dns::Message response, bool probe,
                                                  Clock::time_point now) {
  forget_expired(now);
  const Clock::duration interval = probe ? kProbeInterval : kInterval;
  const auto held_back = [&](const dns::Record& record) {
    auto sent = find(interface, record);
    return sent != sent_.end() && now - sent->at < interval;
  };
  std::erase_if(response.answers, held_back);
  if (response.answers.empty()) return std::nullopt;
  std::erase_if(response.additionals, held_back);
  multicast(interface, response.answers, now);
  multicast(interface, response.additionals, now);
  return response;
}

void MulticastLimit::multicast(int interface, const std::vector<dns::Record>& records, Clock::time_point now) {
  forget_expired(now);
  for (const dns::Record& record : records) {
    auto found = find(interface, record);
    if (found != sent_.end()) {
      found->at = now;
    } else {
      sent_.push_back({interface, record, now});
    }
  }
}

bool is_probe(const dns::Message& query) { return !query.response && !query.authorities.empty(); }

}  // namespace ovindra::signaling::discovery
