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

  // Bounds on what one browse keeps, so that hostile responses cannot grow it without end: the
  // computers heard from (the one heard from longest ago makes room), and per computer its
  // instances and host names (further ones are not taken).
  static constexpr std::size_t kMaxPeers = 64;
  static constexpr std::size_t kMaxInstancesPerPeer = 16;
  static constexpr std::size_t kMaxHostsPerPeer = 16;
  // What one query packet may take, to fit one Ethernet frame, and how many packets one round of
  // queries sends at most; questions beyond them wait for a later round.
  static constexpr std::size_t kQueryBytes = 1400;
  static constexpr std::size_t kMaxQueryPackets = 4;

  // Takes in a response from `source`; returns the services that became resolved or changed.
  std::vector<ResolvedService> handle_response(std::uint32_t source, const dns::Message& response);

  // Questions for the service type and for what known instances still lack.
  std::vector<dns::Question> questions() const;
  // The questions as at most kMaxQueryPackets packets of at most kQueryBytes each; the first
  // always asks for the service type.
  std::vector<dns::Message> queries() const;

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
    std::uint64_t heard = 0;  // when the last response came, in responses since the start
  };

  Peer& peer_for(std::uint32_t source);

  Instance* find_instance(Peer& peer, const dns::Name& name, bool create);
  std::vector<std::uint32_t>* find_host(Peer& peer, const dns::Name& name, bool create);
  void apply(Peer& peer, const dns::Record& record);

  dns::Name service_type_;
  std::map<std::uint32_t, Peer> peers_;
  std::uint64_t responses_ = 0;
};

}  // namespace ovindra::signaling::discovery
