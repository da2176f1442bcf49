#pragma once
// What one browse of the service type has learnt, kept apart per answering computer (the
// source address of its packets): two computers may advertise the same instance name.

#include <cstdint>
#include <map>
#include <vector>

#include "signaling/discovery/dns_message.hpp"
#include "signaling/discovery/service_records.hpp"

namespace ovindra::signaling::discovery {

struct ResolvedService {
  std::uint32_t source = 0;
  dns::Name instance;
  std::uint16_t port = 0;
  TxtEntries txt;
  std::vector<std::uint32_t> addresses;  // host byte order, as received

  bool operator==(const ResolvedService&) const = default;
};

class BrowseCache {
 public:
  explicit BrowseCache(dns::Name service_type) : service_type_(std::move(service_type)) {}

  // Takes in a response from `source`; returns the services that became resolved or changed.
  std::vector<ResolvedService> handle_response(std::uint32_t source, const dns::Message& response);

  // Questions for the service type and for what known instances still lack.
  std::vector<dns::Question> questions() const;

 private:
  struct Instance {
    dns::Name name;
    std::optional<dns::SrvData> srv;
    std::optional<TxtEntries> txt;
    std::optional<ResolvedService> last_reported;
  };
  struct Peer {
    std::vector<Instance> instances;
    std::vector<std::pair<dns::Name, std::vector<std::uint32_t>>> hosts;
  };

  Instance* find_instance(Peer& peer, const dns::Name& name, bool create);
  std::vector<std::uint32_t>* find_host(Peer& peer, const dns::Name& name, bool create);
  void apply(Peer& peer, const dns::Record& record);

  dns::Name service_type_;
  std::map<std::uint32_t, Peer> peers_;
};

}  // namespace ovindra::signaling::discovery
